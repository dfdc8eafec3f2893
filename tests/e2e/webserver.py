"""A local HTTP server for the download tests, on 127.0.0.1 and a port the
system picks. Files come from one folder; the first path part chooses how
the server behaves:

  /plain/NAME       HEAD and byte ranges as a careful server does them
  /norange/NAME     ignores Range: always 200 with the whole body
  /nohead/NAME      answers HEAD with 405
  /slow/NAME        sends the body in small pieces with pauses
  /cut-N/NAME       announces the whole body, sends N bytes and hangs up
  /stall-N/NAME     announces the whole body, sends N bytes, then sends
                    nothing more until the client hangs up (or STALL_LIMIT)
  /bad-K/NAME       the first K bodies of NAME carry damaged bytes in the
                    middle of the file, later ones are good (a range that
                    starts behind the damage is always good)
  /redirect-K/MODE/NAME   K redirects (302), then MODE/NAME
  /elsewhere/MODE/NAME    a redirect to MODE/NAME on the second origin (the
                    same host, another port)
  /auth/NAME        wants Basic authentication with AUTH_CREDENTIALS (401)
  /missing/NAME     404

Two origins serve the folder ("origin" and, on another port, "other"); a
third server, when asked for, acts as a forward proxy that wants Basic
authentication and serves the same folder. Every request is logged: server,
method, path, Range and Authorization headers, status and body bytes sent,
in the order the requests arrived.

Everything listens on 127.0.0.1 only. Every wait is bounded, and the servers
stop by themselves after LIFETIME seconds if nobody stops them.
"""
import base64
import http.server
import os
import re
import socketserver
import threading
import select
import time

AUTH_CREDENTIALS = "mirror:m1rr0r"
# A stalled body is held at most this long; a client that keeps waiting
# longer has no working time-out.
STALL_LIMIT = 90.0
# The servers end by themselves this long after they started.
LIFETIME = 900.0
# Where a damaged body's bad bytes lie: DAMAGE bytes from the middle of the file.
DAMAGE = 64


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


class _Shared:
    """What the servers of one WebServer share: the log, the damaged-body
    counters, the second origin's port and the stop signal."""

    def __init__(self):
        self.log = _Log()
        self.lock = threading.Lock()
        self.bad_served = {}
        self.other_port = None
        self.stopping = threading.Event()

    def damaged(self, name, limit):
        """Whether this body of NAME is one of the first LIMIT (counted)."""
        with self.lock:
            count = self.bad_served.get(name, 0)
            self.bad_served[name] = count + 1
            return count < limit


def _damage(data, offset, size):
    """DATA (the file's bytes from OFFSET on) with the bytes of the damaged
    stretch inverted."""
    first = size // 2
    data = bytearray(data)
    for at in range(max(first, offset), min(first + DAMAGE, offset + len(data))):
        data[at - offset] ^= 0xFF
    return bytes(data)


def _handler(root, shared, server_name, proxy_credentials=None):
    log = shared.log

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.0"

        def log_message(self, *args):
            pass

        def _arrived(self):
            self._entry = log.add(server=server_name, method=self.command, path=self.path,
                                  range=self.headers.get("Range"), authorization=self.headers.get("Authorization"),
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
                return self._redirect(("/redirect-%d/" % (left - 1) if left > 1 else "/") + "/".join(rest))
            if mode == "elsewhere":
                return self._redirect("http://127.0.0.1:%d/%s" % (shared.other_port, "/".join(rest)))
            if mode == "auth":
                expected = "Basic " + base64.b64encode(AUTH_CREDENTIALS.encode()).decode()
                if self.headers.get("Authorization") != expected:
                    self.send_response(401)
                    self.send_header("WWW-Authenticate", 'Basic realm="test mirror"')
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    self._record(401, 0)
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
                m = re.fullmatch(r"(cut|stall)-(\d+)", mode)
                if m:
                    count = min(count, int(m.group(2)))
                bad = re.fullmatch(r"bad-(\d+)", mode)
                try:
                    with open(file, "rb") as f:
                        if bad and shared.damaged(name, int(bad.group(1))):
                            f.seek(start)
                            self.wfile.write(_damage(f.read(count), start, size))
                            sent = count
                        elif mode == "slow":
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
                    if mode.startswith("stall-"):
                        log.update(self._entry, stall_end=self._hold())
                except (BrokenPipeError, ConnectionResetError):
                    pass
            self._record(status, sent)

        def _redirect(self, target):
            self.send_response(302)
            self.send_header("Location", target)
            self.send_header("Content-Length", "0")
            self.end_headers()
            self._record(302, 0)

        def _hold(self):
            """Sends nothing until the client hangs up ("client"), the
            servers stop or STALL_LIMIT passes ("server")."""
            deadline = time.monotonic() + STALL_LIMIT
            while not shared.stopping.is_set():
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                readable, _, _ = select.select([self.connection], [], [], min(left, 0.5))
                if readable:
                    try:
                        if not self.connection.recv(4096):
                            return "client"
                    except OSError:
                        return "client"
            return "server"

        def do_HEAD(self):
            self._serve(True)

        def do_GET(self):
            self._serve(False)

    return Handler


class WebServer:
    """Starts the two origins (and, when PROXY_CREDENTIALS "user:password" is
    given, the proxy) on free ports of 127.0.0.1; stop() ends them, and they
    end by themselves after LIFETIME seconds."""

    def __init__(self, root, proxy_credentials=None, lifetime=LIFETIME):
        self.root = root
        self._shared = _Shared()
        self.log = self._shared.log
        self._servers = [_Server(("127.0.0.1", 0), _handler(root, self._shared, "origin")),
                         _Server(("127.0.0.1", 0), _handler(root, self._shared, "other"))]
        self._shared.other_port = self._servers[1].server_address[1]
        if proxy_credentials:
            self._servers.append(_Server(("127.0.0.1", 0), _handler(root, self._shared, "proxy", proxy_credentials)))
        self._stop_lock = threading.Lock()
        self._stopped = False
        for server in self._servers:
            threading.Thread(target=server.serve_forever, daemon=True).start()
        self._timer = threading.Timer(lifetime, self.stop)
        self._timer.daemon = True
        self._timer.start()

    @property
    def port(self):
        return self._servers[0].server_address[1]

    @property
    def other_port(self):
        return self._servers[1].server_address[1]

    @property
    def proxy_port(self):
        return self._servers[2].server_address[1]

    def url(self, mode, name, credentials=None):
        userinfo = credentials + "@" if credentials else ""
        return "http://%s127.0.0.1:%d/%s/%s" % (userinfo, self.port, mode, name)

    def requests(self, method=None, server=None):
        return [e for e in self.log.snapshot()
                if (method is None or e["method"] == method) and (server is None or e["server"] == server)]

    def stop(self):
        with self._stop_lock:
            if self._stopped:
                return
            self._stopped = True
        self._timer.cancel()
        self._shared.stopping.set()
        for server in self._servers:
            server.shutdown()
            server.server_close()
