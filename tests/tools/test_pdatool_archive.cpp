// test_pdatool_archive.cpp - pdatool on an archive's scale and an archive's disk: batch checks
// that grow with the inputs and no faster, names from lists, outputs refused once, standard
// output that cannot be written, interrupted batches, protected and linked outputs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>

#include "pda_documents.h"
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
        // LeakSanitizer cannot work under a tracer; the count is the same without it.
        Shell("ASAN_OPTIONS=detect_leaks=0 strace -f -c -e trace=stat,lstat,fstat,newfstatat,statx "
              "-o stat-calls.txt " +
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

// ---- Memory ----

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kPlainBuild = false; // sanitizers keep freed memory resident
#else
constexpr bool kPlainBuild = true;
#endif

// The peak resident memory of a command line in KiB, as GNU time measures it.
size_t PeakKib(const std::string& arguments, const std::string& dir) {
    const Outcome run = Shell("/usr/bin/time -f '%M' -o peak.txt " + Tool() + " " + arguments, dir);
    EXPECT_EQ(run.exit, 0) << run.err.substr(0, 2000);
    return std::stoul("0" + Slurp(dir + "/peak.txt"));
}

// An uncompressed page of noise (which compresses least), width x height.
void WriteNoisePage(const std::string& path, uint32_t width, uint32_t height) {
    vektools::PageDescription d;
    d.width = width;
    d.height = height;
    std::vector<uint8_t> data((width + 7) / 8 * static_cast<size_t>(height));
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
    }
    vektools::WritePdaPage(path, d, data);
}

TEST(Memory, APdfOfManyPagesHoldsAboutOnePageAndNoCommandHoldsAnUncompressedPage) {
    if (!kPlainBuild) {
        GTEST_SKIP() << "memory is measured on the plain build";
    }
    fs::remove_all("memory");
    fs::create_directories("memory/in");
    // 1 MiB a page: 36 more pages would be held five times over (180 MiB) when held.
    WriteNoisePage("memory/in/p0.pda", 2048, 4096);
    std::string names;
    size_t four = 0;
    for (int i = 0; i < 40; ++i) {
        const std::string name = "in/p" + std::to_string(i) + ".pda";
        if (i > 0) {
            fs::create_hard_link("memory/in/p0.pda", "memory/" + name);
        }
        names += " " + name;
        if (i == 3) {
            four = PeakKib("to-pdf" + names + " -o four.pdf", "memory");
        }
    }
    const size_t forty = PeakKib("to-pdf" + names + " -o forty.pdf", "memory");
    EXPECT_LT(forty, four + 16 * 1024) << four << " KiB for 4 pages, " << forty << " for 40";
    EXPECT_EQ(Shell("pdfinfo forty.pdf | grep -q '^Pages: *40$'", "memory").exit, 0);

    // One uncompressed page of 2 MiB and one of 12 MiB, and each as a one-strip uncompressed
    // TIFF file: every command holds some rows of it, however tall the page.
    WriteNoisePage("memory/small.pda", 4000, 4000);
    WriteNoisePage("memory/tall.pda", 4000, 24000);
    for (const char* name : {"small", "tall"}) {
        ASSERT_EQ(Pdatool(std::string("to-tiff ") + name + ".pda " + name + ".tif", "memory").exit,
                  0);
    }
    for (const char* command : {
             "render IN.pda OUT.png", "verify IN.pda", "to-tiff IN.pda OUT.tif", "info IN.pda",
             "info --json IN.pda", "dump IN.pda",
             "from-tiff IN.tif OUT.pda",                    // coded anew as Group 4
             "from-tiff --compression none IN.tif OUT.pda", // rows as they are
         }) {
        SCOPED_TRACE(command);
        const auto line = [&](const std::string& name) {
            std::string text = command;
            text.replace(text.find("IN"), 2, name);
            const size_t out = text.find("OUT");
            if (out != std::string::npos) {
                text.replace(out, 3, name + "-out");
            }
            return text;
        };
        const size_t small = PeakKib(line("small"), "memory");
        const size_t tall = PeakKib(line("tall"), "memory");
        EXPECT_LT(tall, small + 6 * 1024)
            << small << " KiB for 2 MiB of rows, " << tall << " for 12 MiB";
    }
    EXPECT_EQ(ReadPng("memory/tall-out.png").height, 24000u);
    // What was streamed is whole: the TIFF file's strip and the page made from it are the
    // page's bytes.
    const vektools::PdaPageContents tall = vektools::ReadPdaPage("memory/tall.pda");
    EXPECT_TRUE(ReadTiff("memory/tall-out.tif").firstStrip == tall.data);
    EXPECT_TRUE(vektools::ReadPdaPage("memory/tall-out.pda").data == tall.data);
}

// ---- Standard output ----

TEST(StandardOutput, AWriteThatFailsIsTheSystemsReasonAndExitStatus1) {
    const std::string sample = SamplePath(kG4);
    std::string list;
    for (const std::string& n : LinkedInputs("stdout", 300)) {
        list += n + "\n";
    }
    Spit("stdout/list.txt", list);
    for (const std::string& args : {
             "info " + sample,
             "info --json " + sample,
             "verify " + sample,
             "dump " + sample,
             std::string("cache path"),
             std::string("help"),
             std::string("--version"),
             // Many files: the first failed write ends the command, with one line.
             std::string("verify --files-from list.txt"),
             std::string("info --json --files-from list.txt"),
         }) {
        SCOPED_TRACE(args);
        const Outcome run = Shell("(" + Tool() + " " + args + " >/dev/full)", "stdout");
        EXPECT_EQ(run.exit, 1);
        EXPECT_EQ(run.err, "pdatool: standard output: write: No space left on device\n");
    }
    // An output named - is reported once, as that output.
    const Outcome run = Shell("(" + Tool() + " to-tiff " + sample + " - >/dev/full)");
    EXPECT_EQ(run.exit, 1);
    EXPECT_EQ(run.err, "pdatool: -: write: No space left on device\n");
}

// ---- Interrupted batches ----

// pdatool on a terminal of its own, as a person runs it: stdout and stderr are the terminal.
class TerminalRun {
  public:
    TerminalRun(const std::string& arguments, const std::string& dir) {
        pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            if (chdir(dir.c_str()) == 0) {
                execl("/bin/sh", "sh", "-c", ("exec " + Tool() + " " + arguments).c_str(),
                      static_cast<char*>(nullptr));
            }
            _exit(127);
        }
    }
    ~TerminalRun() {
        if (pid_ > 0 && !waited_) {
            kill(pid_, SIGKILL);
            Wait();
        }
        if (master_ >= 0) {
            close(master_);
        }
    }
    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    const std::string& screen() const { return screen_; }
    // Reads what the terminal shows until `text` appears or the program ends; false then.
    bool ReadUntil(const std::string& text, int seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (screen_.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > end || !ReadSome(100)) {
                return false;
            }
        }
        return true;
    }
    // Reads to the end, then the exit status (-1 when the program did not exit).
    int Wait() {
        while (ReadSome(1000)) {
        }
        int raw = 0;
        waitpid(pid_, &raw, 0);
        waited_ = true;
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }

  private:
    // False at the end of the output (the terminal's other side is closed).
    bool ReadSome(int milliseconds) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, milliseconds) <= 0) {
            return true;
        }
        char buffer[4096];
        const ssize_t got = read(master_, buffer, sizeof buffer);
        if (got <= 0) {
            return false;
        }
        screen_.append(buffer, static_cast<size_t>(got));
        return true;
    }
    pid_t pid_ = -1;
    int master_ = -1;
    bool waited_ = false;
    std::string screen_;
};

// A temporary output (".NAME.png.XXXXXX") in the directory.
bool HasTemporaryFile(const std::string& dir) {
    for (const std::string& name : Listing(dir)) {
        if (name[0] == '.') {
            return true;
        }
    }
    return false;
}

TEST(Signals, AnInterruptedBatchLeavesNoTemporaryFileNoProgressLineAndSaysWhichSignal) {
    // Pages that take a while to render, so that the batch is caught with outputs half made.
    fs::remove_all("signals");
    fs::create_directories("signals/in");
    vektools::PageDescription d;
    d.width = 4000;
    d.height = 4000;
    std::vector<uint8_t> data(d.width / 8 * d.height);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i * 2654435761u >> 13); // noise: slow to compress
    }
    vektools::WritePdaPage("signals/in/p0.pda", d, data);
    std::string list;
    for (int i = 0; i < 200; ++i) {
        const std::string name = "in/p" + std::to_string(i) + ".pda";
        if (i > 0) {
            fs::create_hard_link("signals/in/p0.pda", "signals/" + name);
        }
        list += name + "\n";
    }
    Spit("signals/list.txt", list);
    struct Case {
        int signal;
        int exit;
    };
    for (const Case& c : {Case{SIGINT, 130}, Case{SIGTERM, 143}, Case{SIGHUP, 129}}) {
        SCOPED_TRACE(c.signal);
        fs::remove_all("signals/out");
        fs::create_directories("signals/out");
        TerminalRun run("render --files-from list.txt --output-dir out -j 3", "signals");
        ASSERT_TRUE(run.started());
        ASSERT_TRUE(run.ReadUntil("pdatool render: ", 60)) << run.screen();
        // Wait for an output being written, as there almost always is.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!HasTemporaryFile("signals/out") && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(HasTemporaryFile("signals/out"));
        kill(run.pid(), c.signal);
        EXPECT_EQ(run.Wait(), c.exit);
        EXPECT_FALSE(HasTemporaryFile("signals/out"));
        // The last thing on the terminal erases the progress line.
        const std::string& screen = run.screen();
        const std::string erase = "\r\x1b[K";
        ASSERT_GE(screen.size(), erase.size());
        EXPECT_EQ(screen.substr(screen.size() - erase.size()), erase)
            << screen.substr(screen.size() > 200 ? screen.size() - 200 : 0);
        EXPECT_LT(Listing("signals/out").size(), 200u) << "the batch was interrupted";
    }
}

// ---- Protected and linked outputs ----

constexpr uid_t kNobody = 65534;

// pdatool as an ordinary user: as nobody when the tests run as root.
Outcome AsUser(const std::string& arguments, const std::string& dir) {
    const std::string user =
        geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    return Shell(user + Tool() + " " + arguments, dir);
}

mode_t ModeOf(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(Outputs, AReplacedFileKeepsItsModeOneTheUserMayNotWriteIsRefusedLinksAreKept) {
    fs::remove_all("protected");
    fs::create_directories("protected");
    if (geteuid() == 0) {
        ASSERT_EQ(chown("protected", kNobody, kNobody), 0);
    }
    fs::copy_file(SamplePath(kLabel), "protected/in.pda");
    const std::string old = "old bytes";
    struct Case {
        const char* name;
        mode_t mode;
        int exit;
    };
    for (const Case& c : {Case{"read-only.tif", 0444, 1}, Case{"private.tif", 0600, 0},
                          Case{"group.tif", 0640, 0}, Case{"all.tif", 0666, 0}}) {
        SCOPED_TRACE(c.name);
        const std::string path = std::string("protected/") + c.name;
        Spit(path, old);
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        if (geteuid() == 0) {
            ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
        }
        const Outcome run = AsUser(std::string("to-tiff in.pda ") + c.name, "protected");
        EXPECT_EQ(run.exit, c.exit) << run.err;
        EXPECT_EQ(ModeOf(path), c.mode);
        if (c.exit != 0) {
            EXPECT_EQ(run.err, std::string("pdatool: ") + c.name + ": create: Permission denied\n");
            EXPECT_TRUE(Slurp(path) == old) << "the old bytes are kept";
        } else {
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(ReadTiff(path).width, 600u);
        }
    }
    // A hard-linked output: the name gets the new file, its other name keeps the old one.
    Spit("protected/snapshot.tif", old);
    fs::create_hard_link("protected/snapshot.tif", "protected/linked.tif");
    if (geteuid() == 0) {
        ASSERT_EQ(chown("protected/snapshot.tif", kNobody, kNobody), 0);
    }
    Outcome run = AsUser("to-tiff in.pda linked.tif", "protected");
    EXPECT_EQ(run.exit, 0);
    EXPECT_EQ(run.err, "pdatool: linked.tif: note: the file had 1 other name (hard links), which "
                       "keep the old bytes\n");
    EXPECT_TRUE(Slurp("protected/snapshot.tif") == old) << "the other name keeps the old bytes";
    EXPECT_EQ(ReadTiff("protected/linked.tif").width, 600u);
    // A symbolic link stays a link; its target is replaced and keeps its mode.
    Spit("protected/target.tif", old);
    ASSERT_EQ(chmod("protected/target.tif", 0600), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(chown("protected/target.tif", kNobody, kNobody), 0);
    }
    fs::create_symlink("target.tif", "protected/link.tif");
    run = AsUser("to-tiff in.pda link.tif", "protected");
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_TRUE(fs::is_symlink("protected/link.tif"));
    EXPECT_EQ(ReadTiff("protected/target.tif").width, 600u);
    EXPECT_EQ(ModeOf("protected/target.tif"), 0600u);
    for (const std::string& name : Listing("protected")) {
        EXPECT_NE(name[0], '.') << name;
    }
}

TEST(Outputs, AFileReplacedByRootKeepsItsOwner) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root may give a file to another user";
    }
    fs::remove_all("owned");
    fs::create_directories("owned");
    Spit("owned/page.png", "old");
    ASSERT_EQ(chown("owned/page.png", kNobody, kNobody), 0);
    ASSERT_EQ(chmod("owned/page.png", 0640), 0);
    ASSERT_EQ(Pdatool("render " + SamplePath(kLabel) + " page.png", "owned").exit, 0);
    struct stat info;
    ASSERT_EQ(stat("owned/page.png", &info), 0);
    EXPECT_EQ(info.st_uid, kNobody);
    EXPECT_EQ(info.st_gid, kNobody);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadPng("owned/page.png").width, 600u);
}

// ---- JSON of names that are not UTF-8 ----

TEST(InfoJson, StaysUtf8AndGivesTheExactBytesOfANameThatIsNot) {
    fs::remove_all("json");
    fs::create_directories("json");
    const std::vector<std::string> names = {"odd-\xff\xfe.pda", "caf\xc3\xa9.pda",
                                            "overlong-\xc0\xaf.pda"};
    for (const std::string& n : names) {
        fs::copy_file(SamplePath(kLabel), "json/" + n);
    }
    std::string list;
    for (const std::string& n : names) {
        list += n + "\n";
    }
    Spit("json/list.txt", list + "gone-\xff.pda\n");
    const Outcome run = Pdatool("info --json --files-from list.txt", "json");
    EXPECT_EQ(run.exit, 1) << "gone-\xff.pda is missing";
    Spit("json/info.json", run.out);
    // Python's decoder takes strict UTF-8 only; each object's name as file and file_bytes.
    const Outcome parsed = Shell("python3 -c 'import json,sys; d=json.loads(open(\"info.json\","
                                 "\"rb\").read().decode(\"utf-8\"));"
                                 "[print(o[\"file\"].encode().hex(), o.get(\"file_bytes\",\"-\")) "
                                 "for o in d]'",
                                 "json");
    ASSERT_EQ(parsed.exit, 0) << parsed.err << run.out;
    EXPECT_EQ(parsed.out, "6f64642defbfbdefbfbd2e706461 6f64642dfffe2e706461\n" // U+FFFD twice
                          "636166c3a92e706461 -\n"                              // UTF-8 as it is
                          "6f7665726c6f6e672defbfbdefbfbd2e706461 6f7665726c6f6e672dc0af2e706461\n"
                          "676f6e652defbfbd2e706461 676f6e652dff2e706461\n");
}

// ---- Names from lists ----

TEST(NameLists, EveryCommandTakesNamesALineOrNulSeparatedFromAFileOrStandardInput) {
    fs::remove_all("lists");
    fs::create_directories("lists/out");
    // Names are bytes: a space, a byte that is not UTF-8, and with --null a line feed.
    const std::vector<std::string> lineNames = {"plain.pda", "with space.pda", "odd-\xff.pda"};
    const std::string newline = "two\nlines.pda";
    for (const std::string& n : lineNames) {
        fs::copy_file(SamplePath(kLabel), "lists/" + n);
    }
    fs::copy_file(SamplePath(kG4), "lists/" + newline);
    fs::copy_file(MadeSamples() + "/images/label-none-300dpi.tif", "lists/label.tif");
    // A blank line and a last line without its line feed.
    Spit("lists/names.txt", lineNames[0] + "\n\n" + lineNames[1] + "\n" + lineNames[2]);
    Spit("lists/names.nul", lineNames[0] + '\0' + newline + '\0');

    Outcome run = Pdatool("verify --files-from names.txt", "lists");
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out, "plain.pda: ok, 22500 bytes of page data\nwith space.pda: ok, 22500 bytes "
                       "of page data\nodd-\xff.pda: ok, 22500 bytes of page data\n");
    // Named arguments come first, then the list's.
    run = Shell("cat names.nul | " + Tool() + " info label.tif --files-from - --null --json",
                "lists");
    EXPECT_EQ(run.exit, 1) << "label.tif is no PDA document";
    const size_t tif = run.out.find("label.tif");
    const size_t plain = run.out.find("\"plain.pda\"");
    const size_t two = run.out.find("\"two\\u000alines.pda\"");
    EXPECT_TRUE(tif < plain && plain < two && two != std::string::npos) << run.out;

    struct Case {
        const char* command;
        const char* list;
        const char* output;
        std::vector<std::string> made;
    };
    for (const Case& c : {
             Case{"from-tiff", "--files-from names.txt", "-o out/one.pda", {}},
             Case{"to-tiff",
                  "--files-from names.txt",
                  "--output-dir out",
                  {"odd-\xff.tif", "plain.tif", "with space.tif"}},
             Case{"render",
                  "--files-from names.nul --null",
                  "--output-dir out",
                  {"plain.png", "two\nlines.png"}},
             Case{"to-pdf", "--files-from names.txt", "-o out/all.pdf", {"all.pdf"}},
         }) {
        SCOPED_TRACE(c.command);
        fs::remove_all("lists/out");
        fs::create_directories("lists/out");
        run = Pdatool(std::string(c.command) + " " + c.list + " " + c.output, "lists");
        if (c.made.empty()) {
            EXPECT_EQ(run.exit, 2) << "-o takes one input, and the list names three";
            continue;
        }
        EXPECT_EQ(run.exit, 0) << run.err;
        EXPECT_EQ(Listing("lists/out"), c.made);
    }
    const Outcome pages = Shell("pdfinfo out/all.pdf | grep '^Pages:'", "lists");
    EXPECT_NE(pages.out.find(" 3\n"), std::string::npos) << pages.out;
    run = Shell("printf 'label.tif\\n' | " + Tool() +
                    " from-tiff --files-from - --output-dir out --compression g3",
                "lists");
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_TRUE(Exists("lists/out/label.pda"));
}

TEST(NameLists, ListsThatCannotServeAreRefusedOnce) {
    fs::remove_all("badlists");
    fs::create_directories("badlists");
    fs::copy_file(SamplePath(kLabel), "badlists/a.pda");
    Spit("badlists/a.txt", "a.pda\n");
    Spit("badlists/nul.txt", std::string("a.pda\0b.pda\0", 12));
    Spit("badlists/empty.txt", "\n\n");
    struct Case {
        const char* args;
        const char* says;
    };
    for (const Case& c : {
             Case{"verify --null a.pda", "--null requires --files-from"},
             Case{"verify --files-from nul.txt", "NUL-separated names need --null"},
             Case{"verify --files-from missing.txt",
                  "--files-from missing.txt: open: No such file or directory"},
             Case{"verify --files-from empty.txt", "names no input"},
             Case{"verify", "no input is named"},
             Case{"to-tiff --files-from a.txt a.tif", "name the output with -o"},
             Case{"to-tiff - --files-from - -o x.tif", "standard input) holds the list"},
         }) {
        SCOPED_TRACE(c.args);
        const Outcome run = Shell("printf 'a.pda' | " + Tool() + " " + c.args, "badlists");
        EXPECT_EQ(run.exit, 2);
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    EXPECT_FALSE(Exists("badlists/a.tif"));
    EXPECT_FALSE(Exists("badlists/x.tif"));
}

} // namespace
