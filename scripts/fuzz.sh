#!/usr/bin/env bash
# Runs every fuzz target of a build for a bounded time, each on its seed corpus.
set -euo pipefail
dir=$1
secs=${2:-8}
src=$(cd "$(dirname "$0")/.." && pwd)
shopt -s nullglob
failed=0
count=0
for f in "$dir"/fuzz/fuzz_*; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  work=$(mktemp -d)
  seeds=()
  [ -d "$src/tests/fuzz/corpus/$name" ] && seeds+=("$src/tests/fuzz/corpus/$name")
  if "$f" -max_total_time="$secs" -rss_limit_mb=2048 -timeout=10 -print_final_stats=0 \
       "$work" "${seeds[@]}" >"$work.log" 2>&1; then
    echo "fuzz $name: ok (${secs}s)"
  else
    echo "fuzz $name: FAILED"; tail -n 60 "$work.log"; failed=1
  fi
  count=$((count + 1))
  rm -rf "$work" "$work.log"
done
echo "fuzz targets run: $count"
exit $failed
