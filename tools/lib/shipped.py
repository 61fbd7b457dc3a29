"""What check_pe.py and check_elf.py both ask of a file that ships: no debug
sections, a debug link to the file beside it, and no build-machine path.

Every helper reports through `fail(message)`, as the checks do.
"""
import re

# Absolute paths as a build leaves them: a Unix path under one of the usual
# top folders, or a Windows path with a drive and at least two folders (a
# bare "X:\" is too likely in machine code to mean anything).
UNIX_PATH = re.compile(
    rb"(?<![\w.~-])/(?:usr|home|tmp|build|builds|work|root|opt|var|mnt|srv|src|nix|Users)(?:/[\w.+-]+)+")
WINDOWS_PATH = re.compile(rb"[A-Za-z]:(?:\\[\w .+-]{1,64}){2,}")
EXAMPLES = 3


def is_debug_section(name):
    return name.startswith((".debug", ".zdebug"))


def encodings(text):
    """A path as a file may hold it: in bytes, or in UTF-16 as Windows keeps wide text."""
    return [text.encode("utf-8"), text.encode("utf-16-le")]


def wide_text(data):
    """The file read as UTF-16 from an even and from an odd offset, with
    everything that is not ASCII as '?', for the path patterns to search."""
    for start in (0, 1):
        part = data[start:len(data) - (len(data) - start) % 2]
        yield part.decode("utf-16-le", "replace").encode("ascii", "replace")


def check_paths(data, folders, fail):
    """No given folder (the source and build folders) and no absolute path
    of the usual shapes, in narrow or wide text."""
    for folder in folders:
        folder = folder.rstrip("/")
        count = sum(data.count(form) for form in encodings(folder))
        if count:
            times = "once" if count == 1 else f"{count} times"
            fail(f"paths: the build machine's {folder} appears {times}")
    found = []
    for text in (data, *wide_text(data)):
        found += [m.group(0) for m in UNIX_PATH.finditer(text)]
        found += [m.group(0) for m in WINDOWS_PATH.finditer(text)]
    if found:
        examples = ", ".join(repr(p.decode("ascii", "replace")) for p in found[:EXAMPLES])
        fail(f"paths: absolute paths ({len(found)}), such as {examples}")


def check_debug_link(contents, want, fail):
    """The debug link names the debug file beside the module, by its name
    alone; `contents` is the link section's bytes, or None without one."""
    if contents is None:
        fail(f"debug link: none, so a debugger cannot find {want}")
        return
    name = contents.split(b"\0", 1)[0].decode("utf-8", "replace")
    if name != want:
        fail(f"debug link: names {name!r}, not {want!r}")
