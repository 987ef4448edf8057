// test_page_full_disk.cpp - a page written through the default file functions while the disk
// fills part way through it: refused once or until room is made, at every write that reaches
// the system in turn, with the host's I/O table the defaults or wrapping them, and on a real
// volume that fills up. After every run: no call reports success for bytes that are not on
// disk, and once document close succeeds the page reads back as far as it was accepted.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "io/io_handles.h"
#include "page_fixture.h"
#include "platform.h"
#include "test_support.h"

using namespace pagetest;

namespace {

constexpr int32_t kChunk = 1000;
constexpr int kChunks = 150; // past two of the file's 64 KiB spans
const Description kHostDescription{4, 0, 0, 1728, 2200, 200, 200, 1};

// A host's table: the defaults, with some slots wrapped in functions of the host's own that
// count the calls and pass them on, as a host that watches its I/O does.
struct Wrapping {
    const char* what;
    bool write;
    bool others;
};

IOFns gDefaults{};
int gWrapped = 0;

int32_t VEK_CALL WrappedWrite(IoHandle h, const void* b, int32_t n) {
    ++gWrapped;
    return gDefaults.Write(h, b, n);
}
int32_t VEK_CALL WrappedRead(IoHandle h, void* b, int32_t n) {
    ++gWrapped;
    return gDefaults.Read(h, b, n);
}
int32_t VEK_CALL WrappedSeek(IoHandle h, int32_t o, int32_t w) {
    ++gWrapped;
    return gDefaults.Seek(h, o, w);
}
int32_t VEK_CALL WrappedClose(IoHandle h) {
    ++gWrapped;
    return gDefaults.Close(h);
}
int32_t VEK_CALL WrappedOpenUrl(const void* n, uint32_t a, uint32_t b, const void* base,
                                uint32_t m) {
    ++gWrapped;
    return gDefaults.OpenURL(n, a, b, base, m);
}
int32_t VEK_CALL WrappedOpen(const void* n, uint32_t a, uint32_t b, VekTagValue c, uint32_t d) {
    ++gWrapped;
    return gDefaults.Open(n, a, b, c, d);
}

void Install(PdaDocument* document, const Wrapping& w) {
    VekPdaGetIOFnsW(document, &gDefaults);
    if (!w.write && !w.others) {
        return;
    }
    IOFns table = gDefaults;
    if (w.write) {
        table.Write = WrappedWrite;
    }
    if (w.others) {
        table.Read = WrappedRead;
        table.Seek = WrappedSeek;
        table.Close = WrappedClose;
        table.OpenURL = WrappedOpenUrl;
        table.Open = WrappedOpen;
    }
    VekPdaSetIOFns(document, &table);
}

const Wrapping kWrappings[] = {{"the defaults", false, false},
                               {"Write wrapped", true, false},
                               {"every slot wrapped", true, true}};

// How the disk refuses: `Fill` makes it refuse from now on (or arms a fault), `Room` gives it
// room again.
class Disk {
  public:
    virtual ~Disk() = default;
    virtual void Fill() = 0;
    virtual void Room() = 0;
};

// The write hook: from the host's chunk `at` on, every write to the system fails until room is
// made, or only the n-th write does.
class HookDisk : public Disk {
  public:
    HookDisk(bool persistent, uint32_t nth, uint32_t room)
        : persistent_(persistent), nth_(nth), room_(room) {}
    void Fill() override {
        if (persistent_) {
            plat::TestFillDisk(true);
        } else {
            plat::TestFailFileWrite(nth_, room_, 0);
        }
    }
    void Room() override { plat::TestFillDisk(false); }
    // True when the armed one-off fault never met a write.
    bool Missed() { return !persistent_ && plat::TestFailFileWrite(0, 0, 0) != 0; }

  private:
    bool persistent_;
    uint32_t nth_;
    uint32_t room_;
};

// A real volume of its own (made by the test's fixture, named in volumes.txt), filled to the
// last byte by a file beside the page's; room is made by deleting it.
class VolumeDisk : public Disk {
  public:
    explicit VolumeDisk(std::string root) : root_(std::move(root)) {}
    ~VolumeDisk() override { Room(); }
    void Fill() override {
        filler_ = std::fopen(Filler().c_str(), "wb");
        ASSERT_NE(filler_, nullptr) << Filler();
        std::setvbuf(filler_, nullptr, _IONBF, 0);
        static const std::vector<char> block(65536, 'f');
        for (size_t size = block.size(); size > 0; size /= 2) {
            while (std::fwrite(block.data(), 1, size, filler_) == size) {
            }
            std::clearerr(filler_);
        }
    }
    void Room() override {
        if (filler_ != nullptr) {
            std::fclose(filler_);
            filler_ = nullptr;
            std::remove(Filler().c_str());
        }
    }
    std::string File(const char* leaf) const { return root_ + "/" + leaf; }

  private:
    std::string Filler() const { return File("filler"); }
    std::string root_;
    std::FILE* filler_ = nullptr;
};

// The first volume the fixture made, or why there is none.
bool VolumeRoot(std::string* root, std::string* why) {
    std::ifstream state("volumes.txt");
    std::string line;
    if (!std::getline(state, line)) {
        *why = "no volumes.txt in the working directory: the volumes are made by the test's "
               "fixture under ctest";
        return false;
    }
    if (line.rfind("unavailable:", 0) == 0) {
        *why = "the volumes could not be made:" + line.substr(12);
        return false;
    }
    *root = line.substr(0, line.find(' '));
    return true;
}

struct Outcome {
    int accepted = 0; // chunks the host's page writes took
    bool everyCallSucceeded = true;
    int32_t docClose = 0;
};

// Writes the page in chunks, the disk refusing from chunk `fillAt` on (kChunks: never), stops
// at the first page write that fails, closes the page, gives the disk room, closes the
// document; then checks the promises on the file `name`.
Outcome WritePage(const std::string& name, const Wrapping& wrapping, Disk& disk, int fillAt) {
    Outcome out;
    const uint32_t streamsBefore = IoStreamsOpen();
    std::remove(name.c_str());
    PdaDocument* document = nullptr;
    EXPECT_EQ(VekPdaNew(&document), 0);
    Install(document, wrapping);
    SetFileName(document, name);
    EXPECT_EQ(VekPdaDocOpen(document), 0);
    PdaPage* page = OpenPage(document, 1, kWrite);
    if (page == nullptr) {
        VekPdaFree(document);
        return out;
    }
    SetDescription(VekPdaPageTags(page), kHostDescription);
    const std::string data = PageBytes(kChunks * kChunk, 77);
    for (int chunk = 0; chunk < kChunks; ++chunk) {
        if (chunk == fillAt) {
            disk.Fill();
        }
        const int32_t written = VekPdaPageWrite(page, data.data() + chunk * kChunk, kChunk);
        if (written != kChunk) {
            EXPECT_EQ(written, -1);
            EXPECT_LT(VekPdaError(document), 0);
            out.everyCallSucceeded = false;
            break;
        }
        ++out.accepted;
    }
    const int32_t pageClose = VekPdaPageClose(page);
    out.everyCallSucceeded = out.everyCallSucceeded && pageClose == 0;
    disk.Room();
    out.docClose = VekPdaDocClose(document);
    out.everyCallSucceeded = out.everyCallSucceeded && out.docClose == 0;
    EXPECT_EQ(VekPdaFree(document), 0);
    EXPECT_EQ(IoStreamsOpen(), streamsBefore) << "every stream is closed";

    const std::string accepted = data.substr(0, static_cast<size_t>(out.accepted) * kChunk);
    const std::vector<uint8_t> file = vektest::ReadFileBytes(name);
    const std::string whole =
        HeaderLine('2', 0, 0, 1728 * 6, 2200 * 6, 6, '0') + Framed(data, {kChunk}) + kEndMarkers;
    if (out.everyCallSucceeded) {
        EXPECT_TRUE(std::string(file.begin(), file.end()) == whole)
            << "success means on disk: " << file.size() << " bytes against " << whole.size();
    }
    if (out.docClose == 0) {
        // The page reads back as far as it was accepted, under the host's description or,
        // when page close could not rewrite the header, the provisional one.
        PdaDocument* reader = nullptr;
        EXPECT_EQ(VekPdaNew(&reader), 0);
        SetFileName(reader, name);
        VektTagSetValue(VektTagListFind(VekPdaDocTags(reader), TAG_OPEN_FLAGS), VEK_MODE_READ);
        EXPECT_EQ(VekPdaDocOpen(reader), 0);
        PdaPage* back = nullptr;
        if (VekPdaPageOpen(reader, &back, 1, kRead) == 0) {
            const Description described = DescriptionOf(VekPdaPageTags(back));
            EXPECT_TRUE(described == kHostDescription || described == kDefaultDescription)
                << described;
            if (pageClose == 0) {
                EXPECT_EQ(described, kHostDescription);
            }
            const std::string read = ReadAll(back, 32768);
            EXPECT_TRUE(read == accepted) << "the page reads back as accepted: " << read.size()
                                          << " bytes against " << accepted.size();
            EXPECT_EQ(VekPdaPageClose(back), 0);
        } else {
            ADD_FAILURE() << "the written page does not open: " << VekPdaError(reader);
        }
        EXPECT_EQ(VekPdaFree(reader), 0);
    }
    std::remove(name.c_str());
    return out;
}

class FullDisk : public ::testing::Test {
  protected:
    void TearDown() override {
        plat::TestFailFileWrite(0, 0, 0);
        plat::TestFillDisk(false);
    }
};

// The disk stays full from a chunk on until the host's page close has returned.
TEST_F(FullDisk, FullFromAChunkOnUntilAfterPageClose) {
    for (const Wrapping& w : kWrappings) {
        for (int fillAt = 0; fillAt < kChunks; fillAt += 7) {
            SCOPED_TRACE(std::string(w.what) + ", full from chunk " + std::to_string(fillAt));
            HookDisk disk(true, 0, 0);
            const Outcome out = WritePage("full.pda", w, disk, fillAt);
            EXPECT_FALSE(out.everyCallSucceeded);
            EXPECT_EQ(out.docClose, 0) << "the room made before document close is used";
        }
    }
}

// One write to the system fails, each in turn, with no room or room for part of it.
TEST_F(FullDisk, OneRefusedWriteAtEveryWriteInTurn) {
    for (const Wrapping& w : kWrappings) {
        for (const uint32_t room : {0u, 1u, 3000u}) {
            bool met = true;
            for (uint32_t nth = 1; met; ++nth) {
                SCOPED_TRACE(std::string(w.what) + ", write " + std::to_string(nth) +
                             " refused with room " + std::to_string(room));
                HookDisk disk(false, nth, room);
                const Outcome out = WritePage("once.pda", w, disk, 0);
                met = !disk.Missed();
                if (met && room == 0) {
                    EXPECT_FALSE(out.everyCallSucceeded) << "a write that moved nothing";
                }
            }
        }
    }
}

// The page's own volume fills up from a chunk on, and room is made after page close.
TEST_F(FullDisk, ARealVolumeFillsFromAChunkOn) {
    std::string root;
    std::string why;
    if (!VolumeRoot(&root, &why)) {
        GTEST_SKIP() << why;
    }
    for (const Wrapping& w : kWrappings) {
        for (const int fillAt : {0, 1, 40, 66, 100, kChunks - 1}) {
            SCOPED_TRACE(std::string(w.what) + ", the volume full from chunk " +
                         std::to_string(fillAt));
            VolumeDisk disk(root);
            const Outcome out = WritePage(disk.File("volume.pda"), w, disk, fillAt);
            EXPECT_FALSE(out.everyCallSucceeded);
            EXPECT_EQ(out.docClose, 0) << "the room made before document close is used";
        }
    }
}

} // namespace
