# Sourced by the scripts that need a display.
#   start_xvfb [WxH]       a virtual X server on a free display, screen WxH (default 1280x1024);
#                          exports DISPLAY, its pid in xvfb_pid
#   start_wm               a window manager on it (openbox), for full screen, decorations and
#                          the usable screen area, started again (twice at most) when it exits or
#                          hangs before taking the screen; its pid in wm_pid
#   wait_until SECONDS COMMAND...
#                          runs COMMAND every 50 ms until it succeeds; fails after SECONDS
#   wait_outside WHAT COMMAND...
#                          the same for an event of a program other than ours (the X server,
#                          the window manager, the sound server), which a busy machine may
#                          delay by far more than it takes alone: up to OUTSIDE_WAIT seconds,
#                          then says what it waited for and fails
#   window_of NAME         the id of the first window named NAME, waiting for it to be mapped
#   gone PID               the process has ended (a zombie waiting for its status counts)
OUTSIDE_WAIT=60
wait_until() {
  local limit=$1; shift
  local end=$(( $(date +%s%N) + limit * 1000000000 ))
  until "$@" >/dev/null 2>&1; do
    [ "$(date +%s%N)" -lt "$end" ] || return 1
    sleep 0.05
  done
}

wait_outside() {
  local what=$1; shift
  wait_until "$OUTSIDE_WAIT" "$@" || { echo "${0##*/}: waited ${OUTSIDE_WAIT} s for $what" >&2; return 1; }
}

start_xvfb() {
  local size=${1:-1280x1024} number
  number=$(mktemp)
  # The server picks a free display itself and says which.
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$number" >/dev/null 2>&1 &
  xvfb_pid=$!
  wait_outside "Xvfb to name its display" test -s "$number" || { rm -f "$number"; return 1; }
  export DISPLAY=":$(head -n 1 "$number")"
  rm -f "$number"
  wait_outside "Xvfb to answer on $DISPLAY" xdpyinfo
}

wm_up() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; }
wm_settled() { wm_up || gone "$wm_pid"; }
# A try that has not taken the screen in a third of the wait is the machine's trouble, not the
# show's: it says so, with what openbox said, and the next try begins.
start_wm() {
  local log try limit=$((OUTSIDE_WAIT / 3))
  log=$(mktemp)
  for try in 1 2 3; do
    openbox --sm-disable > "$log" 2>&1 &
    wm_pid=$!
    wait_until "$limit" wm_settled
    if wm_up; then
      rm -f "$log"
      return 0
    fi
    echo "${0##*/}: the window manager (openbox) did not take the screen, try $try of 3:" \
      "it $(gone "$wm_pid" && echo exited || echo runs), the X server $(xdpyinfo >/dev/null 2>&1 && echo answers || echo does not answer);" \
      "openbox said: $(tr '\n' ' ' < "$log")" >&2
    kill "$wm_pid" 2>/dev/null
    wait "$wm_pid" 2>/dev/null
  done
  rm -f "$log"
  wm_pid=
  return 1
}

window_of() {
  local id
  id=$(timeout "$OUTSIDE_WAIT" xdotool search --sync --onlyvisible --name "$1" | head -n 1)
  [ -n "$id" ] || echo "${0##*/}: waited ${OUTSIDE_WAIT} s for a window named '$1' to be mapped" >&2
  echo "$id"
}

gone() { ! kill -0 "$1" 2>/dev/null || ps -o stat= -p "$1" | grep -q '^Z'; }
