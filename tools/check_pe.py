#!/usr/bin/python3
"""Checks a built Windows file with pefile (Debian's python3-pefile).

    check_pe.py [--forbid-path DIR]... FILE   the plug-in Vendrix.p: the whole check
    check_pe.py --imports-only FILE          any program: imports from system DLLs only

The whole check includes what a security review asks of a shipped file:
ASLR, NX, no writable code, relocations, no debug information or link time,
no path of the build machine (DIR: the source and build folders, and paths
of the usual shapes), the stack protector.

Prints one line per failed check and exits 1 when any failed, 0 otherwise.
"""
import argparse
import datetime
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
import shipped  # noqa: E402

try:
    import pefile
except ImportError:
    print("pefile is missing: apt-get install python3-pefile (and run this with /usr/bin/python3)")
    sys.exit(1)

# What the host sees of the plug-in. These are the module's published
# identity, so they are written out here and not taken from the build.
MODULE_NAME = b"Vendrix.p"
EXPORT_NAME = b"_mod_descrip"
FILE_VERSION = (0, 2, 1, 11)
PRODUCT_VERSION = (1, 0, 0, 0)
FIXED_FIELDS = {
    "FileFlagsMask": 0x3F,
    "FileFlags": 0x0,
    "FileOS": 0x40004,
    "FileType": 0x2,      # dynamic library
    "FileSubtype": 0x0,   # no subtype for a dynamic library
}
STRING_BLOCK = b"041103a4"
STRINGS = {
    b"FileVersion": b"0.2.1.11",
    b"FileDescription": b"Lightwave3D Plugin",
    b"OriginalFilename": b"Vendrix.dll",
}
TRANSLATION = (0x0411, 932)

# The head of the descriptor: sync word, interface version, machine code.
DESCRIPTOR_SIZE = 40
DESCRIPTOR_HEAD = (0x04121994, 3, 0x300, 0)

# DLLs that every Windows has. The GCC and C++ run times must never show up:
# they are linked in.
SYSTEM_DLLS = {
    "kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll",
    "ole32.dll", "oleaut32.dll", "comctl32.dll", "comdlg32.dll", "ws2_32.dll",
    "ntdll.dll", "msvcrt.dll", "ucrtbase.dll", "bcrypt.dll", "version.dll",
    "shlwapi.dll", "winmm.dll", "imm32.dll", "rpcrt4.dll", "secur32.dll",
}
SYSTEM_DLL_PREFIXES = ("api-ms-win-",)

RT_VERSION = 16
RT_MANIFEST = 24

# The shipped file: the debug information lives in this file beside it.
DEBUG_LINK = "Vendrix.p.debug"
# The header times a reproducible link leaves: none.
LINK_TIME = 0
HARDENING = (
    ("IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE", "DYNAMIC_BASE", "no ASLR"),
    ("IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA", "HIGH_ENTROPY_VA", "no 64-bit ASLR"),
    ("IMAGE_DLLCHARACTERISTICS_NX_COMPAT", "NX_COMPAT", "data may run as code"),
)
# The stack guard's handler, linked in from the toolchain only when code
# calls it, that is when a function of the module carries a guard. The checks
# that _FORTIFY_SOURCE adds leave no trace that tells them apart from it in
# a Windows file; check_elf.py tests them in the native build.
STACK_GUARD_HANDLER = b"*** stack smashing detected ***"
COFF_SYMBOL_SIZE = 18


def section_of(pe, rva):
    for s in pe.sections:
        size = max(s.Misc_VirtualSize, s.SizeOfRawData)
        if s.VirtualAddress <= rva < s.VirtualAddress + size:
            return s
    return None


def section_name(s):
    return s.Name.rstrip(b"\0").decode("ascii", "replace")


def long_section_name(pe, data, s):
    """The name as the linker wrote it: a "/N" name is at offset N of the
    COFF string table, after the symbols."""
    name = section_name(s)
    if not (name.startswith("/") and name[1:].isdigit()):
        return name
    at = pe.FILE_HEADER.PointerToSymbolTable + COFF_SYMBOL_SIZE * pe.FILE_HEADER.NumberOfSymbols
    at += int(name[1:])
    end = data.find(b"\0", at)
    return data[at:end].decode("ascii", "replace") if 0 <= at < end else name


def is_code(s):
    c = s.Characteristics
    return bool(c & (pefile.SECTION_CHARACTERISTICS["IMAGE_SCN_MEM_EXECUTE"]
                     | pefile.SECTION_CHARACTERISTICS["IMAGE_SCN_CNT_CODE"]))


def is_initialised_data(s):
    c = s.Characteristics
    return (bool(c & pefile.SECTION_CHARACTERISTICS["IMAGE_SCN_CNT_INITIALIZED_DATA"])
            and not is_code(s))


def check_imports(pe, fail):
    pe.parse_data_directories(directories=[
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"],
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT"],
    ])
    entries = list(getattr(pe, "DIRECTORY_ENTRY_IMPORT", []))
    entries += list(getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", []))
    for entry in entries:
        dll = entry.dll.decode("ascii", "replace")
        low = dll.lower()
        if low in SYSTEM_DLLS or low.startswith(SYSTEM_DLL_PREFIXES):
            continue
        fail(f"imports: {dll} is not a Windows system DLL")


def check_machine(pe, fail, want_dll):
    if pe.FILE_HEADER.Machine != pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"]:
        fail(f"machine: 0x{pe.FILE_HEADER.Machine:04x}, not x86-64 (0x8664)")
    if pe.OPTIONAL_HEADER.Magic != pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS:
        fail(f"format: optional header magic 0x{pe.OPTIONAL_HEADER.Magic:x}, not PE32+ (0x20b)")
    is_dll = bool(pe.FILE_HEADER.Characteristics & pefile.IMAGE_CHARACTERISTICS["IMAGE_FILE_DLL"])
    if want_dll and not is_dll:
        fail("format: not a DLL (IMAGE_FILE_DLL is clear)")


def check_export(pe, fail):
    exports = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
    if exports is None:
        fail("exports: no export directory")
        return
    if exports.name != MODULE_NAME:
        fail(f"exports: directory name {exports.name!r}, not {MODULE_NAME!r}")
    symbols = exports.symbols
    names = [s.name for s in symbols]
    if exports.struct.NumberOfFunctions != 1 or len(symbols) != 1:
        fail(f"exports: {exports.struct.NumberOfFunctions} entries {names}, not exactly one")
    if exports.struct.NumberOfNames != 1:
        fail(f"exports: {exports.struct.NumberOfNames} names, not exactly one")
    symbol = next((s for s in symbols if s.name == EXPORT_NAME), None)
    if symbol is None:
        fail(f"exports: {EXPORT_NAME.decode()} is not exported")
        return
    if symbol.ordinal != 1:
        fail(f"exports: {EXPORT_NAME.decode()} has ordinal {symbol.ordinal}, not 1")
    if symbol.forwarder:
        fail(f"exports: {EXPORT_NAME.decode()} is forwarded to {symbol.forwarder!r}")
        return
    rva = symbol.address
    home = section_of(pe, rva)
    if home is None:
        fail(f"exports: {EXPORT_NAME.decode()} at RVA 0x{rva:x} lies in no section")
        return
    if not is_initialised_data(home):
        fail(f"exports: {EXPORT_NAME.decode()} points into {section_name(home)}, "
             "not an initialised data section")
        return
    if rva + DESCRIPTOR_SIZE > home.VirtualAddress + max(home.Misc_VirtualSize, home.SizeOfRawData):
        fail(f"exports: {EXPORT_NAME.decode()} runs past the end of {section_name(home)}")
        return
    raw = pe.get_data(rva, DESCRIPTOR_SIZE)
    head = struct.unpack_from("<IIII", raw, 0)
    if head != DESCRIPTOR_HEAD:
        fail("descriptor: sync, version, machine, pad = "
             + ", ".join(f"0x{v:x}" for v in head) + ", not "
             + ", ".join(f"0x{v:x}" for v in DESCRIPTOR_HEAD))
    startup, shutdown, table = struct.unpack_from("<QQQ", raw, 16)
    base = pe.OPTIONAL_HEADER.ImageBase
    for field, va, want_code in (("startup", startup, True), ("shutdown", shutdown, True),
                                 ("serverDefs", table, False)):
        target = section_of(pe, va - base) if va >= base else None
        if target is None:
            fail(f"descriptor: {field} 0x{va:x} points outside the image")
        elif want_code and not is_code(target):
            fail(f"descriptor: {field} points into {section_name(target)}, not code")
        elif not want_code and not is_initialised_data(target):
            fail(f"descriptor: {field} points into {section_name(target)}, not data")


def check_hardening(pe, data, fail):
    flags = pe.OPTIONAL_HEADER.DllCharacteristics
    for flag, short, meaning in HARDENING:
        if not flags & pefile.DLL_CHARACTERISTICS[flag]:
            fail(f"hardening: {short} is clear: {meaning}")
    write = pefile.SECTION_CHARACTERISTICS["IMAGE_SCN_MEM_WRITE"]
    execute = pefile.SECTION_CHARACTERISTICS["IMAGE_SCN_MEM_EXECUTE"]
    for s in pe.sections:
        if s.Characteristics & write and s.Characteristics & execute:
            fail(f"sections: {section_name(s)} is both writable and executable")
    if pe.FILE_HEADER.Characteristics & pefile.IMAGE_CHARACTERISTICS["IMAGE_FILE_RELOCS_STRIPPED"]:
        fail("relocations: stripped (IMAGE_FILE_RELOCS_STRIPPED), so ASLR cannot move the file")
    relocs = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]]
    if relocs.VirtualAddress == 0 or relocs.Size == 0:
        fail("relocations: no base relocation table, so ASLR cannot move the file")
    if STACK_GUARD_HANDLER not in data:
        fail("hardening: no stack protector (its handler is not linked in)")


def check_stripped(pe, data, fail):
    if pe.FILE_HEADER.NumberOfSymbols:
        fail(f"symbols: {pe.FILE_HEADER.NumberOfSymbols} COFF symbols: not stripped")
    link = None
    for s in pe.sections:
        name = long_section_name(pe, data, s)
        if shipped.is_debug_section(name):
            fail(f"debug: section {name}: not stripped")
        elif name == ".gnu_debuglink":
            link = s.get_data()
    shipped.check_debug_link(link, DEBUG_LINK, fail)


def check_link_time(pe, fail):
    def check(where, stamp):
        if stamp != LINK_TIME:
            when = datetime.datetime.fromtimestamp(stamp, datetime.timezone.utc).strftime("%Y-%m-%d %H:%M")
            fail(f"link time: {where} holds 0x{stamp:x} ({when} UTC), not {LINK_TIME}")

    check("the file header", pe.FILE_HEADER.TimeDateStamp)
    exports = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
    if exports is not None:
        check("the export directory", exports.struct.TimeDateStamp)
    for entry in getattr(pe, "DIRECTORY_ENTRY_DEBUG", []):
        check("a debug directory entry", entry.struct.TimeDateStamp)
    pending = [getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)]
    while pending:
        directory = pending.pop()
        if directory is None:
            continue
        check("a resource directory", directory.struct.TimeDateStamp)
        pending += [getattr(e, "directory", None) for e in directory.entries]


def version_parts(ms, ls):
    return (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)


def check_version(pe, fail):
    resources = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    types = {e.id: e for e in resources.entries} if resources else {}
    if RT_MANIFEST in types:
        fail("resources: a side-by-side manifest (type 24) is present; the module carries none")
    version = types.get(RT_VERSION)
    if version is None:
        fail("version: no version resource (type 16)")
        return
    count = sum(len(d.directory.entries) for d in version.directory.entries)
    if count != 1:
        fail(f"version: {count} version resources, not exactly one")

    fixed = getattr(pe, "VS_FIXEDFILEINFO", None)
    if not fixed:
        fail("version: no fixed part (VS_FIXEDFILEINFO)")
    else:
        f = fixed[0]
        got = version_parts(f.FileVersionMS, f.FileVersionLS)
        if got != FILE_VERSION:
            fail(f"version: file version {'.'.join(map(str, got))}, "
                 f"not {'.'.join(map(str, FILE_VERSION))}")
        got = version_parts(f.ProductVersionMS, f.ProductVersionLS)
        if got != PRODUCT_VERSION:
            fail(f"version: product version {'.'.join(map(str, got))}, "
                 f"not {'.'.join(map(str, PRODUCT_VERSION))}")
        for field, want in FIXED_FIELDS.items():
            value = getattr(f, field)
            if value != want:
                fail(f"version: {field} 0x{value:x}, not 0x{want:x}")

    string_tables = []
    variables = []
    for info in getattr(pe, "FileInfo", None) or []:
        for block in info:
            if block.Key == b"StringFileInfo":
                string_tables += block.StringTable
            elif block.Key == b"VarFileInfo":
                variables += block.Var
            else:
                fail(f"version: unexpected block {block.Key!r}")

    if [t.LangID for t in string_tables] != [STRING_BLOCK]:
        fail(f"version: string blocks {[t.LangID for t in string_tables]}, "
             f"not exactly [{STRING_BLOCK!r}]")
    for table in string_tables:
        if table.LangID != STRING_BLOCK:
            continue
        if set(table.entries) != set(STRINGS):
            fail(f"version: keys {sorted(table.entries)}, not exactly {sorted(STRINGS)}")
        for key, want in STRINGS.items():
            value = table.entries.get(key)
            if value is not None and value != want:
                fail(f"version: {key.decode()} is {value!r}, not {want!r}")

    translations = [v for v in variables if b"Translation" in v.entry]
    if len(variables) != 1 or len(translations) != 1:
        fail(f"version: {len(variables)} VarFileInfo entries, not exactly one Translation")
    for var in translations:
        # One language / code page pair: 4 bytes of value.
        if var.ValueLength != 4:
            fail(f"version: Translation holds {var.ValueLength // 4} pairs, not one")
        pair = tuple(int(w, 16) for w in var.entry[b"Translation"].split())
        if pair != TRANSLATION:
            fail(f"version: translation 0x{pair[0]:04x} / {pair[1]}, "
                 f"not 0x{TRANSLATION[0]:04x} / {TRANSLATION[1]}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--imports-only", action="store_true",
                        help="check only that the file imports from system DLLs alone")
    parser.add_argument("--forbid-path", action="append", default=[], metavar="DIR",
                        help="a folder of the build machine that the file must not name")
    parser.add_argument("file")
    args = parser.parse_args()

    failures = []

    def fail(message):
        failures.append(message)
        print(f"{args.file}: {message}")

    try:
        pe = pefile.PE(args.file, fast_load=True)
    except (OSError, pefile.PEFormatError) as error:
        fail(f"not a readable PE file: {error}")
        return 1
    check_machine(pe, fail, want_dll=not args.imports_only)
    check_imports(pe, fail)
    if not args.imports_only:
        pe.parse_data_directories(directories=[
            pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_EXPORT"],
            pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"],
            pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_DEBUG"],
        ])
        check_export(pe, fail)
        check_version(pe, fail)
        with open(args.file, "rb") as f:
            data = f.read()
        check_hardening(pe, data, fail)
        check_stripped(pe, data, fail)
        check_link_time(pe, fail)
        shipped.check_paths(data, args.forbid_path, fail)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
