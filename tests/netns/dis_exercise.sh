#!/usr/bin/env bash
# dis_exercise.sh <kestrin> [run-display.sh]
# A DIS exercise of three testbeds on three hosts of a network of their own:
# three network namespaces joined by veth pairs to a bridge in a fourth (the
# hub), the nodes 10.213.77.1-3/24, one multicast group. Each node runs one
# kestrin on a display of its own, which publishes its entity state every
# second once E is pressed, and forgets a remote entity not heard for 3 s.
#
#   all three up and hearing each other
#   node 3 stopped    -> its report lists nodes 1 and 2
#   3 s and more      -> nodes 1 and 2 log that node 3 left
#   nodes 1, 2 stopped -> each report lists the other one, not node 3
#
# Meanwhile tshark captures node 1's link and must decode Entity State PDUs
# from all three nodes, each with the multicast TTL its node was given.
#
# Nothing is added to the machine's own network; on any exit the namespaces
# and every process in them go. Exit code 77 (skipped): network namespaces
# cannot be made here (not root, no CAP_SYS_ADMIN, no iproute2).
set -uo pipefail

kestrin="${1:?usage: dis_exercise.sh <kestrin> [run-display.sh]}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
run_display="${2:-$here/../../cmake/run-display.sh}"
node_script="$here/dis_node.sh"

skip() { echo "SKIP: $*"; exit 77; }
fatal() { echo "dis_exercise: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || skip "network namespaces need root (CI runs as root)"
command -v ip >/dev/null 2>&1 || skip "no ip command (iproute2)"
for program in tshark xdotool Xvfb openbox; do
  command -v "$program" >/dev/null 2>&1 || fatal "$program is missing (scripts/test.sh installs it)"
done
[ -x "$kestrin" ] || fatal "no program at $kestrin"

# The exercise. Node 3 sends with a TTL of 2, the others with 1, the default:
# only a TTL other than the default shows in the capture that --dis-ttl
# reaches the socket. The bridge forwards either.
group=239.255.77.13
port=3013
subnet=10.213.77
exercise=1
timeout_s=3
declare -A ttl=([1]=1 [2]=1 [3]=2)

tag="kdis$$"
hub="$tag-hub"
nodes=(1 2 3)
ns() { echo "$tag-n$1"; }

work="$(mktemp -d "${TMPDIR:-/tmp}/dis_exercise.XXXXXX")"
declare -A runner=()   # node -> pid of its run-display.sh
declare -A status=()   # node -> exit code of its run
tshark_pid=""

kestrin_pid() { cat "$work/node$1/kestrin.pid" 2>/dev/null; }

cleanup() {
  local node pid name
  for node in "${nodes[@]}"; do
    pid="$(kestrin_pid "$node")"
    [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null
  done
  [ -n "$tshark_pid" ] && kill -TERM "$tshark_pid" 2>/dev/null
  for node in "${!runner[@]}"; do
    kill -TERM "${runner[$node]}" 2>/dev/null
  done
  sleep 0.5
  # Whatever still runs inside the namespaces has no business there.
  for name in "$hub" "$(ns 1)" "$(ns 2)" "$(ns 3)"; do
    if ip netns list 2>/dev/null | grep -qw -- "$name"; then
      for pid in $(ip netns pids "$name" 2>/dev/null); do
        kill -KILL "$pid" 2>/dev/null
      done
      ip netns del "$name" 2>/dev/null
    fi
  done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

# Namespaces left by a run that was killed outright (a CTest timeout) go first.
for name in $(ip netns list 2>/dev/null | awk '{print $1}' | grep -E '^kdis[0-9]+-'); do
  owner="${name#kdis}"
  owner="${owner%%-*}"
  if ! kill -0 "$owner" 2>/dev/null; then
    for pid in $(ip netns pids "$name" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null; done
    ip netns del "$name" 2>/dev/null && echo "removed the namespace $name of an earlier run"
  fi
done

# --- The network -------------------------------------------------------------
if ! error="$(ip netns add "$hub" 2>&1)"; then
  skip "cannot make a network namespace: $error"
fi
# No IGMP snooping: without a querier on the bridge it would be guessing.
if ! error="$(ip -n "$hub" link add br0 type bridge forward_delay 0 mcast_snooping 0 2>&1)"; then
  skip "cannot make a bridge in a network namespace: $error"
fi
net() { "$@" || fatal "network set-up failed: $*"; }
net ip -n "$hub" link set lo up
net ip -n "$hub" link set br0 up
for node in "${nodes[@]}"; do
  name="$(ns "$node")"
  net ip netns add "$name"
  # Made inside the hub with its peer inside the node: never in our namespace.
  if ! error="$(ip -n "$hub" link add "n$node" type veth peer name dis0 netns "$name" 2>&1)"; then
    skip "cannot make a veth pair between network namespaces: $error"
  fi
  net ip -n "$hub" link set "n$node" master br0
  net ip -n "$hub" link set "n$node" up
  net ip -n "$name" link set lo up
  net ip -n "$name" addr add "$subnet.$node/24" dev dis0
  net ip -n "$name" link set dis0 up
  net ip -n "$name" route add 224.0.0.0/4 dev dis0
done
# Every link has its carrier (and, where ping is installed, node 1 reaches the others).
for node in "${nodes[@]}"; do
  for _ in $(seq 1 50); do
    ip -n "$(ns "$node")" link show dis0 | grep -q LOWER_UP && break
    sleep 0.1
  done
  ip -n "$(ns "$node")" link show dis0 | grep -q LOWER_UP || fatal "node $node's link dis0 does not come up"
done
if command -v ping >/dev/null 2>&1; then
  for node in 2 3; do
    ip netns exec "$(ns 1)" ping -c 1 -W 5 "$subnet.$node" >/dev/null ||
      fatal "node 1 cannot reach node $node ($subnet.$node) over the bridge"
  done
fi
echo "network: $hub (bridge br0), nodes $subnet.1-3/24 on dis0, group $group port $port"

# --- Failure reporting ---------------------------------------------------------
failures=()
fail() { failures+=("$*"); echo "FAIL: $*"; }
show_outputs() {
  local node
  for node in "${nodes[@]}"; do
    echo "--- node $node: kestrin output"
    cat "$work/node$node/output" 2>/dev/null
    echo "--- node $node: run-display and node script"
    cat "$work/node$node/run.log" "$work/node$node/node.log" 2>/dev/null
  done
  echo "--- tshark"
  cat "$work/tshark.log" 2>/dev/null
}
finish() {
  if [ ${#failures[@]} -gt 0 ]; then
    show_outputs
    echo "dis_exercise: ${#failures[@]} check(s) failed:"
    printf '  %s\n' "${failures[@]}"
    exit 1
  fi
  echo "dis_exercise: passed"
  exit 0
}

# --- The capture on node 1's link ------------------------------------------------
ip netns exec "$(ns 1)" tshark -i dis0 -f "udp port $port" -w "$work/capture.pcapng" \
  -a duration:120 >"$work/tshark.log" 2>&1 &
tshark_pid=$!
for _ in $(seq 1 100); do
  grep -q "Capturing on" "$work/tshark.log" 2>/dev/null && break
  kill -0 "$tshark_pid" 2>/dev/null || break
  sleep 0.1
done
grep -q "Capturing on" "$work/tshark.log" || { cat "$work/tshark.log"; fatal "tshark does not capture"; }

# --- The testbeds ----------------------------------------------------------------
start_node() {
  local node="$1" dir="$work/node$1"
  mkdir -p "$dir/config" "$dir/scenarios" "$dir/decals"
  # Each with its own configuration and data folders: three testbeds, one user.
  ip netns exec "$(ns "$node")" env XDG_CONFIG_HOME="$dir/config" XDG_DATA_HOME="$dir/data" \
    KESTRIN_SCENARIO_PATH="$dir/scenarios/" KESTRIN_DECAL_PATH="$dir/decals/" \
    "$run_display" --screen 800x600 -- "$node_script" "$dir" "$kestrin" \
      --dis --dis-exercise "$exercise" --dis-address "$group" --dis-port "$port" \
      --dis-id "1:1:$node" --dis-marking "NODE$node" \
      --dis-heartbeat 1 --dis-timeout "$timeout_s" --dis-ttl "${ttl[$node]}" \
      --dis-report "$dir/report.txt" --size 320x240 \
      >"$dir/run.log" 2>&1 &
  runner[$node]=$!
}

# stop_node <node>: SIGTERM to its kestrin; waits for the run to end (20 s at
# most) and keeps its exit code.
stop_node() {
  local node="$1" pid
  pid="$(kestrin_pid "$node")"
  if [ -z "$pid" ] || ! kill -TERM "$pid" 2>/dev/null; then
    fail "node $node: kestrin was not running when it was to be stopped"
  fi
  for _ in $(seq 1 200); do
    kill -0 "${runner[$node]}" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "${runner[$node]}" 2>/dev/null; then
    fail "node $node: kestrin did not end within 20 s of SIGTERM"
    kill -KILL "$pid" 2>/dev/null
  fi
  wait "${runner[$node]}"
  status[$node]=$?
  unset "runner[$node]"
}

for node in "${nodes[@]}"; do
  start_node "$node"
done

# Up: E pressed in every window.
started=$SECONDS
for node in "${nodes[@]}"; do
  while [ ! -s "$work/node$node/pressed" ]; do
    if ! kill -0 "${runner[$node]}" 2>/dev/null; then
      fail "node $node ended before E was pressed"
      finish
    fi
    if [ -s "$work/node$node/node.log" ]; then
      fail "node $node: E could not be pressed: $(head -n 1 "$work/node$node/node.log")"
      finish
    fi
    if [ $((SECONDS - started)) -gt 90 ]; then
      fail "node $node: E not pressed within 90 s"
      finish
    fi
    sleep 0.2
  done
done
echo "all three testbeds up, E pressed ($((SECONDS - started)) s)"
pressed_at=$SECONDS

# has_record <output> <node> <joined|left>: the log record that <node>'s entity
# joined or left.
has_record() { grep -Eq "DIS entity 1:1:$2 \"NODE$2\" $3" "$1" 2>/dev/null; }

# Every node hears the other two (at most 15 s). Then node 3 stays a while
# longer: 5 s and more after the last E in all, a few heartbeats' worth.
# (SECONDS counts whole seconds: 6 of them are 5 s at least.)
waited=$SECONDS
all_heard() {
  local node other
  for node in "${nodes[@]}"; do
    for other in "${nodes[@]}"; do
      [ "$node" = "$other" ] && continue
      has_record "$work/node$node/output" "$other" joined || return 1
    done
  done
}
until all_heard || [ $((SECONDS - waited)) -ge 15 ]; do sleep 0.2; done
all_heard && echo "every node heard the other two ($((SECONDS - waited)) s)"
sleep 1
while [ $((SECONDS - pressed_at)) -lt 6 ]; do sleep 0.2; done

# The capture has seen the three publish by now.
kill -INT "$tshark_pid" 2>/dev/null
wait "$tshark_pid" 2>/dev/null
tshark_pid=""

# --- Node 3 leaves mid-run -------------------------------------------------------
stopped_at=$(date +%s.%N)
stop_node 3
echo "node 3 stopped (exit code ${status[3]})"

# Nodes 1 and 2 drop it once it has been silent for the timeout; watch for it.
declare -A left_after=()
while :; do
  now=$(date +%s.%N)
  for node in 1 2; do
    if [ -z "${left_after[$node]:-}" ] && has_record "$work/node$node/output" 3 left; then
      left_after[$node]=$(awk -v a="$stopped_at" -v b="$now" 'BEGIN { printf "%.1f", b - a }')
    fi
  done
  [ -n "${left_after[1]:-}" ] && [ -n "${left_after[2]:-}" ] && break
  awk -v a="$stopped_at" -v b="$now" -v t="$timeout_s" 'BEGIN { exit !(b - a > t + 6) }' && break
  sleep 0.1
done
for node in 1 2; do
  echo "node $node: node 3 left ${left_after[$node]:-never} s after it stopped"
done
# One more heartbeat period each way, so 1 and 2 have heard each other since.
sleep 1.5

stop_node 1
stop_node 2
echo "nodes 1 and 2 stopped (exit codes ${status[1]}, ${status[2]})"

# --- Checks --------------------------------------------------------------------
# check_report <node> <remote nodes...>
check_report() {
  local node="$1"
  shift
  local report="$work/node$node/report.txt"
  echo "--- report of node $node"
  if [ ! -s "$report" ]; then
    echo "(none)"
    fail "node $node wrote no report"
    return
  fi
  cat "$report"
  grep -Eq "^local 1:1:$node \"NODE$node\" exercise $exercise force 1\$" "$report" ||
    fail "node $node: the report's local line is not 1:1:$node \"NODE$node\" of exercise $exercise"
  local listed expected
  listed="$(grep -E '^remote ' "$report" | awk '{print $2}' | paste -sd' ')"
  expected="$(printf '1:1:%s\n' "$@" | paste -sd' ')"
  [ "$listed" = "$expected" ] ||
    fail "node $node: the report lists remote entities [$listed], expected [$expected]"
  local other line
  for other in "$@"; do
    line="$(grep -E "^remote 1:1:$other " "$report")"
    [ -n "$line" ] || continue
    [[ "$line" =~ ^remote\ 1:1:$other\ \"NODE$other\"\ force\ 1\ position\ ([-+0-9.eE]+)\ ([-+0-9.eE]+)\ ([-+0-9.eE]+)\ heard\ ([0-9.]+)$ ]] ||
      { fail "node $node: the report's line of 1:1:$other does not read as expected: $line"; continue; }
    awk -v h="${BASH_REMATCH[4]}" -v t="$timeout_s" 'BEGIN { exit !(h < t) }' ||
      fail "node $node: 1:1:$other last heard ${BASH_REMATCH[4]} s ago, past the ${timeout_s} s timeout"
  done
}

# statistic <node> <name>: one value of the report's statistics line.
statistic() {
  grep -E '^statistics ' "$work/node$1/report.txt" 2>/dev/null |
    awk -v key="$2" '{ for (i = 2; i < NF; i += 2) if ($i == key) print $(i + 1) }'
}
check_statistics() {
  local node="$1" removed="$2" value
  grep -Eq '^statistics ' "$work/node$node/report.txt" 2>/dev/null ||
    { fail "node $node: the report has no statistics line"; return; }
  value="$(statistic "$node" sent)"
  # Up for 5 s and more with a heartbeat of 1 s.
  [ "${value:-0}" -ge 4 ] 2>/dev/null || fail "node $node sent ${value:-?} PDUs, expected a heartbeat's worth (4 or more)"
  value="$(statistic "$node" accepted)"
  [ "${value:-0}" -ge 2 ] 2>/dev/null || fail "node $node accepted ${value:-?} PDUs, expected some of both others"
  value="$(statistic "$node" malformed)"
  [ "${value:-x}" = 0 ] || fail "node $node counted ${value:-?} malformed PDUs in an exercise of well-formed ones"
  value="$(statistic "$node" removed)"
  [ "${value:-x}" = "$removed" ] || fail "node $node removed ${value:-?} entities, expected $removed"
}

for node in "${nodes[@]}"; do
  [ "${status[$node]:-x}" = 0 ] || fail "node $node: kestrin ended with ${status[$node]:-?} on SIGTERM, expected 0"
done

check_report 3 1 2
check_report 1 2
check_report 2 1
check_statistics 3 0
check_statistics 1 1
check_statistics 2 1

for node in "${nodes[@]}"; do
  for other in "${nodes[@]}"; do
    [ "$node" = "$other" ] && continue
    has_record "$work/node$node/output" "$other" joined ||
      fail "node $node: no log record that 1:1:$other \"NODE$other\" joined"
  done
done
for node in 1 2; do
  output="$work/node$node/output"
  has_record "$output" 3 left || fail "node $node: no log record that 1:1:3 \"NODE3\" left"
  other=$((3 - node))
  # The heartbeat keeps 1 and 2 in each other's table throughout.
  has_record "$output" "$other" left && fail "node $node: 1:1:$other \"NODE$other\" left though it kept sending"
  joined_line="$(grep -nE 'DIS entity 1:1:3 "NODE3" joined' "$output" | head -n 1 | cut -d: -f1)"
  left_line="$(grep -nE 'DIS entity 1:1:3 "NODE3" left' "$output" | head -n 1 | cut -d: -f1)"
  if [ -n "$joined_line" ] && [ -n "$left_line" ] && [ "$left_line" -lt "$joined_line" ]; then
    fail "node $node: 1:1:3 left before it joined"
  fi
  # Node 3's last PDU was at most one heartbeat before it stopped: it must
  # not be dropped sooner than the timeout less that heartbeat.
  if [ -n "${left_after[$node]:-}" ]; then
    awk -v s="${left_after[$node]}" -v t="$timeout_s" 'BEGIN { exit !(s >= t - 1.2) }' ||
      fail "node $node dropped 1:1:3 ${left_after[$node]} s after it stopped, before the ${timeout_s} s timeout"
  fi
done

# --- The capture ---------------------------------------------------------------
decoded="$(tshark -r "$work/capture.pcapng" -d "udp.port==$port,dis" -Y dis 2>/dev/null)"
entity_state="$(grep -m 1 'Entity State' <<<"$decoded")"
echo "--- tshark, node 1's link: $(grep -c . <<<"$decoded") DIS PDUs; the first Entity State PDU:"
echo "${entity_state:-(none)}" | sed 's/^ *//; s/\t/ /g'
[ -n "$entity_state" ] || fail "tshark decoded no Entity State PDU on node 1's link"
fields="$(tshark -r "$work/capture.pcapng" -d "udp.port==$port,dis" -Y dis -T fields -E separator=' ' \
  -e ip.src -e ip.dst -e ip.ttl -e dis.entity_id_entity -e dis.entity_marking 2>/dev/null | sort -u)"
echo "$fields" | sed 's/^/  source destination TTL entity marking: /'
for node in "${nodes[@]}"; do
  grep -Eq "^$subnet\.$node $group ${ttl[$node]} $node NODE$node\$" <<<"$fields" ||
    fail "no Entity State PDU of 1:1:$node \"NODE$node\" from $subnet.$node to $group with TTL ${ttl[$node]} on node 1's link"
done
stray="$(grep -Ev "^$subnet\.([1-3]) $group " <<<"$fields" | grep .)"
[ -z "$stray" ] || fail "DIS PDUs other than from the nodes to the group: $stray"
while read -r source _ ttl_seen entity _; do
  [ -n "$source" ] || continue
  expected="${ttl[${source##*.}]:-}"
  [ "$ttl_seen" = "$expected" ] || fail "a PDU of 1:1:$entity from $source went out with TTL $ttl_seen, not $expected"
done <<<"$fields"

finish
