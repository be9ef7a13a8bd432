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
artifacts="$build/fuzz-artifacts" # inputs that failed, kept for the report
mkdir -p "$artifacts"
echo "fuzz: ${#targets[@]} targets, ${seconds}s each (budget ${budget}s)"
for t in "${targets[@]}"; do
  name=$(basename "$t")
  corpus=$(mktemp -d)
  [ -d "$here/corpus/${name#fuzz_}" ] && cp -r "$here/corpus/${name#fuzz_}/." "$corpus/"
  echo "fuzz: $name for ${seconds}s"
  log=$(mktemp)
  set +e
  "$t" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$corpus" >"$log" 2>&1
  rc=$?
  set -e
  rm -rf "$corpus"
  if [ "$rc" -ne 0 ]; then
    # The whole report: the failed check or the sanitizer's stack, and the input.
    grep -v '^#[0-9]' "$log" | tail -n 80
    rm -f "$log"
    echo "fuzz: $name failed"
    exit 1
  fi
  tail -n 12 "$log"
  rm -f "$log"
done
