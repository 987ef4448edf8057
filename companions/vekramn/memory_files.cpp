// memory_files.cpp - named in-memory files: the store, the handles open on it, the slot
// functions of the library's tables and the host's put and take.
//
// Locks: the names are spread over the store's shards by a hash of the name, each with a lock
// of its own, under which opens look a name up and issue the handle, so that documents on
// different names seldom share one; each file has a lock of its own for its bytes, taken by
// reads, writes and seeks on it.
// Finding and closing a handle take no lock (the handle table's slots never move), so that
// documents on different files never wait for each other and documents on one file only for
// each other's transfers. All of it is constant-initialised and never torn down: nothing runs
// at load or unload.
#include "memory_files.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "handle_table.h"
#include "platform.h"

namespace vekramn {
namespace {

using Name = std::basic_string<VekWChar>;
using Bytes = std::vector<uint8_t>;

constexpr int64_t kMaxSize = INT32_MAX; // positions and counts are signed 32-bit
constexpr VekWChar kPrefix[] = {'m', 'e', 'm', ':'};

// The bytes of one file, shared by its name and the handles open on it. On cache lines of its
// own: files made one after another (by one thread, for several) would otherwise share a line,
// and threads reading files of their own would wait for each other's lock words.
struct alignas(64) MemoryFile {
    plat::Lock lock{}; // over `bytes`
    Bytes bytes;
};

using FilePtr = std::shared_ptr<MemoryFile>;

// One handle: its user alone moves its position, the file's lock guards the bytes.
struct OpenFile {
    FilePtr file;
    int64_t position;
    bool writable;
};

// Handles come from the same kind of table as the driver's stream handles: positive, found
// without a lock, and a closed handle's value comes back only after 2^31 - 1 further opens.
constexpr uint32_t kSlotBits = 16; // handles open at once

// One shard of the names, on cache lines of its own.
struct alignas(64) Shard {
    plat::Lock lock;
    std::map<Name, FilePtr>* files; // made at the first use, under the lock
};

constexpr uint32_t kShardBits = 4;
Shard gShards[1u << kShardBits]{};
plat::HandleTable<OpenFile, kSlotBits> gHandles{};

// The shard that holds the name (FNV-1a of its code units).
Shard& shardOf(const Name& key) {
    uint32_t hash = 2166136261u;
    for (const VekWChar unit : key) {
        hash = (hash ^ unit) * 16777619u;
    }
    return gShards[hash >> (32 - kShardBits)];
}

// Runs body on the names of the key's shard under its lock; nothing is thrown out of the
// library.
template <typename Body>
int32_t locked(const Name& key, Body body) noexcept {
    try {
        Shard& shard = shardOf(key);
        plat::LockHeld held(&shard.lock);
        if (shard.files == nullptr) {
            shard.files = new std::map<Name, FilePtr>;
        }
        return body(*shard.files);
    } catch (const std::bad_alloc&) {
        plat::SetLastErrorCode(plat::err::kNotEnoughMemory);
        return ERR_NO_MEMORY;
    } catch (...) {
        return ERR_IO;
    }
}

// The name as a key; false when it is no memory name.
bool keyOf(const VekWChar* name, Name* key) {
    if (name == nullptr) {
        return false;
    }
    size_t length = 0;
    while (name[length] != 0) {
        ++length;
    }
    if (length < 4 || !std::equal(kPrefix, kPrefix + 4, name)) {
        return false;
    }
    key->assign(name, length);
    return true;
}

// The key of a name, made before any lock: VEK_OK, ERR_INVALID_PARAMETER for no memory name, or
// ERR_NO_MEMORY.
int32_t keyFor(const VekWChar* name, Name* key) noexcept {
    try {
        return keyOf(name, key) ? VEK_OK : ERR_INVALID_PARAMETER;
    } catch (const std::bad_alloc&) {
        plat::SetLastErrorCode(plat::err::kNotEnoughMemory);
        return ERR_NO_MEMORY;
    }
}

// Runs call with an ANSI name as UTF-16; a name that cannot be converted is no memory name.
template <typename Call>
int32_t withWide(const void* name, Call call) noexcept {
    const char* narrow = static_cast<const char*>(name);
    try {
        Name wide;
        const int units = narrow != nullptr && narrow[0] != '\0'
                              ? plat::AnsiCodePageToWide(narrow, -1, nullptr, 0)
                              : 0;
        if (units > 0) {
            wide.assign(static_cast<size_t>(units), 0);
            plat::AnsiCodePageToWide(narrow, -1, &wide[0], units);
        }
        return call(wide.c_str());
    } catch (const std::bad_alloc&) {
        plat::SetLastErrorCode(plat::err::kNotEnoughMemory);
        return ERR_NO_MEMORY;
    }
}

int32_t invalidName() {
    plat::SetLastErrorCode(plat::err::kInvalidParameter);
    return ERR_INVALID_PARAMETER;
}

// With the store's lock held: a handle for `open`, which it takes when it succeeds.
IoHandle issue(std::unique_ptr<OpenFile>& prepared) {
    const IoHandle handle = gHandles.Issue(prepared.get());
    if (handle <= 0) {
        plat::SetLastErrorCode(plat::err::kTooManyOpenFiles);
        return ERR_NO_RESOURCES;
    }
    prepared.release();
    return handle;
}

// The open behind a handle, without a lock; null for one that was never given out or is
// closed.
OpenFile* find(IoHandle handle) {
    return gHandles.Find(handle);
}

// Runs body on the open behind a handle with its file's lock held; nothing is thrown.
template <typename Body>
int32_t onOpen(IoHandle handle, Body body) noexcept {
    OpenFile* open = find(handle);
    if (open == nullptr) {
        return ERR_INVALID_HANDLE;
    }
    try {
        plat::LockHeld held(&open->file->lock);
        return body(*open, open->file->bytes);
    } catch (const std::bad_alloc&) {
        plat::SetLastErrorCode(plat::err::kNotEnoughMemory);
        return ERR_NO_MEMORY;
    } catch (...) {
        return ERR_IO;
    }
}

// What an open needs before the store's lock: the name as a key and the handle's record, so
// that the lock is held only for the lookup. Runs body(key, open) under the lock.
template <typename Body>
int32_t prepared(const VekWChar* name, bool writable, Body body) noexcept {
    Name key;
    std::unique_ptr<OpenFile> open;
    try {
        if (!keyOf(name, &key)) {
            return invalidName();
        }
        open.reset(new OpenFile{nullptr, 0, writable});
    } catch (const std::bad_alloc&) {
        plat::SetLastErrorCode(plat::err::kNotEnoughMemory);
        return ERR_NO_MEMORY;
    }
    return locked(key, [&](std::map<Name, FilePtr>& files) { return body(files, key, open); });
}

int32_t create(const VekWChar* name, uint32_t attributes) {
    return prepared(name, (attributes & VEK_ATTR_READ_ONLY) == 0,
                    [&](std::map<Name, FilePtr>& files, const Name& key,
                        std::unique_ptr<OpenFile>& open) -> int32_t {
                        auto existing = files.find(key);
                        if (existing != files.end() && (attributes & VEK_ATTR_CREATE_NEW) != 0) {
                            plat::SetLastErrorCode(plat::err::kFileExists);
                            return ERR_CREATE;
                        }
                        auto file = std::make_shared<MemoryFile>();
                        // The entry is made before the handle, which cannot throw, so that
                        // nothing can fail after the handle is had; a failed create leaves
                        // the names as they were.
                        const auto [entry, inserted] = files.try_emplace(key);
                        open->file = file;
                        const IoHandle handle = issue(open);
                        if (handle > 0) {
                            entry->second = std::move(file); // replaced once the handle is had
                        } else if (inserted) {
                            files.erase(entry);
                        }
                        return handle;
                    });
}

int32_t openExisting(const VekWChar* name, uint32_t mode) {
    return prepared(name, (mode & VEK_MODE_ACCESS_MASK) != VEK_MODE_READ,
                    [&](std::map<Name, FilePtr>& files, const Name& key,
                        std::unique_ptr<OpenFile>& open) -> int32_t {
                        const auto found = files.find(key);
                        if (found == files.end()) {
                            plat::SetLastErrorCode(plat::err::kFileNotFound);
                            return ERR_OPEN;
                        }
                        open->file = found->second;
                        return issue(open);
                    });
}

int32_t remove(const VekWChar* name) {
    Name key;
    const int32_t status = keyFor(name, &key);
    if (status != VEK_OK) {
        return status == ERR_INVALID_PARAMETER ? invalidName() : status;
    }
    return locked(key, [&](std::map<Name, FilePtr>& files) -> int32_t {
        if (files.erase(key) == 0) {
            plat::SetLastErrorCode(plat::err::kFileNotFound);
            return ERR_FILE_NOT_FOUND;
        }
        return VEK_OK;
    });
}

int32_t VEK_CALL OpenW(const void* name, uint32_t, uint32_t, VekTagValue, uint32_t attributes) {
    return create(static_cast<const VekWChar*>(name), attributes);
}

int32_t VEK_CALL OpenA(const void* name, uint32_t, uint32_t, VekTagValue, uint32_t attributes) {
    return withWide(name, [&](const VekWChar* wide) { return create(wide, attributes); });
}

int32_t VEK_CALL OpenURLW(const void* name, uint32_t, uint32_t, const void*, uint32_t mode) {
    return openExisting(static_cast<const VekWChar*>(name), mode);
}

int32_t VEK_CALL OpenURLA(const void* name, uint32_t, uint32_t, const void*, uint32_t mode) {
    return withWide(name, [&](const VekWChar* wide) { return openExisting(wide, mode); });
}

int32_t VEK_CALL DeleteW(const void* name, uint32_t) {
    return remove(static_cast<const VekWChar*>(name));
}

int32_t VEK_CALL DeleteA(const void* name, uint32_t) {
    return withWide(name, [](const VekWChar* wide) { return remove(wide); });
}

int32_t VEK_CALL Close(IoHandle handle) {
    // Only the one close that withdraws the handle frees its open; the file itself may go with
    // it, outside any lock.
    OpenFile* open = find(handle);
    if (open == nullptr || !gHandles.Withdraw(handle)) {
        return ERR_INVALID_HANDLE;
    }
    delete open;
    return VEK_OK;
}

int32_t VEK_CALL Read(IoHandle handle, void* buffer, int32_t count) {
    return onOpen(handle, [&](OpenFile& file, const Bytes& bytes) -> int32_t {
        if (count < 0 || (buffer == nullptr && count > 0)) {
            return ERR_INVALID_PARAMETER;
        }
        const int64_t size = static_cast<int64_t>(bytes.size());
        const int64_t available = file.position < size ? size - file.position : 0;
        const int64_t moved = count < available ? count : available;
        if (moved > 0) {
            std::memcpy(buffer, bytes.data() + file.position, static_cast<size_t>(moved));
        }
        file.position += moved;
        return static_cast<int32_t>(moved);
    });
}

int32_t VEK_CALL Write(IoHandle handle, const void* buffer, int32_t count) {
    return onOpen(handle, [&](OpenFile& file, Bytes& bytes) -> int32_t {
        if (count < 0 || (buffer == nullptr && count > 0)) {
            return ERR_INVALID_PARAMETER;
        }
        if (!file.writable) {
            return ERR_ACCESS_DENIED;
        }
        const int64_t end = file.position + count;
        if (end > kMaxSize) {
            return ERR_DISK_FULL;
        }
        if (static_cast<int64_t>(bytes.size()) < end) {
            bytes.resize(static_cast<size_t>(end)); // the gap past the old end reads as zeros
        }
        if (count > 0) {
            std::memcpy(bytes.data() + file.position, buffer, static_cast<size_t>(count));
        }
        file.position = end;
        return VEK_OK;
    });
}

int32_t VEK_CALL Seek(IoHandle handle, int32_t offset, int32_t whence) {
    return onOpen(handle, [&](OpenFile& file, const Bytes& bytes) -> int32_t {
        int64_t base;
        switch (whence) {
        case VEK_SEEK_SET:
            base = 0;
            break;
        case VEK_SEEK_CUR:
            base = file.position;
            break;
        case VEK_SEEK_END:
            base = static_cast<int64_t>(bytes.size());
            break;
        default:
            return ERR_INVALID_PARAMETER;
        }
        const int64_t position = base + offset;
        if (position < 0 || position > kMaxSize) {
            return ERR_SEEK;
        }
        file.position = position;
        return static_cast<int32_t>(position);
    });
}

IOFns table(uint16_t version) {
    IOFns fns{};
    fns.Version = version;
    fns.Open = version == VEK_IOFNS_WIDE ? OpenW : OpenA;
    fns.Delete = version == VEK_IOFNS_WIDE ? DeleteW : DeleteA;
    fns.OpenURL = version == VEK_IOFNS_WIDE ? OpenURLW : OpenURLA;
    fns.Close = Close;
    fns.Write = Write;
    fns.Read = Read;
    fns.Seek = Seek;
    return fns;
}

} // namespace

IOFns WideTable() {
    return table(VEK_IOFNS_WIDE);
}

IOFns NarrowTable() {
    return table(VEK_IOFNS_NARROW);
}

} // namespace vekramn

using vekramn::Bytes;
using vekramn::FilePtr;
using vekramn::Name;

extern "C" {

int32_t VEK_CALL VekramnPut(const VekWChar* name, const void* data, int32_t size) {
    const auto* first = static_cast<const uint8_t*>(data);
    Name key;
    const int32_t status = vekramn::keyFor(name, &key);
    if (status != VEK_OK || size < 0 || (data == nullptr && size > 0)) {
        return status != VEK_OK ? status : ERR_INVALID_PARAMETER;
    }
    return vekramn::locked(key, [&](std::map<Name, FilePtr>& files) -> int32_t {
        auto file = std::make_shared<vekramn::MemoryFile>();
        file->bytes.assign(first, first + size);
        files[key] = std::move(file);
        return VEK_OK;
    });
}

int32_t VEK_CALL VekramnTake(const VekWChar* name, void** data, int32_t* size) {
    Name key;
    const int32_t status = vekramn::keyFor(name, &key);
    if (status != VEK_OK || data == nullptr || size == nullptr) {
        return status != VEK_OK ? status : ERR_INVALID_PARAMETER;
    }
    return vekramn::locked(key, [&](std::map<Name, FilePtr>& files) -> int32_t {
        const auto found = files.find(key);
        if (found == files.end()) {
            return ERR_FILE_NOT_FOUND;
        }
        // Handles still open on the file may be writing it: its bytes are copied under its lock.
        const FilePtr file = found->second;
        plat::LockHeld held(&file->lock);
        const Bytes& bytes = file->bytes;
        void* block = std::malloc(bytes.empty() ? 1 : bytes.size());
        if (block == nullptr) {
            return ERR_NO_MEMORY;
        }
        if (!bytes.empty()) {
            std::memcpy(block, bytes.data(), bytes.size());
        }
        *data = block;
        *size = static_cast<int32_t>(bytes.size());
        files.erase(found);
        return VEK_OK;
    });
}

void VEK_CALL VekramnRelease(void* data) {
    std::free(data);
}

} // extern "C"
