# Shared by the benchmark cases (sourced, not run).
# ratio_line NAME OURS REF [smaller_is_better=1]: prints "NAME ours=X ref=Y ratio=Z",
# where ratio = ref/ours for times and sizes, so > 1 means we are faster or smaller.
ratio_line() {
  python3 - "$@" <<'PY'
import sys
name, ours, ref = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
ratio = ref / ours if ours > 0 else float('inf')
print(f"{name} ours={ours:.4g} ref={ref:.4g} ratio={ratio:.3f}")
PY
}

# peak_rss_kb CMD...: runs CMD and prints its peak resident set in KiB on fd 3.
peak_rss_kb() {
  /usr/bin/time -f '%M' -o "$PELK_BENCH_WORK/rss" "$@" >/dev/null
  cat "$PELK_BENCH_WORK/rss"
}

# seconds CMD...: wall time of CMD in seconds.
seconds() {
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null
  t1=$(date +%s.%N)
  python3 -c "print($t1-$t0)"
}

# start_nginx WORK ROOT: serves ROOT from a loopback nginx whose files live in
# WORK, waits until it answers, and sets $nginx_port and $nginx_pid. The
# caller stops it (stop_nginx) in its EXIT trap. $nginx_extra, when set, adds
# directives to the http block (a per-connection limit_rate, say).
start_nginx() {
  local w=$1 root=$2
  mkdir -p "$w/tmp"
  nginx_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  local user_line=""
  [ "$(id -u)" -eq 0 ] && user_line="user root;"
  cat > "$w/nginx.conf" <<CONF
$user_line
worker_processes 1;
daemon off;
pid $w/nginx.pid;
error_log $w/error.log;
events { worker_connections 256; }
http {
  access_log off;
  sendfile on;
  keepalive_requests 100000;
  ${nginx_extra:-}
  client_body_temp_path $w/tmp;
  proxy_temp_path $w/tmp;
  fastcgi_temp_path $w/tmp;
  uwsgi_temp_path $w/tmp;
  scgi_temp_path $w/tmp;
  server { listen 127.0.0.1:$nginx_port; root $root; }
}
CONF
  /usr/sbin/nginx -p "$w" -c "$w/nginx.conf" &
  nginx_pid=$!
  for _ in $(seq 100); do
    curl -sf -o /dev/null "http://127.0.0.1:$nginx_port/" -r 0-0 && return 0
    curl -s -o /dev/null "http://127.0.0.1:$nginx_port/" && return 0
    sleep 0.1
  done
}
stop_nginx() {
  kill "$nginx_pid" 2>/dev/null || true
  wait "$nginx_pid" 2>/dev/null || true
}
