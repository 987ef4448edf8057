// tool_files.h - the names a command is given, made into what the driver and the writers open:
// "-" and pipes read into in-memory files of the memory-stream library, outputs written under a
// temporary name beside the target and renamed into place only when complete.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vektools {

// The name shown for "-" in messages.
constexpr const char* kStandardStreamName = "-";

// A document name as the driver should open it. "-" (standard input) and local files that
// cannot be positioned (pipes, terminals) are read whole into an in-memory file, which lives as
// long as this object; every other name goes to the driver unchanged, bytes as given.
class InputDocument {
  public:
    // Throws ToolError ("open") when standard input or the pipe cannot be read.
    explicit InputDocument(const std::string& name);
    ~InputDocument();
    InputDocument(const InputDocument&) = delete;
    InputDocument& operator=(const InputDocument&) = delete;

    const std::string& driverName() const { return driverName_; }

  private:
    std::string driverName_;
    bool inMemory_ = false;
};

// The bytes of a local file, or of standard input for "-". Throws ToolError ("open", "read").
std::vector<uint8_t> ReadLocalBytes(const std::string& name);
// The bytes an open file descriptor gives up to its end. Throws ToolError ("read").
std::vector<uint8_t> ReadAllBytes(int fd);

// Why `output` cannot be an output at all: a "mem:" name (it would vanish with the process) or
// a URL (read-only); empty when it can.
std::string OutputRefusal(const std::string& output);

// A file being written. "-" is standard output; an existing file that is not a regular file
// (a device, a pipe) is written in place; anything else is written to a temporary file beside
// it, which Commit renames to the name. Until then the name is untouched, and an output that
// is not committed is removed. An existing file the user may not write is refused; one that is
// replaced keeps its permission bits and, where the user may give it, its owner and group. A
// symbolic link stays and its target is replaced; a name with other hard links gets the new
// file alone, the others keep the old one (with a note).
// Hears notes about outputs (a replaced file's other names); set once, before any output.
using OutputNoteHandler = void (*)(const std::string& name, const std::string& message);
void SetOutputNoteHandler(OutputNoteHandler handler);

class OutputFile {
  public:
    // Throws ToolError ("create") when the temporary file cannot be made.
    explicit OutputFile(const std::string& name);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    std::FILE* stream() { return stream_; }
    // True when the output is a new file of its own (the temporary one), which may be
    // positioned and written anywhere; false for standard output and files written in place.
    bool IsOwnFile() const { return !temporary_.empty(); }
    // Writes all bytes. Throws ToolError ("write") with the system's reason.
    void Write(const void* bytes, size_t size);
    // Flushes, syncs and closes the stream and puts the file in place. Throws ToolError
    // ("write") with the system's reason; the temporary file is then gone.
    void Commit();

  private:
    void Discard();
    std::string name_;
    std::string temporary_; // empty when written in place
    std::FILE* stream_ = nullptr;
    bool standardOutput_ = false;
};

// Removes every temporary file an OutputFile holds, for a process about to end on a signal.
// No OutputFile made afterwards gets as far as creating one: its constructor waits for the
// end. Call it from one thread, once, and end the process after it.
void RemoveTemporaryFilesForExit();

// Writes bytes to a file as an OutputFile. Throws ToolError ("create", "write").
void WriteOutputBytes(const std::string& name, const std::vector<uint8_t>& bytes);

} // namespace vektools
