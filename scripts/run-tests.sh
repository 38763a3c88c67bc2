#!/usr/bin/env bash
# Sets up a Debian machine and runs every test: the host tests under
# ASan/UBSan, a clang build of the host tree, the import check of the shipped Windows programs, then the
# Windows tests under Wine on the road this machine can take:
#   32-bit Wine where the kernel runs 32-bit programs (and there the shipped
#   KvUpdaterApp.exe itself); otherwise the same tests built for 64-bit
#   Windows under 64-bit Wine; otherwise none. The summary counts skipped
#   tests apart and names every stage that did not run, with its reason.
# KV_HOST_ONLY=1 skips the Windows stages; KV_WINE_ROAD=32|64|none forces a
# road (64 shows the 64-bit road on a machine that could take the other).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

cd "$KV_ROOT"
mkdir -p build
kv_install $KV_HOST_PACKAGES $KV_TEST_PACKAGES
host_only=${KV_HOST_ONLY:-0}
road=${KV_WINE_ROAD:-auto}
[ "$host_only" = 1 ] || kv_install_win32

passed=0
failed=0
skipped=0
skipped_stages=()

# skip_stage WHAT WHY: a stage that cannot run here says so, and the summary
# repeats it.
skip_stage() {
  echo "== SKIPPED $1: $2"
  skipped_stages+=("$1 ($2)")
}

# A stage that cannot start or whose runner exits non-zero counts at least
# one failure, so that the summary never reads better than the exit status.
fail_stage() {
  echo "== FAILED: $1"
  failed=$((failed + 1))
}

# wine_session PROBE ... wine_session_end: one Wine server for what runs
# between, whose helper processes (services, the desktop) are already
# running with no output of ours: started by a test program instead, they
# would keep its output open, and whatever waits for that output (ctest, a
# command substitution) would wait for them as for the program.
wine_session() {
  wineserver -p </dev/null >/dev/null 2>&1 || true
  "$KV_WINE_LOADER" "$1" window </dev/null >/dev/null 2>&1 || true
}
wine_session_end() {
  wineserver -k </dev/null >/dev/null 2>&1 || true
}

# run_ctest NAME PRESET [CTEST ARGS]: runs one tree's tests and adds up its
# counts. ctest counts a skipped test among those that did not fail; here it
# is counted apart. A test that hangs is stopped by the per-test time-out
# and fails under its own name (the slowest host test takes about 25 s).
run_ctest() {
  local name=$1 preset=$2 log="build/$2-tests.log" rc=0 line f=0 t=0 s=0
  shift 2
  echo "== $name"
  ctest --preset "$preset" -j "$KV_JOBS" --timeout 120 "$@" >"$log" 2>&1 || rc=$?
  cat "$log"
  line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1 || true)
  if [ -n "$line" ]; then
    f=$(echo "$line" | sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/')
    t=$(echo "$line" | sed -E 's/.* failed out of ([0-9]+).*/\1/')
    s=$(grep -cE '^[[:space:]]*[0-9]+ - .* \((Skipped|Disabled)\)$' "$log" || true)
  fi
  passed=$((passed + t - f - s))
  failed=$((failed + f))
  skipped=$((skipped + s))
  if [ "$rc" != 0 ] && [ "$f" = 0 ]; then
    fail_stage "$name: ctest exited with $rc"
  elif [ -z "$line" ]; then
    fail_stage "$name: ran no test"
  fi
}

# run_shipped_launch EXE LAUNCHER: the shipped program itself, as a user on
# XP and on an unsupported system would start it (the test tree's launcher
# drives it, and bounds each start); timeout bounds Wine. Inside a Wine
# session.
run_shipped_launch() {
  local exe=$1 launcher=$2 log=build/shipped-launch.log rc=0
  echo "== the shipped $exe under 32-bit Wine"
  if [ ! -f "$exe" ] || [ ! -f "$launcher" ]; then
    fail_stage "the shipped program or its launcher was not built"
    return
  fi
  timeout 300 "$KV_WINE_LOADER" "$launcher" "$KV_ROOT/$exe" </dev/null >"$log" 2>&1 || rc=$?
  cat "$log"
  if [ "$rc" = 0 ]; then passed=$((passed + 1)); else fail_stage "the shipped program under Wine (exit $rc)"; fi
}

# wine_env ARCH: the loader and a prefix of that kind of its own.
wine_env() {
  export WINEDEBUG=-all
  if [ "$1" = 64 ]; then
    export WINEARCH=win64 WINEPREFIX="$KV_ROOT/build/wine64-prefix"
    KV_WINE_LOADER=/usr/lib/wine/wine64
  else
    export WINEARCH=win32 WINEPREFIX="$KV_ROOT/build/wine32-prefix"
    KV_WINE_LOADER=$(command -v wine || echo wine)
  fi
}

# wine_runs ARCH PROBE: starts one tiny program of that kind once. Its first
# start also builds the prefix, before the tests start in parallel.
wine_runs() {
  local out rc=0
  wine_env "$1"
  [ -x "$KV_WINE_LOADER" ] || { echo "== $1-bit Wine is not installed"; return 1; }
  out=$(timeout 300 "$KV_WINE_LOADER" "$2" 2>&1) || rc=$?
  wineserver -w 2>/dev/null || true
  if [ "$rc" = 42 ] && echo "$out" | grep -q 'wine probe ran'; then
    # Windows and dialogs without a display.
    "$KV_WINE_LOADER" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1 || true
    wineserver -w 2>/dev/null || true
    return 0
  fi
  echo "== $1-bit Wine could not start a program (exit $rc): $(echo "$out" | tail -n 2 | tr '\n' ' ')"
  return 1
}

if kv_build host; then
  run_ctest "host tests" host
else
  fail_stage "host build"
fi
# A second compiler's warnings, caught as they appear: built, not run.
if kv_build host-clang; then
  passed=$((passed + 1))
else
  fail_stage "host build with clang"
fi

if [ "$host_only" = 1 ]; then
  skip_stage "Windows stages" "KV_HOST_ONLY=1"
elif ! kv_have_mingw32; then
  skip_stage "Windows stages" "the mingw-w64 toolchain is not installed"
else
  # The i686 trees build on every road: they are the product, and they
  # check its 32-bit record layouts at compile time.
  if kv_build win32-ship; then
    run_ctest "imports of the shipped programs" win32-ship
  else
    fail_stage "win32-ship build"
  fi
  win32_built=0
  if kv_build win32; then win32_built=1; else fail_stage "win32 build"; fi

  chosen=none
  why=""
  if [ "$road" = none ]; then
    why="KV_WINE_ROAD=none"
  else
    if [ "$road" = auto ] || [ "$road" = 32 ]; then
      if [ $win32_built = 1 ] && wine_runs 32 build/win32/tests/wine_probe.exe; then
        chosen=32
      else
        why="32-bit Wine cannot run here"
      fi
    fi
    if [ $chosen = none ] && { [ "$road" = auto ] || [ "$road" = 64 ]; }; then
      kv_install_win64
      if ! kv_have_mingw64; then
        why="${why:+$why; }the 64-bit mingw-w64 toolchain is not installed"
      elif ! kv_build win64; then
        fail_stage "win64 build"
        why="${why:+$why; }the win64 build failed"
      elif wine_runs 64 build/win64/tests/wine_probe.exe; then
        chosen=64
      else
        why="${why:+$why; }64-bit Wine cannot run here"
      fi
    fi
  fi
  # Wine itself now and then fails to start a program when many start at
  # once; a test that fails twice fails. Fewer programs at once keep Wine's
  # own start-up races rare.
  wine_retry=(--repeat until-pass:2 -j "$(( KV_JOBS < 8 ? KV_JOBS : 8 ))")
  shipped=build/win32-ship/app/KvUpdaterApp.exe
  case $chosen in
    32) echo "== Wine road: 32-bit (the win32 tests run under 32-bit Wine)"
        wine_env 32
        wine_session build/win32/tests/wine_probe.exe
        run_ctest "win32 tests under 32-bit Wine" win32 "${wine_retry[@]}"
        run_shipped_launch "$shipped" build/win32/tests/app/launch/app_launch.exe
        wine_session_end ;;
    64) echo "== Wine road: 64-bit (${why:-forced by KV_WINE_ROAD=64}; the tests run as 64-bit Windows programs under 64-bit Wine)"
        wine_env 64
        wine_session build/win64/tests/wine_probe.exe
        run_ctest "win64 tests under 64-bit Wine" win64 "${wine_retry[@]}"
        wine_session_end
        skip_stage "the shipped $shipped under Wine" "it is a 32-bit program and this road's Wine runs 64-bit ones" ;;
    *)  skip_stage "Windows tests" "$why (the i686 build still builds)"
        skip_stage "the shipped $shipped under Wine" "$why" ;;
  esac
fi

for s in "${skipped_stages[@]+"${skipped_stages[@]}"}"; do echo "skipped stage: $s"; done
echo "summary: $passed passed, $failed failed, $skipped skipped"
[ "$failed" = 0 ]
