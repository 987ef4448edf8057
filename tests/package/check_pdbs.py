#!/usr/bin/python3
"""Checks the shipped DLLs against their PDB files, as a Windows debugger pairs them.

check_pdbs.py LLVM_READOBJ LLVM_PDBUTIL DIR: every DLL in DIR has a CodeView debug directory
entry naming <name>.pdb by file name alone; that file lies beside it, and its header (read by
llvm-pdbutil) has the GUID and the age the entry records; every export of the DLL is the
address of a function the PDB describes (S_GPROC32), under the export's name unless the export
is another name of an exported function.
"""
import os
import re
import struct
import subprocess
import sys


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def section_starts(path):
    """Section number (from 1) -> its RVA."""
    with open(path, "rb") as f:
        data = f.read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    sections, = struct.unpack_from("<H", data, pe + 6)
    optional_size, = struct.unpack_from("<H", data, pe + 20)
    table = pe + 24 + optional_size
    return {i + 1: struct.unpack_from("<I", data, table + 40 * i + 12)[0] for i in range(sections)}


def codeview(readobj, path):
    """(GUID bytes, age, PDB file name) of the DLL's CodeView debug directory entry, or None."""
    text = run(readobj, "--coff-debug-directory", path)
    guid = re.search(r"PDBGUID: \(([0-9A-F ]+)\)", text)
    age = re.search(r"PDBAge: (\d+)", text)
    name = re.search(r"PDBFileName: (\S+)", text)
    if not (guid and age and name):
        return None
    return bytes.fromhex(guid.group(1).replace(" ", "")), int(age.group(1)), name.group(1)


def pdb_header(pdbutil, path):
    """(GUID bytes, age) from the PDB's information stream."""
    text = run(pdbutil, "dump", "-summary", path)
    guid = re.search(r"GUID: \{([0-9A-F]{8})-([0-9A-F]{4})-([0-9A-F]{4})-([0-9A-F]{4})-"
                     r"([0-9A-F]{12})\}", text)
    age = re.search(r"Age: (\d+)", text)
    if not (guid and age):
        raise ValueError(f"{path}: no GUID or age in its header")
    # As stored: the first three fields little-endian, the rest as written.
    parts = guid.groups()
    stored = (struct.pack("<IHH", int(parts[0], 16), int(parts[1], 16), int(parts[2], 16)) +
              bytes.fromhex(parts[3] + parts[4]))
    return stored, int(age.group(1))


def procedures(pdbutil, path, starts):
    """RVA -> names of the global functions the PDB describes."""
    text = run(pdbutil, "dump", "-symbols", path)
    found = {}
    for m in re.finditer(r"S_GPROC32 \[size = \d+\] `([^`]+)`\s*\n\s*parent = \d+, end = \d+, "
                         r"addr = (\d+):(\d+)", text):
        section, offset = int(m.group(2)), int(m.group(3))
        if section in starts:
            found.setdefault(starts[section] + offset, set()).add(m.group(1))
    return found


def exports(readobj, path):
    """(name, RVA) of every named export."""
    text = run(readobj, "--coff-exports", path)
    return [(m.group(1), int(m.group(2), 16))
            for m in re.finditer(r"Name: (\S+)\s*\n\s*RVA: 0x([0-9A-F]+)", text)]


def main():
    readobj, pdbutil, directory = sys.argv[1:4]
    failures = []
    dlls = sorted(f for f in os.listdir(directory) if f.lower().endswith(".dll"))
    total = 0
    for dll in dlls:
        path = os.path.join(directory, dll)
        entry = codeview(readobj, path)
        if entry is None:
            failures.append(f"{dll}: no CodeView debug directory entry")
            continue
        guid, age, name = entry
        expected = os.path.splitext(dll)[0] + ".pdb"
        if name != expected:
            failures.append(f"{dll}: names {name!r}, not {expected!r} by file name alone")
            continue
        pdb = os.path.join(directory, name)
        if not os.path.exists(pdb):
            failures.append(f"{dll}: {name} is not beside it")
            continue
        if pdb_header(pdbutil, pdb) != (guid, age):
            failures.append(f"{dll}: {name} has another GUID or age than the DLL records")
        functions = procedures(pdbutil, pdb, section_starts(path))
        listed = exports(readobj, path)
        if not listed:
            failures.append(f"{dll}: no exports")
        by_address = {}
        for export, rva in listed:
            by_address.setdefault(rva, set()).add(export)
        for export, rva in listed:
            total += 1
            names = functions.get(rva)
            if not names:
                failures.append(f"{dll}: export {export} at {rva:#x} has no function in {name}")
            elif export not in names and not names & by_address[rva]:
                failures.append(f"{dll}: export {export} at {rva:#x} is {sorted(names)} in {name}")
    if not dlls:
        failures.append(f"no DLL in {directory}")
    for message in failures:
        print("FAIL:", message)
    if not failures:
        print(f"{len(dlls)} DLLs paired with their PDB files by GUID and age, {total} exports "
              "described")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
