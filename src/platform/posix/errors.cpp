// errors.cpp - the per-thread last error of the POSIX platform layer and the one table from
// errno to Win32 error numbers; only generic POSIX code.
#include <cerrno>

#include "posix_internal.h"

namespace plat {
namespace {

PLAT_THREAD_LOCAL_FAST thread_local uint32_t tLastError = err::kSuccess;

struct ErrnoMapping {
    int error;
    uint32_t win32;
};

// ENOENT gives kFileNotFound here even when a parent directory is missing; FailFromErrno in
// files.cpp tells the two apart before it uses this table.
constexpr ErrnoMapping kErrnoToWin32[] = {
    {ENOENT, err::kFileNotFound},       {ENOTDIR, err::kPathNotFound},
    {ELOOP, err::kPathNotFound},        {EMFILE, err::kTooManyOpenFiles},
    {ENFILE, err::kTooManyOpenFiles},   {EACCES, err::kAccessDenied},
    {EPERM, err::kAccessDenied},        {EISDIR, err::kAccessDenied},
    {EBADF, err::kInvalidHandle},       {ENOMEM, err::kNotEnoughMemory},
    {EROFS, err::kWriteProtect},        {EBUSY, err::kSharingViolation},
    {ETXTBSY, err::kSharingViolation},  {EEXIST, err::kFileExists},
    {EINVAL, err::kInvalidParameter},   {EPIPE, err::kBrokenPipe},
    {ENOSPC, err::kDiskFull},           {EDQUOT, err::kDiskFull},
    {EFBIG, posix::kErrorFileTooLarge}, {ENAMETOOLONG, err::kFilenameExcedRange},
    {EFAULT, posix::kErrorNoAccess},    {EIO, err::kIoDevice},
};

} // namespace

uint32_t LastError() {
    return tLastError;
}

void SetLastErrorCode(uint32_t code) {
    tLastError = code;
}

// A value without a row, such as EINTR or 0, gives kErrorGenFailure, so a failed call never turns
// into kSuccess.
uint32_t posix::Win32ErrorFromErrno(int error) {
    for (const ErrnoMapping& mapping : kErrnoToWin32) {
        if (mapping.error == error) {
            return mapping.win32;
        }
    }
    return kErrorGenFailure;
}

// Call straight after the failed call, since a close or an unlock in between may change errno.
uint32_t posix::SetLastErrorFromErrno() {
    const uint32_t code = Win32ErrorFromErrno(errno);
    tLastError = code;
    return code;
}

} // namespace plat
