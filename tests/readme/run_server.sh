#!/usr/bin/env bash
# scripts/run-server on a copy of the checkout: a site whose service host runs (its pid file is
# locked, as kestsvc locks it) is refused before anything is built or changed; a stale pid file is
# not, and the build then shows its progress and names its log (a stand-in cmake fails it). With
# a stand-in build that succeeds, the user's password comes from the first line of a standard
# input that is no terminal, and an empty one gives a random one, printed once.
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
cp "$src/examples/config.dat" "$repo/examples/"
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
# first line of its standard input, kestsvc ends at once.
mkdir -p "$work/okbin" "$repo/build-run/bin"
printf '#!/bin/sh\nexit 0\n' >"$work/okbin/cmake"
cat >"$repo/build-run/bin/kestftpserver" <<FAKE
#!/bin/sh
IFS= read -r line
printf '%s %s\n' "\$*" "\$line" >>"$work/added"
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

# The README's example of a password from standard input.
piped=$(grep -o '`[^`]*| bash scripts/run-server`' "$src/README.md" | tr -d '`')
[ -n "$piped" ] || fail "no piped password in the README"
rm -rf "$work/site2" "$work/added"
piped=${piped/'bash scripts/run-server'/'bash "$repo/scripts/run-server" --site "$work/site2" --no-install'}
out=$(export password="From the README" repo work PATH="$work/okbin:$PATH" && bash -c "$piped" 2>&1) ||
  fail "the README's piped start: $out"
grep -q -- "-adduser example demo - From the README" "$work/added" || fail "the README's piped password: $out"
echo "run-server: refusal, build progress and the password from standard input as expected"
