#!/usr/bin/python3
"""A small HTTP server on 127.0.0.1 for the XML service's fetch and hostile-document tests.

  http_server.py PORTFILE LOGFILE

Writes its ephemeral port to PORTFILE once listening and a line per request to LOGFILE.
Routes: /ok.xml a document; /redirect-ok to /ok.xml; /redirect-file to a file: URL;
/redirect-https to an https: URL; /endless a body that never ends; anything else 404.
"""
import http.server
import os
import sys

DOCUMENT = b'<?xml version="1.0"?><R a="1"><A>fetched</A></R>'


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        with open(sys.argv[2], "a") as log:
            log.write(self.path + "\n")

    def do_GET(self):
        self.log_message("")
        if self.path == "/ok.xml":
            self.send_response(200)
            self.send_header("Content-Length", str(len(DOCUMENT)))
            self.end_headers()
            self.wfile.write(DOCUMENT)
        elif self.path.startswith("/redirect-"):
            target = {"/redirect-ok": "/ok.xml",
                      "/redirect-file": "file:///etc/hostname",
                      "/redirect-https": "https://127.0.0.1:9/ok.xml"}.get(self.path, "/missing")
            self.send_response(302)
            self.send_header("Location", target)
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif self.path == "/endless":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            chunk = b"<R>" + b"x" * 65536
            try:
                while True:
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
            except (BrokenPipeError, ConnectionResetError):
                pass
        else:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    with open(sys.argv[1] + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(sys.argv[1] + ".tmp", sys.argv[1])
    server.serve_forever()


if __name__ == "__main__":
    main()
