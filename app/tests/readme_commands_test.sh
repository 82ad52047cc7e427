#!/usr/bin/env bash
# Runs the commands the README shows as a user would, on the build in
# <checkout>/build (already built: the scripts' build step has nothing to
# do), and checks for each its exit status, its output, that nothing it
# started is left running and that /dev/shm is left empty:
#   run.sh (both programs at once, stopped by Ctrl-C), run.sh | head -3,
#   run.sh with standard output closed, watch.sh (ending by itself, by
#   Ctrl-C, by SIGTERM to the script alone), the attach recipe, and the
#   benchmark commands with one round.
# It needs root: it runs in PID, mount and network namespaces of its own
# (a private /dev/shm, a loopback of its own). Otherwise it is skipped
# (status 77).
#   readme_commands_test.sh <checkout>
set -uo pipefail
root=$(cd "$1" && pwd)

if [ -z "${KIV_README_TEST_INSIDE:-}" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: needs root for its own PID, mount and network namespaces"
    exit 77
  fi
  exec unshare --fork --pid --mount --mount-proc env -u KIV_IN_PRIVATE_NET \
    KIV_README_TEST_INSIDE=1 "$root/scripts/private-net.sh" "$0" "$@"
fi
mount -t tmpfs -o size=64m tmpfs /dev/shm || exit 1

cd "$root" || exit 1
# The scripts choose the loopback profile themselves, as for a user who set
# none; the benchmarks are given it.
unset FASTRTPS_DEFAULT_PROFILES_FILE
loopback="$root/config/loopback-profile.xml"
# The build is there: the scripts build without configuring again.
export KIV_CONFIGURE=if-needed
# Background jobs get process groups of their own, as in a terminal: Ctrl-C
# is SIGINT to a job's group.
set -m
out=$(mktemp -d)
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Waits up to $2 seconds for file $1 to have $3 lines.
wait_lines() {
  local deadline=$((SECONDS + $2))
  while [ "$(wc -l <"$1")" -lt "$3" ]; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}

# Waits up to $2 seconds for job $1 to end; its status (124: still running,
# then killed).
wait_job() {
  local deadline=$((SECONDS + $2))
  while kill -0 "$1" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.2; done
  if kill -0 "$1" 2>/dev/null; then
    kill -KILL -- "-$1" 2>/dev/null
    wait "$1"
    return 124
  fi
  wait "$1"
}

# Waits up to $2 seconds until process $1 blocks SIGINT: from then on the
# program takes Ctrl-C as a stop request (before, SIGINT ends it at once).
wait_takes_int() {
  local deadline=$((SECONDS + $2)) mask
  while :; do
    mask=$(sed -n 's/^SigBlk:[[:space:]]*//p' "/proc/$1/status" 2>/dev/null)
    [ -n "$mask" ] && (((0x$mask & 2) != 0)) && [ "$(cat "/proc/$1/comm" 2>/dev/null)" = Varnel ] &&
      return 0
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# Nothing but this script may be left, and nothing in /dev/shm.
check_clean() {
  local left
  # ps, awk and the subshell that runs them are not counted.
  left=$(
    sub=$BASHPID
    ps -e -o pid=,ppid=,stat=,args= |
      awk -v self=$$ -v shell="$sub" '$1 != self && $1 != shell && $2 != shell && $3 !~ /^Z/'
  )
  if [ -n "$left" ]; then
    fail "$1: left running: $left"
    awk '{print $1}' <<<"$left" | xargs -r kill -KILL 2>/dev/null
  fi
  if [ -n "$(ls -A /dev/shm)" ]; then
    fail "$1: left in /dev/shm: $(ls -A /dev/shm)"
    rm -rf /dev/shm/*
  fi
  echo "$1: done at $SECONDS s"
}

expected_lines() {
  [ "$1" = Korbin ] && echo "Publishing..."
  local line="Time: 2	 Temperature: 7.3"
  [ "$1" = Korbin ] && line="Time: 1	 Temperature: 5.3"
  for _ in 1 2 3 4 5 6 7 8 9 10; do printf 'ReturnCode: 0\n%s\n' "$line"; done
}

# --- ./scripts/run.sh and ./scripts/run.sh Korbin, started together, Ctrl-C.
./scripts/run.sh >"$out/varnel" 2>"$out/varnel.err" &
varnel=$!
./scripts/run.sh Korbin >"$out/korbin" 2>"$out/korbin.err" &
korbin=$!
wait_lines "$out/varnel" 60 20 || fail "run.sh: Varnel wrote $(wc -l <"$out/varnel") lines"
wait_lines "$out/korbin" 60 21 || fail "run.sh Korbin: wrote $(wc -l <"$out/korbin") lines"
kill -INT -- "-$varnel" "-$korbin"
wait_job "$varnel" 30 || fail "run.sh: status $?"
wait_job "$korbin" 30 || fail "run.sh Korbin: status $?"
for p in varnel korbin; do
  program=Varnel
  [ $p = korbin ] && program=Korbin
  [ "$(cat "$out/$p")" = "$(expected_lines $program)" ] ||
    fail "run.sh $program: output differs: $(cat "$out/$p")"
  # The last step names the program's process.
  grep -q "^== running $program (process [0-9]*) on the loopback" "$out/$p.err" ||
    fail "run.sh $program: steps: $(cat "$out/$p.err")"
done
check_clean "run.sh"

# --- ./scripts/run.sh | head -3: the program's first lines, no build error.
timeout 60 bash -c './scripts/run.sh 2>"$1" | head -3 >"$2"' head "$out/head.err" "$out/head"
status=$?
[ $status -eq 0 ] || fail "run.sh | head -3: status $status"
[ "$(cat "$out/head")" = "$(expected_lines Varnel | head -3)" ] ||
  fail "run.sh | head -3: output: $(cat "$out/head")"
! grep -qi "error" "$out/head.err" || fail "run.sh | head -3: $(cat "$out/head.err")"
check_clean "run.sh | head -3"

# --- ./scripts/run.sh >&-: runs all the same.
./scripts/run.sh >&- 2>"$out/closed.err" &
closed=$!
sleep_until=$((SECONDS + 60))
until grep -q "^== running Varnel" "$out/closed.err" || [ $SECONDS -ge $sleep_until ]; do sleep 0.2; done
pid=$(sed -n 's/^== running Varnel (process \([0-9]*\)).*/\1/p' "$out/closed.err")
[ -n "$pid" ] && wait_takes_int "$pid" 30 ||
  fail "run.sh >&-: no Varnel taking Ctrl-C at the process it names: $(cat "$out/closed.err")"
# Ten samples take ten seconds; the stop takes effect after them.
# The signal masks of its threads as Ctrl-C comes, shown if it fails.
for task in "/proc/$pid/task/"*; do
  echo "${task##*/} $(grep -E '^Sig(Blk|Ign|Cgt)' "$task/status" 2>/dev/null | tr -s '\t\n' '  ')"
done >"$out/closed.masks"
kill -INT -- "-$closed"
wait_job "$closed" 40 ||
  fail "run.sh >&-: status $?: $(cat "$out/closed.err" "$out/closed.masks")"
! grep -qi "error" "$out/closed.err" || fail "run.sh >&-: $(cat "$out/closed.err")"
check_clean "run.sh >&-"

# --- ./scripts/watch.sh: ends by itself after the subscriber.
watch_received() {
  local n
  n=$(grep -c "^received: $2$" "$1")
  [ "$n" -ge 1 ] && [ "$n" -le 10 ] && [ "$(grep -c "^received: " "$1")" -eq "$n" ]
}
./scripts/watch.sh >"$out/watch" 2>"$out/watch.err" &
watch=$!
wait_job "$watch" 60 || fail "watch.sh: status $?: $(cat "$out/watch.err")"
watch_received "$out/watch" "7.2999999999999998 2" || fail "watch.sh: output: $(cat "$out/watch")"
[ "$(grep -vc "^received: " "$out/watch")" -eq 20 ] ||
  fail "watch.sh: program lines: $(cat "$out/watch")"
check_clean "watch.sh"

./scripts/watch.sh Korbin >"$out/watch" 2>"$out/watch.err" &
watch=$!
wait_job "$watch" 60 || fail "watch.sh Korbin: status $?: $(cat "$out/watch.err")"
watch_received "$out/watch" "5.2999999999999998 1" ||
  fail "watch.sh Korbin: output: $(cat "$out/watch")"
check_clean "watch.sh Korbin"

# --- Ctrl-C during the samples stops both (status 130); so does SIGTERM to
# the script alone (as timeout(1) sends it).
for how in INT TERM; do
  ./scripts/watch.sh >"$out/watch" 2>"$out/watch.err" &
  watch=$!
  wait_lines "$out/watch" 60 2 || fail "watch.sh ($how): no samples"
  if [ $how = INT ]; then kill -INT -- "-$watch"; else kill -TERM "$watch"; fi
  wait_job "$watch" 40
  status=$?
  want=130
  [ $how = TERM ] && want=143
  [ $status -eq $want ] || fail "watch.sh stopped by SIG$how: status $status, expected $want"
  check_clean "watch.sh stopped by SIG$how"
done

# --- The attach recipe: the subscriber first, then run.sh, in one namespace.
CYCLONEDDS_URI=file://$PWD/app/tests/cyclone/cyclonedds-loopback.xml \
  build/app/tests/kiv_cyclone_subscriber 10 30 >"$out/attach" &
subscriber=$!
./scripts/run.sh >/dev/null 2>"$out/attach.err" &
varnel=$!
wait_job "$subscriber" 60
status=$?
[ $status -le 1 ] || fail "attach: subscriber status $status"
[ "$(grep -c "^7.2999999999999998 2$" "$out/attach")" -ge 1 ] ||
  fail "attach: subscriber output: $(cat "$out/attach")"
kill -INT -- "-$varnel"
wait_job "$varnel" 30 || fail "attach: run.sh status $?"
check_clean "attach recipe"

# --- Benchmarks, as the README builds and runs them, one round each.
cmake --build build --target kiv_wire_form_bench >"$out/bench" 2>&1 ||
  fail "building a benchmark: $(cat "$out/bench")"
for bench in kiv_wire_form_bench kiv_framework_allocation_bench kiv_message_queue_bench \
  kiv_timeout_bench kiv_dds_write_bench kiv_datagram_guard_bench; do
  FASTRTPS_DEFAULT_PROFILES_FILE=$loopback timeout 300 \
    scripts/private-net.sh "build/bench/$bench" --rounds=1 >"$out/bench" 2>&1
  status=$?
  [ $status -eq 0 ] || fail "$bench: status $status: $(tail -20 "$out/bench")"
  grep -q "median" "$out/bench" || fail "$bench: no ratio: $(tail -20 "$out/bench")"
  check_clean "$bench"
done
FASTRTPS_DEFAULT_PROFILES_FILE=$loopback timeout 600 \
  build/bench/kiv_dds_write_bench --default-transports --rounds=1 >"$out/bench" 2>&1
status=$?
[ $status -eq 0 ] || fail "write bench, default transports: status $status: $(tail -20 "$out/bench")"
grep -q "median" "$out/bench" || fail "write bench, default transports: $(tail -20 "$out/bench")"
check_clean "write bench, default transports"
timeout 300 build/bench/kiv_framework_allocation_bench installed --rounds=1 >"$out/bench" 2>&1
status=$?
[ $status -eq 0 ] || fail "allocation bench, installed: status $status: $(tail -20 "$out/bench")"
grep -q "installed allocator" "$out/bench" || fail "allocation bench, installed: $(tail -20 "$out/bench")"
check_clean "allocation bench, installed"
timeout 60 scripts/idle-bench.sh 2 2 >"$out/bench" 2>&1
status=$?
[ $status -eq 0 ] || fail "idle-bench.sh: status $status: $(cat "$out/bench")"
check_clean "idle-bench.sh"

rm -rf "$out"
if [ $failures -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "every README command ran as written"
