// test_pdatool_tiff_inputs.cpp - from-tiff on TIFF files a scanner or another tool may write,
// and on crafted ones: multi-page files, claims of huge tiles and pictures, very low
// resolutions, orientations, tiles of odd widths, colour maps, damaged CCITT data.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include <tiffio.h>

#include "pda_documents.h"
#include "tool_test_support.h"

namespace {

using namespace tooltest;
using vektools::Bitmap;

// An asymmetric picture: a frame open on the right, a bar near the top left, a dot.
Bitmap Asymmetric(uint32_t w, uint32_t h) {
    // Width and height must be at least 3, since w - 3 and h - 3 are unsigned and would wrap. At
    // the sizes used in these tests no turn or mirroring maps the picture onto itself, so a
    // swapped or flipped axis shows in a comparison. At 16 x 16 the bar covers columns 2 to 7 of
    // row 2 and the dot is at (13, 13).
    Bitmap b(w, h);
    for (uint32_t x = 0; x < w; ++x) {
        b.Set(x, 0);
        b.Set(x, h - 1);
    }
    for (uint32_t y = 0; y < h; ++y) {
        b.Set(0, y);
    }
    for (uint32_t x = 2; x < w / 2; ++x) {
        b.Set(x, 2);
    }
    b.Set(w - 3, h - 3);
    return b;
}

// How WriteDirectory stores a picture. The defaults give an uncompressed, upright, white-is-zero
// file in one strip at 300 dpi, so a test sets only the fields it is about.
struct TiffSpec {
    uint16_t compression = COMPRESSION_NONE;
    uint16_t photometric = PHOTOMETRIC_MINISWHITE;
    uint16_t orientation = ORIENTATION_TOPLEFT;
    // When writing, libtiff accepts only multiples of 16 here; other tile sides go through
    // WriteOddTiles.
    uint32_t tile = 0; // tile width and length; 0: strips
    double dpi = 300;
    uint16_t unit = RESUNIT_INCH;
    double yDpi = 0;                     // 0: as dpi
    // Borrowed, not copied: the array must outlive each spec that points to it, copies of the spec
    // included.
    const uint16_t* colourMap = nullptr; // two entries per channel, red, green, blue
};

// Writes one directory of `picture` (black as 1) into an open TIFF.
void WriteDirectory(TIFF* t, const Bitmap& picture, const TiffSpec& s) {
    // The tags are set afresh for each page, because TIFFWriteDirectory at the end leaves an empty
    // directory with default values for the next one.
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, picture.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, picture.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, s.compression);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, s.photometric);
    TIFFSetField(t, TIFFTAG_ORIENTATION, s.orientation);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, s.dpi);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, s.yDpi != 0 ? s.yDpi : s.dpi);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, s.unit);
    if (s.colourMap != nullptr) {
        // libtiff wants one pointer per channel and takes the length of each from the bits per
        // sample, so that tag has to be set before this one. With 1 bit there are two entries a
        // channel, hence the steps of 2.
        TIFFSetField(t, TIFFTAG_COLORMAP, s.colourMap, s.colourMap + 2, s.colourMap + 4);
    }
    // Stored with black as the file's photometric or map has it: bit 1 is black only for
    // white-is-zero and for a map whose entry 1 is black.
    const bool invert = s.photometric == PHOTOMETRIC_MINISBLACK ||
                        (s.colourMap != nullptr && s.colourMap[0] < s.colourMap[1]);
    // A copy, so that the caller can still compare its own picture with the result after an
    // inverted file was written.
    Bitmap stored = picture;
    // Complementing whole bytes also sets the unused bits after the last column. The tile loop
    // stops at the width and never copies them, and ReadTiff clears them in what it returns.
    if (invert) {
        for (uint8_t& b : stored.bits) {
            b = static_cast<uint8_t>(~b);
        }
    }
    if (s.tile != 0) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, s.tile);
        TIFFSetField(t, TIFFTAG_TILELENGTH, s.tile);
        // Each tile row starts on a byte: a side of 16 gives 2 bytes a row and 32 bytes a tile.
        const size_t tileStride = (s.tile + 7) / 8;
        std::vector<uint8_t> tile(tileStride * s.tile);
        for (uint32_t ty = 0; ty < picture.height; ty += s.tile) {
            for (uint32_t tx = 0; tx < picture.width; tx += s.tile) {
                // The buffer is reused, and tiles at the right and bottom edges are only partly
                // covered by the picture. Without this they would carry bits of the tile before.
                std::fill(tile.begin(), tile.end(), 0);
                for (uint32_t y = 0; y < s.tile && ty + y < picture.height; ++y) {
                    for (uint32_t x = 0; x < s.tile && tx + x < picture.width; ++x) {
                        // Bits run from the high end of each byte. With tx = 16 and x = 5 the
                        // picture column is 21, which is bit 2 of byte 2, and it lands in byte 0
                        // of the tile row under the mask 0x04.
                        if ((stored.Row(ty + y)[(tx + x) / 8] >> (7 - (tx + x) % 8)) & 1) {
                            tile[y * tileStride + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
                        }
                    }
                }
                TIFFWriteEncodedTile(t, TIFFComputeTile(t, tx, ty, 0, 0), tile.data(),
                                     static_cast<tmsize_t>(tile.size()));
            }
        }
    } else {
        // The whole picture becomes one strip, which lets the CCITT test find all image data as
        // the first strip.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, picture.height);
        for (uint32_t y = 0; y < picture.height; ++y) {
            // TIFFWriteScanline takes a pointer to writable data, so each row is handed over as a
            // copy.
            std::vector<uint8_t> row(stored.Row(y), stored.Row(y) + stored.Stride());
            TIFFWriteScanline(t, row.data(), y, 0);
        }
    }
    TIFFWriteDirectory(t);
}

// Writes the pages in order, all with the same spec. A failed ASSERT leaves only this helper, not
// the calling test, which then goes on and fails at its later checks.
void WriteTiff(const std::string& path, const std::vector<Bitmap>& pages, const TiffSpec& s) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    for (const Bitmap& page : pages) {
        WriteDirectory(t, page, s);
    }
    TIFFClose(t);
}

// Sets a LONG or SHORT entry of the first directory of a little-endian classic TIFF.
void PatchTag(const std::string& path, uint16_t tag, uint32_t value) {
    // The numbers are copied in and out with memcpy, so this needs a little-endian host; libtiff
    // then writes "II" files by default, and the check below confirms it.
    std::string bytes = Slurp(path);
    ASSERT_EQ(bytes.substr(0, 2), "II");
    auto u16 = [&](size_t at) {
        return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) |
                                     static_cast<uint8_t>(bytes[at + 1]) << 8);
    };
    // Bytes 4 to 7 of the header hold the offset of the first directory, which starts with a
    // 2-byte entry count.
    uint32_t ifd = 0;
    std::memcpy(&ifd, bytes.data() + 4, 4);
    const uint16_t entries = u16(ifd);
    for (uint16_t i = 0; i < entries; ++i) {
        // An entry is 12 bytes: tag at 0, type at 2, value count at 4, and the value, or its
        // offset, at 8.
        const size_t at = ifd + 2 + 12 * static_cast<size_t>(i);
        if (u16(at) == tag) {
            uint16_t type = u16(at + 2);
            // A claim such as 65536 does not fit a SHORT and would be cut to 0, so the entry is
            // widened to LONG. Its length stays 12 bytes and nothing after it moves.
            if (type == TIFF_SHORT && value > 0xFFFF) {
                type = TIFF_LONG; // one value of either type stands in the entry itself
                std::memcpy(&bytes[at + 2], &type, 2);
            }
            if (type == TIFF_SHORT) {
                const uint16_t v = static_cast<uint16_t>(value);
                std::memcpy(&bytes[at + 8], &v, 2);
            } else {
                std::memcpy(&bytes[at + 8], &value, 4);
            }
            Spit(path, bytes);
            return;
        }
    }
    FAIL() << "tag " << tag << " not in " << path;
}

// An uncompressed white-is-zero TIFF tiled as libtiff will not write it: tiles of any width.
void WriteOddTiles(const std::string& path, const Bitmap& picture, uint32_t tile) {
    // Rounded up, so that partial tiles at the edges count. A 53 x 41 picture with tiles of 20
    // gives 3 across and 3 down, 3 bytes a tile row and 60 bytes a tile.
    const uint32_t across = (picture.width + tile - 1) / tile;
    const uint32_t down = (picture.height + tile - 1) / tile;
    const uint32_t tileStride = (tile + 7) / 8;
    const uint32_t tileBytes = tileStride * tile;
    const uint32_t count = across * down;
    std::string out = "II*";
    // Appended on its own, because a string built from a literal ends at the first zero byte.
    out += '\0';
    auto put16 = [&](uint16_t v) { out.append(reinterpret_cast<const char*>(&v), 2); };
    auto put32 = [&](uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
    const uint32_t entries = 9;
    const uint32_t ifd = 8;
    // The layout is fixed in advance: an 8-byte header, the directory, the tile offsets, the tile
    // byte counts, then the tiles. The directory takes 2 + 9 * 12 + 4 = 114 bytes, so the offsets
    // start at 122; with 9 tiles the counts start at 158 and the data at 194.
    const uint32_t offsetsAt = ifd + 2 + 12 * entries + 4;
    const uint32_t countsAt = offsetsAt + 4 * count;
    const uint32_t dataAt = countsAt + 4 * count;
    put32(ifd);
    put16(static_cast<uint16_t>(entries));
    // A SHORT value is written as 32 bits too. In little-endian order its low half comes first,
    // which is where a reader looks for it.
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t n, uint32_t value) {
        put16(tag);
        put16(type);
        put32(n);
        put32(value);
    };
    // TIFF wants the entries in ascending tag order, and their number must agree with `entries`,
    // from which the offsets above are computed.
    entry(TIFFTAG_IMAGEWIDTH, TIFF_LONG, 1, picture.width);
    entry(TIFFTAG_IMAGELENGTH, TIFF_LONG, 1, picture.height);
    entry(TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, 1, 1);
    entry(TIFFTAG_COMPRESSION, TIFF_SHORT, 1, COMPRESSION_NONE);
    entry(TIFFTAG_PHOTOMETRIC, TIFF_SHORT, 1, PHOTOMETRIC_MINISWHITE);
    entry(TIFFTAG_TILEWIDTH, TIFF_LONG, 1, tile);
    entry(TIFFTAG_TILELENGTH, TIFF_LONG, 1, tile);
    // The value is an offset only because there are several tiles. A single LONG would stand in
    // the entry itself, so this writer needs a picture larger than one tile.
    entry(TIFFTAG_TILEOFFSETS, TIFF_LONG, count, offsetsAt);
    entry(TIFFTAG_TILEBYTECOUNTS, TIFF_LONG, count, countsAt);
    // A next-directory offset of 0 ends the chain: the file has one page.
    put32(0);
    for (uint32_t i = 0; i < count; ++i) {
        // Tiles follow one another without gaps and are all the same size, edge tiles included, so
        // each offset is a plain multiple.
        put32(dataAt + i * tileBytes);
    }
    for (uint32_t i = 0; i < count; ++i) {
        put32(tileBytes);
    }
    for (uint32_t ty = 0; ty < down; ++ty) {
        for (uint32_t tx = 0; tx < across; ++tx) {
            std::string data(tileBytes, '\0');
            for (uint32_t y = 0; y < tile; ++y) {
                for (uint32_t x = 0; x < tile; ++x) {
                    const uint32_t px = tx * tile + x;
                    const uint32_t py = ty * tile + y;
                    // Elements of an edge tile beyond the picture stay 0, which is white here. The
                    // bounds are tested first, so Black is asked only for elements inside the
                    // picture.
                    if (px < picture.width && py < picture.height && picture.Black(px, py)) {
                        data[y * tileStride + x / 8] |= static_cast<char>(0x80 >> (x % 8));
                    }
                }
            }
            out += data;
        }
    }
    Spit(path, out);
}

// The picture of a PDA document, through to-tiff.
Bitmap PdaPicture(const std::string& pda) {
    // EXPECT rather than ASSERT, because ASSERT needs a function returning void. Each call
    // overwrites check.tif as well as the run.out and run.err of the command before, whose text an
    // Outcome already holds.
    EXPECT_EQ(Pdatool("to-tiff " + pda + " check.tif").exit, 0);
    return ReadTiff("check.tif").picture;
}

TEST(FromTiffPages, TakesTheAskedPageAndNamesThoseLeftOut) {
    // Three different sizes, so that converting the wrong page cannot give equal bits.
    const std::vector<Bitmap> pages = {Asymmetric(40, 30), Asymmetric(48, 20), Asymmetric(16, 64)};
    WriteTiff("three.tif", pages, {});
    Outcome run = Pdatool("from-tiff three.tif two.pda --page 2");
    EXPECT_EQ(run.exit, 0) << run.err;
    // The whole text is compared, so any further message fails the test. Separate pages are named
    // one by one, while neighbouring ones are joined to a range, as in the next run, which takes
    // page 1 by default.
    EXPECT_EQ(run.err, "pdatool: three.tif: note: the file has 3 pages; page 1 and page 3 are "
                       "left out (--page N takes another)\n");
    EXPECT_TRUE(PdaPicture("two.pda").bits == pages[1].bits);
    run = Pdatool("from-tiff three.tif one.pda");
    EXPECT_NE(run.err.find("pages 2-3 are left out"), std::string::npos) << run.err;
    EXPECT_TRUE(PdaPicture("one.pda").bits == pages[0].bits);
    run = Pdatool("from-tiff three.tif four.pda --page 4");
    EXPECT_EQ(run.exit, 1);
    EXPECT_EQ(run.err, "pdatool: three.tif: read: the file has 3 pages, not a page 4\n");
    EXPECT_FALSE(Exists("four.pda"));
}

// Claims the file's size cannot hold are refused before anything is allocated for them, and
// --lenient does not turn that refusal into an empty page.
TEST(FromTiffHostile, ClaimsOfHugeTilesAndPicturesEndInOneLine) {
    // One claim per case: the file is written as a valid 16 x 16 picture, then its tags are
    // patched while its data stays as it was.
    struct Case {
        const char* name;
        uint32_t tile;
        uint32_t width, height; // claimed by patching; 0: as written
        uint32_t tileClaim;     // claimed tile side; 0: as written
        const char* says;
    };
    for (const Case& c : {
             // One tile of any of these sides still covers 16 x 16, so the tile count stays 1 and
             // only the size is absurd. A side of 65536 needs 8192 * 65536 bytes, 512 MiB, and a
             // side of 1u << 30 needs 2^57 bytes, far beyond 32 bits.
             Case{"tiles16M", 16, 0, 0, 16777216, "1 of its 1 tiles lies past its end"},
             Case{"tiles1G", 16, 0, 0, 1u << 30, "1 of its 1 tiles lies past its end"},
             Case{"tiles64K", 16, 0, 0, 65536, "1 of its 1 tiles lies past its end"},
             Case{"picture99999", 0, 99999, 99999, 0, "cannot hold the image it claims"},
         }) {
        SCOPED_TRACE(c.name);
        const std::string tif = std::string(c.name) + ".tif";
        TiffSpec spec;
        spec.tile = c.tile;
        spec.dpi = 1200; // 99999 picture elements fit a page at 1200 dpi
        WriteTiff(tif, {Asymmetric(16, 16)}, spec);
        if (c.tileClaim != 0) {
            PatchTag(tif, TIFFTAG_TILEWIDTH, c.tileClaim);
            PatchTag(tif, TIFFTAG_TILELENGTH, c.tileClaim);
        }
        if (c.width != 0) {
            PatchTag(tif, TIFFTAG_IMAGEWIDTH, c.width);
            PatchTag(tif, TIFFTAG_IMAGELENGTH, c.height);
        }
        const std::string pda = std::string(c.name) + ".pda";
        for (const char* lenient : {"", " --lenient"}) {
            SCOPED_TRACE(lenient);
            const Outcome run = Pdatool("from-tiff " + tif + " " + pda + lenient);
            EXPECT_EQ(run.exit, 1);
            // Exactly one newline: no libtiff message or second complaint may come with the
            // refusal.
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
            EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
            // The message must not suggest an option that would not help.
            EXPECT_EQ(run.err.find("--lenient"), std::string::npos) << run.err;
            EXPECT_FALSE(Exists(pda));
        }
    }
    // Half the strips never written (their counts 0): refused, and --lenient converts the half
    // that is there.
    const Bitmap picture = Asymmetric(64, 64);
    TIFF* t = TIFFOpen("cut.tif", "w");
    ASSERT_NE(t, nullptr);
    // Built by hand, since WriteDirectory writes complete pictures. 64 rows at 8 a strip make 8
    // strips.
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 64);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 64);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 8);
    for (uint32_t strip = 0; strip < 4; ++strip) {
        // Only strips 0 to 3 are written, rows 0 to 31. A row of 64 elements is 8 bytes, so 64
        // bytes from the strip's first row are its 8 rows.
        TIFFWriteEncodedStrip(t, strip, const_cast<uint8_t*>(picture.Row(strip * 8)), 64);
    }
    TIFFWriteCheck(t, 0, "cut");
    TIFFWriteDirectory(t);
    TIFFClose(t);
    Outcome run = Pdatool("from-tiff cut.tif cut.pda");
    EXPECT_EQ(run.exit, 1);
    EXPECT_NE(run.err.find("4 of its 8 strips lie past its end"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("--lenient converts the pieces present"), std::string::npos);
    run = Pdatool("from-tiff cut.tif cut.pda --lenient");
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_NE(run.err.find("warning: the image data has coding faults"), std::string::npos);
    const Bitmap made = PdaPicture("cut.pda");
    // Rows 0 to 31 must come through unchanged. The missing ones must be white, like a row of a
    // new Bitmap, and not repeat earlier rows.
    for (uint32_t y = 0; y < 64; ++y) {
        const bool kept = y < 32;
        EXPECT_EQ(std::memcmp(made.Row(y), kept ? picture.Row(y) : Bitmap(64, 1).Row(0), 8), 0)
            << "row " << y;
    }
}

TEST(FromTiffHostile, DamagedCcittDataFailsUnlessLenient) {
    const Bitmap picture = SamplePicture("label-none-300dpi.pda");
    TiffSpec spec;
    spec.compression = COMPRESSION_CCITTFAX4;
    WriteTiff("g4.tif", {picture}, spec);
    // ReadTiff returns the first strip still coded, so the same bytes can be searched for in the
    // file.
    const TiffFacts facts = ReadTiff("g4.tif");
    std::string bytes = Slurp("g4.tif");
    // The strip follows the header; its second half becomes ones.
    const size_t at = bytes.find(std::string(facts.firstStrip.begin(), facts.firstStrip.end()));
    ASSERT_NE(at, std::string::npos);
    std::fill(bytes.begin() + static_cast<long>(at + facts.firstStrip.size() / 2),
              bytes.begin() + static_cast<long>(at + facts.firstStrip.size()), '\0');
    Spit("damaged.tif", bytes);
    // Copied as it is or coded anew, the damage is met either way.
    for (const char* options : {"", " --compression g3"}) {
        SCOPED_TRACE(options);
        // The lenient run at the end of a round leaves this file behind, and the next round would
        // then fail its check that a refused input makes no output.
        std::remove("out.pda");
        Outcome run = Pdatool(std::string("from-tiff damaged.tif out.pda") + options);
        EXPECT_EQ(run.exit, 1);
        EXPECT_NE(run.err.find("pdatool: damaged.tif: read: the image data does not decode "
                               "cleanly"),
                  std::string::npos)
            << run.err;
        EXPECT_FALSE(Exists("out.pda"));
        run = Pdatool(std::string("from-tiff damaged.tif out.pda --lenient") + options);
        EXPECT_EQ(run.exit, 0) << run.err;
        EXPECT_NE(run.err.find("warning: the image data has coding faults"), std::string::npos);
        EXPECT_TRUE(Exists("out.pda"));
    }
}

TEST(FromTiffResolution, BelowWhatAPageCarriesIsStoredAsTheNearestWithAWarning) {
    // One value just under the lowest stored resolution and one far below it; both end at 13.
    for (const double dpi : {12.0, 5.0}) {
        SCOPED_TRACE(dpi);
        TiffSpec spec;
        spec.dpi = dpi;
        WriteTiff("low.tif", {Asymmetric(40, 30)}, spec);
        const Outcome run = Pdatool("from-tiff low.tif low.pda");
        EXPECT_EQ(run.exit, 0) << run.err;
        EXPECT_NE(run.err.find("is stored as 13 dpi"), std::string::npos) << run.err;
        const vektools::PdaPageContents page = vektools::ReadPdaPage("low.pda");
        EXPECT_EQ(page.description.xResolution, 13u);
        // The width is unchanged: only the stated resolution moves, the picture is not scaled.
        EXPECT_EQ(page.description.width, 40u);
        EXPECT_EQ(Pdatool("verify low.pda").exit, 0);
    }
    // Any change is said, however small: 5 px/cm is 12.7 dpi, and 13 dpi makes a 600 element
    // page 0.4 in narrower; 118.11 px/cm is not quite 300 dpi. What is kept exactly is silent.
    struct Case {
        double value;
        uint16_t unit;
        const char* says; // null: no warning
    };
    // The pairs 133 and 130, and 300 and 299.5, put a value that is kept beside a near one that is
    // not. 300 / 2.54 per centimetre comes back as 300 dpi only within rounding, and must still
    // pass silently, while 118.11 gives 299.9994 and must not.
    for (const Case& c :
         {Case{5, RESUNIT_CENTIMETER, "resolution 12.7 x 12.7 dpi is stored as 13"},
          Case{118.11, RESUNIT_CENTIMETER, "299.9994 x 299.9994 dpi is stored as 300"},
          Case{299.5, RESUNIT_INCH, "299.5 x 299.5 dpi is stored as 300"},
          Case{300, RESUNIT_INCH, nullptr}, Case{133, RESUNIT_INCH, nullptr},
          Case{130, RESUNIT_INCH, "130 x 130 dpi is stored as 133"},
          Case{150, RESUNIT_INCH, nullptr}, Case{300 / 2.54, RESUNIT_CENTIMETER, nullptr}}) {
        SCOPED_TRACE(c.value);
        TiffSpec spec;
        spec.dpi = c.value;
        spec.unit = c.unit;
        WriteTiff("near.tif", {Asymmetric(600, 30)}, spec);
        const Outcome near = Pdatool("from-tiff near.tif near.pda");
        EXPECT_EQ(near.exit, 0) << near.err;
        if (c.says == nullptr) {
            // Nothing at all may be printed, not merely no resolution warning.
            EXPECT_EQ(near.err, "");
        } else {
            EXPECT_NE(near.err.find(c.says), std::string::npos) << near.err;
        }
    }
    // Without a unit the values are only an aspect, and it is lost.
    TiffSpec fax;
    // These are the values of a coarse fax page, about twice as fine across as down.
    fax.dpi = 204;
    fax.yDpi = 98;
    fax.unit = RESUNIT_NONE;
    WriteTiff("aspect.tif", {Asymmetric(40, 30)}, fax);
    const Outcome run = Pdatool("from-tiff aspect.tif aspect.pda");
    EXPECT_EQ(run.exit, 0);
    EXPECT_EQ(run.err, "pdatool: aspect.tif: warning: resolution 204 x 98 without a unit is "
                       "stored as 300 dpi: a PDA page carries one resolution, and the aspect "
                       "is lost\n");
}

// Where the element (x, y) of a w x h picture stored in `orientation` is shown, as the TIFF
// Orientation tag defines it.
void ShownAt(uint16_t orientation, uint32_t w, uint32_t h, uint32_t x, uint32_t y, uint32_t* sx,
             uint32_t* sy) {
    const uint32_t table[9][4] = {// sx from: 0 x, 1 w-1-x, 2 y, 3 h-1-y; sy likewise
                                  {0, 0, 0, 0}, {0, 2, 0, 0}, {1, 2, 0, 0},
                                  {1, 3, 0, 0}, {0, 3, 0, 0}, {2, 0, 0, 0},
                                  {3, 0, 0, 0}, {3, 1, 0, 0}, {2, 1, 0, 0}};
    // The table picks from these four by index. Orientation 6 has {3, 0}, so in a 21 x 13 picture
    // the element (2, 1) is shown at sx = 13 - 1 - 1 = 11, sy = 2. Row 0 of the table only fills
    // the index, as orientations start at 1.
    const uint32_t values[4] = {x, w - 1 - x, y, h - 1 - y};
    *sx = values[table[orientation][0]];
    *sy = values[table[orientation][1] == 2   ? 2
                 : table[orientation][1] == 3 ? 3
                 : table[orientation][1] == 0 ? 0
                                              : 1];
}

TEST(FromTiffOrientation, EveryOrientationIsShownTheWayTheTagSays) {
    // The sides differ and neither is a multiple of 8, so a swapped side or a mirroring that
    // counts padding bits changes the result.
    const Bitmap stored = Asymmetric(21, 13);
    for (uint16_t orientation = ORIENTATION_TOPLEFT; orientation <= ORIENTATION_LEFTBOT;
         ++orientation) {
        SCOPED_TRACE(orientation);
        TiffSpec spec;
        spec.orientation = orientation;
        WriteTiff("turned.tif", {stored}, spec);
        ASSERT_EQ(Pdatool("from-tiff turned.tif turned.pda").exit, 0);
        // Orientations 5 to 8 exchange rows and columns, so the shown picture is 13 x 21 instead
        // of 21 x 13.
        const bool transposed = orientation >= ORIENTATION_LEFTTOP;
        Bitmap expected(transposed ? stored.height : stored.width,
                        transposed ? stored.width : stored.height);
        // The expected picture is built element by element with ShownAt, independent of how the
        // tool turns whole pictures.
        for (uint32_t y = 0; y < stored.height; ++y) {
            for (uint32_t x = 0; x < stored.width; ++x) {
                if (stored.Black(x, y)) {
                    uint32_t sx = 0;
                    uint32_t sy = 0;
                    ShownAt(orientation, stored.width, stored.height, x, y, &sx, &sy);
                    expected.Set(sx, sy);
                }
            }
        }
        EXPECT_TRUE(PdaPicture("turned.pda").bits == expected.bits);
    }
}

TEST(FromTiffLayouts, OddTileWidthsAndColourMapsGiveThePicture) {
    // 53 x 41 is a multiple of none of the tile sides, so each tiled layout has partial tiles at
    // the right and at the bottom.
    const Bitmap picture = Asymmetric(53, 41);
    const uint16_t blackOne[6] = {65535, 0, 65535, 0, 65535, 0}; // entry 0 white, 1 black
    const uint16_t whiteOne[6] = {0, 65535, 0, 65535, 0, 65535}; // entry 0 black, 1 white
    struct Case {
        const char* name;
        TiffSpec spec;
    };
    TiffSpec tiles16;
    tiles16.tile = 16;
    tiles16.compression = COMPRESSION_PACKBITS;
    TiffSpec paletteBlackOne;
    paletteBlackOne.photometric = PHOTOMETRIC_PALETTE;
    paletteBlackOne.colourMap = blackOne;
    // Copied after the photometric was set, so the two palettes differ only in the map. The file
    // bits are opposite, and both must give the same picture.
    TiffSpec paletteWhiteOne = paletteBlackOne;
    paletteWhiteOne.colourMap = whiteOne;
    for (const Case& c :
         {Case{"Tiles16PackBits", tiles16}, Case{"PaletteEntry1Black", paletteBlackOne},
          Case{"PaletteEntry1White", paletteWhiteOne}}) {
        SCOPED_TRACE(c.name);
        WriteTiff("layout.tif", {picture}, c.spec);
        const Outcome run = Pdatool("from-tiff layout.tif layout.pda");
        ASSERT_EQ(run.exit, 0) << run.err;
        EXPECT_TRUE(PdaPicture("layout.pda").bits == picture.bits);
    }
    // Tiles whose width is no multiple of 8 start inside a byte of the row.
    for (const uint32_t tile : {20u, 13u}) {
        SCOPED_TRACE(tile);
        WriteOddTiles("odd.tif", picture, tile);
        const Outcome run = Pdatool("from-tiff odd.tif odd.pda");
        ASSERT_EQ(run.exit, 0) << run.err;
        EXPECT_TRUE(PdaPicture("odd.pda").bits == picture.bits);
    }
}

} // namespace
