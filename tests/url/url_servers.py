#!/usr/bin/env python3
"""url_servers.py - the HTTP and FTP servers the URL tests read from, on 127.0.0.1 with
ephemeral ports, run in the background between the tests' setup and cleanup.

  url_servers.py start STATE ROOT   start both, serving ROOT read-only; returns once they listen
  url_servers.py stop STATE         stop them

STATE receives http.port, ftp.port and requests.log: one line per request received, "GET /path"
or "RETR /path", so that a test can tell a download from an open served by its cache.
HTTP paths below /truncated/ announce the whole file and send half of it before closing.
"""
import http.server
import logging
import os
import signal
import subprocess
import sys
import threading
import time

LIFETIME_SECONDS = 1800  # an interrupted run never leaves the servers behind for long
START_SECONDS = 15


def state_file(state, name):
    return os.path.join(state, name)


def write_atomically(path, text):
    with open(path + ".tmp", "w") as out:
        out.write(text)
    os.replace(path + ".tmp", path)


def serve(state, root):
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import FTPHandler
    from pyftpdlib.servers import FTPServer

    lock = threading.Lock()
    log = open(state_file(state, "requests.log"), "a", buffering=1)

    def record(line):
        with lock:
            log.write(line + "\n")
            log.flush()

    class HttpHandler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, directory=root, **kwargs)

        def log_message(self, *args):
            pass

        def do_GET(self):
            record("GET " + self.path)
            if self.path.startswith("/truncated/"):
                path = self.translate_path(self.path[len("/truncated"):])
                try:
                    with open(path, "rb") as source:
                        data = source.read()
                except OSError:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data[: len(data) // 2])
                self.wfile.flush()
                self.close_connection = True
                return
            super().do_GET()

    class FtpHandler(FTPHandler):
        def ftp_RETR(self, file):
            record("RETR " + self.fs.fs2ftp(file))
            return super().ftp_RETR(file)

    logging.basicConfig(filename=state_file(state, "servers.log"), level=logging.WARNING)
    authorizer = DummyAuthorizer()
    authorizer.add_anonymous(root)  # read-only: list and retrieve
    FtpHandler.authorizer = authorizer
    ftp = FTPServer(("127.0.0.1", 0), FtpHandler)
    web = http.server.ThreadingHTTPServer(("127.0.0.1", 0), HttpHandler)
    web.daemon_threads = True
    threading.Thread(target=web.serve_forever, daemon=True).start()

    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    threading.Timer(LIFETIME_SECONDS, lambda: os._exit(0)).start()
    write_atomically(state_file(state, "http.port"), str(web.server_address[1]))
    write_atomically(state_file(state, "ftp.port"), str(ftp.socket.getsockname()[1]))
    ftp.serve_forever(timeout=0.2)  # wakes often enough to stop at once


def running(pid):
    try:
        os.kill(pid, 0)
    except OSError:
        return False
    # An exited server waits as a zombie until init reaps it, which may take a while.
    try:
        with open("/proc/%d/stat" % pid) as source:
            return source.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return True


def stop(state):
    try:
        with open(state_file(state, "pid")) as source:
            pid = int(source.read())
    except (OSError, ValueError):
        return 0
    if running(pid):
        os.kill(pid, signal.SIGTERM)
        deadline = time.time() + 5
        while running(pid) and time.time() < deadline:
            time.sleep(0.05)
    for name in ("pid", "http.port", "ftp.port"):
        try:
            os.remove(state_file(state, name))
        except OSError:
            pass
    return 0


def start(state, root):
    os.makedirs(state, exist_ok=True)
    stop(state)
    for name in ("requests.log", "servers.log"):
        try:
            os.remove(state_file(state, name))
        except OSError:
            pass
    with open(state_file(state, "servers.log"), "ab") as output:
        child = subprocess.Popen(
            [sys.executable, os.path.abspath(__file__), "serve", state, root],
            stdin=subprocess.DEVNULL, stdout=output, stderr=output,
            start_new_session=True, close_fds=True)
    write_atomically(state_file(state, "pid"), str(child.pid))
    deadline = time.time() + START_SECONDS
    while time.time() < deadline:
        if all(os.path.exists(state_file(state, n)) for n in ("http.port", "ftp.port")):
            print("servers: http port %s, ftp port %s" % (
                open(state_file(state, "http.port")).read(),
                open(state_file(state, "ftp.port")).read()))
            return 0
        if child.poll() is not None:
            break
        time.sleep(0.05)
    sys.stderr.write("url_servers: the servers did not start; see %s\n"
                     % state_file(state, "servers.log"))
    stop(state)
    return 1


def main(argv):
    if len(argv) == 4 and argv[1] == "start":
        return start(argv[2], argv[3])
    if len(argv) == 4 and argv[1] == "serve":
        serve(argv[2], argv[3])
        return 0
    if len(argv) == 3 and argv[1] == "stop":
        return stop(argv[2])
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
