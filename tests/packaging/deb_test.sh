#!/usr/bin/env bash
# The Debian packages as a player and an operator get them: built by CPack, clean for
# lintian, installed with dpkg, the installed server and client playing together,
# then removed, leaving only the operator's settings and state, and purged.
# Usage: deb_test.sh BUILD_DIR (as root: it installs packages on this machine).
set -euo pipefail
build=$1
[ "$(id -u)" = 0 ] || { echo "installing packages needs root"; exit 1; }
if dpkg-query -W -f='${Status}' kvserver tessarine 2>/dev/null | grep -q "install ok"; then
  echo "tessarine or kvserver is already installed here; not touching the system's packages"
  exit 1
fi
work=$(mktemp -d /tmp/kvdeb.XXXXXX)
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  dpkg --purge kvserver tessarine >/dev/null 2>&1 || true
  rm -rf "$work" /var/lib/kvserver
}
trap cleanup EXIT

(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
client_deb=$(ls "$work"/out/tessarine_*.deb)
server_deb=$(ls "$work"/out/kvserver_*.deb)
dpkg-deb -f "$client_deb" Depends | grep -q "libsdl2" || { echo "tessarine: no library dependencies"; exit 1; }
dpkg-deb -f "$server_deb" Depends | grep -q "tessarine (= " || { echo "kvserver: does not depend on tessarine"; exit 1; }

# Errors fail; warnings and notes are printed for whoever reads the log.
lintian --fail-on error --suppress-tags-from-file /dev/null "$client_deb" "$server_deb" || {
  echo "lintian reports errors"
  exit 1
}

dpkg -i "$client_deb" "$server_deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; exit 1; }
for p in tessarine korvan ruvane kvserver kvtool; do
  [ "$(command -v $p)" = "/usr/bin/$p" ] || { echo "$p is not in /usr/bin"; exit 1; }
  /usr/bin/$p --help >/dev/null 2>&1 || { echo "$p --help failed"; exit 1; }
done
# The updater leaves the package's files to the package manager, even when root runs it.
set +e
/usr/bin/ruvane update --no --server 127.0.0.1 --port 1 >"$work/ruvane.out" 2>&1
rc=$?
set -e
[ $rc = 1 ] && grep -q "apt upgrade tessarine" "$work/ruvane.out" && [ ! -e /usr/bin/.ruvane ] ||
  { echo "ruvane touched the packaged installation (status $rc)"; cat "$work/ruvane.out"; exit 1; }
getent passwd kvserver >/dev/null || { echo "no kvserver account"; exit 1; }
[ "$(stat -c %U:%a /var/lib/kvserver)" = "kvserver:700" ] || { echo "/var/lib/kvserver is not private"; exit 1; }
man -w kvserver >/dev/null && man -w 6 tessarine >/dev/null

# The installed server with its own settings file, on free ports, as its own user.
chmod 755 "$work"
mkdir -p "$work/state" && chown kvserver:kvserver "$work/state"
sed -e "s#^db = .*#db = $work/state/kvserver.db#" /etc/kvserver/kvserver.conf >"$work/kvserver.conf"
chmod 644 "$work/kvserver.conf"
setpriv --reuid=kvserver --regid=kvserver --init-groups \
  /usr/bin/kvserver --config "$work/kvserver.conf" --port-signup 0 --port-login 0 --port-game 0 \
  >"$work/server.out" 2>"$work/server.err" &
server=$!
for _ in $(seq 100); do
  [ "$(grep -c '^listening' "$work/server.out" || true)" -ge 3 ] && break
  sleep 0.2
done
port() { awk -v s="$1" '$1 == "listening" && $2 == s {print $3}' "$work/server.out"; }
signup=$(port signup) login=$(port login) game=$(port game)
[ -n "$signup" ] && [ -n "$login" ] && [ -n "$game" ] || { echo "server did not start"; cat "$work/server.err"; exit 1; }

home=$work/home
mkdir -p "$home"
export HOME=$home XDG_CONFIG_HOME=$home/config XDG_RUNTIME_DIR=$home/run XDG_DATA_HOME=$home/data
unset XDG_DATA_DIRS
korvan() { /usr/bin/korvan --server 127.0.0.1 --login-port "$login" --signup-port "$signup" "$@"; }
echo pw12 | korvan signup --name Arden --personal Hong --birth 72/03/31 --resident 720331-1234561 \
  --address Seoul --email a@b.c --password-stdin >/dev/null || { echo "sign-up failed"; exit 1; }
# The client's input file is named relative to where korvan is started.
printf '60 mouse 145 360 move\n70 mouse 145 360 ldown\n71 mouse 145 360 lup\n' >"$work/continue.in"
(cd "$work" && echo pw12 | korvan login Arden --password-stdin --wait -- --headless --frames 240 \
  --input continue.in --server "127.0.0.1:$game") >"$work/login.out" 2>&1 ||
  { echo "login or client failed"; cat "$work/login.out"; exit 1; }
grep -q "'Arden' logged in" "$work/server.err" || { echo "the client never logged in"; cat "$work/login.out" "$work/server.err"; exit 1; }
kill -TERM "$server"
wait "$server" || { echo "server did not end cleanly on SIGTERM"; exit 1; }
server=

# Removal keeps the operator's settings (a conffile) and the game's state; purge takes
# the settings too.
dpkg -r kvserver tessarine >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; exit 1; }
for f in /usr/bin/tessarine /usr/bin/korvan /usr/bin/ruvane /usr/bin/kvserver /usr/bin/kvtool \
  /usr/share/tessarine /usr/share/applications/io.github.tessarine.Tessarine.desktop \
  /lib/systemd/system/kvserver.service; do
  [ ! -e "$f" ] || { echo "$f is left after removal"; exit 1; }
done
[ -f /etc/kvserver/kvserver.conf ] || { echo "the settings went with the removal"; exit 1; }
[ -d /var/lib/kvserver ] || { echo "the state went with the removal"; exit 1; }
dpkg --purge kvserver tessarine >/dev/null
[ ! -e /etc/kvserver/kvserver.conf ] || { echo "the settings stay after a purge"; exit 1; }
echo "packages: built, lintian-clean, installed, played, removed and purged"
