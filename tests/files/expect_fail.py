#!/usr/bin/python3
"""Runs a file check on a file that must fail it.

    expect_fail.py [--expect TEXT]... -- CHECK ARGS...

Passes when CHECK exits 1 and prints every TEXT; otherwise says what was
missing and exits 1.
"""
import argparse
import subprocess
import sys


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--expect", action="append", default=[])
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    result = subprocess.run(command, capture_output=True, text=True)
    missing = [text for text in args.expect if text not in result.stdout]
    if result.returncode == 1 and not missing:
        print(f"rejected as expected ({len(result.stdout.splitlines())} failed checks)")
        return 0
    print(f"{' '.join(command)} exited {result.returncode}; it printed:")
    print(result.stdout + result.stderr, end="")
    for text in missing:
        print(f"missing: {text}")
    return 1


if __name__ == "__main__":
    sys.exit(main())
