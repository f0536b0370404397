#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The Debian packages as a user gets them.

Builds the source package and its binary packages with scripts/package,
checks them with lintian (--pedantic) and every ELF file they hold with
hardening-check, checks what Debian expects of them (debug symbol packages,
the library's symbols file, Multi-Arch, file times from the changelog, no
build path in any file, a purge that removes the reference service's
state), unpacks them with dpkg-deb -x into a temporary root, builds a parent
application against the unpacked parent-side library and runs the unpacked
companion under it: a command byte is filed in a fresh home, the feedback
form opens under Xvfb from the unpacked module, and the parent's normal exit
ends the companion with status 0. Prints "N passed, N failed"."""

import argparse
import ctypes
import email.utils
import glob
import os
import re
import subprocess
import sys
import tempfile
import time

from package_support import (PR_SET_CHILD_SUBREAPER, build_cxx_parent, build_packages, build_parent, check, fresh_home,
                             isolation_unavailable, multiarch, package_files, private_network, queue_codes, run_text,
                             start_xvfb, summary, wait_for, window_titles)

def control_field(deb, field):
    return run_text(["dpkg-deb", "-f", deb, field]).stdout.strip()


def changelog_epoch(source):
    date = run_text(["dpkg-parsechangelog", "-l", os.path.join(source, "debian/changelog"), "-S", "Date"]).stdout
    return int(email.utils.parsedate_to_datetime(date.strip()).timestamp())


def check_debian_shape(dist, debs, source, build):
    """What Debian asks of the packages beyond installing and running."""
    ddebs = [d for d in glob.glob(os.path.join(dist, "*.deb")) if d not in debs]
    dbgsym = sorted(os.path.basename(d).split("_")[0] for d in ddebs)
    check(dbgsym == ["libostrelle-parent1-dbgsym", "ostrelle-companion-dbgsym", "ostrelle-companion-tools-dbgsym"],
          f"a debug symbol package beside each package with binaries: {dbgsym}")
    check(len(glob.glob(os.path.join(dist, "*.dsc"))) == 1, "a source package")

    by_name = {os.path.basename(d).split("_")[0]: d for d in debs}
    for name in ["libostrelle-parent1", "libostrelle-parent-dev"]:
        check(control_field(by_name[name], "Multi-Arch") == "same", f"{name} is Multi-Arch: same")
    check(control_field(by_name["libostrelle-parent1"], "Recommends") == "ostrelle-companion",
          "libostrelle-parent1 recommends the companion it starts")
    info = run_text(["dpkg-deb", "-I", by_name["libostrelle-parent1"], "symbols"])
    check(info.returncode == 0 and "ost_companion_start@Base" in info.stdout,
          "libostrelle-parent1 ships a symbols file")

    # File times come from the changelog (SOURCE_DATE_EPOCH), never from
    # the build; no file carries the folder the packages were built in.
    epoch = changelog_epoch(source)
    folders = {os.path.realpath(source).encode(), os.path.realpath(build).encode()}
    newer, baked = set(), set()
    for deb in debs + ddebs:
        for member, data in package_files(deb):
            if member.mtime > epoch:
                newer.add(os.path.basename(deb).split("_")[0] + ":" + member.name)
            if data is not None and any(folder in data for folder in folders):
                baked.add(os.path.basename(deb).split("_")[0] + ":" + member.name)
    check(not newer, f"no file is newer than the changelog ({epoch}): {sorted(newer)[:5]}")
    check(not baked, f"no file holds the source or build folder: {sorted(baked)}")


COMPILER = re.compile(r"(^|\s)(\S*/)?(cc|c\+\+|gcc|g\+\+|clang|clang\+\+|\S+-gcc|\S+-g\+\+)(-[0-9.]+)?\s")


def check_build_flags(log):
    """Every compile and link command of the package build, from its log,
    carries Debian's hardening flags with stack clash and (on x86) control
    flow protection, and no optimisation or NDEBUG of CMake's own build
    types after Debian's flags."""
    x86 = multiarch().startswith(("x86_64", "i386"))
    compiles, links, bare = 0, 0, []
    for line in log.splitlines():
        if not COMPILER.search(line):
            continue
        words = line.split()
        if "-c" in words:
            compiles += 1
            wanted = ["-fstack-protector-strong", "-D_FORTIFY_SOURCE=2", "-Wformat", "-Werror=format-security",
                      "-fstack-clash-protection"] + (["-fcf-protection"] if x86 else [])
            unwanted = ["-O3", "-DNDEBUG"]
        elif "-o" in words:
            links += 1
            wanted = ["-Wl,-z,relro", "-Wl,-z,now"] + (["-Wl,-z,ibt", "-Wl,-z,shstk"] if x86 else [])
            unwanted = []
        else:
            continue
        missing = [flag for flag in wanted if flag not in words] + [f"not {flag}" for flag in unwanted if flag in words]
        if missing:
            bare.append(f"{missing} in {line[:160]}")
    check(compiles >= 50 and links >= 8 and not bare,
          f"{compiles} compile and {links} link commands carry the hardening flags and Debian's optimisation"
          + "".join("\n  " + b for b in bare[:5]))
    return compiles >= 50 and not bare


def check_source_package(dist, source):
    """A 3.0 (quilt) source package whose upstream tarball holds the files
    git tracks and nothing else, debian/ left to the Debian tarball; its
    build ran the test suite."""
    origs = glob.glob(os.path.join(dist, "*.orig.tar.xz"))
    debians = glob.glob(os.path.join(dist, "*.debian.tar.xz"))
    dsc = glob.glob(os.path.join(dist, "*.dsc"))
    check(len(origs) == 1 and len(debians) == 1 and len(dsc) == 1
          and "Format: 3.0 (quilt)" in open(dsc[0]).read(),
          f"a 3.0 (quilt) source package: {[os.path.basename(f) for f in origs + debians + dsc]}")
    if len(origs) != 1:
        return
    listed = run_text(["tar", "-tJf", origs[0]], timeout=300).stdout.split()
    packed = {name.split("/", 1)[1] for name in listed if "/" in name and not name.endswith("/")}
    tracked = set(run_text(["git", "-C", source, "ls-files"], timeout=60).stdout.split())
    tracked = {f for f in tracked if not f.startswith("debian/") and os.path.lexists(os.path.join(source, f))}
    check(packed == tracked, "the upstream tarball holds the tracked files, debian/ aside: "
          f"{sorted(packed - tracked)[:5]} more, {sorted(tracked - packed)[:5]} missing")


def check_hardening(root, fortified_build):
    """hardening-check passes on every ELF file, control flow protection
    included. A file whose fortifiable calls all have bounds the compiler proved safe
    or cannot know calls no checked variant, and hardening-check says "only
    unprotected functions found": that verdict alone is taken when every
    compile command had -D_FORTIFY_SOURCE=2 (check_build_flags)."""
    elves = []
    for folder, _, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            if not os.path.islink(path):
                with open(path, "rb") as f:
                    if f.read(4) == b"\x7fELF":
                        elves.append(path)
    check(len(elves) >= 8, f"the packages hold the companion, its modules, the library and the tools ({len(elves)} ELF files)")
    fortify_unproven = "Fortify Source functions: no, only unprotected functions found!"
    for elf in sorted(elves):
        result = run_text(["hardening-check", elf])
        failures = [line.strip() for line in result.stdout.splitlines()
                    if ": no" in line and "(ignored)" not in line]
        accepted = fortified_build and failures == [fortify_unproven]
        note = " (no checked call: every bound proved or unknown)" if accepted else ""
        check(result.returncode == 0 or accepted, f"hardening-check {os.path.relpath(elf, root)}{note}"
              + ("" if result.returncode == 0 or accepted else "\n" + result.stdout))


def check_purge(debs, work):
    """The tools package's postrm, run against a private /var/lib: a purge
    removes the reference service's CA and reports, a removal keeps them."""
    tools = next(d for d in debs if os.path.basename(d).startswith("ostrelle-companion-tools_"))
    control = os.path.join(work, "tools-control")
    subprocess.run(["dpkg-deb", "-e", tools, control], check=True)
    postrm = os.path.join(control, "postrm")
    if not check(os.path.isfile(postrm), "ostrelle-companion-tools has a postrm"):
        return
    for action, kept in [("remove", True), ("upgrade", True), ("purge", False)]:
        var_lib = os.path.join(work, "var-lib-" + action)
        state = os.path.join(var_lib, "ostrelle-reference-service")
        os.makedirs(os.path.join(state, "pki"))
        os.makedirs(os.path.join(state, "data"))
        for path in ["pki/dev-ca.pem", "pki/dev-ca.key", "data/reports.sqlite"]:
            with open(os.path.join(state, path), "w") as f:
                f.write("state\n")
        ran = run_text(["bwrap", "--dev-bind", "/", "/", "--bind", var_lib, "/var/lib",
                        "sh", postrm, action], timeout=60)
        check(ran.returncode == 0 and os.path.isdir(state) == kept,
              f"postrm {action} {'keeps' if kept else 'removes'} /var/lib/ostrelle-reference-service"
              + ("" if ran.returncode == 0 else "\n" + ran.stdout))


def run_parent(label, command, home, extra_env, display):
    """A parent application runs the unpacked companion in a fresh home: a
    command byte is filed, the form opens from the unpacked module, and the
    parent's normal exit ends the companion with status 0."""
    env = dict(fresh_home(home), **extra_env)
    run = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, text=True)
    line = run.stdout.readline().split()
    companion_pid = int(line[1]) if len(line) == 2 and line[0] == "companion" else 0
    check(companion_pid > 0, f"the {label} parent starts the unpacked companion")
    run.stdin.write("i\n")
    run.stdin.flush()
    check(wait_for(lambda: queue_codes(home) == ["HELPER_INSTALL_FAILED"]), f"{label} parent: a command byte is filed")
    run.stdin.write("m\n")
    run.stdin.flush()
    check(wait_for(lambda: "Send Feedback · Ostrelle" in window_titles(display), 60),
          f"{label} parent: the feedback form opens from the unpacked module")
    run.stdin.close()
    check(run.wait(timeout=15) == 0, f"the {label} parent ends normally")
    status = None
    deadline = time.monotonic() + 15
    while status is None and time.monotonic() < deadline and companion_pid:
        pid, raw = os.waitpid(companion_pid, os.WNOHANG)
        if pid == companion_pid:
            status = raw
        else:
            time.sleep(0.02)
    check(status is not None and os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0,
          f"{label} parent: its exit ends the companion with status 0 (wait status {status})")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    args = parser.parse_args()

    # The companion runs in a sandbox of bwrap's; where none can be made,
    # the one line that says why is the test's whole output.
    why = isolation_unavailable()
    if why:
        check(False, why)
        return summary()

    work = tempfile.mkdtemp(prefix="ostrelle-package-")
    dist = os.path.join(work, "dist")
    log = build_packages(args.source, args.build, dist)
    if log is None:
        return 1
    everything = sorted(glob.glob(os.path.join(dist, "*.deb")))
    debs = [d for d in everything if not os.path.basename(d).split("_")[0].endswith("-dbgsym")]
    names = sorted(os.path.basename(d).split("_")[0] for d in debs)
    check(names == ["libostrelle-parent-dev", "libostrelle-parent1", "ostrelle-companion", "ostrelle-companion-tools"],
          f"four packages: {names}")

    # The .changes names the source package, the packages and their debug
    # symbols: lintian checks them all.
    changes = glob.glob(os.path.join(dist, "*.changes"))
    lint = run_text(["lintian", "--allow-root", "--pedantic", "--fail-on", "none", *changes])
    tags = [line for line in lint.stdout.splitlines() if line[:2] in ("E:", "W:")]
    check(len(changes) == 1 and not tags, "lintian --pedantic reports no error or warning"
          + "".join("\n  " + t for t in tags))
    for line in lint.stdout.splitlines():
        if line[:2] in ("I:", "P:", "X:"):
            print("     lintian " + line)

    fortified_build = check_build_flags(log)
    check(re.search(r"^100% tests passed, 0 tests failed out of [1-9][0-9]+", log, re.M) is not None,
          "the package build ran the quick test suite")
    check_source_package(dist, args.source)
    check_debian_shape(dist, debs, args.source, args.build)
    check_purge(debs, work)

    root = os.path.join(work, "root")
    for deb in debs:
        subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
    check_hardening(root, fortified_build)
    companion = os.path.join(root, "usr/libexec/ostrelle-companion")
    check(os.access(companion, os.X_OK), "the companion is installed in /usr/libexec")
    check(os.path.isfile(os.path.join(root, "usr/share/ostrelle/languages.json")), "resources in /usr/share/ostrelle")
    check(os.path.isfile(os.path.join(root, "usr/lib/ostrelle/libost_http_curl.so")), "the HTTP module in /usr/lib/ostrelle")

    # Parent applications built on the unpacked packages, as their users
    # would: one in C with pkg-config, one in C++ with CMake.
    libdir = build_parent(args.source, root, os.path.join(work, "parent"))
    cxx_parent = build_cxx_parent(args.source, root, os.path.join(work, "cxx-parent"))
    if libdir is None or cxx_parent is None:
        return 1

    xvfb, display = start_xvfb()
    # The parent's orphaned companion comes back to this process, which then
    # reads its exit status.
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    network = private_network()
    for label, parent in [("C", os.path.join(work, "parent")), ("C++", cxx_parent)]:
        run_parent(label, network + [parent, companion], os.path.join(work, "home-" + label),
                   dict(LD_LIBRARY_PATH=libdir, DISPLAY=display), display)

    xvfb.terminate()
    xvfb.wait()
    subprocess.run(["rm", "-rf", work])
    return summary()


if __name__ == "__main__":
    sys.exit(main())
