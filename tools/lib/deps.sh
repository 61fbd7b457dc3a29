# shellcheck shell=bash
# The Debian packages that building and testing Vendrix need, and how a fresh
# machine gets them. Sourced by tools/test.sh and tools/demo.sh.

# The native build: compiler, CMake, the bench's libraries, GoogleTest's
# sources (built with the project) and the benchmark library.
# shellcheck disable=SC2034
VENDRIX_NATIVE_PACKAGES=(
    cmake ninja-build g++
    googletest libgtest-dev libbenchmark-dev
    nlohmann-json3-dev libcli11-dev rapidjson-dev
)

# Everything the full test run uses: the cross build for Windows and Wine to
# run it, pefile and readelf for the file checks, clang with its sanitizer
# and fuzzer run times, rsvg-convert for the documents' pictures with a
# Japanese font (the controller dialogs' no-change label; IPA Gothic is the
# smallest Debian font that has it) and fontconfig to ask which fonts cover
# it, valgrind, clang-format and clang-tidy for the house style's checks.
# shellcheck disable=SC2034  # used by the scripts that source this file
VENDRIX_TEST_PACKAGES=(
    "${VENDRIX_NATIVE_PACKAGES[@]}"
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    wine64
    python3-pefile
    llvm-14 clang-14 libclang-rt-14-dev
    clang-format-14 clang-tidy-14
    librsvg2-bin fonts-ipafont-gothic fontconfig
    valgrind
    patch
)

# vendrix_missing_packages PACKAGE...: prints those that are not installed.
vendrix_missing_packages() {
    local package
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q ' installed$'; then
            printf '%s\n' "$package"
        fi
    done
}

# vendrix_install PACKAGE...: installs what is missing when run as root;
# otherwise prints the command that would and returns 1.
vendrix_install() {
    if ! command -v dpkg-query >/dev/null 2>&1; then
        echo "This needs a Debian 12 machine (dpkg-query not found)." >&2
        return 1
    fi
    local missing
    mapfile -t missing < <(vendrix_missing_packages "$@")
    if [ "${#missing[@]}" -eq 0 ]; then
        return 0
    fi
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing Debian packages: ${missing[*]}" >&2
        echo "Install them as root, then run this again:" >&2
        echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
        return 1
    fi
    echo "Installing missing Debian packages: ${missing[*]}"
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
}
