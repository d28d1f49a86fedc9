#!/usr/bin/env bash
# Runs every libFuzzer target (or those named) for SECONDS each (default 600), from its seed
# corpus, in the clang-asan build: fuzz.sh [SECONDS [TARGET...]]. A find leaves its input in
# build/fuzz/<target>/ and fails the run; turn it into a regression case in the target's
# seed corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_frame_reader fuzz_session fuzz_report fuzz_settings fuzz_record)
build=build/clang-asan
cmake --preset clang-asan >/dev/null
cmake --build --preset clang-asan -j 2 --target "${targets[@]}" >/dev/null
status=0
# The longest input that still means more: two largest frames for the reader, a report's
# header and 255 data bytes, a session of a few dozen logins; 4096 is libFuzzer's default; a
# record of a few transmitters with short series and a few links.
declare -A max_len=([fuzz_frame_reader]=4096 [fuzz_session]=2048 [fuzz_report]=266 [fuzz_settings]=4096
                    [fuzz_record]=8192)
for target in "${targets[@]}"; do
  work=build/fuzz/$target
  rm -rf "$work" && mkdir -p "$work/corpus"
  cp tests/fuzz/corpus/$target/* "$work/corpus/"
  log=$work/log.txt
  if "$build/tests/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 \
      -max_len="${max_len[$target]}" -artifact_prefix="$work/" -print_final_stats=1 "$work/corpus" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz: $target ok, $runs runs in ${seconds}s, corpus $(ls "$work/corpus" | wc -l) inputs"
  else
    echo "fuzz: $target FOUND A FAULT; input and log in $work/"
    grep -m 5 -E 'ERROR|SUMMARY|abort|deadly' "$log" || tail -20 "$log"
    status=1
  fi
done
exit $status
