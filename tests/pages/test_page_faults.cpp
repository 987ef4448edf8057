// test_page_faults.cpp - every stream call of a whole write and of a whole read failed in turn
// (and every read cut short): the status each operation returns and records, the retry that
// starts over where the failed call started, and nothing left behind; host and allocation
// failures of page open.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "page_fixture.h"
#include "platform.h"

using namespace pagetest;
using vektest::IoSlot;

namespace {

constexpr int32_t kInjected = -7777;

enum class Op { DocOpen, PageOpen, PageRead, PageWrite, GetData, PageClose, DocClose };

// One run of a scenario with one fault armed: the n-th stream call fails, or the n-th Read
// delivers nothing.
class FaultRun {
  public:
    FaultRun(bool shortRead, int nth) : shortRead_(shortRead), nth_(nth) {
        EXPECT_EQ(VekPdaNew(&document), 0);
        SetFileName(document, kName);
        io.Install(document);
    }
    ~FaultRun() {
        EXPECT_TRUE(PdaNoPagesOpen(document));
        VekPdaFree(document);
    }
    FaultRun(const FaultRun&) = delete;
    FaultRun& operator=(const FaultRun&) = delete;

    void Arm() {
        io.ClearCalls();
        if (shortRead_) {
            io.ShortRead(nth_, 0);
        } else {
            io.FailCallNumber(nth_, kInjected);
        }
    }
    bool Fired() const { return io.FaultFired(); }

    // Runs an operation. Without the fault inside it, it must succeed (`ok` tells); with the
    // fault, it must give the status that belongs to the failed call's slot and record it
    // exactly when the operation records. Returns true when the operation succeeded.
    bool Step(Op op, const std::function<int32_t()>& run, const std::function<bool(int32_t)>& ok) {
        const bool firedBefore = Fired();
        const int32_t lastBefore = VekPdaError(document);
        const size_t callsBefore = io.Calls().size();
        const int32_t result = run();
        if (firedBefore || !Fired()) {
            EXPECT_TRUE(ok(result)) << "operation " << static_cast<int>(op) << " gave " << result;
            return ok(result);
        }
        const IoSlot slot = shortRead_ ? IoSlot::Read : io.Calls().at(nth_ - 1).slot;
        bool firstSeek = true;
        for (size_t i = callsBefore; i + 1 < static_cast<size_t>(nth_); ++i) {
            firstSeek = firstSeek && io.Calls()[i].slot != IoSlot::Seek;
        }
        const int32_t expected = Expected(op, slot, firstSeek);
        SCOPED_TRACE(::testing::Message() << "operation " << static_cast<int>(op) << ", "
                                          << vektest::SlotName(slot) << " failed");
        if (expected == 0) {
            EXPECT_TRUE(ok(result)) << result;
            EXPECT_EQ(VekPdaError(document), lastBefore);
            return true;
        }
        const bool transfer = op == Op::PageRead || op == Op::PageWrite;
        EXPECT_EQ(result, transfer ? -1 : expected);
        EXPECT_EQ(VekPdaError(document), expected);
        return false;
    }

    // Step, and after a failure the check of what it left and the retry, which must succeed:
    // the fault fires once.
    bool StepAndRetry(
        Op op, const std::function<int32_t()>& run, const std::function<bool(int32_t)>& ok,
        const std::function<void()>& afterFailure = [] {}) {
        if (Step(op, run, ok)) {
            return true;
        }
        afterFailure();
        return Step(op, run, ok);
    }

    vektest::ScriptedIo io;
    PdaDocument* document = nullptr;

  private:
    int32_t Expected(Op op, IoSlot slot, bool firstSeekOfOp) const {
        if (op == Op::DocClose) {
            // Its one call is the table's Close, whose failure it returns and records: the
            // stream is gone all the same, so a second close has nothing left to do.
            return slot == IoSlot::Close ? (shortRead_ ? ERR_READ_SHORT : kInjected) : 0;
        }
        if (slot == IoSlot::Seek) {
            // Document open's seeks to the end and back, after the parse, are not tested: a
            // failed one leaves the position unknown, and the next operation seeks anew.
            return op == Op::DocOpen && !firstSeekOfOp ? 0 : ERR_SEEK;
        }
        // An injected failure of the opening for reading says nothing about the name: it is
        // returned, and no document is created in its place.
        return shortRead_ ? ERR_READ_SHORT : kInjected;
    }

    bool shortRead_;
    int nth_;
};

const Description kWritten{4, 10, 20, 1728, 2200, 200, 200, 2};

bool IsZero(int32_t r) {
    return r == 0;
}

// ---- the whole write ----

TEST(WriteFaults, EveryCallFailedInTurn) {
    const std::string first = PageBytes(5000, 1);
    const std::string second = PageBytes(3, 2);
    const std::string blocks = Framed(first, {2048}) + Framed(second, {2048});
    bool clean = false;
    for (int n = 1; !clean; ++n) {
        SCOPED_TRACE(::testing::Message() << "call " << n);
        FaultRun run(false, n);
        run.Arm();
        run.StepAndRetry(
            Op::DocOpen, [&] { return VekPdaDocOpen(run.document); }, IsZero);
        PdaPage* page = nullptr;
        run.StepAndRetry(
            Op::PageOpen, [&] { return VekPdaPageOpen(run.document, &page, 1, kWrite); }, IsZero,
            [&] {
                EXPECT_EQ(page, nullptr);
                EXPECT_TRUE(PdaNoPagesOpen(run.document));
            });
        ASSERT_NE(page, nullptr);
        SetDescription(VekPdaPageTags(page), kWritten);
        for (const std::string* data : {&first, &second}) {
            const int32_t position = page->position;
            const int32_t count = static_cast<int32_t>(data->size());
            run.StepAndRetry(
                Op::PageWrite, [&] { return VekPdaPageWrite(page, data->data(), count); },
                [&](int32_t r) { return r == count; },
                [&] { EXPECT_EQ(page->position, position); });
        }
        const bool closed = run.Step(
            Op::PageClose, [&] { return VekPdaPageClose(page); }, IsZero);
        EXPECT_TRUE(PdaNoPagesOpen(run.document));
        const bool markersWritten = closed || run.io.Calls().at(n - 1).args[0] != 2;
        run.Step(
            Op::DocClose, [&] { return VekPdaDocClose(run.document); }, IsZero);
        EXPECT_EQ(run.document->handle, -1);

        std::string expected =
            closed ? HeaderLine('2', 60, 120, 6 * 1728, 6 * 2200, 6, '1') : DefaultHeader();
        expected += blocks + (markersWritten ? kEndMarkers : "");
        EXPECT_EQ(run.io.FileText(kName), expected);
        EXPECT_EQ(VekPdaDocPageCount(run.document), markersWritten ? 1 : 0);
        clean = !run.Fired();
        if (clean) { // every call of the whole write had its turn
            EXPECT_EQ(run.io.Calls().size(), static_cast<size_t>(n - 1));
        }
    }
}

// ---- the whole read ----

class ReadFaults : public ::testing::TestWithParam<bool> {};

TEST_P(ReadFaults, EveryCallFailedInTurn) {
    const bool shortRead = GetParam();
    const std::string data = PageBytes(4100, 5);
    const std::string file =
        HeaderLine('1', 6, 12, 600, 1200, 6, '1') + Framed(data, {2048, 1000}) + kEndMarkers;
    bool clean = false;
    for (int n = 1; !clean; ++n) {
        SCOPED_TRACE(::testing::Message() << (shortRead ? "read " : "call ") << n);
        FaultRun run(shortRead, n);
        run.io.SetFile(kName, file);
        // No creating: a document that cannot be opened stays unopened.
        SetTag(VekPdaDocTags(run.document), TAG_OPEN_FLAGS, 2);
        run.Arm();
        run.StepAndRetry(
            Op::DocOpen, [&] { return VekPdaDocOpen(run.document); }, IsZero,
            [&] { EXPECT_LT(run.document->handle, 0); });
        PdaPage* page = OpenPage(run.document, 1, kRead);
        ASSERT_NE(page, nullptr);
        Tag inStream = VektTagCreate(9000, VEKT_TYPE_LONG, 0);
        ASSERT_EQ(VektTagListAdd(VekPdaPageTags(page), inStream), 0);
        VektTagSetFlags(inStream, VEKT_FLAG_IN_STREAM);

        std::string got;
        char buffer[1000];
        int32_t delivered = 0;
        for (int reads = 0; page->position != -1; ++reads) {
            const int32_t position = page->position;
            const int32_t blockRemaining = page->blockRemaining;
            run.StepAndRetry(
                Op::PageRead, [&] { return delivered = VekPdaPageRead(page, buffer, 1000); },
                [](int32_t r) { return r >= 0; },
                [&] {
                    EXPECT_EQ(page->position, position);
                    EXPECT_EQ(page->blockRemaining, blockRemaining);
                });
            ASSERT_GE(delivered, 0);
            got.append(buffer, static_cast<size_t>(delivered));
            if (reads == 1) {
                char fetched[8];
                run.StepAndRetry(
                    Op::GetData,
                    [&] {
                        return VekPdaPageGetData(page, inStream, 3, VEKT_TYPE_LONG, 8, fetched);
                    },
                    IsZero);
                EXPECT_EQ(std::string(fetched, 8), file.substr(3, 8));
            }
        }
        EXPECT_EQ(got, data);
        EXPECT_EQ(VekPdaPageRead(page, buffer, 1), -1);
        EXPECT_EQ(VekPdaError(run.document), ERR_END_OF_DATA);
        run.Step(
            Op::PageClose, [&] { return VekPdaPageClose(page); }, IsZero);
        run.Step(
            Op::DocClose, [&] { return VekPdaDocClose(run.document); }, IsZero);
        EXPECT_EQ(run.io.FileText(kName), file);
        clean = !run.Fired();
        if (clean) {
            EXPECT_EQ(shortRead ? run.io.Count(IoSlot::Read)
                                : static_cast<int>(run.io.Calls().size()),
                      n - 1);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, ReadFaults, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "ReadCutShort" : "CallFails";
                         });

// ---- host and allocation failures of page open ----

struct HostFailure {
    const char* name;
    uint32_t function;
    uint32_t nth;
    int32_t status; // what the open returns
};

class PageOpenHostFailure : public ::testing::TestWithParam<std::tuple<HostFailure, uint32_t>> {};

TEST_P(PageOpenHostFailure, ReturnsAndRecordsTheHostStatusAndLeavesNoPage) {
    const HostFailure& f = std::get<0>(GetParam());
    const uint32_t flags = std::get<1>(GetParam());
    ScriptedDocument doc;
    ASSERT_EQ(doc.Create(), 0);
    PdaPage* page = reinterpret_cast<PdaPage*>(0x1);
    VektTestFailCall(f.function, f.nth, -55);
    EXPECT_EQ(VekPdaPageOpen(doc.document, &page, 0, flags), f.status);
    VektTestFailCall(f.function, 0, 0);
    EXPECT_EQ(VekPdaError(doc.document), f.status);
    EXPECT_EQ(page, reinterpret_cast<PdaPage*>(0x1));
    EXPECT_TRUE(PdaNoPagesOpen(doc.document));
    // The provisional header is written before the tags are made.
    const bool headerFirst = flags == kWrite && f.function != VEKT_ORD_LIST_CREATE;
    EXPECT_EQ(doc.File(), headerFirst ? DefaultHeader() : "");
    page = OpenPage(doc.document, 0, flags);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(VektTagListCount(VekPdaPageTags(page)), 10);
    EXPECT_EQ(VekPdaPageClose(page), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, PageOpenHostFailure,
    ::testing::Combine(::testing::Values(HostFailure{"CreateList", VEKT_ORD_LIST_CREATE, 1, -55},
                                         HostFailure{"AddFirstTag", VEKT_ORD_LIST_ADD, 1, -55},
                                         HostFailure{"AddSeventhTag", VEKT_ORD_LIST_ADD, 7, -55},
                                         HostFailure{"AddLastTag", VEKT_ORD_LIST_ADD, 10, -55},
                                         // A tag the host cannot make is refused by the add.
                                         HostFailure{"CreateLastTag", VEKT_ORD_TAG_CREATE, 10,
                                                     VEKT_ERR_INVALID}),
                       ::testing::Values(kRead, kWrite)),
    [](const ::testing::TestParamInfo<std::tuple<HostFailure, uint32_t>>& info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) == kWrite ? "Writing" : "Reading");
    });

TEST(PageOpenAllocationFailure, ReportsNoMemoryAndTouchesNeitherStreamNorList) {
    for (uint32_t flags : {kRead, kWrite}) {
        ScriptedDocument doc;
        ASSERT_EQ(doc.OpenOn(HeaderLine('0', 0, 0, 400, 400, 4, '0') + kEndMarkers), 0);
        doc.io.ClearCalls();
        PdaPage* page = nullptr;
        plat::TestFailAllocation(1);
        EXPECT_EQ(VekPdaPageOpen(doc.document, &page, 1, flags), ERR_NO_MEMORY);
        plat::TestFailAllocation(0);
        EXPECT_EQ(VekPdaError(doc.document), ERR_NO_MEMORY);
        EXPECT_EQ(page, nullptr);
        EXPECT_TRUE(PdaNoPagesOpen(doc.document));
        EXPECT_TRUE(doc.io.Calls().empty());
    }
}

} // namespace
