// file_cache.h - the one buffer of every disk file opened through this layer, the same on every
// platform: either a window of the file that small reads are served from, or bytes written
// through the handle and held back until they reach the system in one write. What the handles
// of one file share lives beside it. Private to src/platform: each platform's file code embeds
// these records in its own and supplies the system's positional reads and writes. platform.h
// includes it for the inline FileRead: a read the window serves whole costs no call.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

#include "platform.h"

namespace plat::detail {

// The system's memory page: windows start where a page of the file does.
constexpr uint32_t kFilePageBytes = 4096;
// The system copies between its pages and the buffer several times slower when the
// destination lies less than this many bytes after the source, counted within a page: the
// buffer is placed where neither direction does.
constexpr uint32_t kCopyAliasBytes = 256;
constexpr uint32_t kCacheLineBytes = 64;

struct FileCache;

// One file open through this layer in this process, shared by all of its handles.
//
// Bytes held back belong to one cache at a time, the holder. A cache becomes the holder only on
// the thread that uses its handle, with the lock held; whoever hands held bytes to the system
// holds the lock, and may be a thread using another handle of the file. So another thread touches
// a cache, or the system handle behind it, only while that cache is the holder and with the
// lock held; a thread that finds its own cache is not the holder needs no lock for it.
struct FileShare {
    Lock lock;
    std::atomic<FileCache*> holder; // null while no bytes are held back
    // Counts the changes made to the file's bytes through this layer: a window filled before
    // the count last moved may hold bytes that are no longer the file's.
    std::atomic<uint32_t> writes;
};

// The first member of every platform's file record, so that the inline FileRead finds it.
struct FileCache {
    bool readable;      // reads of the handle go through this cache
    FileRecord* record; // whose system handle reaches the file
    FileShare* share;
    int64_t position; // where the caller stands
    // bytes[at, at + filled) are the file's bytes from offset `start`: a window while this cache
    // is not the holder, valid while the share's write count is `writesSeen`; bytes written and
    // not yet handed to the system while it is.
    int64_t start;
    uint32_t at;
    uint32_t filled;
    uint32_t writesSeen;
    unsigned char* bytes; // kFileReadBufferBytes of `storage`, placed by CacheStart
    unsigned char storage[kFileReadBufferBytes + kCacheLineBytes + kCopyAliasBytes];
};

// A cache of a file just opened, standing at 0 with nothing buffered; `readable` says whether
// the handle's reads go through it.
void CacheStart(FileCache* cache, FileRecord* record, FileShare* share, bool readable);

// ReadFile and WriteFile at the cache's position, with the results the system calls alone give
// (see FileRead and FileWrite in platform.h for what is held back and when). CacheRead is
// inline, below: what the window cannot serve whole goes to CacheReadBeyondWindow.
inline bool CacheRead(FileCache* cache, void* buffer, uint32_t count, uint32_t* done);
bool CacheReadBeyondWindow(FileCache* cache, unsigned char* bytes, uint32_t count, uint32_t* done);
bool CacheWrite(FileCache* cache, const void* buffer, uint32_t count, uint32_t* done);

// Hands the bytes held back for the file, whichever handle holds them, to the system. False
// with the last error of the failed write (err::kDiskFull when the system took only part);
// what did not reach the system stays held, in place, for the next try.
bool CacheFlush(FileShare* share);
// The same for the bytes this handle holds back; true when it holds none.
bool CacheFlushOwn(FileCache* cache);

// Forgets the bytes this handle holds back at offsets from `from` on, as if they had never been
// written: what the writer gave up on (a page write that failed part way) never reaches the file.
void CacheDropHeld(FileCache* cache, int64_t from);

// True while bytes written through some handle of the file are held back.
bool CacheHolds(const FileShare* share);

// The handle is closing: its own held bytes go to the system; what cannot is dropped, and the
// result is false with the write's last error.
bool CacheClose(FileCache* cache);

// The end of the file as a seek from the end sees it: the system's size, or the end of the bytes
// held back when that lies further. False with the last error when the size cannot be had.
bool CacheEnd(FileCache* cache, int64_t* end);

// With the share's lock held: the file has just been cut to nothing. Held bytes go as the
// system would have cut them had they been written, and every window with them.
void CacheTruncatedLocked(FileShare* share);

// ---- Supplied by each platform for the records it embeds caches in ----

// Reads at offset into bytes, up to count, until at least `wanted` bytes came or the file ended.
// False with the last error set; *done gets the bytes read either way.
bool SystemReadAt(FileRecord* record, int64_t offset, void* bytes, uint32_t count, uint32_t wanted,
                  uint32_t* done);
// Writes count bytes at offset. True with *done < count when the disk filled after some bytes;
// false with the last error set otherwise. Honours the write fault of the test hook.
bool SystemWriteAt(FileRecord* record, int64_t offset, const void* bytes, uint32_t count,
                   uint32_t* done);
// The file's size in bytes; false with the last error set.
bool SystemSize(FileRecord* record, int64_t* size);

// FileRead of everything the inline fast case leaves: no record or result, handles whose reads
// do not go through a cache. Supplied by each platform.
bool FileReadOther(File file, void* buffer, uint32_t count, uint32_t* done);

// Copies of this many bytes or fewer are made in place rather than by a call.
constexpr uint32_t kSmallCopy = 8;

__attribute__((always_inline)) inline bool CacheRead(FileCache* cache, void* buffer, uint32_t count,
                                                     uint32_t* done) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    const FileShare* share = cache->share;
    const uint64_t offset = static_cast<uint64_t>(cache->position - cache->start);
    // Nothing held, a current window, and every byte asked for inside it (a position before
    // the window wraps to an offset beyond it).
    if (share->holder.load(std::memory_order_acquire) != nullptr || count == 0 ||
        offset >= cache->filled || count > cache->filled - offset ||
        share->writes.load(std::memory_order_acquire) != cache->writesSeen) {
        return CacheReadBeyondWindow(cache, bytes, count, done);
    }
    const unsigned char* from = cache->bytes + cache->at + offset;
    if (count <= kSmallCopy) {
        for (uint32_t i = 0; i < count; ++i) {
            bytes[i] = from[i]; // the layout's reads of one and three bytes
        }
    } else {
        std::memcpy(bytes, from, count);
    }
    cache->position += static_cast<int64_t>(count);
    *done = count;
    return true;
}

} // namespace plat::detail

namespace plat {

// Every platform's file record begins with its cache (each checks it).
__attribute__((always_inline)) inline bool FileRead(File file, void* buffer, uint32_t count,
                                                    uint32_t* done) {
    auto* cache = reinterpret_cast<detail::FileCache*>(file);
    if (file != nullptr && done != nullptr && cache->readable) {
        return detail::CacheRead(cache, buffer, count, done);
    }
    return detail::FileReadOther(file, buffer, count, done);
}

// The bytes a read from the caller's position would take from the window, for a reader that
// parses them in place and then moves past what it took with FileSkipInWindow: null when such a
// read would not be served by the window alone (held bytes, a stale or empty window, a file
// that is not read through it). *available is how many there are, at least 1.
__attribute__((always_inline)) inline const unsigned char* FileWindowAt(File file,
                                                                        uint32_t* available) {
    auto* cache = reinterpret_cast<detail::FileCache*>(file);
    if (file == nullptr || !cache->readable) {
        return nullptr;
    }
    const detail::FileShare* share = cache->share;
    const uint64_t offset = static_cast<uint64_t>(cache->position - cache->start);
    if (share->holder.load(std::memory_order_acquire) != nullptr || offset >= cache->filled ||
        share->writes.load(std::memory_order_acquire) != cache->writesSeen) {
        return nullptr;
    }
    *available = cache->filled - static_cast<uint32_t>(offset);
    return cache->bytes + cache->at + offset;
}

// Moves the caller's position past `count` bytes that FileWindowAt showed (count <= available),
// as a read of them would have.
__attribute__((always_inline)) inline void FileSkipInWindow(File file, uint32_t count) {
    reinterpret_cast<detail::FileCache*>(file)->position += static_cast<int64_t>(count);
}

} // namespace plat
