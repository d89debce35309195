#!/usr/bin/env python3
# Stand-in of the family encryption script for the tests: records its
# arguments (one per line) in the file named by PGM_STANDIN_RECORD, checks
# them, and writes the input with every byte XOR-ed with the low byte of the
# sum of the key file's bytes (0x5A when there is a passphrase file too).
import os
import sys

args = sys.argv[1:]
record = os.environ.get("PGM_STANDIN_RECORD")
if record:
    with open(record, "w") as f:
        f.write("\n".join(args) + "\n")
if len(args) < 4 or args[0] != "external_encrypt_function" or not args[1].startswith("--key="):
    print("usage: external_encrypt_function --key=FILE [--passphrase=FILE] IN OUT")
    sys.exit(2)
try:
    with open(args[1][len("--key="):], "rb") as f:
        key = sum(f.read()) & 0xFF
except OSError:
    print("cannot read the key file")
    sys.exit(3)
if args[2].startswith("--passphrase="):
    key ^= 0x5A
with open(args[-2], "rb") as f:
    data = f.read()
with open(args[-1], "wb") as f:
    f.write(bytes(b ^ key for b in data))
