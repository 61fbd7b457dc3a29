#!/usr/bin/env bash
# Measures what an activation of the module costs and how it grows, and what
# the host bench costs, then writes docs/performance.md:
#
#   1. vendrix_perf check     each case's floor makes the module's host calls
#   2. vendrix_perf           module and floor timed (Google Benchmark, JSON),
#      vendrix_perf_bytes     the same against a host that reads byte by byte
#   3. vendrix_perf heap      heap blocks per activation; the allocation
#                             functions the module's object files reference
#   4. callgrind              the module's own instructions per activation
#   5. vendrix_perf_layoutsim the bench's cost per command, Items_Active end
#                             to end in-process; scene files of 1,000, 100,000
#                             and 1,000,000 items read, loaded and run
#   6. json.load              Python's json.load of the same files
#   7. layoutsim run          `layoutsim run Items_Active --scene FILE` on each,
#                             wall time and peak memory from /usr/bin/time -v;
#                             then `layoutsim validate`
#   8. shuffled selections    scenes of 1,000 to 1,000,000 items selected in a
#                             shuffled order, as users select: `layoutsim run`
#                             of four servers, each paired with json.load of
#                             the same file; every server once on the
#                             largest; and the time a file with one fault
#                             near its end takes to be reported
#
#   tools/perf.sh                 everything, in the native preset's folder
#   VENDRIX_PERF_BUILD=DIR        another build folder (configured like native)
#   VENDRIX_PERF_QUICK=1          short runs, to try the script (figures rough)
#   VENDRIX_PERF_OUT=FILE         write the report there instead
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
build=${VENDRIX_PERF_BUILD:-build/native}
report=${VENDRIX_PERF_OUT:-docs/performance.md}
results=$build/perf-results
python=/usr/bin/python3
jobs=$(( $(nproc) > 2 ? $(nproc) / 2 : 1 ))

if [ "${VENDRIX_PERF_QUICK:-0}" = 1 ]; then
    bench_flags=(--benchmark_min_time=0.02 --benchmark_repetitions=1)
    sim_flags=(--benchmark_repetitions=1)
    repeats=2
else
    bench_flags=(--benchmark_min_time=0.1 --benchmark_repetitions=5
                 --benchmark_enable_random_interleaving=true)
    # Three repetitions of the bench's million-item runs gave ratios of 0.8 to
    # 2.4 on the same code; ten hold them within a few per cent.
    sim_flags=(--benchmark_repetitions=10 --benchmark_enable_random_interleaving=true)
    repeats=10
fi
scene_sizes="1000 100000 1000000"
error_sizes="200000 1000000"
# The servers of the shuffled runs: each family's heaviest way through a large selection.
shuffled_servers=("Items_Active" "Axiz_Lock_Pos --major 8 --build 1291" "SubP_DispLvl2" "ItemsVis_Hide")

step() { echo; echo "== $*"; }

# ---- build ------------------------------------------------------------------
step "Build ($build)"
# Configured every time: a folder made before perf/ existed lacks its targets.
if [ "$build" = build/native ]; then
    cmake --preset native >/dev/null
elif [ -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -DVENDRIX_PERF=ON >/dev/null
else
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=g++ -DVENDRIX_PERF=ON >/dev/null
fi
cmake --build "$build" --target Vendrix layoutsim vendrix_perf vendrix_perf_bytes vendrix_perf_layoutsim
build_abs=$(cd "$build" && pwd)

rm -rf "$results"
mkdir -p "$results/callgrind" "$results/cli"

# ---- machine ------------------------------------------------------------------
cpu=$(lscpu | sed -n 's/^Model name:[[:space:]]*//p' | head -n 1)
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
"$python" - "$results/machine.json" <<EOF
import json, sys
json.dump({
    "cpu": """$cpu""",
    "cores": $(nproc),
    "memory": """$(free -h | awk '/^Mem:/ {print $2}')""",
    "kernel": """$(uname -sr)""",
    "compiler": """$(g++ --version | head -n 1)""",
    "build_type": """$build_type""",
    "benchmark": """$(dpkg-query -W -f='${Version}' libbenchmark-dev 2>/dev/null || echo unknown)""",
    "valgrind": """$(valgrind --version)""",
    "date": """$(date -u '+%Y-%m-%d %H:%M UTC')""",
    "load": """$(cut -d' ' -f1-3 /proc/loadavg)""",
    "commit": """$(git rev-parse --short HEAD 2>/dev/null || echo none)$(git diff --quiet HEAD -- module host items axis controller subpatch 2>/dev/null || echo ' (module sources modified)')""",
    "quick": ${VENDRIX_PERF_QUICK:-0} == 1,
}, open(sys.argv[1], "w"), indent=1)
EOF

"$build/vendrix_perf" list >"$results/cases.tsv"

# ---- 1. the floors --------------------------------------------------------------
step "Floors: same host calls as the module"
"$build/vendrix_perf" check | tee "$results/check.txt"

# ---- 2. timings -----------------------------------------------------------------
step "Module against its floor"
"$build/vendrix_perf" "${bench_flags[@]}" --benchmark_report_aggregates_only=true \
    --benchmark_out="$results/module.json" --benchmark_out_format=json
step "The same, host reading byte by byte"
"$build/vendrix_perf_bytes" --sizes=1000,1000000 "${bench_flags[@]}" --benchmark_report_aggregates_only=true \
    --benchmark_out="$results/module_bytes.json" --benchmark_out_format=json

# ---- 3. heap --------------------------------------------------------------------
step "Heap blocks per activation"
"$build/vendrix_perf" heap >"$results/heap.json"
# Which allocation functions the module's object files reference at all.
: >"$results/alloc_refs.txt"
find "$build/CMakeFiles/vendrix_module_objects.dir" -name '*.o' | sort | while read -r object; do
    refs=$(nm -u -C "$object" | sed 's/^ *U //' |
        grep -E '^(malloc|calloc|realloc|free|aligned_alloc|posix_memalign|strdup|operator new|operator delete)\b' |
        sort -u | paste -sd ';' - || true)
    if [ -n "$refs" ]; then
        echo "${object#"$build/CMakeFiles/vendrix_module_objects.dir/"}: $refs" >>"$results/alloc_refs.txt"
    fi
done
cat "$results/alloc_refs.txt"

# ---- 4. callgrind ---------------------------------------------------------------
step "Instruction counts (callgrind, $jobs at a time)"
sizes="1 1000 100000 1000000"
# One run per case and size, under a bare environment so that a rerun gives
# the same counts; xargs hands sh the folder, the build and "mode case n".
# Each floor once, at 1,000 items, for the instruction ratio module/floor.
"$build/vendrix_perf" list | cut -f1 | while read -r case; do
    for n in $sizes; do echo "probe $case $n"; done
    echo "probe-floor $case 1000"
done | xargs -P "$jobs" -n 3 sh -c '
    if [ "$2" = probe ]; then entry=perf_activate; out="$0/callgrind/$3.$4"
    else entry=perf_floor; out="$0/callgrind/$3.$4.floor"; fi
    env -i PATH=/usr/bin:/bin valgrind --tool=callgrind --toggle-collect=$entry \
        --callgrind-out-file="$out.out" "$1/vendrix_perf" "$2" "$3" "$4" >"$out.json" 2>"$out.log" ||
        { cat "$out.log" >&2; exit 255; }
    echo "  $2 $3 $4"' "$results" "$build_abs"
"$python" perf/callgrind_summary.py "$results/callgrind.json" "$results"/callgrind/*.out

# ---- 5. the bench -----------------------------------------------------------------
step "Scene files of $scene_sizes items"
mkdir -p "$results/scenes"
for n in $scene_sizes; do
    "$build/vendrix_perf_layoutsim" write-scene "$n" "$results/scenes/scene-$n.json"
    echo "  $n items: $(stat -c %s "$results/scenes/scene-$n.json") bytes"
done

for n in $error_sizes; do
    # One wrong kind in the last item: the whole file is read before the fault.
    [ -f "$results/scenes/scene-$n.json" ] ||
        "$build/vendrix_perf_layoutsim" write-scene "$n" "$results/scenes/good-$n.json"
    good="$results/scenes/scene-$n.json"
    [ -f "$good" ] || good="$results/scenes/good-$n.json"
    "$python" -c '
import sys
text = open(sys.argv[1]).read()
at = text.rfind("\"kind\": \"object\"")
open(sys.argv[2], "w").write(text[:at] + "\"kind\": \"objekt\"" + text[at + 16:])' "$good" "$results/scenes/error-$n.json"
    rm -f "$results/scenes/good-$n.json"
    echo "  $n items, a wrong kind at the end: $(stat -c %s "$results/scenes/error-$n.json") bytes"
done
mkdir -p "$results/shuffled"
for n in $scene_sizes; do
    "$build/vendrix_perf_layoutsim" write-scene "$n" "$results/shuffled/scene-$n.json" shuffled
    echo "  $n items, selected in a shuffled order: $(stat -c %s "$results/shuffled/scene-$n.json") bytes"
done

step "The host bench: cost per command, Items_Active end to end, the scene files"
"$build/vendrix_perf_layoutsim" --scenes="$results/scenes" "${sim_flags[@]}" --benchmark_report_aggregates_only=true \
    --benchmark_out="$results/bench.json" --benchmark_out_format=json

# ---- 6. json.load ---------------------------------------------------------------
step "Python's json.load of the same files ($repeats times each)"
"$python" - "$results/jsonload.json" "$repeats" "$results"/scenes/scene-*.json <<'EOF'
import json, statistics, sys, time
out, repeats, files = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
rows = []
for path in files:
    times = []
    for _ in range(repeats):
        with open(path, "rb") as f:
            start = time.perf_counter()
            json.load(f)
            times.append(time.perf_counter() - start)
    items = int(path.rsplit("-", 1)[1].split(".")[0])
    rows.append({"items": items, "seconds": statistics.median(times), "min": min(times)})
    print(f"  {items} items: {statistics.median(times):.4f} s (median of {repeats})")
json.dump(sorted(rows, key=lambda r: r["items"]), open(out, "w"), indent=1)
EOF

# ---- 7. layoutsim run and validate --------------------------------------------------
step "layoutsim run Items_Active --scene FILE ($repeats times each, each beside a load of the same file)"
# /usr/bin/time -v gives the peak resident set of each run. The machine's
# load drifts: each run is paired with the bench's load of the same file
# right after it, and the ratio of the two is taken pair by pair.
cli_rows=()
for n in $scene_sizes; do
    scene="$results/scenes/scene-$n.json"
    : >"$results/cli/runs-$n.txt"
    for i in $(seq "$repeats"); do
        # time -v keeps hundredths of a second: the wall time is bash's own clock
        start=$EPOCHREALTIME
        /usr/bin/time -v -o "$results/cli/time-$n.txt" \
            "$build/layoutsim" run Items_Active --scene "$scene" >"$results/cli/out-$n.txt"
        wall=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.4f", b - a }')
        rss=$(sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' "$results/cli/time-$n.txt")
        "$build/vendrix_perf_layoutsim" --scenes="$results/scenes" --benchmark_filter="^load/$n\$" \
            --benchmark_min_time=0.2 --benchmark_format=json >"$results/cli/load-$n-$i.json"
        load=$("$python" -c 'import json, sys; b = json.load(open(sys.argv[1]))["benchmarks"][0]; print(b["real_time"] / 1e3)' \
            "$results/cli/load-$n-$i.json")
        echo "$wall $rss $load" >>"$results/cli/runs-$n.txt"
    done
    bytes=$(stat -c %s "$scene")
    out_bytes=$(stat -c %s "$results/cli/out-$n.txt")
    row=$("$python" - "$results/cli/runs-$n.txt" "$n" "$bytes" "$out_bytes" <<'EOF'
import json, statistics, sys
runs = [tuple(float(v) for v in line.split()) for line in open(sys.argv[1]) if line.strip()]
print(json.dumps({"items": int(sys.argv[2]), "seconds": statistics.median(r[0] for r in runs),
                  "max_rss_kb": max(int(r[1]) for r in runs), "scene_bytes": int(sys.argv[3]),
                  "report_bytes": int(sys.argv[4]), "runs": len(runs),
                  "paired_load": statistics.median(r[2] for r in runs),
                  "ratio": statistics.median(r[0] / r[2] for r in runs)}))
EOF
)
    echo "  $n items: $row"
    cli_rows+=("$row")
    rm -f "$results/cli/out-$n.txt"
done
(IFS=,; echo "[${cli_rows[*]}]") >"$results/cli.json"
rm -rf "$results/scenes"

# ---- 8. shuffled selections -------------------------------------------------------
step "Shuffled selections: layoutsim run against json.load of the same file ($repeats pairs each)"
# Runs `layoutsim run ARGS --scene SCENE` COUNT times, each paired with
# json.load of the same file right after it: a line "wall peak json" a pair
# in FILE.
paired_runs() {
    local file=$1 scene=$2 count=$3 start wall rss json
    shift 3
    : >"$file"
    for _ in $(seq "$count"); do
        start=$EPOCHREALTIME
        /usr/bin/time -v -o "$results/cli/time.txt" "$build/layoutsim" run "$@" --scene "$scene" >/dev/null
        wall=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.4f", b - a }')
        rss=$(sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' "$results/cli/time.txt")
        start=$EPOCHREALTIME
        "$python" -c 'import json, sys; json.load(open(sys.argv[1]))' "$scene"
        json=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.4f", b - a }')
        echo "$wall $rss $json" >>"$file"
    done
}
# The pairs of FILE as one JSON row: the medians, the pairs' ratio and the
# largest peak, after the fields given as NAME VALUE (whole numbers as such).
pair_row() {
    "$python" -c '
import json, os, statistics, sys
runs = [tuple(float(v) for v in line.split()) for line in open(sys.argv[1]) if line.strip()]
row = {k: int(v) if v.isdigit() else v for k, v in zip(sys.argv[3::2], sys.argv[4::2])}
row.update({"scene_bytes": os.path.getsize(sys.argv[2]),
            "seconds": statistics.median(r[0] for r in runs), "json_load": statistics.median(r[2] for r in runs),
            "ratio": statistics.median(r[0] / r[2] for r in runs),
            "max_rss_kb": max(int(r[1]) for r in runs), "runs": len(runs)})
print(json.dumps(row))' "$@"
}
# In-process first: each scene's load, and each server's run, changes, postcondition and report after it.
"$build/vendrix_perf_layoutsim" --scenes="$results/shuffled" --benchmark_filter='^(load|after_load)/' "${sim_flags[@]}" \
    --benchmark_report_aggregates_only=true --benchmark_out="$results/shuffled-load.json" --benchmark_out_format=json
shuffled_rows=()
for server in "${shuffled_servers[@]}"; do
    read -r -a args <<<"$server"
    for n in $scene_sizes; do
        scene="$results/shuffled/scene-$n.json"
        paired_runs "$results/cli/shuffled.txt" "$scene" "$repeats" "${args[@]}"
        row=$(pair_row "$results/cli/shuffled.txt" "$scene" server "$server" items "$n")
        echo "  $row"
        shuffled_rows+=("$row")
    done
done
(IFS=,; echo "[${shuffled_rows[*]}]") >"$results/shuffled.json"

# Every server once on the largest of them, fewer pairs each; the dialogs
# with a script that changes every selected item. With three pairs a noisy
# minute put one server or two above json.load that five kept below.
every_pairs=$(( repeats > 5 ? 5 : repeats ))
step "Every server on 1,000,000 shuffled items ($every_pairs pairs each)"
scene="$results/shuffled/scene-1000000.json"
every_rows=()
while read -r server; do
    case $server in
        AxizLock_Panel) args=(--input "click @0; confirm") ;;
        HPB_CtlType) args=(--input "pick @0 2; confirm") ;;
        SubP_DispPanel) args=(--input "click @3; confirm") ;;
        *) args=() ;;
    esac
    paired_runs "$results/cli/every.txt" "$scene" "$every_pairs" "$server" "${args[@]}"
    row=$(pair_row "$results/cli/every.txt" "$scene" server "$server" script "${args[1]:-}")
    echo "  $row"
    every_rows+=("$row")
done < <("$build/layoutsim" list | awk '$1 ~ /^[0-9]+$/ && $3 == "LayoutGeneric" { print $2 }')
(IFS=,; echo "[${every_rows[*]}]") >"$results/every-server.json"
rm -rf "$results/shuffled"

step "layoutsim validate (3 times)"
: >"$results/validate.txt"
for _ in 1 2 3; do
    /usr/bin/time -f '%e' -o "$results/validate-time.txt" "$build/layoutsim" validate --seed 1 >/dev/null 2>&1 || true
    cat "$results/validate-time.txt" >>"$results/validate.txt"
done
echo "  $(sort -n "$results/validate.txt" | sed -n 2p) s (median)"

# ---- report -----------------------------------------------------------------------
step "Report"
"$python" perf/report.py "$results" "$report"
echo "wrote $report"
