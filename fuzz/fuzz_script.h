// fuzz_script.h - what the scripted fuzz targets share: the input read as a script of small
// numbers, the one fault a run may inject into the scripted table, and the stop that keeps an
// input whose run broke a promise of the driver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "deroridu.h"
#include "scripted_io.h"
#include "vekpda.h"

namespace fuzzscript {

// A broken promise of the driver: say which, and stop here so that the fuzzer keeps the input.
inline void RequireAt(bool holds, const char* what, int line) {
    if (!holds) {
        std::fprintf(stderr, "broken promise at line %d: %s\n", line, what);
        std::abort();
    }
}
#define Require(holds) ::fuzzscript::RequireAt((holds), #holds, __LINE__)

// With VEK_FUZZ_TRACE set, each step of a run is told on standard error: how a finding is
// read when it is replayed.
template <typename... Args>
void Trace(const char* format, Args... args) {
    static const bool on = std::getenv("VEK_FUZZ_TRACE") != nullptr;
    if (on) {
        std::fprintf(stderr, format, args...);
        std::fputc('\n', stderr);
    }
}

// The input as a stream of bytes; past its end every read gives 0.
class Script {
  public:
    Script(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool AtEnd() const { return at_ >= size_; }
    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint32_t Word() {
        const uint32_t low = Byte();
        return low | static_cast<uint32_t>(Byte()) << 8;
    }
    uint32_t Long() { return Word() | Word() << 16; }
    // The bytes not read yet.
    std::vector<uint8_t> Rest() {
        std::vector<uint8_t> rest(data_ + (at_ < size_ ? at_ : size_), data_ + size_);
        at_ = size_;
        return rest;
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

enum class Fault { kNone, kFailCall, kShortTransfer, kWrongSeek };

// Arms the run's one fault on the table: the nth call of any slot fails, the nth Read or Write
// moves fewer bytes (a short write then fails as a full disk does), or the nth Seek lands
// elsewhere and says so.
inline void Arm(vektest::ScriptedIo& io, Fault fault, int nth, uint8_t detail) {
    switch (fault) {
    case Fault::kNone:
        break;
    case Fault::kFailCall:
        io.FailCallNumber(nth, detail % 2 == 0 ? -7001 : ERR_READ_SHORT);
        break;
    case Fault::kShortTransfer:
        if (detail % 2 == 0) {
            io.ShortRead(nth, detail / 2 % 4);
        } else {
            io.ShortWrite(nth, detail / 2 % 4);
        }
        break;
    case Fault::kWrongSeek:
        io.WrongSeek(nth, detail);
        break;
    }
}

// Bytes that depend on where they are written, so that misplaced data shows.
inline std::string Pattern(size_t count, uint32_t seed) {
    std::string out(count, '\0');
    uint32_t state = seed * 2654435761u + 7u;
    for (char& c : out) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    return out;
}

// A document on the scripted table, named for it.
inline PdaDocument* NewDocument(vektest::ScriptedIo& io, const char* name) {
    PdaDocument* document = nullptr;
    if (VekPdaNew(&document) != 0) {
        return nullptr;
    }
    io.Install(document);
    const std::string text(name);
    VektTagSetData(VektTagListFind(VekPdaDocTags(document), TAG_FILE_NAME), 0, VEKT_TYPE_ASCII,
                   static_cast<uint32_t>(text.size()), text.data());
    return document;
}

// True while the page is one the driver holds open: its tag list is alive in the host library,
// which refuses a freed handle. Reaching a freed page record here is what the sanitizers catch.
inline bool PageAlive(PdaPage* page, TagList* tags) {
    *tags = VekPdaPageTags(page);
    return VektTagListCount(*tags) >= 0;
}

// A tag list the driver destroyed with its page.
inline bool ListGone(TagList tags) {
    return VektTagListCount(tags) == VEKT_ERR_INVALID;
}

// Every stream the driver opened is closed, but those whose Close the table refused: the
// driver lets such a stream go, and the table keeps it.
inline void RequireStreamsClosed(const vektest::ScriptedIo& io) {
    int refused = 0;
    for (const vektest::IoCall& call : io.CallsOf(vektest::IoSlot::Close)) {
        refused += call.result < 0 && call.handle > 0 ? 1 : 0;
    }
    Require(io.OpenStreams() <= refused);
}

// Document close returns 0, or the failure of the table's Close, which it records.
inline bool DocumentClosed(PdaDocument* document) {
    const int32_t status = VekPdaDocClose(document);
    return status == 0 || (status < 0 && VekPdaError(document) == status);
}

// The open flags of a document's tag list.
inline void SetOpenFlags(PdaDocument* document, VekTagValue flags) {
    VektTagSetValue(VektTagListFind(VekPdaDocTags(document), TAG_OPEN_FLAGS), flags);
}

} // namespace fuzzscript
