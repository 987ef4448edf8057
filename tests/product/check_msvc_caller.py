#!/usr/bin/python3
"""Checks what a host linked by another toolchain imports from the project's DLLs.

check_msvc_caller.py OBJDUMP EXE DEF...: every function EXE imports from a DLL that one of the
.def files describes is imported by the name that DLL exports (its stdcall @N dropped), never
by a decorated name or by ordinal alone; and EXE imports from each of those DLLs.
"""
import re
import subprocess
import sys


def exported_names(def_file):
    library = None
    names = set()
    with open(def_file, encoding="utf-8") as f:
        for line in f:
            line = line.split(";", 1)[0].strip()
            m = re.match(r"LIBRARY\s+(\S+)", line)
            if m:
                library = m.group(1).lower()
                continue
            m = re.match(r"([A-Za-z_]\w*)(@\d+)?(\s*=\s*\S+)?\s+@\d+", line)
            if m:
                names.add(m.group(1))
    return library, names


def imports(objdump, exe):
    text = subprocess.run([objdump, "-p", exe], check=True, capture_output=True, text=True).stdout
    result = {}
    library = None
    for line in text.splitlines():
        m = re.match(r"\s*DLL Name:\s*(\S+)", line)
        if m:
            library = m.group(1).lower()
            result[library] = []
            continue
        m = re.match(r"\t[0-9a-fA-F]+\t\s*(\d+)\s+(\S+)$", line)
        if library is not None and m:
            result[library].append(m.group(2))
    return result


def main():
    objdump, exe, defs = sys.argv[1], sys.argv[2], sys.argv[3:]
    found = imports(objdump, exe)
    failures = []
    for def_file in defs:
        library, names = exported_names(def_file)
        taken = found.get(library)
        if not taken:
            failures.append(f"nothing imported from {library}")
            continue
        for name in taken:
            if name not in names:
                failures.append(f"{library}: imports {name!r}, which it does not export")
        print(f"{library}: {', '.join(sorted(taken))}")
    for message in failures:
        print("FAIL:", message)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
