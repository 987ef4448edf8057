// io_stream.cpp - the default stream functions: they allocate the record, decide which kind of
// stream a name or handle denotes, and pass the operation to that kind.
#include "io/io_stream.h"

#include <cstring>

#include <new>

#include "io/io_errors.h"
#include "io/io_file.h"
#include "io/io_handles.h"
#include "io/io_library.h"
#include "io/io_table.h"
#include "io/io_url.h"

namespace {

// Takes each default stream call, finds or creates the record, and hands the work to the library,
// URL or local-file code. Opens check the name's length, allocate a record and ask the registry,
// which sets source; the chosen open then owns the record and either returns a handle or releases
// it. Later calls look the record up by handle and test source, then url; with both null it counts
// as a local file, so that order has to match in each function.
const VekWChar kEmptyName[1] = {0};
constexpr char kFilePrefix[] = "file://";
// The array's size counts its terminator: 8 - 1 = 7 units to skip.
constexpr int kFilePrefixLength = sizeof kFilePrefix - 1;

// A null name becomes an empty one, so the prefix and length loops find a terminator to stop at.
const VekWChar* NameOf(const void* name) {
    return name != nullptr ? static_cast<const VekWChar*>(name) : kEmptyName;
}

// Negative counts cannot be read or written; they fail as an invalid parameter would.
bool CountValid(int32_t count) {
    // Zero passes. A count of -1 would become 4294967295 in the unsigned cast that the file and
    // URL reads make.
    if (count < 0) {
        plat::SetLastErrorCode(plat::err::kInvalidParameter);
        return false;
    }
    return true;
}

} // namespace

IoStream* IoStreamAllocate() {
    void* memory = plat::LocalAllocate(sizeof(IoStream), false);
    // Value-initialised: zero-filled, padding too, as the heap's zeroing would leave it.
    return memory != nullptr ? new (memory) IoStream() : nullptr;
}

// The memory goes last, since both steps before it read the record. It suits a half-opened record
// too: without a URL library or a handle those steps do nothing. Neither file nor delegatedHandle
// is closed here, and no destructor runs.
void IoStreamRelease(IoStream* stream) {
    UrlStreamRelease(stream);
    IoHandleWithdraw(stream);
    plat::LocalRelease(stream);
}

bool IoHasPrefixNoCase(const VekWChar* text, const char* prefix) {
    for (int i = 0; prefix[i] != 0; ++i) {
        VekWChar c = text[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<VekWChar>(c - 'A' + 'a');
        }
        // A text shorter than the prefix fails here at its terminator, so nothing beyond it is
        // read. Only the text is folded; a capital in the prefix would never match.
        if (c != static_cast<VekWChar>(prefix[i])) {
            return false;
        }
    }
    return true;
}

const VekWChar* IoWithoutFilePrefix(const VekWChar* name) {
    return IoHasPrefixNoCase(name, kFilePrefix) ? name + kFilePrefixLength : name;
}

namespace {

// The units of a name before its terminator, counting no further than `limit`; four at a time,
// as every open measures its name twice. No unit after the terminator is read.
int BoundedLength(const VekWChar* name, int limit) {
    int units = 0;
    // The tests run left to right and stop at the first zero. A name of 10 units takes two rounds
    // to reach 8, then two single steps; a result equal to the limit means that long or longer.
    while (units + 4 <= limit && name[units] != 0 && name[units + 1] != 0 && name[units + 2] != 0 &&
           name[units + 3] != 0) {
        units += 4;
    }
    while (units < limit && name[units] != 0) {
        ++units;
    }
    return units;
}

} // namespace

bool IoNameTooLong(const VekWChar* name) {
    name = IoWithoutFilePrefix(name);
    // 259 units pass and fill the record's name together with the terminator; 260 do not.
    if (BoundedLength(name, kStreamNameUnits) < kStreamNameUnits) {
        return false;
    }
    plat::SetLastErrorCode(plat::err::kFilenameExcedRange);
    return true;
}

void IoStreamSetName(IoStream* stream, const VekWChar* name) {
    // One unit is kept back for the terminator, so the index written below is at most 259.
    const int units = BoundedLength(name, kStreamNameUnits - 1);
    std::memcpy(stream->name, name, sizeof(VekWChar) * static_cast<size_t>(units));
    stream->name[units] = 0;
}

int32_t VEK_CALL IoOpenW(const void* name, uint32_t arg2, uint32_t arg3, VekTagValue arg4,
                         uint32_t attributes) {
    if (IoNameTooLong(NameOf(name))) {
        return ERR_NO_RESOURCES;
    }
    IoStream* stream = IoStreamAllocate();
    if (stream == nullptr) {
        return MapLastError(ERR_NO_MEMORY);
    }
    // The lookup also sets stream->source, through which the library open reaches its table. A
    // "mem:" name whose library supplies no table yields null and goes on to the file branch.
    if (FindStreamSource(stream, NameOf(name)) != nullptr) {
        return LibraryOpenCreate(stream, NameOf(name), arg2, arg3, arg4, attributes);
    }
    return FileOpenCreate(stream, NameOf(name), attributes);
}

int32_t VEK_CALL IoOpenURLW(const void* name, uint32_t arg2, uint32_t arg3, const void* base,
                            uint32_t mode) {
    if (IoNameTooLong(NameOf(name))) {
        return ERR_NO_RESOURCES;
    }
    IoStream* stream = IoStreamAllocate();
    if (stream == nullptr) {
        return MapLastError(ERR_NO_MEMORY);
    }
    // Recorded before the kind is known, because UrlOpenOrLocal may fall back to a local file and
    // is not given the mode.
    FileRecordWantedAccess(stream, mode);
    if (FindStreamSource(stream, NameOf(name)) != nullptr) {
        return LibraryOpenExisting(stream, NameOf(name), arg2, arg3, base, mode);
    }
    return UrlOpenOrLocal(stream, NameOf(name), static_cast<const VekWChar*>(base));
}

int32_t VEK_CALL IoDeleteW(const void* name, uint32_t arg2) {
    if (IoNameTooLong(NameOf(name))) {
        return ERR_NO_RESOURCES;
    }
    // Deleting needs no record, so the lookup gets null and only returns the entry.
    if (const StreamSource* source = FindStreamSource(nullptr, NameOf(name))) {
        return LibraryDelete(source, NameOf(name), arg2);
    }
    return FileDeleteName(NameOf(name));
}

int32_t VEK_CALL IoClose(IoHandle handle) {
    if (handle == 0) {
        return VEK_OK;
    }
    IoStream* stream = IoStreamFromHandle(handle);
    if (stream == nullptr) {
        return MapLastError(ERR_CLOSE);
    }
    if (stream->source != nullptr) {
        return LibraryStreamClose(stream);
    }
    if (stream->url != nullptr) {
        return UrlStreamClose(stream);
    }
    return FileStreamClose(stream);
}

int32_t VEK_CALL IoRead(IoHandle handle, void* buffer, int32_t count) {
    return IoReadDefault(handle, buffer, count);
}

int32_t IoReadOther(IoStream* stream, void* buffer, int32_t count) {
    // IoReadDefault looks handles up without touching the last error, so it is set here for
    // MapLastError to read.
    if (stream == nullptr) {
        plat::SetLastErrorCode(plat::err::kInvalidHandle);
        return MapLastError(ERR_READ);
    }
    // Comes before the count check: a library gets even a negative count unchanged and answers for
    // it itself.
    if (stream->source != nullptr) {
        return LibraryStreamRead(stream, buffer, count);
    }
    if (!CountValid(count)) {
        return MapLastError(ERR_READ);
    }
    if (stream->url != nullptr) {
        return UrlStreamRead(stream, buffer, count);
    }
    return FileStreamRead(stream, buffer, count);
}

int32_t VEK_CALL IoWrite(IoHandle handle, const void* buffer, int32_t count) {
    IoStream* stream = IoStreamFromHandle(handle);
    if (stream != nullptr && stream->source != nullptr) {
        return LibraryStreamWrite(stream, buffer, count);
    }
    if (stream != nullptr && stream->url != nullptr) {
        return UrlStreamWrite(stream);
    }
    // Either way the last error is already set, by the handle lookup or by CountValid.
    if (stream == nullptr || !CountValid(count)) {
        return MapLastError(ERR_WRITE);
    }
    return FileStreamWrite(stream, buffer, count);
}

int32_t VEK_CALL IoSeek(IoHandle handle, int32_t offset, int32_t whence) {
    IoStream* stream = IoStreamFromHandle(handle);
    if (stream == nullptr) {
        return MapLastError(ERR_SEEK);
    }
    if (stream->source != nullptr) {
        return LibraryStreamSeek(stream, offset, whence);
    }
    if (stream->url != nullptr) {
        return UrlStreamSeek(stream, offset, whence);
    }
    return FileStreamSeek(stream, offset, whence);
}

int32_t IoFlush(IoHandle handle) {
    IoStream* stream = IoStreamFromHandle(handle);
    if (stream == nullptr) {
        return MapLastError(ERR_WRITE);
    }
    // Only local files hold bytes back; library and URL streams have nothing here to hand on.
    if (stream->source != nullptr || stream->url != nullptr) {
        return VEK_OK;
    }
    return FileStreamFlush(stream);
}

int32_t IoFlushDefault(IoHandle handle) {
    // Unlike IoFlush, an unknown handle is no failure here: it leaves the last error alone and
    // returns VEK_OK.
    IoStream* stream = IoStreamFind(handle);
    return stream != nullptr && stream->source == nullptr && stream->url == nullptr
               ? FileStreamFlush(stream)
               : VEK_OK;
}

void IoDropHeldDefault(IoHandle handle, int32_t from) {
    IoStream* stream = IoStreamFind(handle);
    // A negative offset drops nothing.
    if (stream != nullptr && stream->source == nullptr && stream->url == nullptr && from >= 0) {
        FileStreamDropHeld(stream, from);
    }
}
