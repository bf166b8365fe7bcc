"""The rows of the results table, and the rounds of alternating load runs that fill them."""

import contextlib
import statistics

from .client import connect, fill_log, load_client
from .env import PAIRS, SERVICE_PORT
from .servers import REFERENCES, all_servers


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
