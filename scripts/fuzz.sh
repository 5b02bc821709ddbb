#!/usr/bin/env bash
# Builds the fuzz targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer into build/fuzz/ (the
# "fuzz" preset) and runs each for as long as asked, starting from its seed corpus and the inputs that once
# failed.
# Usage: scripts/fuzz.sh [seconds per target, default 60] [target names without "fuzz_", default all]
# A finding is kept in build/fuzz/findings/<target>/. Once it is fixed, copy it into
# tests/fuzz/regressions/<target>/, so that the test suite replays it from then on.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true

"$root/scripts/install-deps.sh" build
command -v clang++ >/dev/null || {
    echo "Installing: clang"
    sudo_cmd=()
    [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends clang >/dev/null
}

build="$root/build/fuzz"
if [[ $# -gt 0 ]]; then
    targets=("$@")
else
    targets=()
    for source in "$root"/tests/fuzz/fuzz_*.cpp; do
        name=$(basename "$source" .cpp)
        [[ $name == fuzz_support ]] || targets+=("${name#fuzz_}")
    done
fi

(cd "$root" && cmake --preset fuzz >/dev/null)
cmake --build "$build" --parallel "$(nproc)" --target "${targets[@]/#/fuzz_}"

# Leaks are left to the tests: Qt's caches, made once per process, would read as one on every input.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
summary=()
for target in "${targets[@]}"; do
    corpus="$build/corpus/$target"
    findings="$build/findings/$target"
    mkdir -p "$corpus" "$findings"
    seeds=("$root/tests/fuzz/corpus/$target")
    [[ -d $root/tests/fuzz/regressions/$target ]] && seeds+=("$root/tests/fuzz/regressions/$target")
    log="$build/fuzz_$target.log"
    echo "== $target: $seconds s"
    if "$build/tests/fuzz/fuzz_$target" "$corpus" "${seeds[@]}" -max_total_time="$seconds" -timeout=10 \
        -rss_limit_mb=4096 -max_len=262144 -print_final_stats=1 -artifact_prefix="$findings/" >"$log" 2>&1; then
        result="no finding"
    else
        result="FINDING (see $log and $findings/)"
        status=1
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    summary+=("$target: ${runs:-?} executions, $result")
done
printf '%s\n' "${summary[@]}"
exit $status
