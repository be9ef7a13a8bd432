#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build on its seed corpus, sharing a time budget:
# each target gets the budget divided by the number of targets (at least 5 seconds).
# usage: fuzz/run.sh BUILD_DIR TOTAL_SECONDS
set -euo pipefail
build=${1:-build-fuzz}
budget=${2:-150}
here=$(cd "$(dirname "$0")" && pwd)
shopt -s nullglob
targets=("$build"/bin/fuzz_*)
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no targets built"
  exit 0
fi
seconds=$(( budget / ${#targets[@]} ))
[ "$seconds" -ge 5 ] || seconds=5
echo "fuzz: ${#targets[@]} targets, ${seconds}s each (budget ${budget}s)"
for t in "${targets[@]}"; do
  name=$(basename "$t")
  corpus=$(mktemp -d)
  [ -d "$here/corpus/${name#fuzz_}" ] && cp -r "$here/corpus/${name#fuzz_}/." "$corpus/"
  echo "fuzz: $name for ${seconds}s"
  set +e
  "$t" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 "$corpus" 2>&1 | tail -n 12
  rc=${PIPESTATUS[0]}
  set -e
  rm -rf "$corpus"
  [ "$rc" -eq 0 ] || { echo "fuzz: $name failed"; exit 1; }
done
