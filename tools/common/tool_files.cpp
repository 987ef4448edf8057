// tool_files.cpp - staged inputs in memory files, and outputs through temporary files.
#include "tool_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <unordered_set>

#include "open_reasons.h"
#include "tool_error.h"
#include "vekramn.h"

namespace vektools {

namespace {

constexpr size_t kReadChunk = 65536;
constexpr mode_t kNewFileMode = 0666; // narrowed by the umask, as any created file is

// Memory-file names are ASCII, so their wide form is one unit per character.
std::u16string Wide(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// The process id and a counter keep the names of several inputs apart; the atomic increment gives
// two threads different numbers.
std::string NextMemoryName() {
    static std::atomic<unsigned> next{0};
    return "mem:pdatool/" + std::to_string(getpid()) + "/" + std::to_string(next++);
}

// The process's umask, read once before any thread starts writing files.
mode_t Umask() {
    // The mask can be read only by setting it, so it is 0 for a moment between the two calls.
    // Keeping the result in a static confines that moment to the first call.
    static const mode_t mask = [] {
        const mode_t m = umask(0);
        umask(m);
        return m;
    }();
    return mask;
}

// A local file that the driver's positioned reads cannot serve: a pipe, a terminal, a socket.
bool IsUnseekableLocal(const std::string& name) {
    if (IsUrlName(name) || IsMemoryName(name)) {
        return false;
    }
    struct stat info;
    // stat follows links, so a link to a pipe counts as a pipe. A name that cannot be examined
    // gives false, and InputDocument then hands it on unchanged.
    return stat(name.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode) &&
           !S_ISBLK(info.st_mode);
}

void PutInMemory(const std::string& memoryName, const std::vector<uint8_t>& bytes) {
    // The size is passed on as an int32_t, so the limit must be tested before the cast: 2147483647
    // bytes still pass, one more is refused.
    if (bytes.size() > static_cast<size_t>(INT32_MAX)) {
        throw ToolError("read", "larger than 2 GiB, which a document cannot be");
    }
    const std::u16string wide = Wide(memoryName);
    const int32_t status = VekramnPut(reinterpret_cast<const VekWChar*>(wide.c_str()), bytes.data(),
                                      static_cast<int32_t>(bytes.size()));
    if (status != 0) {
        throw ToolError::Status("read", status);
    }
}

// The temporary files of live outputs, so that a process ended by a signal leaves none. A
// temporary file is made and entered under the lock, so none escapes the list.
std::mutex g_temporaryLock;
std::unordered_set<std::string> g_temporaryFiles;

void Forget(const std::string& temporary) {
    std::lock_guard<std::mutex> lock(g_temporaryLock);
    g_temporaryFiles.erase(temporary);
}

OutputNoteHandler g_outputNote = nullptr;

} // namespace

void SetOutputNoteHandler(OutputNoteHandler handler) {
    g_outputNote = handler;
}

void RemoveTemporaryFilesForExit() {
    g_temporaryLock.lock(); // held until the process ends: no temporary file is made after this
    for (const std::string& name : g_temporaryFiles) {
        unlink(name.c_str());
    }
}

std::vector<uint8_t> ReadAllBytes(int fd) {
    std::vector<uint8_t> bytes;
    for (;;) {
        const size_t at = bytes.size();
        bytes.resize(at + kReadChunk);
        const ssize_t got = read(fd, bytes.data() + at, kReadChunk);
        if (got < 0 && errno == EINTR) {
            bytes.resize(at);
            continue;
        }
        if (got < 0) {
            throw ToolError("read", std::strerror(errno));
        }
        bytes.resize(at + static_cast<size_t>(got));
        if (got == 0) {
            return bytes;
        }
    }
}

std::vector<uint8_t> ReadLocalBytes(const std::string& name) {
    if (name == kStandardStreamName) {
        return ReadAllBytes(STDIN_FILENO);
    }
    const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw ToolError("open", std::strerror(errno));
    }
    struct stat info;
    if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        close(fd);
        throw ToolError("open", std::strerror(EISDIR));
    }
    try {
        std::vector<uint8_t> bytes = ReadAllBytes(fd);
        close(fd);
        return bytes;
    } catch (...) {
        close(fd);
        throw;
    }
}

InputDocument::InputDocument(const std::string& name) : driverName_(name) {
    if (name != kStandardStreamName && !IsUnseekableLocal(name)) {
        return;
    }
    const std::vector<uint8_t> bytes = ReadLocalBytes(name);
    driverName_ = NextMemoryName();
    PutInMemory(driverName_, bytes);
    // Set only once the bytes are stored, so that the destructor takes back just what was put
    // there.
    inMemory_ = true;
}

InputDocument::~InputDocument() {
    if (inMemory_) {
        const std::u16string wide = Wide(driverName_);
        void* data = nullptr;
        int32_t size = 0;
        // The data is released only when the take reports 0; otherwise `data` is still null and
        // there is nothing to give back.
        if (VekramnTake(reinterpret_cast<const VekWChar*>(wide.c_str()), &data, &size) == 0) {
            VekramnRelease(data);
        }
    }
}

std::string OutputRefusal(const std::string& output) {
    if (IsMemoryName(output)) {
        return "a \"mem:\" name is an in-memory file of this process, which would vanish with "
               "it; name a file or - for standard output";
    }
    if (IsUrlName(output)) {
        return "a URL is read-only; name a file or - for standard output";
    }
    return {};
}

OutputFile::OutputFile(const std::string& name) : name_(name) {
    Umask();
    if (name == kStandardStreamName) {
        standardOutput_ = true;
        stream_ = stdout;
        return;
    }
    struct stat info;
    const bool exists = stat(name.c_str(), &info) == 0; // a link's target
    if (exists && !S_ISREG(info.st_mode)) {
        if (S_ISDIR(info.st_mode)) {
            throw ToolError("create", std::strerror(EISDIR));
        }
        stream_ = std::fopen(name.c_str(), "wb"); // a device or a pipe: written in place
        if (stream_ == nullptr) {
            throw ToolError("create", std::strerror(errno));
        }
        return;
    }
    // An existing file the user may not write is not replaced behind its back, though the
    // directory would let the rename through.
    if (exists && faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) != 0) {
        throw ToolError("create", std::strerror(errno));
    }
    // Beside the file a link names, so that the rename replaces the file and keeps the link.
    std::string target = name;
    std::error_code error;
    if (std::filesystem::is_symlink(name, error)) {
        const std::filesystem::path resolved = std::filesystem::weakly_canonical(name, error);
        if (!error) {
            target = resolved.string();
        }
    }
    const size_t slash = target.rfind('/');
    const std::string directory = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    temporary_ = directory + "." + base + ".XXXXXX";
    int fd = -1;
    {
        std::lock_guard<std::mutex> lock(g_temporaryLock);
        fd = mkostemp(&temporary_[0], O_CLOEXEC);
        if (fd >= 0) {
            g_temporaryFiles.insert(temporary_);
        }
    }
    if (fd < 0) {
        const int saved = errno;
        temporary_.clear();
        throw ToolError("create", std::strerror(saved));
    }
    if (exists) {
        // A replaced file keeps its owner where the user may give it (root; a group of the
        // user's), else it becomes the user's as any file the user makes; and it keeps its
        // permission bits, though set-ID bits are not carried onto new contents.
        const bool owned = fchown(fd, info.st_uid, info.st_gid) == 0 ||
                           fchown(fd, static_cast<uid_t>(-1), info.st_gid) == 0;
        static_cast<void>(owned);
        fchmod(fd, info.st_mode & 0777);
        // The name gets the new file; other hard links keep the old one, which nothing
        // changes in place: an archive's snapshot that shares the file stays as it was.
        if (info.st_nlink > 1 && g_outputNote != nullptr) {
            const nlink_t others = info.st_nlink - 1;
            g_outputNote(name, "the file had " + std::to_string(others) + " other name" +
                                   (others == 1 ? "" : "s") +
                                   " (hard links), which keep the old bytes");
        }
    } else {
        fchmod(fd, kNewFileMode & ~Umask());
    }
    name_ = target;
    stream_ = fdopen(fd, "wb");
    if (stream_ == nullptr) {
        const int saved = errno;
        close(fd);
        Discard();
        throw ToolError("create", std::strerror(saved));
    }
}

OutputFile::~OutputFile() {
    Discard();
}

void OutputFile::Discard() {
    if (stream_ != nullptr && !standardOutput_) {
        std::fclose(stream_);
    }
    if (standardOutput_) {
        std::clearerr(stdout); // its failure is reported as this output's, once
    }
    stream_ = nullptr;
    if (!temporary_.empty()) {
        unlink(temporary_.c_str());
        Forget(temporary_);
        temporary_.clear();
    }
}

void OutputFile::Write(const void* bytes, size_t size) {
    // A short count is a failure. The reason is saved before Discard, whose own calls may
    // overwrite errno, and the object holds no stream afterwards.
    if (size > 0 && std::fwrite(bytes, 1, size, stream_) != size) {
        const int saved = errno;
        Discard();
        throw ToolError("write", std::strerror(saved));
    }
}

void OutputFile::Commit() {
    int saved = 0;
    if (std::fflush(stream_) != 0 || std::ferror(stream_) != 0) {
        saved = errno != 0 ? errno : EIO;
    } else if (!temporary_.empty() && fsync(fileno(stream_)) != 0) {
        saved = errno;
    }
    if (!standardOutput_) {
        const int closed = std::fclose(stream_);
        if (closed != 0 && saved == 0) {
            saved = errno;
        }
    }
    stream_ = nullptr;
    if (saved == 0 && !temporary_.empty() && rename(temporary_.c_str(), name_.c_str()) != 0) {
        saved = errno;
    }
    if (saved != 0) {
        Discard();
        throw ToolError("write", std::strerror(saved));
    }
    if (!temporary_.empty()) {
        Forget(temporary_);
    }
    temporary_.clear();
}

void WriteOutputBytes(const std::string& name, const std::vector<uint8_t>& bytes) {
    OutputFile out(name);
    out.Write(bytes.data(), bytes.size());
    out.Commit();
}

} // namespace vektools
