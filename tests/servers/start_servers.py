#!/usr/bin/env python3
"""Starts the loopback servers into a state folder and returns once they answer.

  start_servers.py --state DIR [--lifetime SECONDS]

Binds 127.0.0.1 ephemeral ports, generates the test PKI into DIR/pki with those ports, writes DIR/servers.json
({"ports": {...}, "pid": ..., "proxy_user": ..., "proxy_password": ...}) and leaves a background process serving
until the lifetime ends or stop_servers.py is run. See README.md.
"""

import argparse
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import loopback_servers as ls  # noqa: E402
import stop_servers  # noqa: E402

MAKE_PKI = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pki", "make_pki.py")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--state", required=True)
    parser.add_argument("--lifetime", type=float, default=45 * 60)
    args = parser.parse_args()
    state_dir = os.path.abspath(args.state)
    os.makedirs(state_dir, exist_ok=True)
    info_path = os.path.join(state_dir, "servers.json")
    stop_servers.stop(state_dir)  # servers left by an earlier run

    pki_dir = os.path.join(state_dir, "pki")
    state = ls.ServerState(state_dir, pki_dir, os.path.join(state_dir, "openssl-servers.cnf"))
    servers = ls.make_servers(state)
    ports = {name: s.port for name, s in servers.items()}
    made = subprocess.run([sys.executable, MAKE_PKI, "--out", pki_dir, "--http-port", str(ports["http"]),
                           "--ocsp-port", str(ports["ocsp"]), "--tsa-port", str(ports["tsa"])],
                          capture_output=True, timeout=300)
    if made.returncode != 0:
        sys.stderr.write("make_pki.py failed:\n" + made.stderr.decode(errors="replace"))
        return 1
    ls.write_openssl_configs(state_dir, pki_dir)
    ls.enable_tls(servers, state_dir, pki_dir)

    pid = os.fork()
    if pid == 0:
        os.setsid()
        log = os.open(os.path.join(state_dir, "servers.log"), os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
        null = os.open(os.devnull, os.O_RDONLY)
        os.dup2(null, 0)
        os.dup2(log, 1)
        os.dup2(log, 2)
        info = {"ports": ports, "pid": os.getpid(), "proxy_user": ls.PROXY_USER,
                "proxy_password": ls.PROXY_PASSWORD, "pki": os.path.join(pki_dir, "pki.json")}
        tmp = info_path + ".tmp"
        with open(tmp, "w") as f:
            json.dump(info, f, indent=2)
        os.rename(tmp, info_path)
        try:
            ls.serve(servers, state, args.lifetime)
        finally:
            if os.path.exists(info_path):
                os.unlink(info_path)
        os._exit(0)

    for s in servers.values():
        s.server_close()
    deadline = time.time() + 30
    while time.time() < deadline:
        if os.path.exists(info_path):
            print(json.dumps({"ports": ports, "pid": pid}))
            return 0
        time.sleep(0.05)
    sys.stderr.write("the servers did not start\n")
    return 1


if __name__ == "__main__":
    sys.exit(main())
