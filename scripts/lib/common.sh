# Shared by scripts/run and scripts/test: sourced, not run.
# shellcheck shell=bash

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

# What building and running the service needs on Debian 12.
# shellcheck disable=SC2034  # used by the scripts that source this file
build_packages=(
  build-essential cmake g++ pkg-config
  libboost1.81-dev libboost-json1.81-dev libboost-stacktrace1.81-dev
  libpq-dev libfmt-dev libicu-dev libgtest-dev libgmock-dev
  postgresql util-linux iproute2
)

say() { printf '\n==> %s\n' "$*"; }
die() { printf '%s: %s\n' "${0##*/}" "$*" >&2; exit 1; }

as_root() {
  if [[ $EUID -eq 0 ]]; then
    "$@"
  elif command -v sudo >/dev/null; then
    sudo "$@"
  else
    die "not root and no sudo: cannot run $*"
  fi
}

installed() {
  [[ $(dpkg-query -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null) == "ii"* ]]
}

# Installs the named Debian packages that are not installed yet; apt's lists are refreshed
# only when something is missing, so a machine that has everything is not slowed down.
install_missing() {
  local missing=() pkg
  for pkg in "$@"; do
    installed "$pkg" || missing+=("$pkg")
  done
  if ((${#missing[@]} == 0)); then
    return 0
  fi
  say "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get update -q || die "apt-get update failed"
  as_root apt-get install -y -q --no-install-recommends "${missing[@]}" || die "apt-get install failed"
}

# Debian keeps the server programs (initdb, pg_ctl, postgres) off PATH.
pg_bindir() {
  local dir
  dir=$(printf "%s\n" /usr/lib/postgresql/*/bin | sort -V | tail -n 1)
  [[ -n $dir && -x $dir/initdb ]] || die "no PostgreSQL server programs under /usr/lib/postgresql"
  printf '%s\n' "$dir"
}

# configure_and_build BUILD_DIR [TARGET...] -- [CMAKE_ARGS...]
configure_and_build() {
  local dir=$1
  shift
  local targets=()
  while (($#)) && [[ $1 != -- ]]; do
    targets+=(--target "$1")
    shift
  done
  (($#)) && shift
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" || return 1
  cmake --build "$dir" --parallel "$(nproc)" "${targets[@]}" || return 1
}
