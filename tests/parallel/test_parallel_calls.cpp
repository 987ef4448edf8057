// test_parallel_calls.cpp - threads at once on what they each own, checked after every call:
// tag lists made, used and freed while other threads do the same, memory files, local files
// whose handles hold writes back, and whole pages written and read back on files and "mem:"
// names, one document per thread, with a reader of a shared file beside them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "deroridu.h"
#include "test_support.h"
#include "vekpda.h"
#include "vekramn.h"

using vektest::Wide;

namespace {

constexpr int kThreads = 8;

// Runs body(t) on kThreads threads and counts the failures each reports.
template <typename Body>
int RunThreads(Body body) {
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] { failures += body(t); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    return failures.load();
}

// One thread's round of a list: many tags made, set, found and read back, then the list freed.
// Its failures.
int ListRound(int thread, int round) {
    int failures = 0;
    TagList list = nullptr;
    if (VektTagListCreate(&list) != 0) {
        return 1;
    }
    constexpr uint32_t kTags = 40; // enough to make the registry grow and clear out
    std::vector<Tag> tags;
    for (uint32_t n = 0; n < kTags; ++n) {
        Tag tag = VektTagCreate(1000 + n, VEKT_TYPE_LONG, 0);
        failures += tag == nullptr || VektTagListAdd(list, tag) != 0;
        tags.push_back(tag);
    }
    const auto mark = static_cast<VekTagValue>(thread * 100000 + round);
    for (uint32_t n = 0; n < kTags; ++n) {
        failures += VektTagSetValue(tags[n], mark + n) != 0;
    }
    failures += VektTagListCount(list) != static_cast<int32_t>(kTags);
    for (uint32_t n = 0; n < kTags; ++n) {
        VekTagValue value = 0;
        failures += VektTagListFind(list, 1000 + n) != tags[n] || VektTagListAt(list, n) != tags[n];
        failures += VektTagGetValue(tags[n], &value) != 0 || value != mark + n;
    }
    failures += VektTagListDestroy(list) != 0;
    return failures;
}

TEST(ParallelCalls, TagListsOfEachThreadStayValidWhileOthersAreMadeAndFreed) {
    // A list every thread reads throughout, created before and freed after.
    TagList shared = nullptr;
    ASSERT_EQ(VektTagListCreate(&shared), 0);
    Tag sharedTag = VektTagCreate(7, VEKT_TYPE_LONG, 0);
    ASSERT_EQ(VektTagListAdd(shared, sharedTag), 0);
    ASSERT_EQ(VektTagSetValue(sharedTag, 77), 0);
    const int failures = RunThreads([&](int t) {
        int f = 0;
        for (int round = 0; round < 200; ++round) {
            f += ListRound(t, round);
            VekTagValue value = 0;
            f += VektTagListFind(shared, 7) != sharedTag ||
                 VektTagGetValue(sharedTag, &value) != 0 || value != 77;
        }
        return f;
    });
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(VektTagListDestroy(shared), 0);
    EXPECT_EQ(VektTagListCount(shared), VEKT_ERR_INVALID);
}

// ---- Whole pages through the driver ----

void SetName(PdaDocument* document, const std::string& name) {
    VektTagSetData(VektTagListFind(VekPdaDocTags(document), TAG_FILE_NAME), 0, VEKT_TYPE_ASCII,
                   static_cast<uint32_t>(name.size()), name.data());
}

// Writes a one-page document of `data`; false on any failure.
bool WritePage(const std::string& name, const std::string& data) {
    PdaDocument* document = nullptr;
    if (VekPdaNew(&document) != 0) {
        return false;
    }
    SetName(document, name);
    VektTagSetValue(VektTagListFind(VekPdaDocTags(document), TAG_OPEN_FLAGS),
                    VEK_OPEN_FLAGS_DEFAULT | VEK_OPEN_NO_EXISTING);
    PdaPage* page = nullptr;
    bool ok = VekPdaDocOpen(document) == 0 && VekPdaPageOpen(document, &page, 1, 1) == 0;
    ok = ok && VektTagSetValue(VektTagListFind(VekPdaPageTags(page), TAG_IMAGE_LENGTH), 100) == 0;
    for (size_t at = 0; ok && at < data.size(); at += 32768) {
        const auto count = static_cast<int32_t>(std::min<size_t>(32768, data.size() - at));
        ok = VekPdaPageWrite(page, data.data() + at, count) == count;
    }
    if (page != nullptr) {
        ok = VekPdaPageClose(page) == 0 && ok;
    }
    VekPdaFree(document);
    return ok;
}

// The page's bytes as the driver reads them, or "<failed>".
std::string ReadPage(const std::string& name) {
    PdaDocument* document = nullptr;
    if (VekPdaNew(&document) != 0) {
        return "<failed>";
    }
    SetName(document, name);
    PdaPage* page = nullptr;
    std::string out;
    bool ok = VekPdaDocOpen(document) == 0 && VekPdaPageOpen(document, &page, 1, 0) == 0;
    char buffer[32768];
    while (ok) {
        const int32_t got = VekPdaPageRead(page, buffer, sizeof buffer);
        ok = got >= 0;
        if (got > 0) {
            out.append(buffer, static_cast<size_t>(got));
        }
        if (got < static_cast<int32_t>(sizeof buffer)) {
            break;
        }
    }
    if (page != nullptr) {
        ok = VekPdaPageClose(page) == 0 && ok;
    }
    VekPdaFree(document);
    return ok ? out : "<failed>";
}

std::string PageBytes(int thread, int round, size_t size) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        data[i] = static_cast<char>(i * 7 + static_cast<size_t>(thread) * 31 + round);
    }
    return data;
}

TEST(ParallelCalls, EveryThreadReadsBackItsOwnPagesOnFilesAndMemoryNames) {
    const std::string sharedData = PageBytes(99, 0, 100000);
    ASSERT_TRUE(WritePage("parallel-shared.pda", sharedData));
    const int failures = RunThreads([&](int t) {
        int f = 0;
        const std::string names[] = {"parallel-" + std::to_string(t) + ".pda",
                                     "mem:parallel-" + std::to_string(t)};
        for (int round = 0; round < 20; ++round) {
            for (const std::string& name : names) {
                // Sizes around the file's read window and the layout's blocks.
                const size_t size = 1000 + static_cast<size_t>(round) * 7001 % 140000;
                const std::string data = PageBytes(t, round, size);
                f += !WritePage(name, data);
                f += ReadPage(name) != data;
            }
            f += ReadPage("parallel-shared.pda") != sharedData;
        }
        std::remove(names[0].c_str());
        RIOGetIOFuncsW()->Delete(Wide(names[1]).c_str(), 0);
        return f;
    });
    EXPECT_EQ(failures, 0);
    std::remove("parallel-shared.pda");
}

// Handles on one memory file written and read by several threads: each thread owns a range of
// the file and finds its own bytes there after every write.
TEST(ParallelCalls, HandlesOnOneMemoryFileSeeEachOthersWrites) {
    const IOFns* fns = RIOGetIOFuncsW();
    const auto name = Wide("mem:one-file");
    const IoHandle creator = fns->Open(name.c_str(), 0, 0, 0, 0);
    ASSERT_GT(creator, 0);
    constexpr int32_t kRange = 4096;
    const int failures = RunThreads([&](int t) {
        int f = 0;
        const IoHandle h = fns->OpenURL(name.c_str(), 0, 0, nullptr, VEK_MODE_READ_WRITE);
        if (h <= 0) {
            return 1;
        }
        std::string out(kRange, '\0');
        std::string in(kRange, '\0');
        for (int round = 0; round < 300; ++round) {
            for (int32_t i = 0; i < kRange; ++i) {
                out[static_cast<size_t>(i)] = static_cast<char>(t + round + i);
            }
            f += fns->Seek(h, t * kRange, VEK_SEEK_SET) != t * kRange;
            f += fns->Write(h, out.data(), kRange) != 0;
            f += fns->Seek(h, t * kRange, VEK_SEEK_SET) != t * kRange;
            f += fns->Read(h, &in[0], kRange) != kRange || in != out;
        }
        f += fns->Close(h) != 0;
        return f;
    });
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(fns->Seek(creator, 0, VEK_SEEK_END), kThreads * kRange);
    EXPECT_EQ(fns->Close(creator), 0);
    EXPECT_EQ(fns->Delete(name.c_str(), 0), 0);
}

// Handles of the default file functions on one local file, one per thread, each writing its
// own range in pieces small enough to be held back and reading it back at once: a thread's
// read hands on whatever another thread's handle holds, and every thread finds its bytes. At
// the end the file holds every range as last written.
TEST(ParallelCalls, HandlesOnOneLocalFileSeeEachOthersHeldWrites) {
    PdaDocument* document = nullptr;
    ASSERT_EQ(VekPdaNew2(&document, nullptr), 0);
    IOFns fns{};
    VekPdaGetIOFnsW(document, &fns);
    const auto name = Wide("parallel-held.bin");
    std::remove("parallel-held.bin");
    const IoHandle creator = fns.Open(name.c_str(), 0, 0, 0, 0);
    ASSERT_GT(creator, 0);
    constexpr int32_t kRange = 8192;
    constexpr int32_t kPiece = 512;
    constexpr int kRounds = 200;
    const int failures = RunThreads([&](int t) {
        int f = 0;
        const IoHandle h = fns.OpenURL(name.c_str(), 0, 0, nullptr, VEK_MODE_READ_WRITE);
        if (h <= 0) {
            return 1;
        }
        std::string out(kRange, '\0');
        std::string in(kRange, '\0');
        for (int round = 0; round < kRounds; ++round) {
            for (int32_t i = 0; i < kRange; ++i) {
                out[static_cast<size_t>(i)] = static_cast<char>(t * 3 + round + i);
            }
            f += fns.Seek(h, t * kRange, VEK_SEEK_SET) != t * kRange;
            for (int32_t at = 0; at < kRange; at += kPiece) {
                f += fns.Write(h, out.data() + at, kPiece) != 0;
            }
            f += fns.Seek(h, t * kRange, VEK_SEEK_SET) != t * kRange;
            f += fns.Read(h, &in[0], kRange) != kRange || in != out;
        }
        f += fns.Close(h) != 0;
        return f;
    });
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(fns.Close(creator), 0);
    const std::vector<uint8_t> file = vektest::ReadFileBytes("parallel-held.bin");
    ASSERT_EQ(file.size(), static_cast<size_t>(kThreads * kRange));
    for (int t = 0; t < kThreads; ++t) {
        for (int32_t i = 0; i < kRange; ++i) {
            const auto expected = static_cast<uint8_t>(t * 3 + kRounds - 1 + i);
            ASSERT_EQ(file[static_cast<size_t>(t * kRange + i)], expected) << t << " " << i;
        }
    }
    VekPdaFree(document);
    std::remove("parallel-held.bin");
}

} // namespace
