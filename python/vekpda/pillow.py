"""The Pillow plugin: importing it registers the format "PDA" with the extension ".pda".

    import vekpda.pillow
    im = Image.open("chart.pda")        # im.info["dpi"], im.info["compression"]
    im.save("copy.pda", compression="group4")

Pillow 9.4 looks plugins up by no entry point: the import is what registers the format.
"""

import itertools
import os

from PIL import Image, ImageFile

import vekpda

FORMAT = "PDA"

# Pillow's names of the codings (as its TIFF plugin uses them) and the package's.
_TO_CODING = {"group4": "g4", "group3": "g3-1d", "raw": "none", "g4": "g4", "g3-1d": "g3-1d",
              "g3-2d": "g3-2d", "none": "none"}
_FROM_CODING = {"g4": "group4", "g3-1d": "group3", "g3-2d": "group3", "none": "raw"}

# Names of the in-memory files that file objects are read into, unique in the process.
_memory_names = itertools.count()


def _accept(prefix):
    # A PDA document starts with the digit of its first record's kind; the driver decides.
    return prefix[:1].isdigit()


class PdaImageFile(ImageFile.ImageFile):
    format = FORMAT
    format_description = "PDA bi-level page"

    def _open(self):
        name = getattr(self.fp, "name", None)
        memory = None
        if not (isinstance(name, (str, bytes)) and os.path.isfile(name)):
            # A file object without a file behind it: its bytes are read into a "mem:" name.
            self.fp.seek(0)
            memory = f"mem:vekpda-pillow/{os.getpid()}/{next(_memory_names)}"
            vekpda.put_memory(memory, self.fp.read())
            name = memory
        try:
            document = vekpda.open(name)
        except vekpda.Error as e:
            # Pillow's word for "not this format": the next plugin may take the file.
            raise SyntaxError(f"not a PDA document: {e}") from e
        finally:
            if memory is not None:
                vekpda.take_memory(memory)  # an open document keeps its bytes
        self._document = document
        page = document.page
        self.mode = "1"
        self._size = (page.width, page.height)
        self.info["dpi"] = page.resolution
        self.info["compression"] = _FROM_CODING[page.compression]
        self.tile = []

    def load(self):
        if self._document is not None:
            with self._document:
                decoded = self._document.page.image()
            self._document = None
            self.im = decoded.im
            self.readonly = 0
        return Image.Image.load(self)


def _save(im, fp, filename):
    if im.mode != "1":
        raise ValueError(f'PDA stores bi-level images: mode "1", not {im.mode!r} '
                         '(convert with im.convert("1"))')
    compression = im.encoderinfo.get("compression", "group4")
    if compression not in _TO_CODING:
        raise ValueError(f"PDA compression is group4, group3 or raw, not {compression!r}")
    dpi = im.encoderinfo.get("dpi", im.info.get("dpi", (300, 300)))
    resolution = tuple(int(round(v)) for v in dpi)
    document = vekpda._document_bytes(os.fsencode(filename or "<file>"), im,
                                      _TO_CODING[compression], resolution, (0, 0), 1, None, None)
    fp.write(document)


Image.register_open(FORMAT, PdaImageFile, _accept)
Image.register_save(FORMAT, _save)
Image.register_extension(FORMAT, ".pda")
Image.register_mime(FORMAT, "image/x-pda")
