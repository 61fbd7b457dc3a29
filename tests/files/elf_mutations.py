#!/usr/bin/python3
"""Proves that check_elf.py rejects a shipped file that lost its hardening,
its stripping or its freedom from build paths.

    elf_mutations.py CHECK_ELF MODULE WORKDIR [CHECK OPTIONS...]

Takes the built Vendrix.so, which must pass, and writes copies into WORKDIR
that each break one thing in the program headers, the dynamic section, the
section headers or the imports. check_elf.py, run with the options given,
must fail each copy with the line that names the fault. Prints one line per
case that it let through; exits 1 if any.
"""
import struct
import sys

import broken_copies

PT_NULL, PT_LOAD, PT_GNU_STACK, PT_GNU_RELRO = 0, 1, 0x6474E551, 0x6474E552
PF_X, PF_W = 1, 2
DT_NULL, DT_FLAGS, DT_FLAGS_1, DT_BIND_NOW, DT_DEBUG = 0, 30, 0x6FFFFFFB, 24, 21
DF_TEXTREL, DF_BIND_NOW, DF_1_NOW = 0x4, 0x8, 0x1
SHF_WRITE = 1
# The checked forms that _FORTIFY_SOURCE=2 always uses for these calls.
CHECKED = [b"__snprintf_chk", b"__sprintf_chk", b"__vsnprintf_chk", b"__vsprintf_chk",
           b"__printf_chk", b"__fprintf_chk", b"__vprintf_chk", b"__vfprintf_chk"]


class Elf:
    """The 64-bit little-endian headers: where each field of interest is."""

    def __init__(self, data):
        assert data[:4] == b"\x7fELF" and data[4] == 2 and data[5] == 1, "not ELF64 little-endian"
        (self.phoff, self.shoff, _flags, _ehsize, self.phentsize, self.phnum,
         self.shentsize, self.shnum, self.shstrndx) = struct.unpack_from("<QQIHHHHHH", data, 0x20)
        self.data = data

    def segments(self):
        """(offset of the header, type, flags)"""
        for i in range(self.phnum):
            at = self.phoff + i * self.phentsize
            kind, flags = struct.unpack_from("<II", self.data, at)
            yield at, kind, flags

    def sections(self):
        """(offset of the header, name, flags, file offset, size)"""
        strtab = self.shoff + self.shstrndx * self.shentsize
        names_at = struct.unpack_from("<Q", self.data, strtab + 0x18)[0]
        for i in range(self.shnum):
            at = self.shoff + i * self.shentsize
            name, _kind, flags, _addr, offset, size = struct.unpack_from("<IIQQQQ", self.data, at)
            end = self.data.index(b"\0", names_at + name)
            yield at, self.data[names_at + name:end].decode(), flags, offset, size

    def section(self, wanted):
        return next(s for s in self.sections() if s[1] == wanted)

    def segment(self, wanted):
        return next(s for s in self.segments() if s[1] == wanted)

    def dynamic(self):
        """(offset of the entry, tag, value)"""
        _at, _name, _flags, offset, size = self.section(".dynamic")
        for at in range(offset, offset + size, 16):
            tag, value = struct.unpack_from("<qQ", self.data, at)
            yield at, tag, value
            if tag == DT_NULL:
                return

    def name_offset(self, section, name):
        """Where `name` starts as a whole string in the given string table."""
        _at, _n, _flags, offset, size = self.section(section)
        table = self.data[offset:offset + size]
        at = table.find(b"\0" + name + b"\0")
        assert at >= 0, f"{name!r} is not in {section}"
        return offset + at + 1


def main():
    check, module, workdir = sys.argv[1:4]
    options = sys.argv[4:]
    with open(module, "rb") as f:
        elf = Elf(f.read())

    def put(data, offset, fmt, *values):
        struct.pack_into(fmt, data, offset, *values)

    def set_segment_flags(kind, more):
        at, _kind, flags = elf.segment(kind)
        return lambda d: put(d, at + 4, "<I", flags | more)

    def lazy_binding(d):
        for at, tag, value in elf.dynamic():
            if tag == DT_FLAGS:
                put(d, at + 8, "<Q", value & ~DF_BIND_NOW)
            elif tag == DT_FLAGS_1:
                put(d, at + 8, "<Q", value & ~DF_1_NOW)
            elif tag == DT_BIND_NOW:
                put(d, at, "<q", DT_DEBUG)

    def text_relocations(d):
        at, _tag, value = next(e for e in elf.dynamic() if e[1] == DT_FLAGS)
        put(d, at + 8, "<Q", value | DF_TEXTREL)

    def rename(section, old, new):
        assert len(new) <= len(old)
        at = elf.name_offset(section, old)
        return lambda d: d.__setitem__(slice(at, at + len(old)), new.ljust(len(old), b"\0"))

    code_load = next(s for s in elf.segments() if s[1] == PT_LOAD and s[2] & PF_X)
    text_at, _name, text_flags, _o, _s = elf.section(".text")
    link = elf.section(".gnu_debuglink")
    # A checked form the module imports; a module that calls none of them
    # (its texts are built without printf) gets a plain import renamed.
    checked = next((c for c in CHECKED if c in elf.data), None)
    unchecked = (("snprintf", rename(".dynstr", b"__cxa_finalize", b"snprintf")) if checked is None
                 else (checked[2:-4].decode(), rename(".dynstr", checked, checked[2:-4])))
    cases = [
        ("no relro", "no GNU_RELRO segment",
         lambda d: put(d, elf.segment(PT_GNU_RELRO)[0], "<I", PT_NULL)),
        ("lazy binding", "no BIND_NOW", lazy_binding),
        ("text relocations", "text relocations", text_relocations),
        ("writable code segment", "a LOAD segment is both writable and executable",
         lambda d: put(d, code_load[0] + 4, "<I", code_load[2] | PF_W)),
        ("writable code section", ".text is both writable and executable",
         lambda d: put(d, text_at + 8, "<Q", text_flags | SHF_WRITE)),
        ("executable stack", "the stack is executable", set_segment_flags(PT_GNU_STACK, PF_X)),
        ("no stack segment", "no GNU_STACK segment",
         lambda d: put(d, elf.segment(PT_GNU_STACK)[0], "<I", PT_NULL)),
        ("no stack protector", "no stack protector",
         rename(".dynstr", b"__stack_chk_fail", b"__stack_chk_faiL")),
        # What a build without _FORTIFY_SOURCE imports in place of the checked form.
        ("unchecked call", f"{unchecked[0]} taken unchecked", unchecked[1]),
        ("debug section", "debug: section .debug: not stripped", rename(".shstrtab", b".comment", b".debug")),
        ("no debug link", "debug link: none", rename(".shstrtab", b".gnu_debuglink", b".gnu_debuglinx")),
        ("debug link", "debug link: names 'Vendrix.so.dbg', not 'Vendrix.so.debug'",
         lambda d: d.__setitem__(slice(link[3], link[3] + 16), b"Vendrix.so.dbg\0\0")),
    ] + broken_copies.path_cases(options)

    return broken_copies.run([sys.executable, check] + options, module, workdir, cases)


if __name__ == "__main__":
    sys.exit(main())
