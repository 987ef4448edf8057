// test_open_faults.cpp - a whole document open and close with one call failed at a time: each
// I/O call of the scripted table, each host tag function, each allocation. Every run must give
// the status that failure calls for, record it where it is recorded, close the stream and leak
// nothing (the sanitizer build watches the last).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "deroridu.h"
#include "document_setup.h"
#include "driver/document.h"
#include "pda_text.h"
#include "platform.h"
#include "scripted_io.h"
#include "vekpda.h"

using vektest::IoSlot;

namespace {

const char* const kName = "fault.pda";
const std::string kPdaFile = "3\n" + vektest::Block("skip") + vektest::kEndOfPage +
                             vektest::ShortLine({'1', 8, 8, 10240, 4000, 4, '0'}) +
                             vektest::Extension("ab") + "\n" + vektest::Block("data") +
                             vektest::kEndOfPage + vektest::kFormFeed;
constexpr int32_t kInjected = -7001;

struct Scenario {
    const char* name;
    bool fileExists;
    VekTagValue flags;
    uint16_t version;
};

const Scenario kScenarios[] = {
    {"ExistingFile", true, 0x10002, VEK_IOFNS_WIDE},
    {"ExistingFileNoCreating", true, 0x2, VEK_IOFNS_WIDE},
    {"MissingFile", false, 0x10002, VEK_IOFNS_WIDE},
    {"ExistingFileNarrowTable", true, 0x10002, VEK_IOFNS_NARROW},
};

// One document over a fresh scripted table, as the scenario sets it up.
class FaultRun {
  public:
    explicit FaultRun(const Scenario& s) : io(s.version) {
        if (s.fileExists) {
            io.SetFile(kName, kPdaFile);
        }
        EXPECT_EQ(VekPdaNew(&document), 0);
        io.Install(document);
        EXPECT_EQ(vektest::SetNarrowName(document, kName), 0);
        EXPECT_EQ(vektest::SetTagValue(document, TAG_OPEN_FLAGS, s.flags), 0);
        EXPECT_EQ(vektest::SetTagValue(document, TAG_OPEN_MODE, 0x20000), 0);
    }
    ~FaultRun() { VekPdaFree(document); }
    FaultRun(const FaultRun&) = delete;
    FaultRun& operator=(const FaultRun&) = delete;

    vektest::ScriptedIo io;
    PdaDocument* document = nullptr;
};

class OpenFaults : public ::testing::TestWithParam<Scenario> {};

// The call numbered n of the fault-free run fails; what that must lead to follows from the
// slot it hits.
TEST_P(OpenFaults, EveryIoCallFailedInTurn) {
    const Scenario& s = GetParam();
    int runs = 0;
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        FaultRun run(s);
        run.io.FailCallNumber(n, kInjected);
        const int32_t status = VekPdaDocOpen(run.document);
        const size_t openCalls = run.io.Calls().size();
        // A Close refused within the document close is returned and recorded by it.
        const bool firedInOpen = run.io.FaultFired();
        const int32_t closed = VekPdaDocClose(run.document);
        const bool closeRefused = !firedInOpen && run.io.FaultFired();
        EXPECT_EQ(closed, closeRefused ? kInjected : 0);
        EXPECT_LT(run.document->handle, 0); // -1, or the status of the failed open
        if (!run.io.FaultFired()) {
            EXPECT_EQ(status, VEK_OK);
            EXPECT_EQ(run.io.OpenStreams(), 0);
            break;
        }
        ++runs;
        ASSERT_GE(run.io.Calls().size(), static_cast<size_t>(n));
        const IoSlot failed = run.io.Calls()[static_cast<size_t>(n - 1)].slot;
        SCOPED_TRACE(vektest::SlotName(failed));
        int32_t expected = VEK_OK;
        const bool created = !s.fileExists;
        bool firstSeek = true;
        for (size_t i = 0; i + 1 < static_cast<size_t>(n); ++i) {
            firstSeek = firstSeek && run.io.Calls()[i].slot != IoSlot::Seek;
        }
        switch (failed) {
        case IoSlot::OpenURL: // a failure that does not say the name is absent: no create
        case IoSlot::Open:
        case IoSlot::Read:
            expected = kInjected;
            break;
        case IoSlot::Seek:
            // The seek to 0 is what the parse starts from; the seeks to the end and back after
            // it are not tested, a failed one only leaves the position unknown.
            expected = firstSeek ? ERR_SEEK : VEK_OK;
            break;
        default: // a Close comes with the document close
            break;
        }
        EXPECT_EQ(status, expected);
        EXPECT_EQ(VekPdaError(run.document), closeRefused ? kInjected : expected);
        if (expected != VEK_OK) {
            // After the failure only the stream's close follows, within the open.
            EXPECT_EQ(run.io.Calls().size(), openCalls);
            for (size_t i = static_cast<size_t>(n); i < openCalls; ++i) {
                EXPECT_EQ(run.io.Calls()[i].slot, IoSlot::Close);
            }
        } else {
            EXPECT_EQ(run.document->writeMode, created ? 1u : 0u);
        }
        if (failed == IoSlot::Read || (failed == IoSlot::Seek && firstSeek)) {
            EXPECT_EQ(run.document->currentPosition, -1);
        } else if (failed == IoSlot::Seek) {
            // After a failed seek to the end the seek back is made all the same; after a
            // failed seek back the position is unknown.
            const bool seekBack =
                run.io.Calls()[static_cast<size_t>(n - 1)].args[1] == VEK_SEEK_SET;
            EXPECT_EQ(run.document->currentPosition, seekBack ? -1 : run.document->dataStart);
        }
        if (s.fileExists && !created) {
            EXPECT_EQ(run.io.FileText(kName), kPdaFile);
        }
        // A refused Close leaves the table holding its stream; the document lets it go anyway.
        EXPECT_EQ(run.io.OpenStreams(), failed == IoSlot::Close ? 1 : 0);
        ASSERT_LT(n, 500);
    }
    EXPECT_GT(runs, 2);
}

TEST_P(OpenFaults, EveryReadCutShortInTurn) {
    const Scenario& s = GetParam();
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        FaultRun run(s);
        run.io.ShortRead(n, 0);
        const int32_t status = VekPdaDocOpen(run.document);
        if (!run.io.FaultFired()) {
            EXPECT_EQ(status, VEK_OK);
            EXPECT_EQ(n, s.fileExists ? static_cast<int>(run.io.Count(IoSlot::Read)) + 1 : 1);
            break;
        }
        EXPECT_EQ(status, ERR_READ_SHORT);
        EXPECT_EQ(VekPdaError(run.document), ERR_READ_SHORT);
        EXPECT_EQ(run.io.OpenStreams(), 0);
        EXPECT_EQ(run.io.FileText(kName), kPdaFile);
        ASSERT_LT(n, 500);
    }
}

// Each allocation of the open failed in turn (the name's conversions, the tag buffer, the
// parser's buffers): no memory is reported and recorded, and an existing file is never
// replaced for it; only the parser's failure leaves its stream open.
TEST_P(OpenFaults, EveryAllocationFailedInTurn) {
    const Scenario& s = GetParam();
    int failures = 0;
    for (uint32_t n = 1;; ++n) {
        SCOPED_TRACE(n);
        FaultRun run(s);
        plat::TestFailAllocation(n);
        const int32_t status = VekPdaDocOpen(run.document);
        plat::TestFailAllocation(0);
        if (status == VEK_OK) {
            break;
        }
        ++failures;
        EXPECT_EQ(status, ERR_NO_MEMORY);
        EXPECT_EQ(VekPdaError(run.document), ERR_NO_MEMORY);
        EXPECT_EQ(run.io.Count(IoSlot::Read), 0);
        EXPECT_EQ(run.io.Count(IoSlot::Open), 0);
        EXPECT_EQ(run.io.OpenStreams(), run.document->handle >= 0 ? 1 : 0);
        if (s.fileExists) {
            EXPECT_EQ(run.io.FileText(kName), kPdaFile);
        } else {
            EXPECT_EQ(run.io.files.count(kName), 0u);
        }
        VekPdaDocClose(run.document);
        EXPECT_EQ(run.io.OpenStreams(), 0);
        ASSERT_LT(n, 100u);
    }
    EXPECT_GE(failures, 2);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, OpenFaults, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                             return info.param.name;
                         });

// The host tag calls of an open, in order, and what each one's failure must give.
enum class Use { Refusal, ReadingTags, WritingTags, ModeAfter };

struct HostCall {
    uint32_t function;
    Use use;
};

std::vector<HostCall> HostCalls(bool wideName, bool creates) {
    std::vector<HostCall> calls = {{VEKT_ORD_LIST_FIND, Use::Refusal},
                                   {VEKT_ORD_TAG_GET_VALUE, Use::Refusal}};
    auto tags = [&calls, wideName](Use use) {
        calls.push_back({VEKT_ORD_LIST_FIND, use});
        calls.push_back({VEKT_ORD_TAG_GET_FLAGS, use});
        calls.push_back({wideName ? VEKT_FN_UNICODE_GET_COUNT : VEKT_ORD_TAG_GET_COUNT, use});
        calls.push_back({VEKT_ORD_TAG_GET_DATA, use});
        for (int i = 0; i < 4; ++i) {
            calls.push_back({VEKT_ORD_LIST_FIND, use});
            calls.push_back({VEKT_ORD_TAG_GET_VALUE, use});
        }
    };
    tags(Use::ReadingTags);
    if (creates) {
        tags(Use::WritingTags);
    }
    calls.push_back({VEKT_ORD_LIST_FIND, Use::ModeAfter});
    calls.push_back({VEKT_ORD_TAG_SET_VALUE, Use::ModeAfter});
    return calls;
}

struct HostScenario {
    const char* name;
    bool fileExists;
    VekTagValue flags;
    bool wideName;
};

class HostFaults : public ::testing::TestWithParam<HostScenario> {};

TEST_P(HostFaults, EveryHostCallFailedInTurn) {
    const HostScenario& s = GetParam();
    const bool creates = !s.fileExists;
    const std::vector<HostCall> calls = HostCalls(s.wideName, creates);
    constexpr int32_t kHostStatus = -61;
    for (size_t i = 0; i < calls.size(); ++i) {
        uint32_t nth = 0;
        for (size_t k = 0; k <= i; ++k) {
            nth += calls[k].function == calls[i].function ? 1 : 0;
        }
        SCOPED_TRACE(testing::Message()
                     << "call " << i << ": function " << calls[i].function << " #" << nth);
        FaultRun run({s.name, s.fileExists, s.flags, VEK_IOFNS_WIDE});
        if (s.wideName) {
            ASSERT_EQ(vektest::SetWideName(run.document, vektest::Wide(kName)), 0);
        }
        // Reading takes any mode; creating needs 0x20000.
        const VekTagValue modeBefore = creates ? 0x20000 : 0x1234;
        ASSERT_EQ(vektest::SetTagValue(run.document, TAG_OPEN_MODE, modeBefore), 0);
        VektTestFailCall(calls[i].function, nth, kHostStatus);
        const int32_t status = VekPdaDocOpen(run.document);
        VektTestFailCall(calls[i].function, 0, 0);
        const bool find = calls[i].function == VEKT_ORD_LIST_FIND;
        const int32_t failure = find ? ERR_TAG_MISSING : kHostStatus;
        // A failure of the host's tag library is returned and recorded, never taken for a
        // name that does not exist: nothing is created for it.
        const bool tags = calls[i].use == Use::ReadingTags || calls[i].use == Use::WritingTags;
        const int32_t expected = tags ? failure : VEK_OK;
        EXPECT_EQ(status, expected);
        EXPECT_EQ(VekPdaError(run.document), expected);
        if (expected != VEK_OK) {
            EXPECT_EQ(run.io.Count(IoSlot::Open), 0);
            EXPECT_EQ(run.io.OpenStreams(), 0);
        }
        if (s.fileExists) {
            EXPECT_EQ(run.io.FileText(kName), kPdaFile);
        }
        // The open mode is stored again only when the open succeeded and its tag was reached.
        const bool modeStored = expected == VEK_OK && calls[i].use != Use::ModeAfter;
        EXPECT_EQ(vektest::TagValueOr(run.document, TAG_OPEN_MODE, 0),
                  modeStored ? 0x20000u : modeBefore);
    }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, HostFaults,
                         ::testing::Values(HostScenario{"ExistingNarrowName", true, 0x2, false},
                                           HostScenario{"ExistingWideName", true, 0x2, true},
                                           HostScenario{"MissingNarrowName", false, 0x10002, false},
                                           HostScenario{"MissingWideName", false, 0x10002, true}),
                         [](const ::testing::TestParamInfo<HostScenario>& info) {
                             return info.param.name;
                         });

} // namespace
