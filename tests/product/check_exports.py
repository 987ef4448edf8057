#!/usr/bin/python3
"""Checks the export table of the built driver library against the list a host binds to.

pe OBJDUMP DLL: exact names and ordinals, one shared address for the two IOFns setters,
  the host libraries imported by ordinal only, no runtime DLL of the compiler imported.
elf NM SO: exactly the same names exported, nothing else.
"""
import re
import subprocess
import sys

# name -> ordinal: the exports a host binds to in this build.
EXPORTS = {
    "VekIFSetup": 2,
    "VekPdaGetName": 3,
    "VekPdaNew": 4,
    "VekPdaNew2": 5,
    "VekPdaFree": 6,
    "VekPdaError": 7,
    "VekPdaDocOpen": 8,
    "VekPdaDocClose": 9,
    "VekPdaDocTags": 10,
    "VekPdaDocPageCount": 11,
    "VekPdaDocPageCheck": 12,
    "VekPdaDocPageMove": 13,
    "VekPdaDocPageDelete": 14,
    "VekPdaPageOpen": 15,
    "VekPdaPageReset": 16,
    "VekPdaPageClose": 17,
    "VekPdaPageTags": 18,
    "VekPdaPageRead": 19,
    "VekPdaPageWrite": 20,
    "VekPdaPageGetData": 21,
    "VekPdaSetIOFns": 22,
    "VekPdaGetIOFns": 23,
    "VekPdaGetFormatCount": 24,
    "VekPdaGetFormatName": 25,
    "VekPdaSetIOFnsW": 26,
    "VekPdaGetIOFnsW": 27,
    "VekPdaGetFormatNameW": 28,
    "VekIFSetupEx": 29,
}
SAME_ADDRESS = [(22, 26)]
# The host libraries, bound by ordinal only.
HOST_LIBRARIES = ("deroridu.dll", "veklocn.dll")
# DLLs the Windows build may import: the system's own.
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "version.dll", "msvcrt.dll", "advapi32.dll"}

failures = []


def fail(message):
    failures.append(message)


def check_pe(objdump, dll):
    text = subprocess.run([objdump, "-p", dll], check=True, capture_output=True, text=True).stdout
    base_match = re.search(r"Export Address Table -- Ordinal Base (\d+)", text)
    if not base_match:
        fail("no export table")
        return
    base = int(base_match.group(1))
    addresses = {}
    section = text[base_match.end():]
    for m in re.finditer(r"\[\s*(\d+)\]\s+\+base\[\s*(\d+)\]\s+([0-9a-fA-F]+)\s+Export RVA", section):
        addresses[int(m.group(2))] = m.group(3)
    names_at = text.find("[Ordinal/Name Pointer] Table")
    exported = {}
    for line in text[names_at:].splitlines()[1:]:
        m = re.match(r"\s*\[\s*(\d+)\]\s+(\S+)\s*$", line)
        if not m:
            break
        exported[m.group(2)] = int(m.group(1)) + base  # the table gives indexes, not ordinals
    if exported != EXPORTS:
        fail(f"exports differ: got {sorted(exported.items(), key=lambda kv: kv[1])}")
    if set(addresses) != set(EXPORTS.values()):
        fail(f"ordinals with an address: {sorted(addresses)}, expected {sorted(EXPORTS.values())}")
    if 1 in addresses:
        fail("ordinal 1 is assigned")
    for a, b in SAME_ADDRESS:
        if addresses.get(a) is None or addresses.get(a) != addresses.get(b):
            fail(f"ordinals {a} and {b} do not share one address")

    imports = {}
    current = None
    for line in text.splitlines():
        m = re.match(r"\s*DLL Name:\s*(\S+)", line)
        if m:
            current = m.group(1).lower()
            imports[current] = []
            continue
        if current is None:
            continue
        if not line.strip() or "vma:" in line:
            continue
        if line.startswith("\t") and re.match(r"\s*[0-9a-fA-F]+\s+\S", line):
            imports[current].append(line.strip())
        else:
            current = None
    for host in HOST_LIBRARIES:
        if host not in imports:
            fail(f"{host} is not imported")
            continue
        for entry in imports[host]:
            # An ordinal import names no member: "<rva> <ordinal> <none>".
            if "<none>" not in entry:
                fail(f"{host} imported by name: {entry}")
        if not imports[host]:
            fail(f"nothing imported from {host}")
    for dll in imports:
        if dll not in HOST_LIBRARIES and dll not in SYSTEM_DLLS and not dll.startswith("api-ms-win-"):
            fail(f"imports {dll}: the runtime must be linked in")


def check_elf(nm, so):
    text = subprocess.run([nm, "-D", "--defined-only", so], check=True, capture_output=True,
                          text=True).stdout
    names = {}
    for line in text.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[1] in ("T", "t", "W", "i"):
            names[parts[2]] = parts[0]
    if set(names) != set(EXPORTS):
        fail(f"exported names differ: extra {sorted(set(names) - set(EXPORTS))}, "
             f"missing {sorted(set(EXPORTS) - set(names))}")
    by_ordinal = {o: n for n, o in EXPORTS.items()}
    for a, b in SAME_ADDRESS:
        if names.get(by_ordinal[a]) != names.get(by_ordinal[b]):
            fail(f"{by_ordinal[a]} and {by_ordinal[b]} are different functions")


def main():
    kind, tool, library = sys.argv[1:4]
    (check_pe if kind == "pe" else check_elf)(tool, library)
    for message in failures:
        print("FAIL:", message)
    if not failures:
        print(f"{library}: {len(EXPORTS)} exports as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
