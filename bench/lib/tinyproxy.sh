# Shell helpers (sourced after nginx.sh, whose port helpers it uses): a private tinyproxy on a
# free loopback port.
#   tinyproxy_start PREFIX   writes PREFIX/tinyproxy.conf, starts tinyproxy in the foreground in
#                            the background; sets TINYPROXY_PORT and TINYPROXY_PID. The log
#                            (PREFIX/tinyproxy.log) has one "Request" line per request it served.
#   tinyproxy_stop           ends it.

tinyproxy_start() {
  local prefix=$1
  mkdir -p "$prefix"
  for _ in 1 2 3 4 5; do
    TINYPROXY_PORT=$(nginx_free_port)
    cat >"$prefix/tinyproxy.conf" <<CONF
Port $TINYPROXY_PORT
Listen 127.0.0.1
Timeout 120
MaxClients 64
LogFile "$prefix/tinyproxy.log"
LogLevel Connect
Allow 127.0.0.1
DisableViaHeader Yes
CONF
    /usr/bin/tinyproxy -d -c "$prefix/tinyproxy.conf" >/dev/null 2>&1 &
    TINYPROXY_PID=$!
    if nginx_wait_port "$TINYPROXY_PORT" "$TINYPROXY_PID"; then return 0; fi
  done
  echo "tinyproxy did not start; see $prefix/tinyproxy.log" >&2
  return 1
}

tinyproxy_stop() {
  nginx_end "${TINYPROXY_PID:-}"
  TINYPROXY_PID=
}
