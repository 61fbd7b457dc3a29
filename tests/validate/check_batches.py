#!/usr/bin/python3
"""Checks that cases run one after the other in a child report as alone.

    check_batches.py --per-process N [--per-process N]... -- COMMAND...

COMMAND is a `layoutsim validate ... --json` run. It runs once with
--cases-per-process 1 (each case in a process of its own) and once with each
N; every run must give the same report, case for case (all but the times),
the same verdict line and the same exit code. Run on a module that crashes
or hangs in some cases, this shows that such a case is named, with the same
outcome, wherever it falls among the cases a child runs, and that the cases
around it keep theirs.
"""
import argparse
import json
import subprocess
import sys


def run(command, per_process):
    result = subprocess.run(command + ["--cases-per-process", str(per_process)], capture_output=True, text=True)
    try:
        report = json.loads(result.stdout)
    except ValueError as error:
        print(f"--cases-per-process {per_process}: exit {result.returncode}, no JSON report ({error}):")
        print(result.stdout[-2000:] + result.stderr[-2000:])
        return None
    for case in report["cases"]:
        case.pop("seconds", None)
    verdict = result.stderr.rstrip().split("\n")[-1]
    return report, verdict, result.returncode


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--per-process", type=int, action="append", required=True)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command

    alone = run(command, 1)
    if alone is None:
        return 1
    report, verdict, code = alone
    statuses = {}
    for case in report["cases"]:
        statuses[case["status"]] = statuses.get(case["status"], 0) + 1
    print(f"each case alone: {verdict}, exit {code}, {statuses}")
    problems = 0
    for n in args.per_process:
        got = run(command, n)
        if got is None:
            problems += 1
            continue
        other, other_verdict, other_code = got
        if other_verdict != verdict or other_code != code:
            print(f"problem: --cases-per-process {n}: {other_verdict!r}, exit {other_code}; alone {verdict!r}, exit {code}")
            problems += 1
        if [c["id"] for c in other["cases"]] != [c["id"] for c in report["cases"]]:
            print(f"problem: --cases-per-process {n}: other cases")
            problems += 1
            continue
        for mine, theirs in zip(report["cases"], other["cases"]):
            if mine != theirs:
                print(f"problem: --cases-per-process {n}, {mine['id']}:\n  alone: {mine}\n  here:  {theirs}")
                problems += 1
        rest = {k: v for k, v in other.items() if k != "cases"}
        if rest != {k: v for k, v in report.items() if k != "cases"}:
            print(f"problem: --cases-per-process {n}: the report's totals differ")
            problems += 1
    print(f"{problems} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
