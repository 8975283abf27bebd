#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the fuzz targets (preset "fuzz", clang) and runs every one of them
# for a bounded time from its seed corpus in fuzz/corpus/<name>/, all at
# once, with a fixed seed. Fails when any run ends with a crash, a sanitizer
# report, a leak, a timeout or running out of memory; prints libFuzzer's own
# final figures for each target.
#
#   fuzz/run_all.sh [seconds-per-target]      (default 60)
#
# New inputs found during a run go to a scratch folder, so the committed
# seeds stay as they are; an input that fails is kept under
# build/fuzz/artifacts/<name>/ and its log under build/fuzz/logs/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
seed=1

# Longest input each target reads; bytes past it would be ignored.
max_len() {
    case "$1" in
        ortho_solve) echo 645 ;;    # mode, count, 5 rows of 32 floats
        affine_solve) echo 4147 ;;  # header of 83 bytes, 127 observations
        poser) echo 8608 ;;         # 32 positions, 8 scene messages
        mle_solve) echo 645 ;;      # mode, count, 5 rows of 32 floats
        mle_station) echo 1478 ;;   # mode, model, count, 80 measurements, 3 rows of 32 floats, options
        poser_mle) echo 8616 ;;     # 32 positions, 8 routed scene messages
        hmd_points) echo 4096 ;;    # text files
        ptinfo) echo 8192 ;;
        event_log) echo 4096 ;;     # a header and some records
        event_log_import) echo 4096 ;;
        capture) echo 4096 ;;       # text files
        *) echo 4096 ;;
    esac
}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

out=build/fuzz
rm -rf "$out/logs" "$out/artifacts"
mkdir -p "$out/logs"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

names=()
pids=()
for dir in fuzz/corpus/*/; do
    name=$(basename "$dir")
    exe="$out/fuzz/${name}_fuzzer"
    if [[ ! -x "$exe" ]]; then
        echo "run_all.sh: no fuzz target $exe for corpus $dir" >&2
        exit 1
    fi
    mkdir -p "$scratch/$name" "$out/artifacts/$name"
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "$exe" "$scratch/$name" "$dir" \
        -seed=$seed -max_total_time="$seconds" -max_len="$(max_len "$name")" \
        -timeout=10 -rss_limit_mb=2048 -detect_leaks=1 -error_exitcode=77 \
        -print_final_stats=1 -artifact_prefix="$out/artifacts/$name/" \
        >"$out/logs/$name.log" 2>&1 &
    names+=("$name")
    pids+=($!)
done

failed=0
printf '%-14s %12s %6s %6s %7s %9s  %s\n' target runs cov ft corpus exec/s result
for i in "${!names[@]}"; do
    name=${names[$i]}
    log="$out/logs/$name.log"
    if wait "${pids[$i]}"; then result=ok; else result="FAILED (exit $?)"; failed=1; fi
    # libFuzzer's last status line: "#<runs> DONE cov: <c> ft: <f> corp: <n>/<size> ..."
    status=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    field() { sed -n "s/.* $1: \([^ ]*\).*/\1/p" <<<"$status"; }
    printf '%-14s %12s %6s %6s %7s %9s  %s\n' "$name" "${runs:-?}" "$(field cov)" "$(field ft)" \
        "$(field corp | cut -d/ -f1)" "$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")" \
        "$result"
done

if (( failed )); then
    for name in "${names[@]}"; do
        if grep -qE 'ERROR: |SUMMARY: |property failed|Test unit written' "$out/logs/$name.log"; then
            echo "---- $name: $out/logs/$name.log"
            grep -E -A 30 'ERROR: |property failed' "$out/logs/$name.log" | head -n 60
            ls "$out/artifacts/$name"
        fi
    done
    exit 1
fi
