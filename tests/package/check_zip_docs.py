#!/usr/bin/python3
"""Checks the unpacked Windows zips as a Windows host developer reads them.

check_zip_docs.py TREE: README.md and LICENSE lie at the top of TREE and nowhere else; every
text file has CRLF line ends only; every link and every path that README.md names (in its text,
its tables and its command lines) is a file or directory of TREE, both zips unpacked into it.
"""
import os
import re
import sys

TEXT_SUFFIXES = (".md", ".h", ".c", ".def", ".cmake", ".pc", ".txt")
# What a command line names that is no path of the zip: the build's own outputs.
OUTPUTS = re.compile(r"(^|/)(build|read_page\.exe)$")


def text_files(tree):
    for directory, _, files in os.walk(tree):
        for name in files:
            if name.endswith(TEXT_SUFFIXES) or name == "LICENSE":
                yield os.path.join(directory, name)


def once_each(tree):
    failures = []
    for directory, _, files in os.walk(tree):
        for name in files:
            if re.match(r"(readme|license|licence)", name, re.I) and directory != tree:
                failures.append(f"{os.path.relpath(os.path.join(directory, name), tree)}: "
                                "a second README or licence")
    for name in ("README.md", "LICENSE"):
        if not os.path.isfile(os.path.join(tree, name)):
            failures.append(f"no {name} at the top")
    return failures


def line_ends(tree):
    failures = []
    for path in text_files(tree):
        with open(path, "rb") as f:
            data = f.read()
        if b"\n" not in data or re.search(rb"(?<!\r)\n", data):
            failures.append(f"{os.path.relpath(path, tree)}: not CRLF line ends throughout")
    return failures


def named_paths(readme):
    """(path, where) for every link target, backticked path and command-line path."""
    fenced = False
    for number, line in enumerate(readme.splitlines(), 1):
        if line.startswith("```"):
            fenced = not fenced
            continue
        if fenced:
            continue  # code: C and CMake text, whose paths are the host's
        where = f"README.md:{number}"
        for target in re.findall(r"\]\(([^)]+)\)", line):
            if not re.match(r"[a-z]+:", target):
                yield target, where
        if line.startswith("    "):
            for word in line.split():
                word = re.sub(r"^(-I|-L|/I|-D[A-Za-z_]+=|%CD%\\)", "", word)
                word = re.sub(r"^%CD%\\", "", word)
                if ("/" in word or "\\" in word) and not word.startswith(("/", "-")):
                    yield word.replace("\\", "/"), where
        else:
            for quoted in re.findall(r"`([^`\s]+)`", line):
                if "/" in quoted and not quoted.startswith(("/", "-")) and "(" not in quoted:
                    yield quoted, where


def paths_resolve(tree):
    failures = []
    with open(os.path.join(tree, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    dlls = sorted(f for f in os.listdir(os.path.join(tree, "bin")) if f.endswith(".dll"))
    checked = 0
    for path, where in named_paths(readme):
        if OUTPUTS.search(path.rstrip("/")):
            continue
        # A placeholder stands for each DLL: <dll> its file name, <name> its name without .dll.
        if "<dll>" in path or "<name>" in path:
            candidates = [path.replace("<dll>", dll).replace("<name>", dll[:-4]) for dll in dlls]
        else:
            candidates = [path]
        for candidate in candidates:
            checked += 1
            if not os.path.exists(os.path.join(tree, candidate)):
                failures.append(f"{where}: {candidate} is not in the zip")
    if checked == 0:
        failures.append("README.md names no path at all")
    return failures, checked


def main():
    tree = sys.argv[1]
    failures = once_each(tree) + line_ends(tree)
    resolved, checked = paths_resolve(tree)
    failures += resolved
    for message in failures:
        print("FAIL:", message)
    if not failures:
        print(f"README.md and LICENSE once each, CRLF throughout, {checked} paths of README.md "
              "in the zip")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
