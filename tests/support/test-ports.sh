# Sourced by test scripts: reserve_port NAME sets the variable NAME to a TCP port for a server the
# script starts, below the kernel's ephemeral range and held for this shell by a lock file in the
# user's own folder, as tests/support/TestPorts.cpp hands them out. Call it without $(...): a
# subshell's lock would end with it. Without a port it says why and fails, which ends a script
# under set -e.
test_ports_program=$(dirname "${BASH_SOURCE[0]}")/test_ports.py

reserve_port() {
  local lock_folder=/tmp/kest-test-ports-$EUID span=10000 low port attempt fd lock
  mkdir -m 700 "$lock_folder" 2>/dev/null || true
  if [ -L "$lock_folder" ] || [ ! -d "$lock_folder" ] || [ ! -O "$lock_folder" ]; then
    echo "reserve_port: no test port: $lock_folder is a symbolic link, no folder or another user's" >&2
    return 1
  fi
  read -r low _ </proc/sys/net/ipv4/ip_local_port_range
  [ "$low" -gt $((span + 1024)) ] || low=32768
  local first=$((RANDOM % span))
  for ((attempt = 0; attempt < 500; attempt++)); do
    port=$((low - 1 - (first + attempt) % span))
    lock=$lock_folder/$port
    # A lock file is not followed where it is a symbolic link.
    [ ! -L "$lock" ] || continue
    [ -e "$lock" ] || : >"$lock" 2>/dev/null || continue
    exec {fd}<"$lock" 2>/dev/null || continue
    if flock -n "$fd" && python3 "$test_ports_program" bindable "$port"; then
      printf -v "$1" '%s' "$port"
      return 0
    fi
    exec {fd}<&-
  done
  echo "reserve_port: no test port: none free of 500 tried below $low (locks in $lock_folder)" >&2
  return 1
}
