#!/usr/bin/env python3
"""The development build is hardened as the packages are: hardening-check
passes on the companion, its modules, the parent-side library and the
tools built here, so that tests and benchmarks measure what ships.

Control flow protection is not asked for (Debian 12's dpkg-buildflags does
not enable it; its C start files lack it). A file whose fortifiable calls
all have bounds the compiler proved safe or cannot know calls no checked
variant ("only unprotected functions found"): that verdict is taken, as
long as the programs given with --fortified, built with the same flags and
with no statically linked library of their own that could bring checked
calls, do call checked variants. Prints "N passed, N failed"."""

import argparse
import shutil
import subprocess
import sys

FORTIFY_UNPROVEN = "Fortify Source functions: no, only unprotected functions found!"


def verdict(elf):
    """(passed, failing lines, fortified) of hardening-check on one file."""
    result = subprocess.run(["hardening-check", "--nocfprotection", elf],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=120)
    failures = [line.strip() for line in result.stdout.splitlines() if ": no" in line and "(ignored)" not in line]
    fortified = "Fortify Source functions: yes" in result.stdout
    return result.returncode == 0, failures, fortified


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--fortified", action="append", default=[])
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    if not shutil.which("hardening-check"):
        print("FAIL hardening-check not found (package devscripts; scripts/setup installs it)")
        return 1
    passed = failed = 0
    for elf in args.fortified + args.files:
        ok, failures, fortified = verdict(elf)
        if elf in args.fortified:
            good = ok and fortified
        else:
            good = ok or failures == [FORTIFY_UNPROVEN]
        print(("ok   " if good else "FAIL ") + elf + "".join("\n  " + f for f in failures), flush=True)
        passed, failed = passed + good, failed + (not good)
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
