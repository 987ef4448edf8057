// file_cache.cpp - the buffer of a disk file's handle: reads served from a window of the file,
// small writes held back and handed to the system together, and the rules by which every handle
// of the same file sees every byte written through any of them. The same on every platform; the
// system's calls come from the platform's file code.
#include "file_cache.h"

#include <algorithm>
#include <cstring>

namespace plat::detail {
namespace {

constexpr uint32_t kBufferBytes = kFileReadBufferBytes;
// Writes of this size or more that do not follow the held bytes go straight to the system:
// holding them back would only copy them once more.
constexpr uint32_t kLargestHeldWrite = kBufferBytes / 2;

// True while the window holds the file's bytes: nothing changed the file through this layer
// since it was filled.
bool WindowCurrent(const FileCache* cache) {
    return cache->filled > 0 &&
           cache->share->writes.load(std::memory_order_acquire) == cache->writesSeen;
}

// Copies what the window holds at the caller's position, up to count; the bytes copied.
uint32_t FromWindow(FileCache* cache, unsigned char* bytes, uint32_t count) {
    if (!WindowCurrent(cache)) {
        cache->filled = 0;
        return 0;
    }
    const int64_t offset = cache->position - cache->start;
    if (offset < 0 || offset >= cache->filled) {
        return 0;
    }
    const unsigned char* from = cache->bytes + cache->at + offset;
    const uint32_t n = std::min(count, cache->filled - static_cast<uint32_t>(offset));
    if (n == 1) {
        *bytes = *from; // the layout's one-byte reads
    } else {
        std::memcpy(bytes, from, n);
    }
    return n;
}

// A window starts where the file's page around the position begins, when the window still
// holds the bytes asked for from there. The bytes of the window before the position.
uint32_t WindowSkip(int64_t position, uint32_t wanted) {
    const auto skip = static_cast<uint32_t>(position % kFilePageBytes);
    return skip + wanted <= kBufferBytes ? skip : 0;
}

// With the share's lock held: hands the holder's bytes to the system.
bool FlushHeld(FileShare* share) {
    FileCache* holder = share->holder.load(std::memory_order_relaxed);
    if (holder == nullptr) {
        return true;
    }
    uint32_t moved = 0;
    const bool ok = SystemWriteAt(holder->record, holder->start, holder->bytes + holder->at,
                                  holder->filled, &moved);
    if (moved > 0) {
        // After the bytes are in the file: every window of the file is refilled before it
        // serves another read.
        share->writes.fetch_add(1, std::memory_order_release);
    }
    if (ok && moved == holder->filled) {
        holder->filled = 0;
        share->holder.store(nullptr, std::memory_order_release);
        return true;
    }
    // What did not reach the system stays held where it belongs, for the next try.
    holder->start += moved;
    holder->at += moved;
    holder->filled -= moved;
    if (ok) {
        SetLastErrorCode(err::kDiskFull); // the system took only part: the disk is full
    }
    return false;
}

// With the share's lock held, after the held bytes could not be handed on: the read is served
// from the file with them laid over it, as the file will be once they reach it. They stay their
// holder's to hand on and to report; the read reports only a failure of its own.
bool ReadAroundHeld(FileCache* cache, unsigned char* bytes, uint32_t count, uint32_t* done) {
    const FileCache* holder = cache->share->holder.load(std::memory_order_relaxed);
    const int64_t position = cache->position;
    uint32_t moved = 0;
    if (!SystemReadAt(cache->record, position, bytes, count, count, &moved)) {
        *done = 0;
        return false;
    }
    const int64_t heldStart = holder->start;
    const int64_t heldEnd = heldStart + holder->filled;
    uint32_t total = moved;
    if (moved < count && heldEnd > position + moved) {
        // The file ends before the held bytes do: up to them it reads as zeros, as a write past
        // the end leaves it.
        total = static_cast<uint32_t>(std::min<int64_t>(count, heldEnd - position));
        std::memset(bytes + moved, 0, total - moved);
    }
    const int64_t from = std::max(position, heldStart);
    const int64_t to = std::min(position + total, heldEnd);
    if (from < to) {
        std::memcpy(bytes + (from - position), holder->bytes + holder->at + (from - heldStart),
                    static_cast<size_t>(to - from));
    }
    cache->position += total;
    *done = total;
    return true;
}

} // namespace

// Every read that the window cannot serve whole: held bytes to hand on first, a window to
// fill, or a read larger than the buffer. Out of line, so that the reads the window serves pay
// for nothing else.
bool CacheReadBeyondWindow(FileCache* cache, unsigned char* bytes, uint32_t count, uint32_t* done) {
    *done = 0;
    // A read sees every byte written through any handle of the file: held bytes are handed on
    // first, or laid over what the file gives when the system refuses them.
    if (cache->share->holder.load(std::memory_order_acquire) != nullptr) {
        LockHeld held(&cache->share->lock);
        if (!FlushHeld(cache->share)) {
            return ReadAroundHeld(cache, bytes, count, done);
        }
    }
    uint32_t total = FromWindow(cache, bytes, count);
    cache->position += total;
    const uint32_t rest = count - total;
    bool ok = true;
    uint32_t moved = 0;
    if (rest >= kBufferBytes || count == 0) {
        // Straight into the caller's buffer; a count of 0 still asks the system, which checks
        // what the handle may do.
        ok = SystemReadAt(cache->record, cache->position, bytes + total, rest, rest, &moved);
    } else if (rest > 0) {
        // A new window around the caller's position, from where the file's page begins. The
        // count is taken before reading, so that a write racing with the read leaves a window
        // that is already out of date.
        const uint32_t writes = cache->share->writes.load(std::memory_order_acquire);
        const uint32_t skip = WindowSkip(cache->position, rest);
        cache->filled = 0;
        ok = SystemReadAt(cache->record, cache->position - skip, cache->bytes, kBufferBytes,
                          skip + rest, &moved);
        if (ok) {
            cache->start = cache->position - skip;
            cache->at = 0;
            cache->filled = moved;
            cache->writesSeen = writes;
            moved = moved > skip ? std::min(rest, moved - skip) : 0;
            std::memcpy(bytes + total, cache->bytes + skip, moved);
        } else {
            // Bytes beyond the request may be out of reach (a range another process locked):
            // reading ahead never fails a read that asking for the bytes alone would serve.
            ok = SystemReadAt(cache->record, cache->position, bytes + total, rest, rest, &moved);
        }
    }
    total += moved;
    cache->position += moved;
    *done = total;
    return ok;
}

void CacheStart(FileCache* cache, FileRecord* record, FileShare* share, bool readable) {
    // On a cache line, and where the offset within a page is 0 or leaves kCopyAliasBytes to
    // either end of the page, to which the file's pages are aligned.
    uintptr_t address = reinterpret_cast<uintptr_t>(cache->storage);
    address = (address + kCacheLineBytes - 1) & ~uintptr_t{kCacheLineBytes - 1};
    const uintptr_t inPage = address % kFilePageBytes;
    if (inPage != 0 && inPage < kCopyAliasBytes) {
        address += kCopyAliasBytes - inPage;
    } else if (inPage > kFilePageBytes - kCopyAliasBytes) {
        address += kFilePageBytes - inPage;
    }
    cache->bytes = reinterpret_cast<unsigned char*>(address);
    cache->readable = readable;
    cache->record = record;
    cache->share = share;
    cache->position = 0;
    cache->start = 0;
    cache->at = 0;
    cache->filled = 0;
    cache->writesSeen = 0;
}

bool CacheWrite(FileCache* cache, const void* buffer, uint32_t count, uint32_t* done) {
    *done = 0;
    if (count == 0) {
        return true;
    }
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    FileShare* share = cache->share;
    LockHeld held(&share->lock);
    FileCache* holder = share->holder.load(std::memory_order_relaxed);
    const bool follows = holder == cache && cache->position == cache->start + cache->filled;
    if (!follows ||
        count - std::min(count, kBufferBytes - cache->at - cache->filled) >= kBufferBytes) {
        // Bytes held elsewhere in the file, or by another handle, go first: they were written
        // first.
        if (holder != nullptr && !FlushHeld(share)) {
            return false;
        }
        if (count >= kLargestHeldWrite) {
            uint32_t moved = 0;
            const bool ok = SystemWriteAt(cache->record, cache->position, bytes, count, &moved);
            if (moved > 0) {
                share->writes.fetch_add(1, std::memory_order_release);
            }
            cache->position += moved;
            *done = moved;
            return ok;
        }
        // A new span, placed in the buffer as the file's unit of the buffer's size around the
        // position would be.
        cache->start = cache->position;
        cache->at = static_cast<uint32_t>(cache->position % kBufferBytes);
        cache->filled = 0;
        share->holder.store(cache, std::memory_order_release);
    }
    const uint32_t room = kBufferBytes - cache->at - cache->filled;
    const uint32_t first = std::min(count, room);
    std::memcpy(cache->bytes + cache->at + cache->filled, bytes, first);
    cache->filled += first;
    if (first == count) {
        cache->position += count;
        *done = count;
        return true;
    }
    // The span now ends where the buffer does, at a boundary of the file's units: it is handed
    // on whole, which the system takes fastest, and the rest of the write starts the next one.
    const uint32_t before = cache->filled - first;
    if (!FlushHeld(share)) {
        // FlushHeld kept what did not reach the file.
        const uint32_t reached = before + first - cache->filled;
        if (reached <= before) {
            cache->filled -= first; // none of this write reached the file: it is taken back
            if (cache->filled == 0) {
                share->holder.store(nullptr, std::memory_order_release);
            }
            return false;
        }
        // Part of this write reached the file, as on a disk that filled part way; the rest of
        // it goes, and the write reports what reached the file.
        cache->filled = 0;
        share->holder.store(nullptr, std::memory_order_release);
        cache->position += reached - before;
        *done = reached - before;
        return false;
    }
    cache->position += first;
    cache->start = cache->position;
    cache->at = 0;
    cache->filled = count - first;
    std::memcpy(cache->bytes, bytes + first, cache->filled);
    share->holder.store(cache, std::memory_order_release);
    cache->position += cache->filled;
    *done = count;
    return true;
}

bool CacheFlush(FileShare* share) {
    if (share->holder.load(std::memory_order_acquire) == nullptr) {
        return true;
    }
    LockHeld held(&share->lock);
    return FlushHeld(share);
}

bool CacheFlushOwn(FileCache* cache) {
    FileShare* share = cache->share;
    // Only this handle's thread makes it the holder, so the answer cannot turn to yes meanwhile.
    if (share->holder.load(std::memory_order_acquire) != cache) {
        return true;
    }
    LockHeld held(&share->lock);
    return share->holder.load(std::memory_order_relaxed) != cache || FlushHeld(share);
}

bool CacheHolds(const FileShare* share) {
    return share->holder.load(std::memory_order_acquire) != nullptr;
}

void CacheDropHeld(FileCache* cache, int64_t from) {
    FileShare* share = cache->share;
    if (share->holder.load(std::memory_order_acquire) != cache) {
        return;
    }
    LockHeld held(&share->lock);
    if (share->holder.load(std::memory_order_relaxed) != cache ||
        from >= cache->start + cache->filled) {
        return;
    }
    // Nothing of the dropped bytes reached the system: the windows of the file stay current.
    cache->filled = from > cache->start ? static_cast<uint32_t>(from - cache->start) : 0;
    if (cache->filled == 0) {
        share->holder.store(nullptr, std::memory_order_release);
    }
}

bool CacheClose(FileCache* cache) {
    FileShare* share = cache->share;
    if (share->holder.load(std::memory_order_acquire) != cache) {
        return true;
    }
    LockHeld held(&share->lock);
    if (share->holder.load(std::memory_order_relaxed) != cache || FlushHeld(share)) {
        return true;
    }
    cache->filled = 0;
    share->holder.store(nullptr, std::memory_order_release);
    return false;
}

bool CacheEnd(FileCache* cache, int64_t* end) {
    FileShare* share = cache->share;
    if (share->holder.load(std::memory_order_acquire) == nullptr) {
        return SystemSize(cache->record, end);
    }
    // Asked with the lock held, so that no hand-over falls between the size and the held end.
    LockHeld held(&share->lock);
    if (!SystemSize(cache->record, end)) {
        return false;
    }
    if (const FileCache* holder = share->holder.load(std::memory_order_relaxed)) {
        *end = std::max(*end, holder->start + holder->filled);
    }
    return true;
}

void CacheTruncatedLocked(FileShare* share) {
    if (FileCache* holder = share->holder.load(std::memory_order_relaxed)) {
        holder->filled = 0;
        share->holder.store(nullptr, std::memory_order_release);
    }
    share->writes.fetch_add(1, std::memory_order_release);
}

} // namespace plat::detail
