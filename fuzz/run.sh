#!/usr/bin/env bash
# Builds the fuzz targets (clang-14, libFuzzer, ASan + UBSan) into build-fuzz/ and runs each for
# the given number of seconds, starting from the committed seeds. New inputs go to
# build-fuzz/corpus/<target>, findings to build-fuzz/findings/<target>.
#   fuzz/run.sh [seconds per target, default 60] [target ...]
set -euo pipefail

seconds=${1:-60}
shift || true
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"

cmake -S "$root/fuzz" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build "$build" -j8

targets=("$@")
if ((${#targets[@]} == 0)); then
  targets=(fuzz_url fuzz_url_pattern fuzz_pattern_shortcuts fuzz_label_pattern
           fuzz_port_announcement fuzz_semver fuzz_line_splitter fuzz_bridge_arguments)
fi

failed=()
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  findings="$build/findings/$target"
  mkdir -p "$corpus" "$findings"
  echo "== $target (${seconds}s)"
  if ! "$build/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$findings/" -print_final_stats=1 \
      "$corpus" "$root/fuzz/corpus/$target" 2>"$build/$target.log"; then
    failed+=("$target")
    tail -n 40 "$build/$target.log"
  else
    grep -E '^(stat::number_of_executed_units|#[0-9]+ *DONE)' "$build/$target.log" || true
  fi
done

if ((${#failed[@]})); then
  echo "findings in: ${failed[*]} (inputs under $build/findings)" >&2
  exit 1
fi
echo "no findings"
