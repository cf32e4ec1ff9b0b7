#!/usr/bin/env python3
"""Stops the loopback servers of a state folder: stop_servers.py --state DIR."""

import argparse
import json
import os
import signal
import sys
import time
import urllib.request


def stop(state_dir):
    info_path = os.path.join(os.path.abspath(state_dir), "servers.json")
    try:
        with open(info_path) as f:
            info = json.load(f)
    except (OSError, ValueError):
        return 0  # nothing running
    try:
        url = f"http://127.0.0.1:{info['ports']['http']}/control?shutdown=1"
        urllib.request.urlopen(url, timeout=5).read()
    except OSError:
        pass
    deadline = time.time() + 10
    while time.time() < deadline and os.path.exists(info_path):
        time.sleep(0.1)
    if os.path.exists(info_path):
        try:
            os.kill(int(info["pid"]), signal.SIGTERM)
        except (OSError, ValueError):
            pass
        os.unlink(info_path)
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--state", required=True)
    return stop(parser.parse_args().state)


if __name__ == "__main__":
    sys.exit(main())
