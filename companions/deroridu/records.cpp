// records.cpp - a tag's stored bytes and a list's tag array: growing them and clearing them for
// a record's reuse.
#include "records.h"

#include <cstring>
#include <new>

namespace deroridu {

void TagBytes::grow(size_t bytes, size_t filled) {
    if (bytes <= size_) {
        return;
    }
    if (bytes > capacity_) {
        // Doubling, so that a tag extended an element at a time copies its bytes rarely.
        const size_t capacity = bytes > 2 * capacity_ ? bytes : 2 * capacity_;
        auto* larger = new uint8_t[capacity]; // may throw, with nothing changed
        std::memcpy(larger, data(), size_);
        delete[] heap_;
        heap_ = larger;
        capacity_ = capacity;
    }
    if (filled > size_) {
        std::memset(data() + size_, 0, (filled < bytes ? filled : bytes) - size_);
    }
    size_ = bytes;
}

void TagBytes::replace(size_t bytes, size_t filled) {
    if (bytes > capacity_) {
        auto* larger = new uint8_t[bytes]; // may throw, with nothing changed
        delete[] heap_;
        heap_ = larger;
        capacity_ = bytes;
    }
    std::memset(data(), 0, filled < bytes ? filled : bytes);
    size_ = bytes;
}

void TagBytes::releaseHeap() noexcept {
    // The in-place bytes may still hold what was stored before the move to the heap.
    delete[] heap_;
    heap_ = nullptr;
    capacity_ = kInPlace;
    std::memset(inPlace_, 0, kInPlace);
}

void TagBytes::clearInPlace() noexcept {
    std::memset(inPlace_, 0, size_);
}

void TagArray::enlarge() {
    if (capacity_ > UINT32_MAX / 2) {
        throw std::bad_alloc();
    }
    auto* larger = new VektTagRecord*[2 * capacity_]; // may throw, with nothing changed
    std::memcpy(larger, items_, size_ * sizeof(VektTagRecord*));
    if (items_ != inPlace_) {
        delete[] items_;
    }
    items_ = larger;
    capacity_ *= 2;
}

void TagArray::releaseHeap() noexcept {
    // The in-place pointers may still name the first tags, from before the move to the heap.
    delete[] items_;
    items_ = inPlace_;
    capacity_ = kInPlace;
    std::memset(inPlace_, 0, sizeof inPlace_);
}

} // namespace deroridu
