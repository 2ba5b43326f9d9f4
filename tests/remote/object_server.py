#!/usr/bin/env python3
"""A small HTTP server of the remote tests: serves the files of a directory
with single byte ranges, ETags and If-Match, and misbehaves on request.

usage: object_server.py DIRECTORY
Prints the port it listens on (loopback) as its first line. A path's first
part names the behaviour, the rest the file: /ok/NAME serves NAME well;
/drop/ closes every other connection unanswered; /full/ answers 200 with
the whole body; /badrange/ sends a Content-Range one byte off; /short/
sends fewer bytes than it announces; /shortonce/ does so once per file;
/replace/ serves other bytes under another ETag after the first request;
/busy/ answers 503 to the first request of each file; /slow/ waits a
bounded moment before answering; /noetag/ sends Last-Modified only.
GET /_counts gives "requests bytes" served since the last GET /_reset.
"""
import email.utils
import http.server
import os
import re
import sys
import threading
import time

LOCK = threading.Lock()
COUNTS = {"requests": 0, "bytes": 0}
SEEN = {}
SLOW_SECONDS = 0.3


def seen(key):
    with LOCK:
        SEEN[key] = SEEN.get(key, 0) + 1
        return SEEN[key]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Headers and body leave at once, not held for the peer's delayed ACK.
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def plain(self, status, text):
        body = text.encode()
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path == "/_counts":
            with LOCK:
                text = "%d %d" % (COUNTS["requests"], COUNTS["bytes"])
            return self.plain(200, text)
        if self.path == "/_reset":
            with LOCK:
                COUNTS["requests"] = COUNTS["bytes"] = 0
                SEEN.clear()
            return self.plain(200, "reset")
        parts = self.path.split("/", 2)
        if len(parts) < 3:
            return self.plain(404, "no such file")
        mode, name = parts[1], parts[2]
        path = os.path.join(self.server.root, name)
        if not os.path.isfile(path):
            return self.plain(404, "no such file")
        count = seen((mode, name))
        with LOCK:
            COUNTS["requests"] += 1
        if mode == "drop" and count % 2 == 1:
            self.close_connection = True
            self.connection.shutdown(2)
            return
        if mode == "busy" and count == 1:
            return self.plain(503, "busy")
        if mode == "slow":
            time.sleep(SLOW_SECONDS)
        with open(path, "rb") as f:
            data = f.read()
        etag = '"%x-%d"' % (int(os.stat(path).st_mtime_ns), len(data))
        if mode == "replace" and count > 1:
            data = bytes(b ^ 0x5A for b in data)
            etag = '"replaced-%d"' % len(data)
        modified = email.utils.formatdate(os.stat(path).st_mtime, usegmt=True)
        wanted = self.headers.get("If-Match")
        if wanted is not None and wanted != etag:
            return self.plain(412, "precondition failed")
        match = re.fullmatch(r"bytes=(\d+)-(\d+)", self.headers.get("Range", ""))
        if match is None or mode == "full":
            return self.send_body(200, data, None, etag, modified, mode)
        first, last = int(match.group(1)), int(match.group(2))
        if first >= len(data):
            self.send_response(416)
            self.send_header("Content-Range", "bytes */%d" % len(data))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        last = min(last, len(data) - 1)
        shown = first + 1 if mode == "badrange" else first
        content_range = "bytes %d-%d/%d" % (shown, last, len(data))
        self.send_body(206, data[first:last + 1], content_range, etag, modified,
                       mode, count)

    def send_body(self, status, body, content_range, etag, modified, mode,
                  count=0):
        self.send_response(status)
        if content_range is not None:
            self.send_header("Content-Range", content_range)
        self.send_header("Content-Length", str(len(body)))
        if mode != "noetag":
            self.send_header("ETag", etag)
        self.send_header("Last-Modified", modified)
        self.send_header("Accept-Ranges", "bytes")
        self.end_headers()
        cut = mode == "short" or (mode == "shortonce" and count == 1)
        if cut and len(body) > 1:
            body = body[: len(body) // 2]
            self.close_connection = True
        try:
            self.wfile.write(body)
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            return
        with LOCK:
            COUNTS["bytes"] += len(body)
        if cut:
            self.connection.shutdown(2)


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.root = sys.argv[1]
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
