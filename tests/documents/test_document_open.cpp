// test_document_open.cpp - document open, close and the page questions over the scripted table:
// what the opens hand the table, how the open tags steer them, the file name narrow and wide,
// every failure row with what it records, and what a closed or refused document keeps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "deroridu.h"
#include "document_setup.h"
#include "driver/document.h"
#include "pda_text.h"
#include "scripted_io.h"
#include "test_support.h"
#include "vekpda.h"

using vektest::IoSlot;
using vektest::Wide;

namespace {

// The name under which most tests here store or miss their file. It is plain ASCII, so the narrow
// tag, the wide tag and both kinds of table are expected to yield the same bytes.
const char* const kName = "doc.pda";
// One complete page: a header line, a block of data, the end of the page and a form feed. It is
// the text an untouched file must still have, so a test that compares FileText with it notices an
// unwanted create, which leaves the file empty.
const std::string kPdaFile = vektest::ShortLine({'2', 0, 0, 10240, 13200, 4, '0'}) + "\n" +
                             vektest::Block("abc") + vektest::kEndOfPage + vektest::kFormFeed;
// No test stores this value in a tag. It is what the table is expected to receive as second
// argument as long as TAG_SIGNATURE is left as VekPdaNew made it.
constexpr int64_t kSignature = 0x56454B56; // "VEKV"

class DocumentOpen : public ::testing::Test {
  protected:
    void SetUp() override { MakeDocument(VEK_IOFNS_WIDE); }
    // The document is freed before the ScriptedIo whose table is installed in it, so that nothing
    // VekPdaFree does can call into a deleted object. MakeDocument keeps the same order when it
    // replaces a pair.
    void TearDown() override {
        if (document_ != nullptr) {
            VekPdaFree(document_);
        }
        delete io_;
    }
    // Replaces the document and its table together, so it may be called again after SetUp when a
    // test needs another table version or a document whose name was never set. A failed ASSERT in
    // here returns from this function only; after SetUp gtest then skips the test body, but a test
    // that calls it directly runs on.
    void MakeDocument(uint16_t version, bool named = true) {
        if (document_ != nullptr) {
            VekPdaFree(document_);
        }
        delete io_;
        io_ = new vektest::ScriptedIo(version);
        ASSERT_EQ(VekPdaNew(&document_), 0);
        io_->Install(document_);
        if (named) {
            ASSERT_EQ(vektest::SetNarrowName(document_, kName), 0);
        }
    }
    // Reduces the recorded calls to their order, so that one comparison proves both which slots
    // were used and that no other call came between them.
    std::vector<IoSlot> Slots() const {
        std::vector<IoSlot> slots;
        for (const vektest::IoCall& call : io_->Calls()) {
            slots.push_back(call.slot);
        }
        return slots;
    }
    // The fallback 0xDEAD equals no value expected in these tests, so a tag that cannot be read
    // shows up as a mismatch.
    VekTagValue Tag(uint32_t number) const {
        return vektest::TagValueOr(document_, number, 0xDEAD);
    }

    // Both pointers are owned by the fixture: MakeDocument fills them and TearDown frees them.
    vektest::ScriptedIo* io_ = nullptr;
    PdaDocument* document_ = nullptr;
};

// Compares the four numbers an open hands to the table: mode, signature, base location and flags,
// in that order. OpenURL gets the flags without 0x10000, while Open gets 0 in that place. The slot
// name in the message tells which of the two opens differed.
void ExpectArgs(const vektest::IoCall& call, int64_t a, int64_t b, int64_t c, int64_t d) {
    EXPECT_EQ(call.args[0], a) << vektest::SlotName(call.slot);
    EXPECT_EQ(call.args[1], b) << vektest::SlotName(call.slot);
    EXPECT_EQ(call.args[2], c) << vektest::SlotName(call.slot);
    EXPECT_EQ(call.args[3], d) << vektest::SlotName(call.slot);
}

TEST_F(DocumentOpen, AnExistingFileIsReadWithTheDefaultTags) {
    io_->SetFile(kName, kPdaFile);
    // An unusual mode shows that the tag's value reaches OpenURL unchanged. It does not hinder
    // reading; only creating asks for 0x20000.
    ASSERT_EQ(vektest::SetTagValue(document_, TAG_OPEN_MODE, 0x1234), 0);
    ASSERT_EQ(VekPdaDocOpen(document_), VEK_OK);
    const vektest::IoCall& open = io_->Calls()[0];
    EXPECT_EQ(open.slot, IoSlot::OpenURL);
    EXPECT_EQ(open.name, kName);
    ExpectArgs(open, 0x1234, kSignature, 0, 2); // 0x10000 of the flags cleared
    EXPECT_EQ(io_->Count(IoSlot::Open), 0);
    EXPECT_EQ(VekPdaDocPageCount(document_), 1);
    EXPECT_EQ(VekPdaError(document_), 0);
    EXPECT_EQ(Tag(TAG_OPEN_MODE), 0x20000u); // stored again by the open
    EXPECT_EQ(document_->writeMode, 0u);
    // The header line says 10240, and the page description holds a quarter of it: 10240 / 4 =
    // 2560.
    EXPECT_EQ(document_->pageInfo->width, 2560u);
}

// With the default tags a missing file is first tried for reading, and only the failure of that
// leads to Open. The document then stands in write mode at position 0 with no page written, which
// is why its page count is 0 and not 1.
TEST_F(DocumentOpen, AMissingFileIsCreatedInWriteMode) {
    ASSERT_EQ(VekPdaDocOpen(document_), VEK_OK);
    ASSERT_EQ(Slots(), (std::vector<IoSlot>{IoSlot::OpenURL, IoSlot::Open}));
    const vektest::IoCall& create = io_->Calls()[1];
    EXPECT_EQ(create.name, kName);
    ExpectArgs(create, 0x20000, kSignature, 0, 0);
    EXPECT_EQ(document_->writeMode, 1u);
    EXPECT_EQ(document_->pageWritten, 0u);
    EXPECT_EQ(document_->endPosition, 0);
    EXPECT_EQ(document_->headerPosition, 0);
    EXPECT_EQ(VekPdaDocPageCount(document_), 0);
    EXPECT_EQ(io_->FileText(kName), "");
    // The empty text above does not by itself show that a file exists; the entry in the map does.
    EXPECT_EQ(io_->files.count(kName), 1u);
    EXPECT_EQ(Tag(TAG_OPEN_MODE), 0x20000u);
}

TEST_F(DocumentOpen, SignatureBaseAndOtherFlagBitsPassToTheTable) {
    // Static, because the tag holds only the address, and TearDown frees the document after this
    // body has ended.
    static const VekWChar base[] = {'h', 0};
    ASSERT_EQ(vektest::SetTagValue(document_, TAG_SIGNATURE, 0x11223344), 0);
    ASSERT_EQ(
        vektest::SetTagValue(document_, TAG_BASE_LOCATION, reinterpret_cast<VekTagValue>(base)), 0);
    // Of these bits the open uses up 0x10000, the leave to create: 0x7FF50031 becomes 0x7FF40031
    // for OpenURL. The bit 0x20000 is clear, so reading is tried first, and since the file is
    // missing the create follows with flags 0.
    ASSERT_EQ(vektest::SetTagValue(document_, TAG_OPEN_FLAGS, 0x7FF50031), 0);
    ASSERT_EQ(VekPdaDocOpen(document_), VEK_OK);
    const int64_t baseValue = static_cast<int64_t>(reinterpret_cast<uintptr_t>(base));
    ExpectArgs(io_->Calls()[0], 0x20000, 0x11223344, baseValue, 0x7FF40031);
    ExpectArgs(io_->Calls()[1], 0x20000, 0x11223344, baseValue, 0);
}

// How the open flags and mode steer the two opens, for an existing and a missing file.
struct SteeringCase {
    // Becomes the end of the test's name, so it must consist of characters gtest accepts there:
    // letters, digits and underscores.
    const char* name;
    VekTagValue flags;
    VekTagValue mode;
    bool fileExists;
    int32_t status;
    // The expected slots in order. For an existing file that is read successfully only the first
    // one is listed, since the parse adds calls of its own.
    std::vector<IoSlot> calls;
    bool replaced; // the existing file was created anew
};

class OpenSteering : public DocumentOpen, public ::testing::WithParamInterface<SteeringCase> {};

// Runs one combination of flags, mode and file, then checks the result from every side: returned
// status, calls, recorded status, mode tag, open streams and what became of the file.
TEST_P(OpenSteering, CallsAndResult) {
    const SteeringCase& c = GetParam();
    ASSERT_EQ(vektest::SetTagValue(document_, TAG_OPEN_FLAGS, c.flags), 0);
    ASSERT_EQ(vektest::SetTagValue(document_, TAG_OPEN_MODE, c.mode), 0);
    if (c.fileExists) {
        io_->SetFile(kName, kPdaFile);
    }
    EXPECT_EQ(VekPdaDocOpen(document_), c.status);
    std::vector<IoSlot> calls = Slots();
    // Only a successful reading goes on to parse. A create and a refusal are compared with their
    // whole list, so an extra call there fails the test.
    if (c.status == VEK_OK && !c.replaced && c.fileExists) {
        calls.resize(1); // the parse follows
    }
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(VekPdaError(document_), c.status);
    // The open stores 0x20000 in the mode tag only when it succeeds. With mode 0 an existing file
    // leaves 0x20000 behind, while the failed create leaves the 0.
    EXPECT_EQ(Tag(TAG_OPEN_MODE), c.status == VEK_OK ? 0x20000u : c.mode);
    if (c.status != VEK_OK) {
        // A negative handle means that the document holds no stream, whichever failure put it
        // there.
        EXPECT_LT(document_->handle, 0);
        EXPECT_EQ(io_->OpenStreams(), 0);
    }
    if (c.fileExists) {
        // A create empties the file, so the old text proves that none took place.
        EXPECT_EQ(io_->FileText(kName), c.replaced ? "" : kPdaFile);
    } else {
        EXPECT_EQ(io_->files.count(kName), c.status == VEK_OK ? 1u : 0u);
    }
}

// Refused on the flags alone, before the table is asked anything.
const std::vector<IoSlot> kNone;
const std::vector<IoSlot> kRead = {IoSlot::OpenURL};
const std::vector<IoSlot> kReadThenCreate = {IoSlot::OpenURL, IoSlot::Open};
const std::vector<IoSlot> kCreate = {IoSlot::Open};

// Two flag bits decide. 0x20000 skips the reading and 0x10000 permits a create, so 0x30000 goes
// straight to Open and replaces even an existing file, while 0x20000 alone leaves nothing to do
// and gives ERR_OPEN. With 0x2 a failed reading keeps its own status. With 0x10002 a create is
// permitted, but mode 0 turns it into ERR_BAD_FORMAT before Open is called.
INSTANTIATE_TEST_SUITE_P(
    Tags, OpenSteering,
    ::testing::Values(
        SteeringCase{"NoExistingRefusesWithoutIo", 0x20000, 0x20000, true, ERR_OPEN, kNone, false},
        SteeringCase{"NoExistingOnAMissingFile", 0x20000, 0x20000, false, ERR_OPEN, kNone, false},
        SteeringCase{"NoExistingButMayCreateReplaces", 0x30000, 0x20000, true, VEK_OK, kCreate,
                     true},
        SteeringCase{"NoCreatingKeepsTheReadingStatus", 0x2, 0x20000, false, ERR_OPEN, kRead,
                     false},
        SteeringCase{"ModeOtherThan0x20000CannotCreate", 0x10002, 0, false, ERR_BAD_FORMAT, kRead,
                     false},
        SteeringCase{"ModeOtherThan0x20000StillReads", 0x10002, 0, true, VEK_OK, kRead, false},
        SteeringCase{"NoFlagsAtAllReads", 0, 0x20000, true, VEK_OK, kRead, false}),
    [](const ::testing::TestParamInfo<SteeringCase>& info) { return info.param.name; });

// Which failures of the opening for reading let a create follow: only those that say the name
// does not exist. Every other one is returned and recorded, and the document is not replaced.
class ReadingFailure : public DocumentOpen, public ::testing::WithParamInterface<int32_t> {};

TEST_P(ReadingFailure, CreatesOnlyForANameThatDoesNotExist) {
    const int32_t status = GetParam();
    const bool absent = status == ERR_OPEN || status == ERR_FILE_NOT_FOUND;
    // The file exists although OpenURL is made to fail. A create that should not have followed
    // would empty it, and the last check would see that.
    io_->SetFile(kName, kPdaFile);
    io_->FailCall(IoSlot::OpenURL, 1, status);
    EXPECT_EQ(VekPdaDocOpen(document_), absent ? VEK_OK : status);
    EXPECT_EQ(VekPdaError(document_), absent ? VEK_OK : status);
    EXPECT_EQ(io_->Count(IoSlot::Open), absent ? 1 : 0);
    EXPECT_EQ(io_->FileText(kName), absent ? "" : kPdaFile);
}

// The first two statuses let a create follow; the others must come back unchanged, including -1
// and -7001, which stand here as bare numbers to show that an unfamiliar status is not taken for a
// missing file.
INSTANTIATE_TEST_SUITE_P(Statuses, ReadingFailure,
                         ::testing::Values(ERR_OPEN, ERR_FILE_NOT_FOUND, ERR_NO_MEMORY,
                                           ERR_NO_RESOURCES, ERR_ACCESS_DENIED, ERR_LOCK_VIOLATION,
                                           ERR_INVALID_PARAMETER, ERR_IO, ERR_READ, -1, -7001));

// A caller's table may leave a slot empty: the call it would serve fails with ERR_IO,
// recorded where its operation records, and nothing jumps to nowhere.
TEST_F(DocumentOpen, AnEmptySlotFailsItsCallWithErrIo) {
    // Each round starts from a fresh copy of the full table and empties one slot, so the gaps do
    // not add up. The first four opens fail and leave no stream, which matters because a document
    // that is still open would refuse the next open with ERR_OPEN. In this round ERR_IO does not
    // count as a missing name, so no create follows.
    IOFns table = io_->Table();
    table.OpenURL = nullptr;
    VekPdaSetIOFns(document_, &table);
    EXPECT_EQ(VekPdaDocOpen(document_), ERR_IO);
    EXPECT_EQ(VekPdaError(document_), ERR_IO);
    EXPECT_EQ(io_->Count(IoSlot::Open), 0);

    table = io_->Table();
    table.Open = nullptr; // reached after a reading that found no such name
    VekPdaSetIOFns(document_, &table);
    EXPECT_EQ(VekPdaDocOpen(document_), ERR_IO);
    EXPECT_EQ(VekPdaError(document_), ERR_IO);

    // From here on the file exists, so the opens get past OpenURL and reach the slots that the
    // parse and the close need.
    io_->SetFile(kName, kPdaFile);
    table = io_->Table();
    table.Read = nullptr;
    VekPdaSetIOFns(document_, &table);
    EXPECT_EQ(VekPdaDocOpen(document_), ERR_IO); // the parse's first read
    EXPECT_EQ(io_->OpenStreams(), 0);

    table = io_->Table();
    table.Seek = nullptr;
    VekPdaSetIOFns(document_, &table);
    // An empty Seek is reported as ERR_SEEK and not as ERR_IO, because the open looks only at
    // whether the stream could be put at 0.
    EXPECT_EQ(VekPdaDocOpen(document_), ERR_SEEK); // the seek to 0 cannot be made
    EXPECT_EQ(io_->OpenStreams(), 0);

    table = io_->Table();
    table.Close = nullptr;
    VekPdaSetIOFns(document_, &table);
    EXPECT_EQ(VekPdaDocOpen(document_), VEK_OK);
    // The handle is given up even though the close failed, so the document counts as closed
    // afterwards.
    EXPECT_EQ(VekPdaDocClose(document_), ERR_IO); // a stream that cannot be closed is said so
    EXPECT_EQ(VekPdaError(document_), ERR_IO);
    EXPECT_EQ(document_->handle, -1);
}

// A stream that cannot be put at 0 is not parsed from wherever it stands: the open fails with
// ERR_SEEK, recorded, and closes the stream.
TEST_F(DocumentOpen, AFailedSeekToTheStartFailsTheOpen) {
    io_->SetFile(kName, kPdaFile);
    io_->FailCall(IoSlot::Seek, 1, ERR_SEEK);
    EXPECT_EQ(VekPdaDocOpen(document_), ERR_SEEK);
    EXPECT_EQ(VekPdaError(document_), ERR_SEEK);
    // No Read stands between the seek and the close: the parse is not begun. The handle becomes -1
    // here because the stream had been opened and was closed again; when OpenURL itself fails, its
    // status stays in the handle instead.
    EXPECT_EQ(Slots(), (std::vector<IoSlot>{IoSlot::OpenURL, IoSlot::Seek, IoSlot::Close}));
    EXPECT_EQ(document_->handle, -1);
    io_->ClearCalls();
    // This time the seek is set to give 5 instead of an error. The open must compare the position
    // with 0 and not merely look for a negative status.
    io_->WrongSeek(1, 5);
    EXPECT_EQ(VekPdaDocOpen(document_), ERR_SEEK);
    EXPECT_EQ(io_->OpenStreams(), 0);
    EXPECT_EQ(io_->FileText(kName), kPdaFile);
}

TEST_F(DocumentOpen, Tag2329RefusesBeforeAnyFileAccessAndRecordsNothing) {
    // Flags 2 lack 0x10000, so the missing file is not created and ERR_OPEN is recorded. That
    // status serves as a mark: it must outlast both the refusal by the tag, which returns
    // ERR_BAD_FORMAT without recording it, and the later success.
    ASSERT_EQ(vektest::SetTagValue(document_, TAG_OPEN_FLAGS, 2), 0);
    ASSERT_EQ(VekPdaDocOpen(document_), ERR_OPEN); // the file is missing: recorded
    io_->ClearCalls();
    io_->SetFile(kName, kPdaFile);
    ASSERT_EQ(vektest::SetTagValue(document_, TAG_OPEN_REFUSED, 1), 0);
    EXPECT_EQ(VekPdaDocOpen(document_), ERR_BAD_FORMAT);
    EXPECT_EQ(io_->Calls().size(), 0u);
    EXPECT_EQ(VekPdaError(document_), ERR_OPEN);
    ASSERT_EQ(vektest::SetTagValue(document_, TAG_OPEN_REFUSED, 0), 0);
    EXPECT_EQ(VekPdaDocOpen(document_), VEK_OK);
    EXPECT_EQ(VekPdaError(document_), ERR_OPEN); // success clears nothing
}

// Each open tag missing from a host's list: both opens fail before any I/O call.
class MissingTag : public ::testing::TestWithParam<uint32_t> {};

TEST_P(MissingTag, IsReportedAndRecordedWithoutIo) {
    // This test does without the DocumentOpen fixture, whose documents come from VekPdaNew with
    // these tags already present. Here the document gets a list built by hand, with the tag under
    // test left out.
    vektest::ScriptedIo io;
    io.SetFile(kName, kPdaFile);
    TagList list = nullptr;
    ASSERT_EQ(VektTagListCreate(&list), 0);
    for (uint32_t number :
         {TAG_FILE_NAME, TAG_OPEN_MODE, TAG_SIGNATURE, TAG_BASE_LOCATION, TAG_OPEN_FLAGS}) {
        if (number != GetParam()) {
            const uint32_t type = number == TAG_FILE_NAME ? VEKT_TYPE_ASCII : VEKT_TYPE_LONG;
            ASSERT_EQ(VektTagListAdd(list, VektTagCreate(number, type, 0)), 0);
        }
    }
    // Mode 0x20000 and flags 0x10002 would permit both reading and creating, so neither of them
    // explains the failure; what remains is the missing tag.
    VektTagSetValue(VektTagListFind(list, TAG_OPEN_MODE), 0x20000);
    VektTagSetValue(VektTagListFind(list, TAG_OPEN_FLAGS), 0x10002);
    PdaDocument* document = nullptr;
    ASSERT_EQ(VekPdaNew2(&document, list), 0);
    io.Install(document);
    // Without its tag the name has no place to be stored.
    if (GetParam() != TAG_FILE_NAME) {
        ASSERT_EQ(vektest::SetNarrowName(document, kName), 0);
    }
    EXPECT_EQ(VekPdaDocOpen(document), ERR_TAG_MISSING);
    EXPECT_EQ(VekPdaError(document), ERR_TAG_MISSING);
    EXPECT_EQ(io.Calls().size(), 0u);
    // The file is there and would be readable, so its unchanged text also shows that no create
    // replaced it.
    EXPECT_EQ(io.FileText(kName), kPdaFile);
    VekPdaFree(document);
    // The test made this list and destroys it itself, after the document that was given it.
    VektTagListDestroy(list);
}

INSTANTIATE_TEST_SUITE_P(Tags, MissingTag,
                         ::testing::Values(TAG_FILE_NAME, TAG_OPEN_MODE, TAG_SIGNATURE,
                                           TAG_BASE_LOCATION, TAG_OPEN_FLAGS));

// The name as the table receives it, from narrow and wide tags, for wide and narrow tables.
struct NameCase {
    const char* name;
    // Selects whether the table takes wide or narrow names.
    uint16_t version;
    bool wideTag;
    std::string utf8; // the tag's text; "\0" stands inside where written
    // Adds a NUL to the tag's text and so to its count: "doc.pda" is then stored with 8 characters
    // instead of 7.
    bool countTerminator;
    // The name as ScriptedIo records it, in UTF-8 for both kinds of table.
    std::string received;
};

class FileName : public DocumentOpen, public ::testing::WithParamInterface<NameCase> {};

TEST_P(FileName, ReachesBothOpensUpToItsFirstNul) {
    const NameCase& c = GetParam();
    // SetUp has already made a named document with a wide table. It is replaced here to get the
    // version of the case, and for an empty name to get a document whose name tag was never set.
    MakeDocument(c.version, !c.utf8.empty());
    std::string text = c.utf8;
    if (c.countTerminator) {
        text.push_back('\0');
    }
    if (c.wideTag) {
        ASSERT_EQ(vektest::SetWideName(document_, Wide(text)), 0);
    } else if (!text.empty()) {
        ASSERT_EQ(vektest::SetNarrowName(document_, text), 0);
    }
    ASSERT_EQ(VekPdaDocOpen(document_), VEK_OK); // missing: read, then created
    // No file was set up, so exactly the reading and the create are recorded, and both must carry
    // the same name.
    ASSERT_EQ(io_->Calls().size(), 2u);
    EXPECT_EQ(io_->Calls()[0].name, c.received);
    EXPECT_EQ(io_->Calls()[1].name, c.received);
    EXPECT_EQ(io_->files.count(c.received), 1u);
}

using namespace std::string_literals;

// The suffix s keeps what follows the inner NUL: "doc.pda\0old.pda"s has 15 characters, of which
// the table may see the first 7. Without it the string would end at the NUL and the case would
// test nothing new. The WideTag case has characters of two and three UTF-8 bytes, so a conversion
// that handled only ASCII would fail it.
INSTANTIATE_TEST_SUITE_P(
    Names, FileName,
    ::testing::Values(
        NameCase{"NarrowTag", VEK_IOFNS_WIDE, false, "doc.pda", false, "doc.pda"},
        NameCase{"NarrowTagWithNul", VEK_IOFNS_WIDE, false, "doc.pda\0old.pda"s, false, "doc.pda"},
        NameCase{"NarrowTagCountingItsNul", VEK_IOFNS_WIDE, false, "doc.pda", true, "doc.pda"},
        NameCase{"WideTag", VEK_IOFNS_WIDE, true, "d\xc3\xb6k \xe2\x82\xac.pda", false,
                 "d\xc3\xb6k \xe2\x82\xac.pda"},
        NameCase{"WideTagCountingItsNul", VEK_IOFNS_WIDE, true, "doc.pda", true, "doc.pda"},
        NameCase{"WideTagWithNul", VEK_IOFNS_WIDE, true, "doc.pda\0x"s, false, "doc.pda"},
        NameCase{"NarrowTableNarrowTag", VEK_IOFNS_NARROW, false, "doc.pda", false, "doc.pda"},
        NameCase{"NarrowTableWideTag", VEK_IOFNS_NARROW, true, "doc.pda", true, "doc.pda"},
        NameCase{"EmptyName", VEK_IOFNS_WIDE, false, "", false, ""}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return info.param.name; });

TEST_F(DocumentOpen, AWideNameWhoseCountCannotBeHadFailsWithTheHostsStatus) {
    // Without 0x10000 no create is permitted, so the last open can succeed only by reading the
    // existing file.
    ASSERT_EQ(vektest::SetTagValue(document_, TAG_OPEN_FLAGS, 2), 0);
    ASSERT_EQ(vektest::SetWideName(document_, Wide(kName)), 0);
    io_->SetFile(kName, kPdaFile);
    VektTestFailCall(VEKT_FN_UNICODE_GET_COUNT, 1, -61);
    EXPECT_EQ(VekPdaDocOpen(document_), -61);
    // Zeros switch the failure off again, so that the last open gets the count and succeeds with
    // the same tag.
    VektTestFailCall(VEKT_FN_UNICODE_GET_COUNT, 0, 0);
    EXPECT_EQ(VekPdaError(document_), -61);
    EXPECT_EQ(io_->Calls().size(), 0u);
    EXPECT_EQ(VekPdaDocOpen(document_), VEK_OK);
}

// The stream a document holds is neither lost nor replaced by a second open.
TEST_F(DocumentOpen, AnOpenDocumentIsRefusedUntilClosed) {
    io_->SetFile(kName, kPdaFile);
    ASSERT_EQ(VekPdaDocOpen(document_), VEK_OK);
    const IoHandle handle = document_->handle;
    const int32_t position = document_->currentPosition;
    io_->ClearCalls();
    EXPECT_EQ(VekPdaDocOpen(document_), ERR_OPEN);
    EXPECT_EQ(io_->Calls().size(), 0u);
    // The refusal is returned but not recorded, so the document's status stays that of its
    // successful open.
    EXPECT_EQ(VekPdaError(document_), 0);
    EXPECT_EQ(document_->handle, handle);
    EXPECT_EQ(document_->currentPosition, position);
    EXPECT_EQ(io_->OpenStreams(), 1);
    ASSERT_EQ(VekPdaDocClose(document_), 0);
    ASSERT_EQ(VekPdaDocOpen(document_), VEK_OK);
    EXPECT_EQ(io_->OpenStreams(), 1);
}

TEST_F(DocumentOpen, CloseClosesTheStreamOnceAndKeepsEverythingElse) {
    // A header that cannot be parsed leaves ERR_BAD_FORMAT recorded. Neither the successful open
    // nor the closes may clear it, which the check of lastStatus below relies on.
    io_->SetFile(kName, "7\n");
    ASSERT_EQ(VekPdaDocOpen(document_), ERR_BAD_FORMAT);
    io_->SetFile(kName, kPdaFile);
    ASSERT_EQ(VekPdaDocOpen(document_), VEK_OK);
    // A copy of the plain fields, taken while the stream is open, to compare with after the close.
    const PdaDocument before = *document_;
    io_->ClearCalls();
    EXPECT_EQ(VekPdaDocClose(document_), 0);
    // The second close finds no stream and succeeds without a call, so the list holds a single
    // Close.
    EXPECT_EQ(VekPdaDocClose(document_), 0);
    ASSERT_EQ(Slots(), std::vector<IoSlot>{IoSlot::Close});
    EXPECT_EQ(io_->Calls()[0].handle, before.handle);
    EXPECT_EQ(document_->handle, -1);
    EXPECT_EQ(io_->OpenStreams(), 0);
    EXPECT_EQ(document_->lastStatus, ERR_BAD_FORMAT);
    EXPECT_EQ(document_->currentPosition, before.currentPosition);
    EXPECT_EQ(document_->dataStart, before.dataStart);
    EXPECT_EQ(document_->endPosition, before.endPosition);
    EXPECT_EQ(document_->headerPosition, before.headerPosition);
    EXPECT_EQ(document_->writeMode, before.writeMode);
}

TEST_F(DocumentOpen, AFailedOpenLeavesNoStreamToClose) {
    ASSERT_EQ(vektest::SetTagValue(document_, TAG_OPEN_FLAGS, 2), 0);
    ASSERT_EQ(VekPdaDocOpen(document_), ERR_OPEN);
    EXPECT_EQ(document_->handle, ERR_OPEN); // the status stands in the handle
    io_->ClearCalls();
    // Close must take any negative handle as no stream, not just -1: here it holds ERR_OPEN, and
    // passing that to the table would be a call on a stream that never existed.
    EXPECT_EQ(VekPdaDocClose(document_), 0);
    EXPECT_EQ(io_->Calls().size(), 0u);
}

TEST_F(DocumentOpen, CloseClosesEveryOpenPageThenTheStream) {
    io_->SetFile(kName, kPdaFile);
    ASSERT_EQ(VekPdaDocOpen(document_), VEK_OK);
    PdaPage* first = nullptr;
    PdaPage* second = nullptr;
    ASSERT_EQ(VekPdaPageOpen(document_, &first, 1, 0), 0);
    // The same page is opened twice, so the close has more than one open page to deal with.
    ASSERT_EQ(VekPdaPageOpen(document_, &second, 1, 0), 0);
    // Shows that the pages are registered with the document; otherwise the check after the close
    // would pass without proving anything.
    ASSERT_FALSE(PdaNoPagesOpen(document_));
    EXPECT_EQ(VekPdaDocClose(document_), 0);
    EXPECT_TRUE(PdaNoPagesOpen(document_));
    EXPECT_EQ(io_->OpenStreams(), 0);
}

TEST_F(DocumentOpen, CreatingResetsTheDescriptionAnEarlierOpenLeft) {
    // The header values differ from those a created document starts with, fill order 2 against 1
    // for example, so anything left from this open would show below.
    io_->SetFile(kName, vektest::ShortLine({'1', 60, 60, 6000, 6000, 6, '1'}) + "\n");
    ASSERT_EQ(VekPdaDocOpen(document_), VEK_OK);
    ASSERT_EQ(document_->pageInfo->fillOrder, 2);
    VekPdaDocClose(document_);
    // With the file gone the next open creates it, and a create has no header to take the
    // description from.
    io_->files.erase(kName);
    ASSERT_EQ(VekPdaDocOpen(document_), VEK_OK);
    ASSERT_EQ(document_->writeMode, 1u);
    const PageInfo& info = *document_->pageInfo;
    EXPECT_EQ(info.compressionKind, 0);
    EXPECT_EQ(info.xPosition, 0u);
    EXPECT_EQ(info.yPosition, 0u);
    EXPECT_EQ(info.width, 2560u);
    EXPECT_EQ(info.height, 0u);
    EXPECT_EQ(info.xResolution, 300);
    EXPECT_EQ(info.yResolution, 300);
    EXPECT_EQ(info.fillOrder, 1);
}

// The name is taken from the tag at each open and not remembered from the first one.
TEST_F(DocumentOpen, AReopenReadsTheTagsAnew) {
    io_->SetFile(kName, kPdaFile);
    io_->SetFile("other.pda", kPdaFile);
    ASSERT_EQ(VekPdaDocOpen(document_), VEK_OK);
    VekPdaDocClose(document_);
    ASSERT_EQ(vektest::SetNarrowName(document_, "other.pda"), 0);
    ASSERT_EQ(VekPdaDocOpen(document_), VEK_OK);
    EXPECT_EQ(io_->CallsOf(IoSlot::OpenURL).back().name, "other.pda");
}

// The page count in each state, and the entries that answer or do nothing.
TEST_F(DocumentOpen, PageQuestionsFollowTheDocumentsState) {
    // Asks the same questions in each state. The count is 0 only while write mode is set and no
    // page has been written; otherwise it is 1, even before the first open. PageCheck gives the
    // count whatever page number it gets and accepts a null answer pointer. The count is asked
    // again at the end to show that the move and the delete changed nothing.
    auto expectCount = [this](const char* state, int32_t count) {
        SCOPED_TRACE(state);
        EXPECT_EQ(VekPdaDocPageCount(document_), count);
        int32_t answer = 0;
        EXPECT_EQ(VekPdaDocPageCheck(document_, 99, &answer), count);
        EXPECT_EQ(answer, 1); // also when there is no page
        EXPECT_EQ(VekPdaDocPageCheck(document_, 0, nullptr), count);
        EXPECT_EQ(VekPdaDocPageMove(document_, 1, 2, 3), 0);
        EXPECT_EQ(VekPdaDocPageDelete(document_, 1, 2), 0);
        EXPECT_EQ(VekPdaDocPageCount(document_), count);
    };
    expectCount("never opened", 1);
    ASSERT_EQ(VekPdaDocOpen(document_), VEK_OK);
    expectCount("created, page not written", 0);
    VekPdaDocClose(document_);
    // Closing keeps the write mode and the mark of the unwritten page, so the count stays 0 until
    // another open.
    expectCount("closed while writing", 0);
    io_->SetFile(kName, kPdaFile);
    ASSERT_EQ(VekPdaDocOpen(document_), VEK_OK);
    io_->ClearCalls();
    expectCount("reading", 1);
    // The questions are answered from the document's fields, without touching the stream.
    EXPECT_EQ(io_->Calls().size(), 0u);
    // The state after writing a page is set directly in the fields, since the count depends on
    // these two alone.
    document_->writeMode = 1;
    document_->pageWritten = 1;
    expectCount("written", 1);
}

} // namespace
