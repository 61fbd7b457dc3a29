#!/usr/bin/python3
"""Splits the instructions of callgrind runs of `vendrix_perf probe` into the
module's own and the host's.

Each run was collected with --toggle-collect=perf_activate, so its total is
one activation, host calls included. The host is every function of the
minimal host (perf/module/mini_host.cpp: the perf:: namespace and perf_activate);
it calls nothing outside its own file. Everything else that ran is the
module's own work: the module's functions, and the C library functions the
module called (memset, snprintf and what they call, the allocator).

    callgrind_summary.py OUT.json RUN.out [RUN.out ...]

Each RUN.out may have a RUN.json beside it: the probe's own report (case,
items, commands); it is merged into the figures.

The same split by hand: `callgrind_annotate --inclusive=no RUN.out`, then
PROGRAM TOTALS minus the lines of the functions named perf::... and
perf_activate.
"""

import json
import os
import re
import sys

MODULE_DIRS = ("/module/", "/host/", "/items/", "/axis/", "/controller/", "/subpatch/")

NAME = re.compile(r"^\((\d+)\)(?: (.*))?$")


def resolve(table, text):
    """Callgrind compresses names: '(id) name' defines, '(id)' refers."""
    m = NAME.match(text)
    if not m:
        return text
    key, name = m.group(1), m.group(2)
    if name is not None:
        table[key] = name
        return name
    return table.get(key, text)


def parse(path):
    """Exclusive Ir per (file, function), and the collected total."""
    names = {"fl": {}, "fn": {}}
    costs = {}
    totals = None
    fl = fn = None
    after_call = False
    with open(path, encoding="utf-8", errors="replace") as f:
        for raw in f:
            line = raw.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            if line.startswith("totals:") or line.startswith("summary:"):
                totals = int(line.split()[1])
                continue
            key, sep, value = line.partition("=")
            if sep and key in ("fl", "fi", "fe", "fn", "cfl", "cfi", "cfn", "ob", "cob", "calls"):
                if key == "fl":
                    fl = resolve(names["fl"], value)
                elif key in ("fi", "fe", "cfl", "cfi"):
                    resolve(names["fl"], value)
                elif key == "fn":
                    fn = resolve(names["fn"], value)
                elif key == "cfn":
                    resolve(names["fn"], value)
                elif key == "calls":
                    after_call = True
                continue
            if not (line[0].isdigit() or line[0] in "+-*"):
                continue  # other header lines
            fields = line.split()
            if after_call:
                after_call = False  # the inclusive cost of a call, not this function's own
                continue
            if len(fields) >= 2:
                costs[(fl, fn)] = costs.get((fl, fn), 0) + int(fields[1])
    return costs, totals


def is_host(function):
    return function.startswith("perf::") or function.startswith("perf_")


def summarize(path):
    costs, totals = parse(path)
    host = module_code = library = 0
    functions = []
    for (fl, fn), ir in costs.items():
        if is_host(fn or ""):
            host += ir
            side = "host"
        elif fl and any(d in fl for d in MODULE_DIRS):
            module_code += ir
            side = "module"
        else:
            library += ir
            side = "library"
        functions.append({"function": fn, "file": fl, "ir": ir, "side": side})
    functions.sort(key=lambda f: -f["ir"])
    total = host + module_code + library
    result = {
        "file": os.path.basename(path),
        "total": total,
        "totals_line": totals,
        "host": host,
        "module_code": module_code,
        "library": library,
        "module": module_code + library,
        "top": functions[:12],
    }
    meta = os.path.splitext(path)[0] + ".json"
    if os.path.exists(meta):
        with open(meta, encoding="utf-8") as f:
            result.update(json.load(f))
    return result


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    runs = [summarize(p) for p in argv[2:]]
    with open(argv[1], "w", encoding="utf-8") as f:
        json.dump({"runs": runs}, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
