# Sourced by the scripts that play through PulseAudio.
#   start_pulse DIR   a PulseAudio daemon of the script's own, with a null sink "show" (44,100 Hz
#                     stereo) whose monitor "show.monitor" can be recorded, reachable only through
#                     a socket in DIR; exports PULSE_SERVER, its pid in pulse_pid. Nothing of the
#                     user's own sound server is touched. Needs xvfb.sh's wait_outside.
start_pulse() {
  local dir=$1
  mkdir -p "$dir/runtime" "$dir/state"
  cat > "$dir/default.pa" <<PA
load-module module-null-sink sink_name=show rate=44100 channels=2
load-module module-native-protocol-unix auth-anonymous=1 socket=$dir/native
set-default-sink show
PA
  echo "autospawn = no" > "$dir/client.conf"
  export PULSE_CLIENTCONFIG="$dir/client.conf" PULSE_SERVER="unix:$dir/native"
  HOME="$dir" PULSE_RUNTIME_PATH="$dir/runtime" PULSE_STATE_PATH="$dir/state" \
    pulseaudio -n -F "$dir/default.pa" --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
    --log-target=stderr > "$dir/pulse.log" 2>&1 &
  pulse_pid=$!
  wait_outside "PulseAudio to answer on $dir/native" pactl info
}
