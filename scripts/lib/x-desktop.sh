# Sourced by the screenshot scripts: a throw-away X desktop with a tray host.
# After `start_desktop W H`: $W and $H hold the screen size, $work is a temporary directory,
# $DISPLAY names a free display running Xvfb at WxH on a slate background with a light panel
# (trayer, 28 pixels, top right), and every process added to the pids array is killed, and
# $work removed, when the script exits.
#
# With HEARTHOLD_SCREENSHOTS_DRY_RUN=1 nothing is started or captured: the X programs,
# the namespace and the waits are stand-ins that only check what they are given (a generated
# inner script must parse, a capture leaves an empty file), so `make test` walks each script
# from start to end in a moment.

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The programs the scripts run; a missing one fails at once, by name, instead of leaving a
# black or empty picture.
desktop_tools=(Xvfb xdpyinfo xsetroot trayer xdotool import convert unshare ip)

if [ "${HEARTHOLD_SCREENSHOTS_DRY_RUN:-}" = 1 ]; then
  # The last argument of a capture or conversion is its output file.
  touch_last() { local out=${!#}; : >"$out"; }
  Xvfb() { :; }
  xdpyinfo() { :; }
  xsetroot() { :; }
  trayer() { :; }
  xdotool() { :; }
  import() { touch_last "$@"; }
  convert() { touch_last "$@"; }
  sleep() { :; }
  # unshare --net --fork bash <script>: the script must at least parse.
  unshare() { bash -n "${!#}"; }
fi

start_desktop() {
  local w=$1 h=$2 display= missing=()
  W=$w
  H=$h
  for t in "${desktop_tools[@]}"; do type -P "$t" >/dev/null || missing+=("$t"); done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "$(basename "$0"): missing ${missing[*]} (bash scripts/install-deps.sh)" >&2
    exit 1
  fi
  for d in $(seq 90 190); do
    if [ ! -e "/tmp/.X$d-lock" ] && [ ! -e "/tmp/.X11-unix/X$d" ]; then display=:$d; break; fi
  done
  [ -n "$display" ] || { echo "$(basename "$0"): no free X display" >&2; exit 1; }
  export DISPLAY=$display
  # -noreset: otherwise the server starts afresh when its last client leaves, which drops the
  # background xsetroot has just set.
  Xvfb "$DISPLAY" -screen 0 "${w}x${h}x24" -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
  pids+=($!)
  local up=
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && { up=1; break; }; sleep 0.1; done
  [ -n "$up" ] || { echo "$(basename "$0"): Xvfb did not start" >&2; exit 1; }
  # A slate desktop and a light panel, 28 pixels high, at the top right.
  xsetroot -solid '#5b6b7f'
  trayer --edge top --align right --height 28 --widthtype request --transparent false \
    --tint 0xf1f5f9 --SetDockType true --SetPartialStrut true >"$work/trayer.log" 2>&1 &
  pids+=($!)
  sleep 1
}
