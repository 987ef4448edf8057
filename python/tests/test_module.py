"""vekpda's documents: descriptions, bytes and pixels as pdatool gives them, names, errors,
writing, threads."""

import errno
import io
import json
import os
import pathlib
import threading

import numpy
import pytest
from PIL import Image

import vekpda
from conftest import MALFORMED_DIR, SAMPLES, malformed_cases


def rendered(pdatool, tmp_path, source):
    """pdatool render's picture of `source` as a bool array, True for white."""
    out = tmp_path / "page.png"
    pdatool("render", source, out)
    with Image.open(out) as im:
        return numpy.asarray(im.convert("1"))


@pytest.mark.parametrize("sample", SAMPLES, ids=lambda p: p.name)
def test_pixels_equal_render(pdatool, tmp_path, sample):
    expected = rendered(pdatool, tmp_path, sample)
    with vekpda.open(sample) as doc:
        array = doc.page.array()
        image = doc.page.image()
    assert array.dtype == numpy.bool_
    assert numpy.array_equal(array, expected)
    assert image.mode == "1"
    assert numpy.array_equal(numpy.asarray(image), expected)


@pytest.mark.parametrize("sample", SAMPLES, ids=lambda p: p.name)
def test_description_equals_info(pdatool, sample):
    (info,) = json.loads(pdatool("info", "--json", sample).stdout)
    with vekpda.open(sample) as doc:
        page = doc.page
        assert (page.width, page.height) == (info["size"]["width"], info["size"]["height"])
        assert page.resolution == (info["resolution"]["x"], info["resolution"]["y"])
        assert page.position == (info["position"]["x"], info["position"]["y"])
        assert page.fill_order == info["fill_order"]
        assert page.data_size == info["data"]["bytes"] == len(page.read())
        code = {"g3-1d": 3, "g3-2d": 3, "g4": 4, "none": 1}[page.compression]
        assert code == info["compression"]["code"]


@pytest.mark.parametrize("sample", [s for s in SAMPLES if "g3" in s.name], ids=lambda p: p.name)
def test_group3_variant_is_the_one_to_tiff_takes(pdatool, tmp_path, sample):
    pdatool("to-tiff", sample, tmp_path / "page.tif")
    with Image.open(tmp_path / "page.tif") as tif:
        two_dimensional = bool(tif.tag_v2.get(292, 0) & 1)  # T4Options bit 0
    with vekpda.open(sample) as doc:
        assert doc.page.compression == ("g3-2d" if two_dimensional else "g3-1d")


@pytest.mark.parametrize("case", malformed_cases(), ids=lambda c: c[0])
def test_malformed_files_fail_with_their_status(case):
    file, open_status, end_status = case
    path = MALFORMED_DIR / file
    if open_status != "OK":
        with pytest.raises(vekpda.Error) as raised:
            vekpda.open(path)
        assert raised.value.status == open_status
        assert raised.value.code < 0
        return
    with vekpda.open(path) as doc:
        if end_status == "ERR_END_OF_DATA":
            doc.page.read()
        else:
            with pytest.raises(vekpda.Error) as raised:
                doc.page.read()
            assert raised.value.status == end_status
        # Decoding whatever the page holds either works or raises, never crashes.
        try:
            doc.page.array(lenient=True)
        except vekpda.Error:
            pass


@pytest.mark.parametrize("fraction", [0.05, 0.3, 0.6, 0.99])
@pytest.mark.parametrize("sample", SAMPLES, ids=lambda p: p.name)
def test_cut_documents_fail_cleanly(sample, fraction):
    data = sample.read_bytes()
    vekpda.put_memory("mem:tests/cut-sample", data[: int(len(data) * fraction)])
    try:
        with vekpda.open("mem:tests/cut-sample") as doc:
            with pytest.raises(vekpda.Error) as raised:
                doc.page.read()
            assert raised.value.status == "ERR_READ_SHORT"
    except vekpda.Error as e:  # cut inside the header: the open says why
        assert e.operation == "open" and e.code < 0
    finally:
        vekpda.take_memory("mem:tests/cut-sample")


def test_missing_file_and_directory_carry_errno(tmp_path):
    cases = ((tmp_path / "missing.pda", errno.ENOENT, "ERR_OPEN"),
             (tmp_path, errno.EISDIR, "ERR_ACCESS_DENIED"))
    for name, number, status in cases:
        with pytest.raises(vekpda.Error) as raised:
            vekpda.open(name)
        error = raised.value
        assert isinstance(error, OSError)
        assert (error.errno, error.status, error.operation) == (number, status, "open")
        assert error.filename == str(name)


@pytest.mark.parametrize("kind", [str, os.fsencode, pathlib.Path])
def test_names_are_str_bytes_or_pathlike(kind):
    with vekpda.open(kind(str(SAMPLES[0]))) as doc:
        assert doc.page.width > 0


def test_memory_names_open_as_files():
    data = SAMPLES[0].read_bytes()
    vekpda.put_memory("mem:tests/sample", data)
    try:
        with vekpda.open("mem:tests/sample") as doc, vekpda.open(SAMPLES[0]) as file:
            assert doc.page.read() == file.page.read()
    finally:
        vekpda.take_memory("mem:tests/sample")
    with pytest.raises(vekpda.Error) as raised:
        vekpda.open("mem:tests/sample")
    assert raised.value.status is not None


@pytest.mark.parametrize("call, error", [
    (lambda: vekpda.open(42), TypeError),
    (lambda: vekpda.open(""), ValueError),
    (lambda: vekpda.open("a\0b"), ValueError),
    (lambda: vekpda.open(SAMPLES[0], "w"), ValueError),
    (lambda: vekpda.open(SAMPLES[0], 1), TypeError),
    (lambda: vekpda.write("x.pda", numpy.ones((4, 4), bool), compression="lzw"), ValueError),
    (lambda: vekpda.write("x.pda", numpy.ones((4, 4), numpy.float32)), TypeError),
    (lambda: vekpda.write("x.pda", numpy.ones(4, bool)), ValueError),
    (lambda: vekpda.write("x.pda", Image.new("L", (4, 4))), ValueError),
    (lambda: vekpda.write("x.pda", b"\0\0"), TypeError),
    (lambda: vekpda.write("x.pda", numpy.ones((4, 4), bool), resolution=300), TypeError),
    (lambda: vekpda.write("x.pda", numpy.ones((4, 4), bool), fill_order=3), ValueError),
    (lambda: vekpda.write("x.pda", numpy.ones((4, 4), bool), resolution=(300, 200)), ValueError),
    (lambda: vekpda.write("x.pda", numpy.ones((4, 4), bool), resolution=(301, 301)), ValueError),
    (lambda: vekpda.write("x.pda", "pixels"), TypeError),
    (lambda: vekpda.write("http://example.invalid/x.pda", numpy.ones((4, 4), bool)), ValueError),
])
def test_bad_arguments(tmp_path, monkeypatch, call, error):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(error):
        call()
    assert not (tmp_path / "x.pda").exists()


def random_page(seed, shape=(61, 203)):
    rng = numpy.random.default_rng(seed)
    return rng.random(shape) < 0.7  # True for white; mostly white like a page


@pytest.mark.parametrize("compression", ["g3-1d", "g3-2d", "g4", "none"])
@pytest.mark.parametrize("fill_order", [1, 2])
def test_written_pixels_read_back(tmp_path, compression, fill_order):
    pixels = random_page(fill_order)
    target = tmp_path / "page.pda"
    vekpda.write(target, pixels, compression=compression, resolution=(200, 200),
                 position=(8, 16), fill_order=fill_order)
    with vekpda.open(target) as doc:
        page = doc.page
        assert numpy.array_equal(page.array(), pixels)
        assert (page.compression, page.fill_order) == (compression, fill_order)
        assert (page.resolution, page.position) == ((200, 200), (8, 16))
    assert [p.name for p in tmp_path.iterdir()] == ["page.pda"]  # no temporary left


def test_image_and_uint8_array_write_as_bool():
    pixels = random_page(3)
    vekpda.write("mem:tests/image", Image.fromarray(pixels))
    vekpda.put_memory("mem:tests/array", b"")
    vekpda.write("mem:tests/array", pixels.astype(numpy.uint8) * 255)
    try:
        for name in ("mem:tests/image", "mem:tests/array"):
            with vekpda.open(name) as doc:
                assert numpy.array_equal(doc.page.array(), pixels)
    finally:
        vekpda.take_memory("mem:tests/image")
        vekpda.take_memory("mem:tests/array")


@pytest.mark.parametrize("sample", SAMPLES, ids=lambda p: p.name)
def test_coded_bytes_are_stored_as_given(tmp_path, sample):
    with vekpda.open(sample) as doc:
        page = doc.page
        data = page.read()
        vekpda.write(tmp_path / "copy.pda", data, compression=page.compression,
                     resolution=page.resolution, position=page.position,
                     fill_order=page.fill_order, width=page.width, height=page.height)
        expected = page.array()
    with vekpda.open(tmp_path / "copy.pda") as copy:
        assert copy.page.read() == data
        assert numpy.array_equal(copy.page.array(), expected)


def test_closed_document():
    doc = vekpda.open(SAMPLES[0])
    page = doc.page
    with doc:
        pass
    assert doc.closed
    doc.close()  # a second close does nothing
    with pytest.raises(ValueError):
        page.read()


def test_undecodable_page_is_refused_unless_lenient():
    vekpda.write("mem:tests/whole", random_page(5, (400, 300)))
    with vekpda.open("mem:tests/whole") as whole:
        half = whole.page.read()[: whole.page.data_size // 2]
    vekpda.take_memory("mem:tests/whole")
    vekpda.write("mem:tests/cut", half, compression="g4", width=300, height=400)
    try:
        with vekpda.open("mem:tests/cut") as doc:
            with pytest.raises(vekpda.Error) as raised:
                doc.page.array()
            assert raised.value.operation == "decode" and raised.value.status is None
            assert doc.page.array(lenient=True).shape == (400, 300)
    finally:
        vekpda.take_memory("mem:tests/cut")


def test_documents_on_threads_decode_as_alone():
    expected = {}
    for sample in SAMPLES:
        with vekpda.open(sample) as doc:
            expected[sample] = doc.page.array()
    failures = []

    def work(sample):
        try:
            for _ in range(5):
                with vekpda.open(sample) as doc:
                    if not numpy.array_equal(doc.page.array(), expected[sample]):
                        failures.append(sample)
        except Exception as e:  # reported below, on the main thread
            failures.append(e)

    threads = [threading.Thread(target=work, args=(s,)) for s in SAMPLES * 3]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []


def test_one_document_shared_by_threads():
    with vekpda.open(SAMPLES[0]) as doc:
        results = []
        threads = [threading.Thread(target=lambda: results.append(doc.page.array()))
                   for _ in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert len(results) == 8
        assert all(numpy.array_equal(r, results[0]) for r in results)
