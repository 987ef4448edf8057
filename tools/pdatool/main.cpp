// main.cpp - pdatool's command line: the commands, their options and help, and the exit status
// of a command line that cannot be parsed.
#include <iostream>

#include <CLI/CLI.hpp>

#include "commands.h"

namespace {

const char kG3Help[] = "Group 3 variant: auto (the one that decodes cleanly), 1d or 2d";

} // namespace

int main(int argc, char** argv) {
    using namespace pdatool;
    CLI::App app{"Reads, checks and converts one-page bi-level PDA documents. Every PDA name may "
                 "be a file, a URL or a \"mem:\" name.",
                 "pdatool"};
    app.require_subcommand(1);
    app.footer("Exit status: 0 success, 1 a file could not be read, checked, written or "
               "converted, 2 the command line is wrong.");
    int status = kExitOk;

    InfoOptions info;
    CLI::App* infoCommand = app.add_subcommand(
        "info", "Describe each page: compression, position, size, resolution, fill order, data");
    infoCommand->add_option("files", info.files, "PDA documents")->required();
    infoCommand->add_flag("--json", info.json, "One JSON array, an object per file");
    infoCommand->callback([&] { status = RunInfo(info); });

    DumpOptions dump;
    CLI::App* dumpCommand = app.add_subcommand(
        "dump", "Show the stored layout: records, header lines, extension blocks, data blocks, "
                "end markers, with their offsets");
    dumpCommand->add_option("file", dump.file, "PDA document")->required();
    dumpCommand->callback([&] { status = RunDump(dump); });

    VerifyOptions verify;
    CLI::App* verifyCommand = app.add_subcommand(
        "verify", "Check that each document parses and its page data reads to the end marker");
    verifyCommand->add_option("files", verify.files, "PDA documents")->required();
    verifyCommand->add_flag("-q,--quiet", verify.quiet, "Print nothing for good files");
    verifyCommand->callback([&] { status = RunVerify(verify); });

    ToTiffOptions toTiff;
    CLI::App* toTiffCommand =
        app.add_subcommand("to-tiff", "Put the page's bytes unchanged into a one-strip TIFF file");
    toTiffCommand->add_option("input", toTiff.input, "PDA document")->required();
    toTiffCommand->add_option("output", toTiff.output, "TIFF file to write")->required();
    toTiffCommand->add_option("--g3", toTiff.g3, kG3Help)
        ->capture_default_str()
        ->check(CLI::IsMember({"auto", "1d", "2d"}));
    toTiffCommand->callback([&] { status = RunToTiff(toTiff); });

    FromTiffOptions fromTiff;
    CLI::App* fromTiffCommand = app.add_subcommand(
        "from-tiff", "Write the first image of a bi-level TIFF file as a PDA document");
    fromTiffCommand->add_option("input", fromTiff.input, "bi-level TIFF file")->required();
    fromTiffCommand->add_option("output", fromTiff.output, "PDA document to create (replaced)")
        ->required();
    fromTiffCommand
        ->add_option("--compression", fromTiff.compression,
                     "g4, g3 or none; default: a Group 3 or 4 file keeps its own, others g4")
        ->check(CLI::IsMember({"g4", "g3", "none"}));
    fromTiffCommand->add_option("--g3", fromTiff.g3, "Group 3 variant when coding anew: 1d or 2d")
        ->capture_default_str()
        ->check(CLI::IsMember({"1d", "2d"}));
    fromTiffCommand->callback([&] { status = RunFromTiff(fromTiff); });

    RenderOptions render;
    CLI::App* renderCommand =
        app.add_subcommand("render", "Decode the page and write it as a PNG file");
    renderCommand->add_option("input", render.input, "PDA document")->required();
    renderCommand->add_option("output", render.output, "PNG file to write")->required();
    renderCommand
        ->add_option("--scale", render.scale,
                     "Reduce by N: each pixel is the mean gray of N x N picture elements")
        ->capture_default_str()
        ->check(CLI::Range(1, 64));
    renderCommand->add_option("--g3", render.g3, kG3Help)
        ->capture_default_str()
        ->check(CLI::IsMember({"auto", "1d", "2d"}));
    renderCommand->callback([&] { status = RunRender(render); });

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) {
            return app.exit(e); // --help
        }
        std::cerr << "pdatool: " << e.what() << " (see pdatool --help)\n";
        return kExitUsage;
    }
    return status;
}
