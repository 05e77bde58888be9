#!/usr/bin/env bash
# The testbed's CPU use while it draws and while its window is minimised,
# in CPU seconds per wall second, all of its threads together (the GL
# rasteriser's included). Runs on a display with a window manager
# (cmake/run-display.sh), which is what minimises a window.
#
#   idle_cost.sh KESTRIN SECONDS [kestrin arguments...]
# Prints "drawing X", "minimised Y" and "state STATE" (X's WM_STATE of the
# window while minimised: Iconic when it really was).
set -uo pipefail
kestrin="$1"
seconds="$2"
shift 2

"$kestrin" "$@" >/dev/null 2>&1 &
pid=$!
trap 'kill -TERM "$pid" 2>/dev/null; wait "$pid" 2>/dev/null' EXIT
window="$(timeout 60 xdotool search --sync --onlyvisible --pid "$pid" 2>/dev/null | head -n 1)"
[ -n "$window" ] || { echo "idle_cost: no window" >&2; exit 1; }
sleep 2 # past the first frames

ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
per_second() { awk -v a="$1" -v b="$2" -v hz="$(getconf CLK_TCK)" -v s="$seconds" 'BEGIN { printf "%.4f", (b - a) / hz / s }'; }

before="$(ticks)"
sleep "$seconds"
drawing="$(per_second "$before" "$(ticks)")"

timeout 5 xdotool windowminimize "$window"
sleep 1
state="$(xprop -id "$window" WM_STATE 2>/dev/null | awk '/window state:/ { print $3 }')"
before="$(ticks)"
sleep "$seconds"
minimised="$(per_second "$before" "$(ticks)")"

echo "drawing $drawing"
echo "minimised $minimised"
echo "state ${state:-unknown}"
