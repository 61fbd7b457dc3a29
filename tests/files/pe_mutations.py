#!/usr/bin/python3
"""Proves that check_pe.py rejects what it should.

    pe_mutations.py CHECK_PE MODULE WORKDIR

Takes the built plug-in, which must pass, and writes copies into WORKDIR that
each break one thing (a field of the version record, the export, an import,
the resources). check_pe.py must fail each copy with the line that names the
fault. Prints one line per case that it let through; exits 1 if any.
"""
import os
import struct
import subprocess
import sys

import pefile


def utf16(text):
    return text.encode("utf-16-le")


def main():
    check, module, workdir = sys.argv[1:4]
    os.makedirs(workdir, exist_ok=True)
    original = open(module, "rb").read()
    pe = pefile.PE(module)
    exports = pe.DIRECTORY_ENTRY_EXPORT
    descrip = next(s for s in exports.symbols if s.name == b"_mod_descrip")
    descrip_at = pe.get_offset_from_rva(descrip.address)
    startup_rva = struct.unpack_from("<Q", original, descrip_at + 16)[0] - pe.OPTIONAL_HEADER.ImageBase
    fixed = pe.VS_FIXEDFILEINFO[0]
    user32 = next(i for i in pe.DIRECTORY_ENTRY_IMPORT if i.dll.lower() == b"user32.dll")
    version_type = next(e for e in pe.DIRECTORY_ENTRY_RESOURCE.entries if e.id == 16)
    translation_key = original.find(utf16("Translation\0"))
    translation_at = original.find(struct.pack("<HH", 0x0411, 932), translation_key)

    def put(data, offset, raw):
        data[offset:offset + len(raw)] = raw

    def replace_once(data, old, new):
        assert len(old) == len(new) and data.count(old) == 1, old
        at = data.find(old)
        data[at:at + len(old)] = new

    cases = [
        ("machine", "machine: 0x014c",
         lambda d: put(d, pe.FILE_HEADER.get_field_absolute_offset("Machine"), struct.pack("<H", 0x14C))),
        ("not a DLL", "not a DLL",
         lambda d: put(d, pe.FILE_HEADER.get_field_absolute_offset("Characteristics"),
                       struct.pack("<H", pe.FILE_HEADER.Characteristics & ~0x2000))),
        ("export name", "directory name b'Vendrix.q'",
         lambda d: put(d, pe.get_offset_from_rva(exports.struct.Name), b"Vendrix.q")),
        ("ordinal", "has ordinal 2, not 1",
         lambda d: put(d, exports.struct.get_field_absolute_offset("Base"), struct.pack("<I", 2))),
        ("export into code", "points into .text",
         lambda d: put(d, pe.get_offset_from_rva(exports.struct.AddressOfFunctions),
                       struct.pack("<I", startup_rva))),
        ("sync word", "descriptor: sync",
         lambda d: put(d, descrip_at, struct.pack("<I", 0x04121995))),
        ("file version", "file version 0.2.1.12, not 0.2.1.11",
         lambda d: put(d, fixed.get_field_absolute_offset("FileVersionLS"), struct.pack("<I", 0x1000C))),
        ("product version", "product version 1.0.0.1",
         lambda d: put(d, fixed.get_field_absolute_offset("ProductVersionLS"), struct.pack("<I", 1))),
        ("flags mask", "FileFlagsMask 0x17, not 0x3f",
         lambda d: put(d, fixed.get_field_absolute_offset("FileFlagsMask"), struct.pack("<I", 0x17))),
        ("flags", "FileFlags 0x1, not 0x0",
         lambda d: put(d, fixed.get_field_absolute_offset("FileFlags"), struct.pack("<I", 1))),
        ("OS", "FileOS 0x4, not 0x40004",
         lambda d: put(d, fixed.get_field_absolute_offset("FileOS"), struct.pack("<I", 4))),
        ("file type", "FileType 0x1, not 0x2",
         lambda d: put(d, fixed.get_field_absolute_offset("FileType"), struct.pack("<I", 1))),
        ("string block", "string blocks [b'040904b0']",
         lambda d: replace_once(d, utf16("041103a4"), utf16("040904b0"))),
        ("description", "FileDescription is b'Lightwave3D Plugon'",
         lambda d: replace_once(d, utf16("Lightwave3D Plugin"), utf16("Lightwave3D Plugon"))),
        ("string value", "FileVersion is b'0.2.1.12'",
         lambda d: replace_once(d, utf16("0.2.1.11"), utf16("0.2.1.12"))),
        ("key name", "keys [b'FileDescription', b'FileVersion', b'OriginalFilenamf']",
         lambda d: replace_once(d, utf16("OriginalFilename"), utf16("OriginalFilenamf"))),
        ("translation", "translation 0x0411 / 1252, not 0x0411 / 932",
         lambda d: put(d, translation_at + 2, struct.pack("<H", 1252))),
        ("import", "imports: libgcc.dll is not a Windows system DLL",
         lambda d: put(d, pe.get_offset_from_rva(user32.struct.Name), b"libgcc.dll")),
        ("manifest", "a side-by-side manifest (type 24) is present",
         lambda d: put(d, version_type.struct.get_field_absolute_offset("Name"), struct.pack("<I", 24))),
    ]

    missed = []
    baseline = subprocess.run([sys.executable, check, module], capture_output=True, text=True)
    if baseline.returncode != 0:
        print(f"{module} itself fails the check, so the cases below prove nothing:")
        print(baseline.stdout, end="")
        return 1
    for label, expected, patch in cases:
        data = bytearray(original)
        patch(data)
        path = os.path.join(workdir, label.replace(" ", "_") + ".p")
        with open(path, "wb") as out:
            out.write(data)
        result = subprocess.run([sys.executable, check, path], capture_output=True, text=True)
        if result.returncode != 1 or expected not in result.stdout:
            missed.append(label)
            print(f"{label}: check exited {result.returncode} without '{expected}'; it printed:")
            print(result.stdout + result.stderr, end="")
    print(f"{len(cases) - len(missed)} of {len(cases)} broken copies rejected")
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
