#!/usr/bin/python3
"""Checks the Windows user package that cpack makes: it holds exactly the
files its INSTALL.txt lists, each is the file it stands for, every picture
that servers.md shows is in it, and the changes name this version.

    package_test.py --cpack CPACK --config CPackConfig.cmake --work DIR
                    --module Vendrix.p --source DIR --version VERSION

Prints what it checked, or each fault; exits 1 on any fault.
"""
import argparse
import os
import posixpath
import re
import shutil
import subprocess
import sys
import zipfile

LISTING_HEADING = "What is in this folder"
ENTRY_RE = re.compile(r"^  (\S+)")
IMAGE_RE = re.compile(r"!\[[^\]]*\]\(([^)\s]+)\)")


def listed_files(install_text):
    """The file names of INSTALL.txt's listing: one a line, two blanks in,
    its description beside it and wrapped below it."""
    lines = install_text.splitlines()
    start = lines.index(LISTING_HEADING) + 2  # past the heading's underline
    names = []
    for line in lines[start:]:
        if line and not line.startswith(" "):
            break
        m = ENTRY_RE.match(line)
        if m:
            names.append(m.group(1))
    return names


def sources(args):
    """Each file of the package and the file of the tree or the build it
    must be, with the line ends it must have."""
    docs = os.path.join(args.source, "docs")
    found = {
        "Vendrix.p": (args.module, None),
        "servers.md": (os.path.join(docs, "servers.md"), None),
        "CHANGELOG.md": (os.path.join(args.source, "CHANGELOG.md"), None),
        "LICENSE.txt": (os.path.join(args.source, "LICENSE"), b"\r\n"),
    }
    for name in os.listdir(os.path.join(docs, "pictures")):
        found["pictures/" + name] = (os.path.join(docs, "pictures", name), None)
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for option in ("--cpack", "--config", "--work", "--module", "--source", "--version"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    faults = []

    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    made = subprocess.run([args.cpack, "--config", args.config, "-B", args.work], capture_output=True, text=True)
    zips = [f for f in os.listdir(args.work) if f.endswith(".zip")]
    if made.returncode != 0 or len(zips) != 1:
        print(f"cpack exited {made.returncode} and made {zips}:\n{made.stdout}{made.stderr}")
        return 1
    with zipfile.ZipFile(os.path.join(args.work, zips[0])) as z:
        top = zips[0][:-len(".zip")] + "/"
        files = {n[len(top):]: z.read(n) for n in z.namelist() if not n.endswith("/") and n.startswith(top)}
        outside = [n for n in z.namelist() if not n.startswith(top)]
    if outside:
        faults.append(f"outside the package's folder {top}: {outside}")

    install_text = files.get("INSTALL.txt", b"").decode("ascii")
    listed = listed_files(install_text.replace("\r\n", "\n"))
    if sorted(listed) != sorted(files):
        faults.append(f"INSTALL.txt lists {sorted(listed)}, the package holds {sorted(files)}: "
                      f"not listed {sorted(set(files) - set(listed))}, "
                      f"listed but missing {sorted(set(listed) - set(files))}")

    for name, (source, line_end) in sources(args).items():
        with open(source, "rb") as f:
            want = f.read()
        if line_end:
            want = want.replace(b"\n", line_end)
        if name not in files:
            faults.append(f"{name} ({source}) is not in the package")
        elif files[name] != want:
            faults.append(f"{name} in the package is not {source}" + (" with Windows line ends" if line_end else ""))
    known = set(sources(args)) | {"INSTALL.txt"}
    for name in sorted(set(files) - known):
        faults.append(f"{name} is in the package, but this test knows no source for it")

    servers = files.get("servers.md", b"").decode("utf-8")
    for link in IMAGE_RE.findall(servers):
        if posixpath.normpath(link) not in files:
            faults.append(f"servers.md shows {link}, which the package does not hold")
    if not IMAGE_RE.search(servers):
        faults.append("servers.md shows no picture")

    changes = files.get("CHANGELOG.md", b"").decode("utf-8")
    if not re.search(r"^## %s\b" % re.escape(args.version), changes, re.M):
        faults.append(f"CHANGELOG.md has no section for version {args.version}")

    for fault in faults:
        print(fault)
    if not faults:
        print(f"{zips[0]} holds the {len(files)} files INSTALL.txt lists, each the file it stands for")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
