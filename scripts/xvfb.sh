# Sourced by the scripts that need a display: start_xvfb starts a virtual X server on a free
# display, waits until it answers, exports DISPLAY and leaves its pid in xvfb_pid.
start_xvfb() {
  local n=${1:-100}
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 50); do xdpyinfo -display ":$n" >/dev/null 2>&1 && break; sleep 0.1; done
  export DISPLAY=":$n"
}
