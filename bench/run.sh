#!/usr/bin/env bash
# Overhead benchmark: how much of each s3timer sample is s3timer itself.
#
# Starts a canned S3 responder (nginx, one worker) on a free loopback port and runs, in turn,
# the floor (bench/floor.c: the least a client can do for the same requests) and s3timer
# against it, all pinned to one CPU. The difference of the two per operation is s3timer's own
# cost per call. Prints the command lines it runs, then a report. It never fails on timings;
# it fails only when a client run fails or the responder does not keep its connection.
#
#   bench/run.sh            ROUNDS rounds (default 5)
#   bench/run.sh --quick    one round, for CI
#
# Environment: ROUNDS, BENCH_CPU (CPU to pin to; default the last one this shell may use),
# BUILD_DIR (default <repo>/build-bench), KEEP=1 keeps the work directory.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
rounds=${ROUNDS:-5}
case "${1:-}" in
  --quick) rounds=1 ;;
  "") ;;
  *) echo "usage: $0 [--quick]" >&2; exit 2 ;;
esac
build_dir=${BUILD_DIR:-$root/build-bench}
cpu=${BENCH_CPU:-$(taskset -pc $$ | sed 's/.*: //; s/.*[,-]//')}

for tool in nginx taskset cc cmake ninja strace; do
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

# --- build -------------------------------------------------------------------------------------
show cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
show ninja -C "$build_dir" s3timer own_cost
ninja -C "$build_dir" s3timer own_cost >/dev/null
s3timer=$build_dir/s3timer
# The floor sends s3timer's User-Agent, so it takes the version the build wrote.
version=$(cat "$build_dir/s3timer-version")
run cc -O2 -std=c11 -Wall -Wextra "-DS3TIMER_VERSION=\"$version\"" -o "$work/floor" "$here/floor.c"

# --- canned bodies ------------------------------------------------------------------------------
canned=$work/nginx/canned
mkdir -p "$canned" "$work/nginx/tmp"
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

# --- responder ----------------------------------------------------------------------------------
user_line=
[[ $(id -u) == 0 ]] && user_line="user root;"

# Starts nginx on a free port with the given access_log setting; sets port and nginx_pid.
start_nginx() {
  local access_log=$1 attempt
  for attempt in $(seq 1 20); do
    port=$((20000 + RANDOM % 40000))
    sed -e "s|@DIR@|$work/nginx|g" -e "s|@PORT@|$port|g" -e "s|@USER@|$user_line|" \
      -e "s|@ACCESS_LOG@|$access_log|" -e "s|@OBJECT_ETAG@|$object_etag|" \
      "$here/nginx.conf.in" >"$work/nginx/nginx.conf"
    : >"$work/nginx/error.log"
    local cmd=(taskset -c "$cpu" nginx -p "$work/nginx" -c "$work/nginx/nginx.conf"
      -e "$work/nginx/error.log")
    show "${cmd[@]}"
    # taskset execs nginx, so this pid is the master's and the trap can stop it.
    "${cmd[@]}" </dev/null >/dev/null 2>&1 &
    nginx_pid=$!
    local i
    for i in $(seq 1 100); do
      if ! kill -0 "$nginx_pid" 2>/dev/null; then break; fi
      if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then return 0; fi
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
  echo "no free port found" >&2
  exit 1
}

stop_nginx() {
  kill "$nginx_pid"
  wait "$nginx_pid" 2>/dev/null || true
  nginx_pid=
}

# The clients get a clean environment: no proxy variable may route loopback elsewhere.
client() {
  run taskset -c "$cpu" env -i "ENDPOINT=127.0.0.1:$port" \
    AWS_ACCESS_KEY_ID=benchaccesskey AWS_SECRET_ACCESS_KEY=benchsecretkeybenchsecretkey "$@"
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

# --- preflight: what the responder answers, one connection per client, same request sizes --------
echo "== preflight (access log on)"
start_nginx "$work/nginx/access.log bench"
client "$work/floor" >"$work/pre.floor.csv"
check_rows floor "$work/pre.floor.csv"
floor_lines=$(wc -l <"$work/nginx/access.log")
client "$s3timer" >"$work/pre.s3timer.csv"
check_rows s3timer "$work/pre.s3timer.csv"
stop_nginx
head -n "$floor_lines" "$work/nginx/access.log" >"$work/pre.floor.log"
tail -n +"$((floor_lines + 1))" "$work/nginx/access.log" >"$work/pre.s3timer.log"
for who in floor s3timer; do
  # Fields: connection, request number on it, method, route, status, request bytes.
  awk -v who="$who" '
    { conns[$1] = 1; n++
      want = ($3 == "DELETE") ? 204 : 200; if ($5 != want || $4 == "bad") bad++ }
    END { nc = length(conns)
          printf "%s: %d requests on %d connection(s), %d unexpected answers\n", who, n, nc, bad
          exit !(n == 502 && nc == 1 && bad == 0) }' "$work/pre.$who.log" || {
    echo "$who: the run must be 502 answered requests on one kept-alive connection" >&2
    exit 1
  }
done
# The floor is only a floor if it sends what s3timer sends: compare request sizes call by call.
paste -d' ' "$work/pre.floor.log" "$work/pre.s3timer.log" | awk '
  { route = $4; d = $12 - $6; if (d != 0) { diff[route] += d; cnt[route]++ } ; seen[route] = 1 }
  END { for (r in seen) if (cnt[r]) printf "warning: %s requests of s3timer are %+.1f bytes longer than the floor'"'"'s on average (%d of them differ)\n", r, diff[r] / cnt[r], cnt[r]
        }'

# System calls of the exchange: every read, write, send, receive and poll from the connect on,
# less the row writes to standard output, per request. Traced apart from the timed rounds, since
# tracing slows a run.
echo "== system calls (strace -f)"
start_nginx off
for who in floor s3timer; do
  if [[ $who == floor ]]; then bin=$work/floor; else bin=$s3timer; fi
  client strace -f -o "$work/strace.$who" \
    -e trace=connect,read,write,readv,writev,sendto,recvfrom,sendmsg,recvmsg,poll,ppoll,epoll_wait \
    "$bin" >"$work/strace.$who.csv"
  check_rows "$who" "$work/strace.$who.csv"
done
stop_nginx
syscalls_per_call() {
  awk '/connect\(/ && !started { started = 1; next }
       started && !/ (read|write|readv|writev|sendto|recvfrom|sendmsg|recvmsg|poll|ppoll|epoll_wait)\(/ { next }
       started && !/ write\(1, / && !/resumed>/ { n++ }
       END { printf "%.2f\n", n / 502 }' "$1"
}

# --- measurement --------------------------------------------------------------------------------
echo "== measurement: $rounds round(s) on CPU $cpu (access log off)"
start_nginx off
for r in $(seq 1 "$rounds"); do
  # Alternate who goes first, so that neither always runs on a warmer responder.
  if ((r % 2)); then order="floor s3timer"; else order="s3timer floor"; fi
  for who in $order; do
    if [[ $who == floor ]]; then bin=$work/floor; else bin=$s3timer; fi
    client /usr/bin/time -v -o "$work/time.$who.$r" "$bin" >"$work/$who.$r.csv"
    check_rows "$who" "$work/$who.$r.csv"
  done
done
stop_nginx

# --- report -------------------------------------------------------------------------------------
echo
echo "== report: $rounds round(s), $((rounds * 100)) samples per operation and client, microseconds"
for who in floor s3timer; do
  for r in $(seq 1 "$rounds"); do tail -n +2 "$work/$who.$r.csv" | sed "s/^/$who,$r,/"; done
done >"$work/all.csv"

# Prints "median p90" of the values on stdin (nearest rank).
stats() { sort -n | awk '{ v[NR] = $1 } END { m = int((NR + 1) / 2); p = int((NR * 9 + 9) / 10)
                                           printf "%.1f %.1f\n", v[m] / 1000, v[p] / 1000 }'; }

printf '%-13s %10s %10s %10s %7s %10s %10s %8s\n' operation floor_med s3t_med overhead ratio \
  floor_p90 s3t_p90 limit
for op in listbuckets putobject listobjects getobject removeobject; do
  read -r fm fp < <(awk -F, -v op="$op" '$1 == "floor" && $3 == op { print $4 }' "$work/all.csv" | stats)
  read -r sm sp < <(awk -F, -v op="$op" '$1 == "s3timer" && $3 == op { print $4 }' "$work/all.csv" | stats)
  # Targets: a simple call may add a fifth of the floor's median, a listing call 25 us.
  awk -v op="$op" -v fm="$fm" -v sm="$sm" -v fp="$fp" -v sp="$sp" 'BEGIN {
    o = sm - fm; lim = (op == "listobjects") ? 25 : fm / 5
    printf "%-13s %10.1f %10.1f %10.1f %7.2f %10.1f %10.1f %8.1f %s\n", op, fm, sm, o, sm / fm, fp, sp,
           lim, (o <= lim ? "ok" : "OVER") }'
done
echo
echo "per-round overhead (s3timer median - floor median, us):"
for op in listbuckets putobject listobjects getobject removeobject; do
  line=$(printf '%-13s' "$op")
  for r in $(seq 1 "$rounds"); do
    read -r fm _ < <(awk -F, -v op="$op" -v r="$r" '$1 == "floor" && $2 == r && $3 == op { print $4 }' "$work/all.csv" | stats)
    read -r sm _ < <(awk -F, -v op="$op" -v r="$r" '$1 == "s3timer" && $2 == r && $3 == op { print $4 }' "$work/all.csv" | stats)
    line+=$(awk -v a="$sm" -v b="$fm" 'BEGIN { printf " %8.1f", a - b }')
  done
  echo "$line"
done
echo
echo "whole-process figures per round (from /usr/bin/time -v):"
printf '%-8s %5s %14s %12s %12s %14s\n' client round peak_rss_kib user_s sys_s user+sys_ms
for who in floor s3timer; do
  for r in $(seq 1 "$rounds"); do
    awk -v who="$who" -v r="$r" -F': ' '
      /Maximum resident set size/ { rss = $2 } /User time/ { u = $2 } /System time/ { s = $2 }
      END { printf "%-8s %5d %14d %12.2f %12.2f %14.0f\n", who, r, rss, u, s, (u + s) * 1000 }' \
      "$work/time.$who.$r"
  done
done
peak=$(for r in $(seq 1 "$rounds"); do awk -F': ' '/Maximum resident/ { print $2 }' "$work/time.s3timer.$r"; done | sort -n | tail -1)
for who in floor s3timer; do
  cat "$work"/time.$who.* | awk -F': ' -v who="$who" -v n="$rounds" '
    /User time/ { t += $2 } /System time/ { t += $2 }
    END { printf "%s mean CPU time per run (user+sys): %.1f ms\n", who, t * 1000 / n }'
done
awk -v p="$peak" 'BEGIN { printf "s3timer peak RSS: %.2f MiB (limit 10 MiB: %s)\n", p / 1024, (p <= 10240 ? "ok" : "OVER") }'
echo "(figures are reported, never asserted; ok/OVER compare medians with the per-call targets)"

floor_calls=$(syscalls_per_call "$work/strace.floor")
s3timer_calls=$(syscalls_per_call "$work/strace.s3timer")
awk -v f="$floor_calls" -v s="$s3timer_calls" 'BEGIN {
  printf "system calls per request: floor %.2f, s3timer %.2f, difference %+.2f (limit +2: %s)\n",
         f, s, s - f, (s - f <= 2 ? "ok" : "OVER") }'

echo
echo "s3timer's own work per call without the network (the rest of the overhead is the HTTP"
echo "exchange's and the system's), microseconds:"
iterations=20000
[[ $rounds == 1 ]] && iterations=2000
run taskset -c "$cpu" "$build_dir/bench/own_cost" "$canned/listobjects.xml" "$iterations"
