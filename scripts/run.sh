#!/usr/bin/env bash
# Installs what is missing, builds the whole system and runs the main program.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh"

build="${VT_BUILD_DIR:-$root/build/release}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVT_BUILD_TESTS=OFF
cmake --build "$build" --parallel "$(nproc)"
echo "Built everything into $build/bin. The viewer does not exist yet; there is nothing to run."
