#!/usr/bin/python3
"""Checks the Windows user package that cpack makes: it holds exactly the
files its INSTALL.txt lists, each is the file it stands for, every picture
that servers.md shows is in it and servers.md names nothing else that it
lacks, the changes name this version, and two builds give the same bytes.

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
import time
import zipfile

LISTING_HEADING = "What is in this folder"
ENTRY_RE = re.compile(r"^  (\S+)")
IMAGE_RE = re.compile(r"!\[[^\]]*\]\(([^)\s]+)\)")
LINK_RE = re.compile(r"\]\(([^)\s]+)\)")
# What the package does not hold, and its texts must not send the user to.
NOT_IN_PACKAGE = ("layoutsim", "cli.md", "bench.md", "examples/")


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
        "servers.md": (os.path.join(os.path.dirname(args.config), "packaging", "servers.md"), None),
        "CHANGELOG.md": (os.path.join(args.source, "CHANGELOG.md"), None),
        "LICENSE.txt": (os.path.join(args.source, "LICENSE"), b"\r\n"),
    }
    for name in os.listdir(os.path.join(docs, "pictures")):
        found["pictures/" + name] = (os.path.join(docs, "pictures", name), None)
    return found


def make(args, folder):
    """Runs cpack into `folder`; the ZIP's path, or None with the output printed."""
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    made = subprocess.run([args.cpack, "--config", args.config, "-B", folder], capture_output=True, text=True)
    zips = [f for f in os.listdir(folder) if f.endswith(".zip")]
    if made.returncode != 0 or len(zips) != 1:
        print(f"cpack exited {made.returncode} and made {zips}:\n{made.stdout}{made.stderr}")
        return None
    return os.path.join(folder, zips[0])


def fixed_entries(path):
    """What makes a ZIP depend on the build machine: entries out of name
    order, a folder entry missing, times that differ, modes other than 644
    for files and 755 for folders."""
    faults = []
    with zipfile.ZipFile(path) as z:
        infos = z.infolist()
    names = [i.filename for i in infos]
    if names != sorted(names):
        faults.append(f"entries not in name order: {names}")
    folders = {n for n in names if n.endswith("/")}
    for n in names:
        parent = n.rstrip("/").rpartition("/")[0]
        if parent and parent + "/" not in folders:
            faults.append(f"{n} has no entry for its folder {parent}/")
    if len({i.date_time for i in infos}) != 1:
        faults.append(f"entry times differ: {sorted({i.date_time for i in infos})}")
    epoch = os.environ.get("SOURCE_DATE_EPOCH", "")
    want = time.gmtime(max(int(epoch), 315532800))[:6] if epoch.isdigit() else (1980, 1, 1, 0, 0, 0)
    if infos and infos[0].date_time != want:
        faults.append(f"entry time {infos[0].date_time}, not {want} (SOURCE_DATE_EPOCH or 1980)")
    for i in infos:
        mode = i.external_attr >> 16
        wanted = 0o040755 if i.filename.endswith("/") else 0o100644
        if i.create_system != 3 or mode != wanted:
            faults.append(f"{i.filename}: mode {oct(mode)} from system {i.create_system}, not {oct(wanted)} (Unix)")
    return faults


def same_from_other_trees(args, work):
    """make_zip.py itself: two folders with the same files, made in another
    order, with other times and modes, give the same bytes."""
    tool = os.path.join(args.source, "packaging", "make_zip.py")
    made = []
    for n, (order, mode, when) in enumerate([(["b/2.txt", "a.txt", "b/1.txt"], 0o600, 1e9),
                                             (["b/1.txt", "b/2.txt", "a.txt"], 0o755, 2e9)]):
        tree = os.path.join(work, "tree%d" % n)
        shutil.rmtree(tree, ignore_errors=True)
        for name in order:
            path = os.path.join(tree, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(name * 100)
            os.chmod(path, mode)
            os.utime(path, (when, when))
        os.chmod(os.path.join(tree, "b"), mode | 0o700)
        out = os.path.join(work, "tree%d.zip" % n)
        subprocess.run([sys.executable, tool, out, tree, "Top"], check=True)
        with open(out, "rb") as f:
            made.append(f.read())
    return [] if made[0] == made[1] else ["make_zip.py: the same files in other order, times and modes give other bytes"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for option in ("--cpack", "--config", "--work", "--module", "--source", "--version"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    faults = []

    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    first = make(args, os.path.join(args.work, "first"))
    if first is None:
        return 1
    zips = [os.path.basename(first)]
    faults += fixed_entries(first)
    # A second build, with a file of the package touched in between (what a
    # fresh clone does to every file): the same bytes.
    touched = os.path.join(os.path.dirname(args.config), "packaging", "LICENSE.txt")
    kept = os.stat(touched)
    os.utime(touched, (1e9, 1e9))
    try:
        second = make(args, os.path.join(args.work, "second"))
    finally:
        os.utime(touched, ns=(kept.st_atime_ns, kept.st_mtime_ns))
    if second is None:
        return 1
    with open(first, "rb") as a, open(second, "rb") as b:
        if a.read() != b.read():
            faults.append(f"two builds give different packages: {first} and {second}")
    faults += same_from_other_trees(args, args.work)
    with zipfile.ZipFile(first) as z:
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
    for link in LINK_RE.findall(servers):
        if not link.startswith("#") and posixpath.normpath(link) not in files:
            faults.append(f"servers.md links to {link}, which the package does not hold")
    for name in ("servers.md", "INSTALL.txt"):
        text = files.get(name, b"").decode("utf-8")
        for word in NOT_IN_PACKAGE:
            if word in text:
                line = next(l for l in text.splitlines() if word in l)
                faults.append(f"{name} names {word}, which the package does not hold: {line.strip()}")

    changes = files.get("CHANGELOG.md", b"").decode("utf-8")
    if not re.search(r"^## %s\b" % re.escape(args.version), changes, re.M):
        faults.append(f"CHANGELOG.md has no section for version {args.version}")

    for fault in faults:
        print(fault)
    if not faults:
        print(f"{zips[0]} holds the {len(files)} files INSTALL.txt lists, each the file it stands for, "
              "and two builds of it are the same bytes")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
