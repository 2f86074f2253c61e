"""A real Squid on 127.0.0.1 with urldb as its external ACL helper, and a
small origin server, for the tests of `urldb serve --squid`.

Everything lives in one temporary directory (configuration, cache and log
folders, the error page, a hosts file naming the test hosts) and on ports
chosen free at run time; stop() ends Squid, its helpers and the origin."""

import http.client
import http.server
import os
import shutil
import signal
import socket
import subprocess
import threading
import time

SQUID = shutil.which("squid") or ("/usr/sbin/squid" if os.path.exists("/usr/sbin/squid") else None)
DENIED_MARK = "urldb-denied:"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class _Origin(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        body = ("origin " + self.path + "\n").encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        # Cached only by a proxy started with cache_origin (the benchmark's).
        self.send_header("Cache-Control", "max-age=3600")
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class Origin:
    """An HTTP/1.1 origin on 127.0.0.1 that answers 200 to every GET."""

    def __init__(self):
        self.port = free_port()
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", self.port), _Origin)
        self.server.daemon_threads = True
        # A client gone before its answer (wrk at the end of a run) is no error here.
        self.server.handle_error = lambda request, address: None
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class Squid:
    def __init__(self, workdir, helper_command, hosts, concurrency=64, children=1, external_acl=True,
                 cache_origin=False):
        self.dir = workdir
        self.port = free_port()
        os.chmod(workdir, 0o777)
        errors = os.path.join(workdir, "errors")
        os.makedirs(errors, exist_ok=True)
        templates = "/usr/share/squid/errors/templates"
        for name in os.listdir(templates):
            shutil.copy(os.path.join(templates, name), errors)
        with open(os.path.join(errors, "ERR_URLDB_DENIED"), "w") as f:
            f.write("<html><body><p>" + DENIED_MARK + " %o</p></body></html>\n")
        hosts_file = os.path.join(workdir, "hosts")
        with open(hosts_file, "w") as f:
            f.write("".join("127.0.0.1 %s\n" % h for h in hosts))
        self.cache_log = os.path.join(workdir, "cache.log")
        conf = [
            "http_port 127.0.0.1:%d" % self.port,
            "pid_filename %s" % os.path.join(workdir, "squid.pid"),
            "cache_log %s" % self.cache_log,
            "access_log stdio:%s" % os.path.join(workdir, "access.log"),
            "coredump_dir %s" % workdir,
            "error_directory %s" % errors,
            "hosts_file %s" % hosts_file,
            "dns_nameservers 127.0.0.1",
            "cache_mem 8 MB",
            "shutdown_lifetime 0 seconds",
            "max_filedescriptors 4096",
        ]
        if not cache_origin:
            conf.append("cache deny all")
        if external_acl:
            conf += [
                "external_acl_type urldb ttl=0 negative_ttl=0 cache=0 children-max=%d children-startup=%d "
                "concurrency=%d %%URI %s" % (children, children, concurrency, helper_command),
                "acl urldb_blocked external urldb",
                "deny_info ERR_URLDB_DENIED urldb_blocked",
                "http_access deny urldb_blocked",
            ]
        conf.append("http_access allow all")
        if os.geteuid() == 0:
            conf.append("cache_effective_user proxy")
        self.conf = os.path.join(workdir, "squid.conf")
        with open(self.conf, "w") as f:
            f.write("\n".join(conf) + "\n")
        self.process = subprocess.Popen([SQUID, "-N", "-f", self.conf], stdout=subprocess.DEVNULL,
                                        stderr=open(os.path.join(workdir, "squid.stderr"), "w"),
                                        start_new_session=True)
        deadline = time.time() + 30
        while time.time() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError("squid exited at start: " + self.log_tail())
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=0.5):
                    return
            except OSError:
                time.sleep(0.1)
        raise RuntimeError("squid did not listen within 30 s: " + self.log_tail())

    def log_tail(self, lines=15):
        try:
            with open(self.cache_log, errors="replace") as f:
                return "".join(f.readlines()[-lines:])
        except OSError:
            try:
                with open(os.path.join(self.dir, "squid.stderr"), errors="replace") as f:
                    return "(no cache.log) " + "".join(f.readlines()[-lines:])
            except OSError:
                return "(no cache.log)"

    def log_text(self):
        try:
            with open(self.cache_log, errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def stop(self):
        if self.process.poll() is None:
            try:
                os.killpg(self.process.pid, signal.SIGTERM)
                self.process.wait(timeout=15)
            except (subprocess.TimeoutExpired, ProcessLookupError):
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()


class ProxyClient:
    """One keep-alive connection to the proxy; get() returns (status, body)."""

    def __init__(self, port):
        self.port = port
        self.conn = None

    def get(self, url, attempts=3):
        for attempt in range(attempts):
            try:
                if self.conn is None:
                    self.conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=20)
                self.conn.request("GET", url)
                response = self.conn.getresponse()
                body = response.read().decode(errors="replace")
                if response.getheader("Connection", "").lower() == "close":
                    self.close()
                return response.status, body
            except (OSError, http.client.HTTPException):
                self.close()
                if attempt + 1 == attempts:
                    raise
        raise AssertionError("unreachable")

    def connect(self, authority):
        """The status of a CONNECT to `authority` ("host:port") through the
        proxy, on a connection of its own."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=20) as s:
            s.sendall(("CONNECT %s HTTP/1.1\r\nHost: %s\r\n\r\n" % (authority, authority)).encode())
            head = b""
            while b"\r\n" not in head:
                chunk = s.recv(4096)
                if not chunk:
                    break
                head += chunk
        return int(head.split(b" ", 2)[1]) if head.startswith(b"HTTP/") else 0

    def close(self):
        if self.conn is not None:
            self.conn.close()
            self.conn = None
