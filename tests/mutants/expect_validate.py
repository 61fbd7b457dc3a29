#!/usr/bin/python3
"""Runs `layoutsim validate ... --json` and checks which checks failed.

    expect_validate.py [--expect CODE[:STATUS]]... [--others-skipped] [--allow-skip ID]... [--exit N] -- COMMAND...

Passes when exactly the checks named by --expect have cases that did not
pass, each such case with the given status (default "failed"; "crashed",
"timed-out"), every other case passed (or, with --others-skipped, was
skipped; --allow-skip names a case that may be skipped), the exit code is 1 when anything is expected to fail and 0 when
nothing is (--exit names another), and the verdict agrees with the cases. Prints the failing cases
as validate reports them.
"""
import argparse
import json
import subprocess
import sys


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--expect", action="append", default=[])
    parser.add_argument("--others-skipped", action="store_true")
    parser.add_argument("--allow-skip", action="append", default=[])
    parser.add_argument("--exit", type=int, default=None)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command

    expected = {}
    for item in args.expect:
        code, _, status = item.partition(":")
        expected[code] = (status or "failed").replace("-", " ")

    result = subprocess.run(command, capture_output=True, text=True)
    try:
        report = json.loads(result.stdout)
    except ValueError as error:
        print(f"{' '.join(command)} exited {result.returncode} without a JSON report ({error}):")
        print(result.stdout[-4000:] + result.stderr[-4000:])
        return 1

    problems = []
    cases = report["cases"]
    if not cases:
        problems.append("the run has no cases")
    failing = {}
    for case in cases:
        status = case["status"]
        if status in ("passed", "skipped"):
            continue
        failing.setdefault(case["code"], []).append(case)
        print(f"{status.upper():10} {case['id']}")
        if "expected" in case:
            print(f"           expected:  {case['expected']}")
        print(f"           actual:    {case['actual']}")
        print(f"           reproduce: {case['reproduce']}")

    for code, status in expected.items():
        if code not in failing:
            problems.append(f"{code}: expected to fail, but every case of it passed or was skipped")
            continue
        for case in failing[code]:
            if case["status"] != status:
                problems.append(f"{case['id']}: {case['status']}, expected {status}")
    for code in failing:
        if code not in expected:
            problems.append(f"{code}: failed, but only {sorted(expected) or 'nothing'} should")
    for case in cases:
        if case["code"] in failing or case["code"] in expected:
            continue
        if args.others_skipped and case["code"] != "V-LOAD":
            if case["status"] != "skipped":
                problems.append(f"{case['id']}: {case['status']}, expected skipped")
        elif case["status"] == "skipped" and case["id"] in args.allow_skip:
            continue
        elif case["status"] != "passed":
            problems.append(f"{case['id']}: {case['status']}, expected passed"
                            + (f" ({case.get('reason', '')})" if case["status"] == "skipped" else ""))

    passed = sum(1 for c in cases if c["status"] == "passed")
    failed = sum(1 for c in cases if c["status"] not in ("passed", "skipped"))
    verdict = f"{passed} passed, {failed} failed"
    if report.get("verdict") != verdict:
        problems.append(f"verdict {report.get('verdict')!r}, the cases say {verdict!r}")
    if not result.stderr.rstrip().endswith(verdict):
        problems.append(f"the verdict line {verdict!r} is not the last line of stderr")
    want_exit = args.exit if args.exit is not None else 1 if expected or passed == 0 else 0
    if result.returncode != want_exit:
        problems.append(f"exit code {result.returncode}, expected {want_exit}")

    print(verdict)
    for p in problems:
        print(f"problem: {p}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
