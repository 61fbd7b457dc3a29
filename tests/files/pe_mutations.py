#!/usr/bin/python3
"""Proves that check_pe.py rejects what it should.

    pe_mutations.py CHECK_PE MODULE WORKDIR [CHECK OPTIONS...]

Takes the built plug-in, which must pass, and writes copies into WORKDIR that
each break one thing (a field of the version record, the export, an import,
the resources, the hardening, the stripping, the link time, a build path).
check_pe.py, run with the options given, must fail each copy with the line
that names the fault. Prints one line per case that it let through; exits 1
if any.
"""
import struct
import sys

import pefile

import broken_copies

# A link time, as a link without --no-insert-timestamp writes it.
SOME_LINK_TIME = 0x6B2D1D33


def utf16(text):
    return text.encode("utf-16-le")


def main():
    check, module, workdir = sys.argv[1:4]
    options = sys.argv[4:]
    with open(module, "rb") as f:
        original = f.read()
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
    text = next(s for s in pe.sections if s.Name.rstrip(b"\0") == b".text")
    link = next(s for s in pe.sections if s.get_data().startswith(b"Vendrix.p.debug\0"))
    link_name_at = original.find(b".gnu_debuglink\0", pe.FILE_HEADER.PointerToSymbolTable)
    relocs = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]]
    dll_flags = pe.OPTIONAL_HEADER.get_field_absolute_offset("DllCharacteristics")

    def clear_dll_flag(name):
        return lambda d: put(d, dll_flags, struct.pack(
            "<H", pe.OPTIONAL_HEADER.DllCharacteristics & ~pefile.DLL_CHARACTERISTICS[name]))

    def put(data, offset, raw):
        data[offset:offset + len(raw)] = raw

    def set_fixed(field, value):
        """A mutation that writes one 32-bit field of the fixed version record."""
        return lambda d: put(d, fixed.get_field_absolute_offset(field), struct.pack("<I", value))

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
         set_fixed("FileVersionLS", 0x1000C)),
        ("product version", "product version 1.0.0.1",
         set_fixed("ProductVersionLS", 1)),
        ("flags mask", "FileFlagsMask 0x17, not 0x3f",
         set_fixed("FileFlagsMask", 0x17)),
        ("flags", "FileFlags 0x1, not 0x0",
         set_fixed("FileFlags", 1)),
        ("OS", "FileOS 0x4, not 0x40004",
         set_fixed("FileOS", 4)),
        ("file type", "FileType 0x1, not 0x2",
         set_fixed("FileType", 1)),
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
        ("no ASLR", "DYNAMIC_BASE is clear", clear_dll_flag("IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE")),
        ("no 64-bit ASLR", "HIGH_ENTROPY_VA is clear",
         clear_dll_flag("IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA")),
        ("no NX", "NX_COMPAT is clear", clear_dll_flag("IMAGE_DLLCHARACTERISTICS_NX_COMPAT")),
        ("writable code", ".text is both writable and executable",
         lambda d: put(d, text.get_field_absolute_offset("Characteristics"),
                       struct.pack("<I", text.Characteristics | 0x80000000))),
        ("relocations stripped", "relocations: stripped",
         lambda d: put(d, pe.FILE_HEADER.get_field_absolute_offset("Characteristics"),
                       struct.pack("<H", pe.FILE_HEADER.Characteristics | 0x1))),
        ("no relocation table", "no base relocation table",
         lambda d: put(d, relocs.get_field_absolute_offset("Size"), struct.pack("<I", 0))),
        ("no stack protector", "no stack protector",
         lambda d: replace_once(d, b"stack smashing detected", b"stack smashing detecteD")),
        ("symbol table", "1 COFF symbols: not stripped",
         lambda d: put(d, pe.FILE_HEADER.get_field_absolute_offset("NumberOfSymbols"), struct.pack("<I", 1))),
        ("debug section", "debug: section .debug_info: not stripped",
         lambda d: put(d, link_name_at, b".debug_info\0\0\0\0")),
        ("debug link", "debug link: names 'Vendrix.q.debug', not 'Vendrix.p.debug'",
         lambda d: put(d, link.PointerToRawData, b"Vendrix.q")),
        ("link time", f"the file header holds 0x{SOME_LINK_TIME:x}",
         lambda d: put(d, pe.FILE_HEADER.get_field_absolute_offset("TimeDateStamp"),
                       struct.pack("<I", SOME_LINK_TIME))),
        ("export time", "the export directory holds",
         lambda d: put(d, exports.struct.get_field_absolute_offset("TimeDateStamp"),
                       struct.pack("<I", SOME_LINK_TIME))),
        ("resource time", "a resource directory holds",
         lambda d: put(d, pe.DIRECTORY_ENTRY_RESOURCE.struct.get_field_absolute_offset("TimeDateStamp"),
                       struct.pack("<I", SOME_LINK_TIME))),
    ] + broken_copies.path_cases(options)

    return broken_copies.run([sys.executable, check] + options, module, workdir, cases)


if __name__ == "__main__":
    sys.exit(main())
