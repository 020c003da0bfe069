#!/bin/sh
# Run under Xvfb: kestftpserver -start (the main window, running the servers), an FTP upload
# by curl kept open meanwhile, a screenshot of the screen, then SIGTERM. Arguments: the server
# program, the FTP port, the screenshot's file, the user and the password.
set -u
server=$1 port=$2 shot=$3 user=$4 password=$5
url="ftp://$user:$password@127.0.0.1:$port"

"$server" -start &
pid=$!
i=0
until curl -s --max-time 2 "$url/" >/dev/null; do
  i=$((i + 1))
  if [ $i -gt 200 ]; then
    echo "the server did not listen"
    kill -TERM $pid
    exit 1
  fi
  sleep 0.1
done
# The upload's data comes after the screenshot: its session stays open until then.
(sleep 5) | curl -s -T - "$url/upload.txt" &
# The window lists the session at its worker's next pass (one second).
sleep 2
import -window root "$shot"
echo "screenshot $?"
kill -TERM $pid
wait $pid
echo "server exit $?"
