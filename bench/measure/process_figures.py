"""The process itself: start-up time, idle memory and wake-ups while idle."""

import time

import idle_memory  # beside figures.py

from .env import IDLE_WATCH, PAIRS
from .record import FIG, median
from .servers import nginx_server, port_lock, service_server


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
