#!/bin/bash
# Runs a command-line tool and checks what a user would see:
#   expect.sh STATUS PATTERN [--stdout] [--absent FILE] [--same FILE COPY] -- COMMAND...
# STATUS is the exit status wanted; PATTERN an extended regular expression
# that standard error (or, with --stdout, standard output) must match.
# --absent FILE: FILE must not exist afterwards. --same FILE COPY: FILE
# must still have the bytes of COPY. No temporary file may be left in the
# folder of any FILE named.
set -u
status=$1 pattern=$2
shift 2
stream=stderr
absent=() same=()
while [ "$1" != "--" ]; do
  case $1 in
    --stdout) stream=stdout; shift ;;
    --absent) absent+=("$2"); shift 2 ;;
    --same) same+=("$2" "$3"); shift 3 ;;
    *) echo "expect.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
shift
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
"$@" >"$out" 2>"$err"
got=$?
fail=0
if [ "$got" != "$status" ]; then
  echo "exit status $got, wanted $status"
  fail=1
fi
text=$([ $stream = stdout ] && cat "$out" || cat "$err")
if ! grep -Eq -- "$pattern" <<<"$text"; then
  echo "$stream does not match /$pattern/:"
  echo "$text"
  fail=1
fi
folders=()
for f in "${absent[@]}"; do
  [ -e "$f" ] && { echo "$f exists"; fail=1; }
  folders+=("$(dirname "$f")")
done
for ((i = 0; i < ${#same[@]}; i += 2)); do
  cmp -s "${same[i]}" "${same[i+1]}" || { echo "${same[i]} changed"; fail=1; }
  folders+=("$(dirname "${same[i]}")")
done
for d in "${folders[@]}"; do
  leftover=$(find "$d" -maxdepth 1 -name '*.tmp-*' | head -1)
  [ -n "$leftover" ] && { echo "temporary file left: $leftover"; fail=1; }
done
exit $fail
