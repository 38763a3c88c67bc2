#!/usr/bin/env bash
# Sets up a Debian machine, builds both targets and runs the program's main
# job on the host: an update of the default simulated player.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

kv_setup
kv_build
cd "$KV_ROOT"
echo "== running the update"
build/host/tools/kvupdate "$@"
