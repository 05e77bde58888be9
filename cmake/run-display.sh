#!/usr/bin/env bash
# Runs one command on a display of its own, as users have it: a virtual X
# server with a window manager (openbox) that frames, places and focuses the
# windows. Both are stopped when the command ends; its exit code is returned.
#
#   run-display.sh [--screen WIDTHxHEIGHT] [--] command [arguments...]
#
# The display number is the first free one (Xvfb -displayfd), so tests may run
# side by side.
set -uo pipefail

screen=1280x1024
while [ $# -gt 0 ]; do
  case "$1" in
    --screen) screen="${2:?--screen needs WIDTHxHEIGHT}"; shift 2 ;;
    --) shift; break ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "run-display: no command" >&2; exit 2; }

for program in Xvfb openbox xprop; do
  if ! command -v "$program" >/dev/null 2>&1; then
    echo "run-display: $program is missing (scripts/install-deps.sh installs it)" >&2
    exit 2
  fi
done

work="$(mktemp -d "${TMPDIR:-/tmp}/run-display.XXXXXX")"
xvfb_pid=""
wm_pid=""
stderr_pending=""
stop() {
  [ -n "$stderr_pending" ] && cat "$work/stderr" >&2
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null && wait "$wm_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap stop EXIT
trap 'exit 143' TERM INT

# Xvfb writes the display number it took to the pipe once it accepts clients.
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp -noreset 3>"$work/display" \
  >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
if ! read -r -t 30 number <"$work/display"; then
  echo "run-display: Xvfb did not start" >&2
  cat "$work/xvfb.log" >&2
  exit 2
fi
export DISPLAY=":$number"
# -noreset: the server would otherwise reset whenever its last client leaves
# (the probes below), refusing the clients that come meanwhile.
for _ in $(seq 1 200); do
  xprop -root >/dev/null 2>&1 && break
  sleep 0.05
done

wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; }
# The window manager is up once it has named its check window on the root.
for attempt in 1 2 3; do
  openbox --sm-disable >"$work/openbox.log" 2>&1 &
  wm_pid=$!
  for _ in $(seq 1 300); do
    wm_running && break
    kill -0 "$wm_pid" 2>/dev/null || break
    sleep 0.05
  done
  wm_running && break
  kill "$wm_pid" 2>/dev/null
  wait "$wm_pid" 2>/dev/null
  wm_pid=""
  echo "run-display: openbox did not come up on $DISPLAY (attempt $attempt):" >&2
  cat "$work/openbox.log" >&2
done
if [ -z "$wm_pid" ]; then
  exit 2
fi

# LeakSanitizer's own tracer can crash while it stops the process's threads
# for the leak check at exit ("Tracer caught signal 11 ... LeakSanitizer has
# encountered a fatal error"), seen once in a while with Mesa's threads. That
# is the checker failing, not a finding: the command runs once more. A leak
# report, or any other failure, stands as it is.
# The command's stderr is kept to tell the two apart and shown once it ends
# (or when this script is stopped, see stop).
for attempt in 1 2; do
  stderr_pending=1
  "$@" 2>"$work/stderr"
  status=$?
  cat "$work/stderr" >&2
  stderr_pending=""
  if [ $status -eq 0 ] || [ $attempt -eq 2 ] ||
     ! grep -q 'LeakSanitizer has encountered a fatal error' "$work/stderr"; then
    break
  fi
  echo "run-display: LeakSanitizer itself crashed; running the command once more" >&2
done
exit $status
