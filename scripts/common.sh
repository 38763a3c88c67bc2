# Shared by the run and test scripts: installs what a stage needs on a Debian
# machine and builds the trees.
set -euo pipefail

KV_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
KV_JOBS=$(nproc 2>/dev/null || echo 4)

# The host program: compilers and CMake, and windres with the cross gcc it
# preprocesses the resource script with.
KV_HOST_PACKAGES="cmake g++ make binutils-mingw-w64-i686 gcc-mingw-w64-i686"
# The host tests: GoogleTest, the FAT checkers, Google Benchmark, clang.
KV_TEST_PACKAGES="googletest dosfstools mtools libbenchmark-dev clang"
# The 32-bit Windows builds (posix threads for the tests, win32 threads for
# the shipped programs) and Wine to run them.
KV_WIN32_PACKAGES="mingw-w64 g++-mingw-w64-i686-posix g++-mingw-w64-i686-win32 binutils-mingw-w64-i686 wine wine32:i386"
# The 64-bit road, for machines whose kernel runs no 32-bit programs.
KV_WIN64_PACKAGES="g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64"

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

# kv_install PACKAGE...: installs what is missing; fails when it cannot.
kv_install() {
  local need
  need=$(kv_missing "$@")
  if [ -n "$need" ]; then
    echo "== installing: $need"
    kv_apt $need
  fi
}

kv_add_i386() {
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    local sudo=""
    [ "$(id -u)" = 0 ] || sudo="sudo"
    $sudo dpkg --add-architecture i386
    KV_APT_UPDATED=
  fi
}

# The Windows toolchain and Wine are installed when they can be; their
# stages are skipped otherwise.
kv_install_win32() {
  kv_add_i386 || true
  kv_install $KV_WIN32_PACKAGES || echo "== could not install the 32-bit Windows toolchain or Wine"
}
kv_install_win64() {
  kv_install $KV_WIN64_PACKAGES || echo "== could not install the 64-bit Windows toolchain or Wine"
}

kv_have_mingw32() { command -v i686-w64-mingw32-g++-posix >/dev/null && command -v i686-w64-mingw32-g++-win32 >/dev/null; }
kv_have_mingw64() { command -v x86_64-w64-mingw32-g++-posix >/dev/null; }

# kv_build PRESET [TARGET...]: configures and builds one tree.
kv_build() {
  local preset=$1
  shift
  echo "== building $preset"
  cmake --preset "$preset" >"$KV_ROOT/build/$preset-configure.log" 2>&1 || {
    cat "$KV_ROOT/build/$preset-configure.log"
    return 1
  }
  if [ $# -gt 0 ]; then
    local t args=()
    for t in "$@"; do args+=(--target "$t"); done
    cmake --build --preset "$preset" -j "$KV_JOBS" "${args[@]}"
  else
    cmake --build --preset "$preset" -j "$KV_JOBS"
  fi
}
