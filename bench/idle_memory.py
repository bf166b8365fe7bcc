#!/usr/bin/python3
"""Where the idle service's resident memory lives: starts the service, waits until it listens
and has settled, and sums /proc/PID/smaps by what each mapping is (a shared library, the heap,
a thread stack, other anonymous memory). Prints a Markdown table for bench/NOTES.md. Then
watches every thread's context switches for WATCH seconds (60 by default): an idle service
must not wake at all, so every count must stay where it was.

    BUILD=build/release bench/idle_memory.py
    WATCH=20 bench/idle_memory.py           # a shorter watch

The service's port is taken under /tmp/orvane-port.lock, as by bench/figures.py; run it in a
network namespace of its own to avoid waiting for other users of the port.
"""

import collections
import fcntl
import os
import re
import socket
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(os.environ.get("BUILD", os.path.join(ROOT, "build", "release")))
SERVICE = os.environ.get("SERVICE", os.path.join(BUILD, "src", "orvane-helper-service"))
PORT = 47890
SETTLE = float(os.environ.get("SETTLE", "2"))
WATCH = float(os.environ.get("WATCH", "60"))


def context_switches(pid):
    """{thread id: (name, voluntary + involuntary context switches so far)} of every thread."""
    counts = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                fields = {k: v.strip() for k, v in (line.split(":", 1) for line in f)}
        except FileNotFoundError:
            continue
        counts[tid] = (fields["Name"], int(fields["voluntary_ctxt_switches"]) + int(fields["nonvoluntary_ctxt_switches"]))
    return counts


def mappings(pid):
    """Yields (name, fields in KiB) for every mapping of the process."""
    name, fields, size_range = None, {}, None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            head = re.match(r"^([0-9a-f]+)-([0-9a-f]+) (\S{4}) \S+ \S+ \d+\s*(.*)$", line)
            if head:
                if name is not None:
                    yield name, size_range, fields
                start, end, perms, path = head.groups()
                name = (path or "").strip() or "[anon]"
                size_range = (int(end, 16) - int(start, 16)) // 1024, perms
                fields = {}
                continue
            key, _, rest = line.partition(":")
            parts = rest.split()
            if len(parts) == 2 and parts[1] == "kB":
                fields[key] = int(parts[0])
    if name is not None:
        yield name, size_range, fields


def label(name, size_kib):
    if name.startswith("/"):
        return os.path.basename(name)
    if name == "[anon]" and size_kib >= 32 * 1024:
        # glibc's malloc reserves an arena of up to 64 MiB for a thread that allocates.
        return "anonymous mappings of 32 MiB or more (malloc arenas of other threads)"
    if name == "[anon]" and size_kib >= 1024:
        # glibc gives each thread a stack mapping of RLIMIT_STACK size (8 MiB by default).
        return "anonymous mappings of 1 to 32 MiB (thread stacks)"
    return name


def main():
    with open("/tmp/orvane-port.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        proc = subprocess.Popen([SERVICE], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            while True:
                if proc.poll() is not None:
                    sys.exit(f"the service exited with status {proc.returncode}")
                try:
                    socket.create_connection(("127.0.0.1", PORT), timeout=1).close()
                    break
                except OSError:
                    time.sleep(0.01)
            time.sleep(SETTLE)
            pid = proc.pid
            totals = collections.defaultdict(lambda: collections.Counter())
            for name, (size_kib, _perms), fields in mappings(pid):
                key = label(name, size_kib)
                totals[key]["Size"] += size_kib
                for field in ("Rss", "Pss", "Private_Clean", "Private_Dirty", "Shared_Clean"):
                    totals[key][field] += fields.get(field, 0)
            with open(f"/proc/{pid}/status") as f:
                status = {k: v.strip() for k, v in (line.split(":", 1) for line in f)}
            threads = os.listdir(f"/proc/{pid}/task")
            before = context_switches(pid)
            time.sleep(WATCH)
            after = context_switches(pid)
        finally:
            proc.terminate()
            proc.wait(timeout=10)
    rows = sorted(totals.items(), key=lambda kv: -kv[1]["Rss"])
    print(f"Service: {SERVICE}; {len(threads)} threads; VmRSS {status['VmRSS']} "
          f"(RssAnon {status['RssAnon']}, RssFile {status['RssFile']}); VmSize {status['VmSize']}.")
    print()
    print("| mapping | size KiB | RSS KiB | PSS KiB | private KiB | shared clean KiB |")
    print("|---|---:|---:|---:|---:|---:|")
    total = collections.Counter()
    for key, c in rows:
        private = c["Private_Clean"] + c["Private_Dirty"]
        print(f"| {key} | {c['Size']} | {c['Rss']} | {c['Pss']} | {private} | {c['Shared_Clean']} |")
        total.update(c)
    private = total["Private_Clean"] + total["Private_Dirty"]
    print(f"| **total** | {total['Size']} | {total['Rss']} | {total['Pss']} | {private} | {total['Shared_Clean']} |")
    print()
    woke = {tid: (after[tid][1] - before[tid][1]) for tid in before if tid in after}
    gone = sorted(set(before) ^ set(after))
    print(f"Context switches over {WATCH:g} s of idleness, per thread: "
          + ", ".join(f"{before[tid][0]} ({tid}) {n}" for tid, n in sorted(woke.items())))
    if gone:
        print(f"Threads that came or went meanwhile: {', '.join(gone)}")
    if any(woke.values()) or gone:
        sys.exit("the idle service woke up")


if __name__ == "__main__":
    main()
