#!/usr/bin/python3
"""Checks what `layoutsim validate` reports, on a module that fails.

    check_reports.py LAYOUTSIM MODULE FOLDER

- the same seed gives the same run, case for case; another seed another one;
- the reproduce command of a failing case repeats that failure exactly;
- the JUnit report holds every case, with failures, errors and skips;
- the text report ends with the verdict line "N passed, M failed", and the
  exit code is 1 when anything failed; --quiet lists only what did not pass,
  and a terminal gets a progress line that a pipe does not;
- --save-failures keeps each failing case's run as files that `layoutsim run`
  takes, and its replay command runs them;
- --list-checks --json lists the checks as JSON.
"""
import concurrent.futures
import json
import os
import pty
import re
import shlex
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET

problems = []


def problem(text):
    problems.append(text)
    print(f"problem: {text}")


def run(command):
    return subprocess.run(command, capture_output=True, text=True)


def main():
    layoutsim, module, folder = sys.argv[1:4]
    os.makedirs(folder, exist_ok=True)
    base = [layoutsim, "validate", "--module", module, "--cases", "6"]
    # The runs that need no other's result, all at once: one after the other
    # they were the longest test under the sanitizers.
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=8)
    junit = os.path.join(folder, "validate.xml")
    saved = os.path.join(folder, "saved")
    shutil.rmtree(saved, ignore_errors=True)
    started = {
        "first": pool.submit(run, base + ["--seed", "7", "--json", "--junit", junit]),
        "again": pool.submit(run, base + ["--seed", "7", "--json"]),
        "other": pool.submit(run, base + ["--seed", "8", "--json"]),
        "text": pool.submit(run, base + ["--seed", "7"]),
        "quiet": pool.submit(run, base + ["--seed", "7", "--quiet"]),
        "saved": pool.submit(run, base + ["--seed", "7", "--json", "--save-failures", saved]),
        "checks": pool.submit(run, [layoutsim, "validate", "--list-checks", "--json"]),
    }

    def report(name):
        result = started[name].result()
        if result.returncode != 1:
            problem(f"{' '.join(result.args)}: exit {result.returncode}, expected 1 (the module is broken)")
        return json.loads(result.stdout)

    first = report("first")
    again = report("again")
    other = report("other")

    def key(case):
        return (case["id"], case["status"], case.get("expected"), case.get("actual"))

    if [key(c) for c in first["cases"]] != [key(c) for c in again["cases"]]:
        problem("two runs with --seed 7 differ")
    failing = [c for c in first["cases"] if c["status"] == "failed"]
    if not failing:
        problem("the broken module failed no case")
    others = {c["id"]: c.get("actual") for c in other["cases"]}
    if all(others.get(c["id"]) == c.get("actual") for c in failing):
        problem("--seed 8 found the very same failures as --seed 7: the seed does not reach the scenes")

    # The reproduce command of each failing case fails it again, the same way,
    # under the same time limit.
    for case in failing[:3]:
        if "--timeout 60" not in case["reproduce"]:
            problem(f"{case['reproduce']}: the time limit is not kept")
        command = shlex.split(case["reproduce"]) + ["--json"]
        result = run(command)
        try:
            cases = json.loads(result.stdout)["cases"]
        except ValueError:
            problem(f"{case['reproduce']}: no JSON report")
            continue
        if [key(c) for c in cases] != [key(case)]:
            problem(f"{case['reproduce']} gave {[key(c) for c in cases]}, not {key(case)}")

    # JUnit: one testcase per case, the counts of the JSON report.
    tree = ET.parse(junit)
    suites = tree.getroot()
    cases = suites.findall("./testsuite/testcase")
    if len(cases) != len(first["cases"]):
        problem(f"JUnit holds {len(cases)} testcases, the run {len(first['cases'])}")
    counts = {"failure": 0, "error": 0, "skipped": 0}
    for tc in cases:
        for kind in counts:
            found = tc.findall(kind)
            counts[kind] += len(found)
            for element in found:
                if kind != "skipped" and "reproduce: " not in (element.text or ""):
                    problem(f"JUnit {tc.get('classname')} {tc.get('name')}: no reproduce line")
    want = {"failure": first["failed"], "error": first["crashed"] + first["timedOut"], "skipped": first["skipped"]}
    if counts != want:
        problem(f"JUnit counts {counts}, the JSON report {want}")
    if suites.get("failures") != str(first["failed"]) or suites.get("tests") != str(len(first["cases"])):
        problem(f"JUnit totals tests={suites.get('tests')} failures={suites.get('failures')}")

    # Text: the verdict line last, the exit code 1.
    result = started["text"].result()
    lines = result.stdout.rstrip("\n").split("\n")
    if not re.fullmatch(r"\d+ passed, \d+ failed", lines[-1]) or lines[-1] != first["verdict"]:
        problem(f"the text report ends with {lines[-1]!r}, not the verdict {first['verdict']!r}")
    if result.returncode != 1:
        problem(f"text run: exit {result.returncode}, expected 1")
    for case in failing:
        if not any(line.split() == ["FAILED", *case["id"].split()] for line in lines):
            problem(f"the text report has no FAILED line for {case['id']}")
    if not any(line.strip().startswith("reproduce: ") for line in lines):
        problem("the text report shows no reproduce command")
    if not re.search(r"^seed 7 \(--seed 7 reproduces this run\)", result.stdout, re.M):
        problem("the text report does not print the seed")

    quiet = started["quiet"].result()
    listed = [l.split()[0] for l in quiet.stdout.splitlines() if l.startswith("  ") and not l.startswith("   ")]
    if quiet.returncode != 1 or not listed or set(listed) != {"FAILED"} or "passed" in quiet.stdout.split("\n\n")[1]:
        problem(f"--quiet lists {sorted(set(listed))}, not the failed cases alone")
    if quiet.stdout.splitlines()[-1] != first["verdict"]:
        problem("--quiet: the verdict line is not last")
    if "cases done" in result.stdout:
        problem("a progress line went to a pipe")
    # On a terminal: "[N/M] cases done", written over in place.
    leader, follower = pty.openpty()
    child = subprocess.Popen(base + ["--seed", "7", "--only", "V-LOAD", "--only", "V-DESC"], stdout=follower,
                             stderr=subprocess.DEVNULL)
    os.close(follower)
    shown = b""
    while True:
        try:
            chunk = os.read(leader, 65536)
        except OSError:
            break
        if not chunk:
            break
        shown += chunk
    child.wait()
    os.close(leader)
    if b"[2/2] cases done\r" not in shown.replace(b"\r\n", b"\n"):
        problem(f"no progress line on a terminal: {shown[-300:]!r}")

    # --save-failures: a folder for each case that did not pass, replayed by run.
    report = json.loads(started["saved"].result().stdout)
    kept = [c for c in report["cases"] if c.get("saved")]
    if sorted(os.listdir(saved)) != sorted(os.path.basename(c["saved"]) for c in kept) or \
            {c["id"] for c in kept} != {c["id"] for c in failing}:
        problem(f"--save-failures kept {sorted(os.listdir(saved))} for the failing {[c['id'] for c in failing]}")
    # A broken postcondition shows again in the replay's verdict, with exit 1.
    for case in kept[:3]:
        replay = run(shlex.split(case["replay"]))
        post = case["id"].startswith("V-POST")
        if replay.returncode != (1 if post else 0) or \
                not replay.stdout.startswith(case["subject"] + " on " + case["saved"]) or \
                (post and "\nPostcondition: NOT met" not in replay.stdout):
            problem(f"{case['replay']}: exit {replay.returncode}: {replay.stdout[:200]}{replay.stderr}")

    checks = json.loads(started["checks"].result().stdout)
    if [c["code"] for c in checks] != [c["code"] for c in first["checks"]]:
        problem("--list-checks --json does not list the checks of a run")

    print(f"{len(first['cases'])} cases, {len(failing)} failed; {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
