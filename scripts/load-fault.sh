#!/usr/bin/env bash
# Load and fault checks of zqld on loopback, one "PASS <check>: <figure>" or
# "FAIL <check>: <reason>" line each; exits 1 when any fails. Thousands of relays with
# every byte checked, descriptors back to their start, the line killed mid-stream, a
# silent or broken account service, trickling clients, the descriptor limit, SIGTERM
# under load. Bounded: a few minutes. Not part of the tests.
#
#   scripts/load-fault.sh [--only relays,trickle,silent,replies,limit,line-kill,sigterm]
#   (line-kill needs relays too: that check signs in and takes the line)
#
# BUILD=<dir> names another build folder than build-load, e.g. one configured with
# -DZQ_SANITIZE=ON to run the same load under AddressSanitizer.
#
# Everything runs in a private mount namespace whose resolver is 127.0.0.1 and whose
# hosts file maps loop.test to 127.0.0.1 (tests/private-resolver.sh), so no name leaves
# the machine.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build-load}

if [ "${ZQ_IN_PRIVATE_RESOLVER:-}" != 1 ]; then
  # A shared machine: at most four compile jobs. A folder configured already keeps its
  # settings (a sanitizer build, say).
  [ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j4 --target zqld zq-line zq-account zq-load-fault docroot >/dev/null
  exec tests/private-resolver.sh "$0" "$@"
fi

started=$(date +%s)
# 5,000 relays hold 10,000 descriptors in the daemon and as many in the load program.
ulimit -n "$(ulimit -Hn)"
if [ "$(ulimit -n)" -lt 12000 ]; then
  echo "load-fault: the descriptor limit $(ulimit -n) is too low for 5,000 relays" >&2
  exit 2
fi
bin=$build/bin
if [ -z "${ZQLD_SECRET:-}" ]; then
  # Shared by the daemons and the line; a fresh one per run, never printed.
  ZQLD_SECRET=$(openssl rand -hex 16)
fi
export ZQLD_SECRET
export ZQLD_CIPHER=${ZQLD_CIPHER:-aes-256-cfb}

tmp=$(mktemp -d)
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The address a program logged as "<name>: listening on <addr>".
listening() {
  local log=$1 name=$2 addr _
  for _ in $(seq 200); do
    addr=$(grep -o "$name: listening on [^ ]*" "$log" 2>/dev/null | head -1 | sed 's/.* //') || true
    if [ -n "$addr" ]; then echo "$addr"; return 0; fi
    sleep 0.05
  done
  echo "load-fault: no \"$name: listening on\" in $log:" >&2
  cat "$log" >&2
  return 1
}
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

token="load-$(openssl rand -hex 12)"
client_secret="load-client-secret"

"$bin/zq-line" -listen 127.0.0.1:0 -token "$token" 2>"$tmp/line.log" &
line_pid=$!
# Its SIGKILL is a check, not news: no job notice for it.
disown "$line_pid"
pids+=("$line_pid")
line_addr=$(listening "$tmp/line.log" zq-line)

cat >"$tmp/account.json" <<JSON
{"secret": "$client_secret", "issue": "$token",
 "accounts": {"$token": {"lines": [{"code": "load", "name": "load line", "addr": "$line_addr", "cipher": ""}]}}}
JSON
"$bin/zq-account" -listen 127.0.0.1:0 -config "$tmp/account.json" 2>"$tmp/account.log" &
pids+=($!)
account_addr=$(listening "$tmp/account.log" account)

daemon_args=(-proxy 127.0.0.1:0 -http 127.0.0.1:0 -sock 127.0.0.1:0 -root "$PWD/$build/docroot")

# The daemon of most checks, against the stand-in account service.
"$bin/zqld" "${daemon_args[@]}" -auth "$account_addr" 2>"$tmp/main.log" &
main_pid=$!
pids+=("$main_pid")
# One against the misbehaving account service inside the load program.
fake_account=127.0.0.1:$(free_port)
"$bin/zqld" "${daemon_args[@]}" -auth "$fake_account" 2>"$tmp/fake.log" &
fake_pid=$!
pids+=("$fake_pid")
# One with few descriptors; the subshell becomes zqld, so its pid is the daemon's.
(ulimit -n 256 && exec "$bin/zqld" "${daemon_args[@]}" -auth 127.0.0.1:9) 2>"$tmp/limited.log" &
limited_pid=$!
pids+=("$limited_pid")

args=(--line-pid "$line_pid" --line-log "$tmp/line.log" --line-code load
      --account-service "$account_addr" --client-secret "$client_secret"
      --fake-account "$fake_account" --sigterm-report "$tmp/sigterm.txt")
for d in main fake limited; do
  pid_var=${d}_pid
  args+=(--"$d"-pid "${!pid_var}" --"$d"-sock "$(listening "$tmp/$d.log" sockd)"
         --"$d"-http "$(listening "$tmp/$d.log" httpd)")
done
args+=(--limited-log "$tmp/limited.log" "$@")

status=0
"$bin/zq-load-fault" "${args[@]}" || status=$?

# The SIGTERM check: the load program timed the end, the exit status is ours to see.
verdict=
[ -s "$tmp/sigterm.txt" ] && read -r verdict figure <"$tmp/sigterm.txt"
if [ "$verdict" = skipped ]; then
  : # not asked for with --only
elif [ -n "$verdict" ]; then
  for _ in $(seq 100); do kill -0 "$main_pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$main_pid" 2>/dev/null; then
    echo "FAIL sigterm-under-load: $figure; still running"
    status=1
  else
    exit_status=0
    wait "$main_pid" || exit_status=$?
    if [ "$verdict" = ok ] && [ "$exit_status" -eq 0 ]; then
      echo "PASS sigterm-under-load: exit status 0, $figure"
    else
      echo "FAIL sigterm-under-load: exit status $exit_status, $figure"
      status=1
    fi
  fi
else
  echo "FAIL sigterm-under-load: the load program ended before the check"
  status=1
fi
# A task that ended by an exception (or a sanitizer report) is a fault even when every
# figure came out right.
bad_lines=$(grep -h "ended by an unexpected exception\|fatal\|ERROR: AddressSanitizer\|runtime error:" "$tmp/main.log" "$tmp/fake.log" "$tmp/limited.log" || true)
if [ -z "$bad_lines" ]; then
  echo "PASS daemon-logs: no task of the three daemons ended by an exception, nothing fatal, no sanitizer report"
else
  echo "FAIL daemon-logs: $(echo "$bad_lines" | wc -l) lines, first: $(echo "$bad_lines" | head -1)"
  status=1
fi
echo "load-fault: $(($(date +%s) - started)) s" >&2
exit "$status"
