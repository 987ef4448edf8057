// files.cpp - files of the Win32 platform layer: the Win32 file functions behind a record that
// adds a disk file's own position and read window (see platform.h), and the registry of open
// disk files through which a write drops the windows of every record of its file; only Win32
// code lives in win32/.
//
// Sections: the records and the registry; reading and writing at a position; the File calls.
#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "platform.h"
#include "platform_internal.h"

namespace plat {

struct FileRecord;

namespace {

constexpr int64_t kWindowAlignment = 4096;

// ---- The records and the registry ----

// One disk file open through this layer in this process, known by its file index. Files of two
// volumes that share an index share a node too, which only drops windows more often than
// needed. Its fields other than `writes` change under gFilesLock only.
struct FileNode {
    int64_t index;
    FileRecord* records;
    FileNode* next;
    FileNode* previous;
    // Counts the writes made through any record of the file: a window filled before the count
    // last moved may hold bytes that are no longer the file's.
    std::atomic<uint32_t> writes;
};

// Opening and closing take the lock; reads, writes and seeks never do.
Lock gFilesLock{};
FileNode* gOpenFiles = nullptr;

} // namespace

struct FileRecord {
    HANDLE handle;
    FileNode* node; // a disk file's; null for pipes, consoles and devices, which are unbuffered
    FileRecord* next;
    FileRecord* previous;
    // Disk files only: where the caller stands, where the handle's own pointer stands (-1 when
    // not known), and the window bytes[0, filled) of the file from offset `start`, valid while
    // the node's write count is still `writesSeen`. The handle's pointer is moved only when a
    // read or write needs it elsewhere: after a seek back into the window, or to the end, and a
    // read on where the pointer stands, no call is made.
    int64_t position;
    int64_t pointer;
    int64_t start;
    uint32_t filled;
    uint32_t writesSeen;
    unsigned char bytes[kFileReadBufferBytes];
};

namespace {

// With gFilesLock held: the node of the file with this index, or null.
FileNode* NodeOf(int64_t index) {
    for (FileNode* node = gOpenFiles; node != nullptr; node = node->next) {
        if (node->index == index) {
            return node;
        }
    }
    return nullptr;
}

// What a disk file is asked through ntdll, whose two functions are looked up at the first open:
// the device type, which says whether the handle is a file on a disk (as GetFileType does), and
// the file index, asked of the file alone (GetFileInformationByHandle also asks the volume,
// which costs a hundred times as much under Wine). Both are null when they cannot be had.
using QueryFileFn = LONG(WINAPI*)(HANDLE, IO_STATUS_BLOCK*, void*, ULONG, ULONG);
constexpr ULONG kFileInternalInformation = 6;
constexpr ULONG kFileFsDeviceInformation = 4;

struct DeviceInformation {
    ULONG type;
    ULONG characteristics;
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

// The file index of a disk file's handle; false for anything else (pipes, consoles, devices),
// which is then read and written unbuffered. The last error is left as it was.
bool DiskFileIndex(HANDLE handle, int64_t* index) {
    const DWORD error = GetLastError();
    if (!gNt.lookedUp.load(std::memory_order_acquire)) {
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        gNt.information.store(NtFunction(ntdll, "NtQueryInformationFile"),
                              std::memory_order_relaxed);
        gNt.volume.store(NtFunction(ntdll, "NtQueryVolumeInformationFile"),
                         std::memory_order_relaxed);
        gNt.lookedUp.store(true, std::memory_order_release); // the same result on every thread
    }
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

// With gFilesLock held.
void Register(FileRecord* record, FileNode* node) {
    if (node->records == nullptr) {
        node->previous = nullptr;
        node->next = gOpenFiles;
        if (gOpenFiles != nullptr) {
            gOpenFiles->previous = node;
        }
        gOpenFiles = node;
    }
    record->node = node;
    record->previous = nullptr;
    record->next = node->records;
    if (node->records != nullptr) {
        node->records->previous = record;
    }
    node->records = record;
}

// With gFilesLock held: unlists the record; returns its node when that went with it.
FileNode* Unregister(FileRecord* record) {
    FileNode* node = record->node;
    if (record->previous != nullptr) {
        record->previous->next = record->next;
    } else {
        node->records = record->next;
    }
    if (record->next != nullptr) {
        record->next->previous = record->previous;
    }
    if (node->records != nullptr) {
        return nullptr;
    }
    if (node->previous != nullptr) {
        node->previous->next = node->next;
    } else {
        gOpenFiles = node->next;
    }
    if (node->next != nullptr) {
        node->next->previous = node->previous;
    }
    return node;
}

// A null File is refused as Win32 refuses the null handle.
bool NoFile(File file) {
    if (file == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return true;
    }
    return false;
}

// ---- Reading and writing at a position ----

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

// ReadFile of count bytes at offset.
bool ReadAt(FileRecord* file, int64_t offset, void* bytes, uint32_t count, uint32_t* done) {
    *done = 0;
    if (!PointAt(file, offset)) {
        return false;
    }
    DWORD moved = 0;
    const BOOL ok = ReadFile(file->handle, bytes, count, &moved, nullptr);
    *done = moved;
    file->pointer = ok ? offset + moved : -1;
    return ok != FALSE;
}

// WriteFile of count bytes at offset.
bool WriteAt(FileRecord* file, int64_t offset, const void* bytes, uint32_t count, DWORD* done) {
    *done = 0;
    if (!PointAt(file, offset)) {
        return false;
    }
    const BOOL ok = WriteFile(file->handle, bytes, count, done, nullptr);
    file->pointer = ok ? offset + *done : -1;
    return ok != FALSE;
}

bool WindowCurrent(const FileRecord* file) {
    return file->filled > 0 &&
           file->node->writes.load(std::memory_order_acquire) == file->writesSeen;
}

uint32_t FromWindow(FileRecord* file, unsigned char* bytes, uint32_t count) {
    if (!WindowCurrent(file)) {
        file->filled = 0;
        return 0;
    }
    const int64_t end = file->start + file->filled;
    if (file->position < file->start || file->position >= end) {
        return 0;
    }
    const auto at = static_cast<uint32_t>(file->position - file->start);
    const uint32_t n = std::min(count, file->filled - at);
    if (n == 1) {
        *bytes = file->bytes[at];
    } else {
        std::memcpy(bytes, file->bytes + at, n);
    }
    return n;
}

// A window starts where the file's memory page around the position begins, when the window
// still holds the bytes asked for from there: the system then copies between equally aligned
// addresses, which runs several times faster. The bytes of the window before the position.
uint32_t WindowSkip(int64_t position, uint32_t wanted) {
    const auto skip = static_cast<uint32_t>(position % kWindowAlignment);
    return skip + wanted <= kFileReadBufferBytes ? skip : 0;
}

bool BufferedRead(FileRecord* file, unsigned char* bytes, uint32_t count, uint32_t* done) {
    uint32_t total = FromWindow(file, bytes, count);
    file->position += total;
    const uint32_t rest = count - total;
    bool ok = true;
    uint32_t moved = 0;
    if (rest >= kFileReadBufferBytes || count == 0) {
        // Straight into the caller's buffer; a count of 0 still asks ReadFile, which checks the
        // handle's access.
        ok = ReadAt(file, file->position, bytes + total, rest, &moved);
    } else if (rest > 0) {
        // The count is taken before reading, so that a write racing with the read leaves a
        // window that is already out of date.
        const uint32_t writes = file->node->writes.load(std::memory_order_acquire);
        const uint32_t skip = WindowSkip(file->position, rest);
        file->filled = 0;
        ok = ReadAt(file, file->position - skip, file->bytes, kFileReadBufferBytes, &moved);
        if (ok) {
            file->start = file->position - skip;
            file->filled = moved;
            file->writesSeen = writes;
            moved = moved > skip ? std::min(rest, moved - skip) : 0;
            std::memcpy(bytes + total, file->bytes + skip, moved);
        } else {
            // Bytes beyond the request may be locked by another process: reading ahead never
            // fails a read that asking for the bytes alone would serve.
            ok = ReadAt(file, file->position, bytes + total, rest, &moved);
        }
    }
    total += moved;
    file->position += moved;
    *done = total;
    return ok;
}

// The position SetFilePointer would give for a 64-bit distance, or false with its last error.
bool TargetOf(FileRecord* file, int64_t distance, uint32_t method, int64_t* target) {
    int64_t base;
    switch (method) {
    case kFileBegin:
        base = 0;
        break;
    case kFileCurrent:
        base = file->position;
        break;
    case kFileEnd: {
        // The handle's pointer goes to the end, where the size is asked; it is known there.
        LARGE_INTEGER none{};
        LARGE_INTEGER size;
        if (!SetFilePointerEx(file->handle, none, &size, FILE_END)) {
            return false;
        }
        file->pointer = size.QuadPart;
        base = size.QuadPart;
        break;
    }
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
    record->node = nullptr;
    record->next = nullptr;
    record->previous = nullptr;
    record->position = 0;
    record->pointer = 0;
    record->start = 0;
    record->filled = 0;
    record->writesSeen = 0;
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
        FileNode* node = NodeOf(index);
        if (node == nullptr) {
            node = fresh;
            fresh = nullptr;
            node->index = index;
        }
        Register(record, node);
        if (disposition == kCreateAlways && created == ERROR_ALREADY_EXISTS) {
            node->writes.fetch_add(1, std::memory_order_release); // truncated under other opens
        }
    }
    delete fresh;
    SetLastError(created);
    return record;
}

bool FileRead(File file, void* buffer, uint32_t count, uint32_t* done) {
    if (done != nullptr) {
        *done = 0;
    }
    if (NoFile(file)) {
        return false;
    }
    auto* bytes = static_cast<unsigned char*>(buffer);
    uint32_t total = 0;
    bool ok;
    if (file->node != nullptr) {
        ok = BufferedRead(file, bytes, count, &total);
    } else {
        DWORD moved = 0;
        ok = ReadFile(file->handle, bytes, count, &moved, nullptr) != FALSE;
        total = moved;
    }
    if (done != nullptr) {
        *done = total;
    }
    return ok;
}

bool FileWrite(File file, const void* buffer, uint32_t count, uint32_t* done) {
    if (done != nullptr) {
        *done = 0;
    }
    if (NoFile(file)) {
        return false;
    }
    DWORD moved = 0;
    BOOL ok;
    if (file->node != nullptr) {
        ok = WriteAt(file, file->position, buffer, count, &moved);
        file->position += moved;
        if (moved > 0) {
            // After the bytes are in the file: every window of the file is refilled before it
            // serves another read.
            file->node->writes.fetch_add(1, std::memory_order_release);
        }
    } else {
        ok = WriteFile(file->handle, buffer, count, &moved, nullptr);
    }
    if (done != nullptr) {
        *done = moved;
    }
    return ok != FALSE;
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
        // The low word alone: SetFilePointer itself says what fits, from where the caller stands.
        if (!PointAt(file, file->position)) {
            return kInvalidSetFilePointer;
        }
        const DWORD result = SetFilePointer(file->handle, low, nullptr, method);
        if (result != INVALID_SET_FILE_POINTER || GetLastError() == NO_ERROR) {
            file->position = result;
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
    file->position = target; // the window stays: a later read may land in it
    *high = static_cast<int32_t>(static_cast<uint64_t>(target) >> 32);
    const auto result = static_cast<uint32_t>(target);
    if (result == kInvalidSetFilePointer) {
        SetLastError(NO_ERROR); // told from a failure by last error 0, as SetFilePointer does
    }
    return result;
}

bool FileClose(File file) {
    if (NoFile(file)) {
        return false;
    }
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
    if (closed && detail::ShouldFailFileClose()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    return closed;
}

bool FileDelete(const VekWChar* name) {
    return DeleteFileW(name) != FALSE;
}

} // namespace plat
