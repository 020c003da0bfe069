# shellcheck shell=bash disable=SC2154
# The example site of scripts/run-server on free ports, prepared as the script prepares it (its own
# step gives the user the built-in SSH commands) and run by kestsvc, for the scripts that follow the
# README on it (sourced). Needs bin, src and work.
# start_example_site sets password (of the user demo in both domains), the ports ftp_port,
# web_port, ftps_port and ssh_port, and svc_pid; stop_example_site ends it; run_example_site
# starts it again.

site="$work/site"
files="$site/files"

svc_pid=""

fail() {
  echo "FAILED: $*" >&2
  [ -f "$site/kestserver.log" ] && { echo "--- kestserver.log" >&2; tail -n 40 "$site/kestserver.log" >&2; }
  exit 1
}

# shellcheck source=tests/support/test-ports.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/test-ports.sh"

start_example_site() {
  reserve_port ftp_port
  reserve_port web_port
  reserve_port ftps_port
  reserve_port ssh_port
  mkdir -m 700 "$site"
  mkdir -p "$files"
  sed -e "s|@ROOT@|$files/|g" -e "s|^D6=2121|D6=$ftp_port|" -e "s|^DHSP=8443|DHSP=$web_port|" \
      -e "s|^D6=9990|D6=$ftps_port|" -e "s|^DSSHP=2222|DSSHP=$ssh_port|" \
      "$src/examples/config.dat" >"$site/config.dat"
  chmod 600 "$site/config.dat"
  export KEST_HOME="$site"
  export ASAN_OPTIONS=detect_leaks=0
  chmod go-w "$bin/kestftpserver" "$bin/kestsvc"
  password=Pw$RANDOM$RANDOM
  local domain attempt
  for domain in example example-ftps; do
    printf '%s\n' "$password" | (cd "$site" && "$bin/kestftpserver" -adduser "$domain" demo - >/dev/null) ||
      fail "-adduser $domain demo"
  done
  eval "$(sed -n '/^allow_ssh_commands()/,/^}/p' "$src/scripts/run-server")"
  allow_ssh_commands "$site/config.dat" demo example example-ftps
  (cd "$site" && "$bin/kestmkcert" localhost >/dev/null) || fail "kestmkcert"
  run_example_site
}

# run_example_site [SSH-PORT [PORT...]]: kestsvc on the site, ready once the system log says every
# listener of the example (and these further SSH and other ports) listens (a probe connection that
# leaves before logging in would count towards a ban of the address).
run_example_site() {
  local start attempt port ready
  start=$(wc -l 2>/dev/null <"$site/kestserver.log" || echo 0)
  (cd "$site" && exec "$bin/kestsvc") >"$work/kestsvc.out" 2>&1 &
  svc_pid=$!
  local ssh_ports=("$ssh_port" "${1:-$ssh_port}") ports=("$ftp_port" "$web_port" "$ftps_port" "${@:2}")
  for attempt in $(seq 1 150); do
    ready=1
    for port in "${ssh_ports[@]}"; do
      tail -n +"$((start + 1))" "$site/kestserver.log" 2>/dev/null |
        grep -q "Accepting SSH/SFTP connections on 127.0.0.1 ($port)" || ready=0
    done
    for port in "${ports[@]}"; do
      tail -n +"$((start + 1))" "$site/kestserver.log" 2>/dev/null |
        grep -q "Accepting connections on 127.0.0.1 ($port)" || ready=0
    done
    [ "$ready" -eq 1 ] && break
    kill -0 "$svc_pid" 2>/dev/null || fail "kestsvc ended"
    [ "$attempt" -lt 150 ] || fail "the site does not listen"
    sleep 0.2
  done
}

# expect_logged ROWS...: each row "WORDS|LINE|COUNT": the README quotes WORDS (none: it quotes no
# line) and the system log holds LINE, COUNT times (empty: at least once). A session's lines may
# reach the log a moment after its client has gone.
expect_logged() {
  local readme_text row quoted line want count attempt
  readme_text=$(tr -s ' \n' '  ' <"$src/README.md")
  for row in "$@"; do
    quoted=${row%%|*}
    line=${row#*|}
    line=${line%|*}
    want=${row##*|}
    [ -z "$quoted" ] || grep -qF "\"$quoted\"" <<<"$readme_text" || fail "the README does not quote \"$quoted\""
    for attempt in $(seq 50); do
      count=$(grep -cF -- "$line" "$site/kestserver.log" || true)
      if [ -z "$want" ]; then [ "$count" -gt 0 ] && break; else [ "$count" = "$want" ] && break; fi
      [ "$attempt" -lt 50 ] || fail "'$line' logged $count times"
      sleep 0.1
    done
  done
}

stop_example_site() {
  [ -z "$svc_pid" ] || { kill -TERM "$svc_pid" 2>/dev/null || true; wait "$svc_pid" 2>/dev/null || true; }
  svc_pid=""
}

# The README's commands run in a folder of their own that stands for the checkout ("$PWD/site",
# "build-run/bin", "examples"), with the clients wrapped: no host key questions, the password from
# sshpass unless a key must do. Sets client; run_block SCRIPT runs README lines there, or in
# BLOCK_FOLDER when set, with "checkout" naming that folder and the example's SSH port replaced
# (KEY_ONLY=1: no password).
make_client() {
  local program
  client="$work/client"
  mkdir -p "$client/build-run" "$work/wrap"
  ln -s "$bin" "$client/build-run/bin"
  ln -s "$site" "$client/site"
  ln -s "$src/examples" "$client/examples"
  for program in ssh sftp scp; do
    cat >"$work/wrap/$program" <<WRAP
#!/bin/sh
set -- -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR "\$@"
if [ -n "\${KEY_ONLY:-}" ]; then
  exec /usr/bin/$program -o BatchMode=yes -o PreferredAuthentications=publickey "\$@"
fi
exec sshpass -e /usr/bin/$program -o PreferredAuthentications=password -o PubkeyAuthentication=no "\$@"
WRAP
    chmod +x "$work/wrap/$program"
  done
}
run_block() {
  (cd "${BLOCK_FOLDER:-$client}" && export checkout="$client" KEY_ONLY="${KEY_ONLY:-}" SSHPASS="$password" \
    PATH="$work/wrap:$PATH" && bash -euo pipefail -c "${1//2222/$ssh_port}" 2>&1)
}

# What a client from ADDRESS first reads on the plain-text PORT (FTP, SSH): the first line, or
# "closed" when the server closes the connection without a reply.
first_reply() {
  python3 - "$1" "$2" <<'PY'
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[2])), timeout=10, source_address=(sys.argv[1], 0))
try:
    data = s.recv(200)
except ConnectionResetError:
    data = b""
print(data.splitlines()[0].decode("latin-1") if data else "closed")
PY
}
