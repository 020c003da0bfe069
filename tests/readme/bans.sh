#!/usr/bin/env bash
# Follows the README's bans on the example site run by kestsvc: the fifth wrong FTP password from
# an address bans it on that FTP port, where its next connection is closed without a reply, while
# the domain's HTTPS and SSH ports and the other domain's FTPS port still serve it and other
# addresses still reach the FTP port. Over SSH the third wrong password on connections of their
# own bans; a connection beyond "DMIP" from one address bans it too, over FTP and SSH; a disabled
# user's second web or FTP login bans, and its first password login over SSH, while its SSH key fails
# as one not listed and bans nothing. The log's lines of refused logins, bans
# and the connections of banned addresses over FTP, the web and SSH are those the README quotes.
#   bans.sh BIN_DIR SOURCE_DIR
set -euo pipefail

bin=${1:?program folder}
src=${2:?source folder}

work=$(mktemp -d /tmp/kest-readme-bans.XXXXXX)
# shellcheck source=tests/readme/example_site.sh
source "$(dirname "$0")/example_site.sh"
cleanup() {
  stop_example_site
  rm -rf "$work"
}
trap cleanup EXIT

# The reply to the password of a TLS login from ADDRESS to the FTP port (as USER, demo unless named).
ftp_password_reply() {  # ftp_password_reply ADDRESS PASSWORD [USER]
  python3 - "$1" "$ftp_port" "$2" "${3:-demo}" <<'PY'
import ftplib, ssl, sys
context = ssl.create_default_context()
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
ftp = ftplib.FTP_TLS(context=context, timeout=20)
ftp.connect("127.0.0.1", int(sys.argv[2]), source_address=(sys.argv[1], 0))
ftp.auth()
try:
    print(ftp.login(sys.argv[4], sys.argv[3]))
except ftplib.error_perm as refused:
    print(refused)
PY
}

start_example_site

for attempt in 1 2 3 4 5; do
  reply=$(ftp_password_reply 127.0.0.3 "wrong$attempt")
  case "$attempt:$reply" in
    [1-4]:"530 User cannot log in"*) ;;
    5:"530 Temporary IP ban"*) ;;
    *) fail "wrong password $attempt got: $reply" ;;
  esac
done

reply=$(first_reply 127.0.0.3 "$ftp_port")
[ "$reply" = closed ] || fail "a banned client read '$reply' on the FTP port"
expect_reply() {  # expect_reply WHAT TEXT REPLY
  case "$3" in "$2"*) ;; *) fail "$1: '$3'" ;; esac
}
expect_reply "the SSH port from the banned address" "SSH-2.0-" "$(first_reply 127.0.0.3 "$ssh_port")"
expect_reply "the FTP port from another address" "220 " "$(first_reply 127.0.0.4 "$ftp_port")"
code=$(curl -sS -k --max-time 20 --interface 127.0.0.3 -u "demo:$password" -o /dev/null -w '%{http_code}' \
  "https://127.0.0.1:$web_port/") || fail "the HTTPS port refused the banned address"
[ "$code" = 200 ] || fail "the HTTPS port answered $code"
curl -sS -k --max-time 20 --interface 127.0.0.3 -u "demo:$password" -l "ftps://127.0.0.1:$ftps_port/" >/dev/null ||
  fail "the other domain's FTPS port refused the banned address"

# --- The log's lines of refused logins, bans and banned connections, as the README quotes them: the
# FTP ban above, one over the web, a web request without credentials and an FTP login as root.
for attempt in 1 2 3 4 5; do
  code=$(curl -sk --max-time 20 --interface 127.0.0.10 -u "demo:wrong$attempt" -o /dev/null -w '%{http_code}' \
    "https://127.0.0.1:$web_port/" || true)
  [ "$code" = 401 ] || fail "wrong web password $attempt got $code"
done
code=$(curl -sk --max-time 20 --interface 127.0.0.10 -o /dev/null -w '%{http_code}' "https://127.0.0.1:$web_port/" || true)
[ "$code" = 000 ] || fail "not banned on the HTTPS port after five wrong web passwords: $code"
code=$(curl -sk --max-time 20 --interface 127.0.0.11 -o /dev/null -w '%{http_code}' "https://127.0.0.1:$web_port/" || true)
[ "$code" = 401 ] || fail "a web request without credentials got $code"
reply=$(ftp_password_reply 127.0.0.12 wrong root)
case "$reply" in "530 IP ban"*) ;; *) fail "a login as root got: $reply" ;; esac
expect_logged \
  "[ADDRESS] [NAME] User cannot log in...|[127.0.0.3] [demo] User cannot log in...|4" \
  "Temporary IP ban due to multiple log in failures...|[127.0.0.3] [demo] Temporary IP ban due to multiple log in failures...|1" \
  "IP ADDRESS blocked|IP 127.0.0.3 blocked|1" \
  "[ADDRESS] [NAME] User cannot log in...|[127.0.0.10] [demo] User cannot log in...|4" \
  "Temporary IP ban due to multiple log in failures...|[127.0.0.10] [demo] Temporary IP ban due to multiple log in failures...|1" \
  "IP ADDRESS blocked|IP 127.0.0.10 blocked|1" \
  "USER ''|[127.0.0.11] USER ''|1" \
  "[ADDRESS] [NAME] User cannot log in...|[127.0.0.11] [|0" \
  "IP ban...|[127.0.0.12] [root] IP ban...|1"

# --- Over SSH the "none" request of OpenSSH's clients counts too: the third wrong password, each on
# a connection of its own, bans (the log says so once the ban starts).
grep -q 'three, when each is given on a new connection' "$src/README.md" || fail "no count of SSH passwords in the README"
banned_at() { grep -c "\[$1\] \[demo\] Temporary IP ban" "$site/kestserver.log" || true; }
# The count after a refused password: the log line may come a moment after the client has gone.
bans_after() {  # bans_after ADDRESS EXPECTED
  local count
  for _ in $(seq 50); do
    count=$(banned_at "$1")
    [ "$count" = "$2" ] && break
    sleep 0.1
  done
  echo "$count"
}
for attempt in 1 2 3; do
  SSHPASS=wrong$attempt sshpass -e sftp -o BindAddress=127.0.0.5 -o StrictHostKeyChecking=no \
    -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR -o PubkeyAuthentication=no -o NumberOfPasswordPrompts=1 \
    -P "$ssh_port" demo@127.0.0.1 <<<'ls' >/dev/null 2>&1 && fail "a wrong SSH password logged in"
  expected=0
  [ "$attempt" -lt 3 ] || expected=1
  count=$(bans_after 127.0.0.5 "$expected")
  [ "$count" = "$expected" ] || fail "wrong SSH password $attempt: $count bans"
done

# --- A connection beyond "DMIP" from one address is refused, and the address banned on that port:
# over FTP at its login, over SSH at once.
limit=$(sed -n 's/^DMIP=//p' "$src/examples/config.dat" | head -n 1)
python3 - "$ftp_port" "$ssh_port" "$limit" "$password" <<'PY' || fail "the connections beyond DMIP"
import ftplib, socket, ssl, sys, time
ftp_port, ssh_port, limit, password = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]

def connect(address, port):
    s = socket.create_connection(("127.0.0.1", port), timeout=10, source_address=(address, 0))
    s.recv(200)
    return s

def first_reply(address, port):
    s = socket.create_connection(("127.0.0.1", port), timeout=10, source_address=(address, 0))
    try:
        return s.recv(200)
    except ConnectionResetError:
        return b""

held = [connect("127.0.0.6", ftp_port) for _ in range(limit)]
context = ssl.create_default_context()
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
ftp = ftplib.FTP_TLS(context=context, timeout=20)
ftp.connect("127.0.0.1", ftp_port, source_address=("127.0.0.6", 0))
ftp.auth()
try:
    sys.exit("FTP login beyond DMIP: " + ftp.login("demo", password))
except ftplib.error_perm as refused:
    assert str(refused).startswith("530 Connection limit for this IP reached"), refused
for s in held:
    s.close()
assert first_reply("127.0.0.6", ftp_port) == b"", "FTP: not banned"

# What each connection receives is kept from its first bytes: a refusal may come with them.
held = [socket.create_connection(("127.0.0.1", ssh_port), timeout=10, source_address=("127.0.0.7", 0))
        for _ in range(limit + 1)]
received = [s.recv(200) for s in held]
for s in held:
    s.sendall(b"SSH-2.0-OpenSSH_9.2\r\n")
time.sleep(1)
refusals = 0
for s, data in zip(held, received):
    s.settimeout(0.2)
    try:
        while chunk := s.recv(4096):
            data += chunk
    except (TimeoutError, ConnectionResetError):
        pass
    refusals += b"Too many users for this IP..." in data
    s.close()
assert refusals > 0, "SSH: no refusal"
assert first_reply("127.0.0.7", ssh_port).startswith(b"Access denied..."), "SSH: not banned"
PY
expect_logged "[ADDRESS] denied|[127.0.0.7] denied|"

# --- A disabled user's logins ban at a count of 2: over the web and FTP its second attempt, over SSH
# (after the "none" request) its first; only SSH logs why. The user is disabled while the service is
# stopped.
readme_text=$(tr -s ' \n' '  ' <"$src/README.md")
grep -qF 'a password login of a disabled user (which bans at a count of 2: over FTP or the web its second attempt, over SSH, after the "none" request, its first)' <<<"$readme_text" ||
  fail "no disabled user's ban in the README"
stop_example_site
(cd "$site" && "$bin/kestftpserver" -disableuser example demo >/dev/null) || fail "-disableuser"
ssh-keygen -q -t ed25519 -N '' -f "$work/demo_key"
(cd "$site" && "$bin/kestftpserver" -pubkey example demo "$work/demo_key.pub" >/dev/null) || fail "-pubkey"
run_example_site
web_login() { curl -sk --max-time 20 --interface 127.0.0.8 -u "demo:$password" -o /dev/null -w '%{http_code}' \
  "https://127.0.0.1:$web_port/" || true; }
for attempt in 1 2; do
  code=$(web_login)
  [ "$code" = 401 ] || fail "a disabled user's web login $attempt got $code"
done
code=$(web_login)
[ "$code" = 000 ] || fail "not banned after a disabled user's second web login: $code"
out=$(SSHPASS=$password sshpass -e sftp -o BindAddress=127.0.0.9 -o StrictHostKeyChecking=no \
  -o UserKnownHostsFile=/dev/null -o PubkeyAuthentication=no -o NumberOfPasswordPrompts=1 \
  -P "$ssh_port" demo@127.0.0.1 <<<'ls' 2>&1) && fail "a disabled user logged in over SSH"
expect_reply "a disabled user's first SSH login" "Access denied..." "$(first_reply 127.0.0.9 "$ssh_port")"
for attempt in 1 2; do
  reply=$(ftp_password_reply 127.0.0.13 "$password")
  case "$attempt:$reply" in
    1:"530 Account disabled..." | 2:"530 Temp IP ban enabled...") ;;
    *) fail "a disabled user's FTP login $attempt got: $reply" ;;
  esac
  grep -qF "\"$reply\"" <<<"$readme_text" || fail "the README does not quote \"$reply\""
done
# Its key, which its key file lists, fails as a key the user does not list, and bans nothing (the
# "none" requests before it count, far below their threshold).
for attempt in 1 2; do
  out=$(ssh -F /dev/null -o BindAddress=127.0.0.14 -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null \
    -o LogLevel=ERROR -o BatchMode=yes -o PreferredAuthentications=publickey -o IdentitiesOnly=yes \
    -i "$work/demo_key" -p "$ssh_port" demo@127.0.0.1 true 2>&1) && fail "a disabled user logged in with a key"
  expect_reply "a disabled user's key login $attempt" "demo@127.0.0.1: Permission denied (publickey)" "$out"
done
grep -qF '("Permission denied (publickey)")' <<<"$readme_text" || fail "the README does not quote OpenSSH's refusal"
expect_reply "the SSH port after a disabled user's key logins" "SSH-2.0-" "$(first_reply 127.0.0.14 "$ssh_port")"
# Only SSH logs the refusal and the ban: once, at its attempt that banned.
expect_logged \
  "[ADDRESS] [NAME] USER NAME success|[127.0.0.13] [demo] USER demo success|2" \
  "[ADDRESS] USER 'NAME'|[127.0.0.8] USER 'demo'|2" \
  "[ADDRESS] [NAME] user 'NAME' is disabled...|[127.0.0.9] [demo] user 'demo' is disabled...|1" \
  "|user 'demo' is disabled...|1" \
  "[ADDRESS] [NAME] ip is temporarily banned...|[127.0.0.9] [demo] ip is temporarily banned...|1" \
  "[ADDRESS] could not find user NAME|[127.0.0.14] could not find user demo|2" \
  "[ADDRESS] [NAME] key check failure (NAME)|[127.0.0.14] [demo] key check failure (demo)|2" \
  "|ip is temporarily banned...|1"

echo "README bans: per listener, closed without a reply"
