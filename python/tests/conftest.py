"""What the tests of the package share: the source tree's samples and corpus, and pdatool."""

import os
import pathlib
import subprocess

import pytest

SOURCE_DIR = pathlib.Path(os.environ.get("VEK_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
SAMPLES = sorted((SOURCE_DIR / "samples").glob("*.pda"))
MALFORMED_DIR = SOURCE_DIR / "tests" / "data" / "malformed"


def malformed_cases():
    """(file, open status, status once read to the end) of the malformed corpus."""
    cases = []
    for line in (MALFORMED_DIR / "statuses.txt").read_text().splitlines():
        if line.strip() and not line.startswith("#"):
            fields = line.split()
            cases.append((fields[0], fields[1], fields[2] if len(fields) > 2 else None))
    return cases


@pytest.fixture(scope="session")
def pdatool():
    tool = os.environ.get("VEK_PDATOOL")
    if not tool:
        pytest.fail("VEK_PDATOOL names the pdatool to compare with (ctest sets it)")

    def run(*args):
        return subprocess.run([tool, *map(str, args)], check=True, capture_output=True)

    return run
