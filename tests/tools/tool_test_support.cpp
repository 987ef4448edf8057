// tool_test_support.cpp - the shared helpers of the tool tests, independent of the tools' own
// code: the driver's entries called directly, libtiff and libpng called directly.
#include "tool_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <png.h>
#include <sys/wait.h>
#include <tiffio.h>

#include "deroridu.h"
#include "vekpda.h"

namespace tooltest {

namespace {

// Tests look at what libtiff makes of a file, not at its messages.
const bool kQuietLibtiff = (TIFFSetErrorHandler(nullptr), TIFFSetWarningHandler(nullptr), true);

// Keeps blanks and shell characters in a path literal. The text itself must hold no single quote,
// which would end the quoting.
std::string Quote(const std::string& text) {
    return "'" + text + "'";
}

} // namespace

// Runs a command line through the system shell, in `dir` if one is given. The output files are
// named by absolute path, so they land in the test's own directory even after the cd. Every call
// reuses them, so two runs at once in one directory would mix their output.
Outcome Shell(const std::string& command, const std::string& dir) {
    const std::string cwd = std::filesystem::current_path().string();
    const std::string line = (dir.empty() ? "" : "cd " + Quote(dir) + " && ") + command + " >" +
                             Quote(cwd + "/run.out") + " 2>" + Quote(cwd + "/run.err");
    const int raw = std::system(line.c_str());
    Outcome run;
    // An exit status exists only if the shell ended normally; otherwise -1, which no exit status
    // can equal.
    run.exit = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = Slurp(cwd + "/run.out");
    run.err = Slurp(cwd + "/run.err");
    return run;
}

// The arguments are not quoted, so the shell splits them into words and a caller can append
// options as plain text.
Outcome Pdatool(const std::string& arguments, const std::string& dir) {
    return Shell(Quote(VEK_PDATOOL) + " " + arguments, dir);
}

// Binary, so no byte is translated. A file that cannot be opened gives an empty string, not a
// failure.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Spit(const std::string& path, const std::string& bytes) {
    // The temporary stream is closed at the end of this statement, so the bytes are written out
    // before a following command reads the file.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

bool Exists(const std::string& path) {
    return std::filesystem::exists(path);
}

std::vector<std::string> SampleNames() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(VEK_SAMPLES_DIR)) {
        if (entry.path().extension() == ".pda") {
            names.push_back(entry.path().filename().string());
        }
    }
    // A directory is listed in no particular order; sorting keeps the sequence the same from run
    // to run.
    std::sort(names.begin(), names.end());
    return names;
}

std::string SamplePath(const std::string& name) {
    return std::string(VEK_SAMPLES_DIR) + "/" + name;
}

// The samples are made on the first call and the directory is reused for the rest of the process.
// The path is absolute, so it can be used from any directory. A failed run is reported but the
// path is still returned.
const std::string& MadeSamples() {
    static const std::string dir = [] {
        const std::string made = std::filesystem::absolute("made").string();
        // Files of an earlier run are removed, so they cannot stand in for ones the program no
        // longer makes.
        std::filesystem::remove_all(made);
        std::filesystem::create_directories(made + "/images");
        const Outcome run = Shell(Quote(VEK_MAKE_SAMPLES) + " " + Quote(made) + " --images " +
                                  Quote(made + "/images"));
        EXPECT_EQ(run.exit, 0) << run.err;
        return made;
    }();
    return dir;
}

vektools::Bitmap SamplePicture(const std::string& sampleName) {
    // Turns "label-none-300dpi.pda" into "label-none-300dpi", whose picture is
    // images/label-none-300dpi.tif.
    const std::string stem = sampleName.substr(0, sampleName.rfind('.'));
    return ReadTiff(MadeSamples() + "/images/" + stem + ".tif").picture;
}

void ExpectGolden(const std::string& actual, const std::string& goldenName) {
    const std::string path = std::string(VEK_GOLDEN_DIR) + "/" + goldenName;
    // With the variable set, whatever its value, the file is rewritten and nothing is compared, so
    // such a run proves nothing about the output.
    if (std::getenv("VEK_UPDATE_GOLDEN") != nullptr) {
        Spit(path, actual);
        return;
    }
    ASSERT_TRUE(Exists(path)) << path << " is missing (VEK_UPDATE_GOLDEN=1 writes it)";
    EXPECT_EQ(actual, Slurp(path)) << "differs from " << path;
}

TiffFacts ReadTiff(const std::string& path) {
    TiffFacts f;
    // The "c" turns off strip chopping. libtiff could otherwise present a large uncompressed strip
    // as several, and the strip count and first strip would not be those of the file.
    TIFF* tiff = TIFFOpen(path.c_str(), "rc");
    EXPECT_NE(tiff, nullptr) << path;
    if (tiff == nullptr) {
        return f;
    }
    // TIFFGetField leaves its target alone when a tag is absent, so the field keeps the initial
    // value of TiffFacts. The fill order alone is asked with its TIFF default.
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &f.width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &f.height);
    TIFFGetField(tiff, TIFFTAG_COMPRESSION, &f.compression);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &f.photometric);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_FILLORDER, &f.fillOrder);
    TIFFGetField(tiff, TIFFTAG_GROUP3OPTIONS, &f.t4Options);
    TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &f.xResolution);
    TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &f.yResolution);
    TIFFGetField(tiff, TIFFTAG_RESOLUTIONUNIT, &f.resolutionUnit);
    TIFFGetField(tiff, TIFFTAG_XPOSITION, &f.xPosition);
    TIFFGetField(tiff, TIFFTAG_YPOSITION, &f.yPosition);
    f.strips = TIFFNumberOfStrips(tiff);
    const tmsize_t raw = TIFFRawStripSize(tiff, 0);
    // The size is negative on an error, which must not become a huge unsigned length.
    f.firstStrip.resize(raw > 0 ? static_cast<size_t>(raw) : 0);
    TIFFReadRawStrip(tiff, 0, f.firstStrip.data(), raw);
    f.picture = vektools::Bitmap(f.width, f.height);
    if (TIFFIsTiled(tiff)) {
        // Tiles through libtiff's RGBA reader, which applies the photometric itself.
        std::vector<uint32_t> raster(static_cast<size_t>(f.width) * f.height);
        // Asking for top-left makes raster row 0 the top row, as the loop below expects; libtiff's
        // plain RGBA reader starts at the bottom. If it fails, every row counts as bad.
        if (!TIFFReadRGBAImageOriented(tiff, f.width, f.height, raster.data(), ORIENTATION_TOPLEFT,
                                       0)) {
            f.badRows = static_cast<int>(f.height);
        }
        for (uint32_t y = 0; y < f.height; ++y) {
            for (uint32_t x = 0; x < f.width; ++x) {
                // The raster holds colours, not file bits, so dark means black whatever the
                // photometric, and no inversion is needed on this path.
                if (TIFFGetR(raster[static_cast<size_t>(y) * f.width + x]) < 128) {
                    f.picture.Set(x, y);
                }
            }
        }
        TIFFClose(tiff);
        return f;
    }
    std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(tiff)) + 1);
    for (uint32_t y = 0; y < f.height; ++y) {
        if (TIFFReadScanline(tiff, row.data(), y, 0) != 1) {
            // A row that fails is counted and skipped, so a damaged file still gives its readable
            // rows and the caller can judge by the count.
            ++f.badRows;
            continue;
        }
        std::memcpy(f.picture.Row(y), row.data(), f.picture.Stride());
    }
    if (f.photometric == PHOTOMETRIC_MINISBLACK) {
        for (uint8_t& b : f.picture.bits) {
            b = static_cast<uint8_t>(~b);
        }
    }
    // Must come after the inversion, which sets the padding bits. Tests compare whole bit vectors,
    // and leftovers there would make equal pictures differ.
    f.picture.ClearPadding();
    TIFFClose(tiff);
    return f;
}

Gray ReadPng(const std::string& path) {
    Gray gray;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    EXPECT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << path;
    // The format has to be set between the two libpng calls: the first fills in the file's own,
    // and both the buffer size and the conversion follow the one set here. Gray means one byte a
    // pixel.
    image.format = PNG_FORMAT_GRAY;
    gray.pixels.resize(PNG_IMAGE_SIZE(image));
    EXPECT_TRUE(png_image_finish_read(&image, nullptr, gray.pixels.data(), 0, nullptr)) << path;
    gray.width = image.width;
    gray.height = image.height;
    return gray;
}

// Reads page 1 to its end through the driver and returns VEK_OK only if the end is reported
// properly too. Otherwise it returns the first failing step's status. The file name and mode are
// set before the open, which takes them from the document's tags.
int32_t DriverReadStatus(const std::string& path) {
    PdaDocument* document = nullptr;
    if (VekPdaNew(&document) != VEK_OK) {
        return ERR_NO_MEMORY;
    }
    TagList tags = VekPdaDocTags(document);
    VektTagSetData(VektTagListFind(tags, TAG_FILE_NAME), 0, VEKT_TYPE_ASCII,
                   static_cast<uint32_t>(path.size()), path.data());
    VektTagSetValue(VektTagListFind(tags, TAG_OPEN_FLAGS), VEK_MODE_READ); // never create
    int32_t status = VekPdaDocOpen(document);
    PdaPage* page = nullptr;
    if (status == VEK_OK) {
        status = VekPdaPageOpen(document, &page, 1, 0);
    }
    if (status == VEK_OK) {
        std::vector<uint8_t> buffer(4096);
        int32_t got = 0;
        do {
            // A full buffer means there may be more. Anything less, a short rest or a negative
            // error, ends the loop.
            got = VekPdaPageRead(page, buffer.data(), static_cast<int32_t>(buffer.size()));
        } while (got == static_cast<int32_t>(buffer.size()));
        // One more read after the last data must give -1 with ERR_END_OF_DATA; a driver that
        // returns further bytes or another error here fails.
        if (got < 0 || VekPdaPageRead(page, buffer.data(), 1) != -1 ||
            VekPdaError(document) != ERR_END_OF_DATA) {
            const int32_t last = VekPdaError(document);
            // A real driver error is passed on. If the driver names none, or only the end of data,
            // ERR_READ stands in, so the failure cannot pass as VEK_OK.
            status = last != VEK_OK && last != ERR_END_OF_DATA ? last : ERR_READ;
        }
    }
    // Reached after a failed open or read as well, so the document is released on each path once
    // it was created.
    VekPdaDocClose(document);
    VekPdaFree(document);
    return status;
}

// Bare names in sorted order, so that a test can compare the contents of a directory with a fixed
// list.
std::vector<std::string> Listing(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace tooltest
