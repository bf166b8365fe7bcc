"""The work behind /start and /stop: the digest, the stderr capture, launch and stop cycles."""

import contextlib
import os
import subprocess
import time

from .client import connect, request, start_body
from .env import CAPTURE_LINES, CYCLES, DEMO, DIGEST_MIB, DIGEST_SERVICE, LAUNCH_CYCLE, PAIRS, SERVICE_PORT, WORK
from .record import FIG, median
from .servers import Server, port_lock, service_server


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


def cycle_rate(mode):
    """Cycles per second of `orvane-bench-launch-cycle` in `mode` ("service" or "floor")."""
    out = subprocess.run([LAUNCH_CYCLE, mode, DEMO, "wait", str(CYCLES)], check=True, capture_output=True,
                         text=True, timeout=600)
    return float(out.stdout.split()[0])


def fig_cycles():
    # The same program times both, alternating: the service's POST /start and POST /stop over one
    # keep-alive connection, and the same hash, launch, kill and collection with nothing around it.
    svc_rates, floor_rates = [], []
    with port_lock():
        svc = service_server()
        try:
            svc.start()
            for _ in range(PAIRS):
                svc_rates.append(cycle_rate("service"))
                floor_rates.append(cycle_rate("floor"))
        finally:
            svc.stop()
    ratios = [s / f for s, f in zip(svc_rates, floor_rates)]
    FIG.add("launch + stop cycle (POST /start, POST /stop, one keep-alive connection)", "cycles/s",
            svc_rates, floor_rates, ratios, "≥ 0.8× the floor", median(ratios) >= 0.8,
            ref_name="floor: SHA-256 in 4 KiB reads, posix_spawn, SIGKILL, waitpid")
