"""PDA documents in Python, through the VEKPDA driver.

    with vekpda.open("chart.pda") as doc:
        page = doc.page
        print(page.width, page.height, page.compression, page.resolution)
        pixels = page.array()          # numpy bool, True for white
    vekpda.write("copy.pda", page.image(), compression="g4", resolution=(300, 300))

Names are str, bytes or os.PathLike; "mem:" names and URLs are opened as a host opens them.
Failures of the driver, the files and the codecs are vekpda.Error (an OSError); bad arguments
are TypeError or ValueError.
"""

import os

from . import _vekpda

Error = _vekpda.Error

__all__ = ["Error", "Document", "Page", "open", "write", "put_memory", "take_memory"]

# The names of the page codings, with their TIFF Compression value and Group 3 variant.
_CODINGS = {
    "g3-1d": (3, "1d"),
    "g3-2d": (3, "2d"),
    "g4": (4, "1d"),
    "none": (1, "1d"),
}


def _name(name):
    """The name as the driver takes it: bytes, str and PathLike encoded as the file system is."""
    if isinstance(name, (str, bytes)) or hasattr(name, "__fspath__"):
        encoded = os.fsencode(name)
    else:
        raise TypeError(f"a document name is str, bytes or os.PathLike, not {type(name).__name__}")
    if not encoded:
        raise ValueError("a document name is not empty")
    if b"\0" in encoded:
        raise ValueError("a document name holds no NUL character")
    return encoded


class Page:
    """The one page of a document: its description, its stored bytes and its pixels."""

    def __init__(self, document):
        self._document = document
        d = document._native.description()
        self.width = d["width"]
        self.height = d["height"]
        self.resolution = (d["x_resolution"], d["y_resolution"])  # dots per inch
        self.position = (d["x_position"], d["y_position"])  # picture elements
        self.fill_order = d["fill_order"]  # TIFF FillOrder: 1 most significant bit first, 2 least
        self._compression = d["compression"]
        self._coding = None

    @property
    def compression(self):
        """"g3-1d", "g3-2d", "g4" or "none". A Group 3 page does not record its variant: it is
        the one that decodes cleanly (read and decoded on first use)."""
        if self._coding is None:
            if self._compression == 3:
                self._coding = "g3-" + self._native().g3_variant()
            else:
                self._coding = {4: "g4", 1: "none"}.get(self._compression, "none")
        return self._coding

    @property
    def data_size(self):
        """The number of stored bytes of the page, its framing removed."""
        return self._native().data_size()

    def read(self):
        """The page's stored bytes, as coded, framing removed."""
        return self._native().read()

    def _rows(self, lenient):
        return self._native().decode("auto", bool(lenient))

    def image(self, lenient=False):
        """The page as a Pillow image of mode "1" with its dpi. Unless lenient, a page whose
        data does not decode cleanly raises Error; lenient, rows that do not decode are white."""
        from PIL import Image

        # The rows are 1 for black; Pillow's "1;I" takes them inverted into its 1 for white.
        im = Image.frombytes("1", (self.width, self.height), self._rows(lenient), "raw", "1;I")
        im.info["dpi"] = self.resolution
        return im

    def array(self, lenient=False):
        """The pixels as a numpy bool array of shape (height, width), True for white, as
        numpy.asarray() gives a Pillow image of mode "1"."""
        import numpy

        stride = (self.width + 7) // 8
        packed = numpy.frombuffer(self._rows(lenient), dtype=numpy.uint8)
        bits = numpy.unpackbits(packed.reshape(self.height, stride), axis=1)[:, : self.width]
        return bits == 0

    def _native(self):
        return self._document._open_native()

    def __repr__(self):
        return f"<vekpda.Page {self.width}x{self.height} {self._compression_text()}>"

    def _compression_text(self):
        return {3: "g3", 4: "g4", 1: "none"}.get(self._compression, "none")


class Document:
    """A PDA document open for reading, with its page. A context manager; close() raises
    Error when the driver reports a failed close."""

    def __init__(self, name):
        self._native_doc = _vekpda.Document(_name(name))
        self.name = name
        self.page = Page(self)

    @property
    def _native(self):
        return self._open_native()

    def _open_native(self):
        if self._native_doc is None:
            raise ValueError("the document is closed")
        return self._native_doc

    @property
    def closed(self):
        return self._native_doc is None

    def close(self):
        """Closes the page and the document; a second call does nothing."""
        native, self._native_doc = self._native_doc, None
        if native is not None:
            native.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __repr__(self):
        state = "closed" if self.closed else "open"
        return f"<vekpda.Document {self.name!r} {state}>"


def open(name, mode="r"):  # noqa: A001 - the module's open, as io.open and gzip.open
    """Opens the PDA document `name` for reading. Only mode "r": documents are written whole
    with vekpda.write()."""
    if not isinstance(mode, str):
        raise TypeError("mode is a str")
    if mode != "r":
        raise ValueError(f'mode must be "r", not {mode!r}; vekpda.write() writes documents')
    return Document(name)


def _pixels(data):
    """(width, height, packed rows 1 for black) of a Pillow image or a 2-D numpy array."""
    try:
        from PIL import Image
    except ImportError:  # pragma: no cover - Pillow is optional for arrays and bytes
        Image = None
    if Image is not None and isinstance(data, Image.Image):
        if data.mode != "1":
            raise ValueError(f'a PDA page holds a bi-level image: mode "1", not {data.mode!r} '
                             '(convert it with image.convert("1"))')
        return data.width, data.height, data.tobytes("raw", "1;I")
    import numpy

    if isinstance(data, numpy.ndarray):
        if data.ndim != 2:
            raise ValueError(f"a page array has two dimensions (height, width), not {data.ndim}")
        if data.dtype != numpy.bool_ and data.dtype != numpy.uint8:
            raise TypeError(f"a page array is bool or uint8 (nonzero for white), not {data.dtype}")
        height, width = data.shape
        black = numpy.ascontiguousarray(data == 0)
        return width, height, numpy.packbits(black, axis=1).tobytes()
    raise TypeError("write() takes a Pillow image, a numpy array or coded bytes, not "
                    f"{type(data).__name__}")


def _pair(value, what):
    try:
        x, y = value
    except (TypeError, ValueError):
        raise TypeError(f"{what} is a pair (x, y)") from None
    for v in (x, y):
        if not isinstance(v, int) or isinstance(v, bool):
            raise TypeError(f"{what} holds whole numbers")
        if v < 0 or v > 0xFFFFFFFF:
            raise ValueError(f"{what} is out of range: {v}")
    return x, y


def _document_bytes(name, data, compression, resolution, position, fill_order, width, height):
    if compression not in _CODINGS:
        raise ValueError(f"compression is one of {', '.join(_CODINGS)}, not {compression!r}")
    tiff_compression, g3 = _CODINGS[compression]
    xdpi, ydpi = _pair(resolution, "resolution")
    xpos, ypos = _pair(position, "position")
    if fill_order not in (1, 2):
        raise ValueError(f"fill_order is 1 or 2, not {fill_order!r}")
    if isinstance(data, (bytes, bytearray, memoryview)):
        if width is None or height is None:
            raise TypeError("coded bytes need their width and height")
        width, height = _pair((width, height), "width and height")
        coded, rows = True, bytes(data)
    else:
        if width is not None or height is not None:
            raise TypeError("width and height come from the pixels; give them for coded bytes only")
        width, height, rows = _pixels(data)
        coded = False
    return _vekpda.make_document(width, height, tiff_compression, g3, xdpi, ydpi, xpos, ypos,
                                 fill_order, rows, coded, name)


def write(name, data, compression="g4", resolution=(300, 300), position=(0, 0), fill_order=1,
          width=None, height=None):
    """Writes a one-page PDA document to `name` (a file, written under a temporary name and
    renamed when complete, or a "mem:" name).

    `data` is a Pillow image of mode "1", a 2-D numpy bool or uint8 array (nonzero for white),
    coded in `compression` ("g4", "g3-1d", "g3-2d" or "none") and `fill_order`; or bytes
    already coded as `compression` and `fill_order` say, stored as they are, with `width` and
    `height`."""
    encoded = _name(name)
    document = _document_bytes(encoded, data, compression, resolution, position, fill_order,
                               width, height)
    _vekpda.write_bytes(encoded, document)


def put_memory(name, data):
    """Stores bytes as the "mem:" file `name`, for open() to read as a host does."""
    encoded = _name(name)
    if not encoded.startswith(b"mem:"):
        raise ValueError("a memory file's name starts with \"mem:\"")
    _vekpda.put_memory(encoded, bytes(data))


def take_memory(name):
    """Takes the "mem:" file `name` out of memory and returns its bytes."""
    encoded = _name(name)
    if not encoded.startswith(b"mem:"):
        raise ValueError("a memory file's name starts with \"mem:\"")
    return _vekpda.take_memory(encoded)
