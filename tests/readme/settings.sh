#!/usr/bin/env bash
# Follows the README's command lines, "Domains and ports" and the built-in SSH commands on the example
# site run by kestsvc: its kestftpserver commands name the program by its path, and a switch the
# program does not know starts it as without a switch; a second site made as the README says has
# ports of its own, apart from its third domain's too; config.dat has CR LF line ends; a domain
# copied under a new number with the README's keys serves its users on its own ports; git ignores
# the site folders; a user's quota set by hand, and "cp" and "passwd" of the user run-server adds,
# work as the README says, while another user's "cp" is refused as other commands are; the README's
# kest-dialog-shot line writes its picture; the host key's fingerprint is the one of the file the
# README names; refused file operations and commands are logged as the README quotes, and an
# upload's quota refusal and passwd's answer once, without control characters.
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
# The lines of the README's code blocks, without their indent; its text on one line.
code_lines() { sed -n 's/^    //p' "$readme"; }
readme_text=$(tr -s ' \n' '  ' <"$readme")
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
# Git leaves out the site folders the README makes in the checkout, as run-server's own.
if git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  for folder in site $(code_lines | sed -n 's/^mkdir -m 700 \([^ ]*\)$/\1/p'); do
    git -C "$src" check-ignore -q "$folder/config.dat" || fail "git does not ignore the site folder $folder/"
  done
fi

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
for key in Quot dupcpy PsOp; do
  grep -q "^| \`$key\` |" "$readme" || fail "the README names no user key $key"
done
set_value 'Domains\1\Users\1000000001' Quot 1
# A user added by the command line, unlike the one run-server adds, has neither built-in command.
printf '%s\n' "$password" | (cd "$site" && "$bin/kestftpserver" -adduser example alice - >/dev/null) ||
  fail "-adduser example alice"
run_example_site "$third_ssh" "$third_ftp" "$third_web"
out=$(curl -sS -k --max-time 20 -u "demo:$password" "https://127.0.0.1:$third_web/" 2>&1) ||
  fail "the third domain's HTTPS port: $out"
echo hello >"$client/notes.txt"
curl -sS --ssl-reqd -k --max-time 20 -u "demo:$password" -T "$client/notes.txt" "ftp://127.0.0.1:$third_ftp/" ||
  fail "an upload to the third domain's FTP port"
[ "$(cat "$files/demo/notes.txt")" = hello ] || fail "the third domain's root folder"

# --- The README's kest-dialog-shot line, on the site it names, writes its picture.
shot=$(code_lines | grep '^KEST_HOME=$PWD/site QT_QPA_PLATFORM=offscreen build-run/bin/kest-dialog-shot ')
out=$(run_block "${shot//\/tmp\/setup.png/$work/setup.png}") || fail "the README's kest-dialog-shot: $out"
[ -s "$work/setup.png" ] || fail "kest-dialog-shot drew nothing: $out"

# --- The host key's fingerprint, as the README compares it.
shown=$(ssh-keyscan -T 20 -p "$ssh_port" 127.0.0.1 2>/dev/null | ssh-keygen -lf - | awk '{ print $2 }') || true
from_file=$(cd "$client" && ssh-keygen -lf site/certs/hostkey | awk '{ print $2 }')
[ -n "$shown" ] && [ "$shown" = "$from_file" ] || fail "the host key's fingerprint: $shown / $from_file"

# --- The built-in commands of the README for the user run-server adds; refused, as any other
# command is, for a user whose record does not allow them. The quota of 1 MiB as OpenSSH's sftp and
# scp show it.
out=$(run_block "$(code_lines | grep '^ssh -p 2222 demo@127.0.0.1 cp ')") || fail "the README's cp: $out"
[ "$(cat "$files/demo/notes-copy.txt")" = hello ] || fail "cp copied nothing"
for row in "alice|cp notes.txt notes-copy.txt" "demo|ls"; do
  out=$(run_block "ssh -p 2222 ${row%%|*}@127.0.0.1 ${row#*|}") && fail "ssh ${row#*|} ran for ${row%%|*}: $out"
  expect_in "$out" "exec request failed on channel 0"
done
expect_in "$readme_text" "OpenSSH reports \"exec request failed on channel 0\""
head -c 2000000 /dev/zero >"$client/big.bin"
out=$(run_block "sftp -P 2222 demo@127.0.0.1 <<<'put big.bin'" || true)
expect_in "$out" "Bad message"
expect_in "$(grep -o 'OpenSSH.s `sftp` shows as "Bad message"' "$readme")" "Bad message"
out=$(run_block "scp -O -P 2222 big.bin demo@127.0.0.1:big2.bin" || true)
[ "$(grep -c 'Disk quota exceeded' <<<"$out")" -eq 1 ] || fail "scp -O over the quota: $out"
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
# Requests OpenSSH's sftp does not send as they stand: a removal and a listing of missing paths, and
# opens of missing paths, which log nothing.
PYTHONPATH="$src/tests/support" /usr/bin/python3 - "$ssh_port" "$new_password" <<'PY' || fail "the SFTP requests on missing paths"
import ssh_sessions, sys
with ssh_sessions.closing(ssh_sessions.sftp(int(sys.argv[1]), "demo", sys.argv[2])) as sftp:
    for request in (lambda: sftp.remove("missing.txt"), lambda: sftp.listdir("missingdir"),
                    lambda: sftp.open("absent.txt"), lambda: sftp.open("absentdir/new.txt", "w")):
        try:
            request()
            sys.exit("a request on a missing path succeeded")
        except FileNotFoundError:
            pass
PY
expect_logged \
  "SIZE missing.txt failed|SIZE missing.txt failed|" \
  "CWD missingdir failed|CWD missingdir failed|" \
  "RETR file not found|RETR file not found|" \
  "RETR missing.txt failed|RETR missing.txt failed|" \
  "STAT PATH not found...|STAT $files/demo/missing.txt not found...|" \
  "Could not access - PATH/ (No such file or directory)|Could not access - $files/demo/missing/ (No such file or directory)|" \
  "No such file or directory - PATH/*|No such file or directory - $files/demo/missingdir/*|1" \
  "DELETE of 'PATH'|[demo] DELETE of 'missing.txt'|1" \
  "Command refused: cp notes.txt notes-copy.txt|[alice] Command refused: cp notes.txt notes-copy.txt|1" \
  "Command refused: ls|[demo] Command refused: ls|1" \
  "|[demo] Upload of /big.bin denied, quota failed|1" \
  "|[demo] scp: big2.bin: Disk quota exceeded|1" \
  "|[demo] passwd : Password successfully changed...$(printf '\r')|1"
! grep -q absent "$site/kestserver.log" || fail "an open of a missing path was logged: $(grep absent "$site/kestserver.log")"

echo "README settings: all steps passed"
