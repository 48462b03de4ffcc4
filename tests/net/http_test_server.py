#!/usr/bin/env python3
"""A loopback HTTP server for the download tests.

It serves the files under --root and a few scripted replies, records every request as it
arrived (raw bytes) in --log, and prints "PORT <n>" once it listens (and writes it to
--port-file, whole, for a starter that cannot read its output). With --tls CERT KEY it
speaks https. It ends on SIGTERM, on a request for /quit, or on its own after --lifetime
seconds.

Files are served as a common web server serves them: with an ETag and a Last-Modified date,
answering If-None-Match and If-Modified-Since with 304, and a byte range ("Range: bytes=N-",
checked against If-Range) with 206. How it serves them can be changed at start or, while it
runs, by a request for /control?NAME=VALUE&...:
  validators=0  no ETag or Last-Modified, and conditions are ignored
  ranges=0      ranges are ignored: every file comes whole
  cut=N         a file's reply ends after N bytes of its body
  rate=N        a file's body is sent at N bytes a second
Each file reply is noted in --replies as "PATH STATUS BYTES-OF-BODY-SENT".
"""
import argparse
import email.utils
import os
import socket
import ssl
import sys
import threading
import time
import urllib.parse

HTML_404 = b"<html><body><h1>404 Not Found</h1><p>The file is not here.</p></body></html>\n"


def reply(conn, status, headers, body=b""):
    head = "HTTP/1.0 %s\r\n" % status
    for name, value in headers:
        head += "%s: %s\r\n" % (name, value)
    conn.sendall(head.encode("latin-1") + b"\r\n" + body)


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            break
        data += chunk
    return data


class Server:
    def __init__(self, args):
        self.root = args.root
        self.log = args.log
        self.lock = threading.Lock()
        # --alias FROM=TO: a request for the path FROM is answered as TO (a route with
        # its query), so that a program built for a fixed address meets any reply.
        self.aliases = dict(a.split("=", 1) for a in (args.alias or []))
        self.replies = args.replies
        self.options = {"validators": 1, "ranges": 1, "cut": -1, "rate": 0}
        for option in args.option or []:
            name, _, value = option.partition("=")
            self.options[name] = int(value)

    def record(self, raw):
        if not self.log:
            return
        with self.lock, open(self.log, "ab") as f:
            f.write(raw.split(b"\r\n\r\n")[0] + b"\r\n\r\n")

    def handle(self, conn):
        try:
            raw = read_request(conn)
            self.record(raw)
            line = raw.split(b"\r\n", 1)[0].decode("latin-1")
            parts = line.split(" ")
            target = parts[1] if len(parts) > 1 else "/"
            target = self.aliases.get(target, target)
            path, _, query = target.partition("?")
            params = urllib.parse.parse_qs(query)
            headers = {}
            for line in raw.split(b"\r\n")[1:]:
                name, sep, value = line.decode("latin-1").partition(":")
                if sep:
                    headers[name.strip().lower()] = value.strip()
            self.route(conn, path, params, raw, headers)
        except (OSError, ssl.SSLError):
            pass
        finally:
            try:
                if isinstance(conn, ssl.SSLSocket):
                    conn = conn.unwrap()  # close_notify: the end of an HTTP/1.0 body
            except (OSError, ssl.SSLError, ValueError):
                pass
            try:
                conn.close()
            except OSError:
                pass

    def route(self, conn, path, params, raw, headers):
        p = path.split("/")
        if path == "/quit":
            reply(conn, "200 OK", [("Content-Length", 4)], b"bye\n")
            conn.close()
            os._exit(0)
        elif path == "/control":
            for name, values in params.items():
                self.options[name] = int(values[0])
            reply(conn, "200 OK", [("Content-Length", 3)], b"ok\n")
        elif path == "/echo":
            reply(conn, "200 OK", [("Content-Length", len(raw))], raw)
        elif p[1] == "status":  # /status/<code>
            body = b"<html><body>status %s</body></html>\n" % p[2].encode()
            reply(conn, p[2] + " Status", [("Content-Length", len(body))], body)
        elif p[1] == "redirect":  # /redirect/<code>?to=<location>[&cookie=<set-cookie>]
            headers = [("Location", params["to"][0])]
            for c in params.get("cookie", []):
                headers.append(("Set-Cookie", c))
            body = b"moved\n"
            headers.append(("Content-Length", len(body)))
            reply(conn, p[2] + " Moved", headers, body)
        elif p[1] == "chain":  # /chain/<n>: n redirects, then a page
            n = int(p[2])
            if n > 0:
                reply(conn, "302 Found", [("Location", "/chain/%d" % (n - 1)), ("Content-Length", 0)])
            else:
                reply(conn, "200 OK", [("Content-Length", 4)], b"end\n")
        elif path == "/loop":
            reply(conn, "302 Found", [("Location", "loop"), ("Content-Length", 0)])
        elif path == "/nocl":
            reply(conn, "200 OK", [("Content-Type", "application/zip")], b"a body without a length\n")
        elif path == "/other-range":  # a 206 whatever was asked
            reply(conn, "206 Partial Content",
                  [("Content-Range", "bytes 0-4/5"), ("Content-Length", 5)], b"01234")
        elif path == "/cut":
            reply(conn, "200 OK", [("Content-Length", 1000)], b"x" * 500)
        elif path == "/silent":  # the body, then the connection stays open
            reply(conn, "200 OK", [("Content-Length", 5)], b"12345")
            time.sleep(float(params.get("wait", ["30"])[0]))
        elif path == "/silent-header":
            conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n")
            time.sleep(30)
        elif path == "/endless-header":  # header lines that never end
            conn.sendall(b"HTTP/1.0 200 OK\r\n")
            deadline = time.time() + 20
            while time.time() < deadline:
                conn.sendall(b"X-Filler: " + b"f" * 1000 + b"\r\n")
        elif path == "/big":  # /big?size=<n>: n bytes without a length
            reply(conn, "200 OK", [], b"b" * int(params["size"][0]))
        elif path == "/empty":
            pass  # closes without a reply
        elif path == "/slow":  # the body in pieces, each within the time limit
            # ?nolength=1 leaves the length out
            reply(conn, "200 OK", [] if params.get("nolength") else [("Content-Length", 10)])
            for _ in range(10):
                time.sleep(float(params.get("gap", ["0.1"])[0]))
                conn.sendall(b"s")
        else:
            self.serve_file(conn, path, headers)

    def serve_file(self, conn, path, headers):
        rel = urllib.parse.unquote(path).lstrip("/")
        full = os.path.realpath(os.path.join(self.root or "/nonexistent", rel))
        if not (self.root and full.startswith(os.path.realpath(self.root) + os.sep) and os.path.isfile(full)):
            reply(conn, "404 Not Found",
                  [("Content-Length", len(HTML_404)), ("Content-Type", "text/html")], HTML_404)
            return
        st = os.stat(full)
        size = st.st_size
        etag = '"%x-%x"' % (st.st_mtime_ns, size)
        modified = email.utils.formatdate(st.st_mtime, usegmt=True)
        validators = self.options["validators"]
        head = [("Content-Type", "application/zip")]
        if validators:
            head += [("ETag", etag), ("Last-Modified", modified)]
        if self.options["ranges"]:
            head.append(("Accept-Ranges", "bytes"))
        if validators and self.not_modified(headers, etag, st.st_mtime):
            reply(conn, "304 Not Modified", head)
            self.note(path, 304, 0)
            return
        start = self.range_start(headers, etag, modified, size)
        if start is None:
            status, start = "200 OK", 0
            head.append(("Content-Length", size))
        else:
            status = "206 Partial Content"
            head += [("Content-Range", "bytes %d-%d/%d" % (start, size - 1, size)),
                     ("Content-Length", size - start)]
        reply(conn, status, head)
        sent = 0
        cut, rate = self.options["cut"], self.options["rate"]
        began = time.time()
        with open(full, "rb") as f:
            f.seek(start)
            while True:
                want = 1 << 20 if rate <= 0 else max(1, rate // 20)
                if cut >= 0:
                    want = min(want, cut - sent)
                chunk = f.read(want) if want > 0 else b""
                if not chunk:
                    break
                conn.sendall(chunk)
                sent += len(chunk)
                if rate > 0:
                    ahead = began + sent / rate - time.time()
                    if ahead > 0:
                        time.sleep(ahead)
        self.note(path, int(status.split()[0]), sent)

    def not_modified(self, headers, etag, mtime):
        if "if-none-match" in headers:
            tags = [t.strip() for t in headers["if-none-match"].split(",")]
            return etag in tags or "*" in tags
        since = headers.get("if-modified-since")
        if since:
            try:
                return int(mtime) <= email.utils.parsedate_to_datetime(since).timestamp()
            except (TypeError, ValueError):
                return False
        return False

    def range_start(self, headers, etag, modified, size):
        """The first byte of an asked range this server gives, or None for the whole file."""
        wanted = headers.get("range", "")
        if not self.options["ranges"] or not wanted.startswith("bytes="):
            return None
        first, dash, last = wanted[6:].partition("-")
        if not dash or not first.isdigit() or last or int(first) >= size:
            return None
        if "if-range" in headers and headers["if-range"] not in (etag, modified):
            return None
        if not self.options["validators"] and "if-range" in headers:
            return None
        return int(first)

    def note(self, path, status, sent):
        if self.replies:
            with self.lock, open(self.replies, "a") as f:
                f.write("%s %d %d\n" % (path, status, sent))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root")
    ap.add_argument("--log")
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--port-file")
    ap.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    ap.add_argument("--lifetime", type=float, default=300)
    ap.add_argument("--alias", action="append", metavar="FROM=TO")
    ap.add_argument("--replies")
    ap.add_argument("--option", action="append", metavar="NAME=VALUE",
                    help="validators, ranges, cut or rate, as /control sets them")
    args = ap.parse_args()

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((args.host, args.port))
    listener.listen(64)
    context = None
    if args.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls[0], args.tls[1])
    server = Server(args)
    threading.Timer(args.lifetime, lambda: os._exit(0)).start()
    port = listener.getsockname()[1]
    if args.port_file:
        with open(args.port_file + ".part", "w") as f:
            f.write("PORT %d\n" % port)
        os.replace(args.port_file + ".part", args.port_file)
    print("PORT %d" % port, flush=True)

    while True:
        conn, _ = listener.accept()
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if context is not None:
            try:
                conn.settimeout(10)
                conn = context.wrap_socket(conn, server_side=True)
                conn.settimeout(None)
            except (OSError, ssl.SSLError):
                conn.close()
                continue
        threading.Thread(target=server.handle, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
