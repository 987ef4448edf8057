// records.h - the records behind the host library's handles: a tag with its stored elements and
// a tag list with its tags. Each can be put back into the state of a new record, so that the
// registry (host_state.h) can hand it out again.
#pragma once

#include <cstddef>
#include <cstdint>

#include "deroridu.h"

namespace deroridu {

// A tag's stored elements: up to kInPlace bytes in the record itself, more on the heap. New
// bytes are zero, and cleared bytes keep nothing of what was stored.
class TagBytes {
  public:
    TagBytes() = default;
    ~TagBytes() { delete[] heap_; }
    TagBytes(const TagBytes&) = delete;
    TagBytes& operator=(const TagBytes&) = delete;

    size_t size() const { return size_; }
    uint8_t* data() { return heap_ != nullptr ? heap_ : inPlace_; }
    const uint8_t* data() const { return heap_ != nullptr ? heap_ : inPlace_; }
    // Grows to `bytes`, for the caller to store bytes from `filled` to the end: the new bytes
    // before `filled` are zero, those after it are not yet set. May throw std::bad_alloc,
    // leaving the bytes as they were.
    void grow(size_t bytes, size_t filled);
    // `bytes` bytes in place of the old ones, for the caller to store bytes from `filled` to the
    // end: those before `filled` are zero. May throw std::bad_alloc, leaving the bytes as they
    // were.
    void replace(size_t bytes, size_t filled);
    // No bytes, as new: the heap block released.
    void clear() noexcept {
        if (heap_ != nullptr) {
            releaseHeap();
        } else if (size_ != 0) {
            clearInPlace();
        }
        size_ = 0;
    }

  private:
    void releaseHeap() noexcept;
    void clearInPlace() noexcept;
    // A file name of typical length (79 narrow characters, 39 wide ones, with the NUL) needs no
    // heap block. 80 bytes make a 152-byte tag record on 64-bit builds, in the same 160-byte
    // heap chunk of the C library that 72 would take.
    static constexpr size_t kInPlace = 80;
    uint8_t* heap_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = kInPlace;
    uint8_t inPlace_[kInPlace] = {};
};

// The tags of a list in the order added: the usual 16 (a page's or a document's) in the record
// itself, more on the heap.
class TagArray {
  public:
    TagArray() = default;
    ~TagArray() {
        if (items_ != inPlace_) {
            delete[] items_;
        }
    }
    TagArray(const TagArray&) = delete;
    TagArray& operator=(const TagArray&) = delete;

    uint32_t size() const { return size_; }
    VektTagRecord* operator[](uint32_t index) const { return items_[index]; }
    VektTagRecord* const* begin() const { return items_; }
    VektTagRecord* const* end() const { return items_ + size_; }
    bool hasRoom() const { return size_ != capacity_; }
    // Appends when hasRoom().
    void pushInRoom(VektTagRecord* tag) { items_[size_++] = tag; }
    // Appends. May throw std::bad_alloc, leaving the array as it was.
    void push(VektTagRecord* tag) {
        if (size_ == capacity_) {
            enlarge(); // may throw
        }
        items_[size_++] = tag;
    }
    // Hands each tag to `take` in order and forgets it: afterwards the array is as new, with
    // no pointer to a former tag kept, so that a record waiting for reuse does not make a
    // leaked tag reachable for a leak checker.
    template <typename Take>
    void drain(Take take) noexcept {
        VektTagRecord** const items = items_;
        const uint32_t size = size_;
        for (uint32_t i = 0; i < size; ++i) {
            take(items[i]);
            items[i] = nullptr;
        }
        if (items_ != inPlace_) {
            releaseHeap();
        }
        size_ = 0;
    }

  private:
    static constexpr uint32_t kInPlace = 16;
    void enlarge();
    void releaseHeap() noexcept;
    VektTagRecord** items_ = inPlace_;
    uint32_t size_ = 0;
    uint32_t capacity_ = kInPlace;
    VektTagRecord* inPlace_[kInPlace] = {};
};

} // namespace deroridu

// A tag. `heldType` is the kind of the stored elements: the creation type, except that a text
// tag holds whichever text kind was stored last.
struct VektTagRecord {
    uint32_t number = 0;
    uint32_t type = 0;
    uint32_t heldType = 0;
    uint32_t flags = 0;
    uint32_t slot = 0; // its entry's slot in its shard's table, under the shard's lock
    VekTagValue value = 0;
    VektTagListRecord* owner = nullptr;
    VektTagRecord* nextFree = nullptr; // in a pool of the registry: the next record there
    deroridu::TagBytes data;

    // Back to a new tag's state but for number and types, which creation sets.
    void reset() noexcept {
        flags = 0;
        value = 0;
        owner = nullptr;
        data.clear();
    }
};

// A tag list; it owns every tag in it.
struct VektTagListRecord {
    deroridu::TagArray tags;
    VektTagListRecord* nextFree = nullptr; // in a pool of the registry: the next record there
    uint32_t slot = 0; // its entry's slot in its shard's table, under the shard's lock
};
