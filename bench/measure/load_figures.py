"""Requests per second and CPU per request: the service against nginx and h2o."""

from .record import FIG, load_figure, median, record_rate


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


def fig_rss_after_load():
    if not FIG.rss:
        return
    svc = [v[0] for v in FIG.rss.values()]
    ref = [v[1] for v in FIG.rss.values()]
    FIG.add("memory after each load figure (RSS; nginx master + workers)", "KiB", svc, ref,
            [s / r for s, r in zip(svc, ref)], "≤ nginx", max(s / r for s, r in zip(svc, ref)) <= 1.0, "nginx")
