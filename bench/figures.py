#!/usr/bin/python3
"""Measures the service side by side with the reference tools and writes bench/RESULTS.md.

The load figures compare the service with two reference servers, nginx and h2o, each serving
the same 64-byte reply (and the same /logs body); every pair of runs alternates the service and
each reference in turn, and each reference gets its own rows.

Every server is started here and stopped here by its pid; load goes to 127.0.0.1 only and
every run is bounded in time or count. The service's port is shared with other test runs,
so it is held under /tmp/orvane-port.lock for each figure and for no longer.

Environment: BUILD (build folder, default build/release), DIGEST_BUILD (a build that allows
files of DIGEST_MIB MiB, for the digest figure; default BUILD-digest, made by bench/run.sh), DURATION (seconds per load run,
default 10), PAIRS (default 3), CAPTURE_LINES (default 10000000), DIGEST_MIB (default 1024),
CYCLES (launch+stop cycles per run, default 300), IDLE_WATCH (seconds the idle service is watched for wake-ups, default 60),
CLOSE_REQUESTS (requests per new-connection run, default 30000), ONLY (comma-separated figure keys).
"""

import contextlib
import fcntl
import http.client
import json
import os
import platform
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

import idle_memory  # beside this script

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(os.environ.get("BUILD", os.path.join(ROOT, "build", "release")))
SERVICE = os.path.join(BUILD, "src", "orvane-helper-service")
DEMO = os.path.join(BUILD, "orvane-demo-program")
# The service refuses a file of another size than the allowed program's unread, so the digest
# figure runs a build whose allowed size is the input's.
DIGEST_SERVICE = os.path.join(os.path.abspath(os.environ.get("DIGEST_BUILD", BUILD + "-digest")), "src",
                              "orvane-helper-service")
DURATION = int(os.environ.get("DURATION", "10"))
PAIRS = int(os.environ.get("PAIRS", "3"))
CAPTURE_LINES = int(os.environ.get("CAPTURE_LINES", "10000000"))
DIGEST_MIB = int(os.environ.get("DIGEST_MIB", "1024"))
CYCLES = int(os.environ.get("CYCLES", "300"))
IDLE_WATCH = int(os.environ.get("IDLE_WATCH", "60"))
CLOSE_REQUESTS = int(os.environ.get("CLOSE_REQUESTS", "30000"))
ONLY = set(filter(None, os.environ.get("ONLY", "").split(",")))
RESULTS = os.environ.get("RESULTS", os.path.join(ROOT, "bench", "RESULTS.md"))

SERVICE_PORT = 47890
NGINX_H1_PORT = 47990
NGINX_H2_PORT = 47991
H2O_PORT = 47992  # h2o takes HTTP/1.x and h2c (prior knowledge) on one port
LOCK_PATH = "/tmp/orvane-port.lock"
H2O = "/usr/bin/h2o"
CLK_TCK = os.sysconf("SC_CLK_TCK")
CORES = os.cpu_count() or 1

WORK = tempfile.mkdtemp(prefix="orvane-bench-")
os.chmod(WORK, 0o755)  # the reference's workers run as another user and read the logs body here
PING_BODY = ""  # the allowed digest, read from the service's own /ping
LOG_LINE = "L" * 80


# ---------------------------------------------------------------- processes and /proc


def proc_cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLK_TCK  # utime + stime


def proc_rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def children_of(pid):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except OSError:
            continue
        if ppid == pid:
            found.append(int(entry))
    return found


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


def write_nginx_conf():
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
            return 200 "{PING_BODY}";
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


def write_h2o_conf():
    root = os.path.join(WORK, "h2o")
    os.makedirs(root, exist_ok=True)
    with open(os.path.join(root, "ping.txt"), "w") as f:
        f.write(PING_BODY)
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
    return Server("nginx", ["/usr/sbin/nginx", "-p", os.path.join(WORK, "nginx"), "-c", NGINX_CONF],
                  [NGINX_H1_PORT, NGINX_H2_PORT])


def h2o_server():
    return Server("h2o", [H2O, "-c", H2O_CONF], [H2O_PORT])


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


# ---------------------------------------------------------------- HTTP helpers


def request(conn, method, path, body=None):
    headers = {"Host": "127.0.0.1"}
    if body is not None:
        headers["Content-Type"] = "application/json"
    conn.request(method, path, body=body, headers=headers)
    reply = conn.getresponse()
    return reply.status, reply.read()


def connect():
    return http.client.HTTPConnection("127.0.0.1", SERVICE_PORT, timeout=600)


def start_body(path, arg):
    return json.dumps({"path": path, "arg": arg})


def fill_log(conn):
    """Leaves the log holding 100 entries of 80 bytes."""
    text = "\\n".join([LOG_LINE] * 100) + "\\n"
    status, body = request(conn, "POST", "/start", start_body(DEMO, "stderr:" + text))
    assert status == 200 and body == b"", (status, body)
    for _ in range(500):
        _, logs = request(conn, "GET", "/logs")
        if logs.count(LOG_LINE.encode()) == 100:
            break
        time.sleep(0.01)
    request(conn, "POST", "/stop")


# ---------------------------------------------------------------- load clients


def run_client(argv):
    out = subprocess.run(argv, capture_output=True, text=True, timeout=DURATION + 120)
    if out.returncode != 0:
        raise RuntimeError(f"{argv[0]} failed: {out.stderr.strip()[:500]}")
    return out.stdout


def parse_h2load(text):
    rps = float(re.search(r"finished in [\d.]+m?s, ([\d.]+) req/s", text).group(1))
    m = re.search(r"requests: (\d+) total, \d+ started, (\d+) done, (\d+) succeeded, (\d+) failed", text)
    done, ok, failed = int(m.group(2)), int(m.group(3)), int(m.group(4))
    if failed or ok == 0:
        raise RuntimeError(f"h2load: {failed} failed of {done}")
    return {"rps": rps, "requests": ok}


def to_ms(value, unit):
    return float(value) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[unit]


def parse_wrk(text):
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", text).group(1))
    count = int(re.search(r"(\d+) requests in", text).group(1))
    p99 = re.search(r"99%\s+([\d.]+)(us|ms|s)\b", text)
    bad = re.search(r"Non-2xx or 3xx responses: (\d+)", text)
    if bad:
        raise RuntimeError(f"wrk: {bad.group(1)} non-2xx replies")
    errors = re.search(r"Socket errors: .*", text)
    return {"rps": rps, "requests": count, "p99_ms": to_ms(*p99.groups()) if p99 else None,
            "socket_errors": errors.group(0) if errors else ""}


def load_client(kind, url):
    d = str(DURATION)
    if kind == "wrk":
        return parse_wrk(run_client(["wrk", "-t1", "-c50", f"-d{d}s", "--latency", url]))
    if kind == "h1":
        return parse_h2load(run_client(["h2load", "--h1", "-c50", "-m1", "-D", d, url]))
    if kind == "h2c":
        return parse_h2load(run_client(["h2load", "-c50", "-m10", "-D", d, url]))
    if kind == "close":
        # h2load's timed mode does not end when every connection is closed by the server.
        return parse_h2load(run_client(["h2load", "--h1", "-c50", "-m1", "-n", str(CLOSE_REQUESTS),
                                        "-H", "Connection: close", url]))
    raise ValueError(kind)


# ---------------------------------------------------------------- recording


class Figures:
    def __init__(self):
        self.rows = []     # (figure, how, service, reference, ratio per pair, target, met)
        self.notes = []
        self.rss = {}

    def add(self, figure, unit, service, reference, ratios, target, met, ref_name):
        self.rows.append((figure, unit, service, reference, ratios, target, met, ref_name))
        print(f"{figure}: service {fmt_series(service)} {ref_name} {fmt_series(reference)} "
              f"ratios {' '.join(f'{r:.2f}' for r in ratios)} -> {'met' if met else 'NOT met'}", flush=True)


def fmt_num(v):
    if v is None:
        return "-"
    if abs(v) >= 1000:
        return f"{v:,.0f}"
    if abs(v) >= 10:
        return f"{v:.1f}"
    return f"{v:.3g}"


def fmt_series(values):
    values = [v for v in values if v is not None]
    if not values:
        return "-"
    med = statistics.median(values)
    return f"{fmt_num(med)} ({fmt_num(min(values))}–{fmt_num(max(values))})"


def median(values):
    return statistics.median(values)


FIG = Figures()


def load_figure(key, title, kind, path, h2=False):
    """Rounds of one load run each, the service and then every reference; returns the service's
    per-run records and each reference's, by name."""
    svc_runs, ref_runs = [], {name: [] for name, _, _, _ in REFERENCES}
    with all_servers() as (svc, refs):
        if path == "/logs":
            with contextlib.closing(connect()) as conn:
                fill_log(conn)
        servers = [(svc, f"http://127.0.0.1:{SERVICE_PORT}{path}", svc_runs)]
        for name, _, h1_port, h2_port in REFERENCES:
            servers.append((refs[name], f"http://127.0.0.1:{h2_port if h2 else h1_port}{path}", ref_runs[name]))
        for _ in range(PAIRS):
            for server, url, runs in servers:
                cpu0 = server.cpu()
                result = load_client(kind, url)
                result["cpu_us_per_req"] = (server.cpu() - cpu0) / result["requests"] * 1e6
                runs.append(result)
        FIG.rss[key] = (svc.rss_kib(), refs["nginx"].rss_kib())
    return svc_runs, ref_runs


def record_rate(title, svc_runs, refs, min_ratio, p99=False, max_cpu_ratio=1.0):
    """Rows for the service against each reference, ratios taken within each round."""
    for ref_name, ref_runs in refs.items():
        ratios = [s["rps"] / r["rps"] for s, r in zip(svc_runs, ref_runs)]
        FIG.add(f"{title}: req/s", "req/s", [s["rps"] for s in svc_runs], [r["rps"] for r in ref_runs],
                ratios, f"≥ {min_ratio}× {ref_name}", median(ratios) >= min_ratio, ref_name)
        if p99:
            s99 = [s["p99_ms"] for s in svc_runs]
            r99 = [r["p99_ms"] for r in ref_runs]
            ratios = [s / r for s, r in zip(s99, r99)]
            FIG.add(f"{title}: p99 latency", "ms", s99, r99, ratios, f"≤ {ref_name} (ratio ≤ 1)",
                    median(ratios) <= 1.0, ref_name)
        cpu_ratios = [s["cpu_us_per_req"] / r["cpu_us_per_req"] for s, r in zip(svc_runs, ref_runs)]
        FIG.add(f"{title}: server CPU per request", "µs", [s["cpu_us_per_req"] for s in svc_runs],
                [r["cpu_us_per_req"] for r in ref_runs], cpu_ratios, f"≤ {max_cpu_ratio}× {ref_name}",
                median(cpu_ratios) <= max_cpu_ratio, ref_name)


def fig_h1():
    svc, ref = load_figure("h1-wrk", "ping h1", "wrk", "/ping")
    record_rate("GET /ping, HTTP/1.1 keep-alive, wrk -t1 -c50", svc, ref, 1.5, p99=True, max_cpu_ratio=0.7)
    svc2, ref2 = load_figure("h1-h2load", "ping h1", "h1", "/ping")
    record_rate("GET /ping, HTTP/1.1 keep-alive, h2load --h1 -c50 -m1", svc2, ref2, 1.5, max_cpu_ratio=0.7)
    return svc2


def fig_h2c():
    svc, ref = load_figure("h2c", "ping h2c", "h2c", "/ping", h2=True)
    record_rate("GET /ping, h2c, h2load -c50 -m10", svc, ref, 1.5)
    return svc


def fig_close():
    svc, ref = load_figure("close", "ping close", "close", "/ping")
    record_rate("GET /ping, new connection per request", svc, ref, 1.2, max_cpu_ratio=0.8)


def fig_logs(ping_h1, ping_h2):
    for label, kind, h2, ping in (("h1", "h1", False, ping_h1), ("h2c", "h2c", True, ping_h2)):
        svc, ref = load_figure(f"logs-{label}", "logs", kind, "/logs", h2=h2)
        ratios = [s["rps"] / p["rps"] for s, p in zip(svc, ping)] if ping else []
        FIG.add(f"GET /logs (100 × 80 B), {label}: req/s vs the service's own ping", "req/s",
                [s["rps"] for s in svc], [p["rps"] for p in ping] if ping else [], ratios,
                "≥ 0.8× ping", bool(ratios) and median(ratios) >= 0.8, ref_name="service ping")
        for ref_name, ref_runs in ref.items():
            ref_ratios = [s["rps"] / r["rps"] for s, r in zip(svc, ref_runs)]
            FIG.add(f"GET /logs (100 × 80 B), {label}: req/s vs {ref_name} serving the same body", "req/s",
                    [s["rps"] for s in svc], [r["rps"] for r in ref_runs], ref_ratios, "report", True, ref_name)


def timed(argv_or_fn):
    begin = time.monotonic()
    if callable(argv_or_fn):
        argv_or_fn()
    else:
        subprocess.run(argv_or_fn, check=True, stdout=subprocess.DEVNULL, timeout=600)
    return time.monotonic() - begin


def fig_digest():
    path = os.path.join(WORK, "digest-input.bin")
    with open(path, "wb") as f:
        chunk = os.urandom(1 << 20)
        for _ in range(DIGEST_MIB):
            f.write(chunk)
    subprocess.run(["cat", path], stdout=subprocess.DEVNULL, check=True)  # into the page cache
    svc_t, ossl_t, sum_t = [], [], []
    with port_lock():
        svc = Server("service", [DIGEST_SERVICE], [SERVICE_PORT])
        try:
            svc.start()
            with contextlib.closing(connect()) as conn:
                def via_service():
                    status, body = request(conn, "POST", "/start", start_body(path, "x"))
                    assert status == 200 and b"SHA256 hash of the program" in body, body[:200]
                for _ in range(PAIRS):
                    svc_t.append(timed(via_service))
                    ossl_t.append(timed(["openssl", "dgst", "-sha256", path]))
                    sum_t.append(timed(["sha256sum", path]))
        finally:
            svc.stop()
    os.unlink(path)
    mib = DIGEST_MIB
    FIG.add(f"digest of a {mib} MiB file via POST /start: wall time", "s", svc_t, ossl_t,
            [o / s for s, o in zip(svc_t, ossl_t)], "≥ 0.9× openssl speed",
            median([o / s for s, o in zip(svc_t, ossl_t)]) >= 0.9, ref_name="openssl dgst -sha256")
    FIG.add(f"digest of a {mib} MiB file via POST /start: wall time", "s", svc_t, sum_t,
            [o / s for s, o in zip(svc_t, sum_t)], "≥ 2.2× sha256sum speed",
            median([o / s for s, o in zip(svc_t, sum_t)]) >= 2.2, ref_name="sha256sum")


def fig_capture():
    n = CAPTURE_LINES
    last = f"line {n}".encode()
    expected = b"\n".join(f"line {i}\n".encode() for i in range(n - 99, n + 1))
    svc_rate, cat_rate, lost = [], [], []
    with port_lock():
        svc = service_server()
        try:
            svc.start()
            for _ in range(PAIRS):
                # A fresh connection each time: the reference's run outlasts the idle time-out.
                with contextlib.closing(connect()) as conn:
                    begin = time.monotonic()
                    status, body = request(conn, "POST", "/start", start_body(DEMO, f"lines:{n}"))
                    assert status == 200 and body == b"", body
                    while True:
                        time.sleep(0.05)
                        _, logs = request(conn, "GET", "/logs")
                        if logs.endswith(last + b"\n"):
                            break
                    svc_rate.append(n / (time.monotonic() - begin))
                    lost.append(logs != expected)
                    request(conn, "POST", "/stop")
                cat_rate.append(n / timed(["/bin/sh", "-c", f"'{DEMO}' lines:{n} 2>&1 >/dev/null | cat >/dev/null"]))
        finally:
            svc.stop()
    ratios = [s / c for s, c in zip(svc_rate, cat_rate)]
    FIG.add(f"stderr capture, {n:,} lines: lines/s into the log", "lines/s", svc_rate, cat_rate, ratios,
            "≥ 0.3× cat", median(ratios) >= 0.3, ref_name="cat")
    FIG.notes.append(f"stderr capture: the log held exactly the last 100 lines after "
                     f"{sum(not x for x in lost)} of {len(lost)} runs.")
    if any(lost):
        FIG.rows[-1] = FIG.rows[-1][:6] + (False,) + FIG.rows[-1][7:]


def fig_cycles():
    rates = []
    with port_lock():
        svc = service_server()
        try:
            svc.start()
            body = start_body(DEMO, "wait")
            with contextlib.closing(connect()) as conn:
                for _ in range(PAIRS):
                    begin = time.monotonic()
                    for _ in range(CYCLES):
                        status, reply = request(conn, "POST", "/start", body)
                        assert status == 200 and reply == b"", reply
                        request(conn, "POST", "/stop")
                    rates.append(CYCLES / (time.monotonic() - begin))
        finally:
            svc.stop()
    FIG.add("launch + stop cycle (POST /start, POST /stop, one keep-alive connection)", "cycles/s",
            rates, [], [], "≥ 300 cycles/s", median(rates) >= 300, ref_name="-")


def fig_startup():
    svc_t, ref_t, svc_idle, ref_idle = [], [], [], []
    for _ in range(PAIRS + 2):
        with port_lock():
            s = service_server()
            try:
                svc_t.append(s.start())
                svc_idle.append(s.rss_kib())
            finally:
                s.stop()
        r = nginx_server()
        try:
            ref_t.append(r.start())
            ref_idle.append(r.rss_kib())
        finally:
            r.stop()
    ratios = [s / r for s, r in zip(svc_t, ref_t)]
    FIG.add("start to listening (fork to first accepted connection)", "ms", [t * 1000 for t in svc_t],
            [t * 1000 for t in ref_t], ratios, "≤ nginx (ratio ≤ 1)", median(ratios) <= 1.0, "nginx")
    FIG.add("idle memory after start (RSS)", "KiB", svc_idle, ref_idle,
            [s / r for s, r in zip(svc_idle, ref_idle)], "≤ 3072 KiB", median(svc_idle) <= 3072, "nginx")


def fig_idle_wakeups():
    """An idle service must not wake: every thread's context switches over IDLE_WATCH seconds."""
    with port_lock():
        s = service_server()
        try:
            s.start()
            time.sleep(2)  # the probe connection's close and any start-up work settle
            before = idle_memory.context_switches(s.proc.pid)
            time.sleep(IDLE_WATCH)
            after = idle_memory.context_switches(s.proc.pid)
            # A thread that came or went is a wake-up too: it counts with all it did.
            woke = sum(abs(after.get(t, (None, 0))[1] - before.get(t, (None, 0))[1]) for t in set(before) | set(after))
        finally:
            s.stop()
    FIG.add(f"wake-ups while idle: context switches of every thread over {IDLE_WATCH} s", "switches", [woke], [],
            [], "0", woke == 0, "-")


def fig_rss_after_load():
    if not FIG.rss:
        return
    svc = [v[0] for v in FIG.rss.values()]
    ref = [v[1] for v in FIG.rss.values()]
    FIG.add("memory after each load figure (RSS; nginx master + workers)", "KiB", svc, ref,
            [s / r for s, r in zip(svc, ref)], "≤ nginx", max(s / r for s, r in zip(svc, ref)) <= 1.0, "nginx")


# ---------------------------------------------------------------- report


def machine():
    model = "unknown"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    return model


def commit():
    out = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"], capture_output=True, text=True)
    return out.stdout.strip()


def write_results(started):
    lines = [
        "# Benchmark results",
        "",
        f"Written by `bench/run.sh` on {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime(started))}, "
        f"commit {commit()}, {time.time() - started:.0f} s in all.",
        "",
        f"Machine: {CORES} logical processors, {machine()}, Linux {platform.release()}. "
        f"References: nginx {nginx_version()} with {CORES} workers and h2o {h2o_version()} with {CORES} threads "
        "(its file handler); clients wrk and h2load on the same machine.",
        "",
        f"Each load figure is {PAIRS} alternating pairs (service, then reference) of {DURATION} s runs. "
        "The machine's cores are shared with the load client and with other work, so single runs "
        "are noisy: the table gives the median and, in brackets, the spread (min–max); the ratio "
        "is taken within each pair (service ÷ reference; for the digest, the reference's time ÷ the "
        "service's, i.e. relative speed) and the verdict uses the median of those ratios; the "
        "target column says which way is better.",
        "",
        "| figure | unit | service median (min–max) | reference | reference median (min–max) | ratio per pair | target | met |",
        "|---|---|---|---|---|---|---|---|",
    ]
    for figure, unit, svc, ref, ratios, target, met, ref_name in FIG.rows:
        r = " / ".join(f"{x:.2f}" for x in ratios) if ratios else "-"
        lines.append(f"| {figure} | {unit} | {fmt_series(svc)} | {ref_name} | {fmt_series(ref)} | {r} | "
                     f"{target} | {'yes' if met else '**no**'} |")
    lines.append("")
    for note in FIG.notes:
        lines.append(f"- {note}")
    kernels = os.environ.get("KERNELS")
    if kernels and os.path.exists(kernels):
        with open(kernels) as f:
            table = [line for line in f.read().splitlines() if line and not line.startswith("***")]
        lines += ["", "In-process kernels (Google Benchmark, `orvane-bench-kernels`):", "", "```"] + table + ["```"]
    notes_path = os.path.join(ROOT, "bench", "NOTES.md")
    if os.path.exists(notes_path):
        with open(notes_path) as f:
            lines += ["", f.read().rstrip()]
    with open(RESULTS, "w") as f:
        f.write("\n".join(lines) + "\n")
    print(f"wrote {RESULTS}")


def nginx_version():
    out = subprocess.run(["/usr/sbin/nginx", "-v"], capture_output=True, text=True)
    return out.stderr.strip().split("/")[-1]


def h2o_version():
    out = subprocess.run([H2O, "-v"], capture_output=True, text=True)
    match = re.search(r"h2o version (\S+)", out.stdout + out.stderr)
    return match.group(1) if match else "unknown"


def read_ping_body():
    global PING_BODY
    with port_lock():
        s = service_server()
        try:
            s.start()
            with contextlib.closing(connect()) as conn:
                _, body = request(conn, "GET", "/ping")
        finally:
            s.stop()
    PING_BODY = body.decode()
    assert re.fullmatch(r"[0-9a-f]{64}", PING_BODY), PING_BODY


def wanted(key):
    return not ONLY or key in ONLY


def attempt(key, fn):
    """Runs one figure; a failure is written into the results instead of ending the run."""
    if not wanted(key):
        return None
    try:
        return fn()
    except Exception as error:  # noqa: BLE001 - every figure's failure is reported the same way
        FIG.notes.append(f"figure '{key}' failed: {error!r}")
        print(f"figure {key} failed: {error!r}", file=sys.stderr, flush=True)
        return None


def main():
    global NGINX_CONF, H2O_CONF
    started = time.time()
    for tool in ("wrk", "h2load", "/usr/sbin/nginx", H2O, "openssl", "sha256sum"):
        if not shutil.which(tool):
            sys.exit(f"missing {tool}")
    read_ping_body()
    NGINX_CONF = write_nginx_conf()
    H2O_CONF = write_h2o_conf()
    try:
        ping_h1 = attempt("h1", fig_h1)
        ping_h2 = attempt("h2c", fig_h2c)
        attempt("close", fig_close)
        attempt("logs", lambda: fig_logs(ping_h1, ping_h2))
        fig_rss_after_load()
        for key, fn in (("startup", fig_startup), ("idle", fig_idle_wakeups), ("digest", fig_digest), ("capture", fig_capture),
                        ("cycles", fig_cycles)):
            attempt(key, fn)
    finally:
        shutil.rmtree(WORK, ignore_errors=True)
    write_results(started)


if __name__ == "__main__":
    main()
