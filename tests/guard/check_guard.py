#!/usr/bin/python3
"""Checks that the stack guard of a Windows module is seeded at random.

    check_guard.py --nm NM --debug FILE.debug --module FILE -- PROBE...

Reads the guard's address from the module's debug file, runs the probe
(guard_probe, under Wine) twice, three loads each, and passes when every
load found a guard that is not 0 and no two loads found the same: a guard
that is left unset, or set to a value of its own, fails.
"""
import argparse
import struct
import subprocess
import sys


def image_base(path):
    with open(path, "rb") as f:
        data = f.read(4096)
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    optional = pe + 4 + 20
    if struct.unpack_from("<H", data, optional)[0] != 0x20B:
        sys.exit(f"{path}: not a 64-bit PE file")
    return struct.unpack_from("<Q", data, optional + 24)[0]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--nm", required=True)
    parser.add_argument("--debug", required=True)
    parser.add_argument("--module", required=True)
    parser.add_argument("probe", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    probe = args.probe[1:] if args.probe[:1] == ["--"] else args.probe

    symbols = subprocess.run([args.nm, args.debug], capture_output=True, text=True, check=True).stdout
    found = [line.split()[0] for line in symbols.splitlines() if line.split()[-1:] == ["__stack_chk_guard"]
             and len(line.split()) == 3 and line.split()[1] in "BbDd"]
    if len(found) != 1:
        print(f"{args.debug}: no single __stack_chk_guard among its symbols")
        return 1
    rva = int(found[0], 16) - image_base(args.module)

    guards = []
    for run in range(2):
        result = subprocess.run(probe + [f"{rva:x}", "3"], capture_output=True, text=True)
        if result.returncode != 0:
            print(f"{' '.join(probe)}: exit {result.returncode}: {result.stderr.strip()}")
            return 1
        guards += [int(line, 16) for line in result.stdout.split()]
    print("guards:", " ".join(f"{g:016x}" for g in guards))
    problems = []
    if len(guards) != 6:
        problems.append(f"{len(guards)} guards read, not 6")
    if 0 in guards:
        problems.append("a load left the guard 0")
    if len(set(guards)) != len(guards):
        problems.append("two loads have the same guard")
    for p in problems:
        print("problem:", p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
