/*
 * The floor of the overhead benchmark: the least a client can do to run s3timer's scenario.
 *
 * One blocking TCP connection, requests of the same method, path, query, headers and body size
 * as s3timer sends (signatures are well-formed but not valid: the canned responder does not
 * check them), each answer read to its end, each call timed on the monotonic clock. It prints
 * the same "label,nanoseconds" rows in the same phase order, so run.sh can set s3timer's
 * samples against these call by call; the difference is what s3timer itself costs.
 *
 * Reads ENDPOINT (IPv4 host:port) and AWS_ACCESS_KEY_ID from the environment. Single-threaded.
 * Any failure, including the responder closing the connection, ends the run with status 1:
 * the floor never reconnects, so it also proves that keep-alive holds for the whole run.
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#define CALLS 100

/* s3timer's own User-Agent, so the request lines and headers have the same length; the version
 * comes from the build (run.sh passes it), so the two never drift apart. */
#ifndef S3TIMER_VERSION
#error "compile with -DS3TIMER_VERSION='\"x.y.z\"' (bench/run.sh passes the build's version)"
#endif
static const char kUserAgent[] = "s3timer (linux; amd64) s3timer/" S3TIMER_VERSION;
static const char kEmptySha256[] =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
/* Any 64 lower-case hex digits: the responder reads no signature. */
static const char kSignature[] = "5353b11213d0a119c86882430cfa8342ec93f17767a7c76e450fda5092e11f08";

static int sock = -1;
static char host[64];
static const char* access_key;
static char bucket[37];

static char reqbuf[4096];
static char respbuf[1 << 16];

static void die(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  fputs("floor: ", stderr);
  vfprintf(stderr, fmt, ap);
  fputc('\n', stderr);
  va_end(ap);
  exit(1);
}

static int64_t now_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

static void write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      die("write: %s", strerror(errno));
    }
    p += w;
    n -= (size_t)w;
  }
}

static void connect_endpoint(void) {
  const char* ep = getenv("ENDPOINT");
  if (!ep || !*ep) die("ENDPOINT is not set");
  const char* colon = strrchr(ep, ':');
  if (!colon || (size_t)(colon - ep) >= sizeof host) die("ENDPOINT must be ipv4:port");
  memcpy(host, ep, (size_t)(colon - ep));
  host[colon - ep] = '\0';
  struct sockaddr_in sa = {.sin_family = AF_INET, .sin_port = htons((uint16_t)atoi(colon + 1))};
  if (inet_pton(AF_INET, host, &sa.sin_addr) != 1) die("ENDPOINT host must be an IPv4 address");
  sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) die("socket: %s", strerror(errno));
  int one = 1;
  setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (connect(sock, (struct sockaddr*)&sa, sizeof sa) != 0)
    die("connect %s: %s", ep, strerror(errno));
  /* The Host header carries the endpoint as given, port included. */
  snprintf(host, sizeof host, "%s", ep);
}

/* A random version-4 UUID text, as s3timer names its bucket. */
static void make_bucket_name(void) {
  unsigned char b[16];
  FILE* f = fopen("/dev/urandom", "rb");
  if (!f || fread(b, 1, sizeof b, f) != sizeof b) die("cannot read /dev/urandom");
  fclose(f);
  b[6] = (unsigned char)((b[6] & 0x0F) | 0x40);
  b[8] = (unsigned char)((b[8] & 0x3F) | 0x80);
  static const char hex[] = "0123456789abcdef";
  char* p = bucket;
  for (int i = 0; i < 16; i++) {
    if (i == 4 || i == 6 || i == 8 || i == 10) *p++ = '-';
    *p++ = hex[b[i] >> 4];
    *p++ = hex[b[i] & 15];
  }
  *p = '\0';
}

/* X-Amz-Date and the credential scope's date, from the UTC clock as a signer would. */
static void amz_dates(char stamp[17], char day[9]) {
  time_t t = time(NULL);
  struct tm tm;
  gmtime_r(&t, &tm);
  strftime(stamp, 17, "%Y%m%dT%H%M%SZ", &tm);
  memcpy(day, stamp, 8);
  day[8] = '\0';
}

static int header_value(const char* headers, const char* end, const char* name, long* out) {
  size_t n = strlen(name);
  for (const char* p = headers; p < end;) {
    const char* eol = memmem(p, (size_t)(end - p), "\r\n", 2);
    if (!eol) eol = end;
    if ((size_t)(eol - p) > n && strncasecmp(p, name, n) == 0 && p[n] == ':') {
      *out = strtol(p + n + 1, NULL, 10);
      return 1;
    }
    p = eol + 2;
  }
  return 0;
}

/* Sends one request and reads its answer to the end; returns the status. */
static int exchange(size_t reqlen) {
  write_all(sock, reqbuf, reqlen);
  size_t have = 0;
  char* hend = NULL;
  while (!hend) {
    if (have == sizeof respbuf) die("answer headers too long");
    ssize_t r = read(sock, respbuf + have, sizeof respbuf - have);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) die("connection closed by the responder");
    have += (size_t)r;
    hend = memmem(respbuf, have, "\r\n\r\n", 4);
  }
  if (have < 12 || memcmp(respbuf, "HTTP/1.1 ", 9) != 0) die("not an HTTP/1.1 answer");
  int status = atoi(respbuf + 9);
  long body = 0;
  long te;
  if (header_value(respbuf, hend, "Transfer-Encoding", &te)) die("chunked answers not supported");
  if (status != 204 && status != 304 && !header_value(respbuf, hend, "Content-Length", &body))
    die("answer %d without Content-Length", status);
  size_t total = (size_t)(hend + 4 - respbuf) + (size_t)body;
  while (have < total) {
    /* Past the headers the bytes are only counted, as a client that drops the body would. */
    size_t room = sizeof respbuf;
    if (total - have < room) room = total - have;
    ssize_t r = read(sock, respbuf, room);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) die("connection closed inside an answer");
    have += (size_t)r;
  }
  if (have > total) die("answer longer than its Content-Length");
  return status;
}

/* A request with an empty payload, signed by the header form. */
static int plain(const char* method, const char* path, const char* query, const char* sha,
                 int zero_length) {
  char stamp[17], day[9];
  amz_dates(stamp, day);
  int n = snprintf(reqbuf, sizeof reqbuf,
                   "%s %s%s%s HTTP/1.1\r\n"
                   "Host: %s\r\n"
                   "User-Agent: %s\r\n"
                   "X-Amz-Content-Sha256: %s\r\n"
                   "X-Amz-Date: %s\r\n"
                   "Authorization: AWS4-HMAC-SHA256 Credential=%s/%s/us-east-1/s3/aws4_request, "
                   "SignedHeaders=host;x-amz-content-sha256;x-amz-date, Signature=%s\r\n"
                   "%s"
                   "\r\n",
                   method, path, *query ? "?" : "", query, host, kUserAgent, sha, stamp, access_key,
                   day, kSignature, zero_length ? "Content-Length: 0\r\n" : "");
  return exchange((size_t)n);
}

/* An upload with the streaming signature: one data chunk and the final empty chunk. */
static int put_object(const char* path, const char* content, size_t len) {
  char stamp[17], day[9];
  amz_dates(stamp, day);
  char body[512];
  int blen =
      snprintf(body, sizeof body, "%zx;chunk-signature=%s\r\n%s\r\n0;chunk-signature=%s\r\n\r\n",
               len, kSignature, content, kSignature);
  int n = snprintf(reqbuf, sizeof reqbuf,
                   "PUT %s HTTP/1.1\r\n"
                   "Host: %s\r\n"
                   "User-Agent: %s\r\n"
                   "Content-Type: application/octet-stream\r\n"
                   "X-Amz-Content-Sha256: STREAMING-AWS4-HMAC-SHA256-PAYLOAD\r\n"
                   "X-Amz-Date: %s\r\n"
                   "X-Amz-Decoded-Content-Length: %zu\r\n"
                   "Authorization: AWS4-HMAC-SHA256 Credential=%s/%s/us-east-1/s3/aws4_request,"
                   "SignedHeaders=host;x-amz-content-sha256;x-amz-date;"
                   "x-amz-decoded-content-length,Signature=%s\r\n"
                   "Content-Length: %d\r\n"
                   "\r\n"
                   "%s",
                   path, host, kUserAgent, stamp, len, access_key, day, kSignature, blen, body);
  return exchange((size_t)n);
}

static void sample(const char* label, int64_t ns) {
  char line[64];
  int n = snprintf(line, sizeof line, "%s,%lld\n", label, (long long)ns);
  write_all(1, line, (size_t)n);
}

static void expect(int got, int want, const char* what) {
  if (got != want) die("%s: status %d, expected %d", what, got, want);
}

int main(void) {
  write_all(1, "endpoint,nanoseconds\n", 21);
  access_key = getenv("AWS_ACCESS_KEY_ID");
  if (!access_key || !*access_key) die("AWS_ACCESS_KEY_ID is not set");
  connect_endpoint();
  make_bucket_name();

  char bucket_path[64], path[96];
  snprintf(bucket_path, sizeof bucket_path, "/%s/", bucket);
  expect(plain("PUT", bucket_path, "", "UNSIGNED-PAYLOAD", 1), 200, "create bucket");

  for (int i = 0; i < CALLS; i++) {
    int64_t t0 = now_ns();
    int st = plain("GET", "/", "", kEmptySha256, 0);
    int64_t t1 = now_ns();
    expect(st, 200, "listbuckets");
    sample("listbuckets", t1 - t0);
  }
  for (int i = 0; i < CALLS; i++) {
    char content[32];
    int len = snprintf(content, sizeof content, "%d hello world %d", i, i);
    int64_t t0 = now_ns();
    snprintf(path, sizeof path, "/%s/element%d", bucket, i);
    int st = put_object(path, content, (size_t)len);
    int64_t t1 = now_ns();
    expect(st, 200, "putobject");
    sample("putobject", t1 - t0);
  }
  for (int i = 0; i < CALLS; i++) {
    int64_t t0 = now_ns();
    int st =
        plain("GET", bucket_path,
              "delimiter=&encoding-type=url&fetch-owner=true&list-type=2&prefix=", kEmptySha256, 0);
    int64_t t1 = now_ns();
    expect(st, 200, "listobjects");
    sample("listobjects", t1 - t0);
  }
  for (int i = 0; i < CALLS; i++) {
    int64_t t0 = now_ns();
    snprintf(path, sizeof path, "/%s/element%d", bucket, i);
    int st = plain("GET", path, "", kEmptySha256, 0);
    int64_t t1 = now_ns();
    expect(st, 200, "getobject");
    sample("getobject", t1 - t0);
  }
  for (int i = 0; i < CALLS; i++) {
    int64_t t0 = now_ns();
    snprintf(path, sizeof path, "/%s/element%d", bucket, i);
    int st = plain("DELETE", path, "", kEmptySha256, 0);
    int64_t t1 = now_ns();
    expect(st, 204, "removeobject");
    sample("removeobject", t1 - t0);
  }

  expect(plain("DELETE", bucket_path, "", kEmptySha256, 0), 204, "remove bucket");
  return 0;
}
