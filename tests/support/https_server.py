#!/usr/bin/env python3
"""A small HTTPS server for the update tests, on loopback only.

Serves files from a folder; a routes file (JSON, read at every request)
changes what a path answers:
  {"/path": {"file": "name", "status": 302, "location": "http://...",
             "cut": 100, "endless": true}}
"cut" sends only that many bytes of the file after announcing its full
length; "endless" streams zeros without end; "drip" announces the file's
length and then sends one byte every that many seconds. Prints the port it listens on,
then serves until killed.
"""
import http.server
import json
import os
import ssl
import sys
import time


def main():
    cert, key, root, routes = sys.argv[1:5]

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_GET(self):
            try:
                with open(routes) as f:
                    table = json.load(f)
            except (OSError, ValueError):
                table = {}
            path = self.path.split("?", 1)[0]
            route = table.get(path, {})
            status = route.get("status", 200)
            if "location" in route:
                self.send_response(status)
                self.send_header("Location", route["location"])
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if route.get("endless"):
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.end_headers()
                chunk = b"\0" * 65536
                try:
                    while True:
                        self.wfile.write(chunk)
                except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                    return
            name = route.get("file", path.lstrip("/"))
            if "drip" in route:
                self.send_response(200)
                self.send_header("Content-Length", "1000000")
                self.end_headers()
                try:
                    while True:
                        self.wfile.write(b"\0")
                        self.wfile.flush()
                        time.sleep(route["drip"])
                except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                    return
            full = os.path.realpath(os.path.join(root, name))
            if not full.startswith(os.path.realpath(root) + os.sep) or not os.path.isfile(full):
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            with open(full, "rb") as f:
                body = f.read()
            self.send_response(status)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            cut = route.get("cut")
            self.wfile.write(body if cut is None else body[:cut])
            if cut is not None:
                self.wfile.flush()
                self.close_connection = True
                try:
                    self.connection.shutdown(2)
                except OSError:
                    pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
