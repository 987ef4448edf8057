// memory_files.cpp - named in-memory files: the store, the handles open on it, the slot
// functions of the library's tables and the host's put and take.
#include "memory_files.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform.h"

namespace vekramn {
namespace {

using Name = std::basic_string<VekWChar>;
using Bytes = std::vector<uint8_t>;

constexpr int64_t kMaxSize = INT32_MAX; // positions and counts are signed 32-bit
constexpr VekWChar kPrefix[] = {'m', 'e', 'm', ':'};

struct OpenFile {
    std::shared_ptr<Bytes> bytes; // shared with the name and the other handles
    int64_t position;
    bool writable;
};

struct Store {
    std::mutex mutex;
    std::map<Name, std::shared_ptr<Bytes>> files;
    std::map<IoHandle, OpenFile> handles;
    IoHandle lastHandle = 0;
};

// Lives until the library is unloaded; its files go with it.
Store& store() {
    static Store instance;
    return instance;
}

// Runs body under the library lock; nothing is thrown out of the library.
template <typename Body>
int32_t locked(Body body) noexcept {
    try {
        std::lock_guard<std::mutex> lock(store().mutex);
        return body(store());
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

IoHandle issue(Store& s, std::shared_ptr<Bytes> bytes, bool writable) {
    for (int32_t tries = 0; tries < INT32_MAX; ++tries) {
        s.lastHandle = s.lastHandle == INT32_MAX ? 1 : s.lastHandle + 1;
        if (s.handles.find(s.lastHandle) == s.handles.end()) {
            s.handles.emplace(s.lastHandle, OpenFile{std::move(bytes), 0, writable});
            return s.lastHandle;
        }
    }
    plat::SetLastErrorCode(plat::err::kTooManyOpenFiles);
    return ERR_NO_RESOURCES;
}

OpenFile* find(Store& s, IoHandle handle) {
    const auto found = s.handles.find(handle);
    return found != s.handles.end() ? &found->second : nullptr;
}

int32_t create(const VekWChar* name, uint32_t attributes) {
    return locked([&](Store& s) -> int32_t {
        Name key;
        if (!keyOf(name, &key)) {
            return invalidName();
        }
        auto existing = s.files.find(key);
        if (existing != s.files.end() && (attributes & VEK_ATTR_CREATE_NEW) != 0) {
            plat::SetLastErrorCode(plat::err::kFileExists);
            return ERR_CREATE;
        }
        auto bytes = std::make_shared<Bytes>();
        const IoHandle handle = issue(s, bytes, (attributes & VEK_ATTR_READ_ONLY) == 0);
        if (handle > 0) {
            s.files[key] = std::move(bytes); // replaced only once the handle is had
        }
        return handle;
    });
}

int32_t openExisting(const VekWChar* name, uint32_t mode) {
    return locked([&](Store& s) -> int32_t {
        Name key;
        if (!keyOf(name, &key)) {
            return invalidName();
        }
        const auto found = s.files.find(key);
        if (found == s.files.end()) {
            plat::SetLastErrorCode(plat::err::kFileNotFound);
            return ERR_OPEN;
        }
        return issue(s, found->second, (mode & VEK_MODE_ACCESS_MASK) != VEK_MODE_READ);
    });
}

int32_t remove(const VekWChar* name) {
    return locked([&](Store& s) -> int32_t {
        Name key;
        if (!keyOf(name, &key)) {
            return invalidName();
        }
        if (s.files.erase(key) == 0) {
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
    return locked([&](Store& s) -> int32_t {
        return s.handles.erase(handle) != 0 ? VEK_OK : ERR_INVALID_HANDLE;
    });
}

int32_t VEK_CALL Read(IoHandle handle, void* buffer, int32_t count) {
    return locked([&](Store& s) -> int32_t {
        OpenFile* file = find(s, handle);
        if (file == nullptr) {
            return ERR_INVALID_HANDLE;
        }
        if (count < 0 || (buffer == nullptr && count > 0)) {
            return ERR_INVALID_PARAMETER;
        }
        const int64_t size = static_cast<int64_t>(file->bytes->size());
        const int64_t available = file->position < size ? size - file->position : 0;
        const int64_t moved = count < available ? count : available;
        if (moved > 0) {
            std::memcpy(buffer, file->bytes->data() + file->position, static_cast<size_t>(moved));
        }
        file->position += moved;
        return static_cast<int32_t>(moved);
    });
}

int32_t VEK_CALL Write(IoHandle handle, const void* buffer, int32_t count) {
    return locked([&](Store& s) -> int32_t {
        OpenFile* file = find(s, handle);
        if (file == nullptr) {
            return ERR_INVALID_HANDLE;
        }
        if (count < 0 || (buffer == nullptr && count > 0)) {
            return ERR_INVALID_PARAMETER;
        }
        if (!file->writable) {
            return ERR_ACCESS_DENIED;
        }
        const int64_t end = file->position + count;
        if (end > kMaxSize) {
            return ERR_DISK_FULL;
        }
        Bytes& bytes = *file->bytes;
        if (static_cast<int64_t>(bytes.size()) < end) {
            bytes.resize(static_cast<size_t>(end)); // the gap past the old end reads as zeros
        }
        if (count > 0) {
            std::memcpy(bytes.data() + file->position, buffer, static_cast<size_t>(count));
        }
        file->position = end;
        return VEK_OK;
    });
}

int32_t VEK_CALL Seek(IoHandle handle, int32_t offset, int32_t whence) {
    return locked([&](Store& s) -> int32_t {
        OpenFile* file = find(s, handle);
        if (file == nullptr) {
            return ERR_INVALID_HANDLE;
        }
        int64_t base;
        switch (whence) {
        case VEK_SEEK_SET:
            base = 0;
            break;
        case VEK_SEEK_CUR:
            base = file->position;
            break;
        case VEK_SEEK_END:
            base = static_cast<int64_t>(file->bytes->size());
            break;
        default:
            return ERR_INVALID_PARAMETER;
        }
        const int64_t position = base + offset;
        if (position < 0 || position > kMaxSize) {
            return ERR_SEEK;
        }
        file->position = position;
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
using vekramn::Name;

extern "C" {

int32_t VEK_CALL VekramnPut(const VekWChar* name, const void* data, int32_t size) {
    const auto* first = static_cast<const uint8_t*>(data);
    return vekramn::locked([&](vekramn::Store& s) -> int32_t {
        Name key;
        if (!vekramn::keyOf(name, &key) || size < 0 || (data == nullptr && size > 0)) {
            return ERR_INVALID_PARAMETER;
        }
        auto bytes = std::make_shared<Bytes>(first, first + size);
        s.files[key] = std::move(bytes);
        return VEK_OK;
    });
}

int32_t VEK_CALL VekramnTake(const VekWChar* name, void** data, int32_t* size) {
    return vekramn::locked([&](vekramn::Store& s) -> int32_t {
        Name key;
        if (!vekramn::keyOf(name, &key) || data == nullptr || size == nullptr) {
            return ERR_INVALID_PARAMETER;
        }
        const auto found = s.files.find(key);
        if (found == s.files.end()) {
            return ERR_FILE_NOT_FOUND;
        }
        const Bytes& bytes = *found->second;
        void* block = std::malloc(bytes.empty() ? 1 : bytes.size());
        if (block == nullptr) {
            return ERR_NO_MEMORY;
        }
        if (!bytes.empty()) {
            std::memcpy(block, bytes.data(), bytes.size());
        }
        *data = block;
        *size = static_cast<int32_t>(bytes.size());
        s.files.erase(found);
        return VEK_OK;
    });
}

void VEK_CALL VekramnRelease(void* data) {
    std::free(data);
}

} // extern "C"
