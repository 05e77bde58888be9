#!/usr/bin/env bash
# dis_node.sh <folder> <kestrin> [arguments...]
# One testbed of the exercise (dis_exercise.sh), run on a display of its own
# by run-display.sh: starts kestrin with the arguments, presses E in its
# window once it is up, so that it starts publishing, and waits for it to end.
# Exit code: kestrin's.
#
# Into <folder>: kestrin.pid (the process to stop with SIGTERM), output
# (kestrin's standard output and error, in order), pressed (the window's id,
# once E has gone to it) and node.log (what went wrong on the way; kept in a
# file, as run-display.sh shows our standard error only once we end).
set -uo pipefail
dir="$1"
shift
say() { echo "dis_node: $*" | tee -a "$dir/node.log" >&2; }

"$@" >"$dir/output" 2>&1 &
pid=$!
echo "$pid" >"$dir/kestrin.pid"

# xdotool may hang on a window that goes away under it: every call is bounded.
window="$(timeout 60 xdotool search --sync --onlyvisible --pid "$pid" 2>/dev/null | head -n 1)"
if [ -z "$window" ]; then
  say "no window of kestrin ($pid) on $DISPLAY"
else
  # windowactivate --sync can wait forever; ask for the focus until it is there.
  for _ in $(seq 1 20); do
    timeout 5 xdotool windowactivate "$window" 2>/dev/null
    sleep 0.25
    [ "$(timeout 5 xdotool getactivewindow 2>/dev/null)" = "$window" ] && break
  done
  if [ "$(timeout 5 xdotool getactivewindow 2>/dev/null)" != "$window" ]; then
    say "window $window of kestrin ($pid) does not take the focus"
  elif timeout 5 xdotool key e; then
    echo "$window" >"$dir/pressed"
  else
    say "xdotool could not press E in window $window"
  fi
fi

wait "$pid"
