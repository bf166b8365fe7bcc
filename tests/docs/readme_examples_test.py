#!/usr/bin/python3
"""Runs every example of the README and the docs pages against a freshly started service and
compares outputs.

    readme_examples_test.py SERVICE_EXE DEMO_PROGRAM FILE...

Each FILE is a Markdown page (README.md, docs/*.md); a page without examples is passed over,
but at least one example must be found among them all. An example is a fenced ```console block: lines starting with "$ " are commands (a line ending
in a backslash continues on the next), the lines that follow until the next command are its
expected output (standard output and standard error, as a terminal shows them). Blocks run in
the order of the files; each "## " section of a file gets a freshly started service, so its examples
see an empty log. They run in a folder laid out like the repository after scripts/run.sh
(build/release/orvane-demo-program, build/release/src/orvane-helper-service).

Expected output may hold these placeholders:
    <allowed digest>    the build's allowed digest (the demo program's)
    <date>              an HTTP date
    <sha256 of PATH>    the SHA-256 of the file PATH
    <pid>               a process id
    <instance>          the run of the service a record names: <pid>-<UTC time>, 20261218T041713Z
Lines are compared without trailing white space (curl writes "HTTP/2 405 " with one) and
without the final line end (a reply body need not end in one).
"""
import fcntl
import hashlib
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time

PORT = 47890
HTTP_DATE = r"[A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2} GMT"


def sha256_of(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def examples(name, text):
    """Yields (section, line number, command, expected output) for every console example."""
    lines = text.splitlines()
    section = ""
    i = 0
    while i < len(lines):
        if lines[i].startswith("## "):
            section = lines[i]
        if lines[i].strip() != "```console":
            i += 1
            continue
        i += 1
        command = None
        while i < len(lines) and lines[i].strip() != "```":
            line = lines[i]
            if line.startswith("$ "):
                if command is not None:
                    yield section, start, command, "\n".join(expected)
                start, command, expected = i + 1, line[2:], []
                while command.endswith("\\") and i + 1 < len(lines):
                    i += 1
                    command += "\n" + lines[i]
            elif command is None:
                raise SystemExit(f"{name} line {i + 1}: output before any command")
            else:
                expected.append(line)
            i += 1
        if command is not None:
            yield section, start, command, "\n".join(expected)
        i += 1


def pattern_of(expected, allowed):
    """The expected output as an anchored regular expression, placeholders resolved."""
    parts = re.split(r"(<allowed digest>|<date>|<pid>|<instance>|<sha256 of [^>]+>)", normalise(expected))
    out = []
    for part in parts:
        if part == "<allowed digest>":
            out.append(re.escape(allowed))
        elif part == "<date>":
            out.append(HTTP_DATE)
        elif part == "<pid>":
            out.append(r"\d+")
        elif part == "<instance>":
            out.append(r"\d+-\d{8}T\d{6}Z")
        elif part.startswith("<sha256 of "):
            out.append(re.escape(sha256_of(part[len("<sha256 of "):-1])))
        else:
            out.append(re.escape(part))
    return re.compile("".join(out) + r"\Z")


def normalise(text):
    lines = text.replace("\r\n", "\n").split("\n")
    return "\n".join(line.rstrip() for line in lines).rstrip("\n")


def port_answers():
    try:
        with socket.create_connection(("127.0.0.1", PORT), timeout=1):
            return True
    except OSError:
        return False


def start_service(service_exe, cwd):
    service = subprocess.Popen([service_exe], cwd=cwd, stdin=subprocess.DEVNULL)
    deadline = time.monotonic() + 20
    while not port_answers():
        if service.poll() is not None or time.monotonic() > deadline:
            service.kill()
            raise SystemExit("the service did not start listening")
        time.sleep(0.05)
    return service


def stop_service(service):
    if service is None:
        return
    # Whatever an example left running is stopped before the service goes.
    subprocess.run(["curl", "-s", "-m", "5", "-X", "POST", f"http://127.0.0.1:{PORT}/stop"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    service.send_signal(signal.SIGTERM)
    service.wait(timeout=10)


def page_name(path):
    """How a page is named in the output: README.md, docs/operations.md..."""
    folder = os.path.basename(os.path.dirname(os.path.abspath(path)))
    return f"{folder}/{os.path.basename(path)}" if folder == "docs" else os.path.basename(path)


def main():
    if len(sys.argv) < 4:
        raise SystemExit("usage: readme_examples_test.py SERVICE_EXE DEMO_PROGRAM FILE...")
    service_exe, demo = (os.path.realpath(a) for a in sys.argv[1:3])
    allowed = sha256_of(demo)
    found = []
    for page in sys.argv[3:]:
        name = page_name(page)
        with open(page, encoding="utf-8") as f:
            # The section names its file, so that each file's sections start their own service.
            found += [(name, (name, section), line, command, expected)
                      for section, line, command, expected in examples(name, f.read())]
    if not found:
        raise SystemExit("no console examples found in " + " ".join(sys.argv[3:]))

    # Other suites use the same port: one of them at a time.
    lock = open("/tmp/orvane-port.lock", "w")
    fcntl.flock(lock, fcntl.LOCK_EX)

    work = tempfile.TemporaryDirectory(prefix="orvane-readme-")
    root = work.name
    os.makedirs(os.path.join(root, "build/release/src"))
    os.symlink(os.path.realpath(demo), os.path.join(root, "build/release/orvane-demo-program"))
    os.symlink(os.path.realpath(service_exe), os.path.join(root, "build/release/src/orvane-helper-service"))
    # curl as a terminal user sees it: no progress meter, errors shown.
    with open(os.path.join(root, ".curlrc"), "w") as f:
        f.write("silent\nshow-error\n")
    env = dict(os.environ, CURL_HOME=root, LC_ALL="C")

    service = None
    section = None
    failures = 0
    try:
        for name, example_section, line_number, command, expected in found:
            if example_section != section:
                section = example_section
                stop_service(service)
                service = start_service(service_exe, root)
            pattern = pattern_of(expected, allowed)
            # The log fills from the launched program's output a moment after a start.
            deadline = time.monotonic() + (5 if "/logs" in command else 0)
            while True:
                run = subprocess.run(["bash", "-c", command], cwd=root, env=env, timeout=30,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT)
                actual = normalise(run.stdout.decode("utf-8", "replace"))
                if pattern.match(actual) or time.monotonic() > deadline:
                    break
                time.sleep(0.1)
            title = command.splitlines()[0]
            if pattern.match(actual):
                print(f"ok   - {name}:{line_number}: {title}")
            else:
                failures += 1
                print(f"FAIL - {name}:{line_number}: {title}\n--- expected\n{expected}\n--- actual\n{actual}\n---")
    finally:
        stop_service(service)
        work.cleanup()
    print(f"# {len(found)} examples, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
