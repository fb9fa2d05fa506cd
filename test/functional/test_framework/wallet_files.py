"""Wallet files as tests read and make them with the database tools."""

import subprocess

from .util import assert_true

# PRAGMA application_id of a regtest wallet (the network's magic bytes as a
# signed 32-bit number).
REGTEST_APPLICATION_ID = -1047022719


def run(args, **kwargs):
    """Runs a tool; its standard output, or a failure with its error text."""
    done = subprocess.run(args, capture_output=True, text=True, timeout=60, **kwargs)
    assert_true(done.returncode == 0, "%s: %s" % (args[0], done.stderr))
    return done.stdout


def bdb_records(path):
    """Every key and value of the file's "main" database, as hex pairs."""
    lines = run(["db5.3_dump", path]).splitlines()
    data = lines[lines.index("HEADER=END") + 1:lines.index("DATA=END")]
    assert_true(len(data) % 2 == 0, "odd number of dump lines")
    return [(data[i].strip(), data[i + 1].strip()) for i in range(0, len(data), 2)]


def write_sqlite_wallet(path, records):
    """Writes `records` (hex pairs) into a new regtest SQLite wallet file."""
    statements = ["CREATE TABLE main(key BLOB PRIMARY KEY NOT NULL, value BLOB NOT NULL);",
                  "PRAGMA application_id = %d;" % REGTEST_APPLICATION_ID, "PRAGMA user_version = 0;", "BEGIN;"]
    statements += ["INSERT INTO main VALUES(X'%s', X'%s');" % pair for pair in records]
    statements.append("COMMIT;")
    run(["sqlite3", path], input="\n".join(statements))
