// commands.h - the pdatool commands, each given its parsed options and returning the exit
// status.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pdatool {

// Exit statuses of every command.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1; // a file could not be read, checked, written or converted
constexpr int kExitUsage = 2;  // the command line is wrong

struct InfoOptions {
    std::vector<std::string> files;
    bool json = false;
};
struct VerifyOptions {
    std::vector<std::string> files;
    bool quiet = false;
};
struct DumpOptions {
    std::string file;
};
struct ToTiffOptions {
    std::string input;
    std::string output;
    std::string g3 = "auto"; // auto, 1d, 2d
};
struct FromTiffOptions {
    std::string input;
    std::string output;
    std::string compression; // g4, g3, none; empty: keep a CCITT file's, else g4
    std::string g3 = "1d";   // the variant when coding Group 3
};
struct RenderOptions {
    std::string input;
    std::string output;
    uint32_t scale = 1;
    std::string g3 = "auto";
};

int RunInfo(const InfoOptions& options);
int RunVerify(const VerifyOptions& options);
int RunDump(const DumpOptions& options);
int RunToTiff(const ToTiffOptions& options);
int RunFromTiff(const FromTiffOptions& options);
int RunRender(const RenderOptions& options);

// Prints "pdatool: NAME: OPERATION: MESSAGE" on standard error.
void ReportError(const std::string& name, const std::string& operation, const std::string& message);
void ReportWarning(const std::string& name, const std::string& message);

} // namespace pdatool
