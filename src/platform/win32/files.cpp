// files.cpp - files of the Win32 platform layer: the Win32 file functions behind a record that
// adds the file's read buffer; only Win32 code lives in win32/.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "platform.h"
#include "platform_internal.h"

namespace plat {

struct FileRecord {
    HANDLE handle;
    // Read ahead of the caller: buffer[cursor, filled) is not handed out yet, and the file
    // pointer stands just past it. Empty (both 0) after a seek or a write.
    uint32_t cursor;
    uint32_t filled;
    unsigned char buffer[kFileReadBufferBytes];
};

namespace {

// A null File is refused as Win32 refuses the null handle.
bool NoFile(File file) {
    if (file == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return true;
    }
    return false;
}

uint32_t Unread(const FileRecord* file) {
    return file->filled - file->cursor;
}

// Moves the file pointer back to where the caller stands, before the bytes read ahead, and
// drops them. False with the last error set when the pointer cannot move.
bool Unbuffer(FileRecord* file) {
    if (Unread(file) > 0) {
        LARGE_INTEGER back;
        back.QuadPart = -static_cast<LONGLONG>(Unread(file));
        if (!SetFilePointerEx(file->handle, back, nullptr, FILE_CURRENT)) {
            return false;
        }
    }
    file->cursor = 0;
    file->filled = 0;
    return true;
}

} // namespace

File FileCreate(const VekWChar* name, uint32_t access, uint32_t share, uint32_t disposition,
                uint32_t attributes) {
    // The record comes first, so that no file is created that could not be given out.
    auto* record = new (std::nothrow) FileRecord;
    if (record == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    record->cursor = 0;
    record->filled = 0;
    record->handle = CreateFileW(name, access, share, nullptr, disposition, attributes, nullptr);
    if (record->handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        delete record;
        SetLastError(error);
        return nullptr;
    }
    return record; // the last error as CreateFileW left it (183 after an overwrite)
}

bool FileRead(File file, void* buffer, uint32_t count, uint32_t* done) {
    if (done != nullptr) {
        *done = 0;
    }
    if (NoFile(file)) {
        return false;
    }
    auto* bytes = static_cast<unsigned char*>(buffer);
    uint32_t total = std::min(count, Unread(file));
    if (total > 0) {
        std::memcpy(bytes, file->buffer + file->cursor, total);
        file->cursor += total;
    }
    const uint32_t rest = count - total;
    BOOL ok = TRUE;
    DWORD moved = 0;
    if (rest >= kFileReadBufferBytes || count == 0) {
        // Straight into the caller's buffer; a count of 0 still asks ReadFile, which checks the
        // handle's access.
        ok = ReadFile(file->handle, bytes + total, rest, &moved, nullptr);
        total += moved;
    } else if (rest > 0) {
        // The buffer is empty here: refill it and hand out the front of it.
        ok = ReadFile(file->handle, file->buffer, kFileReadBufferBytes, &moved, nullptr);
        const uint32_t taken = std::min<uint32_t>(rest, moved);
        std::memcpy(bytes + total, file->buffer, taken);
        file->cursor = taken;
        file->filled = moved;
        total += taken;
    }
    if (done != nullptr) {
        *done = total;
    }
    return ok != FALSE;
}

bool FileWrite(File file, const void* buffer, uint32_t count, uint32_t* done) {
    if (done != nullptr) {
        *done = 0;
    }
    // The write goes where the caller stands, and the next read sees what was written.
    if (NoFile(file) || !Unbuffer(file)) {
        return false;
    }
    DWORD moved = 0;
    const BOOL ok = WriteFile(file->handle, buffer, count, &moved, nullptr);
    if (done != nullptr) {
        *done = moved;
    }
    return ok != FALSE;
}

uint32_t FileSetPointer(File file, int32_t low, int32_t* high, uint32_t method) {
    // From where the caller stands, and with nothing buffered whether the move succeeds or not.
    if (NoFile(file) || !Unbuffer(file)) {
        return kInvalidSetFilePointer;
    }
    if (high == nullptr) {
        return SetFilePointer(file->handle, low, nullptr, method);
    }
    LONG highWord = *high;
    const DWORD result = SetFilePointer(file->handle, low, &highWord, method);
    *high = highWord;
    return result;
}

bool FileClose(File file) {
    if (NoFile(file)) {
        return false;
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
