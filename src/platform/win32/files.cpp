// files.cpp - files of the Win32 platform layer: the Win32 file functions behind a record that
// adds a disk file's buffer (file_cache.h) with its own position, and the registry of open disk
// files through which the buffers of one file's records meet; only Win32 code lives in win32/.
//
// Sections: the records and the registry; the system calls the buffers use; the File calls.
#include <windows.h>
#include <winternl.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <new>

#include "file_cache.h"
#include "file_registry.h"
#include "platform.h"
#include "platform_internal.h"

namespace plat {

struct FileRecord;

namespace {

// ---- The records and the registry ----

// Which file a handle reaches among those of every volume: the volume's serial number and the
// file's ID on that volume. Two handles reach the same file when both are equal.
struct FileIdentity {
    uint64_t volume;
    unsigned char id[16];
};

// One disk file open through this layer in this process. Files of two volumes can have the same
// index (the first file of two fresh volumes), and must not share a node: one would count the
// other's held bytes as its own, and a cut of one would drop them. A node is found by its file
// index, which costs little to ask, and its identity is asked only when another file with the
// same index is opened (asking for the volume costs several opens under Wine). Its fields other
// than `shared` change under gFilesLock only.
struct FileNode {
    int64_t index;
    bool identified; // `identity` has been asked
    FileIdentity identity;
    FileRecord* records;
    FileNode* next;
    FileNode* previous;
    detail::FileShare shared; // what the buffers of the file's records share
};

// Opening and closing take the lock; reads, writes and seeks never do.
Lock gFilesLock{};
FileNode* gOpenFiles = nullptr;

} // namespace

struct FileRecord {
    detail::FileCache cache; // first, for the inline FileRead; disk files only: the caller's
                             // position and the buffer
    HANDLE handle;
    uint32_t access; // as asked of CreateFileW: a held write is refused as WriteFile would be
    FileNode* node;  // a disk file's; null for pipes, consoles and devices, which are unbuffered
    FileRecord* next;
    FileRecord* previous;
    // Disk files only: where the handle's own pointer stands (-1 when not known). It is moved
    // only when a read or write needs it elsewhere: after a seek back into the window, or to
    // the end, and a read on where the pointer stands, no call is made. Like the buffer, it is
    // touched by another thread only while this record holds writes back, with the lock held.
    int64_t pointer;
};

static_assert(offsetof(FileRecord, cache) == 0, "the inline FileRead finds the cache first");

namespace {

// What a disk file is asked through ntdll, whose two functions are looked up at the first open:
// the device type, which says whether the handle is a file on a disk (as GetFileType does), and
// the file index, asked of the file alone; the volume, which costs a hundred times as much under
// Wine, only where the index cannot tell two files apart. Both are null when they cannot be had.
using QueryFileFn = LONG(WINAPI*)(HANDLE, IO_STATUS_BLOCK*, void*, ULONG, ULONG);
constexpr ULONG kFileInternalInformation = 6;
constexpr ULONG kFileIdInformation = 59; // Windows 8 on; refused as an unknown class before
constexpr ULONG kFileFsVolumeInformation = 1;
constexpr ULONG kFileFsDeviceInformation = 4;
constexpr LONG kStatusBufferOverflow = static_cast<LONG>(0x80000005); // the label did not fit

struct DeviceInformation {
    ULONG type;
    ULONG characteristics;
};

struct IdInformation {
    ULONGLONG volumeSerialNumber;
    unsigned char fileId[16];
};

struct VolumeInformation {
    LARGE_INTEGER creationTime;
    ULONG serialNumber;
    ULONG labelLength;
    BOOLEAN supportsObjects;
    WCHAR label[64]; // room for any label; the fixed part is filled even when it does not fit
};

// The device types of files on disks, local or remote; anything else is read exactly as asked.
constexpr ULONG kDiskDevices[] = {0x02 /* CD-ROM */,
                                  0x03 /* CD-ROM file system */,
                                  0x06 /* DFS */,
                                  0x07 /* disk */,
                                  0x08 /* disk file system */,
                                  0x14 /* network file system */,
                                  0x24 /* virtual disk */};

struct NtFileCalls {
    std::atomic<QueryFileFn> information;
    std::atomic<QueryFileFn> volume;
    std::atomic<bool> lookedUp;
};

NtFileCalls gNt = {};

QueryFileFn NtFunction(HMODULE ntdll, const char* name) {
    FARPROC found = ntdll != nullptr ? GetProcAddress(ntdll, name) : nullptr;
    return reinterpret_cast<QueryFileFn>(reinterpret_cast<void*>(found));
}

void LookUpNtCalls() {
    if (!gNt.lookedUp.load(std::memory_order_acquire)) {
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        gNt.information.store(NtFunction(ntdll, "NtQueryInformationFile"),
                              std::memory_order_relaxed);
        gNt.volume.store(NtFunction(ntdll, "NtQueryVolumeInformationFile"),
                         std::memory_order_relaxed);
        gNt.lookedUp.store(true, std::memory_order_release); // the same result on every thread
    }
}

// The file index of a disk file's handle; false for anything else (pipes, consoles, devices),
// which is then read and written unbuffered. The last error is left as it was.
bool DiskFileIndex(HANDLE handle, int64_t* index) {
    const DWORD error = GetLastError();
    LookUpNtCalls();
    const QueryFileFn information = gNt.information.load(std::memory_order_relaxed);
    const QueryFileFn volume = gNt.volume.load(std::memory_order_relaxed);
    bool disk = false;
    IO_STATUS_BLOCK status{};
    DeviceInformation device{};
    if (information != nullptr && volume != nullptr &&
        volume(handle, &status, &device, sizeof device, kFileFsDeviceInformation) >= 0) {
        for (ULONG type : kDiskDevices) {
            disk = disk || device.type == type;
        }
    }
    LARGE_INTEGER number{};
    disk =
        disk && information(handle, &status, &number, sizeof number, kFileInternalInformation) >= 0;
    *index = number.QuadPart;
    SetLastError(error);
    return disk;
}

// The identity of the file behind a handle that DiskFileIndex took for a disk file's (so both
// calls are there), whose index is `index`: FileIdInformation where the system has it, else the
// volume's serial number and the index. A volume that gives no serial (under Wine, a directory
// that is no drive's root) counts as volume 0. Calls of ntdll leave the last error alone.
FileIdentity IdentityOf(HANDLE handle, int64_t index) {
    const QueryFileFn information = gNt.information.load(std::memory_order_relaxed);
    const QueryFileFn volume = gNt.volume.load(std::memory_order_relaxed);
    FileIdentity identity{};
    IO_STATUS_BLOCK status{};
    IdInformation id{};
    if (information(handle, &status, &id, sizeof id, kFileIdInformation) >= 0) {
        identity.volume = id.volumeSerialNumber;
        static_assert(sizeof identity.id == sizeof id.fileId, "a 128-bit file ID");
        std::memcpy(identity.id, id.fileId, sizeof identity.id);
        return identity;
    }
    VolumeInformation about{};
    const LONG asked = volume(handle, &status, &about, sizeof about, kFileFsVolumeInformation);
    if (asked >= 0 || asked == kStatusBufferOverflow) {
        identity.volume = about.serialNumber;
    }
    static_assert(sizeof index <= sizeof identity.id, "the index fits the ID");
    std::memcpy(identity.id, &index, sizeof index);
    return identity;
}

bool SameIdentity(const FileIdentity& a, const FileIdentity& b) {
    return a.volume == b.volume && std::memcmp(a.id, b.id, sizeof a.id) == 0;
}

// With gFilesLock held: the node of the file the handle reaches, whose index is `index`, or
// null. Identities are asked only of nodes with that index, each node's once; `identity` is the
// handle's, and `identified` says whether it was asked, for a new node to keep.
FileNode* NodeOf(HANDLE handle, int64_t index, FileIdentity* identity, bool* identified) {
    *identified = false;
    for (FileNode* node = gOpenFiles; node != nullptr; node = node->next) {
        if (node->index != index) {
            continue;
        }
        if (!*identified) {
            *identity = IdentityOf(handle, index);
            *identified = true;
        }
        if (!node->identified) {
            // Any of the node's handles will do: they all reach the file. A listed record's
            // handle stays open while the lock is held.
            node->identity = IdentityOf(node->records->handle, index);
            node->identified = true;
        }
        if (SameIdentity(node->identity, *identity)) {
            return node;
        }
    }
    return nullptr;
}

// With gFilesLock held.
void Register(FileRecord* record, FileNode* node) {
    detail::RegistryAdd(&gOpenFiles, record, node);
}

// With gFilesLock held: the record's node when it went with the record.
FileNode* Unregister(FileRecord* record) {
    return detail::RegistryRemove(&gOpenFiles, record);
}

// A null File is refused as Win32 refuses the null handle.
bool NoFile(File file) {
    if (file == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return true;
    }
    return false;
}

// ---- The system calls the buffers use ----

// Puts the handle's pointer at offset unless it stands there; false with the last error set.
bool PointAt(FileRecord* file, int64_t offset) {
    if (file->pointer == offset) {
        return true;
    }
    LARGE_INTEGER at;
    at.QuadPart = offset;
    if (!SetFilePointerEx(file->handle, at, nullptr, FILE_BEGIN)) {
        file->pointer = -1;
        return false;
    }
    file->pointer = offset;
    return true;
}

// WriteFile with the write fault of the test hook.
BOOL WriteChecked(HANDLE handle, const void* bytes, uint32_t count, DWORD* done) {
    *done = 0;
    if (detail::WriteFaultRefuses(&count)) {
        return FALSE;
    }
    return WriteFile(handle, bytes, count, done, nullptr);
}

} // namespace

// ReadFile at offset until `wanted` bytes came, a read gave none (the end) or one failed: a
// network share may give fewer bytes than asked before the end. A count of 0 still makes one
// call, which checks what the handle may do.
bool detail::SystemReadAt(FileRecord* file, int64_t offset, void* bytes, uint32_t count,
                          uint32_t wanted, uint32_t* done) {
    *done = 0;
    if (!PointAt(file, offset)) {
        return false;
    }
    auto* into = static_cast<unsigned char*>(bytes);
    uint32_t total = 0;
    BOOL ok;
    do {
        DWORD moved = 0;
        ok = ReadFile(file->handle, into + total, count - total, &moved, nullptr);
        total += moved;
        if (!ok || moved == 0) {
            break;
        }
    } while (total < wanted);
    *done = total;
    file->pointer = ok ? offset + total : -1;
    return ok != FALSE;
}

bool detail::SystemWriteAt(FileRecord* file, int64_t offset, const void* bytes, uint32_t count,
                           uint32_t* done) {
    *done = 0;
    if (!PointAt(file, offset)) {
        return false;
    }
    DWORD moved = 0;
    const BOOL ok = WriteChecked(file->handle, bytes, count, &moved);
    *done = moved;
    file->pointer = ok ? offset + moved : -1;
    return ok != FALSE;
}

// The handle's pointer goes to the end, where the size is asked; it is known there.
bool detail::SystemSize(FileRecord* file, int64_t* size) {
    LARGE_INTEGER none{};
    LARGE_INTEGER end;
    if (!SetFilePointerEx(file->handle, none, &end, FILE_END)) {
        file->pointer = -1;
        return false;
    }
    file->pointer = end.QuadPart;
    *size = end.QuadPart;
    return true;
}

namespace {

// The position SetFilePointer would give for a 64-bit distance, or false with its last error.
bool TargetOf(FileRecord* file, int64_t distance, uint32_t method, int64_t* target) {
    int64_t base;
    switch (method) {
    case kFileBegin:
        base = 0;
        break;
    case kFileCurrent:
        base = file->cache.position;
        break;
    case kFileEnd:
        if (!detail::CacheEnd(&file->cache, &base)) { // bytes held back count as the file's
            return false;
        }
        break;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (distance > 0 && base > INT64_MAX - distance) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (base + distance < 0) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return false;
    }
    *target = base + distance;
    return true;
}

} // namespace

// ---- The File calls ----

File FileCreate(const VekWChar* name, uint32_t access, uint32_t share, uint32_t disposition,
                uint32_t attributes) {
    // The record comes first, so that no file is created that could not be given out.
    auto* record = new (std::nothrow) FileRecord;
    auto* fresh = new (std::nothrow) FileNode{};
    if (record == nullptr || fresh == nullptr) {
        delete record;
        delete fresh;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    record->cache.readable = false; // until it is a disk file's
    record->access = access;
    record->node = nullptr;
    record->next = nullptr;
    record->previous = nullptr;
    record->pointer = 0;
    record->handle = CreateFileW(name, access, share, nullptr, disposition, attributes, nullptr);
    const DWORD created = GetLastError(); // 183 after an overwrite: what the caller is told
    if (record->handle == INVALID_HANDLE_VALUE) {
        delete record;
        delete fresh;
        SetLastError(created);
        return nullptr;
    }
    // Only a disk file has positions of its own to read ahead of; what cannot say which file it
    // is (pipes, consoles, devices) is read and written exactly as asked.
    int64_t index = 0;
    if (DiskFileIndex(record->handle, &index)) {
        LockHeld held(&gFilesLock);
        FileIdentity identity{};
        bool identified = false;
        FileNode* node = NodeOf(record->handle, index, &identity, &identified);
        if (node == nullptr) {
            node = fresh;
            fresh = nullptr;
            node->index = index;
            node->identified = identified;
            node->identity = identity;
        }
        Register(record, node);
    }
    if (record->node != nullptr) {
        detail::CacheStart(&record->cache, record, &record->node->shared, true);
        if (disposition == kCreateAlways && created == ERROR_ALREADY_EXISTS) {
            // Cut under the other opens: what they hold back goes with the bytes it would
            // have become.
            LockHeld held(&record->node->shared.lock);
            detail::CacheTruncatedLocked(&record->node->shared);
        }
    }
    delete fresh;
    SetLastError(created);
    return record;
}

// A missing file or result, and handles that are not buffered.
bool detail::FileReadOther(File file, void* buffer, uint32_t count, uint32_t* done) {
    uint32_t ignored = 0;
    uint32_t* out = done != nullptr ? done : &ignored;
    *out = 0;
    if (NoFile(file)) {
        return false;
    }
    if (file->node != nullptr) {
        return detail::CacheRead(&file->cache, buffer, count, out);
    }
    DWORD moved = 0;
    const bool ok = ReadFile(file->handle, buffer, count, &moved, nullptr) != FALSE;
    *out = moved;
    return ok;
}

bool FileWrite(File file, const void* buffer, uint32_t count, uint32_t* done) {
    if (done != nullptr) {
        *done = 0;
    }
    if (NoFile(file)) {
        return false;
    }
    uint32_t total = 0;
    bool ok;
    if (file->node != nullptr) {
        // Refused here as WriteFile refuses it, since a held write meets the system later.
        if ((file->access & GENERIC_WRITE) == 0) {
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        ok = detail::CacheWrite(&file->cache, buffer, count, &total);
    } else {
        DWORD moved = 0;
        ok = WriteChecked(file->handle, buffer, count, &moved) != FALSE;
        total = moved;
    }
    if (done != nullptr) {
        *done = total;
    }
    return ok;
}

bool FileFlush(File file) {
    if (NoFile(file)) {
        return false;
    }
    return file->node == nullptr || detail::CacheFlushOwn(&file->cache);
}

void FileDropHeld(File file, int64_t from) {
    if (file != nullptr && file->node != nullptr) {
        detail::CacheDropHeld(&file->cache, from);
    }
}

bool FileHoldsWrites(File file) {
    return file != nullptr && file->node != nullptr && detail::CacheHolds(&file->node->shared);
}

uint32_t FileSetPointer(File file, int32_t low, int32_t* high, uint32_t method) {
    if (NoFile(file)) {
        return kInvalidSetFilePointer;
    }
    if (file->node == nullptr) {
        if (high == nullptr) {
            return SetFilePointer(file->handle, low, nullptr, method);
        }
        LONG highWord = *high;
        const DWORD result = SetFilePointer(file->handle, low, &highWord, method);
        *high = highWord;
        return result;
    }
    if (high == nullptr) {
        // The low word alone: SetFilePointer itself says what fits, from where the caller
        // stands, after the held bytes, which a seek from the end counts, reached the file.
        if (!detail::CacheFlush(&file->node->shared)) {
            return kInvalidSetFilePointer;
        }
        if (!PointAt(file, file->cache.position)) {
            return kInvalidSetFilePointer;
        }
        const DWORD result = SetFilePointer(file->handle, low, nullptr, method);
        if (result != INVALID_SET_FILE_POINTER || GetLastError() == NO_ERROR) {
            file->cache.position = result;
            file->pointer = result;
        }
        return result;
    }
    const int64_t distance = static_cast<int64_t>(
        (static_cast<uint64_t>(static_cast<uint32_t>(*high)) << 32) | static_cast<uint32_t>(low));
    int64_t target = 0;
    if (!TargetOf(file, distance, method, &target)) {
        return kInvalidSetFilePointer; // the position does not move
    }
    file->cache.position = target; // the buffer stays: a later read may land in it
    *high = static_cast<int32_t>(static_cast<uint64_t>(target) >> 32);
    const auto result = static_cast<uint32_t>(target);
    if (result == kInvalidSetFilePointer) {
        SetLastError(NO_ERROR); // told from a failure by last error 0, as SetFilePointer does
    }
    return result;
}

bool FileClose(File file, bool* heldLost) {
    if (heldLost != nullptr) {
        *heldLost = false;
    }
    if (NoFile(file)) {
        return false;
    }
    // Held bytes go while the handle is still there; a failure to hand them on comes first.
    const bool flushed = file->node == nullptr || detail::CacheClose(&file->cache);
    const DWORD flushError = GetLastError();
    if (file->node != nullptr) {
        FileNode* gone;
        {
            LockHeld held(&gFilesLock);
            gone = Unregister(file);
        }
        delete gone;
    }
    // The record goes whatever CloseHandle says: a handle that failed to close is not valid
    // any more, and closing it again could close a handle reused meanwhile.
    const bool closed = CloseHandle(file->handle) != FALSE;
    delete file;
    if (!flushed) {
        SetLastError(flushError);
        if (heldLost != nullptr) {
            *heldLost = true;
        }
        return false;
    }
    if (closed && detail::ShouldFailFileClose()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    return closed;
}

namespace {

// Whether a name is a disk file's: names in the device namespace (\\.\PIPE\x, \\.\COM1) are
// pipes and devices, but for a drive letter's path there (\\.\C:\x).
bool NameIsDiskFile(const VekWChar* name) {
    auto separator = [](VekWChar c) { return c == '\\' || c == '/'; };
    if (name == nullptr || !separator(name[0]) || !separator(name[1]) || name[2] != '.' ||
        !separator(name[3])) {
        return true;
    }
    const VekWChar letter = static_cast<VekWChar>(name[4] | 0x20);
    return letter >= 'a' && letter <= 'z' && name[5] == ':' && (name[6] == 0 || separator(name[6]));
}

} // namespace

File FileOpenReadFirst(const VekWChar* name, uint32_t access, uint32_t share, bool* atOnce) {
    *atOnce = !NameIsDiskFile(name);
    return FileCreate(name, *atOnce ? access : kGenericRead, share, kOpenExisting, kAttrNormal);
}

bool FileDelete(const VekWChar* name) {
    return DeleteFileW(name) != FALSE;
}

} // namespace plat
