"""The servers measured: the service and the two references, started and stopped here by pid."""

import contextlib
import fcntl
import os
import signal
import socket
import subprocess
import time

from .env import (CORES, H2O, H2O_PORT, LOCK_PATH, LOG_LINE, NGINX_H1_PORT, NGINX_H2_PORT, SERVICE, SERVICE_PORT, WORK,
                  children_of, proc_cpu_seconds, proc_rss_kib)


class Server:
    """A server process and, for the reference, its workers: CPU and RSS summed over all."""

    def __init__(self, name, argv, ports):
        self.name, self.argv, self.ports = name, argv, ports
        self.proc = None

    def pids(self):
        return [self.proc.pid] + children_of(self.proc.pid)

    def cpu(self):
        total = 0.0
        for pid in self.pids():
            with contextlib.suppress(OSError):
                total += proc_cpu_seconds(pid)
        return total

    def rss_kib(self):
        total = 0
        for pid in self.pids():
            with contextlib.suppress(OSError):
                total += proc_rss_kib(pid)
        return total

    def start(self):
        """Starts the server; returns seconds from the fork to the first accepted connection."""
        begin = time.monotonic()
        self.proc = subprocess.Popen(self.argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for port in self.ports:
            while True:
                if self.proc.poll() is not None:
                    raise RuntimeError(f"{self.name} exited with status {self.proc.returncode}")
                try:
                    socket.create_connection(("127.0.0.1", port), timeout=1).close()
                    break
                except OSError:
                    time.sleep(0.0002)
            if port == self.ports[0]:
                elapsed = time.monotonic() - begin
        # The reference's workers start after its listener is open; wait for them so the
        # idle figure is its whole resident size.
        time.sleep(0.3)
        return elapsed

    def stop(self):
        if self.proc and self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.kill(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        self.proc = None


def write_nginx_conf(ping_body):
    root = os.path.join(WORK, "nginx")
    os.makedirs(root, exist_ok=True)
    # Too long for a literal in the configuration: served from a file instead.
    with open(os.path.join(root, "logs.txt"), "w") as f:
        f.write("\n\n".join([LOG_LINE] * 100) + "\n")
    conf = f"""
worker_processes {CORES};
daemon off;
master_process on;
pid {root}/nginx.pid;
error_log {root}/error.log error;
events {{ worker_connections 4096; }}
http {{
    access_log off;
    keepalive_requests 100000000;
    server {{
        listen 127.0.0.1:{NGINX_H1_PORT};
        listen 127.0.0.1:{NGINX_H2_PORT} http2;
        location = /ping {{
            default_type "text/plain; charset=utf-8";
            return 200 "{ping_body}";
        }}
        location = /logs {{
            default_type "text/plain";
            alias {root}/logs.txt;
        }}
    }}
}}
"""
    path = os.path.join(root, "nginx.conf")
    with open(path, "w") as f:
        f.write(conf)
    return path


def write_h2o_conf(ping_body):
    root = os.path.join(WORK, "h2o")
    os.makedirs(root, exist_ok=True)
    with open(os.path.join(root, "ping.txt"), "w") as f:
        f.write(ping_body)
    with open(os.path.join(root, "logs.txt"), "w") as f:
        f.write("\n\n".join([LOG_LINE] * 100) + "\n")
    # Its file handler, the fastest way it has to serve a fixed body, with the content type
    # the service and nginx send and no ETag. Run as root, it serves as nobody: the files are
    # world-readable and nothing is written (no pid file; the error log is its stderr).
    conf = f"""
num-threads: {CORES}
access-log: /dev/null
listen:
  host: 127.0.0.1
  port: {H2O_PORT}
file.etag: OFF
file.mime.addtypes:
  "text/plain; charset=utf-8": .txt
hosts:
  default:
    paths:
      /ping:
        file.file: {root}/ping.txt
      /logs:
        file.file: {root}/logs.txt
"""
    path = os.path.join(root, "h2o.conf")
    with open(path, "w") as f:
        f.write(conf)
    return path


def service_server():
    return Server("service", [SERVICE], [SERVICE_PORT])


def nginx_server():
    return Server("nginx", ["/usr/sbin/nginx", "-p", os.path.join(WORK, "nginx"), "-c", os.path.join(WORK, "nginx", "nginx.conf")],
                  [NGINX_H1_PORT, NGINX_H2_PORT])


def h2o_server():
    return Server("h2o", [H2O, "-c", os.path.join(WORK, "h2o", "h2o.conf")], [H2O_PORT])


# The references: name, server, HTTP/1 port, h2c port.
REFERENCES = [
    ("nginx", nginx_server, NGINX_H1_PORT, NGINX_H2_PORT),
    ("h2o", h2o_server, H2O_PORT, H2O_PORT),
]


@contextlib.contextmanager
def port_lock():
    with open(LOCK_PATH, "w") as f:
        fcntl.flock(f, fcntl.LOCK_EX)
        try:
            yield
        finally:
            fcntl.flock(f, fcntl.LOCK_UN)


@contextlib.contextmanager
def all_servers():
    """The service (under the port lock) and every reference, all stopped on the way out."""
    with port_lock():
        svc = service_server()
        refs = {name: make() for name, make, _, _ in REFERENCES}
        try:
            svc.start()
            for ref in refs.values():
                ref.start()
            yield svc, refs
        finally:
            svc.stop()
            for ref in refs.values():
                ref.stop()
