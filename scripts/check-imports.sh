#!/usr/bin/env bash
# check-imports.sh OBJDUMP ALLOW_LIST EXE...
# Fails when an executable imports a function outside the allow-list (one
# "dll function" pair a line, # comments) or has a subsystem version that
# Windows 2000 does not accept (it takes 4.0 and 5.0), or when it carries
# debug sections (a shipped program is stripped).
set -euo pipefail
objdump=$1 list=$2
shift 2

allowed=$(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$list" | awk '{ print tolower($1) "!" $2 }' | sort -u)
status=0
for exe in "$@"; do
  dump=$("$objdump" -p "$exe")
  major=$(echo "$dump" | awk '/^MajorSubsystemVersion/ { print $2 }')
  minor=$(echo "$dump" | awk '/^MinorSubsystemVersion/ { print $2 }')
  case "$major.$minor" in
    4.0|5.0) ;;
    *) echo "$exe: subsystem version $major.$minor, Windows 2000 takes 4.0 or 5.0"; status=1 ;;
  esac
  debug=$("$objdump" -h "$exe" | awk '$2 ~ /^\.debug/ { print $2 }' | tr '\n' ' ')
  if [ -n "$debug" ]; then
    echo "$exe: carries debug sections: $debug"
    status=1
  fi
  # The import section lists "DLL Name: X", a header line, then one
  # "address hint name" line per function (an ordinal import has no name and
  # is refused as such), ending with a blank line.
  imports=$(echo "$dump" | awk '
    /^[[:space:]]*DLL Name:/ { dll = tolower($3); inlist = 1; next }
    inlist && /^[[:space:]]*$/ { inlist = 0; next }
    inlist && $1 == "vma:" { next }
    inlist && NF >= 3 { print dll "!" $3; next }
    inlist && NF == 2 { print dll "!ordinal-" $2 }
  ' | sort -u)
  if [ -z "$imports" ]; then
    echo "$exe: no imports found (unexpected objdump output)"
    status=1
    continue
  fi
  refused=$(comm -23 <(echo "$imports") <(echo "$allowed"))
  if [ -n "$refused" ]; then
    while read -r f; do echo "$exe: not on Windows 2000: $f"; done <<< "$refused"
    status=1
  else
    echo "$exe: $(echo "$imports" | wc -l) imports, all on Windows 2000; subsystem $major.$minor"
  fi
done
exit $status
