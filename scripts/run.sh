#!/usr/bin/env bash
# Installs what is missing, builds the whole system and runs the main program: until the viewer
# exists, the example client streaming an emulated camera.
#   scripts/run.sh [frames [freerun|single|external [seconds]]]
# VT_EMULATED_CAMERAS picks the emulated cameras (default "Q40:4000123"); set it to "" for
# real cameras only.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh"

build="${VT_BUILD_DIR:-$root/build/release}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVT_BUILD_TESTS=OFF
cmake --build "$build" --parallel "$(nproc)"
export VT_EMULATED_CAMERAS="${VT_EMULATED_CAMERAS-Q40:4000123}"
exec "$build/bin/kelvane_stream" "$@"
