// fuzz_page_handles.cpp - libFuzzer target: up to three page handles on one document over the
// scripted table, opened, used and closed in the order the input chooses, with document closes
// and reopens between them and at most one injected fault per run. After every call: every
// handle the host holds is still open (the sanitizers see any use of a freed one), every page
// closed is gone, and a document close closes exactly the pages held - whatever failed.
//
// Input: a control byte (bit 0: an existing page or a new document; fault kind in bits 2-3),
// the fault's call number and detail, then the operations.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_script.h"

using fuzzscript::Fault;

namespace {

const char* const kName = "handles.pda";
constexpr size_t kMostHeld = 3;

void WriteExistingPage(vektest::ScriptedIo& io, uint32_t size) {
    PdaDocument* writer = fuzzscript::NewDocument(io, kName);
    Require(writer != nullptr && VekPdaDocOpen(writer) == 0);
    PdaPage* page = nullptr;
    Require(VekPdaPageOpen(writer, &page, 1, 1) == 0);
    const std::string data = fuzzscript::Pattern(size, 5);
    Require(VekPdaPageWrite(page, data.data(), static_cast<int32_t>(size)) ==
            static_cast<int32_t>(size));
    VektTagSetValue(VektTagListFind(VekPdaPageTags(page), TAG_COMPRESSION), 3);
    Require(VekPdaPageClose(page) == 0);
    VekPdaFree(writer);
}

// A page the host holds: the handle, its tag list and how it was opened.
struct Held {
    PdaPage* page;
    TagList tags;
    bool writes;
};

class Handles {
  public:
    explicit Handles(PdaDocument* document) : document_(document) {}

    // Every handle held is still open in the driver.
    void Check() const {
        for (const Held& held : held_) {
            TagList tags = nullptr;
            Require(fuzzscript::PageAlive(held.page, &tags) && tags == held.tags);
        }
    }

    void Open(uint8_t how) {
        if (held_.size() >= kMostHeld) {
            return;
        }
        PdaPage* page = nullptr;
        const int32_t number = static_cast<int32_t>(how % 3) - 1;
        const uint32_t flags = (how / 3) % 2;
        if (VekPdaPageOpen(document_, &page, number, flags) == 0) {
            Require(page != nullptr);
            held_.push_back({page, VekPdaPageTags(page), flags != 0});
        } else {
            Require(page == nullptr);
        }
    }

    const Held* Pick(uint8_t which) const {
        return held_.empty() ? nullptr : &held_[which % held_.size()];
    }

    void Close(uint8_t which) {
        const Held* held = Pick(which);
        if (held == nullptr) {
            return;
        }
        const Held page = *held;
        held_.erase(held_.begin() + (held - held_.data()));
        Require(VekPdaPageClose(page.page) <= 0); // gone whatever the result
        Require(fuzzscript::ListGone(page.tags));
    }

    void Read(uint8_t which, uint8_t size) {
        const Held* held = Pick(which);
        if (held == nullptr) {
            return;
        }
        const int32_t count = size < 128 ? size % 40 : (size - 127) * 128;
        std::vector<char> buffer(static_cast<size_t>(count) + 1);
        const int32_t got = VekPdaPageRead(held->page, buffer.data(), count);
        Require(got == -1 || (got >= 0 && got <= count));
        Require(got >= 0 || VekPdaError(document_) < 0);
    }

    void Write(uint8_t which, uint32_t size) {
        const Held* held = Pick(which);
        if (held == nullptr || !held->writes) {
            return;
        }
        const std::string data = fuzzscript::Pattern(size % 5000, size);
        const int32_t count = static_cast<int32_t>(data.size());
        const int32_t got = VekPdaPageWrite(held->page, data.data(), count);
        Require(got == -1 || got == count);
        Require(got >= 0 || VekPdaError(document_) < 0);
    }

    void Reset(uint8_t which) {
        if (const Held* held = Pick(which)) {
            Require(VekPdaPageReset(held->page) == 0);
        }
    }

    void ChangeWidth(uint8_t which, uint32_t value) {
        if (const Held* held = Pick(which)) {
            VektTagSetValue(VektTagListFind(held->tags, TAG_IMAGE_WIDTH), value);
        }
    }

    // Document close closes every page the host holds, and only those.
    void CloseDocument() {
        Require(fuzzscript::DocumentClosed(document_));
        for (const Held& held : held_) {
            Require(fuzzscript::ListGone(held.tags));
        }
        held_.clear();
    }

  private:
    PdaDocument* document_;
    std::vector<Held> held_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzscript::Script script(data, size);
    const uint8_t control = script.Byte();
    const int nth = 1 + script.Byte();
    const uint8_t detail = script.Byte();
    vektest::ScriptedIo io;
    if ((control & 1) == 0) {
        WriteExistingPage(io, script.Word() % 5000);
    }
    PdaDocument* document = fuzzscript::NewDocument(io, kName);
    Require(document != nullptr);
    fuzzscript::Arm(io, static_cast<Fault>((control >> 2) & 3), nth, detail);
    Handles handles(document);
    VekPdaDocOpen(document);
    for (int ops = 0; ops < 64 && !script.AtEnd(); ++ops) {
        const uint8_t op = script.Byte();
        const uint8_t arg = script.Byte();
        switch (op % 8) {
        case 0:
        case 1:
            handles.Open(arg);
            break;
        case 2:
            handles.Close(arg);
            break;
        case 3:
            handles.Read(arg, script.Byte());
            break;
        case 4:
            handles.Write(arg, script.Word());
            break;
        case 5:
            handles.Reset(arg);
            break;
        case 6:
            handles.ChangeWidth(arg, script.Word());
            break;
        default:
            handles.CloseDocument();
            if (arg % 2 == 0) {
                VekPdaDocOpen(document);
            }
            break;
        }
        handles.Check();
    }
    VekPdaFree(document);
    fuzzscript::RequireStreamsClosed(io);
    return 0;
}
