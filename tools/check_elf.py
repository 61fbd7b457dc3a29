#!/usr/bin/python3
"""Checks the native plug-in Vendrix.so with binutils' readelf.

    check_elf.py [--readelf PATH] [--forbid-path DIR]... FILE

readelf does the parsing; this script only reads its tables. Besides what the
host needs of the file it checks what a security review asks of a shipped
one: full RELRO, no writable code, no executable stack, no text relocations,
the stack protector and _FORTIFY_SOURCE, no debug information and no path
of the build machine (DIR: the source and build folders, and paths of the
usual shapes). Prints one line per failed check and exits 1 when any failed,
0 otherwise.
"""
import argparse
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
import shipped  # noqa: E402

EXPORT_NAME = "_mod_descrip"
DESCRIPTOR_SIZE = 40

# Libraries the module may need: the C library, the maths library, GCC's
# support library and the dynamic loader. The C++ run time is not among them.
ALLOWED_NEEDED = {"libc.so.6", "libm.so.6", "libgcc_s.so.1", "ld-linux-x86-64.so.2"}
ALLOWED_VERSION_PREFIXES = ("GLIBC_", "GCC_")
# Weak references that the toolchain's start files leave in every shared
# object; they carry no version when nothing else is taken from libc.
TOOLCHAIN_WEAK = {"__cxa_finalize", "__gmon_start__",
                  "_ITM_registerTMCloneTable", "_ITM_deregisterTMCloneTable"}
# What the toolchain's own start file puts into .init_array.
TOOLCHAIN_INIT = {"frame_dummy"}

DEBUG_LINK_SUFFIX = ".debug"
# The stack guard's failure call, which every guarded function makes.
STACK_GUARD_FAIL = "__stack_chk_fail"
# Under _FORTIFY_SOURCE=2 these always become their checked __*_chk forms;
# any of them taken plain means a build without it. Other fortified calls
# (memcpy and the like) stay plain where the size is unknown, so they prove
# nothing either way.
ALWAYS_CHECKED = {"printf", "fprintf", "sprintf", "snprintf", "vprintf", "vfprintf", "vsprintf",
                  "vsnprintf"}
CHECKED_RE = re.compile(r"^__\w+_chk$")
SEGMENT_RE = re.compile(
    r"^\s*(\S+)\s+0x[0-9a-f]+\s+0x[0-9a-f]+\s+0x[0-9a-f]+\s+0x[0-9a-f]+\s+0x[0-9a-f]+"
    r"\s+([RWE ]+?)\s+0x[0-9a-f]+\s*$")

SECTION_RE = re.compile(
    r"^\s*\[\s*(\d+)\]\s+(\S+)\s+(\S+)\s+([0-9a-f]{16})\s+([0-9a-f]+)\s+([0-9a-f]+)"
    r"\s+([0-9a-f]+)\s+([A-Za-z]*)\s+\d+\s+\d+\s+\d+\s*$")
SYMBOL_RE = re.compile(
    r"^\s*\d+:\s+([0-9a-f]+)\s+(\S+)\s+(\S+)\s+(\S+)\s+(\S+)\s+(\S+)(?:\s+(.*))?$")
RELOC_RE = re.compile(r"^([0-9a-f]+)\s+[0-9a-f]+\s+(\S+)\s*(.*)$")


def run(readelf, *args):
    result = subprocess.run([readelf, "-W", *args], capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError(f"{readelf} {' '.join(args)}: {result.stderr.strip()}")
    return result.stdout


def sections(readelf, path):
    found = {}
    for line in run(readelf, "-S", path).splitlines():
        m = SECTION_RE.match(line)
        if m:
            index, name, kind, addr, off, size, _es, flags = m.groups()
            found[int(index)] = {"name": name, "type": kind, "addr": int(addr, 16),
                                 "offset": int(off, 16), "size": int(size, 16), "flags": flags}
    return found


def symbols(readelf, path, which):
    """The symbols of one table ('--dyn-syms' or '--syms'), per table."""
    tables = {}
    current = None
    for line in run(readelf, which, path).splitlines():
        if line.startswith("Symbol table"):
            current = tables.setdefault(line.split("'")[1], [])
            continue
        m = SYMBOL_RE.match(line)
        if m and current is not None:
            value, size, kind, bind, vis, ndx, name = m.groups()
            name = name or ""
            version = ""
            if "@" in name:
                name, _, version = name.partition("@")
                version = version.lstrip("@").split(" ")[0]
            current.append({"value": int(value, 16), "size": int(size, 0), "type": kind,
                            "bind": bind, "vis": vis, "ndx": ndx, "name": name,
                            "version": version})
    return tables


def check_hardening(readelf, path, secs, dyn, fail):
    segments = []
    for line in run(readelf, "-l", path).splitlines():
        m = SEGMENT_RE.match(line)
        if m:
            segments.append((m.group(1), m.group(2).replace(" ", "")))
    kinds = [kind for kind, _ in segments]
    if "GNU_RELRO" not in kinds:
        fail("hardening: no GNU_RELRO segment: the relocated tables stay writable")
    for kind, flags in segments:
        if kind == "GNU_STACK":
            if "E" in flags:
                fail(f"hardening: the stack is executable (GNU_STACK {flags})")
        elif "W" in flags and "E" in flags:
            fail(f"segments: a {kind} segment is both writable and executable ({flags})")
    if "GNU_STACK" not in kinds:
        fail("hardening: no GNU_STACK segment, so the loader may make the stack executable")
    for sec in secs.values():
        if "W" in sec["flags"] and "X" in sec["flags"]:
            fail(f"sections: {sec['name']} is both writable and executable")

    dynamic = run(readelf, "-d", path)
    bind_now = ("(BIND_NOW)" in dynamic or re.search(r"\(FLAGS\)\s.*\bBIND_NOW\b", dynamic)
                or re.search(r"\(FLAGS_1\)\s.*\bNOW\b", dynamic))
    if not bind_now:
        fail("hardening: no BIND_NOW: symbols are bound lazily, so RELRO is only partial")
    if "(TEXTREL)" in dynamic or re.search(r"\(FLAGS\)\s.*\bTEXTREL\b", dynamic):
        fail("hardening: text relocations: the loader writes into the code")

    imported = {s["name"] for s in dyn if s["ndx"] == "UND" and s["name"]}
    if STACK_GUARD_FAIL not in imported:
        fail(f"hardening: no stack protector (nothing calls {STACK_GUARD_FAIL})")
    plain = sorted(imported & ALWAYS_CHECKED)
    if plain:
        fail(f"hardening: {', '.join(plain)} taken unchecked: built without _FORTIFY_SOURCE")


def check_stripped(path, data, secs, fail):
    link = None
    for sec in secs.values():
        if shipped.is_debug_section(sec["name"]):
            fail(f"debug: section {sec['name']}: not stripped")
        elif sec["name"] == ".gnu_debuglink":
            link = data[sec["offset"]:sec["offset"] + sec["size"]]
    shipped.check_debug_link(link, os.path.basename(path) + DEBUG_LINK_SUFFIX, fail)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--readelf", default="readelf")
    parser.add_argument("--forbid-path", action="append", default=[], metavar="DIR",
                        help="a folder of the build machine that the file must not name")
    parser.add_argument("file")
    args = parser.parse_args()
    path = args.file
    failures = []

    def fail(message):
        failures.append(message)
        print(f"{path}: {message}")

    base = os.path.basename(path)
    if base.startswith("lib"):
        fail(f"name: {base} has a lib prefix")
    if not base.endswith(".so"):
        fail(f"name: {base} does not end in .so")

    try:
        header = run(args.readelf, "-h", path)
    except (RuntimeError, OSError) as error:
        fail(f"not a readable ELF file: {error}")
        return 1
    if "ELF64" not in header or "X86-64" not in header:
        fail("format: not an ELF64 x86-64 file")
    if not re.search(r"Type:\s+DYN", header):
        fail("format: not a shared object (type DYN)")

    secs = sections(args.readelf, path)
    dyn = symbols(args.readelf, path, "--dyn-syms").get(".dynsym", [])

    # The one export: a 40-byte object in an initialised, non-executable section.
    exported = [s for s in dyn if s["ndx"] != "UND" and s["bind"] in ("GLOBAL", "WEAK", "UNIQUE")
                and s["vis"] in ("DEFAULT", "PROTECTED")]
    names = sorted(s["name"] for s in exported)
    if names != [EXPORT_NAME]:
        fail(f"exports: {names}, not exactly ['{EXPORT_NAME}']")
    for s in exported:
        if s["name"] != EXPORT_NAME:
            continue
        if s["type"] != "OBJECT":
            fail(f"exports: {EXPORT_NAME} is {s['type']}, not OBJECT")
        if s["size"] != DESCRIPTOR_SIZE:
            fail(f"exports: {EXPORT_NAME} is {s['size']} bytes, not {DESCRIPTOR_SIZE}")
        sec = secs.get(int(s["ndx"])) if s["ndx"].isdigit() else None
        if sec is None:
            fail(f"exports: {EXPORT_NAME} lies in section {s['ndx']}, not a data section")
        elif "X" in sec["flags"] or "A" not in sec["flags"] or sec["type"] != "PROGBITS":
            fail(f"exports: {EXPORT_NAME} lies in {sec['name']} ({sec['type']}, flags "
                 f"{sec['flags']}), not an initialised data section")

    # Undefined symbols: only the C library, the maths library and libgcc.
    for s in dyn:
        if s["ndx"] != "UND" or not s["name"]:
            continue
        if s["version"].startswith(ALLOWED_VERSION_PREFIXES):
            continue
        if not s["version"] and s["bind"] == "WEAK" and s["name"] in TOOLCHAIN_WEAK:
            continue
        fail(f"undefined: {s['name']}" + (f"@{s['version']}" if s["version"] else "")
             + " is not from libc, libm or libgcc")
    for line in run(args.readelf, "-d", path).splitlines():
        m = re.search(r"\(NEEDED\)\s+Shared library: \[(.*)\]", line)
        if m and m.group(1) not in ALLOWED_NEEDED:
            fail(f"needed: {m.group(1)} is not libc, libm or libgcc")

    check_hardening(args.readelf, path, secs, dyn, fail)
    with open(path, "rb") as f:
        data = f.read()
    check_stripped(path, data, secs, fail)
    shipped.check_paths(data, args.forbid_path, fail)

    # Global constructors: none of our own, by symbol name and by what the
    # start-up arrays call.
    full = symbols(args.readelf, path, "--syms").get(".symtab")
    if full is None:
        fail("symbols: no .symtab (stripped), so constructors cannot be told apart")
        return 1
    for s in full:
        if s["name"].startswith("_GLOBAL__sub_I_"):
            fail(f"constructors: {s['name']} (a global constructor)")
    by_addr = {}
    for s in full:
        if s["type"] == "FUNC" and s["ndx"] != "UND":
            by_addr.setdefault(s["value"], s["name"])
    relocs = {}
    for line in run(args.readelf, "-r", path).splitlines():
        m = RELOC_RE.match(line.strip())
        if m:
            relocs[int(m.group(1), 16)] = (m.group(2), m.group(3))
    for sec in secs.values():
        if sec["name"] in (".ctors", ".preinit_array") and sec["size"] > 0:
            fail(f"constructors: a {sec['name']} section")
        if sec["name"] != ".init_array":
            continue
        for slot in range(sec["addr"], sec["addr"] + sec["size"], 8):
            kind, rest = relocs.get(slot, ("", ""))
            target = None
            if kind == "R_X86_64_RELATIVE":
                target = by_addr.get(int(rest.strip() or "0", 16))
            elif len(rest.split()) >= 2:
                target = rest.split()[1]  # symbol value, name, "+", addend
            if target not in TOOLCHAIN_INIT:
                fail(f"constructors: .init_array entry at 0x{slot:x} calls "
                     f"{target or 'an unknown function'}")

    return 1 if failures else 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (RuntimeError, OSError) as error:
        print(f"check_elf: {error}")
        sys.exit(1)
