#!/usr/bin/env python3
"""The site's server: a busy port is said in one line, before any address, with status 1;
port 0 takes a free port, prints it and serves the directory there.

usage: serve_test.py SERVE_SITE_PY"""
import os
import socket
import subprocess
import sys
import tempfile
import urllib.request

serve = sys.argv[1]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


with tempfile.TemporaryDirectory() as site:
    with open(os.path.join(site, "index.html"), "w") as f:
        f.write("the page\n")

    busy = socket.socket()
    busy.bind(("127.0.0.1", 0))
    busy.listen()
    port = busy.getsockname()[1]
    run = subprocess.run([sys.executable, serve, str(port), site], capture_output=True, text=True, timeout=30)
    busy.close()
    said = run.stdout + run.stderr
    check(run.returncode == 1, f"busy port: status {run.returncode}, not 1")
    check(said.count("\n") == 1 and f"127.0.0.1:{port}" in said, f"busy port: not one line naming it: {said!r}")
    check("http://" not in said, f"busy port: an address was printed: {said!r}")

    server = subprocess.Popen([sys.executable, serve, "0", site], stdout=subprocess.PIPE, text=True)
    try:
        line = server.stdout.readline()
        address = line.split("at ", 1)[1].split(" ", 1)[0] if "at http://" in line else ""
        check(address.startswith("http://127.0.0.1:") and not address.endswith(":0/"),
              f"port 0: no free port printed: {line!r}")
        if address:
            with urllib.request.urlopen(address + "index.html", timeout=30) as reply:
                check(reply.read() == b"the page\n", "port 0: the directory is not what is served")
    finally:
        server.terminate()
        server.wait(timeout=30)

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
