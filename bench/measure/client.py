"""HTTP requests to the service, and the load clients with their output parsed."""

import http.client
import json
import re
import subprocess
import time

from .env import CLOSE_REQUESTS, DEMO, DURATION, LOG_LINE, SERVICE_PORT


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
