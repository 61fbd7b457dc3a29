#!/usr/bin/python3
"""Copies of a built module file whose export of _mod_descrip points where
no record can be: past the end of the image, or 8 bytes before its end
(a descriptor needs 40), and a copy cut short. For the loader's tests.

    hostile_copies.py MODULE FOLDER

Writes FOLDER/export-outside.EXT, FOLDER/export-at-end.EXT and
FOLDER/cut-short.EXT (EXT: the module's own) and prints their names.
"""
import os
import struct
import sys


def elf_export(data, where):
    """Sets st_value of _mod_descrip in .dynsym; `where` takes the image end."""
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x3A)
    phoff, = struct.unpack_from("<Q", data, 0x20)
    phentsize, phnum = struct.unpack_from("<HH", data, 0x36)
    end = 0
    for i in range(phnum):
        p_type, _, _, p_vaddr, _, _, p_memsz, _ = struct.unpack_from("<IIQQQQQQ", data, phoff + i * phentsize)
        if p_type == 1:  # PT_LOAD
            end = max(end, p_vaddr + p_memsz)
    sections = [struct.unpack_from("<IIQQQQIIQQ", data, shoff + i * shentsize) for i in range(shnum)]
    for s in sections:
        if s[1] != 11:  # SHT_DYNSYM
            continue
        strtab = sections[s[6]]
        for at in range(s[4], s[4] + s[5], 24):
            name, = struct.unpack_from("<I", data, at)
            text = data[strtab[4] + name:data.index(b"\0", strtab[4] + name)]
            if text == b"_mod_descrip":
                struct.pack_into("<Q", data, at + 8, where(end))
                return
    raise SystemExit("no _mod_descrip in .dynsym")


def pe_export(data, where):
    """Sets the export address of _mod_descrip; `where` takes SizeOfImage."""
    pe, = struct.unpack_from("<I", data, 0x3C)
    sections_n, optional_size = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from("<H", data, pe + 20)[0]
    optional = pe + 24
    size_of_image, = struct.unpack_from("<I", data, optional + 56)
    export_rva, = struct.unpack_from("<I", data, optional + 112)
    table = optional + optional_size
    sections = [struct.unpack_from("<8sIIII", data, table + 40 * i) for i in range(sections_n)]

    def offset(rva):
        for _, vsize, vaddr, rawsize, rawptr in sections:
            if vaddr <= rva < vaddr + max(vsize, rawsize):
                return rawptr + rva - vaddr
        raise SystemExit("rva %#x in no section" % rva)

    d = offset(export_rva)
    functions_n, names_n, functions, names, ordinals = struct.unpack_from("<IIIII", data, d + 20)
    for i in range(names_n):
        name_rva, = struct.unpack_from("<I", data, offset(names) + 4 * i)
        at = offset(name_rva)
        if data[at:data.index(b"\0", at)] == b"_mod_descrip":
            ordinal, = struct.unpack_from("<H", data, offset(ordinals) + 2 * i)
            struct.pack_into("<I", data, offset(functions) + 4 * ordinal, where(size_of_image))
            return
    raise SystemExit("no _mod_descrip export")


def main():
    module, folder = sys.argv[1], sys.argv[2]
    os.makedirs(folder, exist_ok=True)
    with open(module, "rb") as f:
        original = f.read()
    ext = os.path.splitext(module)[1]
    patch = pe_export if original[:2] == b"MZ" else elf_export
    for name, where in (("export-outside", lambda end: end + 0x10000), ("export-at-end", lambda end: end - 8)):
        data = bytearray(original)
        patch(data, where)
        path = os.path.join(folder, name + ext)
        with open(path, "wb") as f:
            f.write(data)
        print(path)
    path = os.path.join(folder, "cut-short" + ext)
    with open(path, "wb") as f:
        f.write(original[:len(original) // 2])
    print(path)


if __name__ == "__main__":
    main()
