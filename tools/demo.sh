#!/usr/bin/env bash
# Builds the native preset and runs the module in the host bench on the
# built-in demo scene:
#
#   tools/demo.sh                  layoutsim run Items_Active
#   tools/demo.sh run ItemsVis_Wire --major 9
#   tools/demo.sh list             any other layoutsim command line
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
# shellcheck source=tools/lib/deps.sh
source tools/lib/deps.sh

vendrix_install "${VENDRIX_NATIVE_PACKAGES[@]}"

cmake --preset native >/dev/null
cmake --build --preset native --parallel "${VENDRIX_JOBS:-$(nproc)}" --target layoutsim Vendrix

if [ "$#" -eq 0 ]; then
    set -- run Items_Active
fi
echo "+ build/native/layoutsim $*"
exec build/native/layoutsim "$@"
