#!/usr/bin/env bash
# Runs every test of Vendrix: installs what a fresh Debian 12 machine lacks,
# then configures, builds and tests each preset in turn and stops at the
# first failure.
#
#   tools/test.sh            all steps, in the order of STEPS below
#   tools/test.sh windows    only the named steps
#
# VENDRIX_JOBS sets the parallel build and test jobs (default: all cores).
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
# shellcheck source=tools/lib/deps.sh
source tools/lib/deps.sh

jobs=${VENDRIX_JOBS:-$(nproc)}

# ---------------------------------------------------------------------------
# Steps. Each step is a function step_<name>; STEPS lists them in the order
# they run. A new step is one function here and one word in STEPS.
# ---------------------------------------------------------------------------
STEPS=(
    native      # Vendrix.so, the bench and its tests, the ELF check
    windows     # Vendrix.p, the bench and tests under Wine, the PE checks
    reproducible # the module built twice from copies at two paths: the same bytes
    sanitize    # the native tests under AddressSanitizer and UBSan
    fuzz        # a short run of each fuzz target
)

# run_preset NAME: configure, build and test one CMake preset.
# Each command returns on failure by itself, since a caller's `||` turns
# errexit off inside the function.
run_preset() {
    local preset=$1
    cmake --preset "$preset" || return
    cmake --build --preset "$preset" --parallel "$jobs" || return
    local status=0
    ctest --preset "$preset" --parallel "$jobs" 2>&1 | tee "build/$preset/ctest.log" || status=$?
    count_tests "build/$preset/ctest.log"
    return "$status"
}

step_native() {
    run_preset native
}

step_windows() {
    local status=0
    run_preset windows || status=$?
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
                cmake --build --preset "$preset" --target Vendrix --parallel "$jobs" >/dev/null) || {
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

# The fuzz targets (clang), each for a fixed number of executions from its
# seed corpus: the module under hostile host answers, and the bench's own
# scene files and scripts. What they add and find stays in build/fuzz.
# VENDRIX_FUZZ_RUNS sets the executions; docs/reliability.md tells how to
# run a long one.
step_fuzz() {
    local dir=build/fuzz runs=${VENDRIX_FUZZ_RUNS:-100000}
    cmake --preset fuzz || return
    cmake --build --preset fuzz --parallel "$jobs" || return
    mkdir -p "$dir/corpus" "$dir/text_corpus" "$dir/findings"
    "$dir/vendrix_fuzz" -runs="$runs" -seed=1 -artifact_prefix="$dir/findings/" \
        "$dir/corpus" fuzz/module/corpus || return
    "$dir/vendrix_fuzz_text" -runs="$runs" -seed=1 -dict=fuzz/text/text.dict -artifact_prefix="$dir/findings/text-" \
        "$dir/text_corpus" fuzz/text/corpus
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

# count_tests LOG: adds the counts of CTest's closing line to the totals.
tests_passed=0
tests_failed=0
count_tests() {
    local line total failed
    line=$(grep -E '[0-9]+ tests? failed out of [0-9]+' "$1" | tail -n 1 || true)
    [ -n "$line" ] || return 0
    failed=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
    total=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$line")
    # The step runs in a subshell; hand the counts back through a file.
    echo "$((total - failed)) $failed" >"$counts_file"
}

counts_file=$(mktemp)
trap 'rm -f "$counts_file"' EXIT

summary=()
print_summary() {
    echo
    echo "== Summary"
    local line
    for line in "${summary[@]}"; do
        echo "  $line"
    done
    echo "tests: $tests_passed passed, $tests_failed failed"
}

# ---------------------------------------------------------------------------
# Main.
# ---------------------------------------------------------------------------
if [ "$#" -gt 0 ]; then
    selected=("$@")
else
    selected=("${STEPS[@]}")
fi
for name in "${selected[@]}"; do
    if ! declare -F "step_$name" >/dev/null; then
        echo "tools/test.sh: no step '$name' (steps: ${STEPS[*]})" >&2
        exit 2
    fi
done

vendrix_install "${VENDRIX_TEST_PACKAGES[@]}"

started=$SECONDS
for name in "${selected[@]}"; do
    echo
    echo "== Step $name"
    : >"$counts_file"
    step_started=$SECONDS
    set +e
    (set -e; "step_$name")
    status=$?
    set -e
    seconds=$((SECONDS - step_started))
    step_tests=""
    if [ -s "$counts_file" ]; then
        read -r passed failed <"$counts_file"
        tests_passed=$((tests_passed + passed))
        tests_failed=$((tests_failed + failed))
        step_tests=" ($passed passed, $failed failed)"
    fi
    if [ "$status" -ne 0 ]; then
        summary+=("$(printf '%-12s FAILED %5d s%s' "$name" "$seconds" "$step_tests")")
        print_summary
        echo "tools/test.sh: step '$name' failed (exit $status); see its output above." >&2
        exit 1
    fi
    summary+=("$(printf '%-12s ok     %5d s%s' "$name" "$seconds" "$step_tests")")
done
summary+=("$(printf '%-12s        %5d s' total $((SECONDS - started)))")
print_summary
