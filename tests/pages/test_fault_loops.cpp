// test_fault_loops.cpp - whole scenarios run once for every call they make, that call failing:
// a page read and its tags changed (the header rewritten under the fault), two pages open at
// once, a page written over an existing document, a new document written; each with a failed
// call, a short read or write, and a seek that lands elsewhere. A failed step is tried once
// more (the fault fires once). Whatever failed, the file then reads back as the scenario wrote
// it, or at least up to its last successful write, and no byte outside the header line of a
// page that was only read has changed.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "page_fixture.h"

using namespace pagetest;
using vektest::IoSlot;

namespace {

enum class Fault { kFailCall, kShortRead, kShortWrite, kWrongSeek };

const char* FaultName(Fault f) {
    static const char* const names[] = {"FailCall", "ShortRead", "ShortWrite", "WrongSeek"};
    return names[static_cast<int>(f)];
}

const std::string kOldData = PageBytes(5000, 21);
const std::string kOldFile =
    HeaderLine('2', 0, 0, 6912, 8800, 4, '0') + Framed(kOldData, {2048}) + kEndMarkers;
const Description kWritten{4, 30, 60, 1728, 2200, 200, 200, 2};

// One run: a document on the scripted table with the fault armed at call n.
class FaultedRun {
  public:
    FaultedRun(Fault fault, int n) {
        if (fault == Fault::kFailCall) {
            doc.io.FailCallNumber(n, -7777);
        } else if (fault == Fault::kShortRead) {
            doc.io.ShortRead(n, 1);
        } else if (fault == Fault::kShortWrite) {
            doc.io.ShortWrite(n, 3);
        } else {
            doc.io.WrongSeek(n, 7);
        }
    }

    // Runs a step, and once more when it failed; a failure must be a recorded negative status.
    // False when the step failed twice, which a single fault can never cause.
    bool Step(const std::function<int32_t()>& step, const std::function<bool(int32_t)>& ok) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            const int32_t result = step();
            if (ok(result)) {
                return true;
            }
            EXPECT_LT(VekPdaError(doc.document), 0) << "a failure records its status";
        }
        return false;
    }
    bool Open() {
        return Step([&] { return VekPdaDocOpen(doc.document); }, Zero);
    }
    PdaPage* OpenPage(int32_t number, uint32_t flags) {
        PdaPage* page = nullptr;
        const bool opened = Step(
            [&] {
                const int32_t status = VekPdaPageOpen(doc.document, &page, number, flags);
                EXPECT_EQ(status == 0, page != nullptr);
                return status;
            },
            Zero);
        return opened ? page : nullptr;
    }
    // Writes count bytes; what a successful write adds to the page's data goes to *committed.
    bool Write(PdaPage* page, const std::string& data, std::string* committed) {
        const int32_t count = static_cast<int32_t>(data.size());
        const bool written = Step([&] { return VekPdaPageWrite(page, data.data(), count); },
                                  [count](int32_t r) { return r == count; });
        if (written) {
            *committed += data;
        }
        return written;
    }
    // Closes the page: it is gone whatever the result. True when the close succeeded.
    bool ClosePage(PdaPage* page) {
        const int32_t status = VekPdaPageClose(page);
        EXPECT_LE(status, 0);
        return status == 0;
    }
    bool Fired() const { return doc.io.FaultFired(); }

    // Closes everything without faults and reads the file back through a new document.
    struct ReadBack {
        bool opened = false;
        bool complete = false; // read to the end marker
        std::string data;
        Description description{};
    };
    ReadBack Finish() {
        doc.io.ClearFaults();
        EXPECT_EQ(VekPdaDocClose(doc.document), 0);
        EXPECT_TRUE(PdaNoPagesOpen(doc.document));
        ReadBack back;
        PdaDocument* reader = nullptr;
        EXPECT_EQ(VekPdaNew(&reader), 0);
        SetFileName(reader, kName);
        doc.io.Install(reader);
        if (VekPdaDocOpen(reader) == 0) {
            PdaPage* page = nullptr;
            if (VekPdaPageOpen(reader, &page, 1, kRead) == 0) {
                back.opened = true;
                back.description = DescriptionOf(VekPdaPageTags(page));
                // Up to the end marker, or as far as the data goes: a read that meets damage
                // fails as a whole, so the request is halved until single bytes fail.
                char buffer[700];
                int32_t request = sizeof buffer;
                for (;;) {
                    const int32_t got = VekPdaPageRead(page, buffer, request);
                    if (got < 0 && request > 1) {
                        request /= 2;
                        continue;
                    }
                    if (got <= 0) {
                        break;
                    }
                    back.data.append(buffer, static_cast<size_t>(got));
                }
                back.complete = page->position == -1;
                VekPdaPageClose(page);
            }
        }
        VekPdaFree(reader);
        return back;
    }

    static bool Zero(int32_t r) { return r == 0; }

    ScriptedDocument doc;
};

// The page's data read to its end through the page, trying a failed read once more.
std::string ReadThrough(FaultedRun& run, PdaPage* page) {
    std::string out;
    char buffer[1500];
    for (int reads = 0; reads < 100; ++reads) {
        int32_t got = -1;
        if (!run.Step([&] { return got = VekPdaPageRead(page, buffer, sizeof buffer); },
                      [](int32_t r) { return r >= 0; })) {
            ADD_FAILURE() << "a read failed twice";
            break;
        }
        out.append(buffer, static_cast<size_t>(got));
        if (got < static_cast<int32_t>(sizeof buffer)) {
            break;
        }
    }
    return out;
}

// What a scenario did: the data it meant the page to hold, what it had written of it when a
// step failed for good, and whether every step succeeded.
struct Outcome {
    std::string intended;
    std::string committed;
    bool complete = false;
    bool readOnly = false;     // only read: no byte outside the header line may change
    Description description{}; // what a complete run leaves in the header
    std::string fileBefore;    // for a read-only run: the file as found
};

// A page read through, its tags changed and closed: the header is rewritten in place.
Outcome ReadPageRewrite(FaultedRun& run) {
    Outcome out{kOldData, kOldData, false, true, {4, 0, 0, 1728, 2200, 300, 300, 1}, kOldFile};
    run.doc.io.SetFile(kName, kOldFile);
    SetTag(VekPdaDocTags(run.doc.document), TAG_OPEN_FLAGS, 2); // never create
    if (!run.Open()) {
        return out;
    }
    PdaPage* page = run.OpenPage(1, kRead);
    if (page == nullptr) {
        return out;
    }
    EXPECT_TRUE(ReadThrough(run, page) == kOldData);
    SetTag(VekPdaPageTags(page), TAG_IMAGE_WIDTH, 1000);
    out.description.width = 1000;
    out.complete = run.ClosePage(page);
    return out;
}

// A page being written while another is open for reading on the same new document.
Outcome TwoPagesOpen(FaultedRun& run) {
    Outcome out;
    out.intended = PageBytes(4500, 5);
    out.description = kWritten;
    if (!run.Open()) {
        return out;
    }
    PdaPage* writer = run.OpenPage(1, kWrite);
    if (writer == nullptr) {
        return out;
    }
    PdaPage* reader = run.OpenPage(0, kRead);
    if (reader == nullptr) {
        run.ClosePage(writer);
        return out;
    }
    const bool written = run.Write(writer, out.intended.substr(0, 3000), &out.committed) &&
                         run.Write(writer, out.intended.substr(3000), &out.committed);
    char scratch[64];
    VekPdaPageRead(reader, scratch, sizeof scratch); // moves the shared stream elsewhere
    run.ClosePage(reader);
    SetDescription(VekPdaPageTags(writer), kWritten);
    out.complete = run.ClosePage(writer) && written;
    return out;
}

// A new page written over an existing, longer one.
Outcome OverExisting(FaultedRun& run) {
    Outcome out;
    out.intended = PageBytes(2100, 9);
    out.description = kWritten;
    run.doc.io.SetFile(kName, kOldFile);
    if (!run.Open()) {
        return out;
    }
    PdaPage* page = run.OpenPage(1, kWrite);
    if (page == nullptr) {
        return out;
    }
    const bool written = run.Write(page, out.intended, &out.committed);
    SetDescription(VekPdaPageTags(page), kWritten);
    out.complete = run.ClosePage(page) && written;
    return out;
}

// A new document written in two calls, then read back through a page of the same document.
Outcome NewDocument(FaultedRun& run) {
    Outcome out;
    out.intended = PageBytes(5003, 3);
    out.description = kWritten;
    if (!run.Open()) {
        return out;
    }
    PdaPage* page = run.OpenPage(1, kWrite);
    if (page == nullptr) {
        return out;
    }
    const bool written = run.Write(page, out.intended.substr(0, 5000), &out.committed) &&
                         run.Write(page, out.intended.substr(5000), &out.committed);
    SetDescription(VekPdaPageTags(page), kWritten);
    out.complete = run.ClosePage(page) && written;
    if (out.complete) {
        page = run.OpenPage(1, kRead);
        EXPECT_NE(page, nullptr);
        if (page != nullptr) {
            EXPECT_TRUE(ReadThrough(run, page) == out.intended);
            run.ClosePage(page);
        }
    }
    return out;
}

struct Scenario {
    const char* name;
    Outcome (*run)(FaultedRun&);
};

const Scenario kScenarios[] = {{"ReadPageRewrite", ReadPageRewrite},
                               {"TwoPagesOpen", TwoPagesOpen},
                               {"OverExisting", OverExisting},
                               {"NewDocument", NewDocument}};

class FaultLoop : public ::testing::TestWithParam<std::tuple<Scenario, Fault>> {};

TEST_P(FaultLoop, EveryCallFailedInTurnLeavesTheFileReadable) {
    const Scenario& scenario = std::get<0>(GetParam());
    const Fault fault = std::get<1>(GetParam());
    int fired = 0;
    for (int n = 1; n < 400; ++n) {
        SCOPED_TRACE(::testing::Message() << "call " << n);
        FaultedRun run(fault, n);
        const Outcome out = scenario.run(run);
        const bool faulted = run.Fired();
        if (out.readOnly) {
            // Only the header line may change, and only to the description asked for.
            const std::string file = run.doc.File();
            ASSERT_EQ(file.size(), out.fileBefore.size());
            EXPECT_TRUE(file.substr(26) == out.fileBefore.substr(26));
        }
        const FaultedRun::ReadBack back = run.Finish();
        if (out.complete) {
            ASSERT_TRUE(back.opened && back.complete);
            EXPECT_TRUE(back.data == out.intended)
                << back.data.size() << " bytes read back, " << out.intended.size() << " written";
            EXPECT_EQ(back.description, out.description);
        } else if (!out.committed.empty()) {
            ASSERT_TRUE(back.opened) << "the written data must stay readable";
            EXPECT_TRUE(back.data.compare(0, out.committed.size(), out.committed) == 0)
                << back.data.size() << " bytes read back, " << out.committed.size()
                << " written before the failure";
        }
        if (!faulted) {
            EXPECT_TRUE(out.complete) << "a run without a fault must succeed";
            break;
        }
        ++fired;
    }
    EXPECT_GT(fired, 0);
}

INSTANTIATE_TEST_SUITE_P(Runs, FaultLoop,
                         ::testing::Combine(::testing::ValuesIn(kScenarios),
                                            ::testing::Values(Fault::kFailCall, Fault::kShortRead,
                                                              Fault::kShortWrite,
                                                              Fault::kWrongSeek)),
                         [](const ::testing::TestParamInfo<std::tuple<Scenario, Fault>>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    FaultName(std::get<1>(info.param));
                         });

} // namespace
