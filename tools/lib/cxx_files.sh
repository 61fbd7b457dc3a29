# shellcheck shell=bash
# vendrix_cxx_files: prints, one a line, the C++ files the house style covers:
# every .cpp and .h that git tracks or would track (untracked, not ignored),
# as they are in the working tree. Run from the repository root.
vendrix_cxx_files() {
    local file
    git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h' |
        while IFS= read -r file; do
            [ -f "$file" ] && printf '%s\n' "$file"
        done
}

# vendrix_clang_format: the clang-format the style is written for (Debian 12's).
vendrix_clang_format() {
    if command -v clang-format-14 >/dev/null; then
        echo clang-format-14
    else
        echo clang-format
    fi
}
