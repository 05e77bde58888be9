#!/usr/bin/env bash
# Builds and starts the Kestrin Testbed. Options are passed to kestrin
# (see kestrin --help). Without a display it renders headless under Xvfb and
# writes a screenshot, kestrin-screenshot.png, into the current folder.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KESTRIN_BUILD_DIR:-$here/build-release}"

"$here/scripts/install-deps.sh"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target kestrin -j"$(nproc)"

if [ -n "${DISPLAY:-}" ]; then
  exec "$build/bin/kestrin" "$@"
fi

shot="${KESTRIN_SCREENSHOT:-$PWD/kestrin-screenshot.png}"
echo "No display: rendering headless under Xvfb."
xvfb-run -a -s "-screen 0 1280x1024x24" "$build/bin/kestrin" --frames 60 --screenshot "$shot" "$@"
