// fuzz_page_ops.cpp - libFuzzer target: a script of page operations on one document over the
// scripted table - page opens for reading and writing, reads of chosen sizes, resets, fetches of
// stream-held tag data, writes, tag changes, closes, reopens - with at most one injected fault
// or short transfer per run. After every call the driver's promises are checked against a model
// of what the file must hold:
//   - a page opened for reading changes no byte outside its header line;
//   - reads deliver the page's data in order, and a fetch the bytes at its position;
//   - a fault-free write reads back byte-exact, with the description the header can carry;
//   - after a failure the file still reads back up to the last successful write.
//
// Input: a control byte (scenario in bits 0-1: an existing page written by the driver, a new
// document, or the input's last bytes as the file; fault kind in bits 2-3), the fault's call
// number and detail, then the operations.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_script.h"

using fuzzscript::Fault;

namespace {

const char* const kName = "ops.pda";

// A description as the tags give it, positions and sizes in picture elements.
struct Description {
    uint32_t compression, x, y, width, height, xResolution, fillOrder;
    bool operator==(const Description& o) const {
        return compression == o.compression && x == o.x && y == o.y && width == o.width &&
               height == o.height && xResolution == o.xResolution && fillOrder == o.fillOrder;
    }
    bool operator!=(const Description& o) const { return !(*this == o); }
};

constexpr Description kDefaults{1, 0, 0, 2560, 0, 300, 1};
constexpr uint64_t kFiveDigits = 99999;

uint32_t Value(TagList tags, uint32_t number) {
    VekTagValue value = 0;
    VektTagGetValue(VektTagListFind(tags, number), &value);
    return static_cast<uint32_t>(value);
}

uint32_t Resolution(TagList tags, uint32_t number) {
    uint32_t pair[2] = {0, 1};
    VektTagGetData(VektTagListFind(tags, number), 0, VEKT_TYPE_RATIONAL, 1, pair);
    return pair[1] > 1 ? pair[0] / pair[1] : pair[0];
}

Description DescriptionOf(TagList tags) {
    return {Value(tags, TAG_COMPRESSION),  Value(tags, TAG_X_POSITION),
            Value(tags, TAG_Y_POSITION),   Value(tags, TAG_IMAGE_WIDTH),
            Value(tags, TAG_IMAGE_LENGTH), Resolution(tags, TAG_X_RESOLUTION),
            Value(tags, TAG_FILL_ORDER)};
}

// What a header written for the wanted description carries, on its own terms: the multiplier
// brought to 1..99, positions to five digits, sizes exact; false when a size does not fit, in
// which case nothing is written.
bool Carried(const Description& wanted, Description* carried) {
    uint32_t m = wanted.xResolution != 0 ? 1200 / wanted.xResolution : 100;
    m = std::min<uint32_t>(std::max<uint32_t>(m, 1), 99);
    if (uint64_t{wanted.width} * m > kFiveDigits || uint64_t{wanted.height} * m > kFiveDigits) {
        return false;
    }
    auto position = [m](uint32_t v) {
        return static_cast<uint32_t>(std::min<uint64_t>(uint64_t{v} * m, kFiveDigits) / m);
    };
    *carried = {wanted.compression,
                position(wanted.x),
                position(wanted.y),
                wanted.width,
                wanted.height,
                1200 / m,
                wanted.fillOrder == 1 ? 1u : 2u};
    return true;
}

bool HasKind(uint32_t compression) {
    return compression == 1 || compression == 3 || compression == 4;
}

// The page's data read to its end in the given request size. A read that meets damage fails
// as a whole, so the request is halved until single bytes fail: what the data holds up to the
// damage is read. False when the end marker was not reached.
bool ReadToEnd(PdaPage* page, int32_t request, std::string* out) {
    std::vector<char> buffer(static_cast<size_t>(request));
    for (;;) {
        const int32_t got = VekPdaPageRead(page, buffer.data(), request);
        if (got < 0 && request > 1) {
            request /= 2;
            continue;
        }
        if (got < 0) {
            return false;
        }
        out->append(buffer.data(), static_cast<size_t>(got));
        if (got < request) {
            return true;
        }
    }
}

class Run {
  public:
    Run(fuzzscript::Script& script, int scenario, Fault fault)
        : script_(script), scenario_(scenario), fault_(fault) {}

    void Setup(const std::vector<uint8_t>& rawFile) {
        hasHeader_ = scenario_ != 1;
        if (scenario_ == 2) {
            io_.files[kName] = rawFile;
            dataKnown_ = false;
        } else if (scenario_ != 1) {
            WriteExistingPage();
        }
        document_ = fuzzscript::NewDocument(io_, kName);
        Require(document_ != nullptr);
        original_ = FileBytes();
        MarkHeaderLines();
    }

    std::vector<uint8_t> FileBytes() const {
        const auto found = io_.files.find(kName);
        return found != io_.files.end() ? found->second : std::vector<uint8_t>();
    }

    void Arm(int nth, uint8_t detail) { fuzzscript::Arm(io_, fault_, nth, detail); }

    void Operate() {
        Open();
        for (int ops = 0; ops < 48 && !script_.AtEnd(); ++ops) {
            const int op = script_.Byte() % 9;
            switch (op) {
            case 0:
                OpenPage(false);
                break;
            case 1:
                OpenPage(true);
                break;
            case 2:
                Read();
                break;
            case 3:
                Write();
                break;
            case 4:
                if (page_ != nullptr) {
                    Require(VekPdaPageReset(page_) == 0);
                    cursor_ = 0;
                }
                break;
            case 5:
                GetData();
                break;
            case 6:
                ChangeTag();
                break;
            case 7:
                ClosePage();
                break;
            default:
                ClosePage();
                Require(fuzzscript::DocumentClosed(document_));
                Open();
                break;
            }
            CheckUntouched();
        }
    }

    // Closes what is open without faults and reads the file back through a new document.
    void Finish() {
        io_.ClearFaults();
        ClosePage();
        Require(VekPdaDocClose(document_) == 0);
        VekPdaFree(document_);
        document_ = nullptr;
        fuzzscript::RequireStreamsClosed(io_);
        if (scenario_ == 2) {
            return; // what a malformed file reads back as is the other target's question
        }
        PdaDocument* readBack = fuzzscript::NewDocument(io_, kName);
        VektTagSetValue(VektTagListFind(VekPdaDocTags(readBack), TAG_OPEN_FLAGS), VEK_MODE_READ);
        const int32_t opened = VekPdaDocOpen(readBack);
        fuzzscript::Trace("read back: open %d", opened);
        PdaPage* page = nullptr;
        std::string data;
        bool readable = false;
        Description described{};
        if (opened == 0 && VekPdaPageOpen(readBack, &page, 1, 0) == 0) {
            described = DescriptionOf(VekPdaPageTags(page));
            readable = ReadToEnd(page, 1 + static_cast<int32_t>(script_.Byte()) * 37, &data);
            Require(VekPdaPageClose(page) <= 0);
        }
        if (dataKnown_) {
            // The description may be unknown after a header write that failed part way; the
            // page's data is what it was all the same.
            Require(descriptionKnown_ ? readable && data == expected_
                                      : !readable || data == expected_);
            Require(!descriptionKnown_ || described == onDisk_);
        } else if (!committed_.empty() && !passedOver_) {
            // After a failure: the data written up to the last successful write reads back.
            Require(data.compare(0, committed_.size(), committed_) == 0);
        }
        VekPdaFree(readBack);
        fuzzscript::RequireStreamsClosed(io_);
    }

    ~Run() {
        if (document_ != nullptr) {
            VekPdaFree(document_);
        }
    }

  private:
    // A page written fault-free by the driver, as the run's existing document.
    void WriteExistingPage() {
        PdaDocument* writer = fuzzscript::NewDocument(io_, kName);
        Require(writer != nullptr && VekPdaDocOpen(writer) == 0);
        PdaPage* page = nullptr;
        Require(VekPdaPageOpen(writer, &page, 1, 1) == 0);
        expected_ = fuzzscript::Pattern(script_.Word() % 7000, 99);
        Require(VekPdaPageWrite(page, expected_.data(), static_cast<int32_t>(expected_.size())) ==
                static_cast<int32_t>(expected_.size()));
        TagList tags = VekPdaPageTags(page);
        VektTagSetValue(VektTagListFind(tags, TAG_COMPRESSION), 4);
        VektTagSetValue(VektTagListFind(tags, TAG_IMAGE_WIDTH), 1728);
        VektTagSetValue(VektTagListFind(tags, TAG_IMAGE_LENGTH), 2200);
        Require(VekPdaPageClose(page) == 0);
        VekPdaFree(writer);
        onDisk_ = {4, 0, 0, 1728, 2200, 300, 1};
        dataKnown_ = true;
        descriptionKnown_ = true;
    }

    void Open() {
        const int32_t status = VekPdaDocOpen(document_);
        fuzzscript::Trace("document open: %d", status);
        Require(status <= 0 &&
                (status == 0 || VekPdaError(document_) == status || VekPdaError(document_) < 0));
        if (status != 0) {
            return;
        }
        if (VekPdaDocPageCount(document_) == 0) {
            wrote_ = true; // a new document: its header and page are the run's to write
        }
    }

    void OpenPage(bool writing) {
        if (page_ != nullptr) {
            return;
        }
        const int32_t number = static_cast<int32_t>(script_.Byte() % 3) - 1;
        PdaPage* page = reinterpret_cast<PdaPage*>(&page_);
        const bool unwritten = VekPdaDocPageCount(document_) == 0; // new, no page finished yet
        const bool firedBefore = io_.FaultFired();
        const int32_t status = VekPdaPageOpen(document_, &page, number, writing ? 1u : 0u);
        fuzzscript::Trace("page open %d for %s: %d", number, writing ? "writing" : "reading",
                          status);
        Require(status <= 0);
        if (writing && io_.FaultFired() != firedBefore) {
            wrote_ = true; // the provisional header may be partly written
            dataKnown_ = false;
            descriptionKnown_ = false;
        }
        if (status != 0) {
            Require(page == reinterpret_cast<PdaPage*>(&page_)); // nothing stored
            return;
        }
        page_ = page;
        pageTags_ = VekPdaPageTags(page);
        writing_ = writing;
        cursor_ = 0;
        tags_ = DescriptionOf(VekPdaPageTags(page));
        openedAs_ = tags_;
        if (writing) {
            wrote_ = true;
            pageData_.clear();
            dataEnd_ = 0;
            // Page 1, and every page of a document that has no header yet, starts afresh with
            // the provisional header; another number writes over the page data it finds. The
            // header is there from now on even after a record readers pass over, whose
            // description is no longer modelled.
            if (number == 1 || unwritten) {
                hasHeader_ = true;
                if (!passedOver_) {
                    onDisk_ = kDefaults;
                    descriptionKnown_ = true;
                }
            }
            dataKnown_ = false;
        }
        // Reads are checked on a parsed page whose data is known.
        checkReads_ = !writing && dataKnown_ && VekPdaDocPageCount(document_) == 1;
    }

    void Read() {
        if (page_ == nullptr || writing_) {
            return;
        }
        const uint8_t b = script_.Byte();
        const int32_t count = b < 192 ? b % 64 : (b - 191) * 256;
        std::vector<char> buffer(static_cast<size_t>(count) + 1);
        const int32_t got = VekPdaPageRead(page_, buffer.data(), count);
        fuzzscript::Trace("read %d: %d", count, got);
        Require(got == -1 || (got >= 0 && got <= count));
        if (got < 0) {
            Require(VekPdaError(document_) < 0);
            return;
        }
        if (checkReads_) {
            Require(expected_.compare(cursor_, static_cast<size_t>(got), buffer.data(),
                                      static_cast<size_t>(got)) == 0);
            cursor_ += static_cast<size_t>(got);
            Require(got == count || cursor_ == expected_.size());
        }
    }

    void Write() {
        if (page_ == nullptr || !writing_) {
            return;
        }
        const int32_t count = static_cast<int32_t>(script_.Word() % 6000);
        const std::string data = fuzzscript::Pattern(static_cast<size_t>(count), ++writes_);
        const int writesBefore = io_.Count(vektest::IoSlot::Write);
        const int32_t result = VekPdaPageWrite(page_, data.data(), count);
        fuzzscript::Trace("write %d at %zu: %d", count, cursor_, result);
        Require(result == -1 || result == count);
        if (result < 0) {
            Require(VekPdaError(document_) < 0);
            // What lay from the write's start on may be partly overwritten: the page's data
            // ends there now.
            if (io_.Count(vektest::IoSlot::Write) > writesBefore && cursor_ < dataEnd_) {
                dataEnd_ = cursor_;
                pageData_.resize(cursor_);
            }
            return;
        }
        if (count == 0) {
            return; // moves nothing, not even where the data ends
        }
        pageData_ = pageData_.substr(0, cursor_) + data;
        cursor_ += data.size();
        dataEnd_ = cursor_;
    }

    void GetData() {
        if (page_ == nullptr) {
            return;
        }
        Tag tag = VektTagCreate(9000, VEKT_TYPE_LONG, 0);
        if (VektTagListAdd(VekPdaPageTags(page_), tag) != 0) {
            return;
        }
        const uint32_t at = script_.Word() % 8192;
        const int32_t offset = script_.Byte() % 64;
        const int32_t count = script_.Byte() % 24;
        VektTagSetValue(tag, at);
        VektTagSetFlags(tag, VEKT_FLAG_IN_STREAM);
        uint8_t buffer[32];
        const int32_t status = VekPdaPageGetData(page_, tag, offset, VEKT_TYPE_LONG, count, buffer);
        Require(status <= 0);
        if (status == 0) {
            const std::vector<uint8_t> file = FileBytes();
            const size_t from = at + static_cast<size_t>(offset);
            Require(count == 0 ||
                    (from + static_cast<size_t>(count) <= file.size() &&
                     std::equal(buffer, buffer + count, file.begin() + static_cast<long>(from))));
        }
    }

    void ChangeTag() {
        if (page_ == nullptr) {
            return;
        }
        TagList tags = VekPdaPageTags(page_);
        const uint32_t which = script_.Byte() % 7;
        const uint32_t value = script_.Word();
        static const uint32_t kCodes[] = {1, 3, 4, 2, 0, 32773};
        switch (which) {
        case 0:
            tags_.compression = kCodes[value % 6];
            VektTagSetValue(VektTagListFind(tags, TAG_COMPRESSION), tags_.compression);
            break;
        case 1:
        case 2:
        case 3:
        case 4: {
            static const uint32_t kNumbers[] = {TAG_X_POSITION, TAG_Y_POSITION, TAG_IMAGE_WIDTH,
                                                TAG_IMAGE_LENGTH};
            uint32_t* fields[] = {&tags_.x, &tags_.y, &tags_.width, &tags_.height};
            const uint32_t v = value % 4 == 0 ? value << 8 : value % 3000; // now and then big
            *fields[which - 1] = v;
            VektTagSetValue(VektTagListFind(tags, kNumbers[which - 1]), v);
            break;
        }
        case 5: {
            const uint32_t dpi = value % 4 == 0 ? value % 2500 : 100 + value % 600;
            // A resolution of 0 is noted as a change but not taken: the page keeps the one it
            // was opened with.
            tags_.xResolution = dpi != 0 ? dpi : openedAs_.xResolution;
            changedByZero_ = dpi == 0;
            const uint32_t pair[2] = {dpi, 1};
            VektTagSetData(VektTagListFind(tags, TAG_X_RESOLUTION), 0, VEKT_TYPE_RATIONAL, 1, pair);
            break;
        }
        default:
            tags_.fillOrder = 1 + value % 2;
            VektTagSetValue(VektTagListFind(tags, TAG_FILL_ORDER), tags_.fillOrder);
            break;
        }
    }

    // What a fault-free close returns for the description the tags hold: the first thing the
    // header cannot carry, or a compression without a kind.
    static int32_t CloseStatus(const Description& d) {
        const uint64_t m = std::min<uint32_t>(
            std::max<uint32_t>(d.xResolution != 0 ? 1200 / d.xResolution : 100, 1), 99);
        if (d.width * m > kFiveDigits) {
            return ERR_WIDTH_RANGE;
        }
        if (d.height * m > kFiveDigits) {
            return ERR_HEIGHT_RANGE;
        }
        if (d.xResolution == 0 || d.xResolution > 1200 || 1200 / d.xResolution > 99) {
            return ERR_BAD_FORMAT;
        }
        if (d.x * m > kFiveDigits) {
            return ERR_WIDTH_RANGE;
        }
        if (d.y * m > kFiveDigits) {
            return ERR_HEIGHT_RANGE;
        }
        return HasKind(d.compression) ? 0 : ERR_BAD_FORMAT;
    }

    void ClosePage() {
        if (page_ == nullptr) {
            return;
        }
        const bool firedBefore = io_.FaultFired();
        const bool changed = tags_ != openedAs_ || changedByZero_;
        const size_t callsBefore = io_.Calls().size();
        const int32_t status = VekPdaPageClose(page_);
        for (size_t i = callsBefore; i < io_.Calls().size(); ++i) {
            const vektest::IoCall& call = io_.Calls()[i];
            fuzzscript::Trace("  %s %lld %lld: %d", vektest::SlotName(call.slot),
                              static_cast<long long>(call.args[0]),
                              static_cast<long long>(call.args[1]), call.result);
        }
        fuzzscript::Trace("page close: %d (changed %d, fault fired in it %d)", status, changed,
                          io_.FaultFired() != firedBefore);
        Require(status <= 0);
        Require(fuzzscript::ListGone(pageTags_));
        page_ = nullptr;
        changedByZero_ = false;
        if (writing_) {
            committed_ = pageData_.substr(0, dataEnd_);
        }
        if (io_.FaultFired() != firedBefore) {
            // The fault hit this close: the markers or the header may be off, and the page may
            // have become a record readers pass over.
            dataKnown_ = false;
            descriptionKnown_ = false;
            passedOver_ = passedOver_ || (changed && !HasKind(tags_.compression));
            return;
        }
        if (changed && !hasHeader_) {
            Require(status == ERR_BAD_FORMAT); // a new document has no header to rewrite yet
        } else if (changed) {
            if (scenario_ != 2 && !passedOver_) {
                Require(status == CloseStatus(tags_));
            }
            Description carried{};
            const bool written = Carried(tags_, &carried);
            if (written) {
                onDisk_ = carried; // a whole header line was written
                descriptionKnown_ = true;
            }
            if (written && !HasKind(tags_.compression)) {
                // Written as a record every reader passes over: what reads back is whatever
                // record follows, the page's end of document included.
                dataKnown_ = descriptionKnown_ = false;
                passedOver_ = true; // close statuses are not modelled from here on
            }
        } else if (!passedOver_) {
            Require(status == 0);
        }
        if (writing_ && !passedOver_) {
            expected_ = committed_; // the markers follow the last successful write
            dataKnown_ = scenario_ != 2;
        }
    }

    // Bytes outside the header lines of the file as found may change only in runs that write
    // a page.
    void CheckUntouched() {
        if (wrote_) {
            return;
        }
        const std::vector<uint8_t> file = FileBytes();
        Require(file.size() == original_.size());
        for (size_t i = 0; i < file.size(); ++i) {
            Require(file[i] == original_[i] || headerByte_[i]);
        }
    }

    // Marks the bytes of every header line proper and its terminator, record by record, as a
    // reader walks them: kind character, digits, extension blocks (not marked), LF; the data of
    // every record passed over up to its end-of-page byte.
    void MarkHeaderLines() {
        const std::vector<uint8_t>& f = original_;
        headerByte_.assign(f.size(), false);
        auto digit = [&f](size_t i) { return i < f.size() && f[i] >= '0' && f[i] <= '9'; };
        size_t at = 0;
        while (at < f.size()) {
            if (f[at] == 12) { // a record without a header line
                ++at;
            } else {
                size_t end = at + 1;
                while (digit(end)) {
                    ++end;
                }
                for (size_t i = at; i <= end && i < f.size(); ++i) {
                    headerByte_[i] = true;
                }
                while (end < f.size() && f[end] == ',') { // extension blocks
                    size_t n = 0;
                    for (size_t k = 1; k <= 4; ++k) {
                        n = n * 10 + (digit(end + k) ? f[end + k] - '0' : 0);
                    }
                    end += 5 + n;
                }
                at = end + 1;
            }
            while (at < f.size() && f[at] != 11) { // blocks, up to the end-of-page byte
                size_t n = 0;
                for (size_t k = 0; k < 4; ++k) {
                    n = digit(at + k) && n != SIZE_MAX ? n * 10 + (f[at + k] - '0') : SIZE_MAX;
                }
                at += 4 + (n == SIZE_MAX ? 0 : n); // a length that is not four digits: no data
            }
            ++at;
        }
    }

    fuzzscript::Script& script_;
    int scenario_;
    Fault fault_;
    vektest::ScriptedIo io_;
    PdaDocument* document_ = nullptr;
    PdaPage* page_ = nullptr;
    TagList pageTags_ = nullptr;
    bool writing_ = false;
    Description tags_{};     // what the page's tags hold now
    Description openedAs_{}; // what they held at the page's open
    bool changedByZero_ = false;
    size_t cursor_ = 0;
    bool checkReads_ = false;
    std::string pageData_; // what the writes of the open page made, up to dataEnd_
    size_t dataEnd_ = 0;
    std::string committed_; // the last written page's data up to its last successful write
    std::string expected_;  // the page's data on disk, when dataKnown_
    bool dataKnown_ = false;
    Description onDisk_ = kDefaults; // the description on disk, when descriptionKnown_
    bool descriptionKnown_ = false;
    bool passedOver_ = false; // the page was written as a record readers pass over
    bool hasHeader_ = true;   // false while a new document has no header line
    uint32_t writes_ = 0;
    bool wrote_ = false;
    std::vector<uint8_t> original_; // the file as the run found it
    std::vector<bool> headerByte_;  // which of its bytes belong to a header line
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzscript::Script script(data, size);
    const uint8_t control = script.Byte();
    const int nth = 1 + script.Byte();
    const uint8_t detail = script.Byte();
    const int scenario = control & 3;
    const Fault fault = static_cast<Fault>((control >> 2) & 3);
    std::vector<uint8_t> rawFile;
    if (scenario == 2 && size > 3) {
        // The file is the input's last quarter; the script is what comes before it.
        const size_t fileBytes = (size - 3) / 4;
        rawFile.assign(data + size - fileBytes, data + size);
        script = fuzzscript::Script(data + 3, size - 3 - fileBytes);
    }
    Run run(script, scenario, fault);
    run.Setup(rawFile);
    run.Arm(nth, detail);
    run.Operate();
    run.Finish();
    return 0;
}
