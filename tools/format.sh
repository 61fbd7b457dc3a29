#!/usr/bin/env bash
# Formats every C++ file of the tree in place with .clang-format: the files
# tools/check_format.sh checks. Data tables fenced with "// clang-format off"
# keep their hand layout.
#
#   tools/format.sh          every file
#   tools/format.sh FILE...  only these
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tools/lib/cxx_files.sh
source "$here/lib/cxx_files.sh"
cd "$here/.."

format=$(vendrix_clang_format)
if [ $# -gt 0 ]; then
    "$format" -i --style=file "$@"
else
    vendrix_cxx_files | xargs -r -d '\n' "$format" -i --style=file
fi
