# Sourced by test scripts: reserve_port NAME sets the variable NAME to a TCP port for a server the
# script starts, below the kernel's ephemeral range and held for this shell by a lock file, as
# tests/support/TestPorts.cpp hands them out. Call it without $(...): a subshell's lock would end
# with it.
test_ports_program=$(dirname "${BASH_SOURCE[0]}")/test_ports.py

reserve_port() {
  local lock_folder=/tmp/kest-test-ports span=10000 low port attempt fd lock
  mkdir -p "$lock_folder" && chmod 1777 "$lock_folder" 2>/dev/null
  read -r low _ </proc/sys/net/ipv4/ip_local_port_range
  [ "$low" -gt $((span + 1024)) ] || low=32768
  local first=$((RANDOM % span))
  for ((attempt = 0; attempt < 500; attempt++)); do
    port=$((low - 1 - (first + attempt) % span))
    lock=$lock_folder/$port
    [ -e "$lock" ] || : >"$lock" 2>/dev/null
    exec {fd}<"$lock" 2>/dev/null || continue
    if flock -n "$fd" && python3 "$test_ports_program" bindable "$port"; then
      printf -v "$1" '%s' "$port"
      return 0
    fi
    exec {fd}<&-
  done
  echo "no free test port" >&2
  return 1
}
