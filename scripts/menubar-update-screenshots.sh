#!/usr/bin/env bash
# PNGs of the menu-bar app's web window and of its menu during an update download, under
# Xvfb with trayer:
#   menubar-update-menu.png  the open menu while a release downloads (slowed to be seen)
#   menubar-window.png       the status page of the daemon in the app's own window
# The daemon, a local update service (hearthold-update-server offering 9.9.9) and the app
# run in a private network namespace, where the fixed address 127.0.0.1:41777 is free.
# Nothing is installed: the download is stopped with the app before the installer step.
# Usage: menubar-update-screenshots.sh <build-dir> <out-dir>
# HEARTHOLD_SCREENSHOTS_DRY_RUN=1 walks the script without X or a namespace (scripts/lib).
set -euo pipefail

build=$(realpath "$1")
out=$2
here=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$out"
out=$(realpath "$out")
source "$here/scripts/lib/x-desktop.sh"

start_desktop 1280 900

# The release: 6 MB of bytes served at 150 kB/s, so the download lasts about 40 s.
mkdir -p "$work/site/downloads" "$work/data" "$work/run" "$work/home"
chmod 700 "$work/run"
head -c 6000000 /dev/urandom >"$work/site/downloads/hearthold_9.9.9_amd64.deb"
sha=$(sha256sum "$work/site/downloads/hearthold_9.9.9_amd64.deb" | cut -d ' ' -f 1)
cat >"$work/site/downloads/latest.json" <<JSON
{"linux":{"version":"9.9.9","file":"hearthold_9.9.9_amd64.deb","size":6000000,"sha256":"$sha"},
 "macos":{"version":"9.9.9","file":"Hearthold-9.9.9.dmg","size":6000000,"sha256":"$sha"}}
JSON
cp "$here/tests/menubar/qt/testdata/one_limited.json" "$work/data/config.json"
cat >"$work/inside.sh" <<INNER
set -e
ip link set lo up
"$build/hearthold" run --data-dir "$work/data" >"$work/daemon.log" 2>&1 &
"$build/hearthold-update-server" "$work/site" --port 8790 --rate 150000 >"$work/updates.log" 2>&1 &
for _ in \$(seq 100); do grep -q 'listening on' "$work/daemon.log" && break; sleep 0.1; done
QT_QUICK_BACKEND=software QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu" HOME="$work/home" XDG_RUNTIME_DIR="$work/run" HEARTHOLD_UPDATE_BASE=http://127.0.0.1:8790 \
  exec "$build/hearthold-menubar" >"$work/app.log" 2>&1
INNER
unshare --net --fork bash "$work/inside.sh" &
scenario=$!
pids+=($scenario)
# The first check runs 10 s after start.
sleep 14

shoot() { import -window root "$work/root.png"; }
open_menu() { xdotool mousemove $((W - 14)) 14 click 1; sleep 1; }

# Menu: the first enabled item is the update line; Return on it, then Return in the dialog.
open_menu
xdotool key Down Return
sleep 1.5
xdotool key Return
sleep 8
open_menu
shoot
convert "$work/root.png" -crop 420x330+$((W - 420))+0 +repage "$out/menubar-update-menu.png"
xdotool key Escape
sleep 0.5
# The status page in the app's window: the first enabled item now is "상태 화면 열기".
open_menu
xdotool key Down Return
sleep 12
shoot
cp "$work/root.png" "$out/menubar-window.png"
pkill -TERM -P "$scenario" 2>/dev/null || true
ls -1 "$out"/menubar-update-menu.png "$out"/menubar-window.png
