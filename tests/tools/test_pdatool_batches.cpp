// test_pdatool_batches.cpp - pdatool's command line as scripts use it: batches on threads,
// outputs checked before anything is written and never left half made, standard input and
// output, pipes, byte names, the system's reasons, verify's stricter checks, the URL cache.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include <png.h>

#include "pda_documents.h"
#include "sha256.h"
#include "tool_test_support.h"

namespace {

using namespace tooltest;
namespace fs = std::filesystem;

// Later numbers rest on these two samples: the chart is Group 4 coded and 1200 rows high, the
// label is uncompressed, 600 x 300, so 75 bytes a row and 22500 bytes of page data.
const std::string kG4 = "chart-g4-300dpi.pda";
const std::string kLabel = "label-none-300dpi.pda";

// A copy of a sample whose page data is damaged in its second half.
void WriteDamaged(const std::string& path) {
    // The page is taken apart and written again, so the framing comes out whole and the fault lies
    // in the coded data alone. Tests that need a document the driver still reads but a decoder
    // rejects depend on this.
    vektools::PdaPageContents page = vektools::ReadPdaPage(SamplePath(kG4));
    std::fill(page.data.begin() + page.data.size() / 2, page.data.end(), 0xFF);
    vektools::WritePdaPage(path, page.description, page.data);
}

// Exit status 2 stands for a command line that cannot be carried out. An input or output that
// fails while the command runs gives 1 in the tests below, so scripts can tell the two apart.
TEST(CommandLine, VersionHelpAndUnknownCommands) {
    Outcome run = Pdatool("--version");
    EXPECT_EQ(run.exit, 0);
    EXPECT_EQ(run.out, "pdatool 1.0.0\n");
    run = Pdatool("help");
    EXPECT_EQ(run.exit, 0);
    EXPECT_NE(run.out.find("to-pdf"), std::string::npos);
    run = Pdatool("help render");
    EXPECT_EQ(run.exit, 0);
    EXPECT_NE(run.out.find("--lenient"), std::string::npos);
    EXPECT_NE(run.out.find("--output-dir"), std::string::npos);
    run = Pdatool("bogus a.pda");
    EXPECT_EQ(run.exit, 2);
    EXPECT_EQ(run.err, "pdatool: unknown command 'bogus' (see pdatool help)\n");
    run = Pdatool("help bogus");
    EXPECT_EQ(run.exit, 2);
    EXPECT_EQ(run.err, "pdatool: help: unknown command 'bogus' (see pdatool help)\n");
}

// The cases run with refused/ as the working directory, and the listings at the end compare whole
// directories. That is why the tree is removed first: a file left by an earlier run would look
// like something a refused command wrote.
TEST(CommandLine, OutputsThatCannotBeAreRefusedBeforeAnythingIsWritten) {
    fs::remove_all("refused");
    fs::create_directories("refused/in");
    fs::copy_file(SamplePath(kG4), "refused/in/a.pda");
    fs::copy_file(SamplePath(kLabel), "refused/in/b.pda");
    const std::string before = Slurp("refused/in/a.pda");
    struct Case {
        const char* args;
        const char* says;
    };
    // The second case names the input by another spelling, so comparing the two strings would not
    // catch it. In the third, in/b.pda with --output-dir in makes in/b.pda, again its own input.
    // The two inputs of the render case lie in different directories, but both would make ./a.png.
    for (const Case& c : {
             Case{"to-tiff in/a.pda in/a.pda", "would replace the input"},
             Case{"to-tiff in/a.pda ./in/../in/a.pda", "would replace the input"},
             Case{"from-tiff in/b.pda in/a.pda --output-dir in", "would replace the input"},
             Case{"render in/a.pda mem:page.png", "\"mem:\" name"},
             Case{"to-pdf in/a.pda -o http://example.invalid/a.pdf", "URL is read-only"},
             Case{"to-tiff in/a.pda in/b.pda out.tif", "many inputs need --output-dir"},
             Case{"render in/a.pda ../in/a.pda --output-dir .", "two inputs would make"},
             Case{"to-tiff - --output-dir .", "standard input"},
             Case{"to-pdf in/a.pda", "an input and an output"},
             Case{"render in/a.pda in/b.pda --output-dir missing",
                  "missing: No such file or directory"},
             Case{"to-pdf in/a.pda in/b.pda --output-dir in/a.pda", "in/a.pda: Not a directory"},
         }) {
        SCOPED_TRACE(c.args);
        const Outcome run = Pdatool(c.args, "refused");
        EXPECT_EQ(run.exit, 2);
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        // One line feed means one message: the refusal comes once for the command, not once for
        // each input.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    EXPECT_EQ(Slurp("refused/in/a.pda"), before);
    // The one entry shows that no out.tif or page was made, and that the output directory named
    // missing was not created on the way to refusing it.
    EXPECT_EQ(Listing("refused"), std::vector<std::string>{"in"});
    EXPECT_EQ(Listing("refused/in"), (std::vector<std::string>{"a.pda", "b.pda"}));
}

// The three commands share batch/out, which works because their extensions differ:
// chart-g4-300dpi.pda gives chart-g4-300dpi.png, .tif and .pdf side by side. The checks for absent
// files therefore look at the extension of the command just run.
TEST(Batches, EachInputGivesItsOutputAFailureIsReportedAndTheRestGoOn) {
    fs::remove_all("batch");
    fs::create_directories("batch/out");
    WriteDamaged("batch/damaged.pda");
    std::string inputs;
    for (const std::string& name : SampleNames()) {
        inputs += " " + SamplePath(name);
    }
    for (const char* command : {"render", "to-tiff", "to-pdf"}) {
        SCOPED_TRACE(command);
        const std::string extension = std::string(command) == "render"    ? ".png"
                                      : std::string(command) == "to-tiff" ? ".tif"
                                                                          : ".pdf";
        const Outcome run = Pdatool(std::string(command) + inputs +
                                        " missing.pda damaged.pda --output-dir out -j 4",
                                    "batch");
        // Two bad inputs set the status of the whole batch to 1, although the good ones were
        // converted; the loop below shows that by comparing their outputs.
        EXPECT_EQ(run.exit, 1);
        EXPECT_NE(run.err.find("pdatool: missing.pda: open: No such file or directory"),
                  std::string::npos)
            << run.err;
        // Every command decodes a page before it writes it.
        EXPECT_NE(run.err.find("pdatool: damaged.pda: decode:"), std::string::npos) << run.err;
        for (const std::string& name : SampleNames()) {
            const std::string stem = name.substr(0, name.rfind('.'));
            // The same bytes as a conversion on its own gives.
            ASSERT_EQ(Pdatool(std::string(command) + " " + SamplePath(name) + " alone" + extension,
                              "batch")
                          .exit,
                      0);
            // The single conversion goes to batch/alone, outside out, so it cannot be taken for a
            // batch output. The files are compared inside EXPECT_TRUE, so that a failure prints
            // the stem and not two binary files.
            EXPECT_TRUE(Slurp("batch/out/" + stem + extension) == Slurp("batch/alone" + extension))
                << stem;
        }
        EXPECT_FALSE(Exists("batch/out/damaged" + extension));
        EXPECT_FALSE(Exists("batch/out/missing" + extension));
    }
    // Besides the outputs, nothing is left in the directory: no temporary files.
    for (const std::string& name : Listing("batch/out")) {
        // Temporary outputs have names that begin with a dot, so a leading dot marks one that was
        // not renamed or removed.
        EXPECT_NE(name[0], '.') << name;
    }
}

TEST(Outputs, AWriteThatFailsLeavesTheOldFileAndNoTemporaryFile) {
    // Files may not grow past 1 KiB: each output's writing fails part way, as on a full disk:
    // a PNG written row by row, an uncompressed page streamed into a TIFF file, and a page
    // the driver writes straight onto the output's file.
    const std::string label = MadeSamples() + "/images/label-none-300dpi.tif";
    for (const auto& [command, output] : {
             std::pair<std::string, std::string>{"render " + SamplePath(kG4), "page.png"},
             {"to-tiff " + SamplePath(kLabel), "page.tif"},
             {"from-tiff --compression none " + label, "page.pda"},
         }) {
        // The directory is made afresh for each case with one old file in it, so that the listing
        // afterwards can be compared with exactly that name.
        SCOPED_TRACE(output);
        fs::remove_all("full");
        fs::create_directories("full");
        Spit("full/" + output, "old");
        // A process that writes past its file size limit gets SIGXFSZ, which by default kills it.
        // The shell ignores the signal and the program it starts inherits that, so the write
        // returns EFBIG instead and pdatool can clean up and report it. Without the trap the test
        // would see a killed process. The limit holds in this shell and its children, not in the
        // test program.
        const Outcome run = Shell("trap '' XFSZ; ulimit -f 1; '" + std::string(VEK_PDATOOL) + "' " +
                                      command + " " + output,
                                  "full");
        EXPECT_EQ(run.exit, 1);
        EXPECT_EQ(run.err, "pdatool: " + output + ": write: File too large\n");
        // The old bytes survive because the new ones never reach the output's name until they are
        // complete; a tool that truncated the file first would fail here.
        EXPECT_EQ(Slurp("full/" + output), "old");
        EXPECT_EQ(Listing("full"), std::vector<std::string>{output});
    }
    // A device is written in place, and its failure named as the system names it.
    const Outcome device = Pdatool("to-tiff " + SamplePath(kG4) + " /dev/full");
    // Writes to /dev/full fail with ENOSPC, which gives a full disk without needing one.
    EXPECT_EQ(device.exit, 1);
    EXPECT_EQ(device.err, "pdatool: /dev/full: write: No space left on device\n");
}

TEST(Inputs, StandardInputPipesAndStandardOutputServeEveryCommand) {
    const std::string sample = SamplePath(kG4);
    ASSERT_EQ(Pdatool("to-tiff " + sample + " file.tif").exit, 0);
    // A pipeline's exit status is that of its last command, so run.exit is pdatool's and not
    // cat's. The first - is standard input, the second standard output.
    Outcome run = Shell("(cat " + sample + " | '" + VEK_PDATOOL + "' to-tiff - - > piped.tif)");
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_TRUE(Slurp("piped.tif") == Slurp("file.tif"));
    const std::string dump = Pdatool("dump " + sample).out;
    for (const char* name : {"-", "/dev/stdin"}) {
        SCOPED_TRACE(name);
        run = Shell("cat " + sample + " | '" + VEK_PDATOOL + "' dump " + name);
        EXPECT_EQ(run.exit, 0) << run.err;
        // Only the first line, the name, differs.
        EXPECT_EQ(run.out.substr(run.out.find('\n')), dump.substr(dump.find('\n')));
        run = Shell("cat " + sample + " | '" + VEK_PDATOOL + "' verify " + name);
        EXPECT_EQ(run.exit, 0) << run.err;
        // rfind with position 0 can match at the very start and nowhere else, so this is a test
        // for a prefix. The same form is used for messages further down.
        EXPECT_EQ(run.out.rfind(std::string(name) + ": ok, ", 0), 0u) << run.out;
    }
    // Here the status is that of render alone. Had from-tiff failed, render would get no whole
    // document, so its success and the width of the picture vouch for the first half of the pipe
    // too.
    run = Shell("(cat " + MadeSamples() + "/images/label-none-300dpi.tif | '" + VEK_PDATOOL +
                "' from-tiff - - | '" + VEK_PDATOOL + "' render - - > label.png)");
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(ReadPng("label.png").width, 600u);
    // The document the driver writes onto an output's own file is the one it makes in memory
    // for standard output.
    const std::string tiff = MadeSamples() + "/images/chart-g3-200dpi.tif";
    // The same conversion is run to a named file and to a pipe, and the results must agree byte
    // for byte; verify then shows that the shared result is also a good document, not merely the
    // same one twice.
    ASSERT_EQ(Pdatool("from-tiff " + tiff + " chart.pda").exit, 0);
    run = Shell("('" + std::string(VEK_PDATOOL) + "' from-tiff " + tiff + " - > piped.pda)");
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_TRUE(Slurp("piped.pda") == Slurp("chart.pda"));
    EXPECT_EQ(Pdatool("verify chart.pda").exit, 0);
}

TEST(Inputs, NamesAreBytesAndOpenFailuresSayWhy) {
    const std::string odd = "odd-\xff\xfe.pda"; // not UTF-8
    // copy_file throws when its target exists, so the copy of an earlier run has to go first.
    fs::remove(odd);
    fs::copy_file(SamplePath(kLabel), odd);
    Outcome run = Pdatool("verify '" + odd + "'");
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out.rfind(odd + ": ok", 0), 0u);
    const std::string made = "made-\xe9.tif";
    // Removed so that the Exists check below can be met only by the run that follows. The byte E9
    // with a full stop after it is no valid UTF-8, so a tool that converted names would make some
    // other file or none.
    fs::remove(made);
    run = Pdatool("to-tiff '" + odd + "' '" + made + "'");
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_TRUE(Exists(made));
    run = Pdatool("from-tiff '" + made + "' 'back-\xe9.pda'");
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(Pdatool("verify 'back-\xe9.pda'").exit, 0);

    fs::create_directories("a-directory.pda");
    struct Case {
        const char* args;
        const char* line;
    };
    // The expected text is matched as a prefix. Where it ends in a line feed the whole first line
    // is fixed, including the driver's code in the first case and the lack of one in the third;
    // the second case leaves the rest of its line open.
    for (const Case& c : {
             Case{"verify missing.pda",
                  "pdatool: missing.pda: open: No such file or directory (ERR_OPEN -4515)\n"},
             Case{"info a-directory.pda", "pdatool: a-directory.pda: open: Is a directory"},
             Case{"from-tiff a-directory.pda out.pda",
                  "pdatool: a-directory.pda: open: Is a directory\n"},
         }) {
        SCOPED_TRACE(c.args);
        run = Pdatool(c.args);
        EXPECT_EQ(run.exit, 1);
        EXPECT_EQ(run.err.rfind(c.line, 0), 0u) << run.err;
    }
}

TEST(Verify, APageTheDriverReadsIsDamagedWhenItsFramingOrDataIs) {
    const std::string good = Slurp(SamplePath(kG4));
    // 26 bytes of header, then the first block's four length digits.
    const std::string badField = good.substr(0, 26) + "00x0" + good.substr(26);
    // The four characters are put in, not written over: bytes 0 to 25 are the header, 26 to 29 the
    // bad field, and the block's own length digits move from 26 to 30. That is why one faulty
    // field is reported, at offset 26, and the rest still reads.
    Spit("bad-field.pda", badField);
    Spit("trailing.pda", good + "more");
    WriteDamaged("damaged.pda");
    struct Case {
        const char* name;
        const char* says;
    };
    // The word before the colon tells which check found the fault: scan for the framing of blocks,
    // decode for the page data inside them.
    for (const Case& c : {Case{"bad-field.pda", "scan: 1 block length field is not four digits "
                                                "(the first at offset 26)"},
                          Case{"trailing.pda", "scan: 4 bytes follow the end of the document"},
                          Case{"damaged.pda", "decode: the page data does not decode cleanly "
                                              "to its 1200 rows"}}) {
        SCOPED_TRACE(c.name);
        // This is a precondition. If the driver itself refused the file, verify would fail for
        // that reason and the test would show nothing about its stricter checks.
        ASSERT_EQ(DriverReadStatus(c.name), 0) << "the driver must read it";
        const Outcome run = Pdatool(std::string("verify ") + c.name);
        EXPECT_EQ(run.exit, 1);
        EXPECT_EQ(run.err.rfind(std::string("pdatool: ") + c.name + ": " + c.says, 0), 0u)
            << run.err;
    }
    // render refuses damaged data and writes nothing, unless lenient.
    fs::remove("damaged.png");
    Outcome run = Pdatool("render damaged.pda damaged.png");
    EXPECT_EQ(run.exit, 1);
    EXPECT_FALSE(Exists("damaged.png"));
    run = Pdatool("render damaged.pda damaged.png --lenient");
    EXPECT_EQ(run.exit, 0);
    EXPECT_NE(run.err.find("warning: the page data has coding faults"), std::string::npos);
    // The lenient picture keeps the header's full height even though the data is bad from its
    // middle on.
    EXPECT_EQ(ReadPng("damaged.png").height, 1200u);
}

TEST(Verify, AGroup3FaultIsReportedInTheVariantThatDecodesFurthest) {
    // A two-dimensional page damaged late: the one-dimensional decoder fails at once, and its
    // fault is not the page's.
    ASSERT_EQ(Pdatool("from-tiff " + MadeSamples() +
                      "/images/chart-g3-200dpi.tif late2d.pda --compression g3 --g3 2d")
                  .exit,
              0);
    vektools::PdaPageContents page = vektools::ReadPdaPage("late2d.pda");
    // Eight zero bytes are laid over the data nine tenths of the way in: in 80 bytes they would be
    // bytes 72 to 79, which just fits, so much shorter data would be overrun. Damage this late
    // lets the two-dimensional decoder get through most of the page first.
    std::fill_n(page.data.begin() + static_cast<long>(page.data.size() * 9 / 10), 8, 0);
    vektools::WritePdaPage("late2d.pda", page.description, page.data);
    for (const char* command :
         {"verify late2d.pda", "render late2d.pda late2d.png", "to-tiff late2d.pda late2d.tif"}) {
        SCOPED_TRACE(command);
        const Outcome run = Pdatool(command);
        EXPECT_EQ(run.exit, 1);
        EXPECT_NE(run.err.find("Fax3Decode2D"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("line 0 "), std::string::npos) << run.err;
    }
    const Outcome run = Pdatool("render late2d.pda late2d.png --lenient");
    EXPECT_EQ(run.exit, 0);
    EXPECT_NE(run.err.find("taking 2d, which decodes furthest"), std::string::npos) << run.err;
}

TEST(Render, ThePngCarriesTheResolutionDividedByTheScale) {
    for (const uint32_t scale : {1u, 4u}) {
        ASSERT_EQ(Pdatool("render " + SamplePath("chart-g3-200dpi.pda") + " r.png --scale " +
                          std::to_string(scale))
                      .exit,
                  0);
        std::FILE* file = std::fopen("r.png", "rb");
        ASSERT_NE(file, nullptr);
        // With no error handlers given and no setjmp, an error inside libpng aborts the process,
        // so an unreadable PNG would end the whole test program and not just this test.
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_init_io(png, file);
        png_read_info(png, info);
        png_uint_32 x = 0, y = 0;
        int unit = 0;
        // png_get_pHYs returns 0 when the chunk is absent, which would leave x and y at 0.
        EXPECT_TRUE(png_get_pHYs(png, info, &x, &y, &unit));
        EXPECT_EQ(unit, PNG_RESOLUTION_METER);
        // PNG counts pixels per metre, and an inch is 0.0254 m. At scale 1, 200 / 0.0254 is
        // 7874.02 and gives 7874; at scale 4, 50 / 0.0254 is 1968.50 and rounds up to 1969. Adding
        // 0.5 before the cast does the rounding.
        const png_uint_32 expected = static_cast<png_uint_32>(200.0 / scale / 0.0254 + 0.5);
        EXPECT_EQ(x, expected);
        EXPECT_EQ(y, expected);
        // libpng only borrows the FILE given to png_init_io, so it is closed separately, after the
        // structures that point to it are gone.
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
    }
}

TEST(Render, AHugeClaimOnTinyDataFailsAtOnce) {
    // 99999 x 99999 at 1200 dpi, and a few bytes of data: no picture is ever held.
    vektools::PageDescription d;
    d.compression = 4;
    d.width = d.height = 99999;
    d.xResolution = d.yResolution = 1200;
    // The writer takes the description at its word and does not hold it against the data, which is
    // what lets these tests make headers that lie.
    vektools::WritePdaPage("claim.pda", d, std::vector<uint8_t>(40, 0x55));
    const Outcome run = Pdatool("render claim.pda claim.png");
    EXPECT_EQ(run.exit, 1);
    EXPECT_NE(run.err.find("pdatool: claim.pda: decode:"), std::string::npos) << run.err;
    EXPECT_FALSE(Exists("claim.png"));
}

TEST(Claims, PageDataThatCannotHoldThePictureIsRefusedLenientOrNot) {
    // 99999 x 99999 at 1200 dpi: 1.25 GB uncompressed, at least 12.5 KB in CCITT codes.
    struct Case {
        const char* name;
        uint32_t compression;
        size_t bytes;
    };
    // A Group 4 row equal to the one above it can take a single bit, so 99999 rows need at least
    // 99999 / 8, or 12500 bytes. The 12000 bytes of g3.pda are just short of that, which tests the
    // bound closely; the other two are far below theirs. A row uncompressed takes 12500 bytes by
    // itself.
    for (const Case& c :
         {Case{"none.pda", 1, 60}, Case{"g4.pda", 4, 40}, Case{"g3.pda", 3, 12000}}) {
        vektools::PageDescription d;
        d.compression = c.compression;
        d.width = d.height = 99999;
        d.xResolution = d.yResolution = 1200;
        vektools::WritePdaPage(c.name, d, std::vector<uint8_t>(c.bytes, 0));
        // Each pair holds what goes before the document's name and what goes after it, since
        // verify has no output and to-pdf names its own with -o.
        const std::pair<const char*, const char*> commands[] = {
            {"verify", ""},
            {"to-tiff", " claim.out"},
            {"render", " claim.out"},
            {"render --lenient", " claim.out"},
            {"to-pdf", " -o claim.out"},
            {"to-pdf --lenient", " -o claim.out"}};
        for (const auto& [command, output] : commands) {
            SCOPED_TRACE(std::string(c.name) + " " + command);
            fs::remove("claim.out");
            const Outcome run = Pdatool(std::string(command) + " " + c.name + output);
            EXPECT_EQ(run.exit, 1);
            EXPECT_NE(run.err.find("bytes cannot hold the 99999 x 99999 picture elements the "
                                   "header claims"),
                      std::string::npos)
                << run.err;
            // The usual advice to try --lenient would mislead here, because the lenient commands
            // refuse the page as well.
            EXPECT_EQ(run.err.find("--lenient"), std::string::npos) << run.err;
            EXPECT_FALSE(Exists("claim.out"));
        }
    }
}

// A header whose height is half the rows its data holds (a digit dropped in the height) cuts
// the page short: damage for verify, refused by the converters unless --lenient.
TEST(Claims, DataThatGoesOnPastTheHeadersHeightIsDamage) {
    struct Case {
        const char* sample;
        const char* name;
        const char* verifySays;
    };
    // After halving, the headers claim 600, 400 and 150 rows. The messages give the rows found in
    // the data: for the label 22500 bytes at 75 a row are 300. Coded pages decode to their rows,
    // an uncompressed one holds them.
    for (const Case& c :
         {Case{"chart-g4-300dpi.pda", "half-g4.pda", "decodes to at least 1200 rows"},
          Case{"chart-g3-200dpi.pda", "half-g3.pda", "decodes to at least 800 rows"},
          Case{"label-none-300dpi.pda", "half-none.pda", "holds at least 300 rows"}}) {
        SCOPED_TRACE(c.name);
        vektools::PdaPageContents page = vektools::ReadPdaPage(SamplePath(c.sample));
        page.description.height /= 2;
        vektools::WritePdaPage(c.name, page.description, page.data);
        Outcome run = Pdatool(std::string("verify ") + c.name);
        EXPECT_EQ(run.exit, 1);
        EXPECT_NE(run.err.find(c.verifySays), std::string::npos) << run.err;
        const std::pair<const char*, const char*> commands[] = {
            {"render", " half.out"}, {"to-tiff", " half.out"}, {"to-pdf", " -o half.out"}};
        for (const auto& [command, output] : commands) {
            SCOPED_TRACE(command);
            fs::remove("half.out");
            run = Pdatool(std::string(command) + " " + c.name + output);
            EXPECT_EQ(run.exit, 1);
            // The height was halved above, so the number expected here is the header's claim, such
            // as 600 for the Group 4 page, and not the rows present.
            EXPECT_NE(run.err.find("goes on past the header's " +
                                   std::to_string(page.description.height) + " rows"),
                      std::string::npos)
                << run.err;
            EXPECT_FALSE(Exists("half.out"));
            // The strict run has just been shown to leave no half.out, so the file found after
            // this run is the lenient one's.
            run = Pdatool(std::string(command) + " " + c.name + output + " --lenient");
            EXPECT_EQ(run.exit, 0) << run.err;
            EXPECT_NE(run.err.find("warning: the page data goes on past"), std::string::npos);
            EXPECT_TRUE(Exists("half.out"));
        }
    }
    // Fewer bytes than a row after the last row: a warning line, and the page is good.
    vektools::PdaPageContents page = vektools::ReadPdaPage(SamplePath(kLabel));
    // Five bytes are less than the label's row of 75, so they cannot be a further row and the
    // height is not in doubt. The size reported counts them: 22500 + 5 = 22505.
    page.data.resize(page.data.size() + 5, 0);
    vektools::WritePdaPage("tail.pda", page.description, page.data);
    const Outcome run = Pdatool("verify tail.pda");
    EXPECT_EQ(run.exit, 0);
    EXPECT_EQ(run.out, "tail.pda: ok, 22505 bytes of page data\n");
    EXPECT_EQ(run.err, "pdatool: tail.pda: warning: 5 bytes follow the last row inside the page "
                       "data\n");
}

TEST(UrlCache, PathClearAndRefresh) {
    // The path is absolute because the XDG rules have programs ignore a relative XDG_CACHE_HOME,
    // and the test would then work on the user's own cache.
    const std::string home = fs::absolute("cache-home").string();
    fs::remove_all(home);
    const std::string env = "XDG_CACHE_HOME='" + home + "' ";
    Outcome run = Shell(env + "'" + VEK_PDATOOL + "' cache path");
    EXPECT_EQ(run.exit, 0);
    const std::string dir = home + "/vekpda/urls";
    EXPECT_EQ(run.out, dir + "\n");
    // A cached copy is read without the network: nothing listens on port 1.
    const std::string url = "http://127.0.0.1:1/chart.pda";
    fs::create_directories(dir);
    // create_directories leaves the modes to the umask; setting both levels to owner only makes
    // the cache the same wherever the test runs.
    fs::permissions(home + "/vekpda", fs::perms::owner_all);
    fs::permissions(dir, fs::perms::owner_all);
    // A cached document is stored as it is, under the hexadecimal SHA-256 of its URL, so a plain
    // copy with that name is a cache entry. A change to the URL's spelling would give another
    // name.
    fs::copy_file(SamplePath(kG4), dir + "/" + vektools::Sha256Hex(url));
    run = Shell(env + "'" + VEK_PDATOOL + "' verify " + url);
    EXPECT_EQ(run.exit, 0) << run.err;
    run = Shell(env + "'" + VEK_PDATOOL + "' verify --refresh " + url);
    EXPECT_EQ(run.exit, 1);
    EXPECT_NE(run.err.find("pdatool: " + url + ": open: Couldn't connect to server"),
              std::string::npos)
        << run.err;
    // A refresh that fails does not fall back on the old copy, nor does it leave it for the next
    // read.
    EXPECT_FALSE(Exists(dir + "/" + vektools::Sha256Hex(url)));
    // Clearing must take away files that are not named like cache entries as well. The directory
    // itself stays, as is_empty would throw if it were gone.
    Spit(dir + "/left-over", "x");
    run = Shell(env + "'" + VEK_PDATOOL + "' cache clear");
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_TRUE(fs::is_empty(dir));
}

TEST(UrlCache, ServedDocumentsAreCachedRefreshedOnAskingAndRefusalsNamed) {
    const std::string root = fs::absolute("served").string();
    fs::remove_all(root);
    // The server's state directory holds its port file and request log, which the test reads. The
    // cache is put under the same root, so removing the root above also means that the first
    // verify finds nothing cached.
    fs::create_directories(root + "/state");
    fs::copy_file(SamplePath(kG4), root + "/chart.pda");
    const std::string servers = std::string("/usr/bin/python3 '") + VEK_URL_SERVERS + "' ";
    ASSERT_EQ(Shell(servers + "start '" + root + "/state' '" + root + "'").exit, 0);
    const std::string port = Slurp(root + "/state/http.port");
    // The port file may end in a line break, which would spoil the URL; without one, find_first_of
    // gives npos and substr keeps the whole text.
    const std::string base = "http://127.0.0.1:" + port.substr(0, port.find_first_of("\r\n"));
    const std::string env = "XDG_CACHE_HOME='" + root + "/cache' '" + VEK_PDATOOL + "' ";
    // Reads the log anew at each call and counts the requests for this one document, so the
    // server's own record, not pdatool's output, shows whether the network was used.
    auto gets = [&] {
        const std::string log = Slurp(root + "/state/requests.log");
        size_t n = 0;
        for (size_t at = log.find("GET /chart.pda"); at != std::string::npos;
             at = log.find("GET /chart.pda", at + 1)) {
            ++n;
        }
        return n;
    };
    EXPECT_EQ(Shell(env + "verify " + base + "/chart.pda").exit, 0);
    EXPECT_EQ(Shell(env + "verify " + base + "/chart.pda").exit, 0);
    EXPECT_EQ(gets(), 1u) << "the second read comes from the cache";
    EXPECT_EQ(Shell(env + "verify --refresh " + base + "/chart.pda").exit, 0);
    EXPECT_EQ(gets(), 2u) << "--refresh fetches it again";
    // The document was never put in the served directory, so the server's answer, and not a failed
    // connection, is the reason named.
    const Outcome missing = Shell(env + "info " + base + "/missing.pda");
    EXPECT_EQ(missing.exit, 1);
    EXPECT_NE(missing.err.find(": open: HTTP 404"), std::string::npos) << missing.err;
    // The checks since the start are EXPECTs, which go on after a failure, so this line is still
    // reached. An ASSERT among them would return early and leave the server running.
    Shell(servers + "stop '" + root + "/state'");
}

} // namespace
