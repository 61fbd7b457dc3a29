#!/usr/bin/env bash
# Fails when a C++ file of the tree is not as .clang-format lays it out, and
# names each such file with the number of its lines the formatter would
# change; tools/format.sh fixes them. A ctest test runs it (format.check).
#
#   tools/check_format.sh [ROOT]    ROOT: the tree to check (default: this one)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tools/lib/cxx_files.sh
source "$here/lib/cxx_files.sh"
cd "${1:-$here/..}"

format=$(vendrix_clang_format)
bad=0
lines=0
checked=0
while IFS= read -r file; do
    checked=$((checked + 1))
    changed=$("$format" --style=file "$file" | diff -- "$file" - | grep -c '^[<>]' || true)
    if [ "$changed" != 0 ]; then
        echo "check_format: $file: $changed lines differ from .clang-format's layout" >&2
        bad=$((bad + 1))
        lines=$((lines + changed))
    fi
done < <(vendrix_cxx_files)
if [ "$bad" != 0 ]; then
    echo "check_format: $bad of $checked files ($lines lines) are not formatted; run tools/format.sh" >&2
    exit 1
fi
echo "check_format: $checked files formatted"
