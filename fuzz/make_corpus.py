#!/usr/bin/python3
"""Writes the seed corpus of vendrix_fuzz into fuzz/corpus/.

    make_corpus.py [FOLDER]

Each seed is an input in the target's own format (see Reader and
LLVMFuzzerTestOneInput in fuzz_module.cpp): one or more per server, on the
hosts either side of every threshold, with ordinary scenes and dialog
scripts, and a few with the hostile answers the target can give. Run it
again after a change of that format.
"""
import os
import random
import struct
import sys

SERVERS = [
    "Axiz_Lock_Pos", "Axiz_Lock_Rot", "Axiz_Lock_Scl", "Axiz_Lock_All", "Axiz_UnLock_Pos",
    "Axiz_UnLock_Rot", "Axiz_UnLock_Scl", "Axiz_UnLock_All", "AxizLock_Panel", "Items_Active",
    "Items_DeActive", "Items_Lock", "Items_Unlock", "ItemsVis_Hide", "ItemsVis_BBox", "ItemsVis_Vert",
    "ItemsVis_Wire", "ItemsVis_FrWire", "ItemsVis_Solid", "ItemsVis_Text", "ItemsVis_TxWire",
    "ItemsVis_VPort", "HPB_CtlType", "SubP_DispLvl0", "SubP_DispLvl1", "SubP_DispLvl2", "SubP_DispLvl3",
    "SubP_DispLvl4", "SubP_DispLvl5", "SubP_DispLvlR", "SubP_DispPanel",
]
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
    w.u8(SERVERS.index(server))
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
    if server == "AxizLock_Panel":
        return [("click", rng.randint(0, 11)), ("key", rng.choice([49, 53, 113, 101])), ("confirm",)]
    if server == "SubP_DispPanel":
        return [("click", rng.randint(0, 7)), ("pick", 9, rng.randint(0, 7)), ("key", 13)]
    if server == "HPB_CtlType":
        if build > 1291:
            return [("pick", rng.randint(0, 11), rng.randint(0, 3)), ("key", rng.choice([35, 53, 114])), ("confirm",)]
        return [("pick", rng.randint(0, 3), rng.randint(0, 4)), ("key", 54), ("key", 100)]
    return []


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus")
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(20240611)
    seeds = {}
    for server in SERVERS:
        for n, (major, build) in enumerate(HOSTS if server in ("HPB_CtlType", "AxizLock_Panel", "SubP_DispPanel",
                                                               "ItemsVis_VPort", "Items_Active", "Items_Unlock",
                                                               "Axiz_Lock_All") else HOSTS[:3]):
            seeds[f"{server}-{major}-{build}"] = seed(rng, server, major, build, script_for(server, build, rng))
        seeds[f"{server}-hostile"] = seed(rng, server, 9, 1600, script_for(server, 1600, rng), hostile=True)
        seeds[f"{server}-without"] = seed(rng, server, 9, 1600, script_for(server, 1600, rng),
                                          withheld=1 << rng.randint(0, 6))
    for server in ("AxizLock_Panel", "SubP_DispPanel", "HPB_CtlType"):
        seeds[f"{server}-addcontrol-fails"] = seed(rng, server, 9, 1600, [("confirm",)], flags=8, fail_at=3)
        seeds[f"{server}-cancel"] = seed(rng, server, 8, 1000, script_for(server, 1000, rng)[:-1] + [("cancel",)])
    seeds["Items_Active-live-list"] = seed(rng, "Items_Active", 7, 1600, [], flags=1)
    for name, data in sorted(seeds.items()):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    print(f"{len(seeds)} seeds in {folder}")


if __name__ == "__main__":
    main()
