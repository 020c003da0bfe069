#!/usr/bin/env bash
# Follows the README's bans on the example site run by kestsvc: the fifth wrong FTP password from
# an address bans it on that FTP port, where its next connection is closed without a reply, while
# the domain's HTTPS and SSH ports and the other domain's FTPS port still serve it and other
# addresses still reach the FTP port.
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

# The reply to the password of a TLS login from ADDRESS to the FTP port.
ftp_password_reply() {
  python3 - "$1" "$ftp_port" "$2" <<'PY'
import ftplib, ssl, sys
context = ssl.create_default_context()
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
ftp = ftplib.FTP_TLS(context=context, timeout=20)
ftp.connect("127.0.0.1", int(sys.argv[2]), source_address=(sys.argv[1], 0))
ftp.auth()
try:
    print(ftp.login("demo", sys.argv[3]))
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

echo "README bans: per listener, closed without a reply"
