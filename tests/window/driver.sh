# Sourced first by every script that drives the window, for what each of them begins with:
#   work                 a scratch directory of the script's own
#   pid recorder wm_pid pulse_pid xvfb_pid
#                        the processes it starts (the show, a recorder, the window manager, the
#                        sound server, the X server), empty until then; on exit those still set
#                        are ended (a stopped sound server let go on first) and work is removed
#   need HINT TOOL...    fails unless every TOOL is on PATH, naming the one missing and HINT,
#                        the Debian packages that have them
#   shown SECONDS [LOG]  the window has shown a picture of show time SECONDS or later, by its
#                        present log LOG (default $present_log)
# and the helpers of xvfb.sh and pulse.sh beside it.
. "$(dirname "${BASH_SOURCE[0]}")/xvfb.sh"
. "$(dirname "${BASH_SOURCE[0]}")/pulse.sh"
work=$(mktemp -d)
pid= recorder= wm_pid= pulse_pid= xvfb_pid= present_log=
end_driver() {
  [ -n "$pulse_pid" ] && kill -CONT "$pulse_pid" 2>/dev/null
  kill $pid $recorder $wm_pid $pulse_pid $xvfb_pid 2>/dev/null
  rm -rf "$work"
}
trap end_driver EXIT

need() {
  local hint=$1 tool name=${0##*/}; shift
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "${name%.sh}: $tool not found (Debian: $hint)" >&2; exit 1; }
  done
}

shown() { awk -v t="$1" '$1 == "presented" && $3 >= t * 1193182 { f = 1 } END { exit !f }' "${2:-$present_log}"; }
