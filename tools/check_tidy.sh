#!/usr/bin/env bash
# Runs clang-tidy with .clang-tidy over every source file of the tree that
# the build's compile database holds (the module, the bench, the tests,
# the benchmarks; not the mutants' copies nor third-party code) and fails
# on the first finding. A ctest test runs it (tidy.check).
#
#   tools/check_tidy.sh [BUILD_DIR]    default: build/native, configured with
#                                      -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
# VENDRIX_JOBS sets how many files are checked at once (default 4).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
build=$(cd "${1:-$root/build/native}" && pwd)
database=$build/compile_commands.json
if [ ! -f "$database" ]; then
    echo "check_tidy: $database not found: configure with -DCMAKE_EXPORT_COMPILE_COMMANDS=ON" >&2
    exit 2
fi
tidy=clang-tidy-14
command -v "$tidy" >/dev/null || tidy=clang-tidy

# The command's files are built as one (a unity build); the database then
# names the unity file, so each source it includes is given the unity file's
# command in a database of the check's own.
checked=$(mktemp -d)
log=$checked/log
trap 'rm -rf "$checked"' EXIT
mapfile -t files < <(/usr/bin/python3 - "$database" "$root" "$build" "$checked" <<'PY'
import json, os, re, sys
database, root, build, checked = sys.argv[1:]
entries, seen = [], set()
for entry in json.load(open(database)):
    path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
    sources = [path]
    if re.search(r"/Unity/unity_[^/]*\.cxx$", path):
        sources = [os.path.realpath(s) for s in re.findall(r'^#include "([^"]+)"', open(path).read(), re.M)]
    for source in sources:
        entries.append(dict(entry, file=source, command=entry["command"].replace(entry["file"], source)))
        if source.startswith(root + os.sep) and not source.startswith(build + os.sep) \
                and not source.startswith(os.path.join(root, "build") + os.sep) and "third_party" not in source:
            seen.add(source)
json.dump(entries, open(os.path.join(checked, "compile_commands.json"), "w"))
print("\n".join(sorted(seen)))
PY
)
if [ "${#files[@]}" = 0 ]; then
    echo "check_tidy: no source files of $root in $database" >&2
    exit 2
fi
# The database is g++'s: clang does not know its noipa and optimize attributes.
status=0
printf '%s\n' "${files[@]}" |
    xargs -r -d '\n' -P "${VENDRIX_JOBS:-4}" -n 1 "$tidy" -p "$checked" --quiet \
        --extra-arg=-Wno-unknown-attributes >"$log" 2>&1 || status=$?
grep -E 'warning:|error:' "$log" >&2 || true
if [ "$status" != 0 ] || grep -qE 'warning:|error:' "$log"; then
    echo "check_tidy: findings in the files above (${#files[@]} files checked)" >&2
    exit 1
fi
echo "check_tidy: ${#files[@]} files, no findings"
