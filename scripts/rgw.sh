#!/usr/bin/env bash
# A throw-away single-node Ceph cluster (one monitor, one in-memory OSD) with a
# RADOS Gateway S3 endpoint on loopback, for end-to-end runs and the demo.
#
#   scripts/rgw.sh start DIR [--tls]   start everything under DIR, write DIR/env
#   scripts/rgw.sh stop DIR [--keep]   stop what DIR's pid files name; --keep
#                                      leaves the logs and data in place
#
# DIR/env holds `export NAME=value` lines: ENDPOINT, AWS_ACCESS_KEY_ID,
# AWS_SECRET_ACCESS_KEY and, with --tls, TLS_ENDPOINT and CA_FILE.
# Several instances may run at once in different DIRs. Nothing of the
# packages' system services is used, so no systemd is needed.
#
# Environment knobs: RGW_READY_TIMEOUT (seconds, default 60),
# RGW_MEMSTORE_BYTES (OSD capacity, default 8 GiB; only what is stored uses
# memory), RGW_DEBUG (gateway log level, default 1).
set -euo pipefail

usage() {
  echo "usage: $0 start DIR [--tls] | stop DIR [--keep]" >&2
  exit 2
}

log() { echo "rgw.sh: $*" >&2; }

# Every file and folder this script makes inside DIR; stop removes only these.
ENTRIES=(ceph.conf env monmap mon osd run log rgw tls ca.pem)

abs_dir() {
  mkdir -p "$1"
  (cd "$1" && pwd -P)
}

# Prints the pid in FILE if that process is alive and was started with our
# config file; a recycled pid belonging to something else is left alone.
live_pid() {
  local file=$1 conf=$2 pid
  [[ -f $file ]] || return 1
  pid=$(tr -dc '0-9' <"$file")
  [[ -n $pid && -r /proc/$pid/cmdline ]] || return 1
  tr '\0' '\n' <"/proc/$pid/cmdline" | grep -qxF -- "$conf" || return 1
  echo "$pid"
}

# TERMs the given pids, waits up to 10 s for them to exit, then KILLs them.
term_and_wait() {
  local pid i alive
  (($#)) || return 0
  kill -TERM "$@" 2>/dev/null || true
  for ((i = 0; i < 150; i++)); do
    alive=()
    for pid in "$@"; do [[ -d /proc/$pid ]] && alive+=("$pid"); done
    ((${#alive[@]})) || return 0
    if ((i == 100)); then
      log "killing ${alive[*]} after 10 s"
      kill -KILL "${alive[@]}" 2>/dev/null || true
    fi
    set -- "${alive[@]}"
    sleep 0.1
  done
}

live_pids_of() {
  local conf=$1 f pid
  shift
  for f in "$@"; do
    [[ -e $f ]] || continue
    if pid=$(live_pid "$f" "$conf"); then echo "$pid"; fi
  done
}

stop_daemons() {
  local dir=$1 conf=$1/ceph.conf
  # One at a time, gateway, OSD, monitor: each shuts down faster while the
  # ones after it can still answer (a gateway whose monitor is gone waits
  # two minutes before it exits).
  # shellcheck disable=SC2046
  term_and_wait $(live_pids_of "$conf" "$dir"/run/client.*.pid)
  # shellcheck disable=SC2046
  term_and_wait $(live_pids_of "$conf" "$dir"/run/osd.*.pid)
  # shellcheck disable=SC2046
  term_and_wait $(live_pids_of "$conf" "$dir"/run/mon.*.pid)
}

remove_entries() {
  local dir=$1 e
  for e in "${ENTRIES[@]}"; do rm -rf -- "${dir:?}/$e"; done
}

cmd_stop() {
  local dir keep=0
  [[ $# -ge 1 ]] || usage
  [[ -d $1 ]] || return 0
  dir=$(cd "$1" && pwd -P)
  shift
  [[ ${1:-} == --keep ]] && keep=1
  stop_daemons "$dir"
  ((keep)) || remove_entries "$dir"
}

free_ports() {
  # Binds all at once so the ports differ; the small race with other
  # programs before the daemons bind them is accepted.
  python3 - "$1" <<'PY'
import socket, sys
socks = []
for _ in range(int(sys.argv[1])):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    socks.append(s)
print(" ".join(str(s.getsockname()[1]) for s in socks))
PY
}

random_token() {
  python3 -c "import secrets, string, sys
alphabet = string.ascii_uppercase + string.digits if sys.argv[1] == 'key' else \
    string.ascii_letters + string.digits
print(''.join(secrets.choice(alphabet) for _ in range(int(sys.argv[2]))))" "$1" "$2"
}

make_tls() {
  local tls=$1
  mkdir -p "$tls"
  openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=s3timer test CA" \
    -keyout "$tls/ca.key" -out "$tls/ca.pem" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" \
    -keyout "$tls/server.key" -out "$tls/server.csr" 2>/dev/null
  # s3.test is the name the proxy tests give the gateway in a hosts file of their own: a
  # loopback name or address would never be sent through a proxy.
  printf '%s\n' "subjectAltName=IP:127.0.0.1,DNS:localhost,DNS:s3.test" \
    "basicConstraints=CA:FALSE" "keyUsage=digitalSignature,keyEncipherment" \
    "extendedKeyUsage=serverAuth" >"$tls/server.ext"
  openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" \
    -CAcreateserial -days 30 -extfile "$tls/server.ext" -out "$tls/server.pem" 2>/dev/null
  chmod 600 "$tls/ca.key" "$tls/server.key"
}

rss_kib() {
  awk '/^VmRSS:/ {print $2}' "/proc/$1/status" 2>/dev/null || echo "?"
}

cmd_start() {
  local dir tls=0
  [[ $# -ge 1 ]] || usage
  dir=$(abs_dir "$1")
  shift
  [[ ${1:-} == --tls ]] && tls=1
  [[ $# -le 1 ]] || usage

  local conf=$dir/ceph.conf f
  for f in "$dir"/run/*.pid; do
    [[ -e $f ]] || continue
    if live_pid "$f" "$conf" >/dev/null; then
      log "an instance is already running in $dir; stop it first"
      exit 1
    fi
  done
  remove_entries "$dir"
  mkdir -p "$dir"/{mon,osd,run,log,rgw}
  # Unix socket paths are limited to 108 bytes; past that, go without the
  # admin sockets, which only serve debugging.
  local asok="$dir/run/\$name.asok"
  ((${#dir} <= 80)) || asok=""

  local t0 ports mon_port rgw_port tls_port
  t0=$(date +%s.%N)
  ports=$(free_ports 3)
  read -r mon_port rgw_port tls_port <<<"$ports"

  local frontend="beast endpoint=127.0.0.1:$rgw_port tcp_nodelay=1"
  if ((tls)); then
    make_tls "$dir/tls"
    cp "$dir/tls/ca.pem" "$dir/ca.pem"
    frontend+=" ssl_endpoint=127.0.0.1:$tls_port"
    frontend+=" ssl_certificate=$dir/tls/server.pem ssl_private_key=$dir/tls/server.key"
  fi

  local fsid osd_uuid
  fsid=$(python3 -c 'import uuid; print(uuid.uuid4())')
  osd_uuid=$(python3 -c 'import uuid; print(uuid.uuid4())')

  cat >"$conf" <<EOF
[global]
fsid = $fsid
mon initial members = a
mon host = [v2:127.0.0.1:$mon_port]
public network = 127.0.0.0/8
public addr = 127.0.0.1
ms bind msgr1 = false
ms bind ipv6 = false
ms mon client mode = crc
ms mon cluster mode = crc
ms mon service mode = crc
ms client mode = crc
ms cluster mode = crc
ms service mode = crc
auth cluster required = none
auth service required = none
auth client required = none
auth supported = none
run dir = $dir/run
admin socket = $asok
pid file = $dir/run/\$name.pid
log file = $dir/log/\$name.log
log to stderr = false
err to stderr = true
mon data = $dir/mon/\$name
osd data = $dir/osd/\$name
osd objectstore = memstore
memstore device bytes = ${RGW_MEMSTORE_BYTES:-8589934592}
osd pool default size = 1
osd pool default min size = 1
osd pool default pg num = 8
osd pool default pgp num = 8
osd_pool_default_pg_autoscale_mode = off
osd crush chooseleaf type = 0
mon max pg per osd = 1000
mon allow pool size one = true
mon allow pool delete = true
mon warn on pool no redundancy = false
mon warn on insecure global id reclaim = false
mon warn on insecure global id reclaim allowed = false
mon data avail warn = 1
mon data avail crit = 0
paxos propose interval = 0.01
paxos min wait = 0.01
mon osd full ratio = 0.99
mon osd backfillfull ratio = 0.98
mon osd nearfull ratio = 0.97

[client.admin]
admin socket =
log file = $dir/log/client.admin.log

[client.rgw]
rgw frontends = $frontend
rgw data = $dir/rgw
rgw crypt require ssl = false
rgw enable usage log = false
debug rgw = ${RGW_DEBUG:-1}
EOF

  local started=0
  fail() {
    log "start failed: $*"
    local l
    for l in "$dir"/log/*.log "$dir"/log/*.out "$dir"/log/*.err; do
      [[ -e $l ]] || continue
      echo "----- tail of $l" >&2
      tail -n 30 "$l" >&2
    done
    ((started)) && stop_daemons "$dir"
    exit 1
  }
  trap 'fail "command failed at line $LINENO"' ERR

  local ceph=(ceph -c "$conf" --connect-timeout 20)

  monmaptool --create --fsid "$fsid" --addv a "[v2:127.0.0.1:$mon_port]" \
    "$dir/monmap" >/dev/null
  ceph-mon -c "$conf" -i a --mkfs --monmap "$dir/monmap" >"$dir/log/mkfs.log" 2>&1 ||
    fail "ceph-mon --mkfs"
  started=1
  # The daemons keep no descriptor of the caller's, so a caller reading this
  # script's output through a pipe is not held open by them.
  ceph-mon -c "$conf" -i a </dev/null >>"$dir/log/daemons.out" 2>&1 || fail "ceph-mon"

  local osd_id
  osd_id=$(timeout 60 "${ceph[@]}" osd new "$osd_uuid") || fail "ceph osd new"
  mkdir -p "$dir/osd/osd.$osd_id"
  ceph-osd -c "$conf" -i "$osd_id" --mkfs --osd-uuid "$osd_uuid" >>"$dir/log/mkfs.log" 2>&1 ||
    fail "ceph-osd --mkfs"
  ceph-osd -c "$conf" -i "$osd_id" </dev/null >>"$dir/log/daemons.out" 2>&1 || fail "ceph-osd"

  local deadline=$((SECONDS + ${RGW_READY_TIMEOUT:-60}))
  until timeout 20 "${ceph[@]}" osd dump 2>/dev/null | grep -q "^osd\.$osd_id up"; do
    ((SECONDS < deadline)) || fail "osd.$osd_id did not come up"
    sleep 0.2
  done

  local key secret
  key=$(random_token key 20)
  secret=$(random_token secret 40)
  timeout 120 radosgw-admin -c "$conf" user create --uid=s3timer --display-name=s3timer \
    --access-key="$key" --secret-key="$secret" >"$dir/log/user.json" 2>>"$dir/log/admin.err" ||
    fail "radosgw-admin user create"

  radosgw -c "$conf" -n client.rgw </dev/null >>"$dir/log/daemons.out" 2>&1 || fail "radosgw"

  # The gateway rejects a header-signed request without x-amz-content-sha256,
  # which this curl does not add by itself.
  local code="" tls_code=""
  local empty_sha="x-amz-content-sha256: e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"
  while :; do
    code=$(curl -s -o /dev/null -w '%{http_code}' --max-time 5 -H "$empty_sha" \
      --aws-sigv4 "aws:amz:us-east-1:s3" --user "$key:$secret" \
      "http://127.0.0.1:$rgw_port/" || true)
    if [[ $code == 200 ]] && ((tls)); then
      tls_code=$(curl -s -o /dev/null -w '%{http_code}' --max-time 5 -H "$empty_sha" \
        --cacert "$dir/ca.pem" --aws-sigv4 "aws:amz:us-east-1:s3" --user "$key:$secret" \
        "https://127.0.0.1:$tls_port/" || true)
    fi
    if [[ $code == 200 ]] && { ((tls == 0)) || [[ $tls_code == 200 ]]; }; then break; fi
    if ((SECONDS >= deadline)); then
      local what="http ${code:-none}"
      ((tls)) && what+=", https ${tls_code:-none}"
      fail "gateway not ready ($what)"
    fi
    sleep 0.2
  done
  trap - ERR

  {
    echo "export ENDPOINT=127.0.0.1:$rgw_port"
    echo "export AWS_ACCESS_KEY_ID=$key"
    echo "export AWS_SECRET_ACCESS_KEY=$secret"
    if ((tls)); then
      echo "export TLS_ENDPOINT=127.0.0.1:$tls_port"
      echo "export CA_FILE=$dir/ca.pem"
    fi
  } >"$dir/env"

  local t1 rss="" p name
  t1=$(date +%s.%N)
  for f in "$dir"/run/mon.a.pid "$dir"/run/osd."$osd_id".pid "$dir"/run/client.rgw.pid; do
    name=$(basename "$f" .pid)
    p=$(live_pid "$f" "$conf") || fail "$name is not running"
    rss+=" $name=$(rss_kib "$p")KiB"
  done
  log "ready in $(awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.1f", b - a}') s;" \
    "http 127.0.0.1:$rgw_port$( ((tls)) && echo ", https 127.0.0.1:$tls_port");" \
    "rss$rss; env in $dir/env"
}

[[ $# -ge 2 ]] || usage
case $1 in
  start) shift; cmd_start "$@" ;;
  stop) shift; cmd_stop "$@" ;;
  *) usage ;;
esac
