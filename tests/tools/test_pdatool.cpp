// test_pdatool.cpp - pdatool run as a person runs it: golden descriptions and layouts of the
// samples, conversions checked picture element by picture element with libtiff and libpng,
// verify on damaged and malformed documents, error lines, exit statuses and help.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

#include <tiffio.h>

#include "pda_documents.h"
#include "status_names.h"
#include "tool_test_support.h"
#include "vekpda.h"

namespace {

using namespace tooltest;
using vektools::Bitmap;

// Puts one space between names and quotes nothing, so the result suits command lines only while
// names hold no spaces. An empty list gives an empty string.
std::string Joined(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) {
        out += (out.empty() ? "" : " ") + n;
    }
    return out;
}

// Counts newline characters, not pieces of text: "a\nb" gives 1, and a last line without its
// newline is not counted. A check for exactly one line therefore also requires that the line is
// ended.
size_t Lines(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The statuses of the public header, by value, read from its text.
std::map<int32_t, std::string> HeaderStatuses() {
    std::map<int32_t, std::string> names;
    const std::string header = Slurp(VEK_PUBLIC_HEADER);
    // Matches an entry written with single spaces around the equals sign and a negative value, so
    // VEK_OK and names holding digits are passed over. A change of layout in the header would
    // shrink the map without an error here; StatusNames guards against that by asking for more
    // than 20 entries.
    const std::regex entry(R"((ERR_[A-Z_]+) = (-[0-9]+))");
    for (auto it = std::sregex_iterator(header.begin(), header.end(), entry);
         it != std::sregex_iterator(); ++it) {
        // The value is the key, so if two names shared one value the later in the header would
        // replace the earlier.
        names[std::stoi((*it)[2])] = (*it)[1];
    }
    return names;
}

// ---- Samples and golden outputs ----

TEST(Samples, AreWhatMakeSamplesMakes) {
    const std::vector<std::string> names = SampleNames();
    // An empty or nearly empty list would let the loops over the samples, here and in the tests
    // below, pass without having checked anything.
    ASSERT_GE(names.size(), 5u);
    for (const std::string& name : names) {
        EXPECT_EQ(Slurp(SamplePath(name)), Slurp(MadeSamples() + "/" + name))
            << name << " differs from what samples/remake.sh makes";
    }
    // The loop above goes from committed samples to made ones; this count covers the other
    // direction. The iterator does not descend, so the images directory beside the made samples
    // adds nothing.
    size_t made = 0;
    for (const auto& e : std::filesystem::directory_iterator(MadeSamples())) {
        made += e.path().extension() == ".pda" ? 1 : 0;
    }
    EXPECT_EQ(made, names.size()) << "a sample make_samples writes is not committed";
}

TEST(Golden, InfoDescribesEverySample) {
    // Names are given bare and resolved in the samples directory, which keeps paths of the build
    // machine out of the output compared with the golden file. The order of SampleNames() is the
    // order of the descriptions, so it has to stay stable too.
    const Outcome run = Pdatool("info " + Joined(SampleNames()), VEK_SAMPLES_DIR);
    EXPECT_EQ(run.exit, 0);
    EXPECT_EQ(run.err, "");
    ExpectGolden(run.out, "info.txt");
}

TEST(Golden, InfoJson) {
    const Outcome run = Pdatool("info --json " + Joined(SampleNames()), VEK_SAMPLES_DIR);
    EXPECT_EQ(run.exit, 0);
    EXPECT_EQ(run.err, "");
    ExpectGolden(run.out, "info.json");
}

TEST(Golden, DumpShowsEachSamplesLayout) {
    for (const std::string& name : SampleNames()) {
        const Outcome run = Pdatool("dump " + name, VEK_SAMPLES_DIR);
        EXPECT_EQ(run.exit, 0) << name;
        EXPECT_EQ(run.err, "") << name;
        // The extension is replaced rather than extended: chart-g4-300dpi.pda is compared with
        // dump-chart-g4-300dpi.txt. A new sample therefore needs a golden file of its own.
        ExpectGolden(run.out, "dump-" + name.substr(0, name.rfind('.')) + ".txt");
    }
}

// ---- to-tiff ----

TEST(ToTiff, EachSampleGivesItsOwnBytesAndDecodesToThePictureItWasMadeFrom) {
    for (const std::string& name : SampleNames()) {
        SCOPED_TRACE(name);
        // The page as read straight from the document is the reference for the TIFF tags and
        // bytes; the decoded picture is checked separately against SamplePicture.
        const vektools::PdaPageContents page = vektools::ReadPdaPage(SamplePath(name));
        const Outcome run = Pdatool("to-tiff " + SamplePath(name) + " out.tif");
        ASSERT_EQ(run.exit, 0) << run.err;
        EXPECT_EQ(run.err, "");
        const TiffFacts tiff = ReadTiff("out.tif");
        // With a single strip, the first strip is the whole image, which is what lets the next
        // check compare it with the complete page data.
        EXPECT_EQ(tiff.strips, 1u);
        EXPECT_EQ(tiff.firstStrip, page.data);
        EXPECT_EQ(tiff.compression, page.description.compression);
        EXPECT_EQ(tiff.width, page.description.width);
        EXPECT_EQ(tiff.height, page.description.height);
        EXPECT_EQ(tiff.fillOrder, page.description.fillOrder);
        EXPECT_EQ(tiff.photometric, PHOTOMETRIC_MINISWHITE);
        EXPECT_EQ(tiff.resolutionUnit, RESUNIT_INCH);
        EXPECT_FLOAT_EQ(tiff.xResolution, static_cast<float>(page.description.xResolution));
        EXPECT_FLOAT_EQ(tiff.yResolution, static_cast<float>(page.description.yResolution));
        // The page counts positions in picture elements, while the TIFF tag counts in resolution
        // units, here inches: 150 elements at 300 dpi become 0.5. The cast makes the division a
        // floating-point one; between integers the fraction would be lost.
        EXPECT_FLOAT_EQ(tiff.xPosition, static_cast<float>(page.description.xPosition) /
                                            page.description.xResolution);
        EXPECT_FLOAT_EQ(tiff.yPosition, static_cast<float>(page.description.yPosition) /
                                            page.description.yResolution);
        EXPECT_EQ(tiff.badRows, 0);
        // The comparison sits inside EXPECT_TRUE so that a failure prints the short message and
        // not the picture bytes.
        EXPECT_TRUE(tiff.picture.bits == SamplePicture(name).bits) << "pictures differ";
    }
}

// to-tiff writes the stored bytes, but only once they decode to the page: what does not is
// refused, and --lenient writes it all the same with a warning.
TEST(ToTiff, AForcedGroup3VariantThatDoesNotDecodeIsRefusedUnlessLenient) {
    // Makes a page whose data is two-dimensional Group 3, so that the one-dimensional variant
    // forced on it below is the wrong one.
    ASSERT_EQ(Pdatool("from-tiff " + MadeSamples() +
                      "/images/chart-g3-200dpi.tif two.pda "
                      "--compression g3 --g3 2d")
                  .exit,
              0);
    // A file left over under this name would make the later check that nothing was written fail
    // for the wrong reason.
    std::filesystem::remove("forced.tif");
    Outcome forced = Pdatool("to-tiff two.pda forced.tif --g3 1d");
    EXPECT_EQ(forced.exit, 1);
    EXPECT_NE(forced.err.find("pdatool: two.pda: decode: the page data does not decode cleanly"),
              std::string::npos)
        << forced.err;
    EXPECT_FALSE(Exists("forced.tif"));
    forced = Pdatool("to-tiff two.pda forced.tif --g3 1d --lenient");
    EXPECT_EQ(forced.exit, 0);
    EXPECT_NE(forced.err.find("warning: the page data has coding faults"), std::string::npos);
    const TiffFacts tiff = ReadTiff("forced.tif");
    EXPECT_EQ(tiff.t4Options, 0u); // a forced variant is not second-guessed
    // Wrong decoding can show as rows libtiff reports bad, as a picture that differs, or as both,
    // depending on the data. The sum adds 1 for a differing picture, so either sign is enough: 0
    // bad rows and a difference give 1.
    EXPECT_GT(tiff.badRows + (tiff.picture.bits != SamplePicture("chart-g3-200dpi.pda").bits), 0);
}

TEST(ToTiff, APageNeitherGroup3VariantDecodesIsRefusedUnlessLenient) {
    // The bytes of a Group 4 page do not decode as Group 3 in either variant.
    const vektools::PdaPageContents g4 = vektools::ReadPdaPage(SamplePath("chart-g4-300dpi.pda"));
    // Just the compression field is altered in a copy of a good description; size, resolution and
    // data stay as they were, so a refusal can come only from the label not fitting the data.
    vektools::PageDescription d = g4.description;
    d.compression = vektools::kCompressionGroup3;
    vektools::WritePdaPage("mislabelled.pda", d, g4.data);
    std::filesystem::remove("out.tif");
    Outcome run = Pdatool("to-tiff mislabelled.pda out.tif");
    EXPECT_EQ(run.exit, 1);
    EXPECT_EQ(Lines(run.err), 1u);
    EXPECT_FALSE(Exists("out.tif"));
    run = Pdatool("to-tiff mislabelled.pda out.tif --lenient");
    EXPECT_EQ(run.exit, 0);
    EXPECT_NE(run.err.find("pdatool: mislabelled.pda: warning: neither Group 3 variant"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(Lines(run.err), 1u);
    // Even when neither variant fits, the lenient run has to pass the stored bytes on unaltered
    // instead of coding some partly decoded picture.
    EXPECT_EQ(ReadTiff("out.tif").firstStrip, g4.data);
}

// ---- from-tiff ----

struct Coding {
    // Becomes part of the test's name through the generator given at instantiation, so it must be
    // unique and made of letters, digits or underscores, as googletest demands.
    const char* name;
    const char* fromTiff; // options of from-tiff
    uint16_t compression; // of the page written
    uint32_t t4Options;   // what to-tiff then finds for Group 3
};

// Has no state of its own; it exists to hand the parameter to the test body, which runs once for
// each Coding listed below.
class FromTiffCodings : public ::testing::TestWithParam<Coding> {};

// The picture goes from the source TIFF into page.pda and out again into page.tif. The middle
// document is examined as well, since a page stored in the wrong coding could still come back with
// the right picture.
TEST_P(FromTiffCodings, RoundTripsThroughToTiffPixelForPixel) {
    const Coding& c = GetParam();
    const std::string source = MadeSamples() + "/images/chart-g3-200dpi.tif";
    const Outcome from = Pdatool("from-tiff " + source + " page.pda " + c.fromTiff);
    ASSERT_EQ(from.exit, 0) << from.err;
    EXPECT_EQ(from.err, "");
    const vektools::PdaPageContents page = vektools::ReadPdaPage("page.pda");
    EXPECT_EQ(page.description.compression, c.compression);
    EXPECT_EQ(page.description.xResolution, 200u);
    const Outcome to = Pdatool("to-tiff page.pda page.tif");
    ASSERT_EQ(to.exit, 0) << to.err;
    EXPECT_EQ(to.err, "");
    const TiffFacts tiff = ReadTiff("page.tif");
    EXPECT_EQ(tiff.compression, c.compression);
    // No --g3 option is given to to-tiff, so the variant recorded in the TIFF is the one the tool
    // worked out from the page data.
    EXPECT_EQ(tiff.t4Options, c.t4Options);
    EXPECT_EQ(tiff.badRows, 0);
    EXPECT_TRUE(tiff.picture.bits == ReadTiff(source).picture.bits) << "pictures differ";
}

// The numbers are TIFF compression values: 4 for Group 4, 3 for Group 3, 1 for none. The first two
// rows expect the same result, which pins Group 4 as the coding used when no option asks for
// another. Codings other than two-dimensional Group 3 expect T4 options of 0.
INSTANTIATE_TEST_SUITE_P(
    Codings, FromTiffCodings,
    ::testing::Values(Coding{"DefaultIsGroup4", "", 4, 0},
                      Coding{"Group4", "--compression g4", 4, 0},
                      Coding{"Group3OneD", "--compression g3", 3, 0},
                      Coding{"Group3TwoD", "--compression g3 --g3 2d", 3, GROUP3OPT_2DENCODING},
                      Coding{"None", "--compression none", 1, 0}),
    [](const ::testing::TestParamInfo<Coding>& info) { return std::string(info.param.name); });

TEST(FromTiff, CopiesTheStripOfAMatchingOneStripCcittFileUnchanged) {
    // The order matters: strip.tif is overwritten on each pass, and the part after the loop uses
    // the one left by the last pass. It expects the Group 3 chart there, both to ask for a coding
    // that differs and to compare pictures at the end.
    for (const char* name : {"chart-g4-300dpi.pda", "chart-g3-200dpi.pda"}) {
        SCOPED_TRACE(name);
        const vektools::PdaPageContents original = vektools::ReadPdaPage(SamplePath(name));
        ASSERT_EQ(Pdatool(std::string("to-tiff ") + SamplePath(name) + " strip.tif").exit, 0);
        ASSERT_EQ(Pdatool("from-tiff strip.tif copy.pda").exit, 0);
        const vektools::PdaPageContents copy = vektools::ReadPdaPage("copy.pda");
        EXPECT_EQ(copy.data, original.data);
        EXPECT_EQ(copy.description.fillOrder, original.description.fillOrder);
        EXPECT_EQ(copy.description.compression, original.description.compression);
    }
    // Asked for another coding, the picture is coded anew.
    ASSERT_EQ(Pdatool("from-tiff strip.tif recoded.pda --compression g4").exit, 0);
    const vektools::PdaPageContents recoded = vektools::ReadPdaPage("recoded.pda");
    EXPECT_EQ(recoded.description.compression, 4u);
    // A page coded anew gets fill order 1, whereas a copied strip keeps the order of its source,
    // as checked in the loop.
    EXPECT_EQ(recoded.description.fillOrder, 1u);
    ASSERT_EQ(Pdatool("to-tiff recoded.pda recoded.tif").exit, 0);
    EXPECT_TRUE(ReadTiff("recoded.tif").picture.bits == SamplePicture("chart-g3-200dpi.pda").bits);
}

// Bi-level TIFF files as other programs write them.
struct Variant {
    const char* name;
    uint16_t compression;
    uint16_t photometric;
    uint16_t fillOrder;
    // Serves as both width and height of a tile. WriteVariant computes the bytes of a tile row as
    // tile / 8, so it has to be a multiple of 8, and TIFF itself asks for a multiple of 16.
    uint32_t tile; // 0: strips of rowsPerStrip rows
    // Has no effect when tile is not 0.
    uint32_t rowsPerStrip;
    // Set in the file just for Group 3; the other variants carry 0 here.
    uint32_t t4Options;
    uint16_t expectedCompression; // of the page from-tiff writes without --compression
};

// Writes the picture with libtiff in the form the variant describes, always at 300 dpi. It returns
// void because ASSERT_NE needs that, and a failed assertion leaves this function but not the test
// that called it; callers have to notice a bad file themselves.
void WriteVariant(const std::string& path, const Bitmap& picture, const Variant& v) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, picture.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, picture.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    // The compression has to be set before the Group 3 options: libtiff knows that tag only once
    // the codec it belongs to has been chosen.
    TIFFSetField(t, TIFFTAG_COMPRESSION, v.compression);
    if (v.compression == COMPRESSION_CCITTFAX3) {
        TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, v.t4Options);
    }
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, v.photometric);
    // For fill order 2 libtiff itself reverses the bits of each byte on writing, so the code below
    // hands over bytes with the leftmost element in the highest bit in either case. Reversing them
    // here as well would undo it.
    TIFFSetField(t, TIFFTAG_FILLORDER, v.fillOrder);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 300.0);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 300.0);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    Bitmap stored = picture;
    // Bitmap has ones for black, which is what min-is-white stores. For min-is-black the copy is
    // inverted by whole bytes, so any unused bits at the end of a row turn into ones too.
    if (v.photometric == PHOTOMETRIC_MINISBLACK) {
        for (uint8_t& b : stored.bits) {
            b = static_cast<uint8_t>(~b);
        }
    }
    if (v.tile != 0) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, v.tile);
        TIFFSetField(t, TIFFTAG_TILELENGTH, v.tile);
        // TIFFTileSize works from the tags set so far, so the tile dimensions must come first.
        // With 64 by 64 elements of one bit, it is 8 bytes a row and 512 in all.
        std::vector<uint8_t> tile(static_cast<size_t>(TIFFTileSize(t)));
        for (uint32_t ty = 0; ty < picture.height; ty += v.tile) {
            for (uint32_t tx = 0; tx < picture.width; tx += v.tile) {
                // The buffer is reused and bits are only ever switched on in it, so without
                // clearing, black from the previous tile would remain. It also leaves the part of
                // an edge tile beyond the picture white.
                std::fill(tile.begin(), tile.end(), 0);
                // Edge tiles are written at full size, but the loops stop at the picture's border,
                // since Row must not be read past it.
                for (uint32_t y = 0; y < v.tile && ty + y < picture.height; ++y) {
                    for (uint32_t x = 0; x < v.tile && tx + x < picture.width; ++x) {
                        // For tx 64 and x 10 the column is 74: byte 9 of the picture row, shifted
                        // right by 7 - 2 = 5. It lands in byte 1 of the tile row under the mask
                        // 0x80 >> 2, which is 0x20.
                        if ((stored.Row(ty + y)[(tx + x) / 8] >> (7 - (tx + x) % 8)) & 1) {
                            tile[y * (v.tile / 8) + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
                        }
                    }
                }
                TIFFWriteTile(t, tile.data(), tx, ty, 0, 0);
            }
        }
    } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, v.rowsPerStrip);
        // Rows go in order from the top, because libtiff cannot write compressed scanlines at
        // random places in a strip.
        for (uint32_t y = 0; y < picture.height; ++y) {
            // TIFFWriteScanline takes a buffer it is allowed to alter, so it gets a copy of each
            // row.
            std::vector<uint8_t> row(stored.Row(y), stored.Row(y) + stored.Stride());
            TIFFWriteScanline(t, row.data(), y, 0);
        }
    }
    // Closing flushes pending data and writes the directory; before this the file cannot be read
    // back.
    TIFFClose(t);
}

class FromTiffVariants : public ::testing::TestWithParam<Variant> {};

TEST_P(FromTiffVariants, TakesThePictureWhateverTheFileLooksLike) {
    const Variant& v = GetParam();
    const Bitmap picture = SamplePicture("label-none-300dpi.pda");
    WriteVariant("variant.tif", picture, v);
    // Reading the file back with libtiff first separates a mistake in WriteVariant from one in
    // from-tiff.
    ASSERT_TRUE(ReadTiff("variant.tif").picture.bits == picture.bits) << "the test wrote it wrong";
    const Outcome from = Pdatool("from-tiff variant.tif variant.pda");
    ASSERT_EQ(from.exit, 0) << from.err;
    const vektools::PdaPageContents page = vektools::ReadPdaPage("variant.pda");
    // The tool is run without --compression, so this checks its own choice for the kind of file
    // met.
    EXPECT_EQ(page.description.compression, v.expectedCompression);
    EXPECT_EQ(page.description.width, picture.width);
    EXPECT_EQ(page.description.height, picture.height);
    ASSERT_EQ(Pdatool("to-tiff variant.pda back.tif").exit, 0);
    EXPECT_TRUE(ReadTiff("back.tif").picture.bits == picture.bits) << "pictures differ";
}

// After the name come compression, photometric, fill order, tile, rows per strip, T4 options and
// expected compression. Group 3 input stays Group 3 without an option; the other files,
// uncompressed ones included, become Group 4. The tiled row has 0 rows per strip because that
// field is not used for it.
INSTANTIATE_TEST_SUITE_P(
    Files, FromTiffVariants,
    ::testing::Values(
        Variant{"UncompressedStrips", COMPRESSION_NONE, PHOTOMETRIC_MINISWHITE, 1, 0, 7, 0, 4},
        Variant{"LzwBlackIsZero", COMPRESSION_LZW, PHOTOMETRIC_MINISBLACK, 1, 0, 300, 0, 4},
        Variant{"PackBitsFillOrder2", COMPRESSION_PACKBITS, PHOTOMETRIC_MINISWHITE, 2, 0, 50, 0, 4},
        Variant{"Tiled", COMPRESSION_NONE, PHOTOMETRIC_MINISWHITE, 1, 64, 0, 0, 4},
        Variant{"Group4BlackIsZero", COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISBLACK, 1, 0, 300, 0,
                4},
        Variant{"Group4FillOrder2", COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, 2, 0, 300, 0, 4},
        Variant{"Group3TwoDStrips", COMPRESSION_CCITTFAX3, PHOTOMETRIC_MINISWHITE, 1, 0, 40,
                GROUP3OPT_2DENCODING, 3}),
    [](const ::testing::TestParamInfo<Variant>& info) { return std::string(info.param.name); });

TEST(FromTiff, StoresTheOneResolutionAPageCarriesAndSaysSo) {
    const Bitmap picture = SamplePicture("label-none-300dpi.pda");
    WriteVariant("fax.tif", picture,
                 {"", COMPRESSION_NONE, PHOTOMETRIC_MINISWHITE, 1, 0, 300, 0, 4});
    // WriteVariant always records 300 dpi, so the file is reopened for update and its directory
    // rewritten with the two unequal resolutions; the picture data is left alone.
    TIFF* t = TIFFOpen("fax.tif", "r+");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 204.0);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 196.0);
    TIFFRewriteDirectory(t);
    TIFFClose(t);
    const Outcome run = Pdatool("from-tiff fax.tif fax.pda");
    EXPECT_EQ(run.exit, 0);
    // Both values lie nearest to the same step: 1200 / 204 is about 5.9 and 1200 / 196 about 6.1,
    // so N is 6 and 1200 / 6 gives 200. The neighbouring step, N = 5, would be 240.
    EXPECT_EQ(run.err, "pdatool: fax.tif: warning: resolution 204 x 196 dpi is stored as 200 dpi: "
                       "a PDA page carries one resolution, 1200/N dpi\n");
    const vektools::PdaPageContents page = vektools::ReadPdaPage("fax.pda");
    EXPECT_EQ(page.description.xResolution, 200u);
    EXPECT_EQ(page.description.yResolution, 200u);
}

TEST(FromTiff, RefusesWhatIsNoBilevelPictureOrDoesNotFitAPage) {
    TIFF* gray = TIFFOpen("gray.tif", "w");
    ASSERT_NE(gray, nullptr);
    TIFFSetField(gray, TIFFTAG_IMAGEWIDTH, 8);
    TIFFSetField(gray, TIFFTAG_IMAGELENGTH, 1);
    TIFFSetField(gray, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(gray, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(gray, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    // One row of eight samples at 8 bits each takes exactly 8 bytes.
    uint8_t row[8] = {};
    TIFFWriteScanline(gray, row, 0, 0);
    TIFFClose(gray);
    Outcome run = Pdatool("from-tiff gray.tif gray.pda");
    EXPECT_EQ(run.exit, 1);
    EXPECT_EQ(run.err, "pdatool: gray.tif: read: not a bi-level image (1 samples of 8 bits)\n");
    // A refusal must not leave an empty or partial document behind.
    EXPECT_FALSE(Exists("gray.pda"));

    // 25000 picture elements at 300 dpi need six digits in 1/1200 inch.
    const Bitmap wide(25000, 1);
    // One element at 300 dpi is 1200 / 300 = 4 units, so 25000 elements make 100000, while 24999
    // make 99996 and still fit in five digits. That is where the limit named in the message comes
    // from, and why this width is the smallest that fails.
    WriteVariant("wide.tif", wide, {"", COMPRESSION_NONE, PHOTOMETRIC_MINISWHITE, 1, 0, 1, 0, 4});
    run = Pdatool("from-tiff wide.tif wide.pda");
    EXPECT_EQ(run.exit, 1);
    EXPECT_NE(run.err.find("pdatool: wide.tif: from-tiff: a PDA page at 300 dpi holds sizes and "
                           "positions up to 24999 picture elements"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(Exists("wide.pda"));

    run = Pdatool("from-tiff no-such.tif out.pda");
    EXPECT_EQ(run.exit, 1);
    EXPECT_EQ(run.err, "pdatool: no-such.tif: open: No such file or directory\n");
    EXPECT_EQ(Lines(run.err), 1u);
}

// ---- render ----

TEST(Render, GivesEachSamplesPictureAtItsSize) {
    for (const std::string& name : SampleNames()) {
        SCOPED_TRACE(name);
        const Outcome run = Pdatool("render " + SamplePath(name) + " page.png");
        ASSERT_EQ(run.exit, 0) << run.err;
        EXPECT_EQ(run.err, "");
        const Bitmap picture = SamplePicture(name);
        const Gray png = ReadPng("page.png");
        // The sizes are asserted, not just expected, because the loops below index the PNG with
        // the picture's coordinates and would run past the end of a smaller one.
        ASSERT_EQ(png.width, picture.width);
        ASSERT_EQ(png.height, picture.height);
        // Differences are counted and checked once after the loops, so a bad rendering gives one
        // failure for a sample instead of one for each element.
        size_t wrong = 0;
        for (uint32_t y = 0; y < picture.height; ++y) {
            for (uint32_t x = 0; x < picture.width; ++x) {
                const uint8_t expected = picture.Black(x, y) ? 0 : 255;
                wrong += png.pixels[static_cast<size_t>(y) * png.width + x] != expected ? 1 : 0;
            }
        }
        EXPECT_EQ(wrong, 0u);
    }
}

TEST(Render, ScaleGivesEachCellsShareOfWhite) {
    const Bitmap picture = SamplePicture("chart-g3-200dpi.pda");
    // Cells of 2 always lie within one byte of a row, while cells of 7 cross byte borders, as the
    // second does with columns 7 to 13.
    for (const uint32_t scale : {2u, 7u}) {
        SCOPED_TRACE(scale);
        const Outcome run = Pdatool("render " + SamplePath("chart-g3-200dpi.pda") +
                                    " small.png --scale " + std::to_string(scale));
        ASSERT_EQ(run.exit, 0) << run.err;
        const Gray png = ReadPng("small.png");
        // The division rounds up so that a partial cell at the edge still gets a pixel: 15
        // elements at scale 7 give 21 / 7 = 3 pixels. It also means that each pixel covers at
        // least one element, so cells below is never 0.
        ASSERT_EQ(png.width, (picture.width + scale - 1) / scale);
        ASSERT_EQ(png.height, (picture.height + scale - 1) / scale);
        size_t wrong = 0;
        for (uint32_t oy = 0; oy < png.height; ++oy) {
            for (uint32_t ox = 0; ox < png.width; ++ox) {
                double white = 0;
                double cells = 0;
                // Cells at the right and bottom edge are cut at the picture's border, so the share
                // is taken over the elements really there and not over scale times scale.
                for (uint32_t y = oy * scale; y < std::min(picture.height, (oy + 1) * scale); ++y) {
                    for (uint32_t x = ox * scale; x < std::min(picture.width, (ox + 1) * scale);
                         ++x) {
                        white += picture.Black(x, y) ? 0 : 1;
                        cells += 1;
                    }
                }
                const double expected = 255.0 * white / cells;
                // A cell of four with three white elements expects 191.25. The tolerance of 1
                // accepts 191 and 192, so either way of rounding passes, while 190 is wrong.
                wrong +=
                    std::fabs(png.pixels[static_cast<size_t>(oy) * png.width + ox] - expected) > 1.0
                        ? 1
                        : 0;
            }
        }
        EXPECT_EQ(wrong, 0u);
    }
}

// ---- verify ----

TEST(Verify, PassesEverySample) {
    const Outcome run = Pdatool("verify " + Joined(SampleNames()), VEK_SAMPLES_DIR);
    EXPECT_EQ(run.exit, 0);
    EXPECT_EQ(run.err, "");
    // Without --quiet each good document gives one line on stdout; the next check requires that
    // --quiet removes those lines.
    EXPECT_EQ(Lines(run.out), SampleNames().size());
    EXPECT_EQ(Pdatool("verify --quiet " + Joined(SampleNames()), VEK_SAMPLES_DIR).out, "");
}

// Bytes after a CCITT page's coded image: a warning line naming how many and where they begin,
// the page still good; zero bytes there are padding. The coded image ends with its EOFB or RTC,
// or without one at the last byte of its coded rows that holds a one.
TEST(Verify, BytesAfterACcittPagesCodedImageAreAWarningAndZeroPaddingIsNot) {
    vektools::Bitmap picture(120, 40);
    for (uint32_t y = 0; y < picture.height; ++y) {
        for (uint32_t x = 0; x < picture.width; ++x) {
            // Stripes three elements wide in a period of 7 move by 2 on each row, and a solid
            // block lies over them, so neighbouring rows differ and the coders have varied runs to
            // write.
            if ((x + 2 * y) % 7 < 3 || (x > 40 && x < 70 && y > 10 && y < 30)) {
                picture.Set(x, y);
            }
        }
    }
    using vektools::G3Coding;
    // Hides the Coding of the enclosing namespace within this test.
    struct Coding {
        const char* name;
        uint32_t compression;
        // Tells Group 3 cases apart; the Group 4 rows carry OneDimensional merely to fill the
        // field.
        G3Coding g3;
        uint32_t fillOrder;
        bool rtc; // an RTC of six EOLs (and tag bits in 2D) after libtiff's code, which has none
        // The words by which the warning is expected to name the place where the image ends.
        const char* end;
    };
    const char* eofb = "the coded image's end (EOFB)";
    const char* lastRow = "the coded image's last row";
    const char* rtc = "the coded image's end (RTC)";
    // The RTC cases use fill order 1 only, because the code that appends the RTC below packs bits
    // from the highest down. A case with fill order 2 and an RTC would need those bytes reversed
    // first.
    for (const Coding& c : {
             Coding{"g4", 4, G3Coding::OneDimensional, 1, false, eofb},
             Coding{"g4-lsb", 4, G3Coding::OneDimensional, 2, false, eofb},
             Coding{"g3-1d", 3, G3Coding::OneDimensional, 1, false, lastRow},
             Coding{"g3-2d", 3, G3Coding::TwoDimensional, 1, false, lastRow},
             Coding{"g3-1d-lsb", 3, G3Coding::OneDimensional, 2, false, lastRow},
             Coding{"g3-1d-rtc", 3, G3Coding::OneDimensional, 1, true, rtc},
             Coding{"g3-2d-rtc", 3, G3Coding::TwoDimensional, 1, true, rtc},
         }) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> coded =
            vektools::EncodePage(picture, c.compression, c.fillOrder, c.g3);
        if (c.rtc) {
            // From the next byte on (zeros before an EOL are fill): EOL 000000000001, and in
            // 2D its tag bit 1.
            const int length = c.g3 == G3Coding::TwoDimensional ? 13 : 12;
            uint32_t bits = 0;
            int held = 0;
            for (int eol = 0; eol < 6; ++eol) {
                // Bits are made from the highest to the lowest. With length 12 that is eleven
                // zeros and a one; with 13 the one of the EOL stands at i = 1 and the tag bit at i
                // = 0, giving 0000000000011.
                for (int i = length - 1; i >= 0; --i) {
                    const bool one = i == 0 || (length == 13 && i == 1);
                    bits = (bits << 1) | (one ? 1 : 0);
                    if (++held == 8) {
                        coded.push_back(static_cast<uint8_t>(bits));
                        bits = 0;
                        held = 0;
                    }
                }
            }
            // Six codes of 12 bits are 72 bits, exactly 9 bytes, and nothing is held. Six of 13
            // are 78 bits: 9 bytes and 6 bits over, which are moved up by 2 so that the last byte
            // ends in zeros.
            if (held > 0) {
                coded.push_back(static_cast<uint8_t>(bits << (8 - held)));
            }
        }
        // The offset just past the last byte that is not zero: the reverse search counts the
        // trailing zeros, so 100 bytes ending in two zeros give 98. Encoder padding thus does not
        // count as part of the image.
        const size_t end = coded.size() - (std::find_if(coded.rbegin(), coded.rend(),
                                                        [](uint8_t b) { return b != 0; }) -
                                           coded.rbegin());
        vektools::PageDescription d;
        d.compression = c.compression;
        d.width = picture.width;
        d.height = picture.height;
        d.fillOrder = c.fillOrder;
        // The tails are nothing, three zero bytes and four bytes that are not zero. The zeros are
        // built with a count because a literal starting with a zero byte would become an empty
        // string.
        for (const std::string& tail :
             {std::string(), std::string(3, '\0'), std::string("\x5a\xc3\x99\x17")}) {
            SCOPED_TRACE(tail.size());
            std::vector<uint8_t> data = coded;
            data.insert(data.end(), tail.begin(), tail.end());
            const std::string name = std::string(c.name) + ".pda";
            vektools::WritePdaPage(name, d, data);
            const Outcome run = Pdatool("verify " + name);
            EXPECT_EQ(run.exit, 0) << run.err;
            EXPECT_EQ(run.out,
                      name + ": ok, " + std::to_string(data.size()) + " bytes of page data\n");
            // True for the empty tail as well, since a search in an empty string finds nothing
            // either.
            const bool padding = tail.find_first_not_of('\0') == std::string::npos;
            // The number is counted from end, not from where the tail was added. If the coded data
            // had 100 bytes with two trailing zeros, a tail of 4 would be reported as 6 bytes from
            // offset 98.
            EXPECT_EQ(run.err, padding ? std::string()
                                       : "pdatool: " + name + ": warning: " +
                                             std::to_string(data.size() - end) + " bytes follow " +
                                             c.end + " inside the page data, from offset " +
                                             std::to_string(end) + "\n");
        }
    }
}

// The one error line of a refused document: its name, the operation, the status by name and
// number, after the system's reason where there is one.
void ExpectRefusal(const Outcome& run, const std::string& name, int32_t status) {
    // The expected name comes from the header's text and not from the tool's own table, so a wrong
    // entry in that table cannot agree with itself here.
    const std::map<int32_t, std::string> statuses = HeaderStatuses();
    const auto named = statuses.find(status);
    ASSERT_NE(named, statuses.end()) << status;
    EXPECT_EQ(run.exit, 1);
    const std::string code = std::to_string(status);
    // Accepts two endings: the name with the number in brackets, or a reason in words followed by
    // name and number together in brackets. Only dots in the document's name are escaped, so a
    // name with other special characters would be read as a pattern. The match covers all of
    // stderr, so a second line fails it.
    const std::regex line("pdatool: " + std::regex_replace(name, std::regex(R"([.])"), R"(\.)") +
                          ": (open|page open|read): (" + named->second + R"( \()" + code +
                          R"(\)|[A-Z][a-z ]+ \()" + named->second + " " + code + R"(\))\n)");
    EXPECT_TRUE(std::regex_match(run.err, line)) << run.err;
}

TEST(Verify, NamesTheStatusOfEveryMalformedDocumentTheDriverRefuses) {
    std::vector<std::string> names;
    // The directory may be absent, in which case the test is skipped below rather than failed.
    if (Exists(VEK_MALFORMED_DIR)) {
        for (const auto& e : std::filesystem::directory_iterator(VEK_MALFORMED_DIR)) {
            if (e.path().extension() == ".pda") {
                names.push_back(e.path().filename().string());
            }
        }
    }
    if (names.empty()) {
        GTEST_SKIP() << "no documents in " << VEK_MALFORMED_DIR;
    }
    // Directory order is unspecified; sorting makes the runs and the joined command line the same
    // each time.
    std::sort(names.begin(), names.end());
    size_t refused = 0;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // The expected status is whatever the driver itself meets on the same document, so new
        // malformed documents need no table of expected results.
        const int32_t status = DriverReadStatus(std::string(VEK_MALFORMED_DIR) + "/" + name);
        const Outcome run = Pdatool("verify " + name, VEK_MALFORMED_DIR);
        if (status == VEK_OK) {
            // Read by the driver, it may still be damaged: framing no writer makes, data that
            // does not decode.
            EXPECT_TRUE(run.exit == 0 ||
                        std::regex_match(
                            run.err, std::regex("pdatool: " + name + ": (scan|decode): [^\n]+\n")))
                << run.err;
        } else {
            ExpectRefusal(run, name, status);
        }
        // Counts refusals from the single runs, as the figure the combined run below has to
        // reproduce.
        refused += run.exit != 0 ? 1 : 0;
    }
    // Given all documents at once, verify must go on after a refusal and write one line for each:
    // with 3 of 10 refused, exit status 1 and three lines. Documents that pass may add nothing to
    // stderr here.
    const Outcome all = Pdatool("verify --quiet " + Joined(names), VEK_MALFORMED_DIR);
    EXPECT_EQ(all.exit, refused > 0 ? 1 : 0);
    EXPECT_EQ(Lines(all.err), refused);
}

struct Damage {
    const char* name;
    // The cut is made before the replacement, so a case using both needs a position inside the
    // kept part. A number above the sample's size would lengthen it with zero bytes instead.
    size_t keep; // bytes of the sample kept (0: all)
    size_t at;   // a byte replaced, when `by` is not 0
    // 0 stands for no replacement, so a case that puts a zero byte into the document cannot be
    // expressed this way.
    char by;
    int32_t status;
};

class VerifyDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(VerifyDamage, NamesTheStatusTheDriverMeets) {
    const Damage& d = GetParam();
    std::string bytes = Slurp(SamplePath("chart-g4-300dpi.pda"));
    if (d.keep != 0) {
        bytes.resize(d.keep);
    }
    if (d.by != 0) {
        bytes[d.at] = d.by;
    }
    Spit("damaged.pda", bytes);
    ExpectRefusal(Pdatool("verify damaged.pda"), "damaged.pda", d.status);
}

// The cases that shorten the sample expect ERR_READ_SHORT, wherever the cut falls. Those that keep
// its length and change one byte expect ERR_BAD_FORMAT.
INSTANTIATE_TEST_SUITE_P(Documents, VerifyDamage,
                         ::testing::Values(Damage{"KindAlone", 1, 0, 0, ERR_READ_SHORT},
                                           Damage{"CutInTheHeader", 10, 0, 0, ERR_READ_SHORT},
                                           Damage{"KindNine", 0, 0, '9', ERR_BAD_FORMAT},
                                           Damage{"HeaderNotEnded", 0, 25, ' ', ERR_BAD_FORMAT},
                                           Damage{"CutInsideABlock", 1000, 0, 0, ERR_READ_SHORT},
                                           Damage{"NoEndMarker", 26 + 2052, 0, 0, ERR_READ_SHORT}),
                         [](const ::testing::TestParamInfo<Damage>& info) {
                             return std::string(info.param.name);
                         });

// ---- statuses, errors, exit statuses, help ----

TEST(StatusNames, NameEveryStatusOfThePublicHeader) {
    const std::map<int32_t, std::string> statuses = HeaderStatuses();
    // Fails when the header's entries no longer match the expression in HeaderStatuses, which
    // would otherwise leave the loop with nothing to compare.
    ASSERT_GT(statuses.size(), 20u);
    for (const auto& [value, name] : statuses) {
        EXPECT_STREQ(vektools::StatusName(value), name.c_str()) << value;
        EXPECT_EQ(vektools::StatusText(value), name + " (" + std::to_string(value) + ")");
    }
    // A value without a name falls back to the bare number. The check relies on -77 staying
    // unassigned in the public header.
    EXPECT_EQ(vektools::StatusText(-77), "status -77");
}

TEST(Errors, AMissingDocumentIsOneLineAndIsNotCreated) {
    // The driver's own answer for a missing document is what the tool must report; the next line
    // makes sure that it is a failure at all.
    const int32_t status = DriverReadStatus("missing.pda");
    ASSERT_NE(status, VEK_OK);
    for (const char* args : {"info missing.pda", "verify missing.pda", "dump missing.pda",
                             "to-tiff missing.pda out.tif", "render missing.pda out.png"}) {
        SCOPED_TRACE(args);
        ExpectRefusal(Pdatool(args), "missing.pda", status);
        // Checked after each command, so that one which creates the document on opening is named
        // by the trace and cannot make the next command succeed.
        EXPECT_FALSE(Exists("missing.pda"));
    }
}

TEST(Errors, InfoGoesOnAfterAFailureAndJsonCarriesIt) {
    const std::string good = SamplePath("label-none-300dpi.pda");
    // The missing document comes first, so the good one can appear in the output only if info went
    // on after the failure. The exit status still has to report it.
    const Outcome run = Pdatool("info --json missing.pda " + good);
    EXPECT_EQ(run.exit, 1);
    EXPECT_EQ(Lines(run.err), 1u);
    EXPECT_NE(run.out.find("{\"file\": \"missing.pda\",\n   \"error\": {\"operation\": \"open\", "
                           "\"status\": \"ERR_"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\"file\": \"" + good + "\""), std::string::npos);
    // The output stays a JSON array, with the failure as an element of it.
    EXPECT_EQ(run.out.front(), '[');
}

TEST(Errors, AnOutputThatCannotBeWrittenIsNamed) {
    const std::string sample = SamplePath("label-none-300dpi.pda");
    // A std::string rather than a pointer, so that it can be joined with + to the text after it.
    for (const std::string command : {"to-tiff", "render"}) {
        const Outcome run = Pdatool(command + " " + sample + " no-such-dir/out");
        EXPECT_EQ(run.exit, 1) << command;
        EXPECT_EQ(run.err, "pdatool: no-such-dir/out: create: No such file or directory\n");
        EXPECT_EQ(Lines(run.err), 1u);
    }
    const Outcome run = Pdatool("from-tiff " + MadeSamples() + "/images/label-none-300dpi.tif " +
                                "no-such-dir/out.pda");
    EXPECT_EQ(run.exit, 1);
    EXPECT_EQ(run.err, "pdatool: no-such-dir/out.pda: create: No such file or directory\n");
}

TEST(CommandLine, WrongCommandLinesExitWith2AndOneLine) {
    // The exit status tells these apart from failed work: the named files do not have to exist,
    // because the arguments are refused before a file is opened, which would end in 1 instead of
    // 2.
    for (const char* args : {"", "frobnicate", "info", "dump a.pda b.pda", "render a.pda",
                             "render a.pda b.png --scale 0", "to-tiff a.pda b.tif --g3 3d",
                             "from-tiff a.tif b.pda --compression jpeg"}) {
        SCOPED_TRACE(args);
        const Outcome run = Pdatool(args);
        EXPECT_EQ(run.exit, 2);
        // Searching backwards from position 0 can match only at the start, so this tests for the
        // prefix.
        EXPECT_EQ(run.err.rfind("pdatool: ", 0), 0u) << run.err;
        EXPECT_EQ(Lines(run.err), 1u) << run.err;
    }
}

TEST(CommandLine, EveryCommandHasHelp) {
    // The empty command asks for the help of the tool as a whole. Help that was asked for belongs
    // on stdout with status 0, unlike the message for a wrong command line.
    for (const char* command : {"", "info", "dump", "verify", "to-tiff", "from-tiff", "render"}) {
        SCOPED_TRACE(command);
        const Outcome run = Pdatool(std::string(command) + " --help");
        EXPECT_EQ(run.exit, 0);
        EXPECT_NE(run.out.find("Usage:"), std::string::npos) << run.out;
        EXPECT_EQ(run.err, "");
    }
    EXPECT_NE(Pdatool("--help").out.find("Exit status: 0 success, 1"), std::string::npos);
}

} // namespace
