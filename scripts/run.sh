#!/usr/bin/env bash
# Installs what is missing, builds the whole system and runs the main program: the viewer
# Vt.KelvaneView.4.1 with the cameras found (the stream button starts the live picture).
#   scripts/run.sh [-verbose [level]]
# Without a DISPLAY the viewer runs under xvfb-run (a virtual screen nobody sees).
# VT_EMULATED_CAMERAS picks the emulated cameras (default "Q40:4000123"); set it to "" for
# real cameras only.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh"

build="${VT_BUILD_DIR:-$root/build/release}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVT_BUILD_TESTS=OFF
cmake --build "$build" --parallel "$(nproc)"
export VT_EMULATED_CAMERAS="${VT_EMULATED_CAMERAS-Q40:4000123}"
if [[ -z "${DISPLAY:-}" ]]; then
    echo "No DISPLAY: starting the viewer under xvfb-run (its window is not visible)."
    exec xvfb-run -a -s "-screen 0 1280x1024x24" "$build/bin/Vt.KelvaneView.4.1" "$@"
fi
exec "$build/bin/Vt.KelvaneView.4.1" "$@"
