#!/usr/bin/env bash
# tools/check_format.sh fails on a file that is not formatted and names it,
# and passes once tools/format.sh has formatted it. Runs the scripts on a
# small tree of their own: format_catches.sh SOURCE_TREE WORK_FOLDER
set -euo pipefail

source=$1
work=$2
rm -rf "$work"
mkdir -p "$work/tools/lib"
cp "$source/.clang-format" "$work/"
cp "$source/tools/check_format.sh" "$source/tools/format.sh" "$work/tools/"
cp "$source/tools/lib/cxx_files.sh" "$work/tools/lib/"
cd "$work"
git init -q .
printf 'int answer( ) {return 42;}\n' > bad.cpp
printf 'int fine() { return 0; }\n' > good.cpp

if out=$(tools/check_format.sh 2>&1); then
    echo "format_catches: the check passed an unformatted file:" >&2
    echo "$out" >&2
    exit 1
fi
grep -q 'bad.cpp' <<<"$out" || { echo "format_catches: the check did not name bad.cpp: $out" >&2; exit 1; }
if grep -q 'good.cpp' <<<"$out"; then
    echo "format_catches: the check named a formatted file: $out" >&2
    exit 1
fi
tools/format.sh
tools/check_format.sh
