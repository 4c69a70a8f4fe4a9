#!/usr/bin/env bash
# Every option a program's --help prints appears in its man page, so the two cannot
# drift apart. Usage: check_man.sh BIN_DIR MAN_DIR
set -uo pipefail
bin=$1 man=$2
fail=0
check() {  # check PAGE HELP-TEXT WHAT
  local page=$1 text=$2 what=$3
  local opts
  opts=$(grep -oE -- '--[a-z0-9][a-z0-9-]*' <<<"$text" | sort -u)
  [ -n "$opts" ] || { echo "$what: --help printed no options"; fail=1; return; }
  for o in $opts; do
    # Man pages write each hyphen of an option as \-.
    local escaped=${o//-/\\-}
    if ! grep -qF -- "$escaped" "$man/$page"; then
      echo "$page: $o (from $what) is missing"
      fail=1
    fi
  done
}
for p in tessarine:tessarine.6 korvan:korvan.6 ruvane:ruvane.6 kvserver:kvserver.8 kvtool:kvtool.8; do
  prog=${p%%:*} page=${p#*:}
  [ -f "$man/$page" ] || { echo "no man page $page"; fail=1; continue; }
  out=$("$bin/$prog" --help 2>&1) || { echo "$prog --help failed"; fail=1; }
  check "$page" "$out" "$prog --help"
done
# kvtool: every command's own options too.
for cmd in $("$bin/kvtool" --help | awk '/^commands:/{on=1; next} on && /^  [a-z]/{print $1}'); do
  grep -qE "^\.S[SH] $cmd\$" "$man/kvtool.8" || { echo "kvtool.8: no section for $cmd"; fail=1; }
  out=$("$bin/kvtool" "$cmd" --help 2>&1) || { echo "kvtool $cmd --help failed"; fail=1; }
  opts=$(grep -oE -- '--[a-z0-9][a-z0-9-]*' <<<"$out")
  [ -z "$opts" ] || check kvtool.8 "$out" "kvtool $cmd --help"
done
exit $fail
