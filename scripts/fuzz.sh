#!/usr/bin/env bash
# Builds the libFuzzer targets (preset `fuzz`, clang-14 with ASan and UBSan) and runs each for a
# given time, then prints its executions and coverage. An input that crashes, hangs, reads or
# writes out of bounds or ends in a report other than the launcher's fixed lines is a finding:
# the input is kept and the script exits with 1.
#
#   bash scripts/fuzz.sh [seconds per target, default 60] [target...]
#
# Targets: payload_reader, command_line, block_inspection (all when none is named). The corpora grow in
# build/fuzz/corpus/<target> from run to run, starting from the seeds that the build writes;
# findings go to build/fuzz/findings/<target>.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
  targets=(payload_reader command_line block_inspection)
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -- -j2 >/dev/null

bin=build/fuzz/tests/fuzz
status=0
for target in "${targets[@]}"; do
  corpus=build/fuzz/corpus/$target
  findings=build/fuzz/findings/$target
  log=build/fuzz/$target.log
  mkdir -p "$corpus" "$findings"
  # -timeout: any input that runs for 10 s is a hang; the reader's walk is capped far below.
  # Memory: the block inspection keeps what it reads within its limits, so for it an input
  # that makes the process grow past 1 GiB, or asks for more than 256 MiB at once (a decoder
  # window takes at most 128 MiB), is a finding; the others keep libFuzzer's 2 GiB.
  memory=()
  if [ "$target" = block_inspection ]; then
    memory=(-rss_limit_mb=1024 -malloc_limit_mb=256)
  fi
  if "$bin/fuzz_$target" -max_total_time="$seconds" -max_len=65536 -timeout=10 "${memory[@]}" \
       -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" "$bin/seeds/$target" \
       >"$log" 2>&1; then
    result="no findings"
  else
    result="FINDING (see $log and $findings)"
    status=1
  fi
  last=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  corp=$(sed -n 's/.* corp: \([0-9]*\)\/.*/\1/p' <<<"$last")
  echo "fuzz_$target: ${runs:-?} executions in ${seconds} s (${rate:-?}/s), coverage ${cov:-?} edges," \
       "${ft:-?} features, corpus ${corp:-?} inputs: $result"
done
exit $status
