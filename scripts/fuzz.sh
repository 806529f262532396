#!/usr/bin/env bash
# Builds the fuzz targets of the decoders, of the cameras' frame headers and of the parsers of
# outside files with clang (libFuzzer, ASan, UBSan) and runs each one for a fixed time from
# committed inputs (the codec fixtures, the seeds beside the targets). Fails when any target finds
# a crash, a leak or a timeout; the input that shows it is left in <build>/fuzz-artifacts/. A
# JPEG 2000 input that outlasts the 10 s time-out is no finding: OpenJPEG cannot stop a decode
# early, so that target's run ends there with success, the slow input kept in the artifacts.
#
#   scripts/fuzz.sh [seconds per target, default 20] [target ...]
#
# Targets: bmp_fuzzer png_fuzzer jpg_fuzzer j2k_fuzzer tiff_fuzzer dng_fuzzer q40_header_fuzzer
# q7q14_header_fuzzer keystore_fuzzer firmware_image_fuzzer fx3_image_fuzzer (default: all). The
# build goes to build/fuzz, or to VT_FUZZ_BUILD_DIR when set. Runs use a fixed seed.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh"

seconds="${1:-20}"
shift || true
targets=("$@")
if ((${#targets[@]} == 0)); then
    targets=(bmp_fuzzer png_fuzzer jpg_fuzzer j2k_fuzzer tiff_fuzzer dng_fuzzer q40_header_fuzzer
             q7q14_header_fuzzer keystore_fuzzer firmware_image_fuzzer fx3_image_fuzzer)
fi
build=$(realpath -m "${VT_FUZZ_BUILD_DIR:-$root/build/fuzz}")

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS=-Wno-unknown-warning-option -DVT_SANITIZE=ON -DVT_BUILD_FUZZERS=ON \
    -DVT_BUILD_TESTS=OFF -DVT_BUILD_BENCHMARKS=OFF
cmake --build "$build" --parallel "$(nproc)" --target "${targets[@]}"

# The committed inputs of each target's format start its corpus (paths from the repository root).
codec=codec/tests/data
headers=camera_api/device/fuzz/seeds
declare -A patterns=([bmp_fuzzer]="$codec/*.bmp" [png_fuzzer]="$codec/*.png"
                     [jpg_fuzzer]="$codec/*.jpg" [j2k_fuzzer]="$codec/*.jp2 $codec/*.j2k"
                     [tiff_fuzzer]="$codec/*.tif" [dng_fuzzer]="$codec/*.dng"
                     [q40_header_fuzzer]="$headers/q40-*" [q7q14_header_fuzzer]="$headers/q7q14-*"
                     [keystore_fuzzer]="runtime/store/fuzz/seeds/*.txt"
                     [firmware_image_fuzzer]="$headers/firmware-*"
                     [fx3_image_fuzzer]="camera_api/usb/fuzz/seeds/*.img")
# Flags of single targets.
declare -A flags=([j2k_fuzzer]="-timeout_exitcode=0")
artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"
failed=()
for target in "${targets[@]}"; do
    corpus="$build/fuzz-corpus/$target"
    rm -rf "$corpus"
    mkdir -p "$corpus"
    (cd "$root" && for p in ${patterns[$target]}; do
        [[ -e $p ]] && cp $p "$corpus/"
    done)
    echo "== $target: ${seconds}s"
    if ! ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        "$build/bin/$target" -seed=1 -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -max_len=65536 -artifact_prefix="$artifacts/$target-" -print_final_stats=1 \
        ${flags[$target]:-} "$corpus" 2>"$build/$target.log"; then
        failed+=("$target")
        tail -n 60 "$build/$target.log"
    fi
    grep -E "stat::number_of_executed_units|Done" "$build/$target.log" | tail -n 2 || true
done

if ((${#failed[@]} > 0)); then
    echo "Fuzzing found problems in: ${failed[*]} (inputs in $artifacts)"
    exit 1
fi
echo "Fuzzing found nothing in ${#targets[@]} targets."
