#!/usr/bin/env python3
# A loopback HTTP server for the picture download tests. Serves the picture file given as the
# first argument at /pic.png and a few misbehaving answers; prints its port on the first line of
# stdout and runs until killed or until stdin closes.
import gzip
import http.server
import socketserver
import sys
import threading
import time

PICTURE = open(sys.argv[1], "rb").read()
# 200 MB of zeros in a few hundred kilobytes: a body that only grows once it is unpacked.
BOMB = gzip.compress(b"\0" * (200 << 20), 9)
# Requests seen per path, for the answers that change from one request to the next.
SEEN = {}
SEEN_LOCK = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, code, body, ctype="image/png"):
        self.send_response(code)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def redirect(self, where):
        self.send_response(302)
        self.send_header("Location", where)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def count(self):
        with SEEN_LOCK:
            SEEN[self.path] = SEEN.get(self.path, 0) + 1
            return SEEN[self.path]

    def do_GET(self):
        path = self.path.split("?")[0]
        try:
            if path.startswith("/pic"):
                self.send_body(200, PICTURE)
            elif path == "/redirect":
                self.redirect("/pic.png")
            elif path == "/to-file":
                self.redirect("file:///etc/hostname")
            elif path.startswith("/hop"):
                n = int(path[4:] or "0")
                self.redirect("/hop%d" % (n + 1))
            elif path == "/empty":
                self.send_body(200, b"")
            elif path == "/text":
                self.send_body(200, b"this is no picture", "text/plain")
            elif path == "/bomb":
                self.send_response(200)
                self.send_header("Content-Type", "image/png")
                self.send_header("Content-Encoding", "gzip")
                self.send_header("Content-Length", str(len(BOMB)))
                self.end_headers()
                self.wfile.write(BOMB)
            elif path == "/busy":
                self.send_body(503, b"busy", "text/plain")
            elif path == "/flaky":
                # 503 on the first request of each link (its query tells them apart), then the picture
                if self.count() == 1:
                    self.send_body(503, b"busy", "text/plain")
                else:
                    self.send_body(200, PICTURE)
            elif path == "/flaky3":
                # 503 on the first three requests of each link, then the picture
                if self.count() <= 3:
                    self.send_body(503, b"busy", "text/plain")
                else:
                    self.send_body(200, PICTURE)
            elif path == "/seen":
                # how many requests the path and query after "?" had (this one not counted)
                asked = self.path.split("?", 1)[1] if "?" in self.path else ""
                with SEEN_LOCK:
                    n = SEEN.get(asked, 0)
                self.send_body(200, str(n).encode(), "text/plain")
            elif path == "/missing":
                self.count()
                self.send_body(404, b"not found", "text/plain")
            elif path == "/endless":
                self.send_response(200)
                self.send_header("Content-Type", "image/png")
                self.end_headers()
                chunk = b"\0" * 65536
                while True:
                    self.wfile.write(chunk)
            elif path == "/slow":
                self.send_response(200)
                self.send_header("Content-Type", "image/png")
                self.send_header("Content-Length", str(len(PICTURE)))
                self.end_headers()
                self.wfile.write(PICTURE[:10])
                self.wfile.flush()
                time.sleep(60)
            else:
                self.send_body(404, b"", "text/plain")
        except (BrokenPipeError, ConnectionResetError):
            pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


server = Server(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
threading.Thread(target=server.serve_forever, daemon=True).start()
sys.stdin.read()   # the test closes our stdin (or kills us) to stop
server.shutdown()
