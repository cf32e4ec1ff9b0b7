#!/usr/bin/env python3
"""Writes the time-stamped seeds of fuzz_xades_verify (XAdES-T and X Long type 1) while loopback servers answer.

    make_stamped_verify_seeds.py --state DIR --maker MAKE_VERIFY_SEEDS --out DIR --password PASSWORD

Starts the loopback servers of tests/servers into the state folder (with their own test PKI, DIR/pki), runs the
maker in fresh emulated trees under the state folder with that PKI and the servers' time-stamp authority, and stops
the servers again. The PKI stays: fuzz_xades_verify trusts its roots, so that it verifies the X Long type 1 seeds
from the evidence they carry, without any server.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys

SERVERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "servers")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--state", required=True)
    parser.add_argument("--maker", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--password", required=True)
    args = parser.parse_args()
    state = os.path.abspath(args.state)
    shutil.rmtree(state, ignore_errors=True)
    subprocess.run([sys.executable, os.path.join(SERVERS, "start_servers.py"), "--state", state, "--lifetime", "600"],
                   check=True)
    try:
        with open(os.path.join(state, "servers.json")) as f:
            ports = json.load(f)["ports"]
        env = dict(os.environ)
        for tree in ("machine", "user"):
            os.makedirs(os.path.join(state, tree))
            env[f"TESSARIN_{tree.upper()}_DIR"] = os.path.join(state, tree)
        subprocess.run([args.maker, os.path.join(state, "pki"), args.out, args.password,
                        f"http://127.0.0.1:{ports['tsa']}"], env=env, check=True)
    finally:
        subprocess.run([sys.executable, os.path.join(SERVERS, "stop_servers.py"), "--state", state])
    return 0


if __name__ == "__main__":
    sys.exit(main())
