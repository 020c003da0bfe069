#!/bin/sh
# Run under Xvfb: a tray (trayer), then the service host given as $1. Prints "icon shown"
# once the host's icon sits in the tray, "icon back" once it sits in a tray started anew, and
# "host exit N" after SIGTERM ended the host.
set -u
host_program=$1

# Waits up to 20 s for a tray window that holds (or, with "none", does not hold) the icon.
wait_for_icon() {
  i=0
  while [ $i -lt 200 ]; do
    if xwininfo -root -tree | grep -q '("kestsvc" "kestsvc")'; then
      [ "$1" = some ] && return 0
    else
      [ "$1" = none ] && return 0
    fi
    i=$((i + 1))
    sleep 0.1
  done
  return 1
}

trayer --SetDockType true >/dev/null 2>&1 &
tray=$!
"$host_program" &
host=$!
wait_for_icon some && echo "icon shown"
kill $tray
wait $tray
wait_for_icon none
trayer --SetDockType true >/dev/null 2>&1 &
tray=$!
wait_for_icon some && echo "icon back"
kill -TERM $host
wait $host
echo "host exit $?"
kill $tray
