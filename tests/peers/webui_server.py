#!/usr/bin/env python3
"""Loopback HTTPS peer for the launcher's web user interface.

Three listeners, all on 127.0.0.1 and port 0:

  main       the launcher web host (certificate signed by the test CA)
  second     another origin with a trusted certificate (same CA)
  untrusted  a self-signed certificate no test trusts

--certs DIR holds the test CA and the certificates; missing ones are made
with openssl ("ca.pem", "ca.key", "server.pem", "server.key",
"untrusted.pem", "untrusted.key"). --root is the demo web UI folder;
--state DIR the files the test writes and reads:

  GET  /version.json        state/version.json (404 while it is missing)
  GET  /<version>/          root/index.html, and /<version>/<file> root/<file>
  GET  /login               root/login.html (its query is the sign-in answer)
  GET  /breakout.json       state/breakout.json
  GET  /control.json        state/control.json ("{}" while missing)
  GET  /second.html         root/second.html (meant for the second origin)
  GET  /<file>              root/<file>, else state/<file>
  POST /record              the body appended as one line to state/record.jsonl

Every request is appended to state/requests.jsonl as {"port", "method",
"path" (without query), "query", "headers": {Launcher-Version,
Launcher-Tier, Machine-Hash}}.

The first line on stdout is {"main": port, "second": port, "untrusted":
port}. The server ends when stdin closes or on SIGTERM.
"""

import argparse
import http.server
import json
import os
import ssl
import subprocess
import sys
import threading
import urllib.parse

TYPES = {".html": "text/html; charset=utf-8", ".js": "application/javascript; charset=utf-8",
         ".json": "application/json", ".css": "text/css", ".png": "image/png"}


def run(*args):
    subprocess.run(["openssl"] + list(args), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_certs(folder):
    os.makedirs(folder, exist_ok=True)
    p = lambda name: os.path.join(folder, name)
    if not os.path.exists(p("ca.pem")):
        run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Orvan Test CA",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
            "-keyout", p("ca.key"), "-out", p("ca.pem"))
    if not os.path.exists(p("server.pem")):
        with open(p("server.ext"), "w") as ext:
            ext.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                      "extendedKeyUsage=serverAuth\n")
        run("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", p("server.key"),
            "-out", p("server.csr"))
        run("x509", "-req", "-in", p("server.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"),
            "-CAcreateserial", "-days", "2", "-extfile", p("server.ext"), "-out", p("server.pem"))
    if not os.path.exists(p("untrusted.pem")):
        run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
            "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", p("untrusted.key"), "-out", p("untrusted.pem"))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True

    def log_message(self, fmt, *args):
        pass

    def _send(self, code, body=b"", ctype="text/plain"):
        self.send_response(code)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def _inside(self, base, rel):
        base = os.path.realpath(base)
        path = os.path.realpath(os.path.join(base, rel.lstrip("/")))
        if path != base and not path.startswith(base + os.sep):
            return None
        return path if os.path.isfile(path) else None

    def _send_file(self, path, missing=404):
        if not path:
            self._send(missing, b"not found")
            return
        with open(path, "rb") as f:
            body = f.read()
        self._send(200, body, TYPES.get(os.path.splitext(path)[1], "application/octet-stream"))

    def _record_request(self, parsed):
        entry = {"port": self.server.server_address[1], "method": self.command, "path": parsed.path,
                 "query": parsed.query,
                 "headers": {h: self.headers.get(h) for h in ("Launcher-Version", "Launcher-Tier", "Machine-Hash")}}
        self.server.shared.append("requests.jsonl", json.dumps(entry))

    def do_GET(self):
        parsed = urllib.parse.urlsplit(self.path)
        self._record_request(parsed)
        root, state = self.server.shared.root, self.server.shared.state
        path = parsed.path
        if path in ("/version.json", "/breakout.json"):
            self._send_file(self._inside(state, path))
        elif path == "/control.json":
            found = self._inside(state, path)
            if found:
                self._send_file(found)
            else:
                self._send(200, b"{}", "application/json")
        elif path == "/login":
            self._send_file(self._inside(root, "login.html"))
        else:
            parts = path.split("/")
            # /<version>/ and /<version>/<file>: the pages of that UI version.
            if len(parts) >= 3 and parts[1] and not self._inside(root, path):
                rel = "/".join(parts[2:]) or "index.html"
                self._send_file(self._inside(root, rel))
            else:
                self._send_file(self._inside(root, path) or self._inside(state, path))

    def do_HEAD(self):
        self.do_GET()

    def do_POST(self):
        parsed = urllib.parse.urlsplit(self.path)
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        self._record_request(parsed)
        if parsed.path == "/record":
            try:
                entry = json.loads(body.decode("utf-8"))
            except ValueError:
                entry = {"invalid": body.decode("utf-8", "replace")}
            entry["port"] = self.server.server_address[1]
            self.server.shared.append("record.jsonl", json.dumps(entry))
            self._send(204)
        else:
            self._send(404, b"not found")


class Shared:
    def __init__(self, root, state):
        self.root, self.state = root, state
        self.lock = threading.Lock()

    def append(self, name, line):
        with self.lock:
            with open(os.path.join(self.state, name), "a", encoding="utf-8") as f:
                f.write(line + "\n")


def serve(shared, cert, key):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.shared = shared
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--certs", required=True)
    parser.add_argument("--root")
    parser.add_argument("--state")
    parser.add_argument("--make-certs", action="store_true", help="make the certificates and end")
    args = parser.parse_args()
    make_certs(args.certs)
    if args.make_certs:
        return
    if not args.state:
        parser.error("--state is needed to serve")
    os.makedirs(args.state, exist_ok=True)
    shared = Shared(args.root, args.state)
    c = lambda name: os.path.join(args.certs, name)
    ports = {"main": serve(shared, c("server.pem"), c("server.key")),
             "second": serve(shared, c("server.pem"), c("server.key")),
             "untrusted": serve(shared, c("untrusted.pem"), c("untrusted.key"))}
    print(json.dumps(ports), flush=True)
    try:
        sys.stdin.read()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
