#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each once over its seed
# corpus in fuzz/corpus/<name> (a regression run of seconds, not a campaign),
# so that the targets keep building and no seed crashes a reader.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${FUZZ_BUILD_DIR:-build-fuzz}
JOBS=${JOBS:-$(nproc)}

# -O1 with line tables, as fuzzing builds usually are: sanitizer reports keep their file and line,
# and the instrumented build takes a third less time than -O2 with full debug information.
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_COMPILER=clang -DORVANE_BUILD_FUZZ=ON -DORVANE_BUILD_TESTS=OFF \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS" --target orvane_fuzz_targets

passed=0
failed=0
for corpus in fuzz/corpus/*/; do
  name=$(basename "$corpus")
  target="$BUILD_DIR/fuzz/orvane_${name}_fuzz"
  # Given files rather than a folder, libFuzzer runs each input once and writes nothing.
  if "$target" -runs=1 "$corpus"* >"$BUILD_DIR/fuzz-$name.log" 2>&1; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "fuzz corpus run failed: $name"
    tail -n 40 "$BUILD_DIR/fuzz-$name.log"
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
