#!/usr/bin/env bash
# Runs every test of Vendrix: installs what a fresh Debian 12 machine lacks,
# then configures, builds and tests each preset, in lanes side by side,
# and starts no new step once one has failed.
#
#   tools/test.sh            all steps (STEPS below)
#   tools/test.sh windows    only the named steps
#
# It prints a line as each step starts and ends and a summary; each step's
# whole output is in build/logs/STEP.log, and for a step that failed the
# failing tests and the end of its log are printed.
#
# VENDRIX_JOBS sets the parallel build and test jobs (default: all cores).
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
# shellcheck source=tools/lib/deps.sh
source tools/lib/deps.sh
# shellcheck source=tools/lib/report.sh
source tools/lib/report.sh

jobs=${VENDRIX_JOBS:-$(nproc)}
logs=build/logs

# ---------------------------------------------------------------------------
# Steps. Each step is a function step_<name>; STEPS lists them, LANES says
# which run one after the other. The lanes run side by side: each step is
# mostly one build, and a build's slow ends (configuring, linking, the
# longest tests) leave cores that the other lanes' steps use. A new step is
# one function here and one word in STEPS and in a lane.
# ---------------------------------------------------------------------------
STEPS=(
    native      # Vendrix.so, the bench and its tests, the ELF check
    windows     # Vendrix.p, the bench and tests under Wine, the PE checks
    reproducible # the module built twice from copies at two paths: the same bytes
    sanitize    # the native tests under AddressSanitizer and UBSan
    tidy        # clang-tidy over the sources (the native build's habits.tidy)
    fuzz        # a short run of each fuzz target
)
# The lanes run side by side, each about as long as the others: the three
# presets' builds and tests (the Windows one with its tests under Wine),
# tidy, which needs only a configured build and so runs from the start,
# where it would otherwise be the native tests' last and longest test, and
# the fuzz run. The cores are busy for most of the run, so where a step
# goes moves the end little: after tidy, fuzz made its lane the longest
# (351 s, the native one 227 s); after the native step and in a lane of its
# own the run took 332 s either way, here on its own. Below eight jobs, two
# lanes: with four on two cores, three single `layoutsim.exe` calls of one
# run under Wine did not end within their five minutes, where two lanes
# have always passed.
if [ "$jobs" -ge 8 ]; then
    LANES=(
        "windows"
        "native"
        "sanitize"
        "tidy reproducible"
        "fuzz"
    )
else
    LANES=(
        "native sanitize tidy"
        "windows fuzz reproducible"
    )
fi

# Build jobs of a step: the jobs shared among the lanes that build, two per
# lane at least, which keeps the cores busy and the compilers' memory (about
# 0.6 GB each for the bench's files) within reach of a shared machine.
build_jobs=$jobs

# run_preset NAME: configure, build and test one CMake preset.
# Each command returns on failure by itself, since a caller's `||` turns
# errexit off inside the function.
run_preset() {
    local preset=$1
    shift
    cmake --preset "$preset" || return
    cmake --build --preset "$preset" --parallel "$build_jobs" || return
    ctest --preset "$preset" --parallel "$jobs" --output-junit "$(pwd)/build/$preset/ctest.xml" "$@"
}

step_native() {
    # habits.tidy is the tidy step's, run where the lanes leave it room.
    if selected tidy; then
        run_preset native --exclude-regex '^habits\.tidy$'
    else
        run_preset native
    fi
}

# clang-tidy needs the compile database, not the build: a folder configured
# as the native preset is, of its own, so that it starts at once.
step_tidy() {
    local dir=build/tidy
    cmake --preset native -B "$dir" -DVENDRIX_PERF=ON >/dev/null || return
    VENDRIX_JOBS=$tidy_jobs tools/check_tidy.sh "$dir"
}

step_windows() {
    local status=0 prefix
    # Making the Wine prefix takes 10 s on an idle machine and over a minute
    # beside the other lanes' builds; every Wine test waits for it, so it is
    # made while this build runs (wine.prefix then finds it made).
    prefix=$(pwd)/build/windows/wineprefix
    mkdir -p build/windows
    cmake/wine-run.sh "$prefix" wineboot --init </dev/null >/dev/null 2>&1 &
    local made=$!
    run_preset windows || status=$?
    wait "$made" || true
    # The user package: Vendrix.p, the install text and the server reference.
    if [ "$status" = 0 ]; then
        cpack --config build/windows/CPackConfig.cmake -B build/windows/package || status=$?
    fi
    stop_wineserver build/windows/wineprefix
    return "$status"
}

# Two copies of the tree at paths of different lengths, each configured with
# the presets and built as far as the module; the shipped files of the two
# must be byte for byte the same. The copies hold the files as they are now
# (tracked and new ones), so uncommitted changes are tested too.
step_reproducible() {
    local root=build/reproducible copy preset file
    local copies=("$root/one/vendrix" "$root/second-copy/vendrix")
    rm -rf "$root"
    for copy in "${copies[@]}"; do
        mkdir -p "$copy"
        git ls-files -z --cached --others --exclude-standard |
            while IFS= read -r -d '' file; do
                [ -e "$file" ] && printf '%s\0' "$file"
            done |
            tar --null -T - -cf - | tar -xf - -C "$copy" || return
        for preset in native windows; do
            (cd "$copy" && cmake --preset "$preset" -DVENDRIX_TESTS=OFF -DVENDRIX_PERF=OFF >/dev/null &&
                cmake --build --preset "$preset" --target Vendrix --parallel "$build_jobs" >/dev/null) || {
                echo "reproducible: the $preset build in $copy failed; run it there to see why" >&2
                return 1
            }
        done
    done
    local status=0 a b
    for file in native/Vendrix.so windows/Vendrix.p; do
        a=${copies[0]}/build/$file
        b=${copies[1]}/build/$file
        if cmp -s "$a" "$b"; then
            echo "reproducible: $file is the same from both copies ($(wc -c <"$a") bytes)"
        else
            echo "reproducible: $file differs between $a and $b in $(cmp -l "$a" "$b" | wc -l) bytes" >&2
            status=1
        fi
    done
    return "$status"
}

step_sanitize() {
    run_preset sanitize
}

# The fuzz targets (clang): the module under hostile host answers, and the
# bench's own scene files and scripts. Each target runs VENDRIX_FUZZ_RUNS
# executions (default 100000) from its seed corpus, shared among four
# workers with the seeds 1 to 4, all eight at once: the same runs on any
# machine, whatever its cores, and a failure is repeated from the input it
# saves (build/fuzz/findings). A single target gets most of its coverage in
# its first fifth of runs, so four seeds reach further than one for the same
# count. What they add stays in build/fuzz; docs/reliability.md tells how to
# run a long one.
step_fuzz() {
    local dir=build/fuzz runs=${VENDRIX_FUZZ_RUNS:-100000} workers=4
    cmake --preset fuzz || return
    cmake --build --preset fuzz --parallel "$build_jobs" || return
    mkdir -p "$dir/corpus" "$dir/text_corpus" "$dir/findings" "$dir/logs"
    local each=$(((runs + workers - 1) / workers)) seed name
    local -a names=() pids=()
    for seed in $(seq 1 "$workers"); do
        "$dir/vendrix_fuzz" -runs="$each" -seed="$seed" -artifact_prefix="$dir/findings/" \
            "$dir/corpus" fuzz/module/corpus >"$dir/logs/module-$seed.log" 2>&1 &
        names+=("module-$seed") pids+=($!)
        "$dir/vendrix_fuzz_text" -runs="$each" -seed="$seed" -dict=fuzz/text/text.dict \
            -artifact_prefix="$dir/findings/text-" \
            "$dir/text_corpus" fuzz/text/corpus >"$dir/logs/text-$seed.log" 2>&1 &
        names+=("text-$seed") pids+=($!)
    done
    local status=0 i log
    for i in "${!pids[@]}"; do
        name=${names[$i]} log=$dir/logs/${names[$i]}.log
        if wait "${pids[$i]}"; then
            echo "fuzz $name: $(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1)"
        else
            status=1
            echo "fuzz $name failed; the end of $log:"
            tail -n 60 "$log"
        fi
    done
    return "$status"
}

# ---------------------------------------------------------------------------
# Helpers.
# ---------------------------------------------------------------------------

# The tests' Wine server lingers for a few seconds after the last program;
# stop the one of this prefix so that nothing outlives the run.
stop_wineserver() {
    local prefix=$1 server
    [ -d "$prefix" ] || return 0
    server=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
    [ -x "$server" ] || return 0
    WINEPREFIX=$(pwd)/$prefix "$server" -k 2>/dev/null || true
}

# The JUnit reports a step's tests leave.
step_reports() {
    case $1 in
    native | windows | sanitize) echo "build/$1/ctest.xml" ;;
    esac
}

# run_step NAME: runs one step with its output in its log, and leaves
# "STATUS SECONDS PASSED FAILED" in build/logs/NAME.result.
run_step() {
    local name=$1 log=$logs/$1.log started=$SECONDS status=0 counts
    printf '  %-13s started\n' "$name"
    # shellcheck disable=SC2046  # none or one report
    rm -f $(step_reports "$name")
    (set -e; "step_$name") >"$log" 2>&1 </dev/null || status=$?
    counts=$(count_tests "$log")
    echo "$status $((SECONDS - started)) ${counts:-- -}" >"$logs/$name.result"
    step_line "$name" && echo
}

# step_line NAME: "native        ok       96 s  320 tests passed"; false for
# a step that did not run.
step_line() {
    local name=$1 status seconds passed failed verdict tests=""
    [ -f "$logs/$name.result" ] || return 1
    read -r status seconds passed failed <"$logs/$name.result"
    verdict=$([ "$status" = 0 ] && echo ok || echo FAILED)
    if [ "$passed" != - ]; then
        tests="  $passed tests passed"
        [ "$failed" = 0 ] || tests="  $failed of $((passed + failed)) tests failed"
    fi
    printf '  %-13s %-6s %5d s%s' "$name" "$verdict" "$seconds" "$tests"
}

# run_lane STEP...: the selected steps of a lane in turn, until one fails
# here or in another lane.
run_lane() {
    local name
    for name in "$@"; do
        selected "$name" || continue
        [ -e "$logs/.failed" ] && return 0
        run_step "$name"
        read -r status _ <"$logs/$name.result"
        [ "$status" = 0 ] || touch "$logs/.failed"
    done
}

selected() {
    local name
    for name in "${chosen[@]}"; do
        [ "$name" = "$1" ] && return 0
    done
    return 1
}

# ---------------------------------------------------------------------------
# Main.
# ---------------------------------------------------------------------------
if [ "$#" -gt 0 ]; then
    chosen=("$@")
else
    chosen=("${STEPS[@]}")
fi
for name in "${chosen[@]}"; do
    if ! declare -F "step_$name" >/dev/null; then
        echo "tools/test.sh: no step '$name' (steps: ${STEPS[*]})" >&2
        exit 2
    fi
done

vendrix_install "${VENDRIX_TEST_PACKAGES[@]}"

mkdir -p "$logs"
rm -f "$logs/.failed"
busy_lanes=0
for lane in "${LANES[@]}"; do
    for name in $lane; do
        if selected "$name"; then
            busy_lanes=$((busy_lanes + 1))
            break
        fi
    done
done
for name in "${chosen[@]}"; do
    rm -f "$logs/$name.result" "$logs/$name.log"
done
if [ "$busy_lanes" -ge 2 ]; then
    build_jobs=$(((2 * jobs + busy_lanes - 1) / busy_lanes))
    [ "$build_jobs" -ge 2 ] || build_jobs=2
fi
tidy_jobs=$build_jobs

echo "tools/test.sh: ${chosen[*]}; $jobs jobs; each step's output in $logs/STEP.log"
started=$SECONDS
lane_pids=()
for lane in "${LANES[@]}"; do
    # shellcheck disable=SC2086  # a lane is a list of words
    run_lane $lane &
    lane_pids+=($!)
done
for pid in "${lane_pids[@]}"; do
    wait "$pid" || true
done

echo
echo "== Summary"
tests_passed=0
tests_failed=0
failed_steps=()
for name in "${STEPS[@]}"; do
    selected "$name" || continue
    if ! step_line "$name"; then
        printf '  %-13s not run: a step failed' "$name"
    else
        read -r status _ passed failed <"$logs/$name.result"
        if [ "$passed" != - ]; then
            tests_passed=$((tests_passed + passed))
            tests_failed=$((tests_failed + failed))
        fi
        [ "$status" = 0 ] || failed_steps+=("$name")
    fi
    echo
done
printf '  %-13s        %5d s\n' total $((SECONDS - started))
echo "tests: $tests_passed passed, $tests_failed failed"

if [ "${#failed_steps[@]}" -gt 0 ]; then
    for name in "${failed_steps[@]}"; do
        # shellcheck disable=SC2046  # none or one report
        show_failure "$name" "$logs/$name.log" $(step_reports "$name")
    done
    echo "tools/test.sh: failed" >&2
    exit 1
fi
