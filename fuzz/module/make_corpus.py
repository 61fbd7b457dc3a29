#!/usr/bin/python3
"""Writes the seed corpus of vendrix_fuzz into fuzz/module/corpus/.

    make_corpus.py [--layoutsim EXE] [FOLDER]
    make_corpus.py --check [--layoutsim EXE] [FOLDER]

Each seed is an input in the target's own format (see Reader and
LLVMFuzzerTestOneInput in fuzz_module.cpp): one or more per server, on the
hosts either side of every threshold, with ordinary scenes and dialog
scripts, and a few with the hostile answers the target can give. The
servers, their order and what each is come from the bench's catalogue, as
`layoutsim list --json` gives it (default: the native build's layoutsim),
and so do the host builds either side of each threshold. A seed names its
server by its place in the table, so a row moved or inserted re-aims the
seeds after it: run it again after a change of that format or of the
catalogue. --check writes nothing and fails when FOLDER is not what a run
would write now (a test runs it).
"""
import argparse
import json
import os
import random
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ENTER, DONE = 13, ord("d")


def hosts(servers):
    """A current host, both sides of every build threshold the catalogue
    names (the oldest on major versions 7 and 8, the others on 9), and the
    older major versions on a current build."""
    thresholds = sorted({b for s in servers for b in s["buildThresholds"]})
    out = [(9, 1600), (7, thresholds[0]), (8, thresholds[0] + 1)]
    for last in thresholds[1:]:
        out += [(9, last), (9, last + 1)]
    return out + [(7, 1600), (8, 1600)]


def last_toggle_build(servers):
    """The last build of the older axis-lock form and of the rotation-only
    controller dialog: the axis family's one threshold."""
    return next(s["buildThresholds"][0] for s in servers if s["family"] == "axis")


class Writer:
    def __init__(self):
        self.data = bytearray()

    def u8(self, v):
        self.data.append(v & 0xFF)

    def u16(self, v):
        self.data += struct.pack("<H", v & 0xFFFF)

    def u32(self, v):
        self.data += struct.pack("<I", v & 0xFFFFFFFF)

    def small(self, lo, hi, v):  # Reader::hostile with a value inside [lo, hi]
        self.u8(v - lo)


def seed(rng, server, major, build, dialog_steps, hostile=False, withheld=0, flags=0, fail_at=0):
    w = Writer()
    w.u8(server["index"] - 1)
    w.u8(major)
    w.u16(build)
    w.u8(flags)
    if flags & 8:
        w.u8(fail_at)
    if withheld:
        w.u8(0)
        w.u8(withheld)
    else:
        w.u8(1)
    count = rng.randint(1, 6)
    w.u8(0)
    w.u8(count)
    for i in range(count):
        w.u8(rng.randint(0, 3))                     # kind: object, object, light, camera
        w.u32(rng.getrandbits(32))                  # low ID bits
        if hostile and rng.random() < 0.3:
            w.u8(0)                                 # a kind the module does not know
            w.u8(rng.choice([0, 4, 15]))
        else:
            w.u8(1)
        if rng.random() < 0.25:
            w.u8(0)
            w.u32(rng.getrandbits(32))              # bits above the lowest 32
        else:
            w.u8(1)
        w.u8(1); w.u8(rng.randint(0, 1))            # active
        w.u8(1); w.u8(rng.randint(0, 1))            # locked
        if hostile and rng.random() < 0.5:
            w.u8(224 + rng.randint(0, 7))           # a visibility outside 0-7
        else:
            w.small(0, 7, rng.randint(0, 7))
        for _ in range(3):
            w.u8(1); w.u8(rng.randint(0, 7))        # lock words
        for _ in range(9):
            w.small(0, 6, rng.randint(0, 6))        # controllers
        w.small(0, 4, rng.randint(0, 4))            # light type
        w.u8(rng.choice([0, 1, 2, 3, 4, 4, 4]))     # file name: none, empty, no backslash, long, a path
        w.u8(1)
        w.u8(rng.randint(0, 200))                   # points
        for _ in range(2):                          # display and render levels
            if hostile and rng.random() < 0.5:
                w.u8(224 + rng.choice([0, 1, 2, 5]))  # -1, INT_MAX, INT_MIN, -100
            else:
                w.small(0, 6, rng.randint(0, 6))
    selected = rng.randint(0 if hostile else 1, count)
    w.u8(selected)
    order = list(range(count))
    rng.shuffle(order)
    for index in order[:selected]:
        w.u8(index)
    w.u8(rng.randint(0, 1))
    w.u8(rng.randint(0, 2))
    if hostile and rng.random() < 0.5:
        w.u8(224 + rng.choice([0, 3, 4, 1]))        # viewport level -1, 10, 99, INT_MAX
    else:
        w.small(0, 9, rng.randint(0, 9))
    w.u8(len(dialog_steps))
    for step in dialog_steps:
        kind, *args = step
        if kind == "key":
            w.u8(0); w.u8(0); w.u16(args[0])  # the key code itself, not a place in the target's table
        elif kind == "click":
            w.u8(3); w.u8(args[0])
        elif kind == "pick":
            w.u8(5); w.u8(args[0]); w.u8(args[1] + 3)
        elif kind == "confirm":
            w.u8(7); w.u8(1)
        else:
            w.u8(7); w.u8(0)
    return bytes(w.data)


def script_for(server, build, rng, nine_after):
    if server["dialog"] == "axis":
        return [("click", rng.randint(0, 11)), ("key", ord(rng.choice("15qe"))), ("confirm",)]
    if server["dialog"] == "subpatch":
        return [("click", rng.randint(0, 7)), ("pick", 9, rng.randint(0, 7)), ("key", ENTER)]
    if server["dialog"] == "controller":
        if build > nine_after:  # the nine-channel dialog
            return [("pick", rng.randint(0, 11), rng.randint(0, 3)), ("key", ord(rng.choice("#5r"))), ("confirm",)]
        return [("pick", rng.randint(0, 3), rng.randint(0, 4)), ("key", ord("6")), ("key", DONE)]
    return []


def catalogue(layoutsim):
    """The servers as the bench's catalogue describes them, in table order."""
    out = subprocess.run([layoutsim, "list", "--json"], capture_output=True, text=True, check=True).stdout
    return json.loads(out)


def every_host(server):
    """A server whose behaviour changes with the host in its own way: a
    dialog, an oldest major version, a copy of the list on old hosts."""
    return server["dialog"] is not None or server["fromMajor"] or server["copiesListUpToMajor"] is not None


def make_seeds(servers):
    rng = random.Random(20240611)
    seeds = {}
    every = hosts(servers)
    nine_after = last_toggle_build(servers)
    script = lambda server, build: script_for(server, build, rng, nine_after)
    for server in servers:
        name = server["name"]
        for major, build in every if every_host(server) else every[:3]:
            seeds[f"{name}-{major}-{build}"] = seed(rng, server, major, build, script(server, build))
        seeds[f"{name}-hostile"] = seed(rng, server, 9, 1600, script(server, 1600), hostile=True)
        seeds[f"{name}-without"] = seed(rng, server, 9, 1600, script(server, 1600),
                                        withheld=1 << rng.randint(0, 6))
    for server in servers:
        if server["dialog"] is not None:
            name = server["name"]
            seeds[f"{name}-addcontrol-fails"] = seed(rng, server, 9, 1600, [("confirm",)], flags=8, fail_at=3)
            seeds[f"{name}-cancel"] = seed(rng, server, 8, 1000, script(server, 1000)[:-1] + [("cancel",)])
    for server in servers:
        if server["copiesListUpToMajor"] is not None:
            major = server["copiesListUpToMajor"]
            seeds[f"{server['name']}-live-list"] = seed(rng, server, major, 1600, [], flags=1)
    return seeds


def check(folder, seeds):
    """0 when `folder` holds exactly `seeds`; otherwise says what differs."""
    have = set(os.listdir(folder)) if os.path.isdir(folder) else set()
    stale = sorted(n for n in have & seeds.keys() if open(os.path.join(folder, n), "rb").read() != seeds[n])
    missing, extra = sorted(seeds.keys() - have), sorted(have - seeds.keys())
    for what, names in (("differs", stale), ("missing", missing), ("not written by a run now", extra)):
        for name in names:
            print(f"make_corpus.py --check: {name}: {what}", file=sys.stderr)
    if stale or missing or extra:
        print(f"make_corpus.py --check: {folder} is not current; run fuzz/module/make_corpus.py", file=sys.stderr)
        return 1
    print(f"{len(seeds)} seeds in {folder}, all current")
    return 0


def main():
    parser = argparse.ArgumentParser(description="Writes the seed corpus of vendrix_fuzz.")
    parser.add_argument("--layoutsim", default=os.path.join(HERE, "..", "..", "build", "native", "layoutsim"))
    parser.add_argument("--check", action="store_true", help="write nothing; fail when FOLDER is not current")
    parser.add_argument("folder", nargs="?", default=os.path.join(HERE, "corpus"))
    args = parser.parse_args()
    seeds = make_seeds(catalogue(args.layoutsim))
    if args.check:
        return check(args.folder, seeds)
    os.makedirs(args.folder, exist_ok=True)
    for name in os.listdir(args.folder):
        if name not in seeds:
            os.remove(os.path.join(args.folder, name))
    for name, data in sorted(seeds.items()):
        with open(os.path.join(args.folder, name), "wb") as f:
            f.write(data)
    print(f"{len(seeds)} seeds in {args.folder}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
