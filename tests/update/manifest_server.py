#!/usr/bin/env python3
"""Loopback HTTP server for the update check tests: serves manifests and misbehaves on request.

Prints the port it listens on (127.0.0.1 only), then serves until killed. With a certificate and
key given, a second server speaks TLS: it serves /valid and redirects any other path to the plain one (its port is
printed on the same line).
"""
import http.server
import json
import socketserver
import ssl
import sys
import threading
import time

VALID = {"version": "9.9.9", "notes": "修复若干问题\n- 更快", "published": "2026-11-05",
         "download_url": "https://example.invalid/setup.exe", "size": 12345678}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, status, body, content_type="application/json"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        path = self.path
        if path == "/valid":
            self.send_body(200, json.dumps(VALID, ensure_ascii=False).encode("utf-8"))
        elif path == "/bom":
            self.send_body(200, b"\xef\xbb\xbf" + json.dumps({"version": "2.0.28"}).encode())
        elif path == "/agent":
            agent = self.headers.get("User-Agent", "")
            self.send_body(200, json.dumps({"version": "1.0.0", "notes": agent}).encode())
        elif path == "/html":
            self.send_body(200, "<html><body>登录</body></html>".encode("utf-8"), "text/html")
        elif path == "/missing":
            self.send_body(404, b"not here", "text/plain")
        elif path == "/moved":
            self.send_response(302)
            self.send_header("Location", "/valid")
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif path == "/to-file":
            self.send_response(302)
            self.send_header("Location", "file:///etc/hostname")
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif path == "/endless":
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.end_headers()
            chunk = b" " * 65536
            try:
                while True:
                    self.wfile.write(chunk)
            except OSError:
                pass
        elif path == "/drip":
            # Answers, then sends one byte every 0.2 s for 5 s: never quiet long enough for a
            # per-read time-out, done only long after the whole check should have given up.
            self.close_connection = True
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Connection", "close")
            self.end_headers()
            try:
                for _ in range(25):
                    self.wfile.write(b" ")
                    self.wfile.flush()
                    time.sleep(0.2)
            except OSError:
                pass
        elif path == "/html-reason":
            # A 404 whose reason phrase carries a link and a picture.
            body = b"gone"
            self.send_response(404, '<a href="http://127.0.0.1/x">Not Found</a> <img src="http://127.0.0.1/p.png"> '
                                    '[click](http://127.0.0.1/y) ![pic](http://127.0.0.1/q.png) www.example.com')
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        elif path == "/silent":
            # Reads the request and never answers, until the client gives up.
            try:
                while self.rfile.read(1):
                    pass
            except OSError:
                pass
            time.sleep(0.1)
        else:
            self.send_body(404, b"", "text/plain")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


class Redirect(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    plain_port = 0

    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.path == "/valid":
            body = json.dumps(VALID).encode()
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        # Any other path: down to plain http, which the client must refuse.
        self.send_response(302)
        self.send_header("Location", "http://127.0.0.1:%d/valid" % Redirect.plain_port)
        self.send_header("Content-Length", "0")
        self.end_headers()


def main():
    plain = Server(("127.0.0.1", 0), Handler)
    ports = [str(plain.server_address[1])]
    threading.Thread(target=plain.serve_forever, daemon=True).start()
    if len(sys.argv) == 3:
        Redirect.plain_port = plain.server_address[1]
        secure = Server(("127.0.0.1", 0), Redirect)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[1], sys.argv[2])
        secure.socket = context.wrap_socket(secure.socket, server_side=True)
        ports.append(str(secure.server_address[1]))
        threading.Thread(target=secure.serve_forever, daemon=True).start()
    print(" ".join(ports), flush=True)
    try:
        sys.stdin.read()   # ends when the test closes our input or kills us
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
