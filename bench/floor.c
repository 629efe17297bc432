/*
 * The floors of the overhead benchmark: the least a client can do to run s3timer's scenario.
 *
 * One blocking connection, requests of the same method, path, query, headers and body size as
 * s3timer sends, each answer read to its end, each call timed on the monotonic clock. It prints
 * the same "label,nanoseconds" rows in the same phase order, so run.sh can set s3timer's samples
 * against these call by call; the difference is what s3timer itself costs.
 *
 *   floor                  the network floor: signatures are well-formed but not computed (the
 *                          canned responder checks none) and the answers' bodies are only counted
 *   floor --work           the required-work floor: also what no correct client can skip inside
 *                          a call, each request signed with Signature Version 4 (SHA-256 and
 *                          HMAC; the day's signing key derived once, as a client may keep it) and
 *                          the two listings' answers decoded by walking their bytes once
 *   floor --tls CA_FILE    either of them over TLS, through OpenSSL on a blocking socket, the
 *                          server's certificate checked against CA_FILE and the endpoint's
 *                          address; uploads then carry UNSIGNED-PAYLOAD, as s3timer's do
 *
 * Reads ENDPOINT (IPv4 host:port), AWS_ACCESS_KEY_ID and, with --work, AWS_SECRET_ACCESS_KEY
 * from the environment. Single-threaded. Any failure, including the responder closing the
 * connection, ends the run with status 1: the floor never reconnects, so it also proves that
 * keep-alive holds for the whole run.
 */
#define _GNU_SOURCE
/* The plain SHA-256 functions, as s3timer uses them: a fraction of a provider call's cost for
 * inputs this short. */
#define OPENSSL_SUPPRESS_DEPRECATED
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#define CALLS 100

/* s3timer's own User-Agent, so the request lines and headers have the same length; the version
 * comes from the build (run.sh passes it), so the two never drift apart. */
#ifndef S3TIMER_VERSION
#error "compile with -DS3TIMER_VERSION='\"x.y.z\"' (bench/run.sh passes the build's version)"
#endif
static const char kUserAgent[] = "s3timer (linux; amd64) s3timer/" S3TIMER_VERSION;
static const char kEmptySha256[] =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
static const char kRegion[] = "us-east-1";
static const char kListQuery[] =
    "delimiter=&encoding-type=url&fetch-owner=true&list-type=2&prefix=";
/* Any 64 lower-case hex digits stand in for a signature the network floor does not compute. */
static const char kFakeSignature[] =
    "5353b11213d0a119c86882430cfa8342ec93f17767a7c76e450fda5092e11f08";

static int sock = -1;
static SSL* tls;
static int work;
static char host[64];
static const char* access_key;
static const char* secret_key;
static char bucket[37];

static char reqbuf[4096];
/* A whole answer, head and body: the listing page is about 33 KB. */
static char respbuf[1 << 17];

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

static void write_fd(int fd, const char* p, size_t n) {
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

/* --- the connection: a plain socket or TLS on it ---------------------------------------------- */

static void send_all(const char* p, size_t n) {
  if (!tls) {
    write_fd(sock, p, n);
    return;
  }
  /* Without SSL_MODE_ENABLE_PARTIAL_WRITE a blocking SSL_write sends everything or fails. */
  if (SSL_write(tls, p, (int)n) <= 0) die("TLS write failed");
}

/* Some bytes of the answer, or 0 when the peer closed the connection. */
static size_t receive(char* p, size_t n) {
  if (!tls) {
    for (;;) {
      ssize_t r = read(sock, p, n);
      if (r >= 0) return (size_t)r;
      if (errno != EINTR) die("read: %s", strerror(errno));
    }
  }
  int r = SSL_read(tls, p, (int)n);
  if (r > 0) return (size_t)r;
  if (SSL_get_error(tls, r) == SSL_ERROR_ZERO_RETURN) return 0;
  die("TLS read failed");
  return 0;
}

static void connect_endpoint(const char* ca_file) {
  const char* ep = getenv("ENDPOINT");
  if (!ep || !*ep) die("ENDPOINT is not set");
  const char* colon = strrchr(ep, ':');
  if (!colon || (size_t)(colon - ep) >= sizeof host) die("ENDPOINT must be ipv4:port");
  char ip[64];
  memcpy(ip, ep, (size_t)(colon - ep));
  ip[colon - ep] = '\0';
  struct sockaddr_in sa = {.sin_family = AF_INET, .sin_port = htons((uint16_t)atoi(colon + 1))};
  if (inet_pton(AF_INET, ip, &sa.sin_addr) != 1) die("ENDPOINT host must be an IPv4 address");
  sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) die("socket: %s", strerror(errno));
  int one = 1;
  setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (connect(sock, (struct sockaddr*)&sa, sizeof sa) != 0)
    die("connect %s: %s", ep, strerror(errno));
  /* The Host header carries the endpoint as given, port included. */
  snprintf(host, sizeof host, "%s", ep);
  if (!ca_file) return;

  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx || SSL_CTX_load_verify_locations(ctx, ca_file, NULL) != 1)
    die("cannot load the CA file %s", ca_file);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, NULL);
  static const unsigned char kAlpn[] = "\x08http/1.1";
  SSL_CTX_set_alpn_protos(ctx, kAlpn, sizeof kAlpn - 1);
  tls = SSL_new(ctx);
  if (!tls || X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(tls), ip) != 1 ||
      SSL_set_fd(tls, sock) != 1)
    die("cannot set up TLS");
  if (SSL_connect(tls) != 1) {
    ERR_print_errors_fp(stderr);
    die("TLS handshake with %s failed", ep);
  }
}

/* --- Signature Version 4 ------------------------------------------------------------------------
 */

/* HMAC-SHA-256 with the key's padded blocks hashed once, as s3timer keeps them. */
typedef struct {
  SHA256_CTX inner, outer;
} HmacKey;

static void hmac_key(HmacKey* k, const unsigned char* key, size_t len) {
  unsigned char block[64] = {0}, pad[64];
  if (len > sizeof block) die("HMAC key too long");
  memcpy(block, key, len);
  for (int i = 0; i < 64; i++) pad[i] = block[i] ^ 0x36;
  SHA256_Init(&k->inner);
  SHA256_Update(&k->inner, pad, 64);
  for (int i = 0; i < 64; i++) pad[i] = block[i] ^ 0x5c;
  SHA256_Init(&k->outer);
  SHA256_Update(&k->outer, pad, 64);
}

static void hmac(const HmacKey* k, const char* data, size_t len, unsigned char out[32]) {
  SHA256_CTX c = k->inner;
  unsigned char inner[32];
  SHA256_Update(&c, data, len);
  SHA256_Final(inner, &c);
  c = k->outer;
  SHA256_Update(&c, inner, 32);
  SHA256_Final(out, &c);
}

/* OpenSSL 3's one-shot SHA256() fetches the algorithm by name on every call. */
static void sha256(const void* data, size_t len, unsigned char out[32]) {
  SHA256_CTX c;
  SHA256_Init(&c);
  SHA256_Update(&c, data, len);
  SHA256_Final(out, &c);
}

static void hex(const unsigned char* d, size_t n, char* out) {
  static const char digits[] = "0123456789abcdef";
  for (size_t i = 0; i < n; i++) {
    out[2 * i] = digits[d[i] >> 4];
    out[2 * i + 1] = digits[d[i] & 15];
  }
  out[2 * n] = '\0';
}

static char signing_day[9];
static HmacKey signing_key;

/* The day's signing key, derived again only when the day changes. */
static void signing_key_for(const char day[9]) {
  if (memcmp(day, signing_day, 8) == 0) return;
  char secret[128];
  int n = snprintf(secret, sizeof secret, "AWS4%s", secret_key);
  if (n < 0 || (size_t)n >= sizeof secret) die("secret key too long");
  HmacKey k;
  unsigned char d[32];
  hmac_key(&k, (const unsigned char*)secret, (size_t)n);
  hmac(&k, day, 8, d);
  hmac_key(&k, d, 32);
  hmac(&k, kRegion, strlen(kRegion), d);
  hmac_key(&k, d, 32);
  hmac(&k, "s3", 2, d);
  hmac_key(&k, d, 32);
  hmac(&k, "aws4_request", 12, d);
  hmac_key(&signing_key, d, 32);
  memcpy(signing_day, day, 9);
}

/* The signature of a string to sign of the given algorithm, whose last line is `last_lines`. */
static void sign_string(const char* algorithm, const char* stamp, const char* day,
                        const char* last_lines, char out[65]) {
  char sts[512];
  int n = snprintf(sts, sizeof sts, "%s\n%s\n%s/%s/s3/aws4_request\n%s", algorithm, stamp, day,
                   kRegion, last_lines);
  if (n < 0 || (size_t)n >= sizeof sts) die("string to sign too long");
  unsigned char mac[32];
  hmac(&signing_key, sts, (size_t)n, mac);
  hex(mac, 32, out);
}

/* The request's seed signature over its canonical form. `headers` are the signed headers'
 * canonical lines, each ended by '\n', in the order of `signed_names`. */
static void sign_request(const char* method, const char* path, const char* query,
                         const char* headers, const char* signed_names, const char* payload_hash,
                         const char* stamp, const char* day, char out[65]) {
  if (!work) {
    memcpy(out, kFakeSignature, 65);
    return;
  }
  signing_key_for(day);
  char canonical[1024];
  int n = snprintf(canonical, sizeof canonical, "%s\n%s\n%s\n%s\n%s\n%s", method, path, query,
                   headers, signed_names, payload_hash);
  if (n < 0 || (size_t)n >= sizeof canonical) die("canonical request too long");
  unsigned char digest[32];
  char line[65];
  sha256(canonical, (size_t)n, digest);
  hex(digest, 32, line);
  sign_string("AWS4-HMAC-SHA256", stamp, day, line, out);
}

/* A streamed upload's chunk signature, chained to the previous one. */
static void sign_chunk(const char* previous, const char* data, size_t len, const char* stamp,
                       const char* day, char out[65]) {
  if (!work) {
    memcpy(out, kFakeSignature, 65);
    return;
  }
  unsigned char digest[32];
  char data_hash[65], last[200];
  sha256(data, len, digest);
  hex(digest, 32, data_hash);
  snprintf(last, sizeof last, "%s\n%s\n%s", previous, kEmptySha256, data_hash);
  sign_string("AWS4-HMAC-SHA256-PAYLOAD", stamp, day, last, out);
}

/* --- the answers ---------------------------------------------------------------------------------
 */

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

static char* body;
static size_t body_len;

/* Sends one request and reads its answer to the end into respbuf; returns the status and leaves
 * the body in body/body_len. */
static int exchange(size_t reqlen) {
  send_all(reqbuf, reqlen);
  size_t have = 0;
  char* hend = NULL;
  while (!hend) {
    if (have == sizeof respbuf) die("answer headers too long");
    size_t r = receive(respbuf + have, sizeof respbuf - have);
    if (r == 0) die("connection closed by the responder");
    have += r;
    hend = memmem(respbuf, have, "\r\n\r\n", 4);
  }
  if (have < 12 || memcmp(respbuf, "HTTP/1.1 ", 9) != 0) die("not an HTTP/1.1 answer");
  int status = atoi(respbuf + 9);
  long length = 0;
  long te;
  if (header_value(respbuf, hend, "Transfer-Encoding", &te)) die("chunked answers not supported");
  if (status != 204 && status != 304 && !header_value(respbuf, hend, "Content-Length", &length))
    die("answer %d without Content-Length", status);
  size_t total = (size_t)(hend + 4 - respbuf) + (size_t)length;
  if (total > sizeof respbuf) die("answer too long");
  while (have < total) {
    size_t r = receive(respbuf + have, total - have);
    if (r == 0) die("connection closed inside an answer");
    have += r;
  }
  if (have > total) die("answer longer than its Content-Length");
  body = hend + 4;
  body_len = (size_t)length;
  return status;
}

/* The first c in [p, end), or NULL. Inline and 16 bytes at a time: the listing's texts and tags
 * are mostly a few bytes long, where a call to memchr costs more than the scan. */
static inline char* find_byte(char* p, const char* end, char c) {
#ifdef __SSE2__
  const __m128i needle = _mm_set1_epi8(c);
  for (; end - p >= 16; p += 16) {
    unsigned mask = (unsigned)_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_loadu_si128((const __m128i*)(const void*)p), needle));
    if (mask) return p + __builtin_ctz(mask);
  }
#endif
  for (; p < end; p++)
    if (*p == c) return p;
  return NULL;
}

/* Minimal XML, enough for the listings' flat elements, walked once from tag to tag: the next
 * start tag at or after *p, its name in name/len and *p left at its content; end tags, the
 * declaration and comments are stepped over. 0 at the end of the body. */
static int next_tag(char** p, const char* end, const char** name, size_t* len) {
  char* at = *p;
  for (;;) {
    at = find_byte(at, end, '<');
    if (!at) return 0;
    if (at + 1 < end && (at[1] == '/' || at[1] == '?' || at[1] == '!')) {
      // an end tag, the declaration or a comment
      char* close = find_byte(at + 1, end, '>');
      if (!close) die("listing: unterminated tag");
      at = close + 1;
      continue;
    }
    char* e = at + 1;
    while (e < end && *e != '>' && *e != ' ' && *e != '/') e++;
    *name = at + 1;
    *len = (size_t)(e - *name);
    if (e < end && *e != '>') e = find_byte(e, end, '>');
    if (!e || e == end) die("listing: unterminated tag");
    *p = e + 1;
    return 1;
  }
}

/* The end of a leaf element's text, whose end tag must come next; *after is left behind it. */
static char* text_end_of(char* text, const char* end, const char* name, size_t len, char** after) {
  char* e = find_byte(text, end, '<');
  if (!e || (size_t)(end - e) < len + 3 || e[1] != '/' || memcmp(e + 2, name, len) != 0 ||
      e[2 + len] != '>')
    die("listing: a text not closed by its end tag");
  *after = e + 3 + len;
  return e;
}

#define IS(name, len, literal) \
  ((len) == sizeof literal - 1 && memcmp(name, literal, sizeof literal - 1) == 0)

/* Replaces the five predefined entities in place; returns the new end. */
static char* unescape_xml(char* p, char* end) {
  char* w = find_byte(p, end, '&');
  if (!w) return end;
  for (char* r = w; r < end;) {
    if (*r != '&') {
      *w++ = *r++;
      continue;
    }
    static const struct {
      const char* name;
      char c;
    } kEntities[] = {
        {"&quot;", '"'}, {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&apos;", '\''}};
    size_t i = 0;
    for (; i < sizeof kEntities / sizeof kEntities[0]; i++) {
      size_t n = strlen(kEntities[i].name);
      if ((size_t)(end - r) >= n && memcmp(r, kEntities[i].name, n) == 0) {
        *w++ = kEntities[i].c;
        r += n;
        break;
      }
    }
    if (i == sizeof kEntities / sizeof kEntities[0]) die("listing: unknown entity");
  }
  return w;
}

static int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/* Undoes encoding-type=url in place; returns the new end. */
static char* unescape_url(char* p, char* end) {
  char* w = find_byte(p, end, '%');
  if (!w) return end;
  for (char* r = w; r < end;) {
    if (*r != '%') {
      *w++ = *r++;
      continue;
    }
    int hi = r + 2 < end ? hexval(r[1]) : -1, lo = r + 2 < end ? hexval(r[2]) : -1;
    if (hi < 0 || lo < 0) die("listing: bad percent escape");
    *w++ = (char)(hi * 16 + lo);
    r += 3;
  }
  return w;
}

static int digits(const char* p, int n) {
  int v = 0;
  for (int i = 0; i < n; i++) {
    if (p[i] < '0' || p[i] > '9') die("listing: bad time");
    v = v * 10 + (p[i] - '0');
  }
  return v;
}

/* "YYYY-MM-DDTHH:MM:SS[.fraction]Z" in nanoseconds since the epoch. */
static int64_t parse_time(const char* p, const char* end) {
  if (end - p < 20 || p[4] != '-' || p[7] != '-' || p[10] != 'T' || p[13] != ':' || p[16] != ':' ||
      end[-1] != 'Z')
    die("listing: bad time");
  int y = digits(p, 4), m = digits(p + 5, 2), d = digits(p + 8, 2);
  int64_t ns = 0, scale = 1000000000;
  const char* f = p + 19;
  if (*f == '.') {
    for (f++; f < end - 1; f++) {
      if (*f < '0' || *f > '9') die("listing: bad time");
      if (scale > 1) ns += (*f - '0') * (scale /= 10);
    }
  } else if (f != end - 1) {
    die("listing: bad time");
  }
  /* Days from the civil date (proleptic Gregorian). */
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t days = era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
  int64_t secs =
      days * 86400 + digits(p + 11, 2) * 3600 + digits(p + 14, 2) * 60 + digits(p + 17, 2);
  return secs * 1000000000 + ns;
}

typedef struct {
  const char *key, *key_end, *etag, *etag_end, *storage_class, *storage_class_end;
  const char *owner_id, *owner_id_end, *owner_name, *owner_name_end;
  int64_t size, last_modified;
  int has_size, has_time;
} Entry;
static Entry entries[1000];
static const char *bucket_names[1000], *bucket_name_ends[1000];
static int64_t bucket_created[1000];

/* ListAllMyBucketsResult: every bucket's name and creation time; returns the count. */
static int decode_buckets(void) {
  char *p = body, *end = body + body_len;
  const char* name;
  size_t len;
  char* after;
  int n = 0;
  if (!next_tag(&p, end, &name, &len) || !IS(name, len, "ListAllMyBucketsResult"))
    die("not a bucket listing");
  while (next_tag(&p, end, &name, &len)) {
    if (IS(name, len, "Bucket")) {
      if (n == 1000) die("listing: too many buckets");
      bucket_names[n] = NULL;
      bucket_created[n++] = 0;
    } else if (n > 0 && IS(name, len, "Name")) {
      char* e = text_end_of(p, end, name, len, &after);
      bucket_names[n - 1] = p;
      bucket_name_ends[n - 1] = unescape_xml(p, e);
      p = after;
    } else if (n > 0 && IS(name, len, "CreationDate")) {
      char* e = text_end_of(p, end, name, len, &after);
      bucket_created[n - 1] = parse_time(p, e);
      p = after;
    }
  }
  for (int i = 0; i < n; i++)
    if (!bucket_names[i]) die("listing: a bucket without a name");
  return n;
}

/* ListBucketResult: every entry's key, time, tag, size, class and owner; returns the count. */
static int decode_objects(void) {
  char *p = body, *end = body + body_len;
  const char* name;
  size_t len;
  char* after;
  int n = 0, truncated = -1;
  Entry* e = NULL;
  if (!next_tag(&p, end, &name, &len) || !IS(name, len, "ListBucketResult"))
    die("not an object listing");
  while (next_tag(&p, end, &name, &len)) {
    if (IS(name, len, "Contents")) {
      if (n == 1000) die("listing: too many entries");
      e = &entries[n++];
      memset(e, 0, sizeof *e);
      continue;
    }
    if (IS(name, len, "IsTruncated")) {
      char* t = text_end_of(p, end, name, len, &after);
      truncated = (t - p == 4 && memcmp(p, "true", 4) == 0)    ? 1
                  : (t - p == 5 && memcmp(p, "false", 5) == 0) ? 0
                                                               : -1;
      if (truncated < 0) die("listing: bad IsTruncated");
      p = after;
      continue;
    }
    if (!e) continue;
    char* t;
    if (IS(name, len, "Key")) {
      t = text_end_of(p, end, name, len, &after);
      e->key = p;
      e->key_end = unescape_url(p, unescape_xml(p, t));
    } else if (IS(name, len, "LastModified")) {
      t = text_end_of(p, end, name, len, &after);
      e->last_modified = parse_time(p, t);
      e->has_time = 1;
    } else if (IS(name, len, "ETag")) {
      t = text_end_of(p, end, name, len, &after);
      e->etag = p;
      e->etag_end = unescape_xml(p, t);
    } else if (IS(name, len, "Size")) {
      t = text_end_of(p, end, name, len, &after);
      char* size_end;
      e->size = strtoll(p, &size_end, 10);
      if (size_end != t || e->size < 0) die("listing: bad size");
      e->has_size = 1;
    } else if (IS(name, len, "StorageClass")) {
      t = text_end_of(p, end, name, len, &after);
      e->storage_class = p;
      e->storage_class_end = t;
    } else if (IS(name, len, "ID")) {
      t = text_end_of(p, end, name, len, &after);
      e->owner_id = p;
      e->owner_id_end = t;
    } else if (IS(name, len, "DisplayName")) {
      t = text_end_of(p, end, name, len, &after);
      e->owner_name = p;
      e->owner_name_end = unescape_xml(p, t);
    } else {
      continue;
    }
    p = after;
  }
  if (truncated != 0) die("listing: a page that is not the last");
  for (int i = 0; i < n; i++)
    if (!entries[i].key || !entries[i].has_size || !entries[i].has_time)
      die("listing: an entry without its key, size or time");
  return n;
}

/* --- the requests --------------------------------------------------------------------------------
 */

/* X-Amz-Date and the credential scope's date, from the UTC clock as a signer would. */
static void amz_dates(char stamp[17], char day[9]) {
  time_t t = time(NULL);
  struct tm tm;
  gmtime_r(&t, &tm);
  strftime(stamp, 17, "%Y%m%dT%H%M%SZ", &tm);
  memcpy(day, stamp, 8);
  day[8] = '\0';
}

/* A request with an empty payload, signed by the header form. */
static int plain(const char* method, const char* path, const char* query, const char* sha,
                 int zero_length) {
  char stamp[17], day[9], sig[65], headers[256];
  amz_dates(stamp, day);
  snprintf(headers, sizeof headers, "host:%s\nx-amz-content-sha256:%s\nx-amz-date:%s\n", host, sha,
           stamp);
  sign_request(method, path, query, headers, "host;x-amz-content-sha256;x-amz-date", sha, stamp,
               day, sig);
  int n = snprintf(reqbuf, sizeof reqbuf,
                   "%s %s%s%s HTTP/1.1\r\n"
                   "Host: %s\r\n"
                   "User-Agent: %s\r\n"
                   "X-Amz-Content-Sha256: %s\r\n"
                   "X-Amz-Date: %s\r\n"
                   "Authorization: AWS4-HMAC-SHA256 Credential=%s/%s/%s/s3/aws4_request, "
                   "SignedHeaders=host;x-amz-content-sha256;x-amz-date, Signature=%s\r\n"
                   "%s"
                   "\r\n",
                   method, path, *query ? "?" : "", query, host, kUserAgent, sha, stamp, access_key,
                   day, kRegion, sig, zero_length ? "Content-Length: 0\r\n" : "");
  return exchange((size_t)n);
}

/* Over plain HTTP an upload with the streaming signature: one data chunk and the final empty
 * chunk. */
static int put_streaming(const char* path, const char* content, size_t len) {
  char stamp[17], day[9], seed[65], chunk[65], last[65], headers[256];
  amz_dates(stamp, day);
  snprintf(headers, sizeof headers,
           "host:%s\nx-amz-content-sha256:STREAMING-AWS4-HMAC-SHA256-PAYLOAD\nx-amz-date:%s\n"
           "x-amz-decoded-content-length:%zu\n",
           host, stamp, len);
  sign_request("PUT", path, "", headers,
               "host;x-amz-content-sha256;x-amz-date;x-amz-decoded-content-length",
               "STREAMING-AWS4-HMAC-SHA256-PAYLOAD", stamp, day, seed);
  sign_chunk(seed, content, len, stamp, day, chunk);
  sign_chunk(chunk, "", 0, stamp, day, last);
  char payload[512];
  int blen = snprintf(payload, sizeof payload,
                      "%zx;chunk-signature=%s\r\n%s\r\n0;chunk-signature=%s\r\n\r\n", len, chunk,
                      content, last);
  int n =
      snprintf(reqbuf, sizeof reqbuf,
               "PUT %s HTTP/1.1\r\n"
               "Host: %s\r\n"
               "User-Agent: %s\r\n"
               "Content-Type: application/octet-stream\r\n"
               "X-Amz-Content-Sha256: STREAMING-AWS4-HMAC-SHA256-PAYLOAD\r\n"
               "X-Amz-Date: %s\r\n"
               "X-Amz-Decoded-Content-Length: %zu\r\n"
               "Authorization: AWS4-HMAC-SHA256 Credential=%s/%s/%s/s3/aws4_request,"
               "SignedHeaders=host;x-amz-content-sha256;x-amz-date;"
               "x-amz-decoded-content-length,Signature=%s\r\n"
               "Content-Length: %d\r\n"
               "\r\n"
               "%s",
               path, host, kUserAgent, stamp, len, access_key, day, kRegion, seed, blen, payload);
  return exchange((size_t)n);
}

/* Over TLS an upload of the body as it is, its payload unsigned. */
static int put_unsigned(const char* path, const char* content, size_t len) {
  char stamp[17], day[9], sig[65], headers[256];
  amz_dates(stamp, day);
  snprintf(headers, sizeof headers,
           "content-type:application/octet-stream\nhost:%s\nx-amz-content-sha256:UNSIGNED-PAYLOAD\n"
           "x-amz-date:%s\n",
           host, stamp);
  sign_request("PUT", path, "", headers, "content-type;host;x-amz-content-sha256;x-amz-date",
               "UNSIGNED-PAYLOAD", stamp, day, sig);
  int n = snprintf(reqbuf, sizeof reqbuf,
                   "PUT %s HTTP/1.1\r\n"
                   "Host: %s\r\n"
                   "User-Agent: %s\r\n"
                   "Content-Type: application/octet-stream\r\n"
                   "X-Amz-Content-Sha256: UNSIGNED-PAYLOAD\r\n"
                   "X-Amz-Date: %s\r\n"
                   "Authorization: AWS4-HMAC-SHA256 Credential=%s/%s/%s/s3/aws4_request, "
                   "SignedHeaders=content-type;host;x-amz-content-sha256;x-amz-date, "
                   "Signature=%s\r\n"
                   "Content-Length: %zu\r\n"
                   "\r\n"
                   "%s",
                   path, host, kUserAgent, stamp, access_key, day, kRegion, sig, len, content);
  return exchange((size_t)n);
}

/* A random version-4 UUID text, as s3timer names its bucket. */
static void make_bucket_name(void) {
  unsigned char b[16];
  FILE* f = fopen("/dev/urandom", "rb");
  if (!f || fread(b, 1, sizeof b, f) != sizeof b) die("cannot read /dev/urandom");
  fclose(f);
  b[6] = (unsigned char)((b[6] & 0x0F) | 0x40);
  b[8] = (unsigned char)((b[8] & 0x3F) | 0x80);
  static const char digits16[] = "0123456789abcdef";
  char* p = bucket;
  for (int i = 0; i < 16; i++) {
    if (i == 4 || i == 6 || i == 8 || i == 10) *p++ = '-';
    *p++ = digits16[b[i] >> 4];
    *p++ = digits16[b[i] & 15];
  }
  *p = '\0';
}

static void sample(const char* label, int64_t ns) {
  char line[64];
  int n = snprintf(line, sizeof line, "%s,%lld\n", label, (long long)ns);
  write_fd(1, line, (size_t)n);
}

static void expect(int got, int want, const char* what) {
  if (got != want) die("%s: status %d, expected %d", what, got, want);
}

int main(int argc, char** argv) {
  const char* ca_file = NULL;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--work") == 0) {
      work = 1;
    } else if (strcmp(argv[i], "--tls") == 0 && i + 1 < argc) {
      ca_file = argv[++i];
    } else {
      die("usage: floor [--work] [--tls CA_FILE]");
    }
  }
  write_fd(1, "endpoint,nanoseconds\n", 21);
  access_key = getenv("AWS_ACCESS_KEY_ID");
  if (!access_key || !*access_key) die("AWS_ACCESS_KEY_ID is not set");
  secret_key = getenv("AWS_SECRET_ACCESS_KEY");
  if (work && (!secret_key || !*secret_key)) die("AWS_SECRET_ACCESS_KEY is not set");
  connect_endpoint(ca_file);
  make_bucket_name();

  char bucket_path[64], path[96];
  snprintf(bucket_path, sizeof bucket_path, "/%s/", bucket);
  expect(plain("PUT", bucket_path, "", "UNSIGNED-PAYLOAD", 1), 200, "create bucket");

  for (int i = 0; i < CALLS; i++) {
    int64_t t0 = now_ns();
    int st = plain("GET", "/", "", kEmptySha256, 0);
    if (work && st == 200 && decode_buckets() != 3) die("listbuckets: expected 3 buckets");
    int64_t t1 = now_ns();
    expect(st, 200, "listbuckets");
    sample("listbuckets", t1 - t0);
  }
  for (int i = 0; i < CALLS; i++) {
    char content[32];
    int len = snprintf(content, sizeof content, "%d hello world %d", i, i);
    int64_t t0 = now_ns();
    snprintf(path, sizeof path, "/%s/element%d", bucket, i);
    int st =
        tls ? put_unsigned(path, content, (size_t)len) : put_streaming(path, content, (size_t)len);
    int64_t t1 = now_ns();
    expect(st, 200, "putobject");
    sample("putobject", t1 - t0);
  }
  for (int i = 0; i < CALLS; i++) {
    int64_t t0 = now_ns();
    int st = plain("GET", bucket_path, kListQuery, kEmptySha256, 0);
    if (work && st == 200 && decode_objects() != 100) die("listobjects: expected 100 entries");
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
  if (tls) SSL_shutdown(tls);
  return 0;
}
