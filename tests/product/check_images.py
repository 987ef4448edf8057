#!/usr/bin/python3
"""Checks the headers and imports of the shipped Windows DLLs.

check_images.py OBJDUMP MAJOR.MINOR DLL...: each DLL imports from exactly the libraries its
code calls (the table below: a library that only the platform layer's other files call must
not come with it); its image version is the product's MAJOR.MINOR; every time stamp it holds
(file header, export, resource and debug directories) is 0, so that a build of the same
sources gives the same bytes.
"""
import os
import re
import struct
import subprocess
import sys

SYSTEM = {"kernel32.dll", "msvcrt.dll"}
# What each DLL calls, by library (lower case): the driver shows the version warning (USER32)
# from the host library's version information (VERSION) and imports the host and string
# libraries; the others need the kernel and the C runtime only.
IMPORTS = {
    "vekpda.dll": SYSTEM | {"user32.dll", "version.dll", "deroridu.dll", "veklocn.dll"},
    "deroridu.dll": SYSTEM,
    "veklocn.dll": SYSTEM,
    "vekramn.dll": SYSTEM,
}
EXPORT, RESOURCE, DEBUG = 0, 2, 6


def imports(objdump, path):
    text = subprocess.run([objdump, "-p", path], check=True, capture_output=True, text=True).stdout
    return {name.lower() for name in re.findall(r"DLL Name: (\S+)", text)}


def header(path):
    """(file header time stamp, (major, minor) image version, {directory: time stamp})."""
    with open(path, "rb") as f:
        data = f.read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError(f"{path}: not a PE image")
    sections, stamp, _, _, optional_size = struct.unpack_from("<HIIIH", data, pe + 6)
    optional = pe + 24
    if struct.unpack_from("<H", data, optional)[0] != 0x10B:
        raise ValueError(f"{path}: not a 32-bit image")
    version = struct.unpack_from("<HH", data, optional + 44)
    table = optional + optional_size

    def offset(rva):
        for i in range(sections):
            virtual_size, address, raw_size, raw = struct.unpack_from("<IIII", data,
                                                                      table + 40 * i + 8)
            if address <= rva < address + max(virtual_size, raw_size):
                return raw + rva - address
        raise ValueError(f"{path}: RVA {rva:#x} in no section")

    stamps = {}
    for index in (EXPORT, RESOURCE, DEBUG):
        rva, size = struct.unpack_from("<II", data, optional + 96 + 8 * index)
        if rva == 0 or size == 0:
            continue
        if index == DEBUG:  # an array of entries, each with its own time stamp
            base = offset(rva)
            stamps[index] = max(struct.unpack_from("<I", data, base + 28 * i + 4)[0]
                                for i in range(size // 28))
        else:
            stamps[index] = struct.unpack_from("<I", data, offset(rva) + 4)[0]
    return stamp, version, stamps


def main():
    objdump, product = sys.argv[1:3]
    expected_version = tuple(int(part) for part in product.split("."))
    failures = []
    names = {EXPORT: "export", RESOURCE: "resource", DEBUG: "debug"}
    for path in sys.argv[3:]:
        dll = os.path.basename(path).lower()
        if dll not in IMPORTS:
            failures.append(f"{dll}: not a shipped DLL")
            continue
        actual = imports(objdump, path)
        if actual != IMPORTS[dll]:
            extra = sorted(actual - IMPORTS[dll])
            missing = sorted(IMPORTS[dll] - actual)
            failures.append(f"{dll}: imports {extra} it does not call" if extra else
                            f"{dll}: no longer imports {missing}: update the table")
        stamp, version, stamps = header(path)
        if version != expected_version:
            failures.append(f"{dll}: image version {version[0]}.{version[1]}, not {product}")
        if stamp != 0:
            failures.append(f"{dll}: file header time stamp {stamp}")
        for index, value in stamps.items():
            if value != 0:
                failures.append(f"{dll}: {names[index]} directory time stamp {value}")
    for message in failures:
        print("FAIL:", message)
    if not failures:
        print(f"{len(sys.argv) - 3} DLLs: imports as called, image version {product}, "
              "time stamps 0")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
