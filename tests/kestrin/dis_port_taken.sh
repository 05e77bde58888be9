#!/usr/bin/env bash
# A testbed whose unicast DIS receive port another testbed holds stops at
# start with exit code 2 and names the port and the reason.
#
#   dis_port_taken.sh KESTRIN RUN_DISPLAY
set -uo pipefail
kestrin="$1"
run_display="$2"
work="$(mktemp -d "${TMPDIR:-/tmp}/dis_port_taken.XXXXXX")"
holder=""
cleanup() {
  # run-display waits for its command before it acts on a signal: stop the
  # testbed (and its display) directly.
  if [ -n "$holder" ]; then
    pkill -TERM -P "$holder" 2>/dev/null
    wait "$holder" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT
export KESTRIN_SCENARIO_PATH="$work/scenarios/" KESTRIN_DECAL_PATH="$work/decals/"

port=$(( 40000 + $$ % 20000 ))
fail() { echo "FAIL: $*"; echo "--- holder output"; cat "$work/holder.log"; exit 1; }

# The holder listens on the port, and runs until stopped. Its output goes
# straight to the file (run-display keeps a command's stderr until it ends).
"$run_display" sh -c 'log="$1"; shift; exec "$@" >"$log" 2>&1' holder "$work/holder.log" \
  "$kestrin" --size 160x120 --dis --dis-address 127.0.0.1 --dis-port "$port" &
holder=$!
for _ in $(seq 1 600); do # a minute: sanitizer builds start slowly
  grep -q "DIS on:" "$work/holder.log" && break
  kill -0 "$holder" 2>/dev/null || fail "the holder ended early"
  sleep 0.1
done
grep -q "listening on 0.0.0.0:$port" "$work/holder.log" || fail "the holder does not listen on $port"

# Unicast: refused before any window opens, so no display is needed.
"$kestrin" --frames 5 --dis --dis-address 127.0.0.1 --dis-port "$port" >"$work/second.out" 2>"$work/second.err"
code=$?
[ "$code" -eq 2 ] || fail "a second testbed on unicast port $port ended with $code, not 2"
grep -q "^kestrin: Cannot listen for DIS on 0.0.0.0:$port: Address already in use$" "$work/second.err" ||
  { cat "$work/second.err"; fail "the error does not name the port and the reason"; }
echo "unicast, port taken: exit 2: $(grep '^kestrin:' "$work/second.err")"
echo "PASS"
