#!/usr/bin/python3
"""Checks the library search paths of every ELF program and library the build made.

check_run_paths.py READELF LIST: LIST names one built file per line. Each RPATH or RUNPATH
element must be an absolute directory or start with $ORIGIN: an empty element, or a relative
one, makes the loader search the current directory (or one below it), where anyone who can
plant a file there chooses the code that runs.
"""
import re
import subprocess
import sys


def search_paths(readelf, path):
    text = subprocess.run([readelf, "-d", path], check=True, capture_output=True,
                          text=True).stdout
    return re.findall(r"\((?:RPATH|RUNPATH)\)\s+Library r(?:un)?path: \[(.*)\]", text)


def unsafe_elements(value):
    return [element for element in value.split(":")
            if not (element.startswith("/") or element.startswith("$ORIGIN"))]


def main():
    readelf, listing = sys.argv[1:3]
    with open(listing, encoding="utf-8") as f:
        files = [line.strip() for line in f if line.strip()]
    failures = []
    for path in files:
        for value in search_paths(readelf, path):
            bad = unsafe_elements(value)
            if bad:
                failures.append(f"{path}: search path [{value}] has elements {bad!r}")
    for message in failures:
        print("FAIL:", message)
    if not files:
        print("FAIL: no built files listed")
        return 1
    if not failures:
        print(f"{len(files)} programs and libraries: every search path element is absolute")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
