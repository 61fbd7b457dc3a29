#!/usr/bin/python3
"""Draws the pictures of the three dialogs that docs/servers.md shows and
the user package holds, with the built layoutsim on its demo scene.

    pictures.py --layoutsim PATH DIR                 draw them into DIR
    pictures.py --layoutsim PATH --check DIR WORK    draw them into WORK and
                                                     compare them with DIR

--emulator 'CMD|ARG...' runs layoutsim through a program (Wine). With
--check, prints one line per picture that is missing or differs and how to
draw them anew; exits 1 if any, 0 otherwise.
"""
import argparse
import os
import subprocess
import sys

# The server and what the user does in its dialog: the scripts that
# docs/servers.md gives for each picture.
PICTURES = [
    ("AxizLock_Panel", "click Position; key 5"),
    ("HPB_CtlType", "key 5"),
    ("SubP_DispPanel", "click 3"),
]
REFRESH = "cmake --build --preset native --target pictures"


def draw(layoutsim, emulator, folder):
    os.makedirs(folder, exist_ok=True)
    for server, script in PICTURES:
        path = os.path.join(folder, server + ".svg")
        result = subprocess.run(emulator + [layoutsim, "show", server, "--input", script, "--svg", path],
                                stdin=subprocess.DEVNULL, capture_output=True, text=True)
        if result.returncode != 0:
            print(f"layoutsim show {server} exited {result.returncode}:\n{result.stdout}{result.stderr}")
            return False
    return True


def compare(fresh, committed):
    stale = []
    for server, _script in PICTURES:
        name = server + ".svg"
        kept = os.path.join(committed, name)
        if not os.path.exists(kept):
            stale.append(f"{kept}: missing")
            continue
        with open(os.path.join(fresh, name), "rb") as a, open(kept, "rb") as b:
            if a.read() != b.read():
                stale.append(f"{kept}: not what the bench draws now (fresh one: {os.path.join(fresh, name)})")
    extra = sorted(set(f for f in os.listdir(committed) if f.endswith(".svg"))
                   - {server + ".svg" for server, _ in PICTURES})
    stale += [f"{os.path.join(committed, name)}: drawn for no dialog" for name in extra]
    return stale


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--layoutsim", required=True)
    parser.add_argument("--emulator", default="")
    parser.add_argument("--check", metavar="DIR", help="the committed pictures to compare with")
    parser.add_argument("folder", help="where to draw them")
    args = parser.parse_args()
    emulator = [a for a in args.emulator.split("|") if a]
    if not draw(args.layoutsim, emulator, args.folder):
        return 1
    if not args.check:
        return 0
    stale = compare(args.folder, args.check)
    for line in stale:
        print(line)
    if stale:
        print(f"Draw them anew with `{REFRESH}` and commit {args.check}.")
        return 1
    print(f"{len(PICTURES)} pictures are what the bench draws")
    return 0


if __name__ == "__main__":
    sys.exit(main())
