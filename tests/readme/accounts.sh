#!/usr/bin/env bash
# Follows the README's "Accounts" section in a throw-away site: users in a SQLite user database
# (the table, odbc.ini and registry lines taken from the README itself), a system account over PAM
# and a directory account over a throw-away slapd (kest_test_directory), each logging in with curl
# through kestsvc.
#   accounts.sh BIN_DIR SOURCE_DIR
# Needs root (system accounts, PAM); exits 77 (skipped) otherwise.
set -euo pipefail

bin=${1:?program folder}
src=${2:?source folder}
readme="$src/README.md"
[ "$(id -u)" -eq 0 ] || { echo "skipped: needs root"; exit 77; }

work=$(mktemp -d /tmp/kest-readme.XXXXXX)
chmod 755 "$work"
site="$work/site"
files="$work/files"
mkdir -m 700 "$site"
mkdir -m 755 "$files"
svc_pid=""
directory_pid=""
sys_user=""
pam_installed=""
cleanup() {
  [ -z "$svc_pid" ] || { kill -TERM "$svc_pid" 2>/dev/null || true; wait "$svc_pid" 2>/dev/null || true; }
  [ -z "$directory_pid" ] || { exec 5>&-; wait "$directory_pid" 2>/dev/null || true; }
  [ -z "$sys_user" ] || retry userdel "$sys_user" || true
  [ -z "$pam_installed" ] || rm -f /etc/pam.d/kestftp
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAILED: $*" >&2
  for log in "$site/kestserver.log" "$work/kestsvc.out"; do
    [ -f "$log" ] && { echo "--- $log" >&2; tail -n 40 "$log" >&2; }
  done
  exit 1
}
# useradd, chpasswd and userdel fail while another process holds the account files' lock.
retry() {
  local attempt
  for attempt in $(seq 1 100); do
    "$@" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
# shellcheck source=tests/support/test-ports.sh
source "$(dirname "$0")/../support/test-ports.sh"
# Indented lines of the README that match a pattern, without their indent.
readme_lines() { grep -E "^ +$1" "$readme" | sed -E 's/^ +//'; }
# shellcheck source=tests/readme/config_value.sh
source "$(dirname "$0")/config_value.sh"
ftp_login() {  # ftp_login SOURCE-ADDRESS URL USER PASSWORD [curl options...]
  local address=$1 url=$2 user=$3 password=$4
  shift 4
  curl -sS -k --max-time 20 --interface "$address" -u "$user:$password" "$@" "$url"
}

# The SQLite ODBC driver keeps memory of an unloaded driver, which would be reported as our leak;
# other tests check this code for leaks.
export ASAN_OPTIONS=detect_leaks=0
export KEST_HOME="$site"
cd "$site"
chmod go-w "$bin/kestftpserver" "$bin/kestsvc"

# The example site of scripts/run-server, on free ports, serving $files.
reserve_port port1; reserve_port web1; reserve_port port2
sed -e "s|@ROOT@|$files/|g" -e "s|^D6=2121|D6=$port1|" -e "s|^DHSP=8443|DHSP=$web1|" \
    -e "s|^D6=9990|D6=$port2|" "$src/examples/config.dat" >"$site/config.dat"
chmod 600 "$site/config.dat"
"$bin/kestmkcert" localhost >/dev/null || fail "kestmkcert"

# --- The user database: table, odbc.ini, config.dat and registry as the README gives them.
sqlite3 "$site/users.db" "$(readme_lines 'CREATE TABLE')" || fail "creating the tables"
awk '/^ +\[kestusers\]/ { on = 1 } on && /^ *$/ { exit } on { sub(/^ +/, ""); print }' "$readme" |
  sed "s|/var/lib/kest|$site|g" >"$site/odbc.ini"
grep -q '^Driver=SQLite3$' "$site/odbc.ini" || fail "no SQLite data source in the README"
chmod 600 "$site/odbc.ini"
export ODBCINI="$site/odbc.ini"
set_value Global odbc 1
readme_lines 'ODBC[12]=sz:' | { echo "[Global]"; cat; } >>"$site/registry"

password=Pw$RANDOM$RANDOM
printf '%s\n' "$password" | "$bin/kestftpserver" -adduser example alice - >/dev/null || fail "-adduser alice"
[ "$(sqlite3 "$site/users.db" 'SELECT USERNAME FROM USERS')" = alice ] || fail "alice is not in the database"
! grep -q '^User=alice' "$site/config.dat" || fail "alice went to config.dat"

# --- System accounts: the PAM service file of examples/, a throw-away account and its folder, DO2.
if [ ! -e /etc/pam.d/kestftp ]; then
  cmd=$(readme_lines 'cp examples/pam.d/kestftp')
  (cd "$src" && eval "$cmd") || fail "installing the PAM service"
  pam_installed=1
fi
sys_user="kestt$$xreadme"  # the test accounts' naming: removed by later tests once this one is gone
sys_password=Sys$RANDOM$RANDOM
retry useradd -M -s /usr/sbin/nologin "$sys_user" || fail "useradd"
retry sh -c 'printf "%s\n" "$1" | chpasswd' sh "$sys_user:$sys_password" || fail "chpasswd"
set_value 'Domains\1' DO2 1
mkdir "$files/$sys_user"
chown "$sys_user:" "$files/$sys_user"

# --- Directory accounts: a throw-away slapd on loopback, a template user, DO1, DO3, D10, DO7.
cat >"$work/entries.ldif" <<'LDIF'
dn: uid=carol,ou=people,dc=kest,dc=test
objectClass: inetOrgPerson
cn: Carol
sn: C
uid: carol
userPassword: CarolPw1
LDIF
# The directory runs while fd 5 holds its input open.
mkfifo "$work/directory.in"
"$bin/kest_test_directory" "$work/ldap" "$work/entries.ldif" <"$work/directory.in" >"$work/directory.uri" &
directory_pid=$!
exec 5>"$work/directory.in"
for attempt in $(seq 1 300); do
  [ -s "$work/directory.uri" ] && break
  kill -0 "$directory_pid" 2>/dev/null || fail "the directory did not start"
  sleep 0.1
done
ldap_uri=$(cat "$work/directory.uri")
[ -n "$ldap_uri" ] || fail "the directory names no URI"

added=$(printf '%s\n' "Tpl$RANDOM$RANDOM" | "$bin/kestftpserver" -adduser example-ftps ldapusers - "$files/shared/") ||
  fail "-adduser ldapusers"
template=$(sed -n 's/.*(id \([0-9]*\)).*/\1/p' <<<"$added")
[ -n "$template" ] || fail "no id in: $added"
set_value 'Domains\2' DO1 1
set_value 'Domains\2' DO3 "${ldap_uri#ldap://}"
set_value 'Domains\2' D10 "dc=kest,dc=test"
set_value 'Domains\2' DO7 "$template"

# --- The service, with the ODBC environment.
"$bin/kestsvc" >"$work/kestsvc.out" 2>&1 &
svc_pid=$!
# Ready once the system log says both domains listen (a probe connection that leaves before
# logging in would count towards a ban of the address).
for attempt in $(seq 1 150); do
  grep -q "Accepting connections on 127.0.0.1 ($port1)" "$site/kestserver.log" 2>/dev/null &&
    grep -q "Accepting connections on 127.0.0.1 ($port2)" "$site/kestserver.log" && break
  kill -0 "$svc_pid" 2>/dev/null || fail "kestsvc ended"
  [ "$attempt" -lt 150 ] || fail "the domains do not listen"
  sleep 0.2
done

echo hello >"$work/notes.txt"
ftp1="ftp://127.0.0.1:$port1/"
ftps2="ftps://127.0.0.1:$port2/"
ftps2shared="${ftps2}shared/"

# A database user logs in and uploads.
ftp_login 127.0.0.1 "$ftp1" alice "$password" --ssl-reqd -T "$work/notes.txt" || fail "alice's upload"
[ "$(cat "$files/alice/notes.txt")" = hello ] || fail "alice's file"

# A database user added while the service runs can log in after about 15 seconds. Each attempt
# comes from its own address, so the refused ones ban nobody.
printf '%s\n' "$password" | "$bin/kestftpserver" -adduser example bob - >/dev/null || fail "-adduser bob"
added_at=$SECONDS
for attempt in $(seq 1 20); do
  ftp_login "127.0.0.$((10 + attempt))" "$ftp1" bob "$password" --ssl-reqd -l >/dev/null 2>&1 && break
  [ "$attempt" -lt 20 ] || fail "bob cannot log in $((SECONDS - added_at)) s after -adduser"
  sleep 2
done
echo "bob logged in $((SECONDS - added_at)) s after -adduser"

# The system account works in its folder; its uploads belong to the server's account.
ftp_login 127.0.0.1 "$ftp1" "$sys_user" "$sys_password" --ssl-reqd -T "$work/notes.txt" || fail "system account upload"
[ "$(stat -c %U "$files/$sys_user/notes.txt")" = root ] || fail "the upload does not belong to the server"
ftp_login 127.0.0.2 "$ftp1" "$sys_user" wrong --ssl-reqd -l >/dev/null 2>&1 && fail "a wrong system password logs in"

# The directory account takes the template's record: the root folder is "/", the template's
# folder rules decide.
ftp_login 127.0.0.1 "$ftps2shared" carol CarolPw1 -T "$work/notes.txt" || fail "directory account upload"
[ "$(cat "$files/shared/notes.txt")" = hello ] || fail "the directory account's file"
ftp_login 127.0.0.3 "$ftps2" carol CarolPw1 -T "$work/notes.txt" 2>/dev/null && fail "an upload outside the template's folder"
ftp_login 127.0.0.4 "$ftps2" carol wrong -l >/dev/null 2>&1 && fail "a wrong directory password logs in"

echo "README accounts: all steps passed"
