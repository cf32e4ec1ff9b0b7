#!/usr/bin/env python3
"""Checks that libtessarin-xades.so reaches no crypt32 or advapi32 function directly: every name of the delay-load
binding table must be absent from its undefined dynamic symbols (each call goes through the table's thunk)."""
import re
import subprocess
import sys

library, table = sys.argv[1], sys.argv[2]
names = set(re.findall(r"DELAY_IMPORT\(\d+, \w+, (\w+)\)", open(table).read()))
undefined = subprocess.run(["nm", "-D", "--undefined-only", library], capture_output=True, text=True,
                           check=True).stdout.split()
direct = sorted(names.intersection(undefined))
if not names or direct:
    print("called directly, not through the binding table:", " ".join(direct) or "(empty table)")
    sys.exit(1)
print(f"{len(names)} functions bound through the table")
