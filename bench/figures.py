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
CYCLES (launch+stop cycles per run, default 1000), IDLE_WATCH (seconds the idle service is watched for wake-ups, default 60),
CLOSE_REQUESTS (requests per new-connection run, default 30000), ONLY (comma-separated figure keys).

Each kind of figure has its module in bench/measure/: load_figures (requests against the
references), launch_figures (digest, capture, cycles), process_figures (start-up, idle);
record.py holds the table's rows and report.py writes the file.
"""

import contextlib
import re
import shutil
import sys
import time

from measure.client import connect, request
from measure.env import H2O, ONLY, WORK
from measure.launch_figures import fig_capture, fig_cycles, fig_digest
from measure.load_figures import fig_close, fig_h1, fig_h2c, fig_logs, fig_rss_after_load
from measure.process_figures import fig_idle_wakeups, fig_startup
from measure.record import FIG
from measure.report import write_results
from measure.servers import port_lock, service_server, write_h2o_conf, write_nginx_conf


def read_ping_body():
    with port_lock():
        s = service_server()
        try:
            s.start()
            with contextlib.closing(connect()) as conn:
                _, body = request(conn, "GET", "/ping")
        finally:
            s.stop()
    ping_body = body.decode()
    assert re.fullmatch(r"[0-9a-f]{64}", ping_body), ping_body
    return ping_body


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
    started = time.time()
    for tool in ("wrk", "h2load", "/usr/sbin/nginx", H2O, "openssl", "sha256sum"):
        if not shutil.which(tool):
            sys.exit(f"missing {tool}")
    ping_body = read_ping_body()
    write_nginx_conf(ping_body)
    write_h2o_conf(ping_body)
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
