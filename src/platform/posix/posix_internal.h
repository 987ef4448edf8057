// posix_internal.h - what the POSIX implementation files share; only generic POSIX code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform.h"

namespace plat::posix {

// Win32 error numbers that the POSIX layer produces and platform.h does not list.
constexpr uint32_t kErrorInsufficientBuffer = 122;
constexpr uint32_t kErrorInvalidName = 123;
constexpr uint32_t kErrorAlreadyExists = 183;
constexpr uint32_t kErrorFileTooLarge = 223;
constexpr uint32_t kErrorNoAccess = 998;
constexpr uint32_t kErrorGenFailure = 31;

// The Win32 error number for an errno value.
uint32_t Win32ErrorFromErrno(int error);

// Sets the last error from errno and returns it.
uint32_t SetLastErrorFromErrno();

// UTF-8 bytes of count UTF-16 units, written to dst when it is not null. A lone U+DC80 to
// U+DCFF is the escaped byte it stands for; any other unpaired surrogate becomes '?' and sets
// *unpaired.
size_t EncodeUtf8(const VekWChar* src, size_t count, char* dst, bool* unpaired);

// A NUL-terminated UTF-16 name as a byte path (UTF-8, escaped bytes restored). False with the
// last error set: 3 for a null or empty name (as Windows answers ""), 123 for an unpaired
// surrogate that is no escaped byte.
bool NameToPath(const VekWChar* name, std::string* path);

// A byte path for the system calls of one file operation: short ones in the object itself (the
// usual name costs no heap block), longer ones in a string. NUL-terminated.
class SystemPath {
  public:
    SystemPath() { inPlace_[0] = '\0'; } // the rest is written only as far as a name needs
    SystemPath(const SystemPath&) = delete;
    SystemPath& operator=(const SystemPath&) = delete;

    const char* c_str() const { return text_; }
    char& operator[](size_t at) { return text_[at]; }
    size_t find_last_of(char c) const {
        for (size_t at = size_; at-- > 0;) {
            if (text_[at] == c) {
                return at;
            }
        }
        return std::string::npos;
    }

  private:
    friend bool NameToPath(const VekWChar* name, SystemPath* path);
    static constexpr size_t kInPlace = 256;
    char inPlace_[kInPlace];
    std::string long_;
    char* text_ = inPlace_;
    size_t size_ = 0;
};

// NameToPath into a SystemPath.
bool NameToPath(const VekWChar* name, SystemPath* path);

// What a thread keeps from its last document for its next: the memory of the record (with its
// 64 KiB read window) and of the node of the last file it closed, and one released local block
// of the sizes the C library's per-thread cache does not keep. Making them anew for each
// document cost the heap a large block and its slow paths (and the system a trim of the heap)
// every time. Plain words, so that they stay readable after the thread's release has run: what
// is kept is freed when the thread ends, and the thread's later exit handlers keep nothing.
struct ThreadSpares {
    void* record;
    void* node;
    void* block;
    size_t blockSize; // what `block` can hold
    bool releaseMade; // the release is registered for this thread
    bool ended;       // the release has run
};

extern PLAT_THREAD_LOCAL_FAST thread_local ThreadSpares tSpares;

// Registers the release of what the thread keeps, once a thread, before the first keep.
void MakeSparesRelease();

// True when the thread may keep one more spare (its release is registered).
inline bool MayKeepSpare() {
    if (tSpares.ended) {
        return false;
    }
    if (!tSpares.releaseMade) {
        MakeSparesRelease();
    }
    return true;
}

} // namespace plat::posix
