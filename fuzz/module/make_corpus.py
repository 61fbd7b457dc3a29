#!/usr/bin/python3
"""Writes the seed corpus of vendrix_fuzz into fuzz/module/corpus/.

    make_corpus.py [--layoutsim EXE] [FOLDER]

Each seed is an input in the target's own format (see Reader and
LLVMFuzzerTestOneInput in fuzz_module.cpp): one or more per server, on the
hosts either side of every threshold, with ordinary scenes and dialog
scripts, and a few with the hostile answers the target can give. The
servers, their order and what each is come from the bench's catalogue, as
`layoutsim list --json` gives it (default: the native build's layoutsim).
Run it again after a change of that format or of the catalogue.
"""
import argparse
import json
import os
import random
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
KEYS = [13, 100, 49, 50, 51, 52, 53, 54, 55, 56, 57, 48, 113, 119, 101, 114, 33, 34, 35, 36, 68, 81, 120, 0, 0xFFFF]
HOSTS = [(9, 1600), (7, 598), (8, 599), (9, 997), (9, 998), (8, 1291), (9, 1292), (9, 1446), (9, 1447),
         (9, 1539), (9, 1540), (7, 1600), (8, 1600)]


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
            w.u8(0); w.u8(1); w.u8(KEYS.index(args[0]))
        elif kind == "click":
            w.u8(3); w.u8(args[0])
        elif kind == "pick":
            w.u8(5); w.u8(args[0]); w.u8(args[1] + 3)
        elif kind == "confirm":
            w.u8(7); w.u8(1)
        else:
            w.u8(7); w.u8(0)
    return bytes(w.data)


def script_for(server, build, rng):
    if server["dialog"] == "axis":
        return [("click", rng.randint(0, 11)), ("key", rng.choice([49, 53, 113, 101])), ("confirm",)]
    if server["dialog"] == "subpatch":
        return [("click", rng.randint(0, 7)), ("pick", 9, rng.randint(0, 7)), ("key", 13)]
    if server["dialog"] == "controller":
        if build > 1291:
            return [("pick", rng.randint(0, 11), rng.randint(0, 3)), ("key", rng.choice([35, 53, 114])), ("confirm",)]
        return [("pick", rng.randint(0, 3), rng.randint(0, 4)), ("key", 54), ("key", 100)]
    return []


def catalogue(layoutsim):
    """The servers as the bench's catalogue describes them, in table order."""
    out = subprocess.run([layoutsim, "list", "--json"], capture_output=True, text=True, check=True).stdout
    return json.loads(out)


def every_host(server):
    """A server whose behaviour changes with the host in its own way: a
    dialog, an oldest major version, a copy of the list on old hosts."""
    return server["dialog"] is not None or server["fromMajor"] or server["copiesListUpToMajor"] is not None


def main():
    parser = argparse.ArgumentParser(description="Writes the seed corpus of vendrix_fuzz.")
    parser.add_argument("--layoutsim", default=os.path.join(HERE, "..", "..", "build", "native", "layoutsim"))
    parser.add_argument("folder", nargs="?", default=os.path.join(HERE, "corpus"))
    args = parser.parse_args()
    servers = catalogue(args.layoutsim)
    os.makedirs(args.folder, exist_ok=True)
    rng = random.Random(20240611)
    seeds = {}
    for server in servers:
        name = server["name"]
        for major, build in HOSTS if every_host(server) else HOSTS[:3]:
            seeds[f"{name}-{major}-{build}"] = seed(rng, server, major, build, script_for(server, build, rng))
        seeds[f"{name}-hostile"] = seed(rng, server, 9, 1600, script_for(server, 1600, rng), hostile=True)
        seeds[f"{name}-without"] = seed(rng, server, 9, 1600, script_for(server, 1600, rng),
                                        withheld=1 << rng.randint(0, 6))
    for server in servers:
        if server["dialog"] is not None:
            name = server["name"]
            seeds[f"{name}-addcontrol-fails"] = seed(rng, server, 9, 1600, [("confirm",)], flags=8, fail_at=3)
            seeds[f"{name}-cancel"] = seed(rng, server, 8, 1000, script_for(server, 1000, rng)[:-1] + [("cancel",)])
    for server in servers:
        if server["copiesListUpToMajor"] is not None:
            major = server["copiesListUpToMajor"]
            seeds[f"{server['name']}-live-list"] = seed(rng, server, major, 1600, [], flags=1)
    for name, data in sorted(seeds.items()):
        with open(os.path.join(args.folder, name), "wb") as f:
            f.write(data)
    print(f"{len(seeds)} seeds in {args.folder}")


if __name__ == "__main__":
    main()
