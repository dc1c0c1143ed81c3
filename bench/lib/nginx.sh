# Shell helpers (sourced): a private nginx on a free loopback port.
#   nginx_start PREFIX ROOT   writes PREFIX/nginx.conf and starts nginx in the background; sets
#                             NGINX_PORT and NGINX_PID. ROOT/slow/ is served with limit_rate
#                             $NGINX_SLOW_RATE (default 8m) per connection, everything else
#                             unthrottled.
#                             With NGINX_TLS_CERT and NGINX_TLS_KEY set, the same server also
#                             speaks TLS on NGINX_TLS_PORT (set here). With NGINX_ACCESS_LOG
#                             set, every request is logged there as "METHOD URI STATUS
#                             BYTES_SENT BODY_BYTES_SENT REQUEST_LENGTH" (the bytes on the wire).
#   nginx_stop                ends it.
#   nginx_wait_port PORT PID  waits up to 5 s until 127.0.0.1:PORT accepts; fails at once when
#                             PID has ended (a port taken meanwhile), then ends PID.
#   nginx_end PID             ends PID (when not empty) and reaps it.
# The last two serve the other peers started here too (tinyproxy.sh).
# One process (no master, no daemon): it runs as whoever starts it, root included, and all its
# files (pid, logs, temp) stay under PREFIX.

nginx_free_port() {
  local port
  for _ in $(seq 1 50); do
    port=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
  return 1
}

nginx_wait_port() {
  local port=$1 pid=$2
  for _ in $(seq 1 50); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then return 0; fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  nginx_end "$pid"
  return 1
}

nginx_end() {
  if [ -n "${1:-}" ]; then
    kill "$1" 2>/dev/null
    wait "$1" 2>/dev/null
  fi
  return 0
}

nginx_start() {
  local prefix=$1 root=$2
  mkdir -p "$prefix/tmp" "$root"
  for _ in 1 2 3 4 5; do
    NGINX_PORT=$(nginx_free_port)
    local tls_lines=""
    if [ -n "${NGINX_TLS_CERT:-}" ]; then
      NGINX_TLS_PORT=$(nginx_free_port)
      tls_lines="listen 127.0.0.1:$NGINX_TLS_PORT ssl;
    ssl_certificate $NGINX_TLS_CERT;
    ssl_certificate_key $NGINX_TLS_KEY;"
    fi
    local log_lines="access_log off;"
    if [ -n "${NGINX_ACCESS_LOG:-}" ]; then
      log_lines="log_format wire '\$request_method \$uri \$status \$bytes_sent \$body_bytes_sent \$request_length';
  access_log $NGINX_ACCESS_LOG wire;"
    fi
    cat >"$prefix/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $prefix/nginx.pid;
error_log $prefix/error.log warn;
events { worker_connections 256; }
http {
  $log_lines
  client_body_temp_path $prefix/tmp/body;
  proxy_temp_path $prefix/tmp/proxy;
  fastcgi_temp_path $prefix/tmp/fastcgi;
  uwsgi_temp_path $prefix/tmp/uwsgi;
  scgi_temp_path $prefix/tmp/scgi;
  default_type application/octet-stream;
  sendfile on;
  tcp_nopush on;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    $tls_lines
    root $root;
    location /slow/ { limit_rate ${NGINX_SLOW_RATE:-8m}; }
  }
}
CONF
    /usr/sbin/nginx -p "$prefix/" -c "$prefix/nginx.conf" -e "$prefix/error.log" \
      >/dev/null 2>&1 &
    NGINX_PID=$!
    if nginx_wait_port "$NGINX_PORT" "$NGINX_PID"; then return 0; fi
  done
  echo "nginx did not start; see $prefix/error.log" >&2
  return 1
}

nginx_stop() {
  nginx_end "${NGINX_PID:-}"
  NGINX_PID=
}
