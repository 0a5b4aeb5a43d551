#!/usr/bin/env bash
# Builds the picture readers' libFuzzer targets with clang and runs each of
# them from its seeds.
#
#   scripts/fuzz.sh --smoke          a short run of every target (the test suite's)
#   scripts/fuzz.sh [SECONDS [NAME]] a longer run: each target (or fuzz_NAME) for
#                                    SECONDS (default 600)
#
# --build-dir DIR builds and keeps corpus and findings in DIR (default
# build-fuzz/ in the project); findings go to DIR/findings/.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"
seconds=600
only=""
positional=()
while [ $# -gt 0 ]; do
  case "$1" in
    --smoke) seconds=15; shift ;;
    --build-dir) build=$2; shift 2 ;;
    *) positional+=("$1"); shift ;;
  esac
done
[ ${#positional[@]} -ge 1 ] && seconds=${positional[0]}
[ ${#positional[@]} -ge 2 ] && only=${positional[1]}

if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ is missing (run scripts/install-deps.sh)" >&2
  exit 1
fi

cmake -S "$root" -B "$build" -G Ninja -DDOV_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" >/dev/null

mkdir -p "$build/findings"
status=0
for target in "$build"/imaging/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  [ -n "$only" ] && [ "$name" != "fuzz_$only" ] && [ "$name" != "$only" ] && continue
  reader=${name#fuzz_}
  corpus="$build/corpus/$reader"
  mkdir -p "$corpus"
  # Seeds sit beside the reader: imaging/<subsystem>/fuzz/seeds/<reader>/.
  seeds=$(find "$root/imaging" -path "*/fuzz/seeds/$reader" -type d | head -n 1)
  # The PNG reader also starts from the public conformance suite beside the
  # project, when it is there.
  conformance="$root/../shared/testdata/pngsuite"
  [ "$reader" = png ] && [ -d "$conformance" ] && seeds="$seeds $conformance"
  echo "fuzz: $name for ${seconds}s"
  if ! "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=0 \
      -artifact_prefix="$build/findings/$name-" "$corpus" $seeds >"$build/$name.log" 2>&1; then
    echo "fuzz: $name found a fault; see $build/$name.log and $build/findings/" >&2
    tail -n 40 "$build/$name.log" >&2
    status=1
  fi
done
exit $status
