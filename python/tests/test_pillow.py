"""The Pillow plugin: Image.open of names and file objects, info, and save as group4."""

import io

import numpy
import pytest
from PIL import Image

import vekpda
import vekpda.pillow  # registers the format
from conftest import SAMPLES


@pytest.mark.parametrize("sample", SAMPLES, ids=lambda p: p.name)
def test_open_name_and_file_object_give_the_pages_pixels(sample):
    with vekpda.open(sample) as doc:
        expected = doc.page.array()
        dpi = doc.page.resolution
        coding = doc.page.compression
    for source in (sample, io.BytesIO(sample.read_bytes())):
        with Image.open(source) as im:
            assert (im.format, im.mode, im.size) == ("PDA", "1", expected.shape[::-1])
            assert im.info["dpi"] == dpi
            assert im.info["compression"] == vekpda.pillow._FROM_CODING[coding]
            assert numpy.array_equal(numpy.asarray(im), expected)


@pytest.mark.parametrize("compression, coding", [("group4", "g4"), ("group3", "g3-1d"),
                                                 ("raw", "none")])
def test_save_reads_back(tmp_path, compression, coding):
    pixels = numpy.random.default_rng(7).random((50, 77)) < 0.6
    im = Image.fromarray(pixels)
    target = tmp_path / "page.pda"
    im.save(target, compression=compression, dpi=(200, 200))
    with vekpda.open(target) as doc:
        assert doc.page.compression == coding
        assert doc.page.resolution == (200, 200)
        assert numpy.array_equal(doc.page.array(), pixels)
    buffer = io.BytesIO()
    im.save(buffer, format="PDA")
    assert buffer.getvalue() == _document_of(im)


def _document_of(im):
    vekpda.write("mem:tests/pillow", im)
    return vekpda.take_memory("mem:tests/pillow")


def test_save_refuses_other_modes_and_codings(tmp_path):
    with pytest.raises(ValueError, match="convert"):
        Image.new("L", (8, 8)).save(tmp_path / "grey.pda")
    with pytest.raises(ValueError):
        Image.new("1", (8, 8)).save(tmp_path / "lzw.pda", compression="tiff_lzw")
    Image.new("L", (8, 8), 255).convert("1").save(tmp_path / "converted.pda")
    assert (tmp_path / "converted.pda").exists()


def test_not_a_document_is_not_identified():
    with pytest.raises(Image.UnidentifiedImageError):
        Image.open(io.BytesIO(b"2 not a page at all"))
