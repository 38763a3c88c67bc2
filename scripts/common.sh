# Shared by the run and test scripts: installs what the build needs on a
# Debian machine and builds both targets.
set -euo pipefail

KV_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
KV_JOBS=$(nproc 2>/dev/null || echo 4)

kv_missing() {
  local p missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  echo "${missing[@]:-}"
}

kv_apt() {
  local sudo=""
  [ "$(id -u)" = 0 ] || sudo="sudo"
  if [ -z "${KV_APT_UPDATED:-}" ]; then
    $sudo apt-get update -q >/dev/null
    KV_APT_UPDATED=1
  fi
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "$@" >/dev/null
}

# Host toolchain is required; the Windows cross toolchain and Wine are
# installed when they can be, and their stages are skipped otherwise.
kv_setup() {
  local need
  # windres compiles the resources for the host too; it preprocesses with the
  # cross gcc.
  need=$(kv_missing cmake g++ make googletest dosfstools mtools libbenchmark-dev binutils-mingw-w64-i686 gcc-mingw-w64-i686)
  if [ -n "$need" ]; then
    echo "== installing: $need"
    kv_apt $need
  fi
  if [ "${KV_HOST_ONLY:-0}" != 1 ]; then
    if ! dpkg --print-foreign-architectures | grep -q i386; then
      dpkg --add-architecture i386 2>/dev/null || sudo dpkg --add-architecture i386 || true
      KV_APT_UPDATED=
    fi
    need=$(kv_missing mingw-w64 g++-mingw-w64-i686-posix binutils-mingw-w64-i686 wine wine32:i386)
    if [ -n "$need" ]; then
      echo "== installing: $need"
      kv_apt $need || echo "== could not install the Windows toolchain or Wine; their stages will be skipped"
    fi
  fi
}

kv_have_mingw() { [ "${KV_HOST_ONLY:-0}" != 1 ] && command -v i686-w64-mingw32-g++-posix >/dev/null; }
kv_have_wine() { command -v wine >/dev/null; }

kv_build() {
  cd "$KV_ROOT"
  echo "== building host target"
  cmake --preset host >/dev/null
  cmake --build --preset host -j "$KV_JOBS"
  if kv_have_mingw; then
    echo "== building win32 target"
    cmake --preset win32 >/dev/null
    cmake --build --preset win32 -j "$KV_JOBS"
  else
    echo "== SKIPPED win32 build: mingw-w64 is not installed"
  fi
}

kv_wine_prefix() {
  # A first Wine start builds its prefix; doing it once up front keeps
  # parallel test processes from racing to create it.
  export WINEDEBUG=-all
  wine cmd /c exit >/dev/null 2>&1 || true
  wineserver -w 2>/dev/null || true
}
