# Sourced by the screenshot scripts: a throw-away X desktop with a tray host.
# After `start_desktop W H`: $work is a temporary directory, $DISPLAY names a free display
# running Xvfb at WxH with a light panel (trayer, 28 pixels, top right), and every process
# added to the pids array is killed, and $work removed, when the script exits.

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

start_desktop() {
  local w=$1 h=$2 display=
  for d in $(seq 90 190); do
    if [ ! -e "/tmp/.X$d-lock" ] && [ ! -e "/tmp/.X11-unix/X$d" ]; then display=:$d; break; fi
  done
  [ -n "$display" ] || { echo "$(basename "$0"): no free X display" >&2; exit 1; }
  export DISPLAY=$display
  Xvfb "$DISPLAY" -screen 0 "${w}x${h}x24" -nolisten tcp >"$work/xvfb.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  # A light desktop and a light panel, 28 pixels high, at the top right.
  xsetroot -solid '#5b6b7f' 2>/dev/null || true
  trayer --edge top --align right --height 28 --widthtype request --transparent false \
    --tint 0xf1f5f9 --SetDockType true --SetPartialStrut true >"$work/trayer.log" 2>&1 &
  pids+=($!)
  sleep 1
}
