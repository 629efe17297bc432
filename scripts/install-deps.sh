#!/usr/bin/env bash
# Installs the Debian packages needed to build, test and benchmark s3timer.
# Run as root. Idempotent: when everything is present it exits 0 without
# touching the network, so a second run is quick and works offline.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

packages=(
  build-essential cmake ninja-build pkg-config g++
  libcurl4-openssl-dev libssl-dev libpugixml-dev
  node-llhttp libpsl-dev publicsuffix zlib1g-dev libboost-dev libbenchmark-dev
  libgtest-dev libgmock-dev googletest
  openssl curl ca-certificates python3
  radosgw ceph-mon ceph-osd ceph-common
  clang-format time util-linux tzdata
  squid dante-server strace
  librsvg2-bin
  chromium fonts-dejavu-core
  dpkg-dev man-db groff-base lintian
  clang-19 libclang-rt-19-dev llvm-19
  slurmctld slurmd slurm-client munge python3-yaml shellcheck
  openmpi-bin
)

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q '^install ok installed$'
}

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done

# The page check runs on Node with npm; a machine that has a Node of its own keeps it.
if ! command -v node >/dev/null; then missing+=(nodejs); fi
if ! command -v npm >/dev/null; then missing+=(npm); fi

# Any nginx flavour serves the benchmark; prefer the small one.
if ! installed nginx-light && ! installed nginx && ! installed nginx-core \
  && ! installed nginx-full && ! installed nginx-extras; then
  missing+=(nginx-light)
fi

if ((${#missing[@]} == 0)); then
  echo "install-deps: all packages present"
  exit 0
fi

if [[ $(id -u) -ne 0 ]]; then
  echo "install-deps: must run as root to install: ${missing[*]}" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}"
apt-get update
if ! apt-get install -y --no-install-recommends "${missing[@]}"; then
  # Debian 12 dropped nginx-light in some point releases; fall back to plain nginx.
  if [[ " ${missing[*]} " == *" nginx-light "* ]]; then
    rest=()
    for p in "${missing[@]}"; do [[ $p == nginx-light ]] || rest+=("$p"); done
    apt-get install -y --no-install-recommends "${rest[@]}" nginx
  else
    exit 1
  fi
fi
echo "install-deps: done"
