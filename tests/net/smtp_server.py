"""A real SMTP server (aiosmtpd) on loopback for the mail client tests.

Usage: smtp_server.py --mode plain|starttls|tls [--cert PEM --key KEY] [--user U --password P]
                      [--auth-require-tls]
Prints the bound port, then a line per login attempt, "auth MECHANISM LOGIN PASSWORD OK", and per
accepted message, "mail TLS LOGIN FROM RCPT,RCPT... DATA" (TLS 0 or 1, LOGIN "-" for none, the data
as received in base64).
"""
import argparse
import asyncio
import base64
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult


def emit(*fields):
    print(" ".join(str(f) for f in fields), flush=True)


class Handler:
    async def handle_DATA(self, server, session, envelope):
        tls = bool(session.ssl) or server.transport.get_extra_info("ssl_object") is not None
        login = getattr(session, "login_data", None)
        login = getattr(login, "login", login)
        login = login.decode() if isinstance(login, bytes) else login
        emit("mail", int(tls), login or "-", envelope.mail_from, ",".join(envelope.rcpt_tos),
             base64.b64encode(envelope.original_content).decode())
        return "250 OK"


def make_authenticator(user, password):
    def authenticate(server, session, envelope, mechanism, auth_data):
        login = auth_data.login.decode()
        secret = auth_data.password.decode()
        ok = login == user and secret == password
        emit("auth", mechanism, login, secret, int(ok))
        return AuthResult(success=ok, handled=False, auth_data=auth_data)
    return authenticate


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", default="plain", choices=["plain", "starttls", "tls"])
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--user", default="user")
    parser.add_argument("--password", default="secret")
    parser.add_argument("--auth-require-tls", action="store_true")
    args = parser.parse_args()

    context = None
    if args.mode != "plain":
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)

    def factory():
        return SMTP(Handler(), hostname="mail.test",
                    tls_context=context if args.mode == "starttls" else None,
                    authenticator=make_authenticator(args.user, args.password),
                    auth_require_tls=args.auth_require_tls)

    loop = asyncio.new_event_loop()
    server = loop.run_until_complete(loop.create_server(
        factory, host="127.0.0.1", port=0, ssl=context if args.mode == "tls" else None))
    print(server.sockets[0].getsockname()[1], flush=True)
    try:
        loop.run_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
