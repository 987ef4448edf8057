// make_samples.cpp - draws the pictures of the samples and writes samples/: each page coded and
// written through the driver's entries as from-tiff does, kind-3 records and extension blocks
// put around it by hand. With --images, also each picture as an uncompressed TIFF file.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "drawing.h"
#include "page_codec.h"
#include "pda_documents.h"
#include "tiff_support.h"
#include "tool_error.h"

namespace {

using samples::Bitmap;
using vektools::kCompressionGroup3;
using vektools::kCompressionGroup4;
using vektools::kCompressionNone;

// Picks what Make does to a page file once it is written: leave it, put whole records in front of
// it, or insert extension blocks into its header line.
enum class Surroundings { None, Kind3Records, ExtensionBlocks };

struct Sample {
    const char* name; // file name without ".pda"
    uint32_t width;
    uint32_t height;
    // Goes into both the x and y resolution of the page, and sizes the drawing too: Label takes
    // its unit of length from it.
    uint32_t dpi;
    uint32_t compression;
    uint32_t fillOrder;
    uint32_t xPosition;
    uint32_t yPosition;
    const char* title;
    bool label; // a small label instead of the full chart
    Surroundings surroundings;
};

// Make runs once per entry, in this order. Between them the entries cover the three compressions,
// both fill orders, a page position other than 0, 0 and each value of Surroundings.
const Sample kSamples[] = {
    {"chart-g4-300dpi", 1800, 1200, 300, kCompressionGroup4, 1, 0, 0, "CCITT GROUP 4 - 300 DPI",
     false, Surroundings::None},
    {"chart-g3-200dpi", 1200, 800, 200, kCompressionGroup3, 2, 0, 0, "CCITT GROUP 3 - 200 DPI",
     false, Surroundings::None},
    {"label-none-300dpi", 600, 300, 300, kCompressionNone, 1, 0, 0, "UNCOMPRESSED", true,
     Surroundings::None},
    {"kind3-before-page", 1200, 900, 300, kCompressionGroup4, 1, 0, 0, "AFTER KIND 3", false,
     Surroundings::Kind3Records},
    {"extension-blocks", 800, 600, 200, kCompressionGroup4, 1, 100, 50, "EXTENSIONS", false,
     Surroundings::ExtensionBlocks},
};

// A label: frame, title, bars of varying width as a bar code has, a fine checkerboard.
Bitmap Label(uint32_t width, uint32_t height, uint32_t dpi, const std::string& title) {
    Bitmap b(width, height);
    const int w = static_cast<int>(width);
    const int h = static_cast<int>(height);
    // A hundredth of an inch in whole picture elements, which scales the layout with the
    // resolution: 300 dpi gives 3. The division truncates, so 250 dpi gives 2.
    const int unit = static_cast<int>(dpi) / 100;
    samples::FrameRect(b, 2 * unit, 2 * unit, w - 4 * unit, h - 4 * unit, unit);
    samples::Text(b, 6 * unit, 6 * unit, title, unit);
    // Half the title's letter size, but at least one picture element per cell: a unit of 3 gives
    // 1, and a unit of 1 would give 0 without the floor.
    samples::Text(b, 6 * unit, 16 * unit, "VEKPDA 1.0 - 2 X 1 IN", unit / 2 > 0 ? unit / 2 : 1);
    int x = 6 * unit;
    // A fixed seed and unsigned arithmetic that wraps give the same bars on every run. With unit 3
    // the first round has seed 7, whose upper bits are 0: bar is 1, its width 1 * 3 / 2 + 1 = 2,
    // the gap 1, so x goes from 18 to 21.
    for (uint32_t seed = 7; x < w - 30 * unit; seed = seed * 1103515245u + 12345u) {
        const int bar = 1 + static_cast<int>((seed >> 16) % 4);
        samples::FillRect(b, x, 24 * unit, bar * unit / 2 + 1, h - 30 * unit);
        x += bar * unit / 2 + 1 + static_cast<int>((seed >> 20) % 3 + 1) * unit / 2;
    }
    // Starts right of the bars: at width 600 and unit 3 the last bar begins before 510 and is at
    // most 7 wide, while the checkerboard begins at 522.
    samples::Checker(b, w - 26 * unit, 24 * unit, 20 * unit, h - 30 * unit, 1);
    return b;
}

// Fills the digits from the right over a string of zeros, so short values are padded: 300 in four
// digits is "0300". Digits that do not fit are dropped at the high end.
std::string Digits(uint32_t value, int count) {
    std::string out(static_cast<size_t>(count), '0');
    for (int i = count - 1; i >= 0; --i, value /= 10) {
        out[static_cast<size_t>(i)] = static_cast<char>('0' + value % 10);
    }
    return out;
}

// The four-digit length counts the content alone, not itself. Content must stay within 9999 bytes,
// or the length would lose its leading digit.
std::string Block(const std::string& bytes) {
    return Digits(static_cast<uint32_t>(bytes.size()), 4) + bytes;
}

// Repeats the text until it reaches the size, then cuts it there, even inside a word. The text
// must not be empty, or the loop would not end.
std::string Filler(size_t size, const char* text) {
    std::string out;
    while (out.size() < size) {
        out += text;
    }
    out.resize(size);
    return out;
}

// Two records every reader passes over: one of kind 3 with two blocks, one of kind 0 that an
// extension block "ZP" marks as kind 3.
std::string Kind3Records() {
    const std::string endOfPage = "\x0b";
    std::string bytes = "3\n";
    bytes += Block(Filler(2048, "A record of kind 3: readers pass over it. "));
    bytes += Block(Filler(300, "Its blocks are framed as a page's are. "));
    bytes += endOfPage;
    // The kind and 24 zeros make a line of 25 characters. The extension follows as a comma, the
    // length 0002 and the two bytes ZP, before the LF: the same place and form that Make uses for
    // its own blocks.
    bytes += "0" + std::string(24, '0') + ",0002ZP\n";
    bytes += Block(Filler(64, "Marked ZP: passed over as kind 3. "));
    bytes += endOfPage;
    return bytes;
}

// Binary mode, since coded page data can hold any byte value.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in its failed state, so this one test after the write
    // reports that as well.
    if (!out) {
        throw vektools::ToolError("write", std::strerror(errno));
    }
}

// The picture as an uncompressed white-is-zero TIFF file.
void WriteImage(const std::string& path, const Bitmap& picture, uint32_t dpi) {
    // Declared before the handle, which is given its address: locals are destroyed in reverse
    // order, so the messages outlive the open file.
    vektools::TiffMessages messages;
    vektools::TiffHandle tiff = vektools::OpenFileTiff(path, "w", &messages);
    if (!tiff) {
        throw vektools::ToolError("write", messages.First("cannot create the file"));
    }
    TIFF* t = tiff.get();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, picture.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, picture.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 64);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, static_cast<double>(dpi));
    TIFFSetField(t, TIFFTAG_YRESOLUTION, static_cast<double>(dpi));
    // TIFFWriteScanline takes a buffer that is not const, so each row is copied here and the
    // picture stays untouched.
    std::vector<uint8_t> row(picture.Stride());
    for (uint32_t y = 0; y < picture.height; ++y) {
        std::memcpy(row.data(), picture.Row(y), row.size());
        if (TIFFWriteScanline(t, row.data(), y, 0) != 1) {
            throw vektools::ToolError("write", messages.First("cannot write a row"));
        }
    }
}

void Make(const Sample& s, const std::string& outDir, const std::string& imageDir) {
    const Bitmap picture = s.label ? Label(s.width, s.height, s.dpi, s.title)
                                   : samples::TestChart(s.width, s.height, s.dpi, s.title);
    if (!imageDir.empty()) {
        WriteImage(imageDir + "/" + s.name + ".tif", picture, s.dpi);
    }
    vektools::PageDescription d;
    d.compression = s.compression;
    d.width = s.width;
    d.height = s.height;
    d.xPosition = s.xPosition;
    d.yPosition = s.yPosition;
    d.xResolution = d.yResolution = s.dpi;
    d.fillOrder = s.fillOrder;
    const std::vector<uint8_t> data = vektools::EncodePage(picture, s.compression, s.fillOrder,
                                                           vektools::G3Coding::OneDimensional);
    const std::string path = outDir + "/" + s.name + ".pda";
    vektools::WritePdaPage(path, d, data);
    if (s.surroundings == Surroundings::None) {
        return;
    }
    // The finished page is read back and wrapped, so the bytes inside stay as the driver's entries
    // wrote them.
    std::string bytes = ReadAll(path);
    if (s.surroundings == Surroundings::Kind3Records) {
        bytes = Kind3Records() + bytes;
    } else {
        // Behind the 25 characters of the driver's line, before its LF; "XY" is two bytes
        // that are not "ZP", so the page stays a page.
        bytes.insert(25, ",0020made by make_samples,0002XY");
    }
    WriteAll(path, bytes);
}

} // namespace

int main(int argc, char** argv) {
    std::string outDir;
    std::string imageDir;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--images" && i + 1 < argc) {
            imageDir = argv[++i];
        } else if (outDir.empty() && arg[0] != '-') {
            // Only the first plain argument is taken as the directory. A second one, an unknown
            // option or --images without a value ends in the branch below, which clears the name
            // so that the usage text is printed.
            outDir = arg;
        } else {
            outDir.clear();
            break;
        }
    }
    if (outDir.empty()) {
        std::cerr << "usage: make_samples OUTDIR [--images DIR]\n";
        return 2;
    }
    for (const Sample& s : kSamples) {
        try {
            Make(s, outDir, imageDir);
        } catch (const vektools::ToolError& e) {
            std::cerr << "make_samples: " << s.name << ": " << e.operation() << ": " << e.what()
                      << '\n';
            // The first failing sample ends the run; the files of earlier samples stay.
            return 1;
        }
    }
    return 0;
}
