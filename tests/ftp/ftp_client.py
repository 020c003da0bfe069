"""FTP client steps for the FTP server tests, run with the standard library's ftplib.

Usage: ftp_client.py PORT STEP...   Steps, in order:
  tls            connect with FTP_TLS (AUTH TLS), no certificate check
  plain          connect with FTP
  login:U:P      USER and PASS
  pwd            print "pwd <path>"
  cwd:PATH       print "cwd <reply>"
  prot_p, prot_c, ccc
  cmd:TEXT       send a command, print "cmd <reply>"
  quit
Every step prints one line; an FTP error prints "error <reply>" and the steps go on.
"""
import ftplib
import ssl
import sys


def main():
    port = int(sys.argv[1])
    ftp = None
    for step in sys.argv[2:]:
        name, _, rest = step.partition(":")
        try:
            if name in ("tls", "plain"):
                if name == "tls":
                    context = ssl.create_default_context()
                    context.check_hostname = False
                    context.verify_mode = ssl.CERT_NONE
                    ftp = ftplib.FTP_TLS(context=context, timeout=20)
                else:
                    ftp = ftplib.FTP(timeout=20)
                print("welcome " + ftp.connect("127.0.0.1", port).splitlines()[-1])
                if name == "tls":
                    print("auth " + ftp.auth())
            elif name == "login":
                user, _, password = rest.partition(":")
                print("login " + ftp.login(user, password).replace("\n", "|"))
            elif name == "pwd":
                print("pwd " + ftp.pwd())
            elif name == "cwd":
                print("cwd " + ftp.cwd(rest))
            elif name == "prot_p":
                print("prot " + ftp.prot_p())
            elif name == "prot_c":
                print("prot " + ftp.prot_c())
            elif name == "ccc":
                print("ccc " + ftp.ccc())
            elif name == "cmd":
                print("cmd " + ftp.sendcmd(rest))
            elif name == "quit":
                print("quit " + ftp.quit())
            else:
                print("unknown step " + step)
            sys.stdout.flush()
        except ftplib.all_errors as e:
            print("error " + str(e))
            sys.stdout.flush()


if __name__ == "__main__":
    main()
