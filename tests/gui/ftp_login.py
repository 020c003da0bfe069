# ftp_login.py HOST PORT USER PASSWORD [SOURCE]: one login by ftplib from the source address;
# prints the server's reply, or "closed" when the server ends the connection first.
import ftplib
import sys

host, port, user, password = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
source = (sys.argv[5], 0) if len(sys.argv) > 5 else None
ftp = ftplib.FTP(timeout=10, source_address=source)
try:
    ftp.connect(host, port)
    print(ftp.login(user, password))
    ftp.quit()
except ftplib.error_perm as refused:
    print(refused)
except (EOFError, OSError, ftplib.Error):
    print("closed")
