#!/usr/bin/env python3
"""Makes an -rpcauth entry for quorvalentond.

The node keeps no password, only "user:salt$hash", where salt is random hex
and hash is the lower-case hex HMAC-SHA-256 of the password keyed with the
salt's text. A client then logs in with the user name and the password.

    rpcauth.py alice            # a strong random password is made
    rpcauth.py alice -          # the password is read from standard input
    rpcauth.py alice PASSWORD   # works, but other users can see it in ps

Prints the option and the password on standard output only.
"""

import argparse
import hashlib
import hmac
import secrets
import sys

# The node splits an entry at ":" and "$", so neither may be in the name;
# a line break would end the line of the configuration file.
FORBIDDEN_IN_USER = set(":$") | {chr(c) for c in range(0x20)} | {"\x7f"}


def generate_salt():
    return secrets.token_hex(16)


def generate_password():
    """32 random bytes as URL-safe Base64: 43 characters, 256 bits."""
    return secrets.token_urlsafe(32).encode("ascii")


def password_hmac(salt, password):
    """The hex HMAC-SHA-256 of `password` (bytes) keyed with the text of
    `salt`, as the node computes it."""
    return hmac.new(salt.encode("ascii"), password, hashlib.sha256).hexdigest()


def rpcauth_option(user, salt, password):
    return "-rpcauth=%s:%s$%s" % (user, salt, password_hmac(salt, password))


def read_password_from_stdin():
    """The first line of standard input as bytes, without its line break."""
    line = sys.stdin.buffer.readline()
    if line.endswith(b"\n"):
        line = line[:-1]
        if line.endswith(b"\r"):
            line = line[:-1]
    return line


def main(argv=None):
    parser = argparse.ArgumentParser(
        description="Make an -rpcauth entry for quorvalentond and print it with the password.",
        epilog="Give the printed -rpcauth option to quorvalentond, or put it without the leading '-' "
               "on a line of quorvalenton.conf. A password given as an argument is visible to other "
               "users of this machine (in ps, for example) while the script runs: give '-' to read it "
               "from standard input instead, or leave it out to have a strong random one made.")
    parser.add_argument("username", help="the name the client logs in with (no ':' or '$')")
    parser.add_argument("password", nargs="?",
                        help="the password; '-' reads one line from standard input; left out, a random "
                             "password is made")
    args = parser.parse_args(argv)

    user = args.username
    if not user or any(c in FORBIDDEN_IN_USER for c in user):
        parser.error("the user name must not be empty or contain ':', '$' or control characters")

    if args.password is None:
        password = generate_password()
    elif args.password == "-":
        password = read_password_from_stdin()
    else:
        # The bytes as they were typed, whatever the locale.
        password = args.password.encode("utf-8", "surrogateescape")
    if not password:
        parser.error("the password must not be empty")

    out = sys.stdout.buffer
    out.write(b"Give quorvalentond this option (in quorvalenton.conf, the same without the leading '-'):\n")
    out.write(rpcauth_option(user, generate_salt(), password).encode("utf-8", "surrogateescape") + b"\n")
    out.write(b"Your password:\n")
    out.write(password + b"\n")
    out.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
