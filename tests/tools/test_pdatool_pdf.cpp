// test_pdatool_pdf.cpp - to-pdf as a person runs it: every sample's page rendered from the PDF
// by poppler and by ghostscript gives render's pixels, CCITT bytes are embedded as stored,
// damaged pages are refused unless --lenient.
#include <gtest/gtest.h>

#include <filesystem>

#include <algorithm>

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
    return {ReadPng("poppler.png"), ReadPng("gs.png")};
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
        const Gray expected = Rendered(SamplePath(name));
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

} // namespace
