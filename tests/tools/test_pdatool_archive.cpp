// test_pdatool_archive.cpp - pdatool on an archive's scale and an archive's disk: batch checks
// that grow with the inputs and no faster, names from lists, outputs refused once, standard
// output that cannot be written, interrupted batches, protected and linked outputs.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>

#include "tool_test_support.h"

namespace {

using namespace tooltest;
namespace fs = std::filesystem;

const std::string kLabel = "label-none-300dpi.pda";
const std::string kG4 = "chart-g4-300dpi.pda";

std::string Tool() {
    return "'" + std::string(VEK_PDATOOL) + "'";
}

// `count` inputs in dir/in, p00000.pda on: hard links of one small sample, each name its own
// output's.
std::vector<std::string> LinkedInputs(const std::string& dir, size_t count) {
    fs::remove_all(dir);
    fs::create_directories(dir + "/in");
    fs::create_directories(dir + "/out");
    fs::copy_file(SamplePath(kLabel), dir + "/in/p00000.pda");
    std::vector<std::string> names;
    for (size_t i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "in/p%05zu.pda", i);
        if (i > 0) {
            fs::create_hard_link(dir + "/in/p00000.pda", dir + "/" + name);
        }
        names.push_back(name);
    }
    return names;
}

// The calls of the stat family a command line made, as strace counts them.
size_t StatCalls(const std::string& arguments, const std::string& dir) {
    const Outcome run =
        Shell("strace -f -c -e trace=stat,lstat,fstat,newfstatat,statx -o stat-calls.txt " +
                  Tool() + " " + arguments,
              dir);
    EXPECT_EQ(run.exit, 0) << run.err.substr(0, 2000);
    const std::string summary = Slurp(dir + "/stat-calls.txt");
    std::smatch total;
    const std::regex line(R"(\n[-\s]*[0-9.]+\s+[0-9.]+\s+[0-9]+\s+([0-9]+)\s+(?:[0-9]+\s+)?total)");
    EXPECT_TRUE(std::regex_search(summary, total, line)) << summary;
    return total.empty() ? 0 : std::stoul(total[1]);
}

// ---- Scale ----

TEST(Scale, BatchChecksGrowWithTheInputsNotTheirSquare) {
    // Each further input costs a batch a few stat calls, as many from 100 inputs on as from 800
    // on: the checks that an output is no input and no two inputs share one output are made
    // from sets, not by comparing every pair.
    struct Case {
        const char* command;
        const char* output;
    };
    for (const Case& c : {Case{"to-tiff", "--output-dir out"}, Case{"to-pdf", "-o out/all.pdf"}}) {
        SCOPED_TRACE(c.command);
        size_t calls[3] = {0, 0, 0};
        const size_t counts[3] = {1, 100, 800};
        for (int i = 0; i < 3; ++i) {
            std::string names;
            for (const std::string& n : LinkedInputs("scale", counts[i])) {
                names += " " + n;
            }
            calls[i] = StatCalls(std::string(c.command) + names + " " + c.output, "scale");
        }
        const double first = double(calls[1] - calls[0]) / double(counts[1] - counts[0]);
        const double later = double(calls[2] - calls[1]) / double(counts[2] - counts[1]);
        EXPECT_LT(later, first * 1.25 + 1) << first << " then " << later << " per input";
        EXPECT_LT(later, 20) << "stat calls per input";
    }
}

} // namespace
