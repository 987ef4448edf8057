"""python_decode.py - vekpda decoding a page into a Pillow image against Pillow opening and
decoding the same page as a one-strip Group 4 TIFF file; the Pillow/vekpda ratio, goal >= 1.0.
Run by run.sh with the native build's package on PYTHONPATH."""

import pathlib
import sys
import tempfile
import timeit

import numpy
from PIL import Image

import vekpda
import vekpda.batch

GOAL = 1.0


def best(seconds_of, repeat=7, number=20):
    return min(timeit.repeat(seconds_of, repeat=repeat, number=number)) / number


def main(page):
    with tempfile.TemporaryDirectory() as work:
        tiff = pathlib.Path(work) / "page.tif"
        (result,) = vekpda.batch.convert([page], work, to="tiff", jobs=1)
        if not result.ok:
            sys.exit(f"python_decode.py: {page}: {result.message}")
        tiff = pathlib.Path(result.output)

        def with_vekpda():
            with vekpda.open(page) as doc:
                return doc.page.image()

        def with_pillow():
            with Image.open(tiff) as im:
                im.load()
                return im

        if not numpy.array_equal(numpy.asarray(with_vekpda()), numpy.asarray(with_pillow())):
            sys.exit("python_decode.py: the two pictures differ")
        ours = best(with_vekpda)
        theirs = best(with_pillow)
    ratio = theirs / ours
    print(f"  vekpda open and image()      {ours * 1e3:8.3f} ms per page")
    print(f"  Pillow open and load of TIFF {theirs * 1e3:8.3f} ms per page")
    print(f"  Pillow/vekpda {ratio:.2f}")
    print(f"  goal: at least {GOAL:.1f}: {'holds' if ratio >= GOAL else 'does not hold'}")


if __name__ == "__main__":
    main(sys.argv[1])
