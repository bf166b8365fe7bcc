#!/usr/bin/python3
"""Kills the service at random moments under a restarting loop and checks what survives.

    /usr/bin/python3 scripts/crash-audit-run.py [--seconds 120] [--clients 4] [--no-delegate]
                     [--service build/dev/src/orvane-helper-service] [--demo build/dev/orvane-demo-program]

Needs root (or the right to make a control group below its own, cgroup v2) and the demo program
as the allowed program. The service runs in a control group made for the run and marked
delegated as systemd marks a unit's group with Delegate=yes (--no-delegate: unmarked, the
service keeps its programs in its own group). A supervisor loop starts the service, kills it
with SIGKILL after a random time or right after a client has sent a start, and starts it again.
Clients send starts (programs that run until stopped, that end at once, that write a line and
end) and stops over HTTP/1.1. A sampler counts the live copies of the demo program every few
milliseconds. At the end every program is stopped and the audit records (the service's standard
error) are checked: each program's launch and end, their order, and what is missing.

Runs in a network namespace of its own, so port 47890 is its own and the test suites running
beside it are not disturbed.
"""

import argparse
import ctypes
import http.client
import os
import random
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PORT = 47890
# Programs by the length of their argument, which is all the audit trail tells of it.
ARGS = {"run": "crash-run-long", "exit": "exit", "line": "stderr:x"}


def cgroup_mount():
    with open("/proc/self/mountinfo") as f:
        for line in f:
            head, _, tail = line.partition(" - ")
            if tail.split()[0] == "cgroup2":
                fields = head.split()
                return fields[4], fields[3]
    sys.exit("no cgroup2 mount")


def own_group():
    with open("/proc/self/cgroup") as f:
        for line in f:
            if line.startswith("0::"):
                return line[3:].strip()
    sys.exit("no cgroup v2 group")


class Group:
    def __init__(self, delegate):
        mount, root = cgroup_mount()
        own = own_group()
        relative = own[len(root):] if root != "/" and own.startswith(root) else own
        self.folder = os.path.join(mount + relative.rstrip("/"), "orvane-crash-run-%d" % os.getpid())
        self.path = relative.rstrip("/") + "/orvane-crash-run-%d" % os.getpid()
        os.mkdir(self.folder)
        if delegate:
            os.setxattr(self.folder, "user.delegate", b"1")

    def members(self, leaf=""):
        try:
            with open(os.path.join(self.folder, leaf, "cgroup.procs")) as f:
                return [int(x) for x in f.read().split()]
        except OSError:
            return []

    def remove(self):
        for leaf in ("service", "program", ""):
            folder = os.path.join(self.folder, leaf)
            if not os.path.isdir(folder):
                continue
            for _ in range(200):
                pids = self.members(leaf)
                if not pids:
                    break
                for pid in pids:
                    try:
                        os.kill(pid, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
                time.sleep(0.02)
            try:
                os.rmdir(folder)
            except OSError as e:
                print("could not remove %s: %s" % (folder, e))


def request(method, path, body=None):
    conn = http.client.HTTPConnection("127.0.0.1", PORT, timeout=10)
    try:
        headers = {"Content-Type": "application/json"} if body is not None else {}
        conn.request(method, path, body=body, headers=headers)
        response = conn.getresponse()
        return response.status, response.read().decode("utf-8", "replace")
    finally:
        conn.close()


def listening():
    try:
        with socket.create_connection(("127.0.0.1", PORT), timeout=0.2):
            return True
    except OSError:
        return False


def demo_processes(demo, group_path=None):
    """Live (not zombie) processes running the demo program, in the run's group if given."""
    live = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            if os.readlink("/proc/%s/exe" % name) != demo:
                continue
            with open("/proc/%s/stat" % name) as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
            if group_path is not None:
                with open("/proc/%s/cgroup" % name) as f:
                    where = [l[3:].strip() for l in f if l.startswith("0::")]
                if not where or not (where[0] + "/").startswith(group_path + "/"):
                    continue
        except OSError:
            continue
        if state not in ("Z", "X"):
            live.append(int(name))
    return live


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=120)
    parser.add_argument("--clients", type=int, default=4)
    parser.add_argument("--no-delegate", action="store_true")
    parser.add_argument("--service", default=os.path.join(ROOT, "build/dev/src/orvane-helper-service"))
    parser.add_argument("--demo", default=os.path.join(ROOT, "build/dev/orvane-demo-program"))
    parser.add_argument("--seed", type=int, default=1)
    options = parser.parse_args()
    demo = os.path.realpath(options.demo)
    random.seed(options.seed)

    libc = ctypes.CDLL(None, use_errno=True)
    CLONE_NEWNET = 0x40000000
    if libc.unshare(CLONE_NEWNET) != 0:
        sys.exit("cannot make a network namespace: %s" % os.strerror(ctypes.get_errno()))
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    # Programs whose service died come back to this script, which collects them.
    PR_SET_CHILD_SUBREAPER = 36
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)

    group = Group(not options.no_delegate)
    log_fd, log_path = tempfile.mkstemp(prefix="orvane-crash-run-", suffix=".log")
    os.close(log_fd)
    audit_log = open(log_path, "ab", buffering=0)
    stats = {"faults": 0, "faults_after_start": 0, "restarts": 0, "starts": 0, "stops": 0,
             "answered": 0, "unanswered": 0, "max_programs": 0, "samples": 0, "over_one": 0}
    lock_stats = threading.Lock()
    done = threading.Event()
    start_sent = threading.Condition()
    service = {"pid": None}
    exited = {}

    def reaper():
        while True:
            try:
                pid, status = os.waitpid(-1, 0)
            except ChildProcessError:
                time.sleep(0.01)
                continue
            exited[pid] = status

    def launch_service():
        procs = os.path.join(group.folder, "cgroup.procs")

        def into_group():
            with open(procs, "w") as f:
                f.write("0")
        # SIGPIPE stays ignored, as systemd runs services: a program whose reader died with the
        # service sees its writes fail instead of being killed by them.
        proc = subprocess.Popen([options.service], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=audit_log, preexec_fn=into_group, restore_signals=False)
        service["pid"] = proc.pid
        deadline = time.time() + 10
        while not listening() and time.time() < deadline:
            time.sleep(0.005)

    def kill_service():
        pid = service["pid"]
        os.kill(pid, signal.SIGKILL)
        while pid not in exited:
            time.sleep(0.002)
        service["pid"] = None

    def supervisor():
        launch_service()
        while not done.is_set():
            if random.random() < 0.3:
                # Right after a start was sent: inside the stop of the old program, the
                # creation of the new one, or the writing of the records.
                with start_sent:
                    start_sent.wait(timeout=2)
                time.sleep(random.uniform(0, 0.004))
                stats["faults_after_start"] += 1
            else:
                time.sleep(random.uniform(0.05, 1.5))
            kill_service()
            stats["faults"] += 1
            time.sleep(random.uniform(0, 0.05))
            launch_service()
            stats["restarts"] += 1

    def client(number):
        rng = random.Random(options.seed * 100 + number)
        while not done.is_set():
            try:
                if rng.random() < 0.2:
                    with lock_stats:
                        stats["stops"] += 1
                    request("POST", "/stop")
                else:
                    kind = rng.choice(["run", "run", "exit", "line"])
                    body = '{"path": "%s", "arg": "%s"}' % (demo, ARGS[kind])
                    with lock_stats:
                        stats["starts"] += 1
                    with start_sent:
                        start_sent.notify_all()
                    status, text = request("POST", "/start", body)
                    if status != 200 or text:
                        print("start answered %d %r" % (status, text[:200]))
                with lock_stats:
                    stats["answered"] += 1
            except (OSError, http.client.HTTPException):
                with lock_stats:
                    stats["unanswered"] += 1
                time.sleep(0.01)
            time.sleep(rng.uniform(0, 0.05))

    def sampler():
        while not done.is_set():
            n = len(demo_processes(demo, group.path))
            stats["samples"] += 1
            stats["max_programs"] = max(stats["max_programs"], n)
            if n > 1:
                stats["over_one"] += 1
                if stats["over_one"] in (1, 50, 500):
                    for pid in demo_processes(demo, group.path):
                        try:
                            with open("/proc/%d/cgroup" % pid) as f:
                                where = [l.strip() for l in f if l.startswith("0::")]
                            with open("/proc/%d/stat" % pid) as f:
                                parent = f.read().rsplit(")", 1)[1].split()[1]
                            print("  more than one: pid %d parent %s %s" % (pid, parent, where))
                        except OSError:
                            pass
            time.sleep(0.003)

    threads = [threading.Thread(target=reaper, daemon=True)]
    threads[0].start()
    began = time.time()
    workers = [threading.Thread(target=supervisor), threading.Thread(target=sampler)]
    workers += [threading.Thread(target=client, args=(i,)) for i in range(options.clients)]
    for t in workers:
        t.start()
    time.sleep(options.seconds)
    done.set()
    with start_sent:
        start_sent.notify_all()
    for t in workers:
        t.join()
    elapsed = time.time() - began

    # A last instance ends whatever the last one left, then stops cleanly.
    if service["pid"] is None:
        launch_service()
    request("POST", "/stop")
    os.kill(service["pid"], signal.SIGTERM)
    while service["pid"] not in exited:
        time.sleep(0.01)
    service["pid"] = None
    time.sleep(0.2)
    left = demo_processes(demo, group.path)
    group.remove()
    audit_log.close()

    # The audit trail, per program.
    seq = {}
    kinds = {}
    by_len = {len(v): k for k, v in ARGS.items()}
    causes = {}
    pattern = re.compile(r"^<\d>audit: event=(\S+)(.*)$")
    with open(log_path, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = pattern.match(line)
            if not m:
                continue
            event, rest = m.groups()
            pid = re.search(r" pid=(\d+)", rest)
            if event not in ("launched", "stopped") or not pid:
                continue
            pid = int(pid.group(1))
            if event == "launched":
                length = re.search(r" arg_bytes=(\d+)", rest)
                kinds[pid] = by_len.get(int(length.group(1)), "?") if length else "?"
                seq[pid] = seq.get(pid, "") + "L"
            else:
                seq[pid] = seq.get(pid, "") + "S"
                cause = re.search(r" cause=(\S+)", rest)
                cause = cause.group(1) if cause else "?"
                causes[cause] = causes.get(cause, 0) + 1
    launched = [p for p, s in seq.items() if "L" in s]
    complete = [p for p, s in seq.items() if s == "LS"]
    missing_end = [p for p, s in seq.items() if s == "L"]
    missing_launch = [p for p, s in seq.items() if s == "S"]
    other = {p: s for p, s in seq.items() if s not in ("LS", "L", "S")}
    missing_by_kind = {}
    for p in missing_end:
        missing_by_kind[kinds.get(p, "?")] = missing_by_kind.get(kinds.get(p, "?"), 0) + 1

    print("seconds %.0f, clients %d, %s" % (elapsed, options.clients,
                                           "group not delegated" if options.no_delegate else "delegated group"))
    print("faults (SIGKILL of the service) %d, of them right after a start was sent %d; restarts %d"
          % (stats["faults"], stats["faults_after_start"], stats["restarts"]))
    print("requests: starts %d, stops %d, answered %d, not answered (service down) %d"
          % (stats["starts"], stats["stops"], stats["answered"], stats["unanswered"]))
    print("programs at once: at most %d in %d samples (%d samples with more than one)"
          % (stats["max_programs"], stats["samples"], stats["over_one"]))
    print("programs launched %d: launch and end recorded, in that order %d" % (len(launched), len(complete)))
    print("ends recorded by cause %s" % causes)
    print("end not recorded %d %s; launch not recorded %d; other sequences %s"
          % (len(missing_end), missing_by_kind, len(missing_launch), other))
    print("demo programs left running %d; audit log %s" % (len(left), log_path))
    return 0 if stats["max_programs"] <= 1 and not left and not other else 1


if __name__ == "__main__":
    sys.exit(main())
