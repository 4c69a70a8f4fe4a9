#!/usr/bin/env bash
# `cmake --install` with DESTDIR lays out a system installation: programs in bin/, the
# data in share/tessarine/, the desktop's files, man pages and the server's service;
# the desktop entries and the metainfo validate; the installed client finds its data
# through XDG_DATA_DIRS. Usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$1
stage=$(mktemp -d /tmp/kvinstall.XXXXXX)
trap 'rm -rf "$stage"' EXIT
DESTDIR=$stage cmake --install "$build" --prefix /usr >"$stage.log" 2>&1 || { cat "$stage.log"; exit 1; }
rm -f "$stage.log"
u=$stage/usr
missing=0
need() { [ -e "$1" ] || { echo "missing: ${1#$stage}"; missing=1; }; }
for p in tessarine korvan ruvane kvserver kvtool; do need "$u/bin/$p"; done
need "$u/share/tessarine/Resource.dat"
need "$u/share/tessarine/version"
for s in 16 22 24 32 48 64 128 256; do need "$u/share/icons/hicolor/${s}x${s}/apps/tessarine.png"; done
need "$u/share/applications/io.github.tessarine.Tessarine.desktop"
need "$u/share/applications/io.github.tessarine.Ruvane.desktop"
need "$u/share/metainfo/io.github.tessarine.Tessarine.metainfo.xml"
for m in man6/tessarine.6 man6/korvan.6 man6/ruvane.6 man8/kvserver.8 man8/kvtool.8; do need "$u/share/man/$m.gz"; done
need "$u/share/doc/tessarine/copyright"
need "$u/share/doc/kvserver/copyright"
need "$stage/lib/systemd/system/kvserver.service"
need "$u/lib/sysusers.d/kvserver.conf"
need "$stage/etc/kvserver/kvserver.conf"
[ $missing = 0 ] || exit 1

desktop-file-validate "$u"/share/applications/*.desktop
appstreamcli validate --no-net --pedantic "$u/share/metainfo/io.github.tessarine.Tessarine.metainfo.xml"

# A 48 x 48 icon is a 48 x 48 PNG.
head -c 24 "$u/share/icons/hicolor/48x48/apps/tessarine.png" | od -An -tx1 | tr -d ' \n' |
  grep -q '^89504e470d0a1a0a0000000d4948445200000030' || { echo "48x48 icon is not a 48x48 PNG"; exit 1; }

# The installed client, started from bin/, finds the pack in share/tessarine: with the
# pack it gets as far as looking for the server (message 43 and a clean end); without
# it, it would refuse to start.
home=$stage/home
mkdir -p "$home"
printf '\0\0\0\0Arden' | head -c 296 >"$home/rec" && truncate -s 296 "$home/rec" && chmod 600 "$home/rec"
set +e
HOME=$home XDG_DATA_HOME=$home/data XDG_DATA_DIRS=$u/share XDG_CONFIG_HOME=$home/config \
  timeout 60 "$u/bin/tessarine" --headless --frames 30 --clock fake:33 --handover "$home/rec" \
  --server 127.0.0.1:1 >"$home/out" 2>&1
rc=$?
set -e
[ $rc = 0 ] || { echo "installed client did not start (status $rc)"; cat "$home/out"; exit 1; }
echo "install layout, desktop files, metainfo and the installed client: ok"
