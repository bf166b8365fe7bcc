"""Settings from the environment, the fixed ports, the work folder, and /proc readings."""

import os
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.abspath(os.environ.get("BUILD", os.path.join(ROOT, "build", "release")))
SERVICE = os.path.join(BUILD, "src", "orvane-helper-service")
DEMO = os.path.join(BUILD, "orvane-demo-program")
LAUNCH_CYCLE = os.path.join(BUILD, "bench", "orvane-bench-launch-cycle")
# The service refuses a file of another size than the allowed program's unread, so the digest
# figure runs a build whose allowed size is the input's.
DIGEST_SERVICE = os.path.join(os.path.abspath(os.environ.get("DIGEST_BUILD", BUILD + "-digest")), "src",
                              "orvane-helper-service")
DURATION = int(os.environ.get("DURATION", "10"))
PAIRS = int(os.environ.get("PAIRS", "3"))
CAPTURE_LINES = int(os.environ.get("CAPTURE_LINES", "10000000"))
DIGEST_MIB = int(os.environ.get("DIGEST_MIB", "1024"))
CYCLES = int(os.environ.get("CYCLES", "1000"))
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
LOG_LINE = "L" * 80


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
