#!/usr/bin/env python3
"""Loopback content server for the download tests.

Serves the files of --root. Besides plain files (with "Range" support) it
knows a few paths that misbehave on purpose:

  /redirect?to=<path>      302 to <path> on this server (absolute Location)
  /redirect-relative?to=<p> 302 with the relative Location <p>
  /loop/<a>                302 to /loop/<b>, and /loop/<b> back to /loop/<a>
  /auth/<file>             the file, behind basic auth (--auth user:password)
  /abort/<file>            announces the whole file, sends half, then closes
  /hold/<file>             announces the whole file, sends half, then waits
                           until the client goes away (or 120 s pass)
  /redirect-to?url=<url>   302 to the absolute <url> (another server)
  /stallonce/<file>        like /hold/ for a request without "Range"; a
                           request with "Range" is answered 206 as usual
  /never/<anything>        reads the request and never answers (until the
                           client goes away or 120 s pass)
  /hops/<n>/<path>         302 to /hops/<n-1>/<path>; /hops/0/<path> is <path>

--log <file> appends one line per request: method, path with query,
whether Authorization and Proxy-Authorization came, and how many requests
were being answered when it arrived (itself included), separated by tabs
("GET\t/repo/Updates.xml?a=1&42\tauth=0\tproxy=0\tinflight=1").

--faults <file> names a JSON object that the test may rewrite at any time
(counts start again when it changes): request path (without query) to a
fault, each applied "count" times (always without "count"), then the path
is served normally:
  {"mode": "wrong"}             the file with its first byte changed
  {"mode": "status", "code": N} status N with a short body ("bodySize": N
                                bytes of body instead)
  {"mode": "hold"}              announces the file, sends half, waits until
                                the client goes away (or 120 s pass)
  {"mode": "cut"}               announces the file, sends half, closes
  {"mode": "delay", "ms": N}    waits N ms, then answers normally
  {"mode": "redirect", "to": L} 302 (with a body) to L: a path on this
                                server or an absolute URL
  {"mode": "trickle", "ms": N}  announces the file, sends one byte every N ms
                                (400 without "ms"); with "code": N under that
                                status (a 401 with its challenge)
  {"mode": "endless"}           200 without a length, then data until the
                                client goes away ("length": N announces N)
  {"mode": "slowhead", "ms": N} a status line, then a header line every N ms
                                (400 without "ms"), the head never ending
  {"mode": "processing", "ms": N}  an interim "102 Processing" every N ms,
                                never the final answer
  {"mode": "gzip"}              the file gzip-coded ("Content-Encoding: gzip",
                                the coded length announced)
  {"mode": "gzipcut"}           the same, but only half of the coded bytes
                                are sent before the connection closes
  {"mode": "gzipbomb", "size": N}  N zero bytes (8 MiB without "size"),
                                gzip-coded, whatever the path

--proxy-auth user:password makes the server a forward proxy as well: a
request whose target is an absolute URL is answered 407 until its
Proxy-Authorization matches, then served from --root by the URL's path (the
proxy and the content server are one process).

The first line on stdout is the port. The server ends when stdin closes or
on SIGTERM, so a test that dies takes it along.
"""

import argparse
import base64
import gzip
import http.server
import json
import os
import ssl
import sys
import threading
import time
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Headers and body go out in separate writes; without this a client
    # that keeps the connection waits for a delayed acknowledgement.
    disable_nagle_algorithm = True

    def log_message(self, fmt, *args):
        pass

    def _file_path(self, rel):
        root = os.path.realpath(self.server.root)
        path = os.path.realpath(os.path.join(root, rel.lstrip("/")))
        if path != root and not path.startswith(root + os.sep):
            return None
        return path if os.path.isfile(path) else None

    def _send_simple(self, code, body=b"", headers=None):
        self.send_response(code)
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def _redirect(self, location):
        self._send_simple(302, b"moved", {"Location": location})

    def _base(self):
        scheme = "https" if self.server.tls else "http"
        return "%s://127.0.0.1:%d" % (scheme, self.server.server_address[1])

    def do_HEAD(self):
        self.do_GET()

    def _log_request(self, parsed, inflight):
        if not self.server.log:
            return
        target = parsed.path + ("?" + parsed.query if parsed.query else "")
        line = "%s\t%s\tauth=%d\tproxy=%d\tinflight=%d\n" % (
            self.command, target,
            1 if self.headers.get("Authorization") else 0,
            1 if self.headers.get("Proxy-Authorization") else 0,
            inflight)
        with self.server.log_lock:
            with open(self.server.log, "a") as f:
                f.write(line)

    def _take_fault(self, path):
        """The fault to apply to this request of path, or None."""
        faults_file = self.server.faults_file
        if not faults_file:
            return None
        with self.server.log_lock:
            try:
                with open(faults_file) as f:
                    stamp = f.read()
            except OSError:
                stamp = ""
            if stamp != self.server.faults_stamp:
                try:
                    self.server.faults = json.loads(stamp) if stamp else {}
                except ValueError:
                    self.server.faults = {}
                self.server.faults_stamp = stamp
                self.server.fault_counts = {}
            fault = self.server.faults.get(path)
            if fault is None:
                return None
            used = self.server.fault_counts.get(path, 0)
            if "count" in fault and used >= fault["count"]:
                return None
            self.server.fault_counts[path] = used + 1
            return fault

    def _wait_for_client(self):
        self.connection.settimeout(1.0)
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            try:
                if self.connection.recv(1) == b"":
                    break
            except TimeoutError:
                continue
            except OSError:
                break
        self.close_connection = True

    def _trickle(self, body, pause):
        try:
            for i in range(len(body)):
                self.wfile.write(body[i:i + 1])
                self.wfile.flush()
                time.sleep(pause)
        except OSError:
            self.close_connection = True

    def _send_endless_head(self, mode, pause):
        # An answer whose head never ends: a header line, or an interim 102,
        # every pause, until the client goes away (or 120 s pass).
        self.close_connection = True
        deadline = time.monotonic() + 120
        try:
            if mode == "slowhead":
                self.wfile.write(b"HTTP/1.1 200 OK\r\n")
            while time.monotonic() < deadline:
                self.wfile.write(b"X-Wait: 1\r\n" if mode == "slowhead"
                                 else b"HTTP/1.1 102 Processing\r\n\r\n")
                self.wfile.flush()
                time.sleep(pause)
        except OSError:
            pass

    def _send_endless(self, length=None):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if length is not None:
            self.send_header("Content-Length", str(length))
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        block = b"e" * 65536
        try:
            while True:
                self.wfile.write(block)
                # Bounded, so that a client without a limit fills no disk
                # in the time a test waits.
                time.sleep(0.005)
        except OSError:
            pass

    def do_GET(self):
        with self.server.log_lock:
            self.server.inflight += 1
            inflight = self.server.inflight
        try:
            self._get(inflight)
        finally:
            with self.server.log_lock:
                self.server.inflight -= 1

    def _get(self, inflight):
        parsed = urllib.parse.urlsplit(self.path)
        self._log_request(parsed, inflight)
        path = urllib.parse.unquote(parsed.path)
        query = urllib.parse.parse_qs(parsed.query)
        fault = self._take_fault(path)
        if fault is not None and fault.get("mode") == "status":
            body = b"x" * int(fault["bodySize"]) if "bodySize" in fault else b"fault"
            return self._send_simple(int(fault.get("code", 500)), body)
        if fault is not None and fault.get("mode") == "delay":
            time.sleep(fault.get("ms", 0) / 1000.0)
        if fault is not None and fault.get("mode") == "redirect":
            to = fault.get("to", "/")
            return self._redirect(to if "://" in to else self._base() + to)
        if fault is not None and fault.get("mode") == "endless":
            return self._send_endless(fault.get("length"))
        if fault is not None and fault.get("mode") in ("slowhead", "processing"):
            return self._send_endless_head(fault["mode"], fault.get("ms", 400) / 1000.0)
        if fault is not None and fault.get("mode") == "gzipbomb":
            body = gzip.compress(b"\0" * int(fault.get("size", 8 << 20)))
            return self._send_simple(200, body, {"Content-Encoding": "gzip"})

        if self.server.proxy_auth and parsed.scheme:
            expected = "Basic " + base64.b64encode(self.server.proxy_auth.encode()).decode()
            if self.headers.get("Proxy-Authorization") != expected:
                return self._send_simple(407, b"proxy login", {
                    "Proxy-Authenticate": 'Basic realm="proxy"'})
        if path.startswith("/never/"):
            return self._wait_for_client()

        if path.startswith("/hops/"):
            hops, _, rest = path[len("/hops/"):].partition("/")
            if int(hops) > 0:
                return self._redirect("%s/hops/%d/%s" % (self._base(), int(hops) - 1, rest))
            path = "/" + rest
        if path == "/redirect":
            return self._redirect(self._base() + query.get("to", ["/"])[0])
        if path == "/redirect-to":
            return self._redirect(query.get("url", ["/"])[0])
        if path == "/redirect-relative":
            return self._redirect(query.get("to", ["/"])[0])
        if path.startswith("/loop/"):
            name = path[len("/loop/"):]
            other = "b" if name == "a" else "a"
            return self._redirect(self._base() + "/loop/" + other)
        if path.startswith("/auth/"):
            expected = "Basic " + base64.b64encode(self.server.auth.encode()).decode()
            if self.headers.get("Authorization") != expected:
                return self._send_simple(401, b"login", {
                    "WWW-Authenticate": 'Basic realm="content"'})
            path = path[len("/auth"):]
        mode = None
        for prefix in ("/abort/", "/hold/", "/stallonce/"):
            if path.startswith(prefix):
                mode = prefix.strip("/")
                path = path[len(prefix) - 1:]
        if mode == "stallonce":
            mode = None if self.headers.get("Range") else "hold"
        if fault is not None and fault.get("mode") in ("hold", "cut"):
            mode = "hold" if fault["mode"] == "hold" else "abort"
        if fault is not None and fault.get("mode") in ("trickle", "gzipcut"):
            mode = fault["mode"]

        file_path = self._file_path(path)
        if file_path is None:
            return self._send_simple(404, b"not found")
        with open(file_path, "rb") as f:
            data = f.read()

        start = 0
        rng = self.headers.get("Range")
        if rng and rng.startswith("bytes=") and mode is None:
            first = rng[len("bytes="):].split("-")[0]
            start = min(int(first or 0), len(data))
        body = data[start:]
        if fault is not None and fault.get("mode") == "wrong" and body:
            body = bytes([body[0] ^ 0xff]) + body[1:]
        coded = fault is not None and fault.get("mode") in ("gzip", "gzipcut")
        if coded:
            body = gzip.compress(body)
            mode = "abort" if mode == "gzipcut" else None
        status = 206 if start else 200
        if mode == "trickle":
            status = int(fault.get("code", status))
        self.send_response(status)
        if status == 401:
            self.send_header("WWW-Authenticate", 'Basic realm="content"')
        if start:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, len(data) - 1, len(data)))
        self.send_header("Content-Type", "application/octet-stream")
        if coded:
            self.send_header("Content-Encoding", "gzip")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command == "HEAD":
            return
        if mode is None:
            self.wfile.write(body)
            return
        if mode == "trickle":
            return self._trickle(body, fault.get("ms", 400) / 1000.0)
        self.wfile.write(body[: len(body) // 2])
        self.wfile.flush()
        if mode == "abort":
            self.close_connection = True
            return
        # hold: keep the connection open until the client closes it
        self._wait_for_client()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--auth", default="user:secret")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--log")
    parser.add_argument("--proxy-auth")
    parser.add_argument("--faults")
    args = parser.parse_args()

    class Server(http.server.ThreadingHTTPServer):
        # Clients that open many connections at once (curl --parallel) must
        # not have them dropped and retried seconds later.
        request_queue_size = 256

    server = Server(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.root = args.root
    server.auth = args.auth
    server.tls = bool(args.cert)
    server.log = args.log
    server.log_lock = threading.Lock()
    server.proxy_auth = args.proxy_auth
    server.inflight = 0
    server.faults_file = args.faults
    server.faults_stamp = None
    server.faults = {}
    server.fault_counts = {}
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)

    print(server.server_address[1], flush=True)

    def watch_stdin():
        try:
            sys.stdin.read()
        finally:
            os._exit(0)

    threading.Thread(target=watch_stdin, daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
