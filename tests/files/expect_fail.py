#!/usr/bin/python3
"""Runs a file check on a file that must fail it.

    expect_fail.py [--only] [--expect TEXT]... -- CHECK ARGS...

Passes when CHECK exits 1 and prints every TEXT; with --only, also when it
prints no failure line that holds none of them. Otherwise says what differed
and exits 1.
"""
import argparse
import subprocess
import sys


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--expect", action="append", default=[])
    parser.add_argument("--only", action="store_true",
                        help="fail on any failure line that no --expect text is in")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    if args.only and not args.expect:
        parser.error("--only needs at least one --expect")
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    result = subprocess.run(command, capture_output=True, text=True)
    lines = [line for line in result.stdout.splitlines() if line.strip()]
    missing = [text for text in args.expect if text not in result.stdout]
    others = [line for line in lines if not any(text in line for text in args.expect)] if args.only else []
    if result.returncode == 1 and not missing and not others:
        if args.only:
            for line in lines:
                print(f"rejected as expected: {line}")
        else:
            print(f"rejected as expected ({len(result.stdout.splitlines())} failed checks)")
        return 0
    print(f"{' '.join(command)} exited {result.returncode}; it printed:")
    print(result.stdout + result.stderr, end="")
    for text in missing:
        print(f"missing: {text}")
    for line in others:
        print(f"not expected: {line}")
    return 1


if __name__ == "__main__":
    sys.exit(main())
