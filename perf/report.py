#!/usr/bin/python3
"""Writes docs/performance.md from the results folder of tools/perf.sh.

    report.py RESULTS_DIR OUTPUT.md
"""

import json
import os
import re
import sys
import types

SIZES = [1, 1000, 100000, 1000000]
SCENE_SIZES = [1000, 100000, 1000000]
IR_RATIO_TARGET = 1.5      # the module's instructions against its floor's, every case
GROWTH_TARGET = 1.1
BENCH_GROWTH_TARGET = 1.5
LOAD_TARGET = 1.0          # scene load against Python's json.load of the same file
RUN_TARGET = 2.0           # layoutsim run at 1,000,000 items against its own scene load
MEMORY_TARGET = 5.0        # peak memory against the scene file's size
ITEM_GROWTH_TARGET = 1.2   # layoutsim run's cost per item, 1,000,000 against 1,000
VALIDATE_TARGET = 1.0      # seconds
UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def load(results, name, default=None):
    path = os.path.join(results, name)
    if not os.path.exists(path):
        return default
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def timings(doc):
    """{run name: {"ns": median time, "cv": cv, counters...}} from a Google
    Benchmark JSON file (aggregates, or single runs when there are none)."""
    out = {}
    if not doc:
        return out
    singles = {}
    for b in doc["benchmarks"]:
        name = re.sub(r"/(iterations:\d+|manual_time|real_time)", "", b["run_name"])
        if b.get("error_occurred"):
            out[name] = {"error": b.get("error_message", "error")}
            continue
        scale = UNIT_NS[b["time_unit"]]
        if b["run_type"] == "aggregate":
            entry = out.setdefault(name, {})
            if b["aggregate_name"] == "median":
                entry.update(b)
                entry["ns"] = (b["real_time"] if "manual" in b["name"] else b["cpu_time"]) * scale
            elif b["aggregate_name"] == "cv":
                entry["cv"] = b["real_time"] if "manual" in b["name"] else b["cpu_time"]
        else:
            entry = dict(b)
            entry["ns"] = (b["real_time"] if "manual" in b["name"] else b["cpu_time"]) * scale
            singles[name] = entry
    for name, entry in singles.items():
        out.setdefault(name, entry)
    return out


def short_name(function):
    """A function's name without its parameter list or anonymous namespace."""
    name = function or "?"
    if name.endswith(")"):
        depth = 0
        for i in range(len(name) - 1, -1, -1):
            if name[i] == ")":
                depth += 1
            elif name[i] == "(":
                depth -= 1
                if depth == 0:
                    name = name[:i]
                    break
    return name.replace("(anonymous namespace)::", "")


def fmt_ns(ns):
    if ns is None:
        return "n/a"
    if ns < 1e3:
        return f"{ns:.1f} ns"
    if ns < 1e6:
        return f"{ns / 1e3:.1f} µs"
    if ns < 1e9:
        return f"{ns / 1e6:.1f} ms"
    return f"{ns / 1e9:.2f} s"


def fmt_int(v):
    return f"{int(round(v)):,}"


def verdict(ok):
    return "**met**" if ok else "**missed**"


def cases_of(results):
    cases = []
    with open(os.path.join(results, "cases.tsv"), encoding="utf-8") as f:
        for line in f:
            name, grows, what, major, build = line.rstrip("\n").split("\t")
            cases.append({"name": name, "grows": grows == "grows", "what": what, "major": major, "build": build})
    return cases


def read_results(results):
    """The files of the results folder, each parsed."""
    machine = load(results, "machine.json", {})
    cases = cases_of(results)
    module = timings(load(results, "module.json"))
    module_bytes = timings(load(results, "module_bytes.json"))
    heap = load(results, "heap.json", {})
    cg = load(results, "callgrind.json", {"runs": []})
    bench = timings(load(results, "bench.json"))
    cli = load(results, "cli.json", [])
    jsonload = {r["items"]: r for r in load(results, "jsonload.json", [])}
    validate_times = []
    if os.path.exists(os.path.join(results, "validate.txt")):
        validate_times = sorted(float(t) for t in open(os.path.join(results, "validate.txt")).read().split())
    with open(os.path.join(results, "check.txt"), encoding="utf-8") as f:
        check = f.read()
    alloc_refs = open(os.path.join(results, "alloc_refs.txt"), encoding="utf-8").read().strip()
    return types.SimpleNamespace(machine=machine, cases=cases, module=module, module_bytes=module_bytes,
                                 heap=heap, cg=cg, bench=bench, cli=cli, jsonload=jsonload,
                                 validate_times=validate_times, check=check, alloc_refs=alloc_refs)


def pair(source, case, n):
    """A case's module and floor timings at n items, or None where one is missing."""
    m = source.get(f"module/{case}/{n}")
    f = source.get(f"floor/{case}/{n}")
    if not m or not f or "ns" not in m or "ns" not in f:
        return None
    return m, f


def module_figures(cases, module):
    """The module's time against its floor's, and its cost per item as the selection grows."""
    ratio_rows = []
    for c in cases:
        for n in SIZES:
            p = pair(module, c["name"], n)
            if p:
                ratio_rows.append((c["name"], n, p[0]["ns"] / p[1]["ns"]))
    worst_ratio = max(ratio_rows, key=lambda r: r[2]) if ratio_rows else None
    best_ratio = min(ratio_rows, key=lambda r: r[2]) if ratio_rows else None

    growth_rows = []
    for c in cases:
        a, b = module.get(f"module/{c['name']}/1000"), module.get(f"module/{c['name']}/1000000")
        if a and b and "ns" in a and "ns" in b:
            if c["grows"]:
                growth_rows.append((c["name"], (b["ns"] / 1e6) / (a["ns"] / 1e3), a["ns"] / 1e3, b["ns"] / 1e6))
            else:
                growth_rows.append((c["name"], b["ns"] / a["ns"], None, None))
    growth_ok = bool(growth_rows) and all(g[1] <= GROWTH_TARGET for g in growth_rows if g[2] is not None)
    worst_growth = max((g for g in growth_rows if g[2] is not None), key=lambda g: g[1], default=None)
    return types.SimpleNamespace(worst_ratio=worst_ratio, best_ratio=best_ratio, growth_rows=growth_rows,
                                 growth_ok=growth_ok, worst_growth=worst_growth)


def heap_figures(heap):
    """The runs whose heap blocks exceed what the module may hold."""
    def allowed(row):
        old_copy = row["name"] in ("Items_Active", "Items_DeActive") or row["name"].startswith("Items_Active")
        return 1 if (old_copy and int(row["major"]) <= 7) else 0

    heap_rows = heap.get("cases", []) + heap.get("servers", [])
    heap_bad = [r for r in heap_rows if r["module_blocks"] > allowed(r) or r["process_blocks"] > allowed(r)
                or r["module_frees"] != r["module_blocks"]]
    heap_ok = bool(heap_rows) and not heap_bad and heap.get("counter_self_test", False)
    return types.SimpleNamespace(heap_rows=heap_rows, heap_bad=heap_bad, heap_ok=heap_ok)


def bench_figures(bench):
    """The bench's cost per command, 1,000,000 items against 1,000."""
    bench_growth = []
    for mix in ("items_active", "select", "add"):
        a, b = bench.get(f"commands/{mix}/1000"), bench.get(f"commands/{mix}/1000000")
        if a and b and "ns" in a and "ns" in b:
            pa = a["ns"] / a["commands"]
            pb = b["ns"] / b["commands"]
            bench_growth.append((mix, pa, pb, pb / pa))
    bench_ok = bool(bench_growth) and all(g[3] <= BENCH_GROWTH_TARGET for g in bench_growth)
    worst_bench = max(bench_growth, key=lambda g: g[3], default=None)
    return types.SimpleNamespace(bench_growth=bench_growth, bench_ok=bench_ok, worst_bench=worst_bench)


def instruction_figures(cg):
    """The callgrind runs by case and size, the floors by case, and the module's
    instructions against its floor's."""
    runs = {(r.get("case"), r.get("items")): r for r in cg["runs"] if not r.get("floor")}
    floors = {r.get("case"): r for r in cg["runs"] if r.get("floor")}
    ir_runs = {(r.get("case"), r.get("items")): r for r in cg["runs"] if not r.get("floor")}
    ir_rows = []
    for r in cg["runs"]:
        if r.get("floor") and r.get("total"):
            m = ir_runs.get((r.get("case"), 1000))
            if m:
                ir_rows.append((r["case"], m["total"] / r["total"]))
    worst_ir = max(ir_rows, key=lambda r: r[1], default=None)
    ir_ok = bool(ir_rows) and all(r[1] <= IR_RATIO_TARGET for r in ir_rows)
    return types.SimpleNamespace(runs=runs, floors=floors, worst_ir=worst_ir, ir_ok=ir_ok)


def scene_figures(bench, cli, jsonload, validate_times):
    """Scene files at each size: the load, the command's run and memory, and
    their targets."""
    cli_by = {r["items"]: r for r in cli if not r.get("skipped")}
    scene_rows = []
    for n in SCENE_SIZES:
        ld, rd, pl = bench.get(f"load/{n}"), bench.get(f"read/{n}"), bench.get(f"pipeline/{n}")
        js, run = jsonload.get(n), cli_by.get(n)
        if not (ld and "ns" in ld and js):
            continue
        scene_rows.append({"items": n, "bytes": ld.get("bytes", 0), "load": ld["ns"] / 1e9, "load_cv": ld.get("cv"),
                           "read": rd["ns"] / 1e9 if rd and "ns" in rd else None,
                           "scene": bench.get(f"load_scene/{n}", {}).get("ns", 0) / 1e9 or None,
                           "json": js["seconds"], "pipeline": pl["ns"] / 1e9 if pl and "ns" in pl else None,
                           "run": run["seconds"] if run else None, "rss": run["max_rss_kb"] * 1024 if run else None,
                           "report": run.get("report_bytes") if run else None,
                           # each run against the load of the same file measured right after it
                           "run_load": run.get("paired_load", ld["ns"] / 1e9) if run else None,
                           "run_ratio": run.get("ratio", run["seconds"] / (ld["ns"] / 1e9)) if run else None})
    load_ok = len(scene_rows) == len(SCENE_SIZES) and all(r["load"] <= LOAD_TARGET * r["json"] for r in scene_rows)
    worst_load = max(scene_rows, key=lambda r: r["load"] / r["json"], default=None)
    big = next((r for r in scene_rows if r["items"] == 1000000 and r["run"]), None)
    small = next((r for r in scene_rows if r["items"] == 1000 and r["pipeline"]), None)
    run_ok = bool(big) and big["run_ratio"] <= RUN_TARGET
    memory_ok = bool(big) and big["rss"] <= MEMORY_TARGET * big["bytes"]
    item_growth = (big["pipeline"] / big["items"]) / (small["pipeline"] / small["items"]) if big and small and big["pipeline"] else None
    item_ok = item_growth is not None and item_growth <= ITEM_GROWTH_TARGET
    validate_median = validate_times[len(validate_times) // 2] if validate_times else None
    return types.SimpleNamespace(scene_rows=scene_rows, load_ok=load_ok, worst_load=worst_load, big=big,
                                 run_ok=run_ok, memory_ok=memory_ok, item_growth=item_growth,
                                 item_ok=item_ok, validate_median=validate_median)


def write_introduction(w, machine):
    """The page's opening and the machine it was measured on."""
    w("# Performance")
    w("")
    w("What an activation of the module costs and how that grows with the selection, and what the host")
    w("bench costs around it up to a million items, measured by `tools/perf.sh`, which writes this")
    w("page. Do not edit it by hand: run the script again.")
    w("")
    if machine.get("quick"):
        w("> **Quick run** (`VENDRIX_PERF_QUICK=1`): short timings, figures rough.")
        w("")
    w("## Machine")
    w("")
    w("| | |")
    w("|---|---|")
    for key, label in (("date", "Date"), ("cpu", "CPU"), ("cores", "Cores"), ("memory", "Memory"),
                       ("kernel", "Kernel"), ("compiler", "Compiler"), ("build_type", "Build type"),
                       ("benchmark", "Google Benchmark"), ("valgrind", "Valgrind"), ("load", "Load average at start"),
                       ("commit", "Commit")):
        w(f"| {label} | {machine.get(key, '?')} |")
    w("")
    w("The machine is a virtual one shared with other work, so timings carry noise; each timing is the")
    w("median of several repetitions run in random order (its coefficient of variation is given). The")
    w("instruction counts do not depend on the load and repeat exactly. (Debian's Google Benchmark")
    w("library calls itself a debug build; that concerns only its own loop around each iteration, the")
    w("same for a module run and its floor.)")
    w("")


def write_targets(w, ratios, heaps, benches, instructions, scenes):
    """Each target with this run's figure and whether it was met."""
    worst_ratio, best_ratio = ratios.worst_ratio, ratios.best_ratio
    worst_growth, growth_ok = ratios.worst_growth, ratios.growth_ok
    heap_rows, heap_bad, heap_ok = heaps.heap_rows, heaps.heap_bad, heaps.heap_ok
    worst_bench, bench_ok = benches.worst_bench, benches.bench_ok
    worst_ir, ir_ok = instructions.worst_ir, instructions.ir_ok
    worst_load, load_ok = scenes.worst_load, scenes.load_ok
    big, run_ok, memory_ok = scenes.big, scenes.run_ok, scenes.memory_ok
    item_growth, item_ok, validate_median = scenes.item_growth, scenes.item_ok, scenes.validate_median
    w("## Targets")
    w("")
    w("| target | figure | |")
    w("|---|---|---|")
    if worst_ir:
        w(f"| module/floor instructions at most {IR_RATIO_TARGET:g} on every case (1,000 items) | worst "
          f"{worst_ir[1]:.2f} ({worst_ir[0]}) | {verdict(ir_ok)} |")
    if worst_growth:
        w(f"| module cost per item at 1,000,000 items within {GROWTH_TARGET:g}× the cost at 1,000 | worst "
          f"{worst_growth[1]:.2f}× ({worst_growth[0]}) | {verdict(growth_ok)} |")
    heap_fig = "no block but the old-host copy" if heap_ok else f"{len(heap_bad)} runs over the allowance"
    w(f"| module heap blocks per activation: none, except one copy on hosts of major version 7 or less | "
      f"{heap_fig} ({len(heap_rows)} runs) | {verdict(heap_ok)} |")
    if worst_bench:
        w(f"| bench cost per command at 1,000,000 items within {BENCH_GROWTH_TARGET:g}× the cost at 1,000 | worst "
          f"{worst_bench[3]:.2f}× (\"{worst_bench[0]}\") | {verdict(bench_ok)} |")
    if worst_load:
        w(f"| scene load at most {LOAD_TARGET:g}× Python's `json.load` of the same file, every size | worst "
          f"{worst_load['load'] / worst_load['json']:.2f}× ({fmt_int(worst_load['items'])} items) | {verdict(load_ok)} |")
    if big:
        w(f"| `layoutsim run` at 1,000,000 items within {RUN_TARGET:g}× its own scene load | {big['run']:.2f} s against "
          f"{big['run_load']:.2f} s: {big['run_ratio']:.2f}× | {verdict(run_ok)} |")
        w(f"| its peak memory within {MEMORY_TARGET:g}× the scene file | {big['rss'] / 1e6:.0f} MB against "
          f"{big['bytes'] / 1e6:.1f} MB: {big['rss'] / big['bytes']:.2f}× | {verdict(memory_ok)} |")
    if item_growth is not None:
        w(f"| its cost per item at 1,000,000 items within {ITEM_GROWTH_TARGET:g}× the cost at 1,000 (in-process) | "
          f"{item_growth:.2f}× | {verdict(item_ok)} |")
    if validate_median is not None:
        w(f"| `layoutsim validate` natively under {VALIDATE_TARGET:g} s | {validate_median:.2f} s | "
          f"{verdict(validate_median < VALIDATE_TARGET)} |")
    w("")
    if worst_ratio:
        w(f"The module's time against its floor's is a figure to watch, no longer a target: from "
          f"{best_ratio[2]:.2f} to {worst_ratio[2]:.2f} ({worst_ratio[0]}, {fmt_int(worst_ratio[1])} items) this run; "
          f"its instructions and its cost per item above are what it is held to.")
        w("")


def write_module_against_floor(w, cases, module, check, growth_rows):
    """Section 1: each case's time against its floor's, and the growth per item."""
    w("## 1. The module against its floor")
    w("")
    w("`vendrix_perf` links the module's sources and reaches its servers through `_mod_descrip`'s table.")
    w("The host (`perf/module/mini_host.cpp`) answers every service from flat arrays indexed by the item's")
    w("position, and its `evaluate` only counts the bytes of the command, eight at a time as the C")
    w("library's string functions read. Beside each case runs its *floor*: the same lookups, queries,")
    w("toolkit calls and `evaluate` calls in the same order, with command texts prepared beforehand.")
    w("Before any timing, `vendrix_perf check` proves for every case and size that module and floor make")
    w("the same host calls (a digest of every call, its arguments and every command byte):")
    w("")
    w("```")
    w(check.rstrip())
    w("```")
    w("")
    w("The selection is n objects in scene order. Times are per activation (CPU time, median); the ratio")
    w("is module over floor, reported as it comes (the targets are the instructions and the growth).")
    w("")
    for c in cases:
        w(f"**{c['name']}**: {c['what']} (major {c['major']}, build {c['build']}).")
        w("")
        w("| items | commands | module | floor | ratio | module per item | floor per item | cv module / floor |")
        w("|---:|---:|---:|---:|---:|---:|---:|---:|")
        for n in SIZES:
            p = pair(module, c["name"], n)
            if not p:
                w(f"| {fmt_int(n)} | | | | not measured | | | |")
                continue
            m, f = p
            r = m["ns"] / f["ns"]
            mark = ""
            cv = f"{100 * m.get('cv', 0):.1f}% / {100 * f.get('cv', 0):.1f}%" if "cv" in m else ""
            w(f"| {fmt_int(n)} | {fmt_int(m['commands'])} | {fmt_ns(m['ns'])} | {fmt_ns(f['ns'])} | {r:.2f}{mark} | "
              f"{fmt_ns(m['ns'] / n)} | {fmt_ns(f['ns'] / n)} | {cv} |")
        w("")

    w("### Growth")
    w("")
    w("| case | per item at 1,000 | per item at 1,000,000 | 1,000,000 / 1,000 | |")
    w("|---|---:|---:|---:|---|")
    for name, g, a, b in growth_rows:
        if a is None:
            w(f"| {name} | | | {g:.2f} (whole activation) | constant cost: three commands whatever the selection |")
        else:
            w(f"| {name} | {fmt_ns(a)} | {fmt_ns(b)} | {g:.2f} | {'within' if g <= GROWTH_TARGET else 'over'} {GROWTH_TARGET:g} |")
    w("")


def write_instructions(w, cases, runs, floors):
    """Section 2: the instruction counts of callgrind."""
    w("## 2. Instructions (callgrind)")
    w("")
    w("One activation per case and size, collected with `--toggle-collect=perf_activate` (a warm-up")
    w("activation before it is not collected), environment emptied with `env -i`. The host's")
    w("instructions are those of the functions of `perf/module/mini_host.cpp` (`perf::` and `perf_activate`),")
    w("which call nothing outside that file; everything else that ran is the module's own work: its code,")
    w("and the C library functions it called. By hand: `valgrind --tool=callgrind")
    w("--toggle-collect=perf_activate build/native/vendrix_perf probe CASE N`, then")
    w("`callgrind_annotate --inclusive=no` and subtract the lines of the `perf::` functions from PROGRAM")
    w("TOTALS.")
    w("")
    w("The last column is the count's counterpart of the time ratio: every instruction of the")
    w("activation over every instruction of the floor's run (`probe-floor`, `--toggle-collect=perf_floor`),")
    w("at 1,000 items.")
    w("")
    w("| case | module Ir, 1 item | 1,000 | 100,000 | 1,000,000 | module Ir per item | host Ir per item | of the module's: C library | activation / floor |")
    w("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    slopes = {}
    for c in cases:
        rs = [runs.get((c["name"], n)) for n in SIZES]
        if not all(rs):
            w(f"| {c['name']} | not measured ||||||||")
            continue
        a, b = rs[1], rs[3]
        slope = (b["module"] - a["module"]) / (1000000 - 1000)
        host_slope = (b["host"] - a["host"]) / (1000000 - 1000)
        lib_share = b["library"] / b["module"] if b["module"] else 0
        slopes[c["name"]] = slope
        per = f"{slope:.1f}" if c["grows"] else "0 (constant)"
        hper = f"{host_slope:.1f}" if c["grows"] else "0"
        fl = floors.get(c["name"])
        ir_ratio = f"{rs[1]['total'] / fl['total']:.2f}" if fl and fl["total"] else "n/a"
        w(f"| {c['name']} | {fmt_int(rs[0]['module'])} | {fmt_int(rs[1]['module'])} | {fmt_int(rs[2]['module'])} | "
          f"{fmt_int(rs[3]['module'])} | {per} | {hper} | {100 * lib_share:.0f}% | {ir_ratio} |")
    w("")
    if "Items_Active.all" in slopes and "Items_Active.none" in slopes:
        walked = slopes["Items_Active.none"]
        changed = slopes["Items_Active.all"] - walked
        w(f"Items_Active: **{walked:.1f}** module instructions per walked item (nothing changed) and **{changed:.1f}**")
        w("more per changed item (its \"SelectItem\", \"ItemActive 1\" and, in the restore, its \"AddToSelection\").")
        w("In the other growing cases every item is changed, so their figure per item is walk and change together.")
        w("")
    w("Where the module's instructions go, at 1,000 items (per item, the five largest):")
    w("")
    w("| case | functions (module Ir per item) |")
    w("|---|---|")
    for c in cases:
        r = runs.get((c["name"], 1000))
        if not r:
            continue
        top = [t for t in r["top"] if t["side"] != "host" and t["ir"] >= 100][:5]
        per = "; ".join(f"`{short_name(t['function'])}` {t['ir'] / 1000:.1f}" for t in top)
        w(f"| {c['name']} | {per} |")
    w("")


def write_byte_reads(w, cases, module, module_bytes):
    """Section 3: the ratios against a host that reads byte by byte."""
    w("## 3. The same against a host that reads byte by byte")
    w("")
    w("`vendrix_perf_bytes` is `vendrix_perf` with an `evaluate` that counts one byte at a time. The")
    w("module's code is the same; what changes is how the host reads the text the module has only just")
    w("written (see *Where the time goes*).")
    w("")
    w("| case | ratio, 1,000 items, 8-byte reads | byte reads | ratio, 1,000,000 items, 8-byte reads | byte reads |")
    w("|---|---:|---:|---:|---:|")
    for c in cases:
        cells = []
        for n in (1000, 1000000):
            for src in (module, module_bytes):
                p = pair(src, c["name"], n)
                cells.append(f"{p[0]['ns'] / p[1]['ns']:.2f}" if p else "n/a")
        w(f"| {c['name']} | {' | '.join(cells)} |")
    w("")


def write_heap(w, heap, heap_bad, alloc_refs):
    """Section 4: the heap blocks of each activation."""
    w("## 4. Heap blocks")
    w("")
    w("Counted in the benchmark process two ways: the module's own calls (its object files are linked")
    w("with `-Wl,--wrap` for `malloc`, `calloc`, `realloc` and `free`; no other object file of the program")
    w("calls them directly), and every block the process asks for while an activation runs (`malloc` and")
    w("friends replaced for the whole process; the minimal host allocates nothing, so these are the")
    w("module's too, including any the C library makes for it). Self-test of the process counter (it sees")
    w(f"a `new`): **{'passed' if heap.get('counter_self_test') else 'FAILED'}**.")
    w("")
    w("| case | major | blocks per activation at 1 / 1,000 / 100,000 / 1,000,000 items | freed | process-wide | floor |")
    w("|---|---:|---|---|---|---|")
    by_case = {}
    for r in heap.get("cases", []):
        by_case.setdefault(r["name"], []).append(r)
    for name, rows in by_case.items():
        rows.sort(key=lambda r: r["items"])
        w(f"| {name} | {rows[0]['major']} | {' / '.join(str(r['module_blocks']) for r in rows)} | "
          f"{' / '.join(str(r['module_frees']) for r in rows)} | {' / '.join(str(r['process_blocks']) for r in rows)} | "
          f"{' / '.join(str(r['floor_blocks']) for r in rows)} |")
    w("")
    servers = heap.get("servers", [])
    with_blocks = [r for r in servers if r["module_blocks"] or r["process_blocks"]]
    hosts = sorted({(r["major"], r["build"]) for r in servers})
    idle = [r for r in servers if not r.get("commands")]
    idle_text = "; ".join(f"{r['name']} on major {r['major']}" for r in idle) or "none"
    w(f"Every server of the table, over 1,000 items in mixed states, on the hosts "
      f"{', '.join(f'major {m} build {b}' for m, b in hosts)} ({len(servers)} runs; each dialog confirmed, with "
      f"the first control set to entry 1 where it is a choice). Runs that sent no command: {idle_text}. Blocks:")
    w("")
    if with_blocks:
        for r in with_blocks:
            w(f"- {r['name']}, major {r['major']} build {r['build']}: {r['module_blocks']} block of "
              f"{fmt_int(r['module_bytes'])} bytes, {r['module_frees']} freed")
    else:
        w("- no server allocated anything")
    w("")
    w("Allocation functions that the module's object files reference at all (`nm -u`):")
    w("")
    w("```")
    w(alloc_refs or "(none)")
    w("```")
    w("")
    if heap_bad:
        w("Runs over the allowance:")
        w("")
        for r in heap_bad:
            w(f"- {r['name']} major {r['major']} build {r['build']}, {r['items']} items: {r['module_blocks']} blocks, "
              f"{r['module_frees']} freed, {r['process_blocks']} process-wide")
        w("")


def write_bench(w, bench, bench_growth):
    """Section 5: the host bench's cost per command and end to end."""
    w("## 5. The host bench")
    w("")
    w("`vendrix_perf_layoutsim` runs command texts through `sim::evaluateCommands` with the call log")
    w("off, over a flat scene of n objects. Each iteration times the host's set-up alone (its ID index,")
    w("selection and copy of the scene's state) and then the run with the commands, and counts the")
    w("difference.")
    w("")
    w("| commands | per command, 1,000 items | commands per second | per command, 1,000,000 items | commands per second | 1,000,000 / 1,000 |")
    w("|---|---:|---:|---:|---:|---:|")
    labels = {"items_active": "Items_Active's transcript (\"SelectItem\", \"ItemActive 1\", then the restore)",
              "select": "\"SelectItem\" of each item", "add": "one \"SelectItem\", then \"AddToSelection\" of each other item"}
    for mix, pa, pb, g in bench_growth:
        w(f"| {labels[mix]} | {fmt_ns(pa)} | {fmt_int(1e9 / pa)} | {fmt_ns(pb)} | {fmt_int(1e9 / pb)} | {g:.2f} |")
    w("")
    setup_small = bench.get("commands/items_active/1000", {}).get("setup_s")
    setup_large = bench.get("commands/items_active/1000000", {}).get("setup_s")
    if setup_small and setup_large:
        w(f"Set-up of one run, outside the figures above: {fmt_ns(setup_small * 1e9)} at 1,000 items, "
          f"{fmt_ns(setup_large * 1e9)} at 1,000,000 ({fmt_ns(setup_large * 1e9 / 1e6)} per item).")
        w("")
    live = [(n, bench.get(f"commands/add_live/{n}")) for n in (1000, 10000)]
    if all(v and "ns" in v for _, v in live):
        a, b = (v["ns"] / v["commands"] for _, v in live)
        w(f"With the live selected-items list of old hosts (`liveSelection`), \"AddToSelection\" costs "
          f"{fmt_ns(a)} per command at 1,000 items and {fmt_ns(b)} at 10,000 ({b / a:.1f}×).")
        w("")
    w("Items_Active over n inactive, selected objects, end to end through the built `Vendrix.so`:")
    w("")
    w("| run | 1,000 items | 1,000,000 items | commands at 1,000,000 |")
    w("|---|---:|---:|---:|")
    for kind, label in (("run_once", "`sim::runOnce` (loads the module each time; a `RunResult` with both scenes in full)"),
                        ("session", "`sim::Session::run` on a flat scene (module loaded once)")):
        a, b = bench.get(f"{kind}/Items_Active/1000"), bench.get(f"{kind}/Items_Active/1000000")
        if a and b and "ns" in a and "ns" in b:
            w(f"| {label} | {fmt_ns(a['ns'])} | {fmt_ns(b['ns'])} | {fmt_int(b['commands'])} |")
    w("")


def write_scenes(w, scene_rows, big, validate_times):
    """Section 6: scene files at scale, and the validator's time."""
    w("## 6. Scene files at scale")
    w("")
    w("Scene files of n inactive objects, all selected, written by `sim::writeSceneFile` (one item a")
    w("line). Measured side by side in one run: reading the file's bytes (`read`, into a buffer), the")
    w("load as `layoutsim run` does it (parse, schema checks, the flat scene built), the load into a")
    w("`sim::Scene` as the library's callers get it, Python's `json.load` of the same file")
    w("(`/usr/bin/python3`, median of its runs), the whole of `layoutsim run Items_Active --scene FILE`")
    w("in-process (load, activation, text report to a stream that drops it), and the command itself")
    w("(wall time, median of its runs, report to a file; peak resident memory from `/usr/bin/time -v`,")
    w("the largest of its runs). Each run of the command is followed by a load of the same file in the")
    w("bench, and \"run / load\" is the median of those pairs' ratios, so that a change in the machine's")
    w("load between the two measurements does not move it.")
    w("")
    w("| items | scene file | read | load | load / json.load | load / read | load as a Scene | json.load | in-process run | per item | `layoutsim run` | run / load | peak memory | memory / file |")
    w("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    def seconds(v):
        return fmt_ns(v * 1e9) if v is not None else "n/a"

    for r in scene_rows:
        per_item = seconds(r["pipeline"] / r["items"]) if r["pipeline"] else "n/a"
        over_read = f"{r['load'] / r['read']:.0f}" if r["read"] else "n/a"
        run = f"{r['run']:.3f} s" if r["run"] is not None else "n/a"
        run_ratio = f"{r['run_ratio']:.2f}" if r["run"] is not None else "n/a"
        rss = f"{r['rss'] / 1e6:.0f} MB" if r["rss"] else "n/a"
        rss_ratio = f"{r['rss'] / r['bytes']:.2f}" if r["rss"] else "n/a"
        w(f"| {fmt_int(r['items'])} | {r['bytes'] / 1e6:.1f} MB | {seconds(r['read'])} | {seconds(r['load'])} | "
          f"{r['load'] / r['json']:.2f} | {over_read} | {seconds(r['scene'])} | {seconds(r['json'])} | "
          f"{seconds(r['pipeline'])} | {per_item} | {run} | {run_ratio} | {rss} | {rss_ratio} |")
    w("")
    if big and big["pipeline"] and big["run"]:
        w(f"At 1,000,000 items `layoutsim run` writes a report of {big['report'] / 1e6:.0f} MB (three million transcript "
          f"lines, a million change rows, the selection). In-process the run takes {big['pipeline']:.2f} s, of which the "
          f"load is {big['load']:.2f} s and the activation and report {big['pipeline'] - big['load']:.2f} s. The command "
          f"took {big['run']:.2f} s beside loads of {big['run_load']:.2f} s measured with it; besides the same work it "
          f"starts, loads the module, writes the report to a file and exits. At 1,000 items the command's start is most "
          f"of its time.")
        w("")
    if validate_times:
        w(f"`layoutsim validate --seed 1` natively: {', '.join(f'{t:.2f} s' for t in validate_times)}.")
        w("")


def write_findings(w, cases, runs, floors, module, module_bytes, bench_growth):
    """Where the time goes: the findings of this run."""
    w("## Where the time goes")
    w("")
    for paragraph in analysis(cases, runs, floors, module, module_bytes, pair, bench_growth):
        w(paragraph)
        w("")


def main(argv):
    results, output = argv[1], argv[2]
    r = read_results(results)
    ratios = module_figures(r.cases, r.module)
    heaps = heap_figures(r.heap)
    benches = bench_figures(r.bench)
    instructions = instruction_figures(r.cg)
    scenes = scene_figures(r.bench, r.cli, r.jsonload, r.validate_times)

    lines = []
    w = lines.append
    write_introduction(w, r.machine)
    write_targets(w, ratios, heaps, benches, instructions, scenes)
    write_module_against_floor(w, r.cases, r.module, r.check, ratios.growth_rows)
    write_instructions(w, r.cases, instructions.runs, instructions.floors)
    write_byte_reads(w, r.cases, r.module, r.module_bytes)
    write_heap(w, r.heap, heaps.heap_bad, r.alloc_refs)
    write_bench(w, r.bench, benches.bench_growth)
    write_scenes(w, scenes.scene_rows, scenes.big, r.validate_times)
    shuffled_section(results, r.bench, w)
    write_findings(w, r.cases, instructions.runs, instructions.floors, r.module, r.module_bytes, benches.bench_growth)
    with open(output, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))
    return 0


SHUFFLED_RUN_TARGET = 1.0     # layoutsim run against json.load of the same file, every server
SHUFFLED_GROWTH_TARGET = 1.3  # its cost per item, 1,000,000 items against 1,000
SHUFFLED_MEMORY_TARGET = 1.3  # its peak memory against the file


def shuffled_section(results, bench, w):
    """Section 7: scenes selected in the user's order, and files with a fault."""
    rows = load(results, "shuffled.json", [])
    loads = timings(load(results, "shuffled-load.json"))
    errors = sorted((b for name, b in bench.items() if name.startswith("load_error/") and "ns" in b),
                    key=lambda b: b["items"])
    if not rows and not errors:
        return
    w("## 7. Selections in the user's order, and files with a fault")
    w("")
    w("A selection made by hand is in no order of the scene's. These scenes hold n items (objects, with")
    w("a light every 20 and a camera every 50, points, drawing modes and display levels set), all")
    w("selected in a shuffled order (`vendrix_perf_layoutsim write-scene N FILE shuffled`). Each run of")
    w("`layoutsim run SERVER --scene FILE` (wall time, report to /dev/null) is paired with Python's")
    w("`json.load` of the same file right after it (`/usr/bin/python3 -c 'import json, sys;")
    w("json.load(open(sys.argv[1]))' FILE`, start-up included); \"run / json.load\" is the median of the")
    w("pairs' ratios. Peak memory is the largest of the runs (`/usr/bin/time -v`).")
    w("")
    if loads:
        w("| items | scene file | load | MB/s |")
        w("|---:|---:|---:|---:|")
        for name, b in sorted(loads.items(), key=lambda kv: kv[1].get("items", 0)):
            if name.startswith("load/") and "ns" in b:
                w(f"| {fmt_int(int(b['items']))} | {b['bytes'] / 1e6:.1f} MB | {fmt_ns(b['ns'])} | "
                  f"{b['bytes'] / (b['ns'] / 1e9) / 1e6:.0f} |")
        w("")
    if rows:
        w("| server | items | scene file | `layoutsim run` | json.load | run / json.load | peak memory | memory / file |")
        w("|---|---:|---:|---:|---:|---:|---:|---:|")
        worst_ratio = worst_memory = 0.0
        for r in rows:
            memory = r["max_rss_kb"] * 1024 / r["scene_bytes"]
            if r["items"] == 1000000:
                worst_ratio = max(worst_ratio, r["ratio"])
                worst_memory = max(worst_memory, memory)
            w(f"| {r['server']} | {fmt_int(r['items'])} | {r['scene_bytes'] / 1e6:.1f} MB | {r['seconds']:.3f} s | "
              f"{r['json_load']:.3f} s | {r['ratio']:.2f} | {r['max_rss_kb'] / 1e3:.0f} MB | {memory:.2f} |")
        w("")
        # The cost per item in-process: the command's start is most of a small run's wall time.
        w("The cost per item is measured in-process, where a small run is not mostly the start of a")
        w("process: the scene's load (`load/n`) and then the server's run, its changes, its postcondition")
        w("and its text report (`after_load/SERVER/n`, the report to a stream that drops it), median of")
        w("their repetitions.")
        w("")
        w("| server | per item at 1,000 | at 100,000 | at 1,000,000 | 1,000,000 / 1,000 | of which the load, at 1,000,000 |")
        w("|---|---:|---:|---:|---:|---:|")
        worst_growth = 0.0
        for server in dict.fromkeys(r["server"] for r in rows):
            name = server.split()[0]
            per_item, load_share = {}, None
            for n in (1000, 100000, 1000000):
                a, b = loads.get(f"load/{n}", {}), loads.get(f"after_load/{name}/{n}", {})
                if "ns" in a and "ns" in b:
                    per_item[n] = (a["ns"] + b["ns"]) / n
                    if n == 1000000:
                        load_share = a["ns"] / (a["ns"] + b["ns"])
            growth = per_item[1000000] / per_item[1000] if 1000 in per_item and 1000000 in per_item else None
            worst_growth = max(worst_growth, growth or 0)
            cells = [fmt_ns(per_item[n]) if n in per_item else "n/a" for n in (1000, 100000, 1000000)]
            w(f"| {server} | {' | '.join(cells)} | {'n/a' if growth is None else f'{growth:.2f}'} | "
              f"{'n/a' if load_share is None else f'{load_share:.0%}'} |")
        w("")
        every = load(results, "every-server.json", [])
        if every:
            w("Every server on the 1,000,000-item scene, fewer pairs each (the dialogs with the script shown,")
            w("which changes every selected item):")
            w("")
            w("| server | script | `layoutsim run` | json.load | run / json.load | peak memory | memory / file |")
            w("|---|---|---:|---:|---:|---:|---:|")
            for r in every:
                memory = r["max_rss_kb"] * 1024 / r["scene_bytes"]
                worst_ratio = max(worst_ratio, r["ratio"])
                worst_memory = max(worst_memory, memory)
                script = f"`{r['script']}`" if r["script"] else ""
                w(f"| {r['server']} | {script} | {r['seconds']:.3f} s | {r['json_load']:.3f} s | {r['ratio']:.2f} | "
                  f"{r['max_rss_kb'] / 1e3:.0f} MB | {memory:.2f} |")
            w("")
        w("| target, at 1,000,000 items, every server | worst | |")
        w("|---|---|---|")
        w(f"| `layoutsim run` at most {SHUFFLED_RUN_TARGET:g}× `json.load` of the file | {worst_ratio:.2f}× | "
          f"{verdict(worst_ratio <= SHUFFLED_RUN_TARGET)} |")
        w(f"| its cost per item within {SHUFFLED_GROWTH_TARGET:g}× the cost at 1,000 items (in-process) | "
          f"{worst_growth:.2f}× | {verdict(0 < worst_growth <= SHUFFLED_GROWTH_TARGET)} |")
        w(f"| its peak memory within {SHUFFLED_MEMORY_TARGET:g}× the file | {worst_memory:.2f}× | "
          f"{verdict(worst_memory <= SHUFFLED_MEMORY_TARGET)} |")
        w("")
    if errors:
        w("A scene file of n items (section 6's kind) with one wrong `\"kind\"` in its last item: the time the")
        w("reader takes to name the fault (`load_error/n`), against the load of a good file of that size")
        w("where the bench has one. The reader checks each value as the parser meets it, so a fault costs")
        w("no more than reading the file up to it, and then the rest of the file for faults of the JSON itself.")
        w("")
        w("| items | file | time to the error line | good file's load | error line |")
        w("|---:|---:|---:|---:|---|")
        for b in errors:
            good = bench.get(f"load/{int(b['items'])}", {})
            w(f"| {fmt_int(int(b['items']))} | {b['bytes'] / 1e6:.1f} MB | {fmt_ns(b['ns'])} | "
              f"{fmt_ns(good['ns']) if 'ns' in good else 'n/a'} | `{b.get('label', '')}` |")
        w("")


def source_has(relative, pattern):
    """Whether a source file of the tree still holds a construct a finding names."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", relative)
    if not os.path.exists(path):
        return False
    with open(path, encoding="utf-8") as f:
        return re.search(pattern, f.read(), re.MULTILINE) is not None


def analysis(cases, runs, floors, module, module_bytes, pair, bench_growth):
    """The findings, with the figures of this run; a finding about a piece of
    source is given only while the source still has that piece."""
    out = []
    digit_loop = source_has("module/commands.cpp", r"text\[pos\] = kDigits")
    changing = [c["name"] for c in cases if c["grows"] and c["name"] != "Items_Active.none"]
    wide, narrow = [], []
    for name in changing:
        a, b = pair(module, name, 1000), pair(module_bytes, name, 1000)
        if a and b and name != "SubP_DispLvl2":
            wide.append(a[0]["ns"] / a[1]["ns"])
            narrow.append(b[0]["ns"] / b[1]["ns"])
    if wide:
        text = (
            "- **Text written just before the host reads it.** For every changed item the module builds a\n"
            "  \"SelectItem \" text (and, in the restore, an \"AddToSelection \" one) on the stack and hands it\n"
            "  straight to `evaluate`"
            + (" (`Items_IdText` stores the eight digits one byte at a time, the prefix\n"
               "  goes in as a few wider stores)" if digit_loop else ", in several stores") +
            ". The host reads the text eight bytes at a time, and a load that spans several\n"
            "  stores still in flight must wait until they reach the cache. The floor reads texts written\n"
            "  long before and never waits. How much of the ratio this is shows in section 3: at 1,000 items\n"
            f"  the changing passes (SubP_DispLvl2 aside) run at {min(wide):.2f} to {max(wide):.2f} times their floor\n"
            f"  against the 8-byte host and at {min(narrow):.2f} to {max(narrow):.2f} against the byte host, with the same\n"
            "  module code. The wait is in the host's instructions, so callgrind does not see it.")
        out.append(text)
    ia = runs.get(("Items_Active.all", 1000000))
    fl = floors.get("Items_Active.all")
    if ia and ia["host"] and fl:
        ia1k = runs.get(("Items_Active.all", 1000))
        out.append(
            "- **The module's own instructions per changed item are about as many as the host's.** At\n"
            f"  1,000,000 items Items_Active.all runs {ia['module'] / 1e6:.0f} module instructions per item against\n"
            f"  {ia['host'] / 1e6:.0f} of the host's; the whole activation is {ia1k['total'] / fl['total']:.2f} times its floor's\n"
            "  instructions (section 2). Most of the module's part is the two ID texts per changed item\n"
            "  (`Items_IdText`, below).")
    sub = runs.get(("SubP_DispLvl2", 1000))
    if sub and sub["module"] and sub["library"] > sub["module"] / 2 and source_has("subpatch/subpatch_level.cpp", r"snprintf"):
        lib = sub["library"] / sub["module"]
        out.append(
            "- **`SubP_SendLevels` (subpatch/subpatch_level.cpp) writes \"SubPatchLevel D R\" with `snprintf`**:\n"
            f"  the C library's formatting is {100 * lib:.0f}% of SubP_DispLvl2's module instructions\n"
            f"  ({sub['library'] / 1000:.0f} of {sub['module'] / 1000:.0f} per object), and the reason its ratio stays high\n"
            "  against either host. Two unsigned decimals written by a small loop give the same bytes.")
    ia = runs.get(("Items_Active.all", 1000))
    if ia:
        idtext = sum(t["ir"] for t in ia["top"] if short_name(t["function"]) == "Items_IdText") / 1000
        if idtext > 40 and digit_loop:
            out.append(
                f"- **`Items_IdText` (module/commands.cpp)** takes {idtext:.0f} instructions per \"SelectItem \" text\n"
                "  in Items_Active.all (and as many again inlined in `Items_Reselect` for each \"AddToSelection \"),\n"
                "  about eight per hexadecimal digit in its loop. A branch-free conversion of the whole word (spread\n"
                "  the nibbles into the bytes of a 64-bit word, add '0', or 'A' - 10, to every byte at once, swap\n"
                "  the bytes) needs less than half as many. It lowers the counts of section 2 more than the times\n"
                "  of section 1: the loop is not what the activation waits for.")
    return out


if __name__ == "__main__":
    sys.exit(main(sys.argv))
