// tiff_support.cpp - libtiff's client procedures for memory images and its per-handle message
// handlers.
#include "tiff_support.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace vektools {

namespace {

// Connects libtiff to data held in memory and collects its messages for each handle instead of
// printing them. Each open function builds temporary options with the two message handlers, then
// gives libtiff a set of callbacks or a file. A MemoryImage is one growing byte array; a
// SplitImage is a head, a strip and a tail addressed as one file, where strip bytes being written
// go to a sink and are not kept. The image and the messages are used through plain pointers, so
// both must outlive the handle.
std::string Format(const char* module, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    return module != nullptr && *module != 0 ? std::string(module) + ": " + text : text;
}

// `user` is the TiffMessages pointer registered in Options.
int OnError(TIFF*, void* user, const char* module, const char* format, va_list args) {
    static_cast<TiffMessages*>(user)->errors.push_back(Format(module, format, args));
    return 1; // handled: nothing reaches the global handler
}

int OnWarning(TIFF*, void* user, const char* module, const char* format, va_list args) {
    static_cast<TiffMessages*>(user)->warnings.push_back(Format(module, format, args));
    return 1;
}

// Options that route the handle's messages into `messages`.
struct Options {
    // The options are needed only during the open call, since libtiff copies the handlers into the
    // new handle. The messages object is still written to afterwards.
    explicit Options(TiffMessages* messages) : options(TIFFOpenOptionsAlloc()) {
        TIFFOpenOptionsSetErrorHandlerExtR(options, OnError, messages);
        TIFFOpenOptionsSetWarningHandlerExtR(options, OnWarning, messages);
    }
    ~Options() { TIFFOpenOptionsFree(options); }
    // A copy would free the same options twice.
    Options(const Options&) = delete;
    Options& operator=(const Options&) = delete;
    TIFFOpenOptions* options;
};

MemoryImage* ImageOf(thandle_t handle) {
    return static_cast<MemoryImage*>(handle);
}

tmsize_t MemoryRead(thandle_t handle, void* buffer, tmsize_t size) {
    MemoryImage* image = ImageOf(handle);
    // A seek may have put the position past the end. Returning here also keeps the subtraction
    // below from wrapping.
    if (image->position >= image->bytes.size()) {
        return 0;
    }
    const uint64_t available = image->bytes.size() - image->position;
    // A short read near the end is normal: with 10 bytes, position 8 and size 4, two bytes are
    // copied and the position becomes 10.
    const uint64_t n =
        static_cast<uint64_t>(size) < available ? static_cast<uint64_t>(size) : available;
    std::memcpy(buffer, image->bytes.data() + image->position, n);
    image->position += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t MemoryWrite(thandle_t handle, void* buffer, tmsize_t size) {
    MemoryImage* image = ImageOf(handle);
    const uint64_t end = image->position + static_cast<uint64_t>(size);
    // Writing past the end grows the array, and a gap left by a seek is filled with zeros. Writing
    // inside it overwrites, which libtiff needs to patch offsets it wrote earlier.
    if (end > image->bytes.size()) {
        image->bytes.resize(end);
    }
    std::memcpy(image->bytes.data() + image->position, buffer, static_cast<size_t>(size));
    image->position = end;
    return size;
}

toff_t MemorySeek(thandle_t handle, toff_t offset, int whence) {
    MemoryImage* image = ImageOf(handle);
    uint64_t base = 0;
    if (whence == SEEK_CUR) {
        base = image->position;
    } else if (whence == SEEK_END) {
        base = image->bytes.size();
    }
    // The offset is unsigned, so a negative one arrives wrapped and the addition wraps back: 100
    // plus 2^64 - 4 gives 96. The result is not held to the image's size.
    image->position = base + offset;
    return image->position;
}

// The bytes belong to whoever opened the image and stay available after the handle is closed.
int MemoryClose(thandle_t) {
    return 0;
}

toff_t MemorySize(thandle_t handle) {
    return ImageOf(handle)->bytes.size();
}

int MemoryMap(thandle_t, void**, toff_t*) {
    return 0; // no mapping: libtiff reads through MemoryRead
}

void MemoryUnmap(thandle_t, void*, toff_t) {}

SplitImage* SplitOf(thandle_t handle) {
    return static_cast<SplitImage*>(handle);
}

uint64_t SplitSize(const SplitImage& image) {
    return image.head.size() + image.stripSize + image.tail.size();
}

// Writes into `to` at `at`, growing it (a gap is zero-filled).
void Place(std::vector<uint8_t>& to, uint64_t at, const uint8_t* bytes, size_t size) {
    if (at + size > to.size()) {
        to.resize(at + size);
    }
    std::memcpy(to.data() + at, bytes, size);
}

tmsize_t SplitRead(thandle_t handle, void* buffer, tmsize_t size) {
    SplitImage* image = SplitOf(handle);
    auto* out = static_cast<uint8_t*>(buffer);
    const uint64_t stripEnd = image->head.size() + image->stripSize;
    // The end is cut to the total size, so a read at or past it returns 0.
    const uint64_t end = std::min<uint64_t>(SplitSize(*image), image->position + size);
    tmsize_t done = 0;
    // Each turn copies up to the end of one region. With a head of 8, a strip of 100 and a tail,
    // reading 20 bytes at 100 takes 8 from the strip and then 12 from the tail.
    while (image->position < end) {
        const uint64_t at = image->position;
        const uint8_t* from = nullptr;
        uint64_t available = 0;
        if (at < image->head.size()) {
            from = image->head.data() + at;
            available = image->head.size() - at;
        } else if (at < stripEnd) {
            if (image->strip == nullptr) {
                return -1; // a layout whose strip is elsewhere
            }
            from = image->strip + (at - image->head.size());
            available = stripEnd - at;
        } else {
            from = image->tail.data() + (at - stripEnd);
            available = SplitSize(*image) - at;
        }
        const uint64_t n = std::min(available, end - at);
        std::memcpy(out + done, from, n);
        done += static_cast<tmsize_t>(n);
        image->position += n;
    }
    return done;
}

tmsize_t SplitWrite(thandle_t handle, void* buffer, tmsize_t size) {
    SplitImage* image = SplitOf(handle);
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    const auto n = static_cast<size_t>(size);
    const uint64_t at = image->position;
    const uint64_t stripEnd = image->head.size() + image->stripSize;
    // Strip bytes are accepted only as an unbroken append. The first one lands where the head
    // ends, since stripSize is still 0 then.
    if (image->inStrip && at == stripEnd) {
        try {
            // Without a sink the bytes are only counted, so the layout comes out the same with
            // nothing delivered.
            if (image->stripSink) {
                image->stripSink(bytes, n);
            }
        } catch (...) {
            // The exception is kept in the image while libtiff sees a failed write; neither
            // stripSize nor the position moves.
            image->failure = std::current_exception(); // nothing is thrown through libtiff
            return -1;
        }
        // Growing the strip moves the tail's start along with it, as tail offsets are taken from
        // stripEnd.
        image->stripSize += n;
    } else if (image->stripSize == 0 || at + n <= image->head.size()) {
        // Once strip bytes exist, a write must lie wholly inside the head. With a head of 8 and a
        // strip of 100, four bytes at 4 patch the head, while a write at 108 after the strip is
        // over goes to tail offset 0.
        Place(image->head, at, bytes, n); // the head grows only until the strip begins
    } else if (at >= stripEnd) {
        Place(image->tail, at - stripEnd, bytes, n);
    } else {
        return -1; // into the strip, whose bytes are not kept
    }
    image->position = at + n;
    return size;
}

toff_t SplitSeek(thandle_t handle, toff_t offset, int whence) {
    SplitImage* image = SplitOf(handle);
    // A seek before the first strip byte does not end the strip; only one after some bytes have
    // been written does.
    if (image->stripSize > 0) {
        image->inStrip = false; // libtiff appends a strip without seeking: it is over
    }
    uint64_t base = 0;
    if (whence == SEEK_CUR) {
        base = image->position;
    } else if (whence == SEEK_END) {
        base = SplitSize(*image);
    }
    image->position = base + offset;
    return image->position;
}

toff_t SplitFileSize(thandle_t handle) {
    return SplitSize(*SplitOf(handle));
}

} // namespace

std::string TiffMessages::First(const std::string& otherwise) const {
    // An error is preferred even when a warning came before it.
    if (!errors.empty()) {
        return errors.front();
    }
    if (!warnings.empty()) {
        return warnings.front();
    }
    return otherwise;
}

TiffHandle OpenMemoryTiff(MemoryImage* image, const char* mode, TiffMessages* messages) {
    Options options(messages);
    image->position = 0;
    // The handle is null when libtiff cannot open the image, and the reason is then in `messages`.
    // The name "memory" is only a label.
    return TiffHandle(TIFFClientOpenExt("memory", mode, image, MemoryRead, MemoryWrite, MemorySeek,
                                        MemoryClose, MemorySize, MemoryMap, MemoryUnmap,
                                        options.options));
}

TiffHandle OpenSplitTiff(SplitImage* image, const char* mode, TiffMessages* messages) {
    Options options(messages);
    image->position = 0;
    // The close and mapping callbacks can be shared with MemoryImage because they ignore their
    // handle, which here points to a SplitImage.
    return TiffHandle(TIFFClientOpenExt("memory", mode, image, SplitRead, SplitWrite, SplitSeek,
                                        MemoryClose, SplitFileSize, MemoryMap, MemoryUnmap,
                                        options.options));
}

TiffHandle OpenDescriptorTiff(int fd, const std::string& name, const char* mode,
                              TiffMessages* messages) {
    Options options(messages);
    // On success the handle takes over the descriptor and closes it; on failure it stays with the
    // caller.
    return TiffHandle(TIFFFdOpenExt(fd, name.c_str(), mode, options.options));
}

TiffHandle OpenFileTiff(const std::string& path, const char* mode, TiffMessages* messages) {
    Options options(messages);
    return TiffHandle(TIFFOpenExt(path.c_str(), mode, options.options));
}

} // namespace vektools
