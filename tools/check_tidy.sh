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

mapfile -t files < <(/usr/bin/python3 - "$database" "$root" "$build" <<'PY'
import json, os, sys
database, root, build = sys.argv[1:]
seen = set()
for entry in json.load(open(database)):
    path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
    if path.startswith(root + os.sep) and not path.startswith(build + os.sep) \
            and not path.startswith(os.path.join(root, "build") + os.sep) and "third_party" not in path:
        seen.add(path)
print("\n".join(sorted(seen)))
PY
)
if [ "${#files[@]}" = 0 ]; then
    echo "check_tidy: no source files of $root in $database" >&2
    exit 2
fi
# The database is g++'s: clang does not know its noipa and optimize attributes.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
printf '%s\n' "${files[@]}" |
    xargs -r -d '\n' -P "${VENDRIX_JOBS:-4}" -n 1 "$tidy" -p "$build" --quiet \
        --extra-arg=-Wno-unknown-attributes >"$log" 2>&1 || status=$?
grep -E 'warning:|error:' "$log" >&2 || true
if [ "$status" != 0 ] || grep -qE 'warning:|error:' "$log"; then
    echo "check_tidy: findings in the files above (${#files[@]} files checked)" >&2
    exit 1
fi
echo "check_tidy: ${#files[@]} files, no findings"
