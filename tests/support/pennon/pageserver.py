#!/usr/bin/env python3
"""The test page on loopback: serves page/ over HTTPS (a certificate made at
start) and plain HTTP, and appends each body POSTed to /report as one line
to the report file (to <report>.progress when POSTed elsewhere). Prints
"https <port> http <port>" once both listen."""
import http.server
import os
import ssl
import subprocess
import sys
import threading

here = os.path.dirname(os.path.abspath(__file__))
folder, report = sys.argv[1], sys.argv[2]
lock = threading.Lock()


class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=os.path.join(here, "page"), **kwargs)

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        # What the page did on the way, for a failure's message.
        path = report if self.path == "/report" else report + ".progress"
        with lock, open(path, "ab") as out:
            out.write(body.replace(b"\n", b" ") + b"\n")
        self.send_response(204)
        self.end_headers()

    def log_message(self, *args):
        pass


def serve(server):
    threading.Thread(target=server.serve_forever, daemon=True).start()


key, cert = os.path.join(folder, "page.key"), os.path.join(folder, "page.crt")
subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                "-days", "1", "-subj", "/CN=localhost"], check=True, capture_output=True)
secure = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
secure.socket = context.wrap_socket(secure.socket, server_side=True)
plain = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
serve(secure)
serve(plain)
print("https %d http %d" % (secure.server_address[1], plain.server_address[1]), flush=True)
threading.Event().wait()
