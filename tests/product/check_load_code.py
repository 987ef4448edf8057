#!/usr/bin/env python3
"""check_load_code.py - what runs when a shipped library is loaded, unloaded or meets a new
thread, read from the files themselves: none of it may be the project's own code or a threads
library's. The C and C++ runtimes' own start-up code is allowed.

  check_load_code.py pe OBJDUMP DLL...   the TLS callbacks, the constructor and destructor
                                         lists and every pointer of the .CRT section
  check_load_code.py elf LIBRARY...      the .init_array, .fini_array, .ctors and .dtors input
                                         sections, from the link map
  --expect WHO[,WHO]                     first, for the check's own test: exit 0 only when
                                         code of each WHO (ours, threads) was found

Each pointer is named from the library's symbols and placed, through the link map written
beside it (LIBRARY.map, GNU ld's or lld's; lld writes no symbol table, so its map names the
addresses and holds the constructor lists, which lld makes unnamed), in the object it came from: an object of this build (CMakeFiles/) is
ours, libwinpthread or libpthread is a threads library, anything else the runtime. Exit 1 when
anything is ours or a threads library's, 2 on a file that cannot be read.
"""
import re
import struct
import subprocess
import sys

MAP_LINE = re.compile(r"^ (\S+)?\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$")
# lld's map: "Address Size Align Out In Symbol" columns; input sections as "file:(section)",
# symbols as rows of size 0. On PE the addresses are relative to the image base.
LLD_HEADER = re.compile(r"^\s*(VMA\s+LMA|Address)\s+Size\s+Align\s+Out\s+In\s+Symbol")
LLD_LINE = re.compile(r"^([0-9a-f]+)\s+(?:[0-9a-f]+\s+)?([0-9a-f]+)\s+\d+\s(.*)$")


def is_lld_map(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return bool(LLD_HEADER.match(f.readline()))


def read_lld_map(path, base=0):
    """lld's map: the input sections (section, start, size, file) and the symbols
    {address: [names]}."""
    rows = []
    symbols = {}
    with open(path, encoding="utf-8", errors="replace") as f:
        f.readline()
        for line in f:
            m = LLD_LINE.match(line.rstrip("\n"))
            if not m:
                continue
            start, size, rest = base + int(m.group(1), 16), int(m.group(2), 16), m.group(3).strip()
            where = re.match(r"^(.+):\(([^)]+)\)$", rest)
            if where:
                rows.append((where.group(2), start, size, where.group(1)))
            elif size == 0 and rest and " " not in rest:
                symbols.setdefault(start, []).append(rest)
    return rows, symbols


def read_map(path, base=0):
    """The input sections of a link map: (section, start, size, file) in address order."""
    if is_lld_map(path):
        return read_lld_map(path, base)[0]
    rows = []
    pending = None
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            if re.match(r"^ \S+$", line):  # a long section name, its address on the next line
                pending = line.strip()
                continue
            m = MAP_LINE.match(line)
            if m and ("/" in m.group(4) or ".o" in m.group(4)):
                section = m.group(1) or pending
                rows.append((section, int(m.group(2), 16), int(m.group(3), 16), m.group(4)))
            pending = None
    return rows


def owner(path):
    if "CMakeFiles/" in path:
        return "ours"
    if "winpthread" in path or "libpthread" in path:
        return "threads library"
    return "runtime"


def place(rows, address):
    for section, start, size, path in rows:
        if start <= address < start + size:
            return section, path
    return None, "(not in the map)"


class Pe:
    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        d = self.data
        if d[:2] != b"MZ":
            raise ValueError("not a PE file")
        pe = struct.unpack_from("<I", d, 0x3C)[0]
        if d[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        sections, = struct.unpack_from("<H", d, pe + 6)
        optional_size, = struct.unpack_from("<H", d, pe + 20)
        optional = pe + 24
        if struct.unpack_from("<H", d, optional)[0] != 0x10B:
            raise ValueError("not a 32-bit image")
        self.image_base, = struct.unpack_from("<I", d, optional + 28)
        self.tls_rva, self.tls_size = struct.unpack_from("<II", d, optional + 96 + 9 * 8)
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            name, vsize, va, raw_size, raw = struct.unpack_from("<8sIIII", d, table + 40 * i)
            self.sections.append((name.rstrip(b"\0").decode(), va, max(vsize, raw_size), raw))

    def offset(self, va):
        rva = va - self.image_base
        for _, start, size, raw in self.sections:
            if start <= rva < start + size:
                return raw + rva - start
        raise ValueError("address 0x%x is in no section" % va)

    def word(self, va):
        return struct.unpack_from("<I", self.data, self.offset(va))[0]

    def section(self, name):
        for section in self.sections:
            if section[0] == name:
                return section
        return None


def pe_symbols(objdump, path, pe):
    """Address -> names, from the COFF symbol table that objdump prints."""
    out = subprocess.run([objdump, "-t", path], capture_output=True, text=True, check=True).stdout
    names = {}
    for m in re.finditer(r"\(sec\s+(\d+)\).*\(nx \d+\) 0x([0-9a-f]+) (\S+)", out):
        number = int(m.group(1))
        if 1 <= number <= len(pe.sections):
            va = pe.image_base + pe.sections[number - 1][1] + int(m.group(2), 16)
            names.setdefault(va, []).append(m.group(3))
    return names


def pointers_until_zero(pe, va, skip_first):
    values = []
    if skip_first:
        va += 4
    while True:
        value = pe.word(va)
        if value == 0:
            return values
        values.append(value)
        va += 4


def check_pe(objdump, path):
    pe = Pe(path)
    names = pe_symbols(objdump, path, pe)
    lld = is_lld_map(path + ".map")
    if lld:  # lld writes no symbol table: its map names the addresses
        rows, map_names = read_lld_map(path + ".map", pe.image_base)
        for address, all_names in map_names.items():
            names.setdefault(address, []).extend(all_names)
    by_name = {name: va for va, all_names in names.items() for name in all_names}
    found = []  # (kind, address)
    if pe.tls_rva:
        callbacks = struct.unpack_from("<I", pe.data, pe.offset(pe.image_base + pe.tls_rva) + 12)[0]
        if callbacks:
            found += [("TLS callback", a) for a in pointers_until_zero(pe, callbacks, False)]
    for symbol, kind in (("__CTOR_LIST__", "constructor"), ("__DTOR_LIST__", "destructor")):
        if symbol in by_name:
            found += [(kind, a) for a in pointers_until_zero(pe, by_name[symbol], True)]
        elif lld:  # lld makes the lists itself, unnamed: every .ctors or .dtors input section
            wanted = ".ctors" if kind == "constructor" else ".dtors"
            for section, start, size, _ in rows:
                if section == wanted or section.startswith(wanted + "."):
                    for at in range(start, start + size - 3, 4):
                        value = pe.word(at)
                        if value not in (0, 0xFFFFFFFF):
                            found.append((kind, value))
    if lld:  # lld merges the .CRT input sections into .rdata
        for section, start, size, _ in rows:
            if section.startswith(".CRT$"):
                for at in range(start, start + size - 3, 4):
                    value = pe.word(at)
                    if value:
                        found.append((".CRT pointer", value))
    crt = pe.section(".CRT")
    if crt:
        start = pe.image_base + crt[1]
        for at in range(start, start + crt[2] - 3, 4):
            value = pe.word(at)
            if value:
                found.append((".CRT pointer", value))
    return report(path, found, names)


def check_elf(path):
    found = []
    rows = read_map(path + ".map")
    for section, start, size, where in rows:
        if size and section and re.match(r"\.(init_array|fini_array|ctors|dtors)(\.|$)", section):
            found.append((section, start, where))
    failed = False
    print(path)
    for section, start, where in found:
        who = owner(where)
        failed |= who != "runtime"
        if who != "runtime":
            FOUND.add(who)
        print("  %-14s 0x%08x %s (%s)" % (section, start, who, where))
    return failed


def plain_name(symbol):
    """A function's name from its symbol, or from the name of the section it was given
    (".text.startup._GLOBAL__sub_I_x" is _GLOBAL__sub_I_x)."""
    if not symbol.startswith("."):
        return symbol
    m = re.match(r"^\.(?:text|data|rdata)(?:\.startup|\.unlikely|\.exit)?\.(.+)$", symbol)
    if not m or m.group(1) in ("startup", "unlikely", "exit"):
        return None  # a section's own symbol
    return m.group(1)


FOUND = set()  # whose code was found, other than the runtime's


def report(path, found, names):
    rows = read_map(path + ".map", Pe(path).image_base if is_lld_map(path + ".map") else 0)
    failed = False
    print(path)
    for kind, address in found:
        name = ",".join(sorted({plain_name(n) for n in names.get(address, [])} - {None}))
        _, where = place(rows, address)
        who = owner(where)
        failed |= who != "runtime"
        if who != "runtime":
            FOUND.add(who)
        print("  %-13s 0x%08x %-40s %s (%s)" % (kind, address, name or "?", who, where))
    return failed


def main(argv):
    expect = None
    if len(argv) > 2 and argv[1] == "--expect":
        expect = {"ours" if w == "ours" else "threads library" for w in argv[2].split(",")}
        argv = argv[:1] + argv[3:]
    if len(argv) < 3 or argv[1] not in ("pe", "elf"):
        print(__doc__, file=sys.stderr)
        return 2
    failed = False
    try:
        if argv[1] == "pe":
            for path in argv[3:]:
                failed |= check_pe(argv[2], path)
        else:
            for path in argv[2:]:
                failed |= check_elf(path)
    except (OSError, ValueError, subprocess.CalledProcessError) as e:
        print("check_load_code: %s" % e, file=sys.stderr)
        return 2
    if expect is not None:
        missing = expect - FOUND
        if missing:
            print("check_load_code: not found: %s" % ", ".join(sorted(missing)), file=sys.stderr)
        return 1 if missing else 0
    if failed:
        print("check_load_code: code of ours or of a threads library runs at load, unload or "
              "thread start", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
