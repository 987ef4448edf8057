#!/usr/bin/python3
"""Checks the shipped DLLs against their debug information.

check_debug_links.py OBJDUMP DIR: every DLL in DIR carries no debug sections and a
.gnu_debuglink naming <dll>.debug; that file lies beside it, holds the debug sections, and its
CRC-32 is the one the link records, so a debugger pairs them.
"""
import os
import re
import struct
import subprocess
import sys
import zlib


def sections(objdump, path):
    text = subprocess.run([objdump, "-h", path], check=True, capture_output=True, text=True).stdout
    return re.findall(r"^\s*\d+\s+(\S+)\s", text, re.M)


def debug_link(objdump, path):
    text = subprocess.run([objdump, "-s", "-j", ".gnu_debuglink", path], check=True,
                          capture_output=True, text=True).stdout
    data = bytearray()
    for line in text.splitlines():
        m = re.match(r"\s[0-9a-f]+\s((?:[0-9a-f]{2,8}\s){1,4})", line)
        if m:
            data += bytes.fromhex("".join(m.group(1).split()))
    name, _, rest = bytes(data).partition(b"\0")
    padded = (len(name) + 1 + 3) // 4 * 4
    crc = struct.unpack_from("<I", data, padded)[0]
    return name.decode(), crc


def main():
    objdump, directory = sys.argv[1:3]
    failures = []
    dlls = sorted(f for f in os.listdir(directory) if f.lower().endswith(".dll"))
    for dll in dlls:
        path = os.path.join(directory, dll)
        names = sections(objdump, path)
        if any(n.startswith(".debug_") for n in names):
            failures.append(f"{dll}: not stripped")
        if ".gnu_debuglink" not in names:
            failures.append(f"{dll}: no debug link")
            continue
        name, crc = debug_link(objdump, path)
        if name != dll + ".debug":
            failures.append(f"{dll}: links {name!r}")
            continue
        debug = os.path.join(directory, name)
        if not os.path.exists(debug):
            failures.append(f"{dll}: {name} is not beside it")
            continue
        with open(debug, "rb") as f:
            actual = zlib.crc32(f.read()) & 0xFFFFFFFF
        if actual != crc:
            failures.append(f"{dll}: {name} has CRC {actual:08x}, the link records {crc:08x}")
        if ".debug_info" not in sections(objdump, debug):
            failures.append(f"{dll}: {name} holds no debug information")
    if not dlls:
        failures.append(f"no DLL in {directory}")
    for message in failures:
        print("FAIL:", message)
    if not failures:
        print(f"{len(dlls)} DLLs stripped, each linked to its debug information")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
