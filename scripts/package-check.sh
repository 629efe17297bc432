#!/usr/bin/env bash
# Builds s3timer's Debian package as a user would, without any test, and checks what it holds:
# the build is configured with BUILD_TESTING=OFF and GoogleTest made unfindable, the .deb and
# its -dbgsym .ddeb are made by `ninja package`, lintian finds no error and no warning in either
# (nor any hardening finding at all), the .deb is unpacked with dpkg-deb -x into a temporary
# root, its binaries are stripped and hardened and their debug symbols are in the .ddeb under
# their build IDs, its dependencies are checked against what the binaries link, the installed
# README names only what is installed, the man pages are rendered with man's warnings on (any
# warning fails), and the unpacked s3timer runs once against a local gateway and must complete
# (exit 0, 501 lines), its output read back by the unpacked s3timer-report.
#
#   scripts/package-check.sh [ENV_FILE]       build in a temporary directory, then check
#   scripts/package-check.sh build DIR        only configure, build and cpack in DIR
#   scripts/package-check.sh check DIR [ENV_FILE]
#                                             only check the .deb that `build` left in DIR
#
# ENV_FILE is a gateway's env file as scripts/rgw.sh writes it; without one a gateway is started
# (and stopped) here. Run on Debian 12 after scripts/install-deps.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
gateway=""  # the gateway started here, if any: global, so that the exit trap still sees it

say() { echo "package-check: $*" >&2; }
fail() {
  say "FAIL: $*"
  exit 1
}

for tool in cmake ninja cpack dpkg-deb dpkg-shlibdeps dpkg-query man readelf lintian; do
  command -v "$tool" >/dev/null || fail "missing $tool (scripts/install-deps.sh installs it)"
done

build() {
  local dir=$1
  # A user's build: no tests, so neither GoogleTest nor the gateway may be needed. Making
  # GoogleTest unfindable turns any lookup of it into a configure error.
  cmake -S "$root" -B "$dir" -G Ninja --no-warn-unused-cli -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBUILD_TESTING=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >/dev/null
  ninja -C "$dir" >/dev/null
  rm -f "$dir"/s3timer_*.deb "$dir"/s3timer-dbgsym_*.ddeb
  ninja -C "$dir" package >/dev/null
  say "built $(cd "$dir" && echo s3timer_*.deb s3timer-dbgsym_*.ddeb)"
}

# The package that owns the library a binary links by this soname.
owner_of() {
  local soname=$1 multiarch dir owner
  multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
  for dir in "/usr/lib/$multiarch" "/lib/$multiarch" /usr/lib /lib; do
    if owner=$(dpkg-query -S "$dir/$soname" 2>/dev/null); then
      owner=${owner%%$'\n'*}
      echo "${owner%%:*}"
      return 0
    fi
  done
  return 1
}

check() {
  local dir=$1 env_file=${2:-} debs deb version tmp
  debs=("$dir"/s3timer_*.deb)
  deb=${debs[0]}
  [[ -f $deb ]] || fail "no s3timer_*.deb in $dir (run: $0 build $dir)"
  version=$(cat "$dir/s3timer-version")
  tmp=$(mktemp -d -t s3timer-package.XXXXXX)
  # shellcheck disable=SC2064
  trap "[[ -z \$gateway ]] || bash '$root/scripts/rgw.sh' stop \"\$gateway\" >&2; rm -rf '$tmp'" EXIT

  # --- control fields ---
  [[ $(dpkg-deb -f "$deb" Package) == s3timer ]] || fail "package name"
  [[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "package version is not $version"
  local depends
  depends=$(dpkg-deb -f "$deb" Depends)
  say "Depends: $depends"

  # --- lintian: no error or warning, and none of its hardening findings, which are infos ---
  local ddebs ddeb
  ddebs=("$dir"/s3timer-dbgsym_*.ddeb)
  ddeb=${ddebs[0]}
  [[ -f $ddeb ]] || fail "no s3timer-dbgsym_*.ddeb beside $(basename "$deb")"
  # lintian warns when run as root, which the tests are; its findings go to standard output.
  lintian --display-info --fail-on error,warning "$deb" "$ddeb" >"$tmp/lintian.txt" 2>/dev/null ||
    {
      cat "$tmp/lintian.txt" >&2
      fail "lintian finds errors or warnings"
    }
  if grep -q hardening- "$tmp/lintian.txt"; then
    cat "$tmp/lintian.txt" >&2
    fail "lintian finds the binaries not hardened as Debian builds them"
  fi
  if [[ -s $tmp/lintian.txt ]]; then
    say "lintian's infos: $(cut -d' ' -f3- "$tmp/lintian.txt" | paste -sd';')"
  fi

  # --- files ---
  local unpacked=$tmp/root
  dpkg-deb -x "$deb" "$unpacked"
  dpkg-deb -x "$ddeb" "$tmp/dbgsym"
  local f
  for f in usr/bin/s3timer usr/bin/s3timer-report usr/share/man/man1/s3timer.1.gz \
    usr/share/man/man1/s3timer-report.1.gz usr/share/doc/s3timer/README.md \
    usr/share/doc/s3timer/LICENSE usr/share/doc/s3timer/copyright usr/bin/s3timer-client \
    usr/bin/s3timer-fleet usr/share/doc/s3timer/examples/s3timer.sbatch \
    usr/share/doc/s3timer/examples/s3timer-job.yaml usr/share/doc/s3timer/examples/Containerfile \
    usr/share/man/man1/s3timer-client.1.gz \
    usr/share/man/man1/s3timer-fleet.1.gz usr/share/doc/s3timer/changelog.gz usr/bin/s3timer-ab \
    usr/share/man/man1/s3timer-ab.1.gz; do
    [[ -f $unpacked/$f ]] || fail "the package lacks /$f"
  done
  [[ $(zcat "$unpacked/usr/share/doc/s3timer/changelog.gz" | sed -n 1p) == "s3timer ($version) "* ]] ||
    fail "the changelog's newest entry is not for $version"

  # Stripped, with a stack protector, and each one's debug symbols in the .ddeb by build ID.
  local bin id debug sections
  for bin in "$unpacked"/usr/bin/*; do
    [[ $(head -c 4 "$bin") == $'\x7fELF' ]] || continue
    # Read whole before grep -q, which would end readelf by SIGPIPE and the pipe by failure.
    sections=$(readelf -W -S "$bin")
    if grep -qE '\.(symtab|debug_info|comment)\b' <<<"$sections"; then
      fail "$(basename "$bin") is not stripped"
    fi
    grep -q __stack_chk_fail <<<"$(readelf -W --dyn-syms "$bin")" ||
      fail "$(basename "$bin") has no stack protector"
    id=$(readelf -n "$bin" | sed -n 's/.*Build ID: *\([0-9a-f]*\).*/\1/p')
    debug=$tmp/dbgsym/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug
    [[ -n $id && -f $debug ]] || fail "the .ddeb holds no debug symbols for $(basename "$bin")"
    grep -q '\.debug_info' <<<"$(readelf -W -S "$debug" 2>/dev/null)" ||
      fail "$(basename "$bin")'s debug file has no debug information"
  done

  # The installed README names only what is installed: commands, man pages, and the files beside
  # it or at absolute paths.
  local doc=$unpacked/usr/share/doc/s3timer word
  # shellcheck disable=SC2016 # the backticks are the README's, not the shell's
  local quoted='`[^`]*`'
  while read -r word; do
    if [[ $word == "man "* ]]; then
      [[ -f $unpacked/usr/share/man/man1/${word#man }.1.gz ]] ||
        fail "the installed README names $word, which the package lacks"
    elif [[ -x $unpacked/usr/bin/${word%% *} ]]; then
      continue
    elif [[ $word == /* ]]; then
      [[ -e $unpacked$word ]] || fail "the installed README names $word, which the package lacks"
    elif [[ $word =~ ^[A-Za-z0-9._/-]+$ && $word == *[./]* ]]; then
      [[ -e $doc/$word ]] || fail "the installed README names $word, which the package lacks"
    fi
  done < <(grep -o "$quoted" "$doc/README.md" | tr -d '`'; grep -oE '/usr/[^ ]+' "$doc/README.md")

  # Every library a binary links must come from a package named in Depends.
  local bin soname pkg
  for bin in "$unpacked"/usr/bin/*; do
    [[ $(head -c 4 "$bin") == $'\x7fELF' ]] || continue
    while read -r soname; do
      pkg=$(owner_of "$soname") || fail "no installed package owns $soname"
      [[ ", $depends," == *", $pkg "* || ", $depends," == *", $pkg,"* ]] ||
        fail "$(basename "$bin") links $soname of $pkg, which Depends does not name"
    done < <(readelf -d "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  done
  # The User-Agent as the wire carries it: the first request's head, taken by a listener that
  # never answers (the compiler may keep the text in pieces, so the binary's bytes cannot tell).
  local agent
  agent=$(python3 - "$unpacked/usr/bin/s3timer" <<'PY'
import socket, subprocess, sys
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(1)
listener.settimeout(30)
port = listener.getsockname()[1]
client = subprocess.Popen([sys.argv[1]], env={"ENDPOINT": "127.0.0.1:%d" % port},
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
try:
    connection, _ = listener.accept()
    connection.settimeout(30)
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = connection.recv(4096)
        if not chunk:
            break
        head += chunk
    connection.close()
finally:
    client.kill()
    client.wait()
for line in head.split(b"\r\n"):
    name, _, value = line.partition(b":")
    if name.lower() == b"user-agent":
        print(value.strip().decode())
PY
  ) || fail "could not read the unpacked s3timer's first request"
  [[ $agent == *" s3timer/$version" ]] ||
    fail "the User-Agent does not carry the version $version: \"$agent\""

  # --- man pages: rendered without a single warning, the version in their footer ---
  local page
  for page in s3timer s3timer-report s3timer-client s3timer-fleet s3timer-ab; do
    LC_ALL=C MANWIDTH=80 man --warnings -l "$unpacked/usr/share/man/man1/$page.1.gz" \
      >"$tmp/$page.txt" 2>"$tmp/$page.warnings" || fail "man could not render $page(1)"
    if [[ -s $tmp/$page.warnings ]]; then
      cat "$tmp/$page.warnings" >&2
      fail "$page(1) renders with warnings"
    fi
    grep -q "s3timer $version" "$tmp/$page.txt" || fail "$page(1) does not show the version"
  done

  # --- one run of the unpacked binary against the gateway ---
  if [[ -z $env_file ]]; then
    gateway=$tmp/gateway
    bash "$root/scripts/rgw.sh" start "$gateway" >&2
    env_file=$gateway/env
  fi
  local status=0
  # Only what the run needs, so no proxy or other setting of this shell changes it.
  (
    # shellcheck disable=SC1090
    . "$env_file"
    exec env -i PATH=/usr/bin:/bin "ENDPOINT=$ENDPOINT" "AWS_ACCESS_KEY_ID=$AWS_ACCESS_KEY_ID" \
      "AWS_SECRET_ACCESS_KEY=$AWS_SECRET_ACCESS_KEY" "$unpacked/usr/bin/s3timer"
  ) >"$tmp/run.csv" 2>"$tmp/run.err" || status=$?
  if ((status != 0)) || [[ -s $tmp/run.err ]]; then
    cat "$tmp/run.err" >&2
    fail "the unpacked s3timer ended with status $status"
  fi
  local lines
  lines=$(wc -l <"$tmp/run.csv")
  [[ $lines == 501 && $(head -n 1 "$tmp/run.csv") == endpoint,nanoseconds ]] ||
    fail "the unpacked s3timer wrote $lines lines, not the header and 500 samples"
  "$unpacked/usr/bin/s3timer-report" "$tmp/run.csv" >"$tmp/report.txt" ||
    fail "the unpacked s3timer-report could not read the run"
  grep -q "500 calls, complete" "$tmp/report.txt" || fail "the report does not see a complete run"

  # --- two clients at once through the unpacked launcher, which finds the rest beside it ---
  (
    # shellcheck disable=SC1090
    . "$env_file"
    printf 'AWS_ACCESS_KEY_ID=%s\nAWS_SECRET_ACCESS_KEY=%s\n' "$AWS_ACCESS_KEY_ID" \
      "$AWS_SECRET_ACCESS_KEY" >"$tmp/keys"
    chmod 600 "$tmp/keys"
    exec env -i PATH=/usr/bin:/bin "ENDPOINT=$ENDPOINT" "$unpacked/usr/bin/s3timer-fleet" -n 2 \
      --out "$tmp/fleet" --keys "$tmp/keys"
  ) >"$tmp/fleet.txt" 2>&1 || fail "the unpacked s3timer-fleet failed: $(cat "$tmp/fleet.txt")"
  grep -q "2 clients: 1000 calls, all 2 clients complete" "$tmp/fleet.txt" ||
    fail "the unpacked fleet's report does not pool two complete clients"
  say "ok: $(basename "$deb") installs, renders and completes a run"
}

case "${1:-}" in
  build)
    [[ $# == 2 ]] || fail "usage: $0 build DIR"
    build "$2"
    ;;
  check)
    [[ $# == 2 || $# == 3 ]] || fail "usage: $0 check DIR [ENV_FILE]"
    check "$2" "${3:-}"
    ;;
  *)
    [[ $# -le 1 ]] || fail "usage: $0 [ENV_FILE]"
    dir=$(mktemp -d -t s3timer-package-build.XXXXXX)
    trap 'rm -rf "$dir"' EXIT
    build "$dir"
    # In a subshell, so that check's own clean-up leaves this one in place.
    (check "$dir" "${1:-}")
    ;;
esac
