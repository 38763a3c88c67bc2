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
kv_build host KvUpdaterApp kvmkfw
# The firmware files the drive table names, made by our own tool, in the
# folder the program runs in (it reads them from the current directory).
run=build/run
mkdir -p "$run"
build/host/tools/kvmkfw text "$run/firmware.qd" --product 2.0.0 --component 2.0.0 --size 262144 >/dev/null
build/host/tools/kvmkfw header "$run/updater.qd" --product 2.0.0 --component 2.0.0 --size 65536 >/dev/null
if [ $with_win32 = 1 ]; then
  kv_install_win32
  kv_build win32-ship
  echo "== the Windows executables are in build/win32-ship/app and build/win32-ship/tools"
fi
echo "== running the update"
cd "$run"
# Simulated milliseconds per real one: the player's waits (90 s before each
# firmware drive) pass in a moment, while the search before Start (which
# moves the player through its boot-ROM face at the host's own speed) keeps
# room inside Start's 60-second wait. KV_SIM_CLOCK_SPEED=1 runs in real time.
export KV_SIM_CLOCK_SPEED=${KV_SIM_CLOCK_SPEED:-100}
# The window is drawn line by line also when the output is a log.
export KV_SHOW_WINDOWS=${KV_SHOW_WINDOWS:-1}
status=0
../host/app/KvUpdaterApp /autostart /autoquit "${args[@]+"${args[@]}"}" || status=$?
echo "== KvUpdaterApp exited with $status"
exit $status
