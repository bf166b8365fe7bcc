"""bench/RESULTS.md: the table, the notes, the kernels' figures and bench/NOTES.md."""

import os
import platform
import re
import subprocess
import time

from .env import CORES, DURATION, H2O, PAIRS, RESULTS, ROOT
from .record import FIG, fmt_series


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


def nginx_version():
    out = subprocess.run(["/usr/sbin/nginx", "-v"], capture_output=True, text=True)
    return out.stderr.strip().split("/")[-1]


def h2o_version():
    out = subprocess.run([H2O, "-v"], capture_output=True, text=True)
    match = re.search(r"h2o version (\S+)", out.stdout + out.stderr)
    return match.group(1) if match else "unknown"
