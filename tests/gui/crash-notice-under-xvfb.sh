#!/bin/sh
# Run under Xvfb: kestftpserver (the main window), SIGSEGV to it once its window shows, then
# the crash notice its re-run shows: a screenshot of the screen, and SIGTERM to the notice's
# process (named by its window). Arguments: the server program and the screenshot's file.
set -u
server=$1 shot=$2

# The id of the first window titled $1, waited for up to 20 seconds; empty when none came.
window() {
  i=0
  while [ $i -lt 200 ]; do
    id=$(xwininfo -root -tree | grep -F "\"$1\":" | awk '{ print $1; exit }')
    if [ -n "$id" ]; then
      echo "$id"
      return
    fi
    i=$((i + 1))
    sleep 0.1
  done
}

"$server" &
pid=$!
if [ -z "$(window "Kest FTP Server")" ]; then
  echo "no main window"
  kill -TERM $pid
  exit 1
fi
kill -SEGV $pid
wait $pid
echo "server exit $?"
notice=$(window "Critical Error - Main")
if [ -z "$notice" ]; then
  echo "no notice"
  exit 1
fi
echo "notice shown"
# The dialog draws its text after mapping.
sleep 1
import -window root "$shot"
echo "screenshot $?"
notice_pid=$(xprop -id "$notice" _NET_WM_PID | awk '{ print $3 }')
kill -TERM "$notice_pid"
i=0
while kill -0 "$notice_pid" 2>/dev/null && [ $i -lt 100 ]; do
  i=$((i + 1))
  sleep 0.1
done
echo "notice ended"
