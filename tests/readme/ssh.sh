#!/usr/bin/env bash
# Follows the README's "SSH" section and the SSH lines scripts/run-server prints, on the example
# site run by kestsvc: the SFTP session, scp both ways in both protocols, the key login, the ban
# after a shell request, and ssh-audit's verdict on the example domain's algorithms (no [fail] that
# stock sshd does not get too).
#   ssh.sh BIN_DIR SOURCE_DIR
set -euo pipefail

bin=${1:?program folder}
src=${2:?source folder}
readme="$src/README.md"

work=$(mktemp -d /tmp/kest-readme-ssh.XXXXXX)
site="$work/site"
files="$site/files"
svc_pid=""
sshd_pid=""
cleanup() {
  [ -z "$svc_pid" ] || { kill -TERM "$svc_pid" 2>/dev/null || true; wait "$svc_pid" 2>/dev/null || true; }
  [ -z "$sshd_pid" ] || { kill -TERM "$sshd_pid" 2>/dev/null || true; wait "$sshd_pid" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAILED: $*" >&2
  [ -f "$site/kestserver.log" ] && { echo "--- kestserver.log" >&2; tail -n 40 "$site/kestserver.log" >&2; }
  exit 1
}
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
# The indented lines of the README's SSH section from the one that holds a text to the first
# empty line, without their indent.
readme_block() {
  awk -v start="$1" '/^## / { section = $0 == "## SSH" } section && !on && index($0, start) { on = 1 }
    on && /^ *$/ { exit } on { sub(/^    /, ""); print }' "$readme"
}
# Ends with the server log when a command's output lacks a text.
expect_in() { grep -qF -- "$2" <<<"$1" || fail "no '$2' in: $1"; }

# The example site of scripts/run-server on free ports, prepared as the script prepares it.
ssh_port=$(free_port)
mkdir -m 700 "$site"
mkdir -p "$files"
sed -e "s|@ROOT@|$files/|g" -e "s|^D6=2121|D6=$(free_port)|" -e "s|^DHSP=8443|DHSP=$(free_port)|" \
    -e "s|^D6=9990|D6=$(free_port)|" -e "s|^DSSHP=2222|DSSHP=$ssh_port|" \
    "$src/examples/config.dat" >"$site/config.dat"
chmod 600 "$site/config.dat"
export KEST_HOME="$site"
export ASAN_OPTIONS=detect_leaks=0
chmod go-w "$bin/kestftpserver" "$bin/kestsvc"
password=Pw$RANDOM$RANDOM
for domain in example example-ftps; do
  printf '%s\n' "$password" | (cd "$site" && "$bin/kestftpserver" -adduser "$domain" demo - >/dev/null) ||
    fail "-adduser $domain demo"
done
(cd "$site" && "$bin/kestmkcert" localhost >/dev/null) || fail "kestmkcert"

(cd "$site" && exec "$bin/kestsvc") >"$work/kestsvc.out" 2>&1 &
svc_pid=$!
for attempt in $(seq 1 150); do
  grep -q "Accepting SSH/SFTP connections on 127.0.0.1 ($ssh_port)" "$site/kestserver.log" 2>/dev/null && break
  kill -0 "$svc_pid" 2>/dev/null || fail "kestsvc ended"
  [ "$attempt" -lt 150 ] || fail "the SSH server does not listen"
  sleep 0.2
done

# The README's commands run in a folder of their own beside the site ("$PWD/site", "build-run/bin"),
# with the clients wrapped: no host key questions, the password from sshpass unless a key must do.
client="$work/client"
mkdir -p "$client/build-run" "$work/wrap"
ln -s "$bin" "$client/build-run/bin"
ln -s "$site" "$client/site"
for program in ssh sftp scp; do
  cat >"$work/wrap/$program" <<WRAP
#!/bin/sh
set -- -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR "\$@"
if [ -n "\${KEY_ONLY:-}" ]; then
  exec /usr/bin/$program -o BatchMode=yes -o IdentitiesOnly=yes -o PreferredAuthentications=publickey "\$@"
fi
exec sshpass -e /usr/bin/$program -o PreferredAuthentications=password -o PubkeyAuthentication=no "\$@"
WRAP
  chmod +x "$work/wrap/$program"
done
run_block() {  # run_block SCRIPT: README lines with the example's port replaced; KEY_ONLY=1: no password
  (cd "$client" && export KEY_ONLY="${KEY_ONLY:-}" SSHPASS="$password" PATH="$work/wrap:$PATH" &&
    bash -euo pipefail -c "${1//2222/$ssh_port}" 2>&1)
}

# --- The SFTP session and scp both ways.
block=$(readme_block 'echo hello > notes.txt')
expect_in "$block" "scp -O -P 2222"
out=$(run_block "$block") || fail "the README's sftp and scp block: $out"
expect_in "$out" "notes.txt"
for file in "$files/demo/notes.txt" "$files/demo/scp.txt" "$files/demo/legacy.txt" \
            "$client/copy.txt" "$client/scp-copy.txt" "$client/legacy-copy.txt"; do
  [ "$(cat "$file" 2>/dev/null)" = hello ] || fail "$file does not hold the uploaded text"
done

# --- The key login, once the service has read the user's key file (it reloads within ~15 s).
block=$(readme_block 'ssh-keygen -q -t ed25519')
keygen=$(sed -n '1,2p' <<<"$block")
login=$(sed -n '3p' <<<"$block")
out=$(run_block "$keygen") || fail "the key block's set-up: $out"
for attempt in $(seq 1 30); do
  out=$(KEY_ONLY=1 run_block "$login") && break
  [ "$attempt" -lt 30 ] || fail "no key login 30 s after -pubkey: $out"
  sleep 1
done
expect_in "$out" "notes.txt"

# --- The lines scripts/run-server prints for SFTP and SCP.
printed() { sed -n "s/^  $1 *//p" "$src/scripts/run-server" | sed -e 's/ *(.*//' -e 's/\$user/demo/g'; }
out=$(run_block "$(printed SFTP) <<<'ls'") || fail "run-server's sftp line: $out"
expect_in "$out" "legacy.txt"
echo again >"$client/notes.txt"
out=$(run_block "$(printed SCP)") || fail "run-server's scp line: $out"
[ "$(cat "$files/demo/notes.txt")" = again ] || fail "run-server's scp line uploaded nothing"
# Its key login, in a folder of its own: the key pair, the user's key file, the login.
key_lines=$(sed -n '/^  SSH key login/,/^  SSH tunnel/p' "$src/scripts/run-server" |
  sed -e '$d' -e 's/^  SSH key login//' -e 's/^ *//')
key_lines=${key_lines//'${user}'/demo}
key_lines=${key_lines//'$user'/demo}
key_lines=${key_lines//'\$PWD'/'$PWD'}
key_lines=${key_lines//'$site'/$site}
key_lines=${key_lines//'$bin'/$bin}
[ "$(wc -l <<<"$key_lines")" -eq 3 ] || fail "run-server's key login lines: $key_lines"
mkdir "$client/printed"
out=$(cd "$client/printed" && bash -euo pipefail -c "$(sed -n '1,2p' <<<"$key_lines")" 2>&1) ||
  fail "run-server's key set-up: $out"
for attempt in $(seq 1 30); do
  out=$(KEY_ONLY=1 run_block "cd printed && $(sed -n '3p' <<<"$key_lines") <<<'ls'") && break
  [ "$attempt" -lt 30 ] || fail "no key login with run-server's key 30 s after -pubkey: $out"
  sleep 1
done
expect_in "$out" "legacy.txt"

# --- A shell request ends the session and bans the address (127.0.0.2 here; the ban holds a while),
# as failed logins do: the next login from there is refused, one from elsewhere is not.
out=$(run_block "sftp -o BindAddress=127.0.0.2 -P 2222 demo@127.0.0.1 <<<'ls'") || fail "127.0.0.2 cannot log in: $out"
if out=$(run_block "ssh -tt -b 127.0.0.2 -p 2222 demo@127.0.0.1 </dev/null"); then fail "a shell was granted: $out"; fi
if out=$(run_block "sftp -o BindAddress=127.0.0.2 -P 2222 demo@127.0.0.1 <<<'ls'"); then
  fail "not banned after a shell request: $out"
fi
out=$(run_block "sftp -P 2222 demo@127.0.0.1 <<<'ls'") || fail "another address was banned too: $out"

# --- ssh-audit (last: its probes leave before logging in): no [fail] that stock sshd does not get
# too. Where stock sshd cannot run here, what it gets on Debian 12 stands in.
audit() {  # audit PORT: ssh-audit's report, after checking it read the server's lists
  local report
  report=$(ssh-audit -n -p "$1" 127.0.0.1 || true)
  grep -q '^(enc) aes256-ctr' <<<"$report" || fail "ssh-audit read no lists from port $1: $report"
  printf '%s\n' "$report"
}
fails_of() { sed -n 's/^(\(kex\|key\|enc\|mac\)) \([^ ]*\).*\[fail\].*/\2/p' <<<"$1" | sort -u; }
stock_fails=$(printf '%s\n' ecdh-sha2-nistp256 ecdh-sha2-nistp384 ecdh-sha2-nistp521 ecdsa-sha2-nistp256)
if [ "$(id -u)" -eq 0 ] && [ -x /usr/sbin/sshd ]; then
  sshd_port=$(free_port)
  mkdir -p /run/sshd "$work/sshd"
  for type in rsa ecdsa ed25519; do ssh-keygen -q -t "$type" -N '' -f "$work/sshd/host_$type"; done
  printf 'Port %s\nListenAddress 127.0.0.1\nPidFile %s\nHostKey %s\nHostKey %s\nHostKey %s\n' "$sshd_port" \
    "$work/sshd/pid" "$work/sshd/host_rsa" "$work/sshd/host_ecdsa" "$work/sshd/host_ed25519" >"$work/sshd/config"
  /usr/sbin/sshd -D -e -f "$work/sshd/config" 2>"$work/sshd/log" &
  sshd_pid=$!
  for _ in $(seq 1 50); do (exec 3<>"/dev/tcp/127.0.0.1/$sshd_port") 2>/dev/null && break; sleep 0.1; done
  stock=$(audit "$sshd_port")
  stock_fails=$(fails_of "$stock")
fi
report=$(audit "$ssh_port")
expect_in "$report" "(kex) curve25519-sha256 "
expect_in "$report" "(enc) chacha20-poly1305@openssh.com"
extra=$(comm -23 <(fails_of "$report") <(sort -u <<<"$stock_fails") | tr '\n' ' ')
[ -z "${extra// /}" ] || fail "ssh-audit fails the example domain on: $extra"

echo "README SSH: all steps passed"
