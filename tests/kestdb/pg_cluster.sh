#!/usr/bin/env bash
# Starts or stops the throw-away PostgreSQL cluster of the database tests.
#   pg_cluster.sh start STATE_DIR   initdb + start on a free loopback port; writes STATE_DIR/cluster.env
#   pg_cluster.sh stop STATE_DIR    stops the cluster and removes its files
# PostgreSQL refuses to run as root: as root the cluster belongs to the "postgres" account (made by
# the postgresql package), else to "nobody".
set -euo pipefail

action=${1:?start or stop}
state=${2:?state folder}
info="$state/cluster.env"

owner=""
if [ "$(id -u)" -eq 0 ]; then
  owner=postgres
  id -u "$owner" >/dev/null 2>&1 || owner=nobody
fi
as_owner() {
  if [ -n "$owner" ]; then runuser -u "$owner" -- "$@"; else "$@"; fi
}

bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
[ -x "$bindir/initdb" ] || { echo "PostgreSQL server programs not found" >&2; exit 1; }

free_port() {
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

stop_cluster() {
  [ -f "$info" ] || return 0
  local data
  data=$(sed -n 's/^data=//p' "$info")
  if [ -n "$data" ] && [ -d "$data/db" ]; then
    as_owner "$bindir/pg_ctl" -D "$data/db" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  case "$data" in /tmp/kest-pg.*) rm -rf "$data" ;; esac
  rm -f "$info"
}

start_cluster() {
  stop_cluster
  mkdir -p "$state"
  local data password port started=""
  data=$(mktemp -d /tmp/kest-pg.XXXXXXXX)
  chmod 700 "$data"
  password=$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')
  printf '%s\n' "$password" >"$data/pw"
  [ -z "$owner" ] || chown -R "$owner" "$data"
  if ! as_owner "$bindir/initdb" -D "$data/db" -U kest -A scram-sha-256 --pwfile="$data/pw" \
      -E UTF8 --no-locale >"$data/initdb.log" 2>&1; then
    cat "$data/initdb.log" >&2
    rm -rf "$data"
    exit 1
  fi
  rm -f "$data/pw"
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    port=$(free_port)
    if as_owner "$bindir/pg_ctl" -D "$data/db" -l "$data/server.log" -w -t 60 \
        -o "-c listen_addresses=127.0.0.1 -p $port -k $data -c fsync=off -c full_page_writes=off" \
        start >/dev/null 2>&1; then
      started=1
      break
    fi
  done
  if [ -z "$started" ]; then
    cat "$data/server.log" >&2 || true
    rm -rf "$data"
    exit 1
  fi
  umask 077
  printf 'data=%s\nhost=127.0.0.1\nport=%s\nuser=kest\npassword=%s\n' "$data" "$port" "$password" >"$info"
  echo "PostgreSQL test cluster on 127.0.0.1:$port"
}

case "$action" in
  start) start_cluster ;;
  stop) stop_cluster ;;
  *) echo "usage: $0 start|stop STATE_DIR" >&2; exit 2 ;;
esac
