#!/usr/bin/env bash
# Sets up a Debian machine with what the host program needs, builds it and
# runs the program's main job: an update of the default simulated player.
# --with-win32 also builds the shipped Windows executables (and installs
# their toolchain); every other argument goes to the program.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

with_win32=0
args=()
for a in "$@"; do
  if [ "$a" = --with-win32 ]; then with_win32=1; else args+=("$a"); fi
done

cd "$KV_ROOT"
mkdir -p build
kv_install $KV_HOST_PACKAGES
kv_build host kvupdate
if [ $with_win32 = 1 ]; then
  kv_install_win32
  kv_build win32-ship
  echo "== the Windows executables are in build/win32-ship/tools"
fi
echo "== running the update"
build/host/tools/kvupdate "${args[@]+"${args[@]}"}"
