#!/usr/bin/env bash
# Overhead benchmark: how much of each s3timer sample is s3timer itself.
#
# Starts one canned S3 responder (nginx, one worker, plain HTTP and HTTPS) on free loopback ports
# for the whole run and runs, round after round, the floors (bench/floor.c: the least a client
# can do for the same requests, with and without the work every correct client must do, over
# HTTP and over TLS) and one or two s3timer builds against it, all pinned to one CPU. The
# difference per operation is s3timer's own cost per call. Prints the command lines it runs, then
# a report. It never fails on timings; it fails only when a client run fails or the responder
# does not keep its connection.
#
#   bench/run.sh [--quick] [BUILD_A [BUILD_B]]
#     --quick    one round, for CI
#     BUILD_A    the build directory to measure (default $BUILD_DIR, else <repo>/build-bench,
#                configured here as the package is built)
#     BUILD_B    a second build, alternated with the first A B B A ... in the same run against
#                the same nginx; the report adds the per-round differences B - A
#
# Environment: ROUNDS (default 5), BENCH_CPU (CPU to pin to; default the last one this shell may
# use), BUILD_DIR, RT=1 (real-time priority, SCHED_FIFO, for the clients and nginx, when the
# system allows it), KEEP=1 keeps the work directory.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
rounds=${ROUNDS:-5}
builds=()
for arg in "$@"; do
  case "$arg" in
    --quick) rounds=1 ;;
    -*) echo "usage: $0 [--quick] [BUILD_A [BUILD_B]]" >&2; exit 2 ;;
    *) builds+=("$arg") ;;
  esac
done
((${#builds[@]} <= 2)) || { echo "usage: $0 [--quick] [BUILD_A [BUILD_B]]" >&2; exit 2; }
default_build=$root/build-bench
((${#builds[@]} > 0)) || builds=("${BUILD_DIR:-$default_build}")
cpu=${BENCH_CPU:-$(taskset -pc $$ | sed 's/.*: //; s/.*[,-]//')}

for tool in nginx taskset cmake ninja strace openssl chrt; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
[[ -x /usr/bin/time ]] || { echo "missing: /usr/bin/time (Debian package time)" >&2; exit 1; }

work=$(mktemp -d -t s3timer-bench.XXXXXX)
nginx_pid=
cleanup() {
  if [[ -n $nginx_pid ]]; then
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
  fi
  if [[ ${KEEP:-0} == 1 ]]; then echo "work directory kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

# Echoes a command line exactly, to the terminal even when the command's output is redirected;
# run() also runs it.
exec 3>&1
show() {
  {
    printf '+'
    printf ' %q' "$@"
    printf '\n'
  } >&3
}
run() {
  show "$@"
  "$@"
}

# --- real-time priority --------------------------------------------------------------------------
# Clients and nginx share one CPU at one FIFO priority: a woken client never cuts into nginx's
# work on the answer, and nothing of normal priority runs between them.
rt=()
rt_note="off (RT=1 asks for SCHED_FIFO)"
if [[ ${RT:-0} == 1 ]]; then
  if chrt -f 50 true 2>/dev/null; then
    rt=(chrt -f 50)
    rt_note="on: SCHED_FIFO priority 50 for the clients and nginx"
  else
    rt_note="asked for, but not allowed here (chrt -f 50 fails): normal priority"
    echo "warning: real-time priority not allowed; the run goes on at normal priority" >&2
  fi
fi

# --- build -------------------------------------------------------------------------------------
# The default build directory is configured as scripts/package-check.sh builds the package:
# the same build type and flags, no tests. A build directory given by name is built as it was
# configured, so that builds of other trees or options can be compared.
package_flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON)
labels=(A B)
cache_value() { sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"; }
for i in "${!builds[@]}"; do
  dir=$(cd "$(dirname "${builds[$i]}")" && pwd)/$(basename "${builds[$i]}")
  builds[$i]=$dir
  if [[ $dir == "$default_build" || ! -f $dir/CMakeCache.txt ]]; then
    show cmake -S "$root" -B "$dir" -G Ninja "${package_flags[@]}"
    cmake -S "$root" -B "$dir" -G Ninja --no-warn-unused-cli "${package_flags[@]}" >/dev/null
  fi
  show ninja -C "$dir" s3timer own_cost
  ninja -C "$dir" s3timer own_cost >/dev/null
  type=$(cache_value "$dir" CMAKE_BUILD_TYPE)
  type_upper=$(tr '[:lower:]' '[:upper:]' <<<"$type")
  echo "build ${labels[$i]}: $dir ($type: $(cache_value "$dir" CMAKE_CXX_FLAGS)" \
    "$(cache_value "$dir" "CMAKE_CXX_FLAGS_$type_upper"))"
done
if ((${#builds[@]} == 2)) && ! cmp -s "${builds[0]}/s3timer-version" "${builds[1]}/s3timer-version"; then
  echo "warning: the two builds carry different versions; the floors send A's User-Agent" >&2
fi
# The floors are compiled as build A compiles its C, and send its User-Agent.
a=${builds[0]}
a_type_upper=$(tr '[:lower:]' '[:upper:]' <<<"$(cache_value "$a" CMAKE_BUILD_TYPE)")
read -ra floor_flags <<<"$(cache_value "$a" CMAKE_C_FLAGS) $(cache_value "$a" "CMAKE_C_FLAGS_$a_type_upper")"
version=$(cat "$a/s3timer-version")
run "$(cache_value "$a" CMAKE_C_COMPILER)" "${floor_flags[@]}" -std=c11 -Wall -Wextra \
  "-DS3TIMER_VERSION=\"$version\"" -o "$work/floor" "$here/floor.c" -lssl -lcrypto

# --- canned bodies and the certificate -----------------------------------------------------------
canned=$work/nginx/canned
mkdir -p "$canned" "$work/nginx/tmp" "$work/nginx/tls"
owner_id=02d6176db174dc93cb1b899f7c6078f08654445fe8cf1b6ce98d8855f66bdbf4
{
  printf '<?xml version="1.0" encoding="UTF-8"?>\n'
  printf '<ListAllMyBucketsResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/">'
  printf '<Owner><ID>%s</ID><DisplayName>bench</DisplayName></Owner><Buckets>' "$owner_id"
  printf '<Bucket><Name>%s</Name><CreationDate>2024-05-14T09:2%d:37.512Z</CreationDate></Bucket>' \
    0b5cbd1c-3c83-4b8a-9f1e-6a1f0f1d2e3a 0 6c2f8f4e-2d6a-4c1b-8a43-2b7e9d0c1f55 1 \
    a3e6d2b1-9c0f-4e8d-b7a6-5f4e3d2c1b0a 2
  printf '</Buckets></ListAllMyBucketsResult>'
} >"$canned/listbuckets.xml"
{
  printf '<?xml version="1.0" encoding="UTF-8"?>\n'
  printf '<ListBucketResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/">'
  printf '<Name>0b5cbd1c-3c83-4b8a-9f1e-6a1f0f1d2e3a</Name><Prefix></Prefix><KeyCount>100</KeyCount>'
  printf '<MaxKeys>1000</MaxKeys><Delimiter></Delimiter><EncodingType>url</EncodingType>'
  printf '<IsTruncated>false</IsTruncated>'
  for i in $(seq 0 99); do
    etag=$(printf '%s hello world %s' "$i" "$i" | md5sum | cut -c1-32)
    size=$(printf '%s hello world %s' "$i" "$i" | wc -c)
    printf '<Contents><Key>element%d</Key><LastModified>2024-05-14T09:21:%02d.%03dZ</LastModified>' \
      "$i" $((i % 60)) $((i * 7 % 1000))
    printf '<ETag>&quot;%s&quot;</ETag><Size>%d</Size>' "$etag" "$size"
    printf '<Owner><ID>%s</ID><DisplayName>bench</DisplayName></Owner>' "$owner_id"
    printf '<StorageClass>STANDARD</StorageClass></Contents>'
  done
  printf '</ListBucketResult>'
} >"$canned/listobjects.xml"
printf '99 hello world 99' >"$canned/object.bin"
touch -d '2024-05-14 09:21:37 UTC' "$canned"/*
object_etag=$(md5sum <"$canned/object.bin" | cut -c1-32)

# A throw-away CA and a server certificate for 127.0.0.1 signed by it; s3timer trusts the CA
# through SSL_CERT_FILE, the TLS floor through its --tls argument.
tls=$work/nginx/tls
ca=$tls/ca.pem
ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
run openssl req -x509 "${ec[@]}" -days 2 -subj /CN=s3timer-bench-ca -keyout "$tls/ca.key" \
  -out "$ca" 2>/dev/null
run openssl req "${ec[@]}" -subj /CN=127.0.0.1 -keyout "$tls/server.key" -out "$tls/server.csr" \
  2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
  >"$tls/server.ext"
run openssl x509 -req -in "$tls/server.csr" -CA "$ca" -CAkey "$tls/ca.key" -CAcreateserial \
  -days 2 -extfile "$tls/server.ext" -out "$tls/server.pem" 2>/dev/null

# --- responder: one nginx for the whole run -------------------------------------------------------
user_line=
[[ $(id -u) == 0 ]] && user_line="user root;"

# Starts nginx on four free ports: plain and TLS, each once for the timed rounds and once for
# the preflight, which alone is logged. Sets the ports and nginx_pid.
start_nginx() {
  local attempt
  for attempt in $(seq 1 20); do
    local base=$((20000 + RANDOM % 40000))
    port=$base log_port=$((base + 1)) tls_port=$((base + 2)) tls_log_port=$((base + 3))
    sed -e "s|@DIR@|$work/nginx|g" -e "s|@PORT@|$port|g" -e "s|@LOG_PORT@|$log_port|g" \
      -e "s|@TLS_PORT@|$tls_port|g" -e "s|@TLS_LOG_PORT@|$tls_log_port|g" \
      -e "s|@USER@|$user_line|" -e "s|@OBJECT_ETAG@|$object_etag|" \
      "$here/nginx.conf.in" >"$work/nginx/nginx.conf"
    : >"$work/nginx/error.log"
    local cmd=(taskset -c "$cpu" "${rt[@]}" nginx -p "$work/nginx" -c "$work/nginx/nginx.conf"
      -e "$work/nginx/error.log")
    show "${cmd[@]}"
    # taskset and chrt exec nginx, so this pid is the master's and the trap can stop it.
    "${cmd[@]}" </dev/null >/dev/null 2>&1 &
    nginx_pid=$!
    local i
    for i in $(seq 1 100); do
      if ! kill -0 "$nginx_pid" 2>/dev/null; then break; fi
      if (exec 4<>"/dev/tcp/127.0.0.1/$tls_log_port") 2>/dev/null; then return 0; fi
      sleep 0.05
    done
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
    nginx_pid=
    if ! grep -q 'Address already in use' "$work/nginx/error.log"; then
      cat "$work/nginx/error.log" >&2
      echo "nginx did not start" >&2
      exit 1
    fi
  done
  echo "no free ports found" >&2
  exit 1
}

# The clients: the network floor (net), the required-work floor (work) and the builds (A, B),
# each over http and https.
clients=(net work)
((${#builds[@]} == 2)) && clients+=(A B) || clients+=(A)

# Runs client $1 over scheme $2 against the timed ports, or the preflight's with $3 = log; the
# rest of the arguments wrap the client (strace, /usr/bin/time). The clients get a clean
# environment: no proxy variable may route loopback elsewhere.
client() {
  local who=$1 scheme=$2 ports=$3
  shift 3
  local p=$port
  if [[ $scheme == https ]]; then p=$tls_port; fi
  if [[ $ports == log && $scheme == http ]]; then p=$log_port; fi
  if [[ $ports == log && $scheme == https ]]; then p=$tls_log_port; fi
  local cmd=()
  case "$who" in
    net) cmd=("$work/floor") ;;
    work) cmd=("$work/floor" --work) ;;
    A) cmd=("${builds[0]}/s3timer") ;;
    B) cmd=("${builds[1]}/s3timer") ;;
  esac
  local tls_env=()
  if [[ $scheme == https ]]; then
    case "$who" in
      net | work) cmd+=(--tls "$ca") ;;
      *) tls_env=(SSL=1 "SSL_CERT_FILE=$ca") ;;
    esac
  fi
  run taskset -c "$cpu" "${rt[@]}" env -i "ENDPOINT=127.0.0.1:$p" "${tls_env[@]}" \
    AWS_ACCESS_KEY_ID=benchaccesskey AWS_SECRET_ACCESS_KEY=benchsecretkeybenchsecretkey \
    "$@" "${cmd[@]}"
}

# Fails unless a client run wrote the header and 500 samples in the phase order.
check_rows() {
  local name=$1 csv=$2
  if ! awk -F, 'NR == 1 { ok = ($0 == "endpoint,nanoseconds"); next }
               { want = substr("listbuckets putobject   listobjects getobject   removeobject",
                               int((NR - 2) / 100) * 12 + 1, 12); sub(/ +$/, "", want)
                 if ($1 != want || $2 !~ /^[0-9]+$/) ok = 0 }
               END { exit !(ok && NR == 501) }' "$csv"; then
    echo "$name: expected a header and 100 samples of each operation in order" >&2
    exit 1
  fi
}

start_nginx
echo "real-time priority: $rt_note"

# --- preflight: what the responder answers, one connection per client, same request sizes --------
echo "== preflight (logged ports)"
log=$work/nginx/access.log
for scheme in http https; do
  for who in "${clients[@]}"; do
    before=$(wc -l <"$log")
    client "$who" "$scheme" log >"$work/pre.$who.$scheme.csv"
    check_rows "$who over $scheme" "$work/pre.$who.$scheme.csv"
    tail -n +"$((before + 1))" "$log" >"$work/pre.$who.$scheme.log"
    # Fields: connection, request number on it, method, route, status, request bytes, port,
    # TLS protocol and cipher.
    awk -v who="$who over $scheme" '
      { conns[$1] = 1; n++
        want = ($3 == "DELETE") ? 204 : 200; if ($5 != want || $4 == "bad") bad++ }
      END { nc = length(conns)
            printf "%s: %d requests on %d connection(s), %d unexpected answers, %s\n", who, n, nc,
                   bad, $8
            exit !(n == 502 && nc == 1 && bad == 0) }' "$work/pre.$who.$scheme.log" || {
      echo "$who over $scheme: the run must be 502 answered requests on one kept-alive connection" >&2
      exit 1
    }
  done
  # A floor is only a floor if it sends what s3timer sends: compare request sizes call by call,
  # and the TLS protocol and cipher.
  for who in "${clients[@]:1}"; do
    paste -d' ' "$work/pre.net.$scheme.log" "$work/pre.$who.$scheme.log" | awk -v who="$who" -v scheme="$scheme" '
      { route = $4; d = $14 - $6; if (d != 0) { diff[route] += d; cnt[route]++ }; seen[route] = 1
        if ($8 != $16) tls = $16 " against the floor'"'"'s " $8 }
      END { for (r in seen) if (cnt[r]) printf "warning: %s over %s: %s requests are %+.1f bytes longer than the floor'"'"'s on average (%d of them differ)\n", who, scheme, r, diff[r] / cnt[r], cnt[r]
            if (tls != "") printf "warning: %s over %s negotiates %s\n", who, scheme, tls }'
  done
done

# System calls of the exchange: every read, write, send, receive and poll from the connect on,
# less the row writes to standard output, per request. Traced apart from the timed rounds, since
# tracing slows a run.
echo "== system calls (strace -f)"
for scheme in http https; do
  for who in "${clients[@]}"; do
    client "$who" "$scheme" timed strace -f -o "$work/strace.$who.$scheme" \
      -e trace=connect,read,write,readv,writev,sendto,recvfrom,sendmsg,recvmsg,poll,ppoll,epoll_wait \
      >"$work/strace.$who.$scheme.csv"
    check_rows "$who over $scheme" "$work/strace.$who.$scheme.csv"
  done
done
syscalls_per_call() {
  awk '/connect\(/ && !started { started = 1; next }
       started && !/ (read|write|readv|writev|sendto|recvfrom|sendmsg|recvmsg|poll|ppoll|epoll_wait)\(/ { next }
       started && !/ write\(1, / && !/resumed>/ { n++ }
       END { printf "%.2f\n", n / 502 }' "$1"
}

# --- measurement --------------------------------------------------------------------------------
# Every round runs every client once; odd rounds in one order, even rounds in the reverse, so
# that the two builds go A B B A ... and no client always runs on a warmer responder.
echo "== measurement: $rounds round(s) on CPU $cpu (unlogged ports)"
sequence=()
for scheme in http https; do
  for who in "${clients[@]}"; do sequence+=("$who.$scheme"); done
done
for r in $(seq 1 "$rounds"); do
  order=("${sequence[@]}")
  if ((r % 2 == 0)); then
    order=()
    for ((k = ${#sequence[@]} - 1; k >= 0; k--)); do order+=("${sequence[$k]}"); done
  fi
  for item in "${order[@]}"; do
    who=${item%.*} scheme=${item#*.}
    client "$who" "$scheme" timed /usr/bin/time -v -o "$work/time.$item.$r" >"$work/$item.$r.csv"
    check_rows "$who over $scheme" "$work/$item.$r.csv"
  done
done
kill "$nginx_pid"
wait "$nginx_pid" 2>/dev/null || true
nginx_pid=

# --- report -------------------------------------------------------------------------------------
echo
echo "== report: $rounds round(s), $((rounds * 100)) samples per operation and client, microseconds"
echo "real-time priority: $rt_note"
echo "clients: net = the network floor, work = the required-work floor (SigV4, listings decoded),"
echo "A = ${builds[0]}/s3timer${builds[1]:+, B = ${builds[1]}/s3timer}"
for item in "${sequence[@]}"; do
  who=${item%.*} scheme=${item#*.}
  for r in $(seq 1 "$rounds"); do
    tail -n +2 "$work/$item.$r.csv" | sed "s/^/$who,$scheme,$r,/"
  done
done >"$work/all.csv"

# Per group of the sorted samples: median and p90 (nearest rank), in microseconds.
group_stats() {
  awk -F, -v keys="$1" '
    function flush() { if (n) { m = int((n + 1) / 2); p = int((n * 9 + 9) / 10)
                                printf "%s %.3f %.3f\n", key, v[m] / 1000, v[p] / 1000 } }
    { k = $1 " " $2 " " $4; if (keys == "round") k = k " " $3
      if (k != key) { flush(); key = k; n = 0 }
      v[++n] = $5 }
    END { flush() }'
}
sort -t, -k1,1 -k2,2 -k4,4 -k5,5n "$work/all.csv" | group_stats pooled >"$work/pooled.txt"
sort -t, -k1,1 -k2,2 -k4,4 -k3,3n -k5,5n "$work/all.csv" | group_stats round >"$work/rounds.txt"

for who in "${clients[@]:2}"; do
  for scheme in http https; do
    floor_name=network
    [[ $scheme == https ]] && floor_name=TLS
    echo
    echo "$who over $scheme: medians of all samples; over_net = over the $floor_name floor (net),"
    echo "over_work = over the required-work floor (work)"
    awk -v who="$who" -v scheme="$scheme" '
      { med[$1, $2, $3] = $4; p90[$1, $2, $3] = $5 }
      END {
        printf "%-13s %8s %8s %8s %8s %6s %8s %8s %8s %8s %8s\n", "operation", "net", "work",
               who, "over_net", "ratio", "limit", "over_wrk", "limit", "net_p90", who "_p90"
        split("listbuckets putobject listobjects getobject removeobject", ops, " ")
        for (i = 1; i <= 5; i++) {
          op = ops[i]; n = med["net", scheme, op]; w = med["work", scheme, op]; s = med[who, scheme, op]
          if (scheme == "https") { ln = n / 4; lw = "" }
          else if (op == "listobjects") { ln = 15; lw = "" }
          else { ln = n / 5; lw = 2 }
          printf "%-13s %8.1f %8.1f %8.1f %8.1f %6.2f %6.1f %-2s %8.1f %6s %-2s %8.1f %8.1f\n", op,
                 n, w, s, s - n, s / n, ln, (s - n <= ln ? "ok" : "XX"), s - w,
                 (lw == "" ? "-" : sprintf("%.1f", lw)), (lw == "" ? "" : (s - w <= lw ? "ok" : "XX")),
                 p90["net", scheme, op], p90[who, scheme, op] }
      }' "$work/pooled.txt"
  done
  echo
  echo "$who: the TLS cost per call (median over https - median over http): the floor's is the"
  echo "server's, the kernel's and the TLS library's least; the rest of $who's is its own"
  awk -v who="$who" '
    { med[$1, $2, $3] = $4 }
    END {
      printf "%-13s %10s %10s %10s\n", "operation", "floor_tls", who "_tls", "own_tls"
      split("listbuckets putobject listobjects getobject removeobject", ops, " ")
      for (i = 1; i <= 5; i++) {
        op = ops[i]; f = med["net", "https", op] - med["net", "http", op]
        s = med[who, "https", op] - med[who, "http", op]
        printf "%-13s %10.1f %10.1f %10.1f\n", op, f, s, s - f }
    }' "$work/pooled.txt"
  echo
  echo "$who: per-round overhead over the network floor (medians of the round), http | https:"
  awk -v who="$who" -v rounds="$rounds" '
    { med[$1, $2, $3, $4] = $5 }
    END {
      split("listbuckets putobject listobjects getobject removeobject", ops, " ")
      for (i = 1; i <= 5; i++) {
        line = sprintf("%-13s", ops[i])
        for (s = 1; s <= 2; s++) {
          scheme = (s == 1) ? "http" : "https"; if (s == 2) line = line " |"
          for (r = 1; r <= rounds; r++)
            line = line sprintf(" %6.1f", med[who, scheme, ops[i], r] - med["net", scheme, ops[i], r])
        }
        print line }
    }' "$work/rounds.txt"
done

if ((${#builds[@]} == 2)); then
  echo
  echo "B - A: per round, B's median less A's median of the same round (same nginx, same floor;"
  echo "the two alternate A B B A ...), microseconds: median of the rounds [min, max]; each round"
  awk -v rounds="$rounds" '
    { med[$1, $2, $3, $4] = $5 }
    END {
      printf "%-13s %-6s %8s %18s   %s\n", "operation", "scheme", "median", "[min, max]", "rounds"
      split("listbuckets putobject listobjects getobject removeobject", ops, " ")
      for (s = 1; s <= 2; s++) for (i = 1; i <= 5; i++) {
        scheme = (s == 1) ? "http" : "https"; op = ops[i]
        n = 0; list = ""
        for (r = 1; r <= rounds; r++) {
          d[++n] = med["B", scheme, op, r] - med["A", scheme, op, r]; list = list sprintf(" %+.1f", d[n]) }
        for (x = 2; x <= n; x++) { t = d[x]; for (y = x - 1; y >= 1 && d[y] > t; y--) d[y + 1] = d[y]; d[y + 1] = t }
        m = (n % 2) ? d[(n + 1) / 2] : (d[n / 2] + d[n / 2 + 1]) / 2
        printf "%-13s %-6s %+8.1f %18s  %s\n", op, scheme, m, sprintf("[%+.1f, %+.1f]", d[1], d[n]), list }
    }' "$work/rounds.txt"
fi

echo
echo "whole-process figures (from /usr/bin/time -v), per client over all rounds:"
printf '%-6s %-6s %14s %20s\n' client scheme peak_rss_kib mean_user+sys_ms
for item in "${sequence[@]}"; do
  cat "$work"/time."$item".* | awk -F': ' -v item="$item" -v n="$rounds" '
    /Maximum resident set size/ { if ($2 > rss) rss = $2 } /User time/ { t += $2 } /System time/ { t += $2 }
    END { split(item, w, "."); printf "%-6s %-6s %14d %20.1f\n", w[1], w[2], rss, t * 1000 / n }'
done
for who in "${clients[@]:2}"; do
  peak=$(cat "$work"/time."$who".* | awk -F': ' '/Maximum resident/ { if ($2 > p) p = $2 } END { print p }')
  awk -v who="$who" -v p="$peak" 'BEGIN { printf "%s peak RSS: %.2f MiB (limit 10 MiB: %s)\n", who, p / 1024, (p <= 10240 ? "ok" : "OVER") }'
done

echo
echo "system calls per request (strace -f, from the connect on):"
for scheme in http https; do
  line=$(printf '%-6s' "$scheme")
  for who in "${clients[@]}"; do
    line+=$(printf ' %s %.2f' "$who" "$(syscalls_per_call "$work/strace.$who.$scheme")")
  done
  echo "$line"
done
echo "(figures are reported, never asserted; ok/XX compare medians with the per-call targets:"
echo "over the network floor a fifth of it, 15 us for a listing; over the required-work floor"
echo "2 us; over the TLS floor a quarter of it)"

echo
echo "s3timer's own work per call without the network (the rest of the overhead is the HTTP"
echo "exchange's and the system's), microseconds:"
iterations=20000
[[ $rounds == 1 ]] && iterations=2000
for i in "${!builds[@]}"; do
  echo "build ${labels[$i]}:"
  run taskset -c "$cpu" "${rt[@]}" "${builds[$i]}/bench/own_cost" "$canned/listobjects.xml" \
    "$iterations" "$canned/listbuckets.xml"
done
