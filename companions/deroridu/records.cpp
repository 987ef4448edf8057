// records.cpp - a tag's stored bytes and a list's tag array: growing them.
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

} // namespace deroridu
