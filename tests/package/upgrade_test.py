#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A package upgrade under a running companion.

Builds the packages twice: version A from the tree as it is, and version B
from a copy with a newer changelog entry whose feedback page paints a marker
colour and whose web process extension carries a marker string. Then, in a
root of its own (tests/support/overlay_root: a mount namespace whose / is an
overlay over the machine's, thrown away at the end), installs
ostrelle-companion A with apt-get, starts /usr/libexec/ostrelle-companion
under a parent application, upgrades to B with apt-get under it, and then
has it show the form (byte "m") under Xvfb: the screen shows A's page (its
background colour, never B's marker), the page's private copy holds A's
files byte for byte, and the web process runs A's extension from that copy.
A companion started after the upgrade shows B's page with B's extension,
and apt-get purges the package. The machine itself never has the package
installed. Needs root; skipped (status 77) otherwise, or when an Ostrelle
package is installed already. Prints "N passed, N failed"."""

import argparse
import ctypes
import email.utils
import json
import os
import re
import signal
import subprocess
import sys
import tempfile

from package_support import (PR_SET_CHILD_SUBREAPER, binary_packages, build_packages, build_parent, check,
                             fresh_home, isolation_unavailable, package_files, private_network, queue_codes, run_text,
                             start_xvfb, summary, wait_for, window_titles)

SKIPPED = 77
MARKER_COLOUR = "#A1127F"
EXTENSION_MARKER = b"ostrelle-upgrade-test-build-B"
OUR_PACKAGES = ["ostrelle-companion", "ostrelle-companion-tools", "libostrelle-parent1", "libostrelle-parent-dev"]
PAGE = "usr/share/ostrelle/Feedback/"
EXTENSION = "usr/lib/ostrelle/feedback-web-extension/"
APT_TIMEOUT = 600


def changelog_field(source, field):
    return run_text(["dpkg-parsechangelog", "-l", os.path.join(source, "debian/changelog"), "-S", field],
                    timeout=60).stdout.strip()


def next_version(version):
    """1.0.0-1 -> 1.0.1-1: scripts/package wants the changelog's upstream
    version to be the project's, which CMake keeps to numbers."""
    upstream, revision = version.rsplit("-", 1)
    parts = upstream.split(".")
    return ".".join(parts[:-1] + [str(int(parts[-1]) + 1)]) + "-" + revision


def copy_tree(source, destination):
    """The files git tracks, as the working tree has them (what
    scripts/package packs)."""
    files = subprocess.run(["git", "-C", source, "ls-files", "-z", "--cached"],
                           stdout=subprocess.PIPE, check=True, timeout=60).stdout.split(b"\0")
    present = b"\0".join(f for f in files if f and os.path.lexists(os.path.join(source.encode(), f)))
    os.makedirs(destination)
    pack = subprocess.Popen(["tar", "-C", source, "--null", "-T", "-", "-cf", "-"],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    unpack = subprocess.Popen(["tar", "-C", destination, "-xf", "-"], stdin=pack.stdout)
    pack.stdout.close()
    pack.stdin.write(present)
    pack.stdin.close()
    return pack.wait(timeout=120) == 0 and unpack.wait(timeout=120) == 0


def make_version_b(source, version):
    """A newer changelog entry and project version, a page that paints the
    marker colour over everything, and an extension that carries a marker."""
    name = changelog_field(source, "Source")
    changelog = os.path.join(source, "debian/changelog")
    with open(changelog) as f:
        old = f.read()
    with open(changelog, "w") as f:
        f.write(f"{name} ({version}) unstable; urgency=medium\n\n"
                "  * A later build, for the upgrade test.\n\n"
                f" -- Ostrelle developers <dev@ostrelle.invalid>  {email.utils.formatdate(usegmt=True)}\n\n" + old)
    cmake = os.path.join(source, "CMakeLists.txt")
    with open(cmake) as f:
        text = f.read()
    text, count = re.subn(r"^(project\(ostrelle-companion VERSION )[0-9.]+", r"\g<1>" + version.rsplit("-", 1)[0], text,
                          flags=re.M)
    with open(cmake, "w") as f:
        f.write(text)
    with open(os.path.join(source, "resources/Feedback/feedback.css"), "a") as f:
        f.write(f"\nhtml, body, main {{ background: {MARKER_COLOUR} !important; }}\n")
    with open(os.path.join(source, "feedback/web_extension/feedback_extension.c"), "a") as f:
        f.write(f'\n__attribute__((used)) static const char upgrade_marker[] = "{EXTENSION_MARKER.decode()}";\n')
    return count == 1


def installed_version(package):
    shown = run_text(["dpkg-query", "-W", "-f", "${db:Status-Status} ${Version}", package], timeout=60)
    words = shown.stdout.split()
    return words[1] if shown.returncode == 0 and len(words) == 2 and words[0] == "installed" else None


def apt(*arguments):
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    try:
        done = run_text(["apt-get", "-y", "-o", "DPkg::Lock::Timeout=300", "--no-install-recommends", *arguments],
                        env=env, timeout=APT_TIMEOUT)
    except subprocess.TimeoutExpired:
        return False, f"apt-get {' '.join(arguments)} took over {APT_TIMEOUT} s"
    return done.returncode == 0, done.stdout[-3000:]


def page_of(deb):
    """The feedback page's files and the extension's, as the package holds
    them: ({relative path: bytes}, {file name: bytes})."""
    page, extension = {}, {}
    for member, data in package_files(deb):
        name = member.name.lstrip("./")
        if data is not None and name.startswith(PAGE):
            page[name[len(PAGE):]] = data
        elif data is not None and name.startswith(EXTENSION):
            extension[name[len(EXTENSION):]] = data
    return page, extension


def background_colours(page):
    return {c.upper() for c in re.findall(r"--bg:\s*(#[0-9a-fA-F]{6})", page["feedback.css"].decode())}


def screen_colours(display, work):
    shot = os.path.join(work, "screen.png")
    env = dict(os.environ, DISPLAY=display)
    try:
        subprocess.run(["import", "-window", "root", shot], env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=30)
        histogram = run_text(["convert", shot, "-format", "%c", "histogram:info:-"], timeout=30).stdout
    except subprocess.TimeoutExpired:
        return set()
    return set(re.findall(r"#[0-9A-F]{6}\b", histogram.upper()))


def descendants(pid):
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    parents[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                pass
    found, frontier = [], [pid]
    while frontier:
        current = frontier.pop()
        children = [p for p, parent in parents.items() if parent == current]
        found += children
        frontier += children
    return found


def loaded_extensions(companion_pid):
    """The extension files the companion's processes have mapped:
    {path: bytes, read through the mapping}."""
    loaded = {}
    for pid in [companion_pid] + descendants(companion_pid):
        try:
            with open(f"/proc/{pid}/maps") as f:
                lines = f.read().splitlines()
        except OSError:
            continue
        for line in lines:
            fields = line.split(None, 5)
            if len(fields) == 6 and "/feedback-web-extension/" in fields[5] and fields[5] not in loaded:
                try:
                    with open(f"/proc/{pid}/map_files/{fields[0]}", "rb") as f:
                        loaded[fields[5]] = f.read()
                except OSError:
                    loaded[fields[5]] = None
    return loaded


def private_page(home):
    """The page's private copy in the companion's run folder, {relative path: bytes}."""
    copies = []
    runtime = os.path.join(home, "run")
    for entry in os.listdir(runtime):
        folder = os.path.join(runtime, entry, "page/Feedback")
        if entry.startswith("ostrelle-run-") and os.path.isdir(folder):
            copies.append(folder)
    if len(copies) != 1:
        return None
    files = {}
    for folder, _, names in os.walk(copies[0]):
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, copies[0])] = f.read()
    return files


def reaped(pid):
    """Whether `pid`, once this process's child, has ended and been reaped
    (the companion comes back to this process, the subreaper, when its
    parent ends)."""
    try:
        return os.waitpid(pid, os.WNOHANG)[0] == pid
    except ChildProcessError:
        return False


def running(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class Companion:
    """A parent application running the installed companion, on a display,
    in a home and a network of its own (`network`, the command prefix of
    private_network()); ended (and reaped) by close()."""

    def __init__(self, parent, libdir, work, label, network):
        self.home = os.path.join(work, "home-" + label)
        self.xvfb, self.display = start_xvfb()
        env = dict(fresh_home(self.home), LD_LIBRARY_PATH=libdir, DISPLAY=self.display)
        self.parent = subprocess.Popen(network + [parent, "/usr/libexec/ostrelle-companion"], stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE, env=env, text=True)
        line = self.parent.stdout.readline().split()
        self.pid = int(line[1]) if len(line) == 2 and line[0] == "companion" else 0

    def send(self, byte):
        self.parent.stdin.write(byte + "\n")
        self.parent.stdin.flush()

    def close(self):
        try:
            self.parent.stdin.close()
        except OSError:
            pass
        try:
            self.parent.wait(timeout=15)
        except subprocess.TimeoutExpired:
            self.parent.kill()
            self.parent.wait()
        # The orphaned companion comes back to this process (the subreaper).
        if self.pid and not wait_for(lambda: reaped(self.pid), 15) and running(self.pid):
            os.kill(self.pid, signal.SIGKILL)
            wait_for(lambda: reaped(self.pid), 15)
        self.xvfb.terminate()
        self.xvfb.wait(timeout=15)


# The Send button's colour, light and dark: on screen only once the page has
# painted. The window shows the page's background natively before that, so
# the background alone does not say which page is shown.
PAGE_DRAWN = {"#2F6FDE", "#7AA7FF"}


def show_form(companion, work, wanted, unwanted):
    """Has the companion show the form and waits until the page has painted
    and the screen shows one of `wanted` or `unwanted`; the colours then on
    screen."""
    companion.send("m")
    check(wait_for(lambda: "Send Feedback · Ostrelle" in window_titles(companion.display), 60),
          "the feedback form opens")
    seen = set()

    def painted():
        nonlocal seen
        seen = screen_colours(companion.display, work)
        return bool(seen & PAGE_DRAWN) and (bool(seen & wanted) or bool(seen & unwanted))
    wait_for(painted, 60)
    return seen


def upgrade_under_companion(debs_a, debs_b, parent, libdir, work, version_a, version_b):
    page_a, extension_a = page_of(debs_a["ostrelle-companion"])
    page_b, extension_b = page_of(debs_b["ostrelle-companion"])
    check(page_a != page_b and extension_a.keys() == extension_b.keys() and extension_a != extension_b,
          f"the two builds differ in their page and extension ({sorted(extension_a)})")
    colours_a = background_colours(page_a)
    marker = {MARKER_COLOUR}

    done, log = apt("install", debs_a["ostrelle-companion"])
    if not check(done and installed_version("ostrelle-companion") == version_a,
                 f"apt-get installs ostrelle-companion {version_a}"):
        print(log)
        return
    network = private_network()
    first = Companion(parent, libdir, work, "a", network)
    try:
        if not check(first.pid > 0, "the parent starts the installed companion"):
            return
        # A filed command byte: the companion has started and bound its files.
        first.send("i")
        check(wait_for(lambda: queue_codes(first.home) == ["HELPER_INSTALL_FAILED"]), "the companion runs")

        done, log = apt("install", debs_b["ostrelle-companion"])
        with open("/" + PAGE + "feedback.css", "rb") as f:
            upgraded_page = f.read() == page_b["feedback.css"]
        if not check(done and installed_version("ostrelle-companion") == version_b and upgraded_page,
                     f"apt-get upgrades ostrelle-companion to {version_b} under the running companion"):
            print(log)
            return
        check(running(first.pid), "the companion still runs after the upgrade")

        seen = show_form(first, work, colours_a, marker)
        check(bool(seen & colours_a) and not seen & marker,
              f"the companion started before the upgrade shows {version_a}'s page "
              f"(its background {sorted(seen & colours_a)} on screen, no {MARKER_COLOUR})")
        copy = private_page(first.home)
        check(copy == page_a, f"its private copy of the page is {version_a}'s, file for file"
              + ("" if copy is None else f" (differing: {sorted(k for k in set(copy) | set(page_a) if copy.get(k) != page_a.get(k))})"))
        loaded = wait_for(lambda: loaded_extensions(first.pid), 30) and loaded_extensions(first.pid)
        runtime = os.path.realpath(os.path.join(first.home, "run")) + "/ostrelle-run-"
        check(bool(loaded) and all(path.startswith(runtime) and data in extension_a.values()
                                   for path, data in loaded.items()),
              f"its web process runs {version_a}'s extension from the private copy: {sorted(loaded)}")
    finally:
        first.close()

    second = Companion(parent, libdir, work, "b", network)
    try:
        check(second.pid > 0, "the parent starts the upgraded companion")
        seen = show_form(second, work, marker, colours_a)
        check(MARKER_COLOUR in seen, f"a companion started after the upgrade shows {version_b}'s page "
              f"({MARKER_COLOUR} on screen)")
        loaded = wait_for(lambda: loaded_extensions(second.pid), 30) and loaded_extensions(second.pid)
        check(bool(loaded) and all(data in extension_b.values() for data in loaded.values()),
              f"and runs {version_b}'s extension: {sorted(loaded)}")
    finally:
        second.close()


OVERLAY_ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../support/overlay_root")


def inside(plan):
    """The install, the upgrade and the purge, in the root of their own."""
    with open(plan) as f:
        p = json.load(f)
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    try:
        upgrade_under_companion(p["debs_a"], p["debs_b"], p["parent"], p["libdir"], p["work"], p["version_a"],
                                p["version_b"])
    finally:
        done, log = apt("purge", "ostrelle-companion")
        if not check(done and installed_version("ostrelle-companion") is None
                     and not os.path.exists("/usr/libexec/ostrelle-companion"),
                     "apt-get purge leaves no Ostrelle package installed"):
            print(log)
    return summary()


def run_inside(plan):
    """Runs inside() in a root of its own, passing its lines on; while the
    package is installed there, the machine has none of it."""
    run = subprocess.Popen([OVERLAY_ROOT, sys.executable, os.path.abspath(__file__), "--inside", plan],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    machine_clean = None
    for line in run.stdout:
        print("  " + line, end="", flush=True)
        if line.startswith("ok   apt-get installs ostrelle-companion") and machine_clean is None:
            machine_clean = installed_version("ostrelle-companion") is None and \
                not os.path.exists("/usr/libexec/ostrelle-companion")
    status = run.wait(timeout=APT_TIMEOUT)
    check(status == 0, "the install, the upgrade and the purge pass in a root of their own")
    check(machine_clean is True, "while installed there, the package is not installed on the machine")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source")
    parser.add_argument("--build", help="where version A is built; version B beside it")
    parser.add_argument("--inside", help="(in the root of its own) the plan to run")
    args = parser.parse_args()
    if args.inside:
        return inside(args.inside)

    if os.geteuid() != 0:
        print("SKIPPED: the upgrade test installs packages with apt-get in a root of its own, and needs root")
        return SKIPPED
    present = [p for p in OUR_PACKAGES if installed_version(p)]
    if present:
        print(f"SKIPPED: {', '.join(present)} installed already; the test would not install its own build")
        return SKIPPED
    why = isolation_unavailable()
    if why:
        check(False, why)
        return summary()

    work = tempfile.mkdtemp(prefix="ostrelle-upgrade-")
    try:
        version_a = changelog_field(args.source, "Version")
        version_b = next_version(version_a)
        source_b = os.path.join(work, "source-b")
        if not check(copy_tree(args.source, source_b) and make_version_b(source_b, version_b),
                     f"a copy of the tree at {version_b} with a marked page and extension"):
            return summary()
        dist_a, dist_b = os.path.join(work, "dist-a"), os.path.join(work, "dist-b")
        if build_packages(args.source, args.build, dist_a) is None:
            return summary()
        if build_packages(source_b, args.build + "-b", dist_b) is None:
            return summary()
        debs_a, debs_b = binary_packages(dist_a), binary_packages(dist_b)

        # A parent application built on version A's unpacked library.
        root = os.path.join(work, "root")
        for name in ["libostrelle-parent1", "libostrelle-parent-dev"]:
            subprocess.run(["dpkg-deb", "-x", debs_a[name], root], check=True, timeout=120)
        parent = os.path.join(work, "parent")
        libdir = build_parent(args.source, root, parent)
        if libdir is None:
            return summary()

        plan = os.path.join(work, "plan.json")
        with open(plan, "w") as f:
            json.dump({"debs_a": debs_a, "debs_b": debs_b, "parent": parent, "libdir": libdir, "work": work,
                       "version_a": version_a, "version_b": version_b}, f)
        run_inside(plan)
    finally:
        subprocess.run(["rm", "-rf", work], timeout=300)
    return summary()


if __name__ == "__main__":
    sys.exit(main())
