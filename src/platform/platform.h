// platform.h - the one interface between the driver and the operating system: last error,
// local and global memory, files, text conversion, modules and the message box.
//
// Everything here speaks Win32: the same constants, the same error numbers, the same results.
// win32/ calls the real functions; posix/ reproduces what the driver relies on. No other
// directory of the project tests which platform it is built for.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vektypes.h"

// For thread-local variables read on every call: on ELF the initial-exec model, a read from the
// thread pointer, where the default for a shared library calls the C library for the address.
// Only a few words of each library are marked so: the static TLS room a library loaded later
// finds is small.
#if defined(__ELF__)
#define PLAT_THREAD_LOCAL_FAST __attribute__((tls_model("initial-exec")))
#else
#define PLAT_THREAD_LOCAL_FAST
#endif

namespace plat {

// ---- Win32 constants, on every target ----
constexpr uint32_t kGenericRead = 0x80000000u;
constexpr uint32_t kGenericWrite = 0x40000000u;
constexpr uint32_t kShareRead = 0x1;
constexpr uint32_t kShareWrite = 0x2;
constexpr uint32_t kCreateNew = 1;
constexpr uint32_t kCreateAlways = 2;
constexpr uint32_t kOpenExisting = 3;
constexpr uint32_t kAttrReadOnly = 0x1;
constexpr uint32_t kAttrHidden = 0x2;
constexpr uint32_t kAttrSystem = 0x4;
constexpr uint32_t kAttrNormal = 0x80;
constexpr uint32_t kFileBegin = 0;
constexpr uint32_t kFileCurrent = 1;
constexpr uint32_t kFileEnd = 2;
constexpr uint32_t kInvalidSetFilePointer = 0xFFFFFFFFu;
constexpr uint32_t kSemNoOpenFileErrorBox = 0x8000;
constexpr uint32_t kMbOkExclamation = 0x30;

// Win32 error numbers that the POSIX layer produces (besides these it may produce others).
namespace err {
constexpr uint32_t kSuccess = 0;
constexpr uint32_t kInvalidFunction = 1;
constexpr uint32_t kFileNotFound = 2;
constexpr uint32_t kPathNotFound = 3;
constexpr uint32_t kTooManyOpenFiles = 4;
constexpr uint32_t kAccessDenied = 5;
constexpr uint32_t kInvalidHandle = 6;
constexpr uint32_t kNotEnoughMemory = 8;
constexpr uint32_t kInvalidAccess = 12;
constexpr uint32_t kCurrentDirectory = 16;
constexpr uint32_t kNoMoreFiles = 18;
constexpr uint32_t kWriteProtect = 19;
constexpr uint32_t kNotDosDisk = 26;
constexpr uint32_t kSharingViolation = 32;
constexpr uint32_t kLockViolation = 33;
constexpr uint32_t kSharingBufferExceeded = 36;
constexpr uint32_t kFileExists = 80;
constexpr uint32_t kInvalidParameter = 87;
constexpr uint32_t kBrokenPipe = 109;
constexpr uint32_t kDiskFull = 112;
constexpr uint32_t kNegativeSeek = 131;
constexpr uint32_t kBusy = 170;
constexpr uint32_t kFilenameExcedRange = 206;
constexpr uint32_t kMoreData = 234;
constexpr uint32_t kInsufficientBuffer = 122;
constexpr uint32_t kModNotFound = 126;
constexpr uint32_t kProcNotFound = 127;
constexpr uint32_t kIoDevice = 1117;
} // namespace err

// ---- Last error (per thread) ----
uint32_t LastError();
void SetLastErrorCode(uint32_t code);

// ---- Local heap: handles, stream records, work buffers ----
// Null on failure (last error 8). LocalRelease(nullptr) does nothing.
void* LocalAllocate(size_t bytes, bool zeroFill);
void LocalRelease(void* block);

// ---- Global memory for converted texts: a moveable, shareable block (flags 0x2002), locked.
// Null on failure. GlobalTextRelease finds the block from the address, unlocks and frees it.
void* GlobalTextAllocate(size_t bytes);
void GlobalTextRelease(void* address);

// Test hook: the n-th next LocalAllocate or GlobalTextAllocate (n = 1: the very next) fails
// with last error 8; n = 0 disarms. Process-wide.
void TestFailAllocation(uint32_t n);

// Test hook: the n-th next FileClose (n = 1: the very next) closes the file and then reports
// failure with last error 6 (ERR_INVALID_HANDLE in the mapping); n = 0 disarms.
void TestFailFileClose(uint32_t n);

// Test hook: the n-th next write that reaches the system (n = 1: the very next; n = 0 disarms)
// fails as a full disk fails it once `room` of its bytes are written: the bytes before are
// written and the write reports them, or fails with last error 112 when there are none. With
// `error` not 0 it writes nothing and fails with that last error instead. Process-wide.
// Returns the writes the fault armed before still waited for: 0 once it fired (or none was).
uint32_t TestFailFileWrite(uint32_t n, uint32_t room, uint32_t error);

// Test hook: while set, every write that reaches the system fails as on a disk without room
// (last error 112), before the fault of TestFailFileWrite is counted. Process-wide.
void TestFillDisk(bool full);

// ---- Locks ----
// A mutual-exclusion lock that is unlocked when zero-filled: a namespace-scope `Lock x{};`, or
// a field of a zero-filled record, needs no constructor, no destructor and no call at load.
// Not recursive; released by the thread that acquired it. Windows holds an SRWLOCK in it,
// POSIX a futex word. Neither the acquiring nor the releasing changes the last error.
struct Lock {
    alignas(void*) uint32_t words[sizeof(void*) / sizeof(uint32_t)];
};
void LockAcquire(Lock* lock);
void LockRelease(Lock* lock);

// Holds a lock for its scope.
class LockHeld {
  public:
    explicit LockHeld(Lock* lock) : lock_(lock) { LockAcquire(lock_); }
    ~LockHeld() { LockRelease(lock_); }
    LockHeld(const LockHeld&) = delete;
    LockHeld& operator=(const LockHeld&) = delete;

  private:
    Lock* lock_;
};

// ---- Files ----
struct FileRecord;
using File = FileRecord*; // null: no file (Win32 INVALID_HANDLE_VALUE)

// An open disk file holds one buffer of this many bytes, counted apart from the driver's heap.
// Reading, it is a window of the file that a read smaller than the buffer is served from,
// refilled with what follows the caller's position when the position leaves it; a larger read
// goes straight into the caller's buffer. Seeks move only the caller's position, so that bytes
// already buffered serve a seek back into them and survive the seek to the end. A read-ahead
// that fails (a range another process has locked on Windows, a device that refuses) is made
// again for exactly the bytes asked.
//
// Writing, it holds back small writes that follow each other and hands them to the system in
// one write: when the next write does not follow them or does not fit, when any handle of this
// layer reads the same file, and at FileFlush and FileClose. Such a write reports success once
// its bytes are held; a write that then fails to reach the system is reported by the writing
// handle's next write, FileFlush or FileClose, with the last error the write would have given
// (err::kDiskFull when the system took only part), and whatever did not reach the system stays
// held in place for the next try (FileClose drops it, and says so). A read never fails for
// bytes that could not be handed on: it lays them over what the file gives, and leaves them to
// their writer. A seek from the end counts held bytes as the file's.
//
// So every handle of this layer sees, in this process, every byte written through any handle
// of the same file; results, positions and, once handed on, the bytes on disk are those of the
// Win32 calls alone. Pipes, devices and anything else that is not a disk file are neither read
// ahead nor held back. What differs from the Win32 calls alone: another process, or other means
// in this one, sees held bytes only once they are handed on, and a write it makes inside a
// window already read does not show until the window is refilled, nor does a truncation: bytes
// it cuts away are still read from such a window (checking the size at every use would cost the
// system call the window saves).
constexpr uint32_t kFileReadBufferBytes = 65536;

// CreateFileW: UTF-16 name, Win32 access mask, share mode, creation disposition and
// attributes. Null on failure with the last error set.
File FileCreate(const VekWChar* name, uint32_t access, uint32_t share, uint32_t disposition,
                uint32_t attributes);
// ReadFile / WriteFile: false on failure (last error set); *done gets the bytes moved. FileRead
// is inline (file_cache.h), as the layout reads a file a few bytes at a time.
inline bool FileRead(File file, void* buffer, uint32_t count, uint32_t* done);
bool FileWrite(File file, const void* buffer, uint32_t count, uint32_t* done);
// SetFilePointer: the distance is the low word plus *high as the high word; with high null it
// is low alone, signed. *high receives the high word of the new position. Returns the low word of
// the new position, or kInvalidSetFilePointer with a non-zero last error on failure (a negative
// result position fails with err::kNegativeSeek).
uint32_t FileSetPointer(File file, int32_t low, int32_t* high, uint32_t method);
// Hands the bytes written through this handle and held back to the system: false with the
// failed write's last error (see kFileReadBufferBytes). Nothing to do is true. Bytes another
// handle holds stay that handle's to hand on and report.
bool FileFlush(File file);
// True while bytes written through some handle of the file are held back.
bool FileHoldsWrites(File file);
// Forgets the bytes this handle holds back at offsets from `from` on, as if never written: a
// writer that gave up on them (a page write that failed part way) keeps them off the file.
void FileDropHeld(File file, int64_t from);
// CloseHandle, after the handle's own held bytes were handed on: false on failure (last error
// set), the failed write's error first, with *heldLost (when given) telling that held bytes did
// not reach the file. The record is gone either way, so a handle is never closed twice (POSIX
// releases a descriptor even when close reports an error).
bool FileClose(File file, bool* heldLost = nullptr);
// DeleteFileW: false on failure (last error set).
bool FileDelete(const VekWChar* name);
// An existing file opened to be read first and perhaps reopened for `access` later: a name that
// is, or would be, a file on a disk (or cannot be asked about) opens with read access only; a
// pipe, a device or anything else whose opening for one access and again for another means
// something else (waiting for the other end, or another connection) is given a handle with
// `access` at once, which *atOnce then says. As FileCreate with kOpenExisting and kAttrNormal
// otherwise. POSIX, reading and writing asked: what the name is, is asked of a descriptor
// opened for reading without waiting; a pipe or a device is then opened with `access` while that
// descriptor still holds it, so that a pipe never stands without this reader.
File FileOpenReadFirst(const VekWChar* name, uint32_t access, uint32_t share, bool* atOnce);

// ---- Text conversion: the ANSI code page (UTF-8 on POSIX) ----
// WideCharToMultiByte(CP_ACP, 0, src, srcCount, dst, dstBytes, NULL, NULL): characters without
// an ANSI form become the default character. dstBytes 0 asks for the size. Returns bytes
// written (or needed), 0 on failure.
int WideToAnsiCodePage(const VekWChar* src, int srcCount, char* dst, int dstBytes);
// MultiByteToWideChar(CP_ACP, 0, ...): the reverse; dstCount 0 asks for the size.
int AnsiCodePageToWide(const char* src, int srcCount, VekWChar* dst, int dstCount);

// ---- Modules ----
struct ModuleRecord;
using Module = ModuleRecord*;

// A module already loaded in the process under this base name ("deroridu.dll"), without
// loading it or taking a reference; null when none is.
Module ModuleFindLoaded(const char* baseName);
// Loads a library from an exact path (no search). Null on failure (last error set).
Module ModuleLoadPath(const char* utf8Path);
void ModuleRelease(Module module);
void* ModuleSymbol(Module module, const char* name);
// By export ordinal; null where the platform has no ordinals.
void* ModuleOrdinal(Module module, uint16_t ordinal);
// Full file name of a loaded module with symbolic links resolved, into buffer of size bytes;
// false when there is none or it does not fit.
bool ModuleFileName(Module module, char* buffer, uint32_t size);
// SetErrorMode: returns the previous mode.
uint32_t ErrorModeSet(uint32_t mode);
// A companion library, baseName without extension ("vekramn"): vekramn.dll on Windows,
// libvekramn.so.<major> (its soname) elsewhere. A module of that name already loaded in the
// process is used first, so that a host which loaded the library itself shares its state with
// the driver; otherwise it is loaded from the directory of the module that holds this code (the
// driver itself), never by a search. Either way the result holds a reference of its own
// (ModuleRelease drops it). Null on failure (last error set).
Module ModuleLoadCompanion(const VekWChar* baseName);

// ---- Version information of a file ----
// GetFileVersionInfoSizeA: the bytes of the file's version information; 0 when it has none
// (last error set). POSIX derives it from the file name, see posix/version_info.cpp.
uint32_t FileVersionInfoSize(const char* fileName);
// GetFileVersionInfoA: the version information into buffer of size bytes; false on failure.
bool FileVersionInfoRead(const char* fileName, uint32_t size, void* buffer);
// VerQueryValueA on a block from FileVersionInfoRead: "\VarFileInfo\Translation" gives the
// translation list (pairs of 16-bit language and code page; *length in bytes),
// "\StringFileInfo\llllcccc\FileVersion" its text (*length in characters with the
// terminator). *value points into the block. False when the value is absent.
bool VersionQueryValue(const void* block, const char* subBlock, void** value, uint32_t* length);

// ---- Internet functions: the URL library ----
// The six Internet functions the URL streams use, with their Win32 signatures and results
// (BOOL as int32_t, DWORD as uint32_t). Windows loads WININET from the system directory only;
// POSIX provides them over libcurl, loaded at run time, with an on-disk cache: an offline
// session opens only cached resources, an online open downloads the resource completely into
// the cache first, and reads and seeks work on the cached copy. See posix/internet.cpp.
struct InternetLibraryRecord;
using InternetLibrary = InternetLibraryRecord*;
using InternetHandle = void*;

constexpr uint32_t kInternetOpenTypePreconfig = 0;
constexpr uint32_t kInternetFlagOffline = 0x01000000;

using InternetCombineUrlWFn = int32_t(VEK_CALL*)(const VekWChar* base, const VekWChar* relative,
                                                 VekWChar* buffer, uint32_t* units, uint32_t flags);
using InternetOpenWFn = InternetHandle(VEK_CALL*)(const VekWChar* agent, uint32_t accessType,
                                                  const VekWChar* proxy,
                                                  const VekWChar* proxyBypass, uint32_t flags);
using InternetOpenUrlWFn = InternetHandle(VEK_CALL*)(InternetHandle internet, const VekWChar* url,
                                                     const VekWChar* headers,
                                                     uint32_t headersLength, uint32_t flags,
                                                     uintptr_t context);
using InternetReadFileFn = int32_t(VEK_CALL*)(InternetHandle file, void* buffer, uint32_t count,
                                              uint32_t* done);
using InternetSetFilePointerFn = uint32_t(VEK_CALL*)(InternetHandle file, int32_t distance,
                                                     int32_t* high, uint32_t method,
                                                     uintptr_t context);
using InternetCloseHandleFn = int32_t(VEK_CALL*)(InternetHandle handle);

// LoadLibrary of the URL library: a new reference on every call. Null on failure (last error
// set).
InternetLibrary InternetLibraryLoad();
// GetProcAddress in it: a function by its Win32 name ("InternetOpenW"), or null.
void* InternetLibrarySymbol(InternetLibrary library, const char* name);
// FreeLibrary of one reference.
void InternetLibraryRelease(InternetLibrary library);

// Test hook: while set, InternetLibraryLoad fails as a missing library does (last error 126).
// Process-wide.
void TestFailInternetLibraryLoad(bool fail);

// Test hook: while set, Windows refuses the system-directory search flag of LoadLibraryExW as
// systems without it do (last error 87), so that the load by the system directory's full path
// is taken. Process-wide; no effect elsewhere.
void TestRefuseSystemDirectorySearch(bool refuse);

// ---- User interface ----
// MessageBoxA without owner. POSIX writes caption and text to standard error as one message.
int ShowMessage(const char* text, const char* caption, uint32_t flags);

// True when standard error is a terminal (a console on Windows), where a progress line helps.
bool StandardErrorIsTerminal();

// Test hook: while an observer is set, every ShowMessage first hands it the text, caption and
// flags (the message is still shown). Process-wide; null removes it.
using MessageObserver = void (*)(const char* text, const char* caption, uint32_t flags);
void TestObserveMessages(MessageObserver observer);

} // namespace plat

// The inline FileRead and the records it reads.
#include "file_cache.h"
