#!/usr/bin/python3
"""Packs a folder into a ZIP that depends on nothing but the files' names and
bytes, so that two builds of the same sources give the same package:

    make_zip.py ZIP FOLDER TOP

Every entry sits under TOP/ (the folder the user unpacks). The entries come
in the order of their names, each folder before what it holds; every entry
has the same time, SOURCE_DATE_EPOCH when it is set (never before 1980,
where ZIP times begin) and otherwise 1980-01-01 00:00; files have mode 644
and folders 755, whatever the build machine's clock and umask left on them.
"""
import os
import sys
import time
import zipfile

ZIP_EPOCH = 315532800  # 1980-01-01 00:00:00 UTC, the first time a ZIP entry can hold
FILE_MODE = 0o100644
FOLDER_MODE = 0o040755
MSDOS_FOLDER = 0x10


def entry_time():
    given = os.environ.get("SOURCE_DATE_EPOCH", "")
    seconds = int(given) if given.isdigit() else ZIP_EPOCH
    return time.gmtime(max(seconds, ZIP_EPOCH))[:6]


def entries(folder, top):
    """(name in the ZIP, path on disk or None for a folder), in name order."""
    found = [(top + "/", None)]
    for parent, folders, files in os.walk(folder):
        relative = os.path.relpath(parent, folder).replace(os.sep, "/")
        prefix = top + "/" + ("" if relative == "." else relative + "/")
        found += [(prefix + name + "/", None) for name in folders]
        found += [(prefix + name, os.path.join(parent, name)) for name in files]
    return sorted(found)


def pack(zip_path, folder, top):
    stamp = entry_time()
    with zipfile.ZipFile(zip_path, "w") as z:
        for name, path in entries(folder, top):
            info = zipfile.ZipInfo(name, date_time=stamp)
            info.create_system = 3  # the modes below are Unix modes
            if path is None:
                info.external_attr = FOLDER_MODE << 16 | MSDOS_FOLDER
                z.writestr(info, b"")
                continue
            info.external_attr = FILE_MODE << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(path, "rb") as f:
                z.writestr(info, f.read(), compresslevel=9)


def main():
    if len(sys.argv) != 4:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    pack(*sys.argv[1:])
    return 0


if __name__ == "__main__":
    sys.exit(main())
