// main.cpp - pdatool's command line: the commands, their options and help, the version, and
// the exit status of a command line that cannot be parsed or carried out.
#include <cstring>
#include <functional>
#include <iostream>
#include <new>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "tool_files.h"

namespace {

using namespace pdatool;

// Builds the command line of pdatool with CLI11 and turns its outcome into an exit status. Each
// subcommand ties its options to an options struct local to main, and its callback only stores the
// work in a shared function object instead of doing it. Control passes from a check of the command
// word to parsing, then to signal and note set-up, and only then to the stored work. Standard
// output is closed and checked before a status of success is returned, so lost output turns
// success into failure.
const char kG3Help[] = "Group 3 variant: auto (the one that decodes cleanly), 1d or 2d";
const char kLenientHelp[] = "Convert data that does not decode cleanly all the same, with a "
                            "warning (rows that do not decode are white)";
// Upper bound of --jobs, itself allowed: 256 passes the range check, while 0 and 257 are refused
// during parsing.
constexpr unsigned kMostJobs = 256;

void AddRefresh(CLI::App* command, bool& refresh) {
    command->add_flag("--refresh", refresh, "Fetch URL inputs again instead of the cached copy");
}

// Shared by the commands that take many inputs. It only records where the list is; the list is
// read later by AddListedNames, when the command runs.
void AddNameList(CLI::App* command, NameList& list) {
    CLI::Option* from = command->add_option(
        "--files-from", list.from,
        "Read more input names from LIST (- is standard input), one a line; names are bytes");
    // The flag has a meaning only for a list, so --null without --files-from is a parse error and
    // ends with the usage status.
    command->add_flag("--null", list.null, "Names in LIST end with a NUL byte (find -print0)")
        ->needs(from);
}

// Adds what the converting commands have in common, and works on the BatchOptions part of each
// command's own options. Call it before the command's other options so that these follow the
// common ones in the help.
void AddBatch(CLI::App* command, BatchOptions& options, const char* inputs, const char* output) {
    // Not marked as required, because the names may all come from --files-from. AddListedNames
    // refuses the case where neither source gives a name.
    command->add_option("files", options.files,
                        std::string(inputs) + ", then " + output +
                            " (or -o OUTPUT, or --output-dir DIR for many inputs); - is standard "
                            "input or output");
    AddNameList(command, options.list);
    command->add_option("-o,--output", options.output, std::string(output) + " to write");
    command->add_option("--output-dir", options.outputDir,
                        "Write each output into DIR, named after its input");
    // capture_default_str copies the field's value as it is at this moment into the help, so a
    // default has to be set in the struct before this call.
    command->add_option("-j,--jobs", options.jobs, "Convert N inputs at a time")
        ->capture_default_str()
        ->check(CLI::Range(1u, kMostJobs));
}

// The subcommand's name when argv names one, else null.
const char* NamedCommand(int argc, char** argv) {
    // The empty argument "" is also returned, since its first character is NUL and not '-'; main
    // then reports it as an unknown command. A first argument such as --version gives null and is
    // left to the parser.
    return argc > 1 && argv[1][0] != '-' ? argv[1] : nullptr;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"Reads, checks and converts one-page bi-level PDA documents. Every PDA name may "
                 "be a file, a URL or a \"mem:\" name; - is standard input or output.",
                 "pdatool"};
    // Exactly one command must be given. This is what guarantees that run has been set by a
    // callback once parsing succeeds; calling it empty would throw std::bad_function_call.
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("pdatool ") + VEK_PDATOOL_VERSION);
    app.footer("Exit status: 0 success, 1 a file could not be read, checked, written or "
               "converted, 2 the command line is wrong. pdatool help COMMAND describes a "
               "command.");
    // Set by the callback of the parsed command and called at the end of main. The stored lambdas
    // hold references to main's locals, so the options structs must stay in this scope and not
    // move into inner blocks.
    std::function<int()> run;

    InfoOptions info;
    CLI::App* infoCommand = app.add_subcommand(
        "info", "Describe each page: compression, position, size, resolution, fill order, data");
    infoCommand->add_option("files", info.files, "PDA documents");
    AddNameList(infoCommand, info.list);
    infoCommand->add_flag("--json", info.json, "One JSON array, an object per file");
    AddRefresh(infoCommand, info.refresh);
    // The callback runs inside app.parse, where only CLI::ParseError is caught. AddListedNames can
    // throw UsageError, so it belongs in the stored function, which runs under the later try
    // block.
    infoCommand->callback([&] {
        run = [&] {
            AddListedNames(info.files, info.list);
            return RunInfo(info);
        };
    });

    DumpOptions dump;
    CLI::App* dumpCommand = app.add_subcommand(
        "dump", "Show the stored layout: records, header lines, extension blocks, data blocks, "
                "end markers, with their offsets");
    // One required file and no name list, so the parser itself reports a missing name and the
    // stored function needs no AddListedNames.
    dumpCommand->add_option("file", dump.file, "PDA document")->required();
    AddRefresh(dumpCommand, dump.refresh);
    dumpCommand->callback([&] { run = [&] { return RunDump(dump); }; });

    VerifyOptions verify;
    CLI::App* verifyCommand = app.add_subcommand(
        "verify", "Check that each document parses, its framing is sound and its page data "
                  "reads to the end marker and decodes to the page's height; bytes after the "
                  "coded image are a warning");
    verifyCommand->add_option("files", verify.files, "PDA documents");
    AddNameList(verifyCommand, verify.list);
    verifyCommand->add_flag("-q,--quiet", verify.quiet, "Print nothing for good files");
    AddRefresh(verifyCommand, verify.refresh);
    verifyCommand->callback([&] {
        run = [&] {
            AddListedNames(verify.files, verify.list);
            return RunVerify(verify);
        };
    });

    ToTiffOptions toTiff;
    CLI::App* toTiffCommand =
        app.add_subcommand("to-tiff", "Put each page's bytes unchanged into a one-strip TIFF file");
    AddBatch(toTiffCommand, toTiff, "PDA documents", "the TIFF file");
    toTiffCommand->add_option("--g3", toTiff.g3, kG3Help)
        ->capture_default_str()
        ->check(CLI::IsMember({"auto", "1d", "2d"}));
    toTiffCommand->add_flag("--lenient", toTiff.lenient,
                            "Write data that does not decode cleanly all the same, with a warning");
    AddRefresh(toTiffCommand, toTiff.refresh);
    toTiffCommand->callback([&] {
        run = [&] {
            AddListedNames(toTiff.files, toTiff.list);
            return RunToTiff(toTiff);
        };
    });

    FromTiffOptions fromTiff;
    CLI::App* fromTiffCommand = app.add_subcommand(
        "from-tiff", "Write one image of each bi-level TIFF file as a PDA document");
    AddBatch(fromTiffCommand, fromTiff, "bi-level TIFF files", "the PDA document (replaced)");
    // No default is captured here, because what happens without the option depends on the input
    // file. The membership check sees only a value that was given, so the field may hold something
    // else when the option is absent.
    fromTiffCommand
        ->add_option("--compression", fromTiff.compression,
                     "g4, g3 or none; default: a Group 3 or 4 file keeps its own, others g4")
        ->check(CLI::IsMember({"g4", "g3", "none"}));
    // Unlike the --g3 of the other commands, auto is refused here: the variant is one to write,
    // and there are no coded data to detect it from.
    fromTiffCommand->add_option("--g3", fromTiff.g3, "Group 3 variant when coding anew: 1d or 2d")
        ->capture_default_str()
        ->check(CLI::IsMember({"1d", "2d"}));
    fromTiffCommand->add_option("--page", fromTiff.page, "The image of a multi-page file, from 1")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    fromTiffCommand->add_flag("--lenient", fromTiff.lenient, kLenientHelp);
    fromTiffCommand->callback([&] {
        run = [&] {
            AddListedNames(fromTiff.files, fromTiff.list);
            return RunFromTiff(fromTiff);
        };
    });

    RenderOptions render;
    CLI::App* renderCommand =
        app.add_subcommand("render", "Decode each page and write it as a PNG file");
    AddBatch(renderCommand, render, "PDA documents", "the PNG file");
    // Both ends of the range are allowed. With --scale 4, one output pixel stands for 4 x 4 = 16
    // picture elements; 0 or 65 ends with the usage status before an input is opened.
    renderCommand
        ->add_option("--scale", render.scale,
                     "Reduce by N: each pixel is the mean gray of N x N picture elements")
        ->capture_default_str()
        ->check(CLI::Range(1, 64));
    renderCommand->add_option("--g3", render.g3, kG3Help)
        ->capture_default_str()
        ->check(CLI::IsMember({"auto", "1d", "2d"}));
    renderCommand->add_flag("--lenient", render.lenient, kLenientHelp);
    AddRefresh(renderCommand, render.refresh);
    renderCommand->callback([&] {
        run = [&] {
            AddListedNames(render.files, render.list);
            return RunRender(render);
        };
    });

    ToPdfOptions toPdf;
    CLI::App* toPdfCommand = app.add_subcommand(
        "to-pdf", "Make a PDF document with a page for each input (-o OUT.pdf), or one PDF for "
                  "each input (--output-dir DIR); CCITT pages keep their coded bytes");
    AddBatch(toPdfCommand, toPdf, "PDA documents", "the PDF file");
    toPdfCommand->add_option("--g3", toPdf.g3, kG3Help)
        ->capture_default_str()
        ->check(CLI::IsMember({"auto", "1d", "2d"}));
    toPdfCommand->add_flag("--lenient", toPdf.lenient, kLenientHelp);
    toPdfCommand->add_option("--title", toPdf.title,
                             "The document's title (default: the first input's name)");
    toPdfCommand->add_option("--author", toPdf.author, "The document's author");
    toPdfCommand->add_option("--subject", toPdf.subject, "The document's subject");
    toPdfCommand->add_option("--keywords", toPdf.keywords, "The document's keywords");
    toPdfCommand
        ->add_option("--recode", toPdf.recode,
                     "g4: code Group 3 and uncompressed pages anew as Group 4 (checked picture "
                     "element for picture element); default: every page's bytes as stored")
        ->check(CLI::IsMember({"g4"}));
    toPdfCommand->add_flag("--pdfa", toPdf.pdfa,
                           "Write PDF/A-2b: XMP identification and a gray output intent");
    AddRefresh(toPdfCommand, toPdf.refresh);
    toPdfCommand->callback([&] {
        run = [&] {
            // Listed names are appended after those on the command line: a.pda as argument and a
            // list holding b.pda and c.pda give the order a, b, c.
            AddListedNames(toPdf.files, toPdf.list);
            return RunToPdf(toPdf);
        };
    });

    CacheOptions cache;
    CLI::App* cacheCommand = app.add_subcommand(
        "cache", "The cache of documents read by URL: path prints its directory, clear empties it");
    cacheCommand->add_option("action", cache.action, "path or clear")
        ->required()
        ->check(CLI::IsMember({"path", "clear"}));
    cacheCommand->callback([&] { run = [&] { return RunCache(cache); }; });

    std::string helpTopic;
    std::string mainHelp; // once a command is parsed, the application's help is that command's
    CLI::App* helpCommand = app.add_subcommand("help", "Describe pdatool, or one command");
    helpCommand->add_option("command", helpTopic, "The command to describe");
    helpCommand->callback([&] {
        run = [&] {
            if (helpTopic.empty()) {
                std::cout << mainHelp;
                return kExitOk;
            }
            // The empty filter makes get_subcommands return every registered command; without an
            // argument it would return only those parsed, here help itself.
            for (CLI::App* command : app.get_subcommands({})) {
                // The help command is left out, so "pdatool help help" falls through to the
                // unknown command message and the usage status.
                if (command->get_name() == helpTopic && command != helpCommand) {
                    std::cout << command->help("pdatool");
                    return kExitOk;
                }
            }
            std::cerr << "pdatool: help: unknown command '" << helpTopic
                      << "' (see pdatool help)\n";
            return kExitUsage;
        };
    });

    // Taken after the last command is added, so that all are listed, and before app.parse.
    mainHelp = app.help();
    // Checked ahead of the parser so that a mistyped command, such as "inof", is named in the
    // message.
    if (const char* named = NamedCommand(argc, argv)) {
        bool known = false;
        for (const CLI::App* command : app.get_subcommands({})) {
            known = known || command->get_name() == named;
        }
        if (!known) {
            std::cerr << "pdatool: unknown command '" << named << "' (see pdatool help)\n";
            return kExitUsage;
        }
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 reports --help and --version as exceptions with exit code 0. Other codes are its
        // own numbers and are replaced by kExitUsage.
        if (e.get_exit_code() == 0) {
            app.exit(e); // --help, --version
            try {
                // Without this check, help or version text that could not be written, for example
                // to a full disk, would still end with success.
                FinishStandardOutput();
            } catch (const OutputLost& lost) {
                std::cerr << "pdatool: standard output: write: " << lost.what() << '\n';
                return kExitFailed;
            }
            return kExitOk;
        }
        std::cerr << "pdatool: " << e.what() << " (see pdatool help)\n";
        return kExitUsage;
    }
    // Must come before run(), since threads started there inherit the signal mask set here.
    EndCleanlyOnSignals();
    vektools::SetOutputNoteHandler(ReportNote);
    try {
        // The status is kept while standard output is closed. If closing fails, OutputLost
        // replaces it, so a command that returned 0 still ends with kExitFailed. Nothing may be
        // printed to standard output after that call.
        const int status = run();
        FinishStandardOutput();
        return status;
    } catch (const OutputLost& e) {
        std::cerr << "pdatool: standard output: write: " << e.what() << '\n';
        return kExitFailed;
    } catch (const UsageError& e) {
        // Reached for mistakes found only after parsing, such as an empty list of names; they end
        // with the same status as a parse error.
        std::cerr << "pdatool: " << e.what() << " (see pdatool help)\n";
        return kExitUsage;
    } catch (const std::bad_alloc&) {
        std::cerr << "pdatool: out of memory\n";
        return kExitFailed;
    }
}
