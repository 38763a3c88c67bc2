#!/usr/bin/env bash
# Sets up a Debian machine, builds both targets and runs every test: the host
# tests under ASan/UBSan, then the win32 tests under Wine. KV_HOST_ONLY=1
# skips the Windows stages.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

kv_setup
kv_build

passed=0
failed=0
status=0
count() {
  local log=$1 line
  line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1 || true)
  if [ -n "$line" ]; then
    local f t
    f=$(echo "$line" | sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/')
    t=$(echo "$line" | sed -E 's/.* failed out of ([0-9]+).*/\1/')
    passed=$((passed + t - f))
    failed=$((failed + f))
  fi
}

cd "$KV_ROOT"
echo "== host tests"
ctest --preset host -j "$KV_JOBS" 2>&1 | tee build/host-tests.log || status=1
count build/host-tests.log

if kv_have_mingw && kv_have_wine; then
  echo "== win32 tests under Wine"
  kv_wine_prefix
  ctest --preset win32 -j "$KV_JOBS" 2>&1 | tee build/win32-tests.log || status=1
  count build/win32-tests.log
elif kv_have_mingw; then
  echo "== SKIPPED win32 tests: Wine is not installed"
else
  echo "== SKIPPED win32 tests: no win32 build"
fi

echo "summary: $passed passed, $failed failed"
exit $status
