#!/usr/bin/env bash
# Follows the README's command lines, "Domains and ports" and the built-in SSH commands on the example
# site run by kestsvc: its kestftpserver commands name the program by its path, and a switch the
# program does not know starts it as without a switch; a second site made as the README says has
# ports of its own, apart from its third domain's too; config.dat has CR LF line ends; a domain
# copied under a new number with the README's keys serves its users on its own ports; a user's
# quota, "cp" and "passwd" set by hand work as the README says; the host key's fingerprint is the
# one of the file the README names; refused file operations are logged as the README quotes.
#   settings.sh BIN_DIR SOURCE_DIR
set -euo pipefail

bin=${1:?program folder}
src=${2:?source folder}
readme="$src/README.md"

work=$(mktemp -d /tmp/kest-readme-settings.XXXXXX)
# shellcheck source=tests/readme/example_site.sh
source "$(dirname "$0")/example_site.sh"
cleanup() {
  stop_example_site
  rm -rf "$work"
}
trap cleanup EXIT
# A step that fails without its own message names itself.
trap 'echo "FAILED: line $LINENO: $BASH_COMMAND" >&2' ERR
expect_in() { grep -qF -- "$2" <<<"$1" || fail "no '$2' in: $1"; }
# The lines of the README's code blocks, without their indent.
code_lines() { sed -n 's/^    //p' "$readme"; }
# shellcheck source=tests/readme/config_value.sh
source "$(dirname "$0")/config_value.sh"

# --- Command lines: no code line or piped example calls kestftpserver by its bare name.
bare=$({ code_lines; grep -o '`[^`]*|[^`]*`' "$readme"; } | grep -E '(^|[ `|])kestftpserver( |$)' || true)
[ -z "$bare" ] || fail "the README calls kestftpserver by its bare name: $bare"

start_example_site
make_client

# --- A switch the program does not know, or a README switch with too few arguments, starts the
# admin window as no switch does: without a display, the same words.
plain=$(run_block "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM build-run/bin/kestftpserver" || true)
expect_in "$plain" "needs a display"
for line in "-frobnicate" "-deleteuser example" "-adduser example alice"; do
  out=$(run_block "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM build-run/bin/kestftpserver $line" || true)
  [ "$out" = "$plain" ] || fail "kestftpserver $line did not start as without a switch: $out"
done

# --- A second site made as the README says has ports that neither the example's site nor the
# README's third domain uses.
# awk reads to the end: leaving early would end code_lines with SIGPIPE, a failure under pipefail.
block=$(code_lines | awk '/^mkdir -m 700 site2/ && !done { on = 1 } on && /scripts\/run-server/ { on = 0; done = 1 } on')
(cd "$client" && bash -euo pipefail -c "$block") || fail "the README's second site: $block"
eval "$(sed -n '/^site_ports()/,/^}/p' "$src/scripts/run-server")"
second=$(site_ports "$client/site2/config.dat")
first=$(site_ports "$src/examples/config.dat")
[ "$(wc -l <<<"$second")" -eq 4 ] || fail "the second site's ports: $second"
[ -z "$(comm -12 <(sort <<<"$first") <(sort <<<"$second"))" ] || fail "the sites share ports: $first / $second"
third=$(grep -o '`\[Domains\\3\]` with .*' "$readme" | grep -o '`\(D6\|DHSP\|DSSHP\)=[0-9]*`' | sed 's/.*=\([0-9]*\)`/\1/')
[ "$(wc -l <<<"$third")" -eq 3 ] || fail "the README's third domain's ports: $third"
[ -z "$(comm -12 <(sort <<<"$third") <(sort <<<"$second"))" ] ||
  fail "the second site takes ports of the third domain: $third / $second"
grep -q "^D7=$client/site2/files/\$" "$client/site2/config.dat" || fail "the second site's root folder"

# --- config.dat as the server writes it: CR LF line ends.
[ "$(grep -c $'\r$' "$site/config.dat")" -eq "$(wc -l <"$site/config.dat")" ] || fail "config.dat has LF lines"

# --- A third domain: the section of "example" under the next number with the README's keys, on free
# ports; with the service stopped, its user, and the user keys the README names set by hand.
stop_example_site
keys=$(grep -o '`\[Domains\\3\]` with .*' "$readme" | grep -o '`[A-Z0-9]*=[^`]*`' | tr -d '`')
[ "$(wc -l <<<"$keys")" -eq 4 ] || fail "the README's keys of a third domain: $keys"
reserve_port third_ftp
reserve_port third_web
reserve_port third_ssh
python3 - "$site/config.dat" <<'PY'
import sys
path = sys.argv[1]
lines = open(path, newline='').read().split('\r\n')
start = lines.index('[Domains\\1]')
end = next(i for i in range(start + 1, len(lines)) if lines[i].startswith('['))
lines += ['[Domains\\3]'] + lines[start + 1:end]
open(path, 'w', newline='').write('\r\n'.join(lines))
PY
third_name=""
for key in $keys; do
  value=${key#*=}
  case "$key" in
    D1=*) third_name=$value ;;
    D6=*) value=$third_ftp ;;
    DHSP=*) value=$third_web ;;
    DSSHP=*) value=$third_ssh ;;
    *) fail "an unexpected key: $key" ;;
  esac
  set_value 'Domains\3' "${key%%=*}" "$value"
done
printf '%s\n' "$password" | (cd "$site" && "$bin/kestftpserver" -adduser "$third_name" demo - >/dev/null) ||
  fail "-adduser $third_name"
for key in Quot=1 dupcpy=1 PsOp=1; do
  grep -q "^| \`${key%%=*}\` |" "$readme" || fail "the README names no user key ${key%%=*}"
  set_value 'Domains\1\Users\1000000001' "${key%%=*}" "${key#*=}"
done
run_example_site "$third_ssh" "$third_ftp" "$third_web"
out=$(curl -sS -k --max-time 20 -u "demo:$password" "https://127.0.0.1:$third_web/" 2>&1) ||
  fail "the third domain's HTTPS port: $out"
echo hello >"$client/notes.txt"
curl -sS --ssl-reqd -k --max-time 20 -u "demo:$password" -T "$client/notes.txt" "ftp://127.0.0.1:$third_ftp/" ||
  fail "an upload to the third domain's FTP port"
[ "$(cat "$files/demo/notes.txt")" = hello ] || fail "the third domain's root folder"

# --- The host key's fingerprint, as the README compares it.
shown=$(ssh-keyscan -T 20 -p "$ssh_port" 127.0.0.1 2>/dev/null | ssh-keygen -lf - | awk '{ print $2 }') || true
from_file=$(cd "$client" && ssh-keygen -lf site/certs/hostkey | awk '{ print $2 }')
[ -n "$shown" ] && [ "$shown" = "$from_file" ] || fail "the host key's fingerprint: $shown / $from_file"

# --- The built-in commands of the README, and the quota of 1 MiB as OpenSSH's sftp shows it.
out=$(run_block "$(code_lines | grep '^ssh -p 2222 demo@127.0.0.1 cp ')") || fail "the README's cp: $out"
[ "$(cat "$files/demo/notes-copy.txt")" = hello ] || fail "cp copied nothing"
head -c 2000000 /dev/zero >"$client/big.bin"
out=$(run_block "sftp -P 2222 demo@127.0.0.1 <<<'put big.bin'" || true)
expect_in "$out" "Bad message"
expect_in "$(grep -o 'OpenSSH.s `sftp` shows as "Bad message"' "$readme")" "Bad message"
new_password=New$RANDOM$RANDOM
passwd_line=$(code_lines | grep '^ssh -t -p 2222 demo@127.0.0.1 passwd$')
out=$(printf '%s\n' "$password" "$new_password" "$new_password" | run_block "$passwd_line") ||
  fail "the README's passwd: $out"
out=$(curl -sS --ssl-reqd -k --max-time 20 -u "demo:$new_password" -l "ftp://127.0.0.1:$ftp_port/" 2>&1) ||
  fail "no login with the password passwd set: $out"

# --- Refused file operations: the system log records them as the README quotes them (PATH there
# stands for the path).
python3 - "$ftp_port" "$new_password" <<'PY' || fail "the FTP commands on missing paths"
import ftplib, ssl, sys
context = ssl.create_default_context()
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
ftp = ftplib.FTP_TLS(context=context, timeout=20)
ftp.connect("127.0.0.1", int(sys.argv[1]))
ftp.auth()
ftp.login("demo", sys.argv[2])
ftp.prot_p()
for command in ("SIZE missing.txt", "CWD missingdir", "SIZE missing/notes.txt"):
    try:
        sys.exit(command + " answered " + ftp.sendcmd(command))
    except ftplib.error_perm:
        pass
try:
    sys.exit("RETR answered " + ftp.retrbinary("RETR missing.txt", lambda data: None))
except ftplib.error_perm:
    pass
ftp.quit()
PY
out=$(password=$new_password run_block "sftp -P 2222 demo@127.0.0.1 <<<'ls missing.txt'") || true
expect_in "$out" "not found"
readme_text=$(tr -s ' \n' '  ' <"$readme")
logged=(
  "SIZE missing.txt failed|SIZE missing.txt failed"
  "CWD missingdir failed|CWD missingdir failed"
  "RETR file not found|RETR file not found"
  "RETR missing.txt failed|RETR missing.txt failed"
  "STAT PATH not found...|STAT $files/demo/missing.txt not found..."
  "Could not access - PATH/ (No such file or directory)|Could not access - $files/demo/missing/ (No such file or directory)"
)
for row in "${logged[@]}"; do
  grep -qF "\"${row%%|*}\"" <<<"$readme_text" || fail "the README does not quote \"${row%%|*}\""
  # A session's lines may reach the log a moment after its client has gone.
  for attempt in $(seq 50); do
    grep -qF "${row#*|}" "$site/kestserver.log" && break
    [ "$attempt" -lt 50 ] || fail "no '${row#*|}' in kestserver.log"
    sleep 0.1
  done
done

echo "README settings: all steps passed"
