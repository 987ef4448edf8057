// io_errors.cpp - the one table from Win32 error numbers to statuses.
#include "io/io_errors.h"

#include "platform.h"
#include "vekpda.h"

namespace {

struct ErrorRow {
    uint32_t error;
    int32_t status;
};

// No error number appears twice, so the order of the rows does not matter. Sharing violation and
// disk full have no row here: OpenFailure and WriteFailure in io_file.cpp test for them before
// they fall back on this table.
constexpr ErrorRow kErrorMap[] = {
    {plat::err::kInvalidFunction, ERR_INVALID_PARAMETER},
    {plat::err::kInvalidParameter, ERR_INVALID_PARAMETER},
    {plat::err::kFileNotFound, ERR_FILE_NOT_FOUND},
    {plat::err::kPathNotFound, ERR_FILE_NOT_FOUND},
    {plat::err::kNoMoreFiles, ERR_FILE_NOT_FOUND},
    {plat::err::kTooManyOpenFiles, ERR_NO_RESOURCES},
    {plat::err::kNotEnoughMemory, ERR_NO_RESOURCES},
    {plat::err::kCurrentDirectory, ERR_NO_RESOURCES},
    {plat::err::kNotDosDisk, ERR_NO_RESOURCES},
    {plat::err::kBrokenPipe, ERR_NO_RESOURCES},
    {plat::err::kFilenameExcedRange, ERR_NO_RESOURCES},
    {plat::err::kMoreData, ERR_NO_RESOURCES},
    {plat::err::kAccessDenied, ERR_ACCESS_DENIED},
    {plat::err::kInvalidAccess, ERR_ACCESS_DENIED},
    {plat::err::kInvalidHandle, ERR_INVALID_HANDLE},
    {plat::err::kLockViolation, ERR_LOCK_VIOLATION},
    {plat::err::kSharingBufferExceeded, ERR_SHARING_BUFFER_EXCEEDED},
};

} // namespace

// Must run before any cleanup that could change the thread's last error. Success has no row
// either, so a failure that left the last error at zero yields fallback, as LibraryOpenCreate
// relies on for ERR_CREATE.
int32_t MapLastError(int32_t fallback) {
    const uint32_t error = plat::LastError();
    for (const ErrorRow& row : kErrorMap) {
        if (row.error == error) {
            return row.status;
        }
    }
    return fallback;
}
