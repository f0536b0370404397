# SPDX-License-Identifier: MIT
"""What the package tests share: their check counter, waits with a deadline,
a virtual display, the package build and a parent application built on the
unpacked parent-side library."""

import glob
import io
import os
import plistlib
import subprocess
import tarfile
import time

PR_SET_CHILD_SUBREAPER = 36
checks = {"passed": 0, "failed": 0}


def check(ok, what):
    checks["passed" if ok else "failed"] += 1
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    return ok


def summary():
    print(f"{checks['passed']} passed, {checks['failed']} failed", flush=True)
    return 0 if checks["failed"] == 0 else 1


def wait_for(condition, seconds=15):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.02)
    return False


def queue_codes(home):
    path = os.path.join(home, ".local/share/cn.local.ostrelle/AutomaticFeedback/queue.plist")
    try:
        with open(path, "rb") as f:
            return [entry.get("code") for entry in plistlib.load(f)]
    except (OSError, plistlib.InvalidFileException, ValueError):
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
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, timeout=30).stdout
    return tree


def run_text(command, **kwargs):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kwargs)


def build_packages(source, build, dist, timeout=1500):
    """scripts/package of `source` into `dist`; the build's output, or None
    (reported) when it failed."""
    try:
        built = run_text([os.path.join(source, "scripts/package"), "--build", build, "--out", dist], timeout=timeout)
    except subprocess.TimeoutExpired as e:
        check(False, f"scripts/package builds the packages of {source} within {timeout} s")
        print((e.stdout or b"")[-4000:].decode(errors="replace") if isinstance(e.stdout, bytes) else (e.stdout or "")[-4000:])
        return None
    if not check(built.returncode == 0, f"scripts/package builds the packages of {source}"):
        print(built.stdout[-4000:])
        return None
    return built.stdout


def package_files(deb):
    """(member, bytes or None) of each entry of a package's data."""
    data = subprocess.run(["dpkg-deb", "--fsys-tarfile", deb], stdout=subprocess.PIPE, check=True).stdout
    with tarfile.open(fileobj=io.BytesIO(data)) as tar:
        for member in tar.getmembers():
            yield member, tar.extractfile(member).read() if member.isfile() else None


def binary_packages(dist):
    """The packages in `dist` by name, debug symbol packages left out."""
    debs = glob.glob(os.path.join(dist, "*.deb"))
    by_name = {os.path.basename(d).split("_")[0]: d for d in debs}
    return {name: deb for name, deb in by_name.items() if not name.endswith("-dbgsym")}


def multiarch():
    return subprocess.run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"], stdout=subprocess.PIPE,
                          text=True, check=True).stdout.strip()


def build_parent(source, root, parent):
    """parent/example_parent.c built against the parent-side library
    unpacked under `root`, as its users would build it (pkg-config, here
    with the unpacked root as its system root); the folder of that library
    (for LD_LIBRARY_PATH), or None (reported) when it did not build."""
    libdir = os.path.join(root, "usr/lib", multiarch())
    env = dict(os.environ, PKG_CONFIG_SYSROOT_DIR=root, PKG_CONFIG_LIBDIR=os.path.join(libdir, "pkgconfig"))
    flags = run_text(["pkg-config", "--cflags", "--libs", "ostrelle-parent"], env=env, timeout=60)
    compiled = flags
    if flags.returncode == 0:
        compiled = run_text(["cc", "-Wall", "-Wextra", "-Werror", "-o", parent,
                             os.path.join(source, "parent/example_parent.c"), *flags.stdout.split()], timeout=120)
    if not check(compiled.returncode == 0, "a C parent builds against the unpacked library with pkg-config"):
        print(compiled.stdout)
        return None
    return libdir


def build_cxx_parent(source, root, folder):
    """tests/package/cxx_parent, a C++ parent on the library's C++ layer,
    built with CMake's find_package(OstrelleParent) from the packages
    unpacked under `root`; its path, or None (reported) when it did not
    build."""
    configured = run_text(["cmake", "-S", os.path.join(source, "tests/package/cxx_parent"), "-B", folder,
                           "-DCMAKE_PREFIX_PATH=" + os.path.join(root, "usr"),
                           "-DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF"], timeout=300)
    built = configured
    if configured.returncode == 0:
        built = run_text(["cmake", "--build", folder], timeout=300)
    if not check(built.returncode == 0, "a C++ parent builds against the unpacked packages with CMake"):
        print(built.stdout)
        return None
    return os.path.join(folder, "cxx-parent")


ISOLATION_CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../support/isolation_check")


def isolation_unavailable():
    """Why no sandbox of bwrap's can be made on this machine, in one line
    (tests/support/isolation_check); "" when it can. The tests need one and
    check it before anything else."""
    checked = run_text(["sh", ISOLATION_CHECK, "bwrap"], timeout=60)
    return "" if checked.returncode == 0 else checked.stdout.strip()


def private_network():
    """The command prefix that runs a program in a network namespace of its
    own, whose loopback holds nothing: the packaged companion uploads to
    127.0.0.1:8443 (the reference service's default), which whatever listens
    there on this machine must never get, nor make a test fail by taking.
    Everything else (files, display socket, process ids) is the machine's.
    isolation_unavailable() says whether it can be made."""
    return ["bwrap", "--dev-bind", "/", "/", "--unshare-net", "--"]


def fresh_home(folder):
    """A home that consents to automatic feedback, with a private runtime
    folder; returns the environment a companion started there gets."""
    os.makedirs(os.path.join(folder, ".config"))
    with open(os.path.join(folder, ".config/cn.local.ostrelle.plist"), "wb") as f:
        plistlib.dump({"automaticFeedback": True}, f)
    runtime = os.path.join(folder, "run")
    os.makedirs(runtime, mode=0o700)
    env = dict(os.environ, HOME=folder, XDG_CONFIG_HOME=os.path.join(folder, ".config"),
               XDG_DATA_HOME=os.path.join(folder, ".local/share"),
               XDG_RUNTIME_DIR=runtime, NO_AT_BRIDGE="1", LANG="C.UTF-8")
    env.pop("LANGUAGE", None)
    env.pop("LC_ALL", None)
    return env
