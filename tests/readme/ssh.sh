#!/usr/bin/env bash
# Follows the README's "SSH" section and the SSH lines scripts/run-server prints, on the example
# site run by kestsvc, in the README's scratch folder: the SFTP session, scp both ways in both
# protocols, the key login beside an agent's other key (the checkout gains no file), the -L forward
# to the HTTPS port, the ban after a shell request, and ssh-audit's verdict on the example domain's
# algorithms (no [fail] that stock sshd does not get too).
#   ssh.sh BIN_DIR SOURCE_DIR
set -euo pipefail

bin=${1:?program folder}
src=${2:?source folder}
readme="$src/README.md"

work=$(mktemp -d /tmp/kest-readme-ssh.XXXXXX)
# shellcheck source=tests/readme/example_site.sh
source "$(dirname "$0")/example_site.sh"
sshd_pid=""
agent_pid=""
forward_pid=""
cleanup() {
  [ -z "$forward_pid" ] || kill -TERM -- -"$forward_pid" 2>/dev/null || true
  stop_example_site
  [ -z "$sshd_pid" ] || { kill -TERM "$sshd_pid" 2>/dev/null || true; wait "$sshd_pid" 2>/dev/null || true; }
  [ -z "$agent_pid" ] || kill -TERM "$agent_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The indented lines of the README's SSH section from the one that holds a text to the first
# empty line, without their indent.
readme_block() {
  awk -v start="$1" '/^## / { section = $0 == "## SSH" } section && !on && index($0, start) { on = 1 }
    on && /^ *$/ { exit } on { sub(/^    /, ""); print }' "$readme"
}
# Ends with the server log when a command's output lacks a text.
expect_in() { grep -qF -- "$2" <<<"$1" || fail "no '$2' in: $1"; }

start_example_site

make_client

# --- The README's examples run in its scratch folder, out of the checkout.
scratch_line=$(sed -n 's/^    \(checkout=\$PWD; .*\)/\1/p' "$readme")
[ -n "$scratch_line" ] || fail "no scratch folder in the README"
BLOCK_FOLDER=$(cd "$client" && HOME="$work/home" bash -euo pipefail -c "$scratch_line; pwd") ||
  fail "the README's scratch folder: $scratch_line"
scratch=$BLOCK_FOLDER
checkout_files=$(ls -A "$client")

# --- The SFTP session and scp both ways.
block=$(readme_block 'echo hello > notes.txt')
expect_in "$block" "scp -O -P 2222"
out=$(run_block "$block") || fail "the README's sftp and scp block: $out"
expect_in "$out" "notes.txt"
for file in "$files/demo/notes.txt" "$files/demo/scp.txt" "$files/demo/legacy.txt" \
            "$scratch/copy.txt" "$scratch/scp-copy.txt" "$scratch/legacy-copy.txt"; do
  [ "$(cat "$file" 2>/dev/null)" = hello ] || fail "$file does not hold the uploaded text"
done

# --- The key login, once the service has read the user's key file (it reloads within ~15 s), with
# an agent that offers another key first: the README's options keep the client to the user's key.
eval "$(ssh-agent -s)" >/dev/null
agent_pid=$SSH_AGENT_PID
ssh-keygen -q -t ed25519 -N '' -f "$work/other_key"
ssh-add -q "$work/other_key" 2>/dev/null || fail "ssh-add"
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
# Its lines name the example's ports as the README does.
printed() {
  sed -n "s/^  $1 *//p" "$src/scripts/run-server" |
    sed -e 's/ *(.*//' -e 's/\$user/demo/g' -e 's/\$ssh_port/2222/g' -e 's/\$web_port/8443/g'
}
out=$(run_block "$(printed SFTP) <<<'ls'") || fail "run-server's sftp line: $out"
expect_in "$out" "legacy.txt"
echo again >"$scratch/notes.txt"
out=$(run_block "$(printed SCP)") || fail "run-server's scp line: $out"
[ "$(cat "$files/demo/notes.txt")" = again ] || fail "run-server's scp line uploaded nothing"
# Its key login, in a folder of its own: the key pair, the user's key file, the login.
key_lines=$(sed -n '/^  SSH key login/,/^  SSH tunnel/p' "$src/scripts/run-server" |
  sed -e '$d' -e 's/^  SSH key login//' -e 's/^ *//')
key_lines=${key_lines//'${user}'/demo}
key_lines=${key_lines//'$user'/demo}
key_lines=${key_lines//'$ssh_port'/2222}
key_lines=${key_lines//'\$PWD'/'$PWD'}
key_lines=${key_lines//'$site'/$site}
key_lines=${key_lines//'$bin'/$bin}
[ "$(wc -l <<<"$key_lines")" -eq 3 ] || fail "run-server's key login lines: $key_lines"
mkdir "$scratch/printed"
out=$(cd "$scratch/printed" && bash -euo pipefail -c "$(sed -n '1,2p' <<<"$key_lines")" 2>&1) ||
  fail "run-server's key set-up: $out"
for attempt in $(seq 1 30); do
  out=$(KEY_ONLY=1 run_block "cd printed && $(sed -n '3p' <<<"$key_lines") <<<'ls'") && break
  [ "$attempt" -lt 30 ] || fail "no key login with run-server's key 30 s after -pubkey: $out"
  sleep 1
done
expect_in "$out" "legacy.txt"
[ "$(ls -A "$client")" = "$checkout_files" ] || fail "the SSH examples left files in the checkout: $(ls -A "$client")"

# --- The forward of the README (and of run-server's lines): while "ssh -N -L" runs, the local port
# reaches the server's HTTPS port (here a free port for 8080).
forward=$(grep -o 'ssh -N -p 2222 -L [^`]*' "$readme" | head -n 1)
fetch=$(grep -o 'curl -k -u demo https://127.0.0.1:8080/[^`]*' "$readme" | head -n 1)
if [ -z "$forward" ] || [ -z "$fetch" ]; then fail "no -L example with its curl line in the README"; fi
[ "$(printed 'SSH tunnel')" = "$forward" ] || fail "run-server prints another forward: $(printed 'SSH tunnel')"
reserve_port local_port
forward=${forward//8080/$local_port}
forward=${forward//8443/$web_port}
fetch=${fetch//8080/$local_port}
(cd "$client" && export SSHPASS="$password" PATH="$work/wrap:$PATH" &&
  exec setsid bash -c "${forward//2222/$ssh_port}") >"$work/forward.out" 2>&1 &
forward_pid=$!
for attempt in $(seq 1 50); do
  out=$(${fetch/-u demo/-u demo:$password} -sS --max-time 10 2>&1) && break
  [ "$attempt" -lt 50 ] || fail "the forward does not reach the HTTPS port: $out $(cat "$work/forward.out")"
  sleep 0.2
done
expect_in "$out" "legacy.txt"
kill -TERM -- -"$forward_pid"
forward_pid=""

# --- A shell request ends the session and bans the address on the SSH port (127.0.0.2 here; the
# ban holds a while), as failed logins do: the next connection from there reads "Access denied..."
# and no version line, its FTP port still answers, and a login from elsewhere is not refused.
out=$(run_block "sftp -o BindAddress=127.0.0.2 -P 2222 demo@127.0.0.1 <<<'ls'") || fail "127.0.0.2 cannot log in: $out"
if out=$(run_block "ssh -tt -b 127.0.0.2 -p 2222 demo@127.0.0.1 </dev/null"); then fail "a shell was granted: $out"; fi
if out=$(run_block "sftp -o BindAddress=127.0.0.2 -P 2222 demo@127.0.0.1 <<<'ls'"); then
  fail "not banned after a shell request: $out"
fi
out=$(first_reply 127.0.0.2 "$ssh_port")
[ "$out" = "Access denied..." ] || fail "a banned client read '$out' on the SSH port"
expect_in "$(first_reply 127.0.0.2 "$ftp_port")" "220 "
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
  reserve_port sshd_port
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
