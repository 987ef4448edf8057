// pdf_file.cpp - building the PDF with qpdf's object model: one image XObject and one content
// stream per page, written with deterministic identifiers.
#include "pdf_file.h"

#include <exception>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "tool_error.h"

namespace vektools {

namespace {

// Builds a PDF in memory, one page for each scanned picture. AddPage checks the picture, wraps its
// bytes in an image stream, and adds a page whose content stream scales that image to the page's
// physical size. Uncompressed pictures pass through GraySamples, while fax-coded ones keep their
// coding and get their filter parameters from CcittParametersOf. The qpdf document inside State
// gathers the pages over successive calls, and Bytes then serializes it. Failures that qpdf raises
// while pages are added or written come out as ToolError.
constexpr double kPointsPerInch = 72.0;

using Object = QPDFObjectHandle;

// Formats a length for a content stream with at most four decimals, dropping trailing zeros and
// then a bare point. 609.88235 gives "609.8824", while 792 is printed as "792.0000", cut to "792."
// and returned as "792".
std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", value);
    std::string s = text;
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.') {
        s.pop_back();
    }
    return s;
}

// The stored rows of an uncompressed page as PDF gray samples: 1 is white, rows byte-padded.
std::string GraySamples(const PageDescription& page, const std::vector<uint8_t>& data) {
    // Widths round up to whole bytes, so 10 elements take 2 bytes a row. The cast to size_t comes
    // before the addition, so that adding 7 is done in the wider type where size_t has 64 bits.
    const size_t stride = (static_cast<size_t>(page.width) + 7) / 8;
    std::string samples(stride * page.height, '\xff'); // a short page ends in white
    // Data beyond the picture's size is ignored, just as missing data is made up.
    const size_t have = std::min(samples.size(), data.size());
    for (size_t i = 0; i < have; ++i) {
        uint8_t b = data[i];
        // Fill order 2 keeps the first element in the lowest bit, but PDF samples start at the
        // highest. A stored 0x05 is reversed to 0xA0 and, after the inversion below, becomes 0x5F.
        if (page.fillOrder == 2) {
            std::vector<uint8_t> one{b};
            ReverseBits(one);
            b = one[0];
        }
        samples[i] = static_cast<char>(~b);
    }
    return samples;
}

} // namespace

CcittParameters CcittParametersOf(const PageDescription& page, G3Coding g3) {
    CcittParameters p;
    // Group 4 gives -1 whatever g3 says; g3 only decides between 0 and 1 for the other
    // compressions.
    p.k = page.compression == kCompressionGroup4 ? -1 : g3 == G3Coding::TwoDimensional ? 1 : 0;
    p.columns = page.width;
    p.rows = page.height;
    // The coded runs name black as black: the filter's default, 0 for black, is DeviceGray's.
    p.blackIs1 = false;
    // The coders write no fill bits before the rows; a PDA page records none.
    p.encodedByteAlign = false;
    return p;
}

// Keeps the qpdf types out of the header, which only declares this struct.
struct PdfDocument::State {
    QPDF pdf;
};

PdfDocument::PdfDocument() : state_(new State) {
    // A QPDF object must be given a document before objects can be created in it; this gives it an
    // empty one.
    state_->pdf.emptyPDF();
}

// Defined here because unique_ptr needs the complete State to delete it.
PdfDocument::~PdfDocument() = default;

void PdfDocument::AddPage(const PageDescription& page, const std::vector<uint8_t>& data,
                          G3Coding g3) {
    CheckPicture(page, "to-pdf");
    // Both resolutions are divisors in the page size below, so zero has to be refused first.
    if (page.xResolution == 0 || page.yResolution == 0) {
        throw ToolError("to-pdf", "the page has no resolution");
    }
    try {
        QPDF& pdf = state_->pdf;
        Object image = pdf.newStream();
        // The handle shares the stream's own dictionary, so keys set through it land in the image.
        Object dict = image.getDict();
        dict.replaceKey("/Type", Object::newName("/XObject"));
        dict.replaceKey("/Subtype", Object::newName("/Image"));
        dict.replaceKey("/Width", Object::newInteger(page.width));
        dict.replaceKey("/Height", Object::newInteger(page.height));
        dict.replaceKey("/ColorSpace", Object::newName("/DeviceGray"));
        dict.replaceKey("/BitsPerComponent", Object::newInteger(1));
        if (page.compression == kCompressionNone) {
            // Left without a filter, the writer compresses it with Flate.
            image.replaceStreamData(GraySamples(page, data), Object::newNull(), Object::newNull());
        } else {
            // A copy, because the reversal works in place and the caller's data is const.
            std::vector<uint8_t> coded = data;
            if (page.fillOrder == 2) {
                ReverseBits(coded); // the filter reads the first bit most significant
            }
            const CcittParameters p = CcittParametersOf(page, g3);
            Object parms = Object::newDictionary();
            parms.replaceKey("/K", Object::newInteger(p.k));
            parms.replaceKey("/Columns", Object::newInteger(p.columns));
            parms.replaceKey("/Rows", Object::newInteger(p.rows));
            parms.replaceKey("/BlackIs1", Object::newBool(p.blackIs1));
            parms.replaceKey("/EncodedByteAlign", Object::newBool(p.encodedByteAlign));
            // The bytes are already coded, so the filter name and its parameters only describe
            // them to the reader.
            image.replaceStreamData(std::string(coded.begin(), coded.end()),
                                    Object::newName("/CCITTFaxDecode"), parms);
        }
        // Elements divided by elements per inch, times 72 points: 1728 wide at 204 per inch is
        // 609.8824 points. Each axis uses its own resolution, so fax pages with unequal
        // resolutions keep their proportions.
        const double width = kPointsPerInch * page.width / page.xResolution;
        const double height = kPointsPerInch * page.height / page.yResolution;
        // PDF draws an image into a unit square, so the matrix stretches that square to the full
        // page. The name /Im0 must match the key in the resources below.
        const std::string content =
            "q " + Number(width) + " 0 0 " + Number(height) + " 0 0 cm /Im0 Do Q\n";
        Object xobjects = Object::newDictionary();
        xobjects.replaceKey("/Im0", image);
        Object resources = Object::newDictionary();
        resources.replaceKey("/XObject", xobjects);
        Object pageDict = Object::newDictionary();
        pageDict.replaceKey("/Type", Object::newName("/Page"));
        pageDict.replaceKey("/MediaBox", Object::newArray(Object::Rectangle(0, 0, width, height)));
        pageDict.replaceKey("/Resources", resources);
        pageDict.replaceKey("/Contents", pdf.newStream(content));
        // The false argument appends the page at the end, so pages keep the order of the AddPage
        // calls.
        QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(pageDict)),
                                            false);
        ++pages_;
    } catch (const std::exception& e) {
        throw ToolError("to-pdf", e.what());
    }
}

std::vector<uint8_t> PdfDocument::Bytes() {
    try {
        QPDFWriter writer(state_->pdf);
        writer.setOutputMemory();
        // Derives the file's ID from its content instead of the time, so equal input gives equal
        // bytes. It has to be set before write.
        writer.setDeterministicID(true);
        writer.setCompressStreams(true);
        writer.write();
        // The memory buffer can be fetched only after write has finished; its content is copied
        // into the result.
        std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
        const unsigned char* bytes = buffer->getBuffer();
        return std::vector<uint8_t>(bytes, bytes + buffer->getSize());
    } catch (const std::exception& e) {
        throw ToolError("to-pdf", e.what());
    }
}

} // namespace vektools
