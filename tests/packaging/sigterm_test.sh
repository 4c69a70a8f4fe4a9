#!/usr/bin/env bash
# SIGTERM, as systemd stops the service, ends the server only after its pending
# writes: stopped in the middle of a bot load and a burst of sign-ups, every sign-up it
# acknowledged is in the database afterwards. Usage: sigterm_test.sh BUILD_DIR
set -uo pipefail
dist=$1/dist
work=$(mktemp -d /tmp/kvterm.XXXXXX)
server= bots=
cleanup() {
  [ -n "$server" ] && kill -KILL "$server" 2>/dev/null
  [ -n "$bots" ] && kill "$bots" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
# Cheap password hashing and room for the whole burst from one address, so that the
# stop falls among answered and unanswered sign-ups.
printf 'password.ops = 1\npassword.mem_kib = 1024\nauth.queue_per_address = 1000\n' >"$work/kv.conf"
"$dist/kvserver" --config "$work/kv.conf" --db "$work/kv.db" --pack "$dist/Resource.dat" \
  --port-signup 0 --port-login 0 --port-game 0 \
  >"$work/server.out" 2>"$work/server.err" &
server=$!
for _ in $(seq 150); do
  [ "$(grep -c '^listening' "$work/server.out")" -ge 5 ] && break
  sleep 0.2
done
port() { awk -v s="$1" '$1 == "listening" && $2 == s {print $3}' "$work/server.out"; }
signup=$(port signup) login=$(port login) game=$(port game)
[ -n "$game" ] || { echo "server did not start"; cat "$work/server.err"; exit 1; }

"$dist/kvtool" bots --server 127.0.0.1 --port-signup "$signup" --port-login "$login" --port-game "$game" \
  --count 10 --seconds 30 >"$work/bots.out" 2>&1 &
bots=$!
sleep 3
export HOME=$work XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/run
# A resident number with its check digit.
resident() {
  local d w=(2 3 4 5 6 7 8 9 2 3 4 5) sum=0 k
  d=$(printf '7203311%05d' "$1")
  for k in $(seq 0 11); do sum=$((sum + ${d:$k:1} * ${w[$k]})); done
  echo "${d:0:6}-${d:6}$(((11 - sum % 11) % 10))"
}
n=40
for i in $(seq $n); do
  (echo pw12 | "$dist/korvan" --server 127.0.0.1 --signup-port "$signup" signup --name "term$i" --personal P \
    --birth 72/03/31 --resident "$(resident "$i")" --address A --email e --password-stdin \
    >"$work/signup$i.out" 2>&1) &
done
# Stop once a few are answered and the rest are still at work.
for _ in $(seq 300); do
  [ "$(cat "$work"/signup*.out 2>/dev/null | grep -c "등록 되었습니다.")" -ge 5 ] && break
  sleep 0.1
done
kill -TERM "$server"
wait "$server"
status=$?
server=
wait
[ $status = 0 ] || { echo "server ended with status $status on SIGTERM"; tail "$work/server.err"; exit 1; }

acked=0 lost=0
for i in $(seq $n); do
  grep -q "등록 되었습니다." "$work/signup$i.out" || continue
  acked=$((acked + 1))
  "$dist/kvserver" --db "$work/kv.db" --set-access "term$i" 1 >/dev/null 2>&1 || {
    echo "term$i was acknowledged but is not stored"
    lost=$((lost + 1))
  }
done
echo "$acked of $n sign-ups acknowledged before the stop; $lost of them lost"
[ $acked -ge 5 ] || { echo "too few sign-ups were answered to show anything"; cat "$work/signup1.out"; exit 1; }
[ $lost = 0 ] || exit 1
