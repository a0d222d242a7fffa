#!/usr/bin/env python3
"""Serves a directory on 127.0.0.1 until Ctrl+C. The port is taken before the address is
printed, so a busy one is said in one line with nothing served; port 0 takes a free one.

usage: serve_site.py PORT DIRECTORY"""
import functools
import http.server
import sys


def main():
    port, root = int(sys.argv[1]), sys.argv[2]
    handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=root)
    try:
        server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
    except OSError as e:
        print(f"web: cannot serve on 127.0.0.1:{port}: {e.strerror or e}", file=sys.stderr)
        return 1
    print(f"web: serving the show at http://127.0.0.1:{server.server_port}/ (Ctrl+C stops)", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
