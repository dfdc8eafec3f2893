"""A local HTTP server for the download tests, on 127.0.0.1 and a port the
system picks. Files come from one folder; the first path part chooses how
the server behaves:

  /plain/NAME       HEAD and byte ranges as a careful server does them
  /norange/NAME     ignores Range: always 200 with the whole body
  /nohead/NAME      answers HEAD with 405
  /slow/NAME        sends the body in small pieces with pauses
  /cut-N/NAME       announces the whole body, sends N bytes and hangs up
  /redirect-K/MODE/NAME   K redirects (302), then MODE/NAME
  /missing/NAME     404

A second server acts as a forward proxy that wants Basic authentication and
serves the same folder. Every request is logged: method, path, Range header,
status and body bytes sent, in the order the requests arrived.
"""
import base64
import http.server
import os
import re
import socketserver
import threading
import time


class _Log:
    def __init__(self):
        self.lock = threading.Lock()
        self.entries = []

    def add(self, **entry):
        """Logs a request as it arrives (so the log keeps the order of
        arrival); returns the entry, to be completed with update."""
        with self.lock:
            self.entries.append(entry)
            return entry

    def update(self, entry, **fields):
        with self.lock:
            entry.update(fields)

    def snapshot(self):
        with self.lock:
            return [dict(e) for e in self.entries]


class _Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = False


def _handler(root, log, proxy_credentials=None):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.0"

        def log_message(self, *args):
            pass

        def _arrived(self):
            self._entry = log.add(method=self.command, path=self.path, range=self.headers.get("Range"),
                                  status=None, sent=0, via_proxy=proxy_credentials is not None,
                                  proxy_auth=self.headers.get("Proxy-Authorization"),
                                  agent=self.headers.get("User-Agent"), accept=self.headers.get("Accept"),
                                  version=self.request_version)

        def _record(self, status, sent):
            log.update(self._entry, status=status, sent=sent)

        def _fail(self, status):
            self.send_response(status)
            self.send_header("Content-Length", "0")
            self.end_headers()
            self._record(status, 0)

        def _serve(self, head):
            self._arrived()
            path = self.path
            if proxy_credentials is not None:
                expected = "Basic " + base64.b64encode(proxy_credentials.encode()).decode()
                if self.headers.get("Proxy-Authorization") != expected:
                    self.send_response(407)
                    self.send_header("Proxy-Authenticate", 'Basic realm="test proxy"')
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    self._record(407, 0)
                    return
                path = re.sub(r"^[a-z]+://[^/]+", "", path)
            parts = path.lstrip("/").split("/")
            if len(parts) < 2:
                return self._fail(404)
            mode, rest = parts[0], parts[1:]
            m = re.fullmatch(r"redirect-(\d+)", mode)
            if m:
                left = int(m.group(1))
                target = ("/redirect-%d/" % (left - 1) if left > 1 else "/") + "/".join(rest)
                self.send_response(302)
                self.send_header("Location", target)
                self.send_header("Content-Length", "0")
                self.end_headers()
                self._record(302, 0)
                return
            name = "/".join(rest)
            file = os.path.join(root, name)
            if mode == "missing" or not os.path.isfile(file):
                return self._fail(404)
            if head and mode == "nohead":
                return self._fail(405)
            size = os.path.getsize(file)
            status, start = 200, 0
            wanted = self.headers.get("Range")
            if wanted and mode not in ("norange",):
                m = re.fullmatch(r"bytes=(\d+)-", wanted.strip())
                if m and int(m.group(1)) < size:
                    status, start = 206, int(m.group(1))
                elif m:
                    return self._fail(416)
            self.send_response(status)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(size - start))
            if status == 206:
                self.send_header("Content-Range", "bytes %d-%d/%d" % (start, size - 1, size))
            if mode != "norange":
                self.send_header("Accept-Ranges", "bytes")
            self.end_headers()
            sent = 0
            if not head:
                count = size - start
                m = re.fullmatch(r"cut-(\d+)", mode)
                if m:
                    count = min(count, int(m.group(1)))
                try:
                    with open(file, "rb") as f:
                        if mode == "slow":
                            f.seek(start)
                            while sent < count:
                                piece = f.read(min(4096, count - sent))
                                self.wfile.write(piece)
                                sent += len(piece)
                                time.sleep(0.05)
                        else:
                            # Straight from the file: a big body is never read into memory first.
                            sent = self.connection.sendfile(f, start, count)
                    self.wfile.flush()
                except (BrokenPipeError, ConnectionResetError):
                    pass
            self._record(status, sent)

        def do_HEAD(self):
            self._serve(True)

        def do_GET(self):
            self._serve(False)

    return Handler


class WebServer:
    """Starts the file server (and, when PROXY_CREDENTIALS "user:password" is
    given, the proxy) on free ports; stop() ends them."""

    def __init__(self, root, proxy_credentials=None):
        self.root = root
        self.log = _Log()
        self._servers = [_Server(("127.0.0.1", 0), _handler(root, self.log))]
        if proxy_credentials:
            self._servers.append(_Server(("127.0.0.1", 0), _handler(root, self.log, proxy_credentials)))
        for server in self._servers:
            threading.Thread(target=server.serve_forever, daemon=True).start()

    @property
    def port(self):
        return self._servers[0].server_address[1]

    @property
    def proxy_port(self):
        return self._servers[1].server_address[1]

    def url(self, mode, name):
        return "http://127.0.0.1:%d/%s/%s" % (self.port, mode, name)

    def requests(self, method=None):
        return [e for e in self.log.snapshot() if method is None or e["method"] == method]

    def stop(self):
        for server in self._servers:
            server.shutdown()
            server.server_close()
