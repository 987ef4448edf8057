// test_pdatool_pdf.cpp - to-pdf as a person runs it: every sample's page rendered from the PDF
// by poppler, ghostscript and mupdf gives render's pixels, CCITT bytes are embedded as stored,
// damaged pages are refused unless --lenient, the document says what it is, and --pdfa keeps
// the rules of PDF/A-2b that apply to these files.
#include <gtest/gtest.h>

#include <utime.h>

#include <filesystem>

#include <algorithm>
#include <set>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "pda_documents.h"
#include "tool_test_support.h"

namespace {

using namespace tooltest;

// The sample's picture as render writes it, one gray byte per picture element.
Gray Rendered(const std::string& pda) {
    const Outcome run = Pdatool("render " + pda + " rendered.png");
    EXPECT_EQ(run.exit, 0) << run.err;
    return ReadPng("rendered.png");
}

// The picture on a white page that holds it at its position (x, y from the top left): what a
// page of the PDF shows.
Gray Placed(const Gray& picture, uint32_t x, uint32_t y) {
    Gray page;
    page.width = x + picture.width;
    page.height = y + picture.height;
    page.pixels.assign(static_cast<size_t>(page.width) * page.height, 255);
    for (uint32_t row = 0; row < picture.height; ++row) {
        std::copy_n(picture.pixels.begin() + static_cast<long>(row) * picture.width, picture.width,
                    page.pixels.begin() + static_cast<long>(row + y) * page.width + x);
    }
    return page;
}

// Picture elements whose black and white differ.
size_t Differing(const Gray& a, const Gray& b) {
    if (a.width != b.width || a.height != b.height) {
        ADD_FAILURE() << a.width << " x " << a.height << " against " << b.width << " x "
                      << b.height;
        return a.pixels.size();
    }
    size_t wrong = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        wrong += (a.pixels[i] < 128) != (b.pixels[i] < 128) ? 1 : 0;
    }
    return wrong;
}

// Page `page` (from 1) of a PDF drawn at `dpi` by poppler and by ghostscript, as gray PNGs.
std::vector<Gray> Drawn(const std::string& pdf, int page, uint32_t dpi) {
    const std::string p = std::to_string(page);
    const std::string r = std::to_string(dpi);
    // poppler's cairo output: its splash output smooths images even at their own size.
    const Outcome poppler = Shell("pdftocairo -png -gray -antialias none -singlefile -r " + r +
                                  " -f " + p + " -l " + p + " " + pdf + " poppler");
    EXPECT_EQ(poppler.exit, 0) << poppler.err;
    const Outcome gs =
        Shell("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pnggray -r" + r + " -dFirstPage=" + p +
              " -dLastPage=" + p + " -sOutputFile=gs.png " + pdf);
    EXPECT_EQ(gs.exit, 0) << gs.err;
    const Outcome mupdf =
        Shell("mutool draw -q -A 0 -c gray -r " + r + " -o mupdf.png " + pdf + " " + p);
    EXPECT_EQ(mupdf.exit, 0) << mupdf.err;
    return {ReadPng("poppler.png"), ReadPng("gs.png"), ReadPng("mupdf.png")};
}

TEST(ToPdf, EveryPageDrawsAsRenderDrawsItInPopplerAndGhostscript) {
    std::string inputs;
    for (const std::string& name : SampleNames()) {
        inputs += " " + SamplePath(name);
    }
    const Outcome run = Pdatool("to-pdf" + inputs + " -o all.pdf");
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::string pdf = Slurp("all.pdf");
    int page = 0;
    for (const std::string& name : SampleNames()) {
        SCOPED_TRACE(name);
        ++page;
        const vektools::PdaPageContents contents = vektools::ReadPdaPage(SamplePath(name));
        // extension-blocks.pda stands at 0.5, 0.25 in: its page keeps that margin.
        const Gray expected = Placed(Rendered(SamplePath(name)), contents.description.xPosition,
                                     contents.description.yPosition);
        for (const Gray& drawn : Drawn("all.pdf", page, contents.description.xResolution)) {
            EXPECT_EQ(Differing(drawn, expected), 0u);
        }
        if (contents.description.compression != 1) {
            // The coded bytes themselves, fill order 2 reversed: never coded anew.
            std::vector<uint8_t> coded = contents.data;
            if (contents.description.fillOrder == 2) {
                vektools::ReverseBits(coded);
            }
            EXPECT_NE(pdf.find(std::string(coded.begin(), coded.end())), std::string::npos);
        }
    }
    EXPECT_NE(pdf.find("/CCITTFaxDecode"), std::string::npos);
    EXPECT_NE(pdf.find("/K -1"), std::string::npos); // Group 4
    EXPECT_NE(pdf.find("/K 0"), std::string::npos);  // the Group 3 sample is one-dimensional
}

TEST(ToPdf, Group3TwoDimensionalIsFoundAndDeclared) {
    ASSERT_EQ(Pdatool("from-tiff " + MadeSamples() +
                      "/images/chart-g3-200dpi.tif two.pda --compression g3 --g3 2d")
                  .exit,
              0);
    ASSERT_EQ(Pdatool("to-pdf two.pda -o two.pdf").exit, 0);
    EXPECT_NE(Slurp("two.pdf").find("/K 1"), std::string::npos);
    const Gray expected = Rendered("two.pda");
    for (const Gray& drawn : Drawn("two.pdf", 1, 200)) {
        EXPECT_EQ(Differing(drawn, expected), 0u);
    }
}

TEST(ToPdf, OutputDirMakesOnePdfPerInput) {
    std::filesystem::create_directories("pdfs");
    const Outcome run = Pdatool("to-pdf " + SamplePath("label-none-300dpi.pda") + " " +
                                SamplePath("chart-g4-300dpi.pda") + " --output-dir pdfs -j 2");
    ASSERT_EQ(run.exit, 0) << run.err;
    for (const char* stem : {"label-none-300dpi", "chart-g4-300dpi"}) {
        SCOPED_TRACE(stem);
        const Gray expected = Rendered(SamplePath(std::string(stem) + ".pda"));
        EXPECT_EQ(Differing(Drawn(std::string("pdfs/") + stem + ".pdf", 1, 300)[0], expected), 0u);
    }
}

TEST(ToPdf, ADamagedPageIsRefusedUnlessLenientAndNothingIsWritten) {
    vektools::PdaPageContents page = vektools::ReadPdaPage(SamplePath("chart-g4-300dpi.pda"));
    std::fill(page.data.begin() + page.data.size() / 2, page.data.end(), 0xFF);
    vektools::WritePdaPage("damaged.pda", page.description, page.data);
    std::filesystem::remove("out.pdf");
    Outcome run =
        Pdatool("to-pdf " + SamplePath("label-none-300dpi.pda") + " damaged.pda -o out.pdf");
    EXPECT_EQ(run.exit, 1);
    EXPECT_NE(run.err.find("pdatool: damaged.pda: decode: the page data does not decode cleanly"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(Exists("out.pdf"));
    run = Pdatool("to-pdf damaged.pda -o out.pdf --lenient");
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_NE(run.err.find("warning"), std::string::npos);
    EXPECT_TRUE(Exists("out.pdf"));
}

TEST(ToPdf, RecodeG4CodesGroup3AndUncompressedPagesAnewAndDrawsTheSame) {
    std::string inputs;
    for (const std::string& name : SampleNames()) {
        inputs += " " + SamplePath(name);
    }
    ASSERT_EQ(Pdatool("to-pdf" + inputs + " -o stored.pdf").exit, 0);
    const Outcome run = Pdatool("to-pdf" + inputs + " -o recoded.pdf --recode g4");
    ASSERT_EQ(run.exit, 0) << run.err;
    QPDF stored;
    stored.processFile("stored.pdf");
    QPDF recoded;
    recoded.processFile("recoded.pdf");
    EXPECT_EQ(stored.getTrailer()
                  .getKey("/Info")
                  .getKey("/ImageCoding")
                  .getUTF8Value()
                  .rfind("as stored", 0),
              0u);
    EXPECT_EQ(recoded.getTrailer()
                  .getKey("/Info")
                  .getKey("/ImageCoding")
                  .getUTF8Value()
                  .rfind("recoded", 0),
              0u);
    const std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(recoded).getAllPages();
    ASSERT_EQ(pages.size(), SampleNames().size());
    const std::string bytes = Slurp("recoded.pdf");
    for (size_t i = 0; i < pages.size(); ++i) {
        const std::string name = SampleNames()[i];
        SCOPED_TRACE(name);
        const vektools::PdaPageContents contents = vektools::ReadPdaPage(SamplePath(name));
        QPDFPageObjectHelper page = pages[i];
        for (auto& [key, image] : page.getImages()) {
            QPDFObjectHandle d = image.getDict();
            EXPECT_EQ(d.getKey("/Filter").getName(), "/CCITTFaxDecode");
            EXPECT_EQ(d.getKey("/DecodeParms").getKey("/K").getIntValue(), -1);
            const size_t embedded = image.getRawStreamData()->getSize();
            if (contents.description.compression == 4) {
                // A Group 4 page keeps its bytes.
                EXPECT_NE(bytes.find(std::string(contents.data.begin(), contents.data.end())),
                          std::string::npos);
            } else if (contents.description.compression == 3) {
                EXPECT_LT(embedded, contents.data.size()) << "Group 4 codes this page smaller";
            }
        }
        const Gray expected = Placed(Rendered(SamplePath(name)), contents.description.xPosition,
                                     contents.description.yPosition);
        for (const Gray& drawn :
             Drawn("recoded.pdf", static_cast<int>(i + 1), contents.description.xResolution)) {
            EXPECT_EQ(Differing(drawn, expected), 0u);
        }
    }
}

// ---- What the document says of itself ----

// The text between <tag> and </tag> in the XMP packet (the first rdf:li inside, for a list).
std::string XmpValue(const std::string& xmp, const std::string& tag) {
    const size_t open = xmp.find("<" + tag + ">");
    if (open == std::string::npos) {
        return "";
    }
    size_t from = open + tag.size() + 2;
    const size_t close = xmp.find("</" + tag + ">", from);
    const size_t li = xmp.find("<rdf:li", from);
    if (li != std::string::npos && li < close) {
        from = xmp.find('>', li) + 1;
        return xmp.substr(from, xmp.find("</rdf:li>", from) - from);
    }
    return xmp.substr(from, close - from);
}

std::string InfoText(QPDF& pdf, const char* key) {
    QPDFObjectHandle info = pdf.getTrailer().getKey("/Info");
    return info.hasKey(key) ? info.getKey(key).getUTF8Value() : "";
}

std::string XmpOf(QPDF& pdf) {
    QPDFObjectHandle metadata = pdf.getRoot().getKey("/Metadata");
    EXPECT_TRUE(metadata.isStream());
    if (!metadata.isStream()) {
        return "";
    }
    const auto data = metadata.getRawStreamData(); // never filtered
    return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
}

TEST(ToPdfMetadata, InformationAndXmpSayTheSameAndSourceDateEpochMakesTheSameBytes) {
    const std::string a = SamplePath("chart-g4-300dpi.pda");
    const std::string b = SamplePath("label-none-300dpi.pda");
    const std::string fields =
        " --title 'Ledger 1901 & <index>' --author 'Ann Archivist' --subject 'Folio 3' "
        "--keywords 'ledger, 1901'";
    for (const char* out : {"dated1.pdf", "dated2.pdf"}) {
        const Outcome run = Shell("SOURCE_DATE_EPOCH=1700000000 '" + std::string(VEK_PDATOOL) +
                                  "' to-pdf " + a + " " + b + " -o " + out + fields);
        ASSERT_EQ(run.exit, 0) << run.err;
    }
    EXPECT_TRUE(Slurp("dated1.pdf") == Slurp("dated2.pdf")) << "two runs, two byte sequences";
    QPDF pdf;
    pdf.processFile("dated1.pdf");
    const std::string xmp = XmpOf(pdf);
    struct Field {
        const char* info;
        const char* xmp;
        const char* value;
    };
    for (const Field& f : {Field{"/Title", "dc:title", "Ledger 1901 & <index>"},
                           Field{"/Author", "dc:creator", "Ann Archivist"},
                           Field{"/Subject", "dc:description", "Folio 3"},
                           Field{"/Keywords", "pdf:Keywords", "ledger, 1901"},
                           Field{"/Producer", "pdf:Producer", "pdatool 1.0.0"}}) {
        SCOPED_TRACE(f.info);
        EXPECT_EQ(InfoText(pdf, f.info), f.value);
        std::string escaped = f.value;
        for (const auto& [from, to] :
             {std::pair<std::string, std::string>{"&", "&amp;"}, {"<", "&lt;"}, {">", "&gt;"}}) {
            for (size_t at = escaped.find(from); at != std::string::npos;
                 at = escaped.find(from, at + to.size())) {
                escaped.replace(at, from.size(), to);
            }
        }
        EXPECT_EQ(XmpValue(xmp, f.xmp), escaped);
    }
    // 1700000000 is 2023-11-14 22:13:20 UTC.
    EXPECT_EQ(InfoText(pdf, "/CreationDate"), "D:20231114221320+00'00'");
    EXPECT_EQ(InfoText(pdf, "/ModDate"), "D:20231114221320+00'00'");
    EXPECT_EQ(XmpValue(xmp, "xmp:CreateDate"), "2023-11-14T22:13:20+00:00");
    EXPECT_EQ(XmpValue(xmp, "xmp:ModifyDate"), "2023-11-14T22:13:20+00:00");
    EXPECT_EQ(xmp.find("pdfaid"), std::string::npos) << "no PDF/A claim unless --pdfa";

    // Without SOURCE_DATE_EPOCH: the newest input's modification time; the first input's name
    // is the title.
    std::filesystem::copy_file(a, "older.pda", std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(b, "newer.pda", std::filesystem::copy_options::overwrite_existing);
    const utimbuf older{1000000000, 1000000000};
    const utimbuf newer{1100000000, 1100000000}; // 2004-11-09 11:33:20 UTC
    ASSERT_EQ(utime("older.pda", &older), 0);
    ASSERT_EQ(utime("newer.pda", &newer), 0);
    const Outcome run = Shell("env -u SOURCE_DATE_EPOCH '" + std::string(VEK_PDATOOL) +
                              "' to-pdf older.pda newer.pda -o undated.pdf");
    ASSERT_EQ(run.exit, 0) << run.err;
    QPDF undated;
    undated.processFile("undated.pdf");
    EXPECT_EQ(InfoText(undated, "/Title"), "older");
    EXPECT_EQ(InfoText(undated, "/CreationDate"), "D:20041109113320+00'00'");
    EXPECT_EQ(XmpValue(XmpOf(undated), "dc:title"), "older");

    const Outcome bad = Shell("SOURCE_DATE_EPOCH=yesterday '" + std::string(VEK_PDATOOL) +
                              "' to-pdf older.pda -o bad.pdf");
    EXPECT_EQ(bad.exit, 2);
    EXPECT_NE(bad.err.find("SOURCE_DATE_EPOCH is not a count of seconds"), std::string::npos);
    EXPECT_FALSE(Exists("bad.pdf"));
}

// Every rule of PDF/A-2b (ISO 19005-2) that applies to these files, checked on the objects qpdf
// reads back (no validator is installable here), and the pages drawn by three renderers:
//  6.1.2   the header is %PDF-1.n (n at most 7), then a comment of four bytes above 127
//  6.1.3   the trailer has an ID of two strings and no Encrypt
//  6.1.7   no stream has F, FFilter or FDecodeParms; no LZW or Crypt filter is used
//  6.2.2   the catalog has an OutputIntents entry of type GTS_PDFA1, an identifier and an
//          embedded ICC profile whose N is its number of components, of a monitor or printer
//          class and a version up to 4
//  6.2.4.3 DeviceGray is the only colour space, allowed by that output intent
//  6.2.8   images have no Alternates, no OPI and no Interpolate true
//  6.2.10  nothing is transparent: no SMask, no page Group
//  6.2.11  no fonts are needed: the content streams only draw an image
//  6.5/6.6 no actions, JavaScript, forms, annotations or embedded files: the catalog and the
//          pages hold nothing but what is listed here
//  6.6.2   the catalog's Metadata is an XML metadata stream, not filtered
//  6.6.4   its XMP says pdfaid:part 2 and pdfaid:conformance B
//  6.6.3   the document information and the XMP say the same title, author, subject,
//          keywords, producer and dates
TEST(ToPdfA, APdfA2bDocumentKeepsEveryRuleThatAppliesAndDrawsAsRenderDoes) {
    std::string inputs;
    for (const std::string& name : SampleNames()) {
        inputs += " " + SamplePath(name);
    }
    const Outcome run = Pdatool("to-pdf" + inputs + " -o a.pdf --pdfa --author Archive");
    ASSERT_EQ(run.exit, 0) << run.err;
    const std::string bytes = Slurp("a.pdf");
    ASSERT_GT(bytes.size(), 20u);
    EXPECT_EQ(bytes.substr(0, 7), "%PDF-1.");
    EXPECT_LE(bytes[7], '7');
    const size_t comment = bytes.find('\n') + 1;
    ASSERT_EQ(bytes[comment], '%');
    for (size_t i = 1; i <= 4; ++i) {
        EXPECT_GT(static_cast<unsigned char>(bytes[comment + i]), 127u);
    }

    QPDF pdf;
    pdf.processFile("a.pdf");
    QPDFObjectHandle trailer = pdf.getTrailer();
    EXPECT_FALSE(trailer.hasKey("/Encrypt"));
    ASSERT_TRUE(trailer.getKey("/ID").isArray());
    EXPECT_EQ(trailer.getKey("/ID").getArrayNItems(), 2);
    EXPECT_TRUE(trailer.getKey("/ID").getArrayItem(0).isString());

    for (QPDFObjectHandle object : pdf.getAllObjects()) {
        if (!object.isStream()) {
            continue;
        }
        QPDFObjectHandle dict = object.getDict();
        for (const char* key : {"/F", "/FFilter", "/FDecodeParms"}) {
            EXPECT_FALSE(dict.hasKey(key)) << key;
        }
        QPDFObjectHandle filter = dict.getKey("/Filter");
        std::vector<QPDFObjectHandle> filters =
            filter.isArray() ? filter.getArrayAsVector() : std::vector<QPDFObjectHandle>{filter};
        for (QPDFObjectHandle f : filters) {
            if (f.isName()) {
                EXPECT_TRUE(f.getName() != "/LZWDecode" && f.getName() != "/Crypt") << f.getName();
            }
        }
    }

    QPDFObjectHandle root = pdf.getRoot();
    std::set<std::string> catalogKeys;
    for (const std::string& key : root.getKeys()) {
        catalogKeys.insert(key);
    }
    EXPECT_EQ(catalogKeys,
              (std::set<std::string>{"/Metadata", "/OutputIntents", "/Pages", "/Type"}));
    QPDFObjectHandle intents = root.getKey("/OutputIntents");
    ASSERT_TRUE(intents.isArray());
    ASSERT_EQ(intents.getArrayNItems(), 1);
    QPDFObjectHandle intent = intents.getArrayItem(0);
    EXPECT_EQ(intent.getKey("/S").getName(), "/GTS_PDFA1");
    EXPECT_TRUE(intent.getKey("/OutputConditionIdentifier").isString());
    QPDFObjectHandle profile = intent.getKey("/DestOutputProfile");
    ASSERT_TRUE(profile.isStream());
    const auto icc = profile.getStreamData(qpdf_dl_generalized);
    const std::string header(reinterpret_cast<const char*>(icc->getBuffer()), 20);
    const std::string space = header.substr(16, 4);
    const int components = space == "GRAY" ? 1 : space == "RGB " ? 3 : space == "CMYK" ? 4 : 0;
    EXPECT_EQ(profile.getDict().getKey("/N").getIntValue(), components);
    EXPECT_TRUE(header.substr(12, 4) == "mntr" || header.substr(12, 4) == "prtr");
    EXPECT_LE(static_cast<unsigned char>(header[8]), 4u) << "ICC version";

    QPDFObjectHandle metadata = root.getKey("/Metadata");
    ASSERT_TRUE(metadata.isStream());
    EXPECT_EQ(metadata.getDict().getKey("/Type").getName(), "/Metadata");
    EXPECT_EQ(metadata.getDict().getKey("/Subtype").getName(), "/XML");
    EXPECT_FALSE(metadata.getDict().hasKey("/Filter"));
    const std::string xmp = XmpOf(pdf);
    EXPECT_EQ(XmpValue(xmp, "pdfaid:part"), "2");
    EXPECT_EQ(XmpValue(xmp, "pdfaid:conformance"), "B");
    EXPECT_EQ(XmpValue(xmp, "dc:title"), InfoText(pdf, "/Title"));
    EXPECT_EQ(XmpValue(xmp, "dc:creator"), InfoText(pdf, "/Author"));
    EXPECT_EQ(XmpValue(xmp, "pdf:Producer"), InfoText(pdf, "/Producer"));
    const std::string created = InfoText(pdf, "/CreationDate"); // D:YYYYMMDDHHmmSS+00'00'
    ASSERT_EQ(created.size(), 23u);
    EXPECT_EQ(XmpValue(xmp, "xmp:CreateDate"),
              created.substr(2, 4) + "-" + created.substr(6, 2) + "-" + created.substr(8, 2) + "T" +
                  created.substr(10, 2) + ":" + created.substr(12, 2) + ":" +
                  created.substr(14, 2) + "+00:00");
    EXPECT_EQ(InfoText(pdf, "/ModDate"), created);

    const std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
    ASSERT_EQ(pages.size(), SampleNames().size());
    for (QPDFPageObjectHelper page : pages) {
        QPDFObjectHandle dict = page.getObjectHandle();
        for (const std::string& key : dict.getKeys()) {
            EXPECT_TRUE(key == "/Type" || key == "/Parent" || key == "/MediaBox" ||
                        key == "/Resources" || key == "/Contents")
                << key;
        }
        QPDFObjectHandle resources = dict.getKey("/Resources");
        for (const std::string& key : resources.getKeys()) {
            EXPECT_EQ(key, "/XObject") << "no fonts, no graphics states";
        }
        for (auto& [name, image] : page.getImages()) {
            QPDFObjectHandle d = image.getDict();
            EXPECT_EQ(d.getKey("/ColorSpace").getName(), "/DeviceGray") << name;
            for (const char* key : {"/Alternates", "/OPI", "/SMask", "/Mask"}) {
                EXPECT_FALSE(d.hasKey(key)) << key;
            }
            EXPECT_FALSE(d.hasKey("/Interpolate") && d.getKey("/Interpolate").getBoolValue());
        }
    }
    int number = 0;
    for (const std::string& name : SampleNames()) {
        SCOPED_TRACE(name);
        ++number;
        const vektools::PdaPageContents contents = vektools::ReadPdaPage(SamplePath(name));
        const Gray expected = Placed(Rendered(SamplePath(name)), contents.description.xPosition,
                                     contents.description.yPosition);
        for (const Gray& drawn : Drawn("a.pdf", number, contents.description.xResolution)) {
            EXPECT_EQ(Differing(drawn, expected), 0u);
        }
    }
}

} // namespace
