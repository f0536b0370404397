#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The development build is hardened as the packages are: hardening-check
passes in full on the companion, its modules, the parent-side library and
the tools built here (control flow protection included), and every C and
C++ unit in them was compiled with stack clash protection (and, on x86,
control flow protection), as the compiler recorded in the debug
information: hardening-check finds stack clash probes only in functions
with a frame larger than a page, and says "unknown" elsewhere.

A file whose fortifiable calls all have bounds the compiler proved safe or
cannot know calls no checked variant ("only unprotected functions found"):
that verdict is taken, as long as the programs given with --fortified,
built with the same flags and with no statically linked library of their
own that could bring checked calls, do call checked variants. Prints "N
passed, N failed"."""

import argparse
import platform
import re
import shutil
import subprocess
import sys

FORTIFY_UNPROVEN = "Fortify Source functions: no, only unprotected functions found!"
PRODUCER = re.compile(r"DW_AT_producer\s*:.*?(GNU C\S*|clang) (.*)$")


def verdict(elf):
    """(passed, failing lines, fortified) of hardening-check on one file."""
    result = subprocess.run(["hardening-check", elf],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=120)
    failures = [line.strip() for line in result.stdout.splitlines() if ": no" in line and "(ignored)" not in line]
    fortified = "Fortify Source functions: yes" in result.stdout
    return result.returncode == 0, failures, fortified


def wanted_flags():
    flags = ["-fstack-clash-protection"]
    if platform.machine() in ("x86_64", "i686", "i386"):
        flags.append("-fcf-protection")
    return flags


def units_without(elf, flags):
    """The compiler command lines of the C and C++ units in `elf`'s debug
    information that lack one of `flags`, and how many units there are."""
    dump = subprocess.run(["readelf", "--debug-dump=info", elf], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, text=True, timeout=300).stdout
    units, bare = 0, []
    for line in dump.splitlines():
        match = PRODUCER.search(line)
        if match:
            units += 1
            words = match.group(2).split()
            # -fcf-protection means -fcf-protection=full.
            if any(f not in words and f + "=full" not in words for f in flags):
                bare.append(match.group(2)[:200])
    return units, bare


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
        units, bare = units_without(elf, wanted_flags())
        if units == 0:
            failures.append("no compiler command line in the debug information")
        failures += [f"compiled without {' or '.join(wanted_flags())}: {b}" for b in bare[:3]]
        good = good and units > 0 and not bare
        print(("ok   " if good else "FAIL ") + elf + "".join("\n  " + f for f in failures), flush=True)
        passed, failed = passed + good, failed + (not good)
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
