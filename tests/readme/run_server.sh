#!/usr/bin/env bash
# scripts/run-server on a copy of the checkout: a site whose service host runs (its pid file is
# locked, as kestsvc locks it) is refused before anything is built or changed, and so is a site
# whose enabled domains' ports another program listens on, naming each such port; a stale pid
# file is not, and the build then shows its progress and names its log (a stand-in cmake fails
# it). With a stand-in build that succeeds, a new user's password comes from the first line of a
# standard input that is no terminal, and an empty one gives a random one, printed once; a user
# the site has keeps its password (copied to the domain that lacks it) unless --new-password. The
# client commands printed name the site's ports, and a start with a user database on says that
# the users of config.dat cannot log in.
#   run_server.sh SOURCE_DIR
set -euo pipefail

src=${1:?source folder}
work=$(mktemp -d /tmp/kest-run-server.XXXXXX)
holder=""
cleanup() {
  [ -z "$holder" ] || { kill "$holder" 2>/dev/null || true; wait "$holder" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

repo="$work/repo"
mkdir -p "$repo/scripts" "$repo/examples" "$work/fakebin"
cp "$src/scripts/run-server" "$repo/scripts/"
# shellcheck source=tests/support/test-ports.sh
source "$src/tests/support/test-ports.sh"
# The example's ports, which a running site may hold, become free ones.
reserve_port ex_ftp; reserve_port ex_web; reserve_port ex_ftps; reserve_port ex_ssh
sed -e "s|^D6=2121|D6=$ex_ftp|" -e "s|^DHSP=8443|DHSP=$ex_web|" -e "s|^D6=9990|D6=$ex_ftps|" \
    -e "s|^DSSHP=2222|DSSHP=$ex_ssh|" "$src/examples/config.dat" >"$repo/examples/config.dat"
site="$work/site"
mkdir -p "$site/run"
printf '[Global]\r\nmarker=1\r\n' >"$site/config.dat"
echo "[Global]" >"$site/registry"
before=$(cd "$site" && sha256sum config.dat registry)

# A running service host: its pid file stays locked.
echo 4242 >"$site/run/kestsvc.pid"
(exec 9>>"$site/run/kestsvc.pid"; flock 9; exec sleep 60) &
holder=$!
for _ in $(seq 1 50); do flock -n "$site/run/kestsvc.pid" true 2>/dev/null || break; sleep 0.1; done
set +e
out=$(bash "$repo/scripts/run-server" --site "$site" --no-install </dev/null 2>&1)
code=$?
set -e
[ "$code" -eq 1 ] || fail "exit $code with a running service host: $out"
grep -q "a service host already runs for the site $site (pid 4242)" <<<"$out" || fail "message: $out"
[ ! -e "$repo/build-run" ] || fail "it built"
[ "$(cd "$site" && sha256sum config.dat registry)" = "$before" ] || fail "the site changed"
kill "$holder"; wait "$holder" 2>/dev/null || true; holder=""

# Ports another program listens on: those of the enabled domains' FTP, HTTPS and SSH servers
# are named; the port of a disabled domain is not.
taken_site="$work/taken"
mkdir -p "$taken_site"
python3 - "$work/ports" <<'PY' &
import os, socket, sys, time
sockets = [socket.create_server(("127.0.0.1", 0)) for _ in range(3)]
with open(sys.argv[1] + ".tmp", "w") as out:
    out.write(" ".join(str(s.getsockname()[1]) for s in sockets) + "\n")
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
time.sleep(60)
PY
holder=$!
for _ in $(seq 1 50); do [ -s "$work/ports" ] && break; sleep 0.1; done
read -r ftp_taken ssh_taken off_taken <"$work/ports"
reserve_port taken_web
printf '%s\r\n' '[Global]' '[Domains\1]' 'D1=one' "D6=$ftp_taken" 'DHS=1' "DHSP=$taken_web" 'DG=1' \
  "DSSHP=$ssh_taken" '[Domains\2]' 'D1=off' 'D4=1' "D6=$off_taken" >"$taken_site/config.dat"
before_taken=$(sha256sum "$taken_site/config.dat")
set +e
out=$(bash "$repo/scripts/run-server" --site "$taken_site" --no-install </dev/null 2>&1)
code=$?
set -e
[ "$code" -eq 1 ] || fail "exit $code with taken ports: $out"
for port in "$ftp_taken" "$ssh_taken"; do
  grep -q "port $port of the site $taken_site is in use by another program" <<<"$out" || fail "port $port not named: $out"
done
! grep -q "port $off_taken" <<<"$out" || fail "a disabled domain's port named: $out"
grep -q "give the site other ports in $taken_site/config.dat" <<<"$out" || fail "no config.dat named: $out"
[ ! -e "$repo/build-run" ] || fail "it built with taken ports"
[ "$(sha256sum "$taken_site/config.dat")" = "$before_taken" ] || fail "the site with taken ports changed"
kill "$holder"; wait "$holder" 2>/dev/null || true; holder=""

# A stale pid file: past the check, into the build, which shows its progress and fails.
cat >"$work/fakebin/cmake" <<'FAKE'
#!/bin/sh
[ "$1" = "--build" ] || exit 0
echo "[1/3] Building a"; echo "[2/3] Building b"; echo "error: stand-in build failure"; exit 1
FAKE
chmod +x "$work/fakebin/cmake"
set +e
out=$(PATH="$work/fakebin:$PATH" bash "$repo/scripts/run-server" --site "$site" --no-install </dev/null 2>&1)
code=$?
set -e
[ "$code" -eq 1 ] || fail "exit $code after a failed build: $out"
grep -q "2 of 3 steps" <<<"$out" || fail "no progress shown: $out"
grep -q "the build failed (whole output in $repo/build-run/build.log)" <<<"$out" || fail "no log named: $out"
grep -q "stand-in build failure" "$repo/build-run/build.log" || fail "the log lacks the build output"
[ "$(cd "$site" && sha256sum config.dat registry)" = "$before" ] || fail "the site changed"

# A build that succeeds, with stand-in programs: kestftpserver notes each user it adds with the
# first line of its standard input, and each copy, and writes the user's record into config.dat
# as the store does; kestsvc ends at once.
mkdir -p "$work/okbin" "$repo/build-run/bin"
printf '#!/bin/sh\nexit 0\n' >"$work/okbin/cmake"
export ADDED="$work/added"
cat >"$repo/build-run/bin/kestftpserver" <<'FAKE'
#!/bin/sh
case "$1" in
  -adduser) IFS= read -r line; printf '%s %s\n' "$*" "$line" >>"$ADDED"; domain=$2 user=$3 ;;
  -copyuser) printf '%s\n' "$*" >>"$ADDED"; domain=$4 user=$5 ;;
  *) exit 2 ;;
esac
case "$domain" in example) number=1 ;; example-ftps) number=2 ;; *) exit 1 ;; esac
printf '[Domains\\%s\\Users\\%s]\r\nUser=%s\r\n' "$number" "$$" "$user" >>config.dat
FAKE
printf '#!/bin/sh\necho localhost\n' >"$repo/build-run/bin/kestmkcert"
printf '#!/bin/sh\nexit 0\n' >"$repo/build-run/bin/kestsvc"
chmod +x "$work/okbin/cmake" "$repo/build-run/bin/"*

# INPUT (a printf format; "-" for an empty input) and the password the user gets ("random": one
# printed once).
# shellcheck disable=SC2059
input_of() { [ "$1" = - ] || printf "$1"; }
cases=(
  'Piped pass 1\nsecond line\n|Piped pass 1'
  'NoNewline|NoNewline'
  ' spaced \n| spaced '
  '\n|random'
  '-|random'
)
for row in "${cases[@]}"; do
  input=${row%%|*}
  want=${row#*|}
  rm -rf "$work/site2" "$work/added"
  set +e
  out=$(input_of "$input" |
    PATH="$work/okbin:$PATH" bash "$repo/scripts/run-server" --site "$work/site2" --no-install 2>&1)
  code=$?
  set -e
  [ "$code" -eq 0 ] || fail "input '$input': exit $code: $out"
  shown=$(sed -n 's/^  password  *\([0-9a-f]*\)   (shown only now)$/\1/p' <<<"$out")
  if [ "$want" = random ]; then
    [ ${#shown} -eq 24 ] || fail "input '$input': no random password shown: $out"
    want=$shown
  else
    [ -z "$shown" ] || fail "input '$input': a random password replaced the piped one: $out"
  fi
  expected=$(printf '%s\n' "-adduser example demo - $want" "-adduser example-ftps demo - $want")
  [ "$(cat "$work/added")" = "$expected" ] || fail "input '$input': users added: $(cat "$work/added")"
done
# The user added may run the built-in SSH commands in both domains; config.dat keeps CR LF lines.
commands_of_users() {  # the values dupcpy and PsOp of the users' sections, one section a line
  tr -d '\r' <"$work/site2/config.dat" | awk '/^\[/ { if (v != "") print v; v = "" }
    /^\[Domains\\[0-9]+\\Users\\/ { v = "user" } v != "" && /^(dupcpy|PsOp)=/ { v = v " " $0 }
    END { if (v != "") print v }'
}
[ "$(commands_of_users)" = "$(printf 'user dupcpy=1 PsOp=1\nuser dupcpy=1 PsOp=1')" ] ||
  fail "the built-in commands of the user added: $(commands_of_users)"
[ "$(grep -c $'\r$' "$work/site2/config.dat")" -eq "$(wc -l <"$work/site2/config.dat")" ] ||
  fail "config.dat has LF lines"

# The client commands printed name the site's own ports.
for shown in "ftp://127.0.0.1:$ex_ftp/" "ftps://127.0.0.1:$ex_ftps/" "-p $ex_ftp 127.0.0.1" \
  "https://127.0.0.1:$ex_web/" "ssh-keyscan -p $ex_ssh " "sftp -P $ex_ssh demo@" "scp -P $ex_ssh " \
  "-i demo_key -P $ex_ssh " "ssh -N -p $ex_ssh -L 8080:127.0.0.1:$ex_web demo@"; do
  grep -qF -- "$shown" <<<"$out" || fail "no '$shown' among the commands printed: $out"
done
! grep -q 'user database' <<<"$out" || fail "a user database named without one: $out"

# A second start keeps the user's password and reads no input; one that finds the user in one
# domain copies it to the other; --new-password sets the piped one.
run_again() {  # run_again INPUT [OPTION]: the output of a start on site2
  printf '%s\n' "$1" | PATH="$work/okbin:$PATH" bash "$repo/scripts/run-server" --site "$work/site2" --no-install \
    ${2:+"$2"} 2>&1 || fail "a start on site2 failed"
}
rm -f "$work/added"
sed -i 's/^dupcpy=1\r$/dupcpy=0\r/' "$work/site2/config.dat"
out=$(run_again "Another pass")
grep -q '^  password  *kept   (--new-password sets a new one)$' <<<"$out" || fail "no kept password shown: $out"
[ "$(commands_of_users)" = "$(printf 'user dupcpy=0 PsOp=1\nuser dupcpy=0 PsOp=1')" ] ||
  fail "a kept user's built-in commands changed: $(commands_of_users)"
[ ! -e "$work/added" ] || fail "a second start changed the user: $(cat "$work/added")"
python3 - "$work/site2/config.dat" <<'PY'
import re, sys
path = sys.argv[1]
text = open(path, newline="").read()
open(path, "w", newline="").write(re.sub(r"\[Domains\\2\\Users\\[0-9]+\]\r\n(?:[^[][^\r]*\r\n)*", "", text))
PY
out=$(run_again "Another pass")
[ "$(cat "$work/added")" = "-copyuser example demo example-ftps demo" ] || fail "no copy: $(cat "$work/added")"
# With a user database on, the users of config.dat cannot log in while it opens: the start says so.
sed -i 's/^\[Global\]\(\r\{0,1\}\)$/[Global]\1\nodbc=1\1/' "$work/site2/config.dat"
out=$(run_again "Another pass")
grep -q '^  user database  on (odbc=1): while it can be opened, the users of config.dat cannot log in' <<<"$out" ||
  fail "no word of the user database: $out"
rm -f "$work/added"
out=$(run_again "New pass" --new-password)
expected=$(printf '%s\n' "-adduser example demo - New pass" "-adduser example-ftps demo - New pass")
[ "$(cat "$work/added")" = "$expected" ] || fail "--new-password: $(cat "$work/added")"
# (The stand-in adds a section of its own for each -adduser: those of the kept user stay as they were.)
commands_of_users | grep -qx 'user dupcpy=0 PsOp=1' || fail "--new-password changed the built-in commands: $(commands_of_users)"

# The README's example of a password from standard input.
piped=$(grep -o '`[^`]*| bash scripts/run-server`' "$src/README.md" | tr -d '`')
[ -n "$piped" ] || fail "no piped password in the README"
rm -rf "$work/site2" "$work/added"
piped=${piped/'bash scripts/run-server'/'bash "$repo/scripts/run-server" --site "$work/site2" --no-install'}
out=$(export password="From the README" repo work PATH="$work/okbin:$PATH" && bash -c "$piped" 2>&1) ||
  fail "the README's piped start: $out"
grep -q -- "-adduser example demo - From the README" "$work/added" || fail "the README's piped password: $out"
echo "run-server: refusals, build progress, the password from standard input and a kept password as expected"
