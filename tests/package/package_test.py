#!/usr/bin/env python3
"""The Debian packages as a user gets them.

Builds them with scripts/package, checks them with lintian, unpacks them
with dpkg-deb -x into a temporary root, builds a parent application against
the unpacked parent-side library and runs the unpacked companion under it:
a command byte is filed in a fresh home, the feedback form opens under Xvfb
from the unpacked module, and the parent's normal exit ends the companion
with status 0. Prints "N passed, N failed"."""

import argparse
import ctypes
import glob
import os
import plistlib
import signal
import subprocess
import sys
import tempfile
import time

PR_SET_CHILD_SUBREAPER = 36
checks = {"passed": 0, "failed": 0}


def check(ok, what):
    checks["passed" if ok else "failed"] += 1
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    return ok


def wait_for(condition, seconds=15):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.02)
    return False


def queue_codes(home):
    path = os.path.join(home, "Library/Application Support/cn.local.ostrelle/AutomaticFeedback/queue.plist")
    try:
        with open(path, "rb") as f:
            return [entry.get("code") for entry in plistlib.load(f)]
    except (OSError, plistlib.InvalidFileException, ValueError):
        return []


def children_of(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(p) for p in f.read().split()]
    except OSError:
        return []


def start_xvfb():
    """A virtual display of its own; returns (process, display name)."""
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as f:
        number = f.readline().strip()
    return xvfb, ":" + number


def window_titles(display):
    tree = subprocess.run(["xwininfo", "-root", "-tree"], env=dict(os.environ, DISPLAY=display),
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
    return tree


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="ostrelle-package-")
    dist = os.path.join(work, "dist")
    built = subprocess.run([os.path.join(args.source, "scripts/package"), "--build", args.build, "--out", dist],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if not check(built.returncode == 0, "scripts/package builds the packages"):
        print(built.stdout[-4000:])
        return 1
    debs = sorted(glob.glob(os.path.join(dist, "*.deb")))
    names = sorted(os.path.basename(d).split("_")[0] for d in debs)
    check(names == ["libostrelle-parent-dev", "libostrelle-parent1", "ostrelle-companion", "ostrelle-companion-tools"],
          f"four packages: {names}")

    lint = subprocess.run(["lintian", "--allow-root", *debs], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    errors = [line for line in lint.stdout.splitlines() if line.startswith("E:")]
    check(not errors, "lintian reports no error" + ("".join("\n  " + e for e in errors)))

    root = os.path.join(work, "root")
    for deb in debs:
        subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
    companion = os.path.join(root, "usr/libexec/ostrelle-companion")
    check(os.access(companion, os.X_OK), "the companion is installed in /usr/libexec")
    check(os.path.isfile(os.path.join(root, "usr/share/ostrelle/languages.json")), "resources in /usr/share/ostrelle")
    check(os.path.isfile(os.path.join(root, "usr/lib/ostrelle/libost_http_curl.so")), "the HTTP module in /usr/lib/ostrelle")

    # A parent application built on the unpacked library, as its users would.
    multiarch = subprocess.run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"], stdout=subprocess.PIPE,
                               text=True, check=True).stdout.strip()
    libdir = os.path.join(root, "usr/lib", multiarch)
    parent = os.path.join(work, "parent")
    compiled = subprocess.run(["cc", "-Wall", "-Wextra", "-Werror", "-o", parent,
                               os.path.join(args.source, "parent/example_parent.c"),
                               "-I", os.path.join(root, "usr/include/ostrelle"), "-L", libdir, "-lostrelle-parent"],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if not check(compiled.returncode == 0, "a parent builds against the unpacked library"):
        print(compiled.stdout)
        return 1

    home = os.path.join(work, "home")
    os.makedirs(os.path.join(home, ".config"))
    with open(os.path.join(home, ".config/cn.local.ostrelle.plist"), "wb") as f:
        plistlib.dump({"automaticFeedback": True}, f)
    runtime = os.path.join(home, "run")
    os.makedirs(runtime, mode=0o700)
    xvfb, display = start_xvfb()
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_RUNTIME_DIR=runtime, LD_LIBRARY_PATH=libdir, NO_AT_BRIDGE="1", DISPLAY=display, LANG="C.UTF-8")
    env.pop("LANGUAGE", None)
    env.pop("LC_ALL", None)

    # The parent's orphaned companion comes back to this process, which then
    # reads its exit status.
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    run = subprocess.Popen([parent, companion], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, text=True)
    line = run.stdout.readline().split()
    companion_pid = int(line[1]) if len(line) == 2 and line[0] == "companion" else 0
    check(companion_pid > 0, "the parent starts the unpacked companion")
    run.stdin.write("i\n")
    run.stdin.flush()
    check(wait_for(lambda: queue_codes(home) == ["HELPER_INSTALL_FAILED"]), "a command byte is filed")
    run.stdin.write("m\n")
    run.stdin.flush()
    check(wait_for(lambda: "Send Feedback · Ostrelle" in window_titles(display), 60),
          "the feedback form opens from the unpacked module")
    run.stdin.close()
    check(run.wait(timeout=15) == 0, "the parent ends normally")
    status = None
    deadline = time.monotonic() + 15
    while status is None and time.monotonic() < deadline and companion_pid:
        pid, raw = os.waitpid(companion_pid, os.WNOHANG)
        if pid == companion_pid:
            status = raw
        else:
            time.sleep(0.02)
    check(status is not None and os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0,
          f"the parent's exit ends the companion with status 0 (wait status {status})")

    xvfb.terminate()
    xvfb.wait()
    print(f"{checks['passed']} passed, {checks['failed']} failed")
    subprocess.run(["rm", "-rf", work])
    return 0 if checks["failed"] == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
