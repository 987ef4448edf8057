// pdf_file.cpp - building the PDF with qpdf's object model: one image XObject and one content
// stream per page, written with deterministic identifiers.
#include "pdf_file.h"

#include <algorithm>
#include <ctime>
#include <exception>
#include <mutex>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "tool_error.h"
#include "utf8_text.h"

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

// Stored bytes as the image stream holds them: an uncompressed page's as PDF gray samples (1 is
// white), a CCITT page's as they are; each byte in the order the filters read bits, the most
// significant first.
void ToStreamBytes(const PageDescription& page, uint8_t* bytes, size_t size) {
    if (page.fillOrder == 2) {
        ReverseBits(bytes, size);
    }
    if (page.compression == kCompressionNone) {
        for (size_t i = 0; i < size; ++i) {
            bytes[i] = static_cast<uint8_t>(~bytes[i]);
        }
    }
}

// A page's image stream, made from its bytes as the writer reaches it.
class PageStream : public QPDFObjectHandle::StreamDataProvider {
  public:
    PageStream(const PageDescription& page, PageBytes bytes)
        : page_(page), bytes_(std::move(bytes)) {}
    void provideStreamData(QPDFObjGen const&, Pipeline* pipeline) override {
        const size_t stride = (static_cast<size_t>(page_.width) + 7) / 8;
        const uint64_t samples = static_cast<uint64_t>(stride) * page_.height;
        uint64_t given = 0;
        std::vector<unsigned char> piece;
        bytes_([&](const uint8_t* data, size_t size) {
            if (page_.compression == kCompressionNone) {
                // No more than the picture holds: bytes after its last row are left out.
                size = static_cast<size_t>(std::min<uint64_t>(size, samples - given));
            }
            piece.assign(data, data + size);
            ToStreamBytes(page_, piece.data(), size);
            pipeline->write(piece.data(), piece.size());
            given += size;
        });
        if (page_.compression == kCompressionNone) {
            // A short page ends in white.
            piece.assign(stride, 0xFF);
            for (; given < samples; given += stride) {
                const size_t size =
                    static_cast<size_t>(std::min<uint64_t>(stride, samples - given));
                pipeline->write(piece.data(), size);
            }
        }
        pipeline->finish();
    }

  private:
    PageDescription page_;
    PageBytes bytes_;
};

// A time in UTC as `format` (strftime's) writes it.
std::string UtcTime(int64_t time, const char* format) {
    const std::time_t t = static_cast<std::time_t>(time);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, format, &utc);
    return text;
}

// A time as PDF dates write it (D:YYYYMMDDHHmmSS+00'00') and as XMP does.
std::string PdfDate(int64_t time) {
    return UtcTime(time, "D:%Y%m%d%H%M%S+00'00'");
}

std::string XmpDate(int64_t time) {
    return UtcTime(time, "%Y-%m-%dT%H:%M:%S+00:00");
}

// Text as XML character data: markup escaped, and the control characters XML cannot carry
// left out.
std::string XmlText(const std::string& text) {
    std::string out;
    for (const char c : ValidUtf8(text)) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '&') {
            out += "&amp;";
        } else if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else if (c == '"') {
            out += "&quot;";
        } else if (u >= 0x20 || c == '\t' || c == '\n' || c == '\r') {
            out += c;
        }
    }
    return out;
}

// The XMP packet of the document information: the same title, author, subject, keywords,
// producer and dates, as PDF/A asks them to be.
std::string XmpPacket(const PdfMetadata& m) {
    std::string x = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
                    " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                    "  <rdf:Description rdf:about=\"\"\n"
                    "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
                    "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
                    "    xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\"";
    if (!m.pdfaGrayProfile.empty()) {
        x += "\n    xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\"";
    }
    x += ">\n   <dc:format>application/pdf</dc:format>\n";
    if (!m.title.empty()) {
        x += "   <dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">" + XmlText(m.title) +
             "</rdf:li></rdf:Alt></dc:title>\n";
    }
    if (!m.author.empty()) {
        x += "   <dc:creator><rdf:Seq><rdf:li>" + XmlText(m.author) +
             "</rdf:li></rdf:Seq></dc:creator>\n";
    }
    if (!m.subject.empty()) {
        x += "   <dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">" + XmlText(m.subject) +
             "</rdf:li></rdf:Alt></dc:description>\n";
    }
    if (!m.keywords.empty()) {
        x += "   <pdf:Keywords>" + XmlText(m.keywords) + "</pdf:Keywords>\n";
    }
    x += "   <pdf:Producer>" + XmlText(m.producer) + "</pdf:Producer>\n";
    x += "   <xmp:CreateDate>" + XmpDate(m.time) + "</xmp:CreateDate>\n";
    x += "   <xmp:ModifyDate>" + XmpDate(m.time) + "</xmp:ModifyDate>\n";
    x += "   <xmp:MetadataDate>" + XmpDate(m.time) + "</xmp:MetadataDate>\n";
    if (!m.pdfaGrayProfile.empty()) {
        x += "   <pdfaid:part>2</pdfaid:part>\n   <pdfaid:conformance>B</pdfaid:conformance>\n";
    }
    x += "  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
    return x;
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

void PdfDocument::AddPage(const PageDescription& page, PageBytes bytes, G3Coding g3) {
    CheckPicture(page, "to-pdf");
    if (page.xResolution == 0 || page.yResolution == 0) {
        throw ToolError("to-pdf", "the page has no resolution");
    }
    try {
        QPDF& pdf = state_->pdf;
        Object image = pdf.newStream();
        Object dict = image.getDict();
        dict.replaceKey("/Type", Object::newName("/XObject"));
        dict.replaceKey("/Subtype", Object::newName("/Image"));
        dict.replaceKey("/Width", Object::newInteger(page.width));
        dict.replaceKey("/Height", Object::newInteger(page.height));
        dict.replaceKey("/ColorSpace", Object::newName("/DeviceGray"));
        dict.replaceKey("/BitsPerComponent", Object::newInteger(1));
        auto stream = std::make_shared<PageStream>(page, std::move(bytes));
        if (page.compression == kCompressionNone) {
            // Left without a filter, the writer compresses it with Flate.
            image.replaceStreamData(stream, Object::newNull(), Object::newNull());
        } else {
            const CcittParameters p = CcittParametersOf(page, g3);
            Object parms = Object::newDictionary();
            parms.replaceKey("/K", Object::newInteger(p.k));
            parms.replaceKey("/Columns", Object::newInteger(p.columns));
            parms.replaceKey("/Rows", Object::newInteger(p.rows));
            parms.replaceKey("/BlackIs1", Object::newBool(p.blackIs1));
            parms.replaceKey("/EncodedByteAlign", Object::newBool(p.encodedByteAlign));
            image.replaceStreamData(stream, Object::newName("/CCITTFaxDecode"), parms);
        }
        // The position is measured from the top-left corner of the page the picture was on:
        // the PDF page reaches from that corner to the picture's right and bottom edges, so
        // the picture stands where it stood and the margins above and left of it are kept.
        const double width = kPointsPerInch * page.width / page.xResolution;
        const double height = kPointsPerInch * page.height / page.yResolution;
        const double left = kPointsPerInch * page.xPosition / page.xResolution;
        const double top = kPointsPerInch * page.yPosition / page.yResolution;
        const double pageWidth = left + width;
        const double pageHeight = top + height;
        const std::string content = "q " + ShortDecimal(width) + " 0 0 " + ShortDecimal(height) +
                                    " " + ShortDecimal(left) + " 0 cm /Im0 Do Q\n";
        Object xobjects = Object::newDictionary();
        xobjects.replaceKey("/Im0", image);
        Object resources = Object::newDictionary();
        resources.replaceKey("/XObject", xobjects);
        Object pageDict = Object::newDictionary();
        pageDict.replaceKey("/Type", Object::newName("/Page"));
        pageDict.replaceKey("/MediaBox",
                            Object::newArray(Object::Rectangle(0, 0, pageWidth, pageHeight)));
        pageDict.replaceKey("/Resources", resources);
        pageDict.replaceKey("/Contents", pdf.newStream(content));
        QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(pageDict)),
                                            false);
        ++pages_;
    } catch (const std::exception& e) {
        throw ToolError("to-pdf", e.what());
    }
}

void PdfDocument::SetMetadata(const PdfMetadata& m) {
    try {
        QPDF& pdf = state_->pdf;
        Object info = Object::newDictionary();
        const auto text = [&](const char* key, const std::string& value) {
            if (!value.empty()) {
                info.replaceKey(key, Object::newUnicodeString(ValidUtf8(value)));
            }
        };
        text("/Title", m.title);
        text("/Author", m.author);
        text("/Subject", m.subject);
        text("/Keywords", m.keywords);
        text("/Producer", m.producer);
        // Whether the images are the documents' coded bytes or coded anew: an entry of ours,
        // which no XMP property mirrors.
        text("/ImageCoding", m.imageCoding);
        info.replaceKey("/CreationDate", Object::newString(PdfDate(m.time)));
        info.replaceKey("/ModDate", Object::newString(PdfDate(m.time)));
        pdf.getTrailer().replaceKey("/Info", pdf.makeIndirectObject(info));

        Object root = pdf.getRoot();
        Object xmp = pdf.newStream(XmpPacket(m));
        xmp.getDict().replaceKey("/Type", Object::newName("/Metadata"));
        xmp.getDict().replaceKey("/Subtype", Object::newName("/XML"));
        root.replaceKey("/Metadata", xmp);
        if (!m.pdfaGrayProfile.empty()) {
            Object profile = pdf.newStream(m.pdfaGrayProfile);
            profile.getDict().replaceKey("/N", Object::newInteger(1));
            Object intent = Object::newDictionary();
            intent.replaceKey("/Type", Object::newName("/OutputIntent"));
            intent.replaceKey("/S", Object::newName("/GTS_PDFA1"));
            intent.replaceKey("/OutputConditionIdentifier", Object::newString("Gray"));
            intent.replaceKey("/Info", Object::newString("Gray, one component"));
            intent.replaceKey("/DestOutputProfile", profile);
            root.replaceKey("/OutputIntents",
                            Object::newArray(std::vector<Object>{pdf.makeIndirectObject(intent)}));
        }
    } catch (const std::exception& e) {
        throw ToolError("to-pdf", e.what());
    }
}

void PdfDocument::Write(std::FILE* file) {
    // Documents of different threads were seen to touch shared memory inside qpdf's writer
    // (ThreadSanitizer, to-pdf --output-dir -j 4): one document is written at a time.
    static std::mutex writing;
    const std::lock_guard<std::mutex> lock(writing);
    try {
        QPDFWriter writer(state_->pdf);
        writer.setOutputFile("PDF", file, false);
        writer.setDeterministicID(true);
        writer.setCompressStreams(true);
        writer.write();
    } catch (const ToolError&) {
        throw; // a page's bytes could not be read again
    } catch (const std::exception& e) {
        throw ToolError("to-pdf", e.what());
    }
}

} // namespace vektools
