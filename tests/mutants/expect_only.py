#!/usr/bin/python3
"""Runs a file check on a file that must fail it on the given lines only.

    expect_only.py --expect TEXT... -- CHECK ARGS...

Passes when CHECK exits 1, prints every TEXT and prints no failure line that
holds none of them; otherwise says what differed and exits 1.
"""
import argparse
import subprocess
import sys


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--expect", action="append", default=[], required=True)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    result = subprocess.run(command, capture_output=True, text=True)
    lines = [line for line in result.stdout.splitlines() if line.strip()]
    missing = [text for text in args.expect if not any(text in line for line in lines)]
    others = [line for line in lines if not any(text in line for text in args.expect)]
    if result.returncode == 1 and not missing and not others:
        for line in lines:
            print(f"rejected as expected: {line}")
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
