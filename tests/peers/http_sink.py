#!/usr/bin/env python3
"""A loopback HTTP(S) peer that records every request and answers with a
fixed status.

    http_sink.py --record FILE [--status 200] [--cert PEM --key PEM]
                 [--hold-path PATH]

Listens on 127.0.0.1 on a free port and prints "PORT <n>" on its first line
of standard output. Each request becomes one JSON line in the record file
(method, path, headers, body as Base64), written when the request has been
read. A request to --fail-path ("/fail") is answered with 500. A request to --hold-path is recorded but never answered, until the
peer stops. The peer stops when its standard input closes.
"""

import argparse
import base64
import json
import ssl
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--record", required=True)
    parser.add_argument("--status", type=int, default=200)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--hold-path")
    parser.add_argument("--fail-path", default="/fail")
    args = parser.parse_args()

    lock = threading.Lock()
    release = threading.Event()

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *unused):
            pass

        def setup(self):
            # The TLS handshake runs here, on the request's own thread, so a
            # client that is slow to greet never stalls the accepting loop.
            if context is not None:
                self.request.settimeout(60)
                try:
                    self.request.do_handshake()
                except (OSError, ssl.SSLError):
                    self.request.close()
                    raise
            super().setup()

        def handle_any(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length else b""
            entry = {
                "method": self.command,
                "path": self.path,
                "headers": {k.lower(): v for k, v in self.headers.items()},
                "body": base64.b64encode(body).decode("ascii"),
            }
            with lock:
                with open(args.record, "a", encoding="utf-8") as f:
                    f.write(json.dumps(entry) + "\n")
            if args.hold_path and self.path == args.hold_path:
                release.wait()
                return
            reply = b"{}"
            self.send_response(500 if self.path == args.fail_path else args.status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(reply)))
            self.end_headers()
            self.wfile.write(reply)

        do_POST = handle_any
        do_GET = handle_any

    context = None
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)

    class Server(ThreadingHTTPServer):
        daemon_threads = True

        def get_request(self):
            sock, address = self.socket.accept()
            if context is not None:
                sock = context.wrap_socket(sock, server_side=True,
                                           do_handshake_on_connect=False)
            return sock, address

        def handle_error(self, request, client_address):
            pass  # a client that went away is no concern of the test's

    server = Server(("127.0.0.1", 0), Handler)
    print("PORT %d" % server.server_address[1], flush=True)

    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()
    release.set()
    server.shutdown()


if __name__ == "__main__":
    main()
