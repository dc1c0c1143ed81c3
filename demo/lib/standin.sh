# Shell helpers (sourced) for demo steps that run programs against the stand-in client.
#   standin_session NAME   sets out=$DEMO_OUT/NAME (emptied), work=a fresh temporary folder and
#                          pids=() (programs to end), with an EXIT trap that ends those, the
#                          recorded stand-ins and nginx (bench/lib/nginx.sh), and removes work.
#   private_home WORK      exports HOME, XDG_RUNTIME_DIR (mode 700), XDG_DATA_HOME and
#                          XDG_CONFIG_HOME as WORK/home, WORK/runtime, WORK/data, WORK/config
#                          and creates them, so the programs' files and pipes stay in WORK.
#   standin_wait_ready PID waits until the stand-in PID has recorded "ready PID" in
#                          $STANDIN_RECORD/events (10 s at the most).
#   standin_kill_started   ends every stand-in whose start $STANDIN_RECORD/events records.

private_home() {
  export HOME=$1/home XDG_RUNTIME_DIR=$1/runtime XDG_DATA_HOME=$1/data XDG_CONFIG_HOME=$1/config
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
  chmod 700 "$XDG_RUNTIME_DIR"
}

standin_wait_ready() {
  for _ in $(seq 500); do
    grep -q "^ready $1\$" "${STANDIN_RECORD:?}/events" 2>/dev/null && return 0
    sleep 0.02
  done
  echo "stand-in $1 did not get ready" >&2
  return 1
}

standin_kill_started() {
  local p
  [ -n "${STANDIN_RECORD:-}" ] || return 0
  for p in $(sed -n 's/^start \([0-9]*\) .*/\1/p' "$STANDIN_RECORD/events" 2>/dev/null); do
    kill -9 "$p" 2>/dev/null || true
  done
}

standin_session() {
  out=${DEMO_OUT:?}/$1
  rm -rf "$out"
  mkdir -p "$out"
  work=$(mktemp -d)
  pids=()
  trap standin_session_end EXIT
}

standin_session_end() {
  local p
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  standin_kill_started
  if declare -F nginx_stop >/dev/null; then nginx_stop || true; fi
  rm -rf "$work"
}
