#!/usr/bin/env bash
# Builds the Kestrin Testbed with its tests and runs them.
#
#   ./scripts/test.sh                     every test, plain build (build-tests)
#   ./scripts/test.sh --sanitize address  every test under AddressSanitizer and
#                                         UndefinedBehaviorSanitizer (build-asan)
#   ./scripts/test.sh --sanitize thread   the tests with threads (drops, saves, DIS,
#                                         console) under ThreadSanitizer (build-tsan)
#   ./scripts/test.sh --all               the three, one after the other (CI)
#
# Further arguments go to ctest. KESTRIN_BUILD_DIR names the build folder of a
# single configuration; TESSAR_SANITIZE=address|thread is the same as --sanitize.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# The programs whose tests start threads of their own or of the shell, and
# the tests that run them.
thread_targets=(tst_dis tst_dis_shell tst_logging tst_osg_notify tst_plugins tst_scenario tst_xml_parser)
thread_tests='^(dis|dis_shell|logging|osg_notify|plugins|scenario|scenario_exit_prompt|xml_parser)$'

mode="${TESSAR_SANITIZE:-plain}"
ctest_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --sanitize) mode="${2:?--sanitize needs address or thread}"; shift 2 ;;
    --sanitize=*) mode="${1#--sanitize=}"; shift ;;
    --all) mode=all; shift ;;
    *) ctest_args+=("$1"); shift ;;
  esac
done

seconds() { date +%s; }

# run_configuration <name> <build folder> <TESSAR_SANITIZE value> <targets> [ctest arguments...]
# (targets: blank-separated, or empty for all)
run_configuration() {
  local name="$1" build="$2" sanitize="$3" targets="$4"
  shift 4
  local launcher=()
  if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  local started built
  started=$(seconds)
  # Benchmarks measure the plain build only; sanitizer builds leave them out.
  local benchmarks=ON
  [ -n "$sanitize" ] && benchmarks=OFF
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DTESSAR_SANITIZE=$sanitize" "-DKESTRIN_BENCHMARKS=$benchmarks" "${launcher[@]}" >/dev/null || return 1
  # set -e does not stop a function called as "plain || failed=1": return.
  # shellcheck disable=SC2086 # one word per target
  cmake --build "$build" -j"$(nproc)" ${targets:+--target $targets} || return 1
  built=$(seconds)
  local status=0
  (cd "$build" && ctest --output-on-failure --timeout 900 "$@") || status=$?
  echo "test.sh: $name: build $(( built - started )) s, tests $(( $(seconds) - built )) s," \
       "$([ $status -eq 0 ] && echo passed || echo FAILED)"
  return $status
}

# tshark: the DIS tests decode captures with it; iproute2: dis_namespaces makes
# network namespaces with ip.
"$here/scripts/install-deps.sh" tshark iproute2

plain() {
  run_configuration plain "${KESTRIN_BUILD_DIR:-$here/build-tests}" "" "" "${ctest_args[@]}"
}
address() {
  run_configuration "address;undefined" "${KESTRIN_BUILD_DIR:-$here/build-asan}" \
    "address;undefined" "" "${ctest_args[@]}"
}
thread() {
  run_configuration thread "${KESTRIN_BUILD_DIR:-$here/build-tsan}" thread \
    "${thread_targets[*]}" -R "$thread_tests" "${ctest_args[@]}"
}

case "$mode" in
  plain|"") plain ;;
  address|"address;undefined"|asan) address ;;
  thread|tsan) thread ;;
  all)
    # Every configuration runs, so one failure does not hide another.
    failed=0
    plain || failed=1
    KESTRIN_BUILD_DIR="" address || failed=1
    KESTRIN_BUILD_DIR="" thread || failed=1
    exit $failed
    ;;
  *) echo "test.sh: unknown sanitizer '$mode' (address or thread)" >&2; exit 2 ;;
esac
