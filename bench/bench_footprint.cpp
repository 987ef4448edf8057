// bench_footprint.cpp - what the driver costs besides time: the calls it makes into its I/O
// table per page and per MiB against the least the layout forces, and its peak heap per
// open document and while streaming, which must not grow with the page. The heap is counted
// exactly: this program's own malloc family stands in front of the C library's for every
// library in the process and keeps the bytes in use (as the allocator gives them, usable size)
// and their peak.
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "bench_support.h"
#include "g4_page.h"
#include "stream_page.h"

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* block);
}

namespace {

std::atomic<long long> gInUse{0};
std::atomic<long long> gPeak{0};

void* Taken(void* block) {
    if (block != nullptr) {
        const long long now = gInUse.fetch_add(static_cast<long long>(malloc_usable_size(block))) +
                              static_cast<long long>(malloc_usable_size(block));
        long long peak = gPeak.load();
        while (now > peak && !gPeak.compare_exchange_weak(peak, now)) {
        }
    }
    return block;
}

void Given(void* block) {
    if (block != nullptr) {
        gInUse.fetch_sub(static_cast<long long>(malloc_usable_size(block)));
    }
}

} // namespace

extern "C" {
void* malloc(size_t size) {
    return Taken(__libc_malloc(size));
}
void* calloc(size_t count, size_t size) {
    return Taken(__libc_calloc(count, size));
}
void* realloc(void* block, size_t size) {
    const long long before =
        block != nullptr ? static_cast<long long>(malloc_usable_size(block)) : 0;
    void* moved = __libc_realloc(block, size);
    if (moved == nullptr && size != 0) {
        return nullptr; // a failed resize keeps the block as it was
    }
    gInUse.fetch_sub(before);
    return Taken(moved);
}
void free(void* block) {
    Given(block);
    __libc_free(block);
}
void* memalign(size_t alignment, size_t size) {
    return Taken(__libc_memalign(alignment, size));
}
void* aligned_alloc(size_t alignment, size_t size) {
    return Taken(__libc_memalign(alignment, size));
}
int posix_memalign(void** block, size_t alignment, size_t size) {
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) {
        return EINVAL;
    }
    void* made = Taken(__libc_memalign(alignment, size));
    if (made == nullptr) {
        return ENOMEM;
    }
    *block = made;
    return 0;
}
}

namespace {

using vekbench::CallCounts;

long long InUse() {
    return gInUse.load();
}

struct Footprint {
    bool ok = false;
    CallCounts counts;
    size_t peak = 0;    // above the heap in use before the road
    long long left = 0; // still in use after it
};

// Runs one road of the driver on the counting table, the second of two runs: the heap then
// starts from the state the same road leaves, so that roads that differ only in the page's size
// find the allocator's free blocks alike. Each run has a thread of its own: what a thread keeps
// from its last document for its next (a closed file's record) is then made within the run and
// counted, and given back when the thread ends; the second thread takes the heap arena the
// first one left, and with it the state the road left there.
Footprint Measure(const std::function<bool(const IOFns*)>& road) {
    IOFns table = vekbench::CountingTable(nullptr);
    bool warmed = false;
    std::thread([&] { warmed = road(&table); }).join();
    if (!warmed) {
        return Footprint{};
    }
    table = vekbench::CountingTable(nullptr);
    const long long before = InUse();
    gPeak.store(before);
    Footprint result;
    std::thread run([&] {
        result.ok = road(&table);
        result.counts = vekbench::Counted();
    });
    run.join();
    result.peak = static_cast<size_t>(gPeak.load() - before);
    result.left = InUse() - before;
    return result;
}

// The calls the layout forces: reading, one per header byte, three per block (the first
// length digit, the other three, the content) and one for the end-of-page byte, with the seeks
// to the start, to the end (the stream's length) and back to the data; writing, the header,
// two per block (the length, the content), the end markers and the header rewritten with the
// host's description, after one seek back to it.
struct Forced {
    int64_t reads;
    int64_t writes;
    int64_t seeks;
};

constexpr int64_t kHeaderBytes = 26;
constexpr int64_t kBlockBytes = 2048;

int64_t Blocks(uint64_t bytes) {
    return static_cast<int64_t>((bytes + kBlockBytes - 1) / kBlockBytes);
}

Forced ForcedRead(uint64_t bytes) {
    return Forced{kHeaderBytes + 3 * Blocks(bytes) + 1, 0, 3};
}

Forced ForcedWrite(uint64_t bytes) {
    return Forced{0, 1 + 2 * Blocks(bytes) + 1 + 1, 1};
}

void PrintCalls(const char* what, const Footprint& f, const Forced& forced, double per) {
    std::printf("  %-34s %10.1f %10.1f %7.1f   %10.1f %10.1f %7.1f\n", what,
                static_cast<double>(f.counts.reads) / per,
                static_cast<double>(f.counts.writes) / per,
                static_cast<double>(f.counts.seeks) / per, static_cast<double>(forced.reads) / per,
                static_cast<double>(forced.writes) / per, static_cast<double>(forced.seeks) / per);
}

} // namespace

int main(int argc, char** argv) {
    bool smoke = false;
    for (int i = 1; i < argc; ++i) {
        smoke = smoke || std::string(argv[i]) == "--smoke";
    }
    vekbench::ScratchDir dir("footprint");
    vekbench::G4Page g4;
    if (!vekbench::MakeG4Page(dir, smoke, &g4)) {
        std::fprintf(stderr, "vek_bench_footprint: cannot make the Group 4 page\n");
        return 1;
    }
    const uint32_t smallMiB = 1;
    const uint32_t largeMiB = smoke ? 2 : 256;
    const vekbench::StreamPage small = vekbench::MakeStreamPage(smallMiB);
    const vekbench::StreamPage large = vekbench::MakeStreamPage(largeMiB);
    const std::string smallPda = dir.File("small.pda");
    const std::string largePda = dir.File("large.pda");
    const std::string written = dir.File("written.pda");
    std::vector<uint8_t> buffer(g4.strip.size() + vekbench::kStreamRequest);
    // Process-wide state filled on first use is not a document's: one road before measuring.
    if (vekbench::ReadPda(g4.pda, buffer.data(), vekbench::kStreamRequest, true) < 0) {
        std::fprintf(stderr, "vek_bench_footprint: cannot read the Group 4 page\n");
        return 1;
    }

    const Footprint readG4 = Measure([&](const IOFns* fns) {
        return vekbench::ReadPda(g4.pda, buffer.data(), vekbench::kStreamRequest, true, fns) ==
               static_cast<int64_t>(g4.strip.size());
    });
    // The same page under a "mem:" name: what a document costs without a file's record.
    const std::string memoryName = "mem:footprint";
    if (!vekbench::WritePda(memoryName, vekbench::PageDescription{g4.width, g4.height, 4, 300},
                            g4.strip.data(), g4.strip.size(), vekbench::kStreamRequest)) {
        std::fprintf(stderr, "vek_bench_footprint: cannot write the memory page\n");
        return 1;
    }
    // Without the memory-stream library beside the driver the name is a local file's.
    if (std::FILE* stray = std::fopen(memoryName.c_str(), "rb")) {
        std::fclose(stray);
        std::remove(memoryName.c_str());
        std::fprintf(stderr, "vek_bench_footprint: \"mem:\" names are not served: the "
                             "memory-stream library is not beside the driver\n");
        return 1;
    }
    const Footprint readMemory = Measure([&](const IOFns* fns) {
        return vekbench::ReadPda(memoryName, buffer.data(), vekbench::kStreamRequest, true, fns) ==
               static_cast<int64_t>(g4.strip.size());
    });
    const Footprint writeG4 = Measure([&](const IOFns* fns) {
        return vekbench::WritePda(written, vekbench::PageDescription{2480, 3508, 4, 300},
                                  g4.strip.data(), g4.strip.size(), vekbench::kStreamRequest, 1,
                                  fns);
    });
    auto writeStream = [&](const vekbench::StreamPage& page, const std::string& path) {
        return Measure(
            [&](const IOFns* fns) { return vekbench::WriteStreamPage(path, page, fns); });
    };
    auto readStream = [&](const vekbench::StreamPage& page, const std::string& path) {
        return Measure([&](const IOFns* fns) {
            return vekbench::ReadPda(path, buffer.data(), vekbench::kStreamRequest, false, fns) ==
                   static_cast<int64_t>(page.bytes);
        });
    };
    const Footprint writeSmall = writeStream(small, smallPda);
    const Footprint writeLarge = writeStream(large, largePda);
    const Footprint readSmall = readStream(small, smallPda);
    const Footprint readLarge = readStream(large, largePda);
    for (const Footprint* f :
         {&readG4, &readMemory, &writeG4, &writeSmall, &writeLarge, &readSmall, &readLarge}) {
        if (!f->ok) {
            std::fprintf(stderr, "vek_bench_footprint: a road of the driver failed\n");
            return 1;
        }
    }

    std::printf("calls into the I/O table                  counted:  Read      Write    Seek   "
                "forced:    Read      Write    Seek\n");
    PrintCalls("read a Group 4 page, per page", readG4, ForcedRead(g4.strip.size()), 1);
    PrintCalls("write a Group 4 page, per page", writeG4, ForcedWrite(g4.strip.size()), 1);
    PrintCalls("read the large page, per MiB", readLarge, ForcedRead(large.bytes), largeMiB);
    PrintCalls("write the large page, per MiB", writeLarge, ForcedWrite(large.bytes), largeMiB);
    std::printf("  (Group 4 page: %zu bytes in %lld blocks; large page: %u MiB)\n", g4.strip.size(),
                static_cast<long long>(Blocks(g4.strip.size())), largeMiB);

    std::printf("\npeak heap of the driver and the tag lists it makes, bytes above the host's:\n");
    std::printf("  one open document, reading a Group 4 page   %8zu\n", readG4.peak);
    std::printf("  one open document, writing a Group 4 page   %8zu\n", writeG4.peak);
    std::printf("  one open document on a \"mem:\" name         %8zu\n", readMemory.peak);
    const long long fileShare =
        static_cast<long long>(readG4.peak) - static_cast<long long>(readMemory.peak);
    std::printf("  the open file's share (its record and read window)  %lld\n", fileShare);
    std::printf("  reading a page of %3u MiB                   %8zu\n", smallMiB, readSmall.peak);
    std::printf("  reading a page of %3u MiB                   %8zu\n", largeMiB, readLarge.peak);
    std::printf("  writing a page of %3u MiB                   %8zu\n", smallMiB, writeSmall.peak);
    std::printf("  writing a page of %3u MiB                   %8zu\n", largeMiB, writeLarge.peak);
    long long leftMost = 0;
    for (const Footprint* f :
         {&readG4, &writeG4, &writeSmall, &writeLarge, &readSmall, &readLarge}) {
        leftMost = std::max(leftMost, f->left);
    }
    std::printf("  left in use after a document is freed, at most %lld\n", leftMost);
    // The allocator hands out whole chunks, and which free chunk serves a request depends on
    // what came before: a few bytes either way are placement. A cost per block or per request
    // would add hundreds of bytes even between the smoke run's 1 and 2 MiB.
    constexpr size_t kPlacement = 64;
    const bool grows = readLarge.peak > readSmall.peak + kPlacement ||
                       writeLarge.peak > writeSmall.peak + kPlacement;
    std::printf(
        "  growth from %u MiB to %u MiB: reading %lld, writing %lld%s\n", smallMiB, largeMiB,
        static_cast<long long>(readLarge.peak) - static_cast<long long>(readSmall.peak),
        static_cast<long long>(writeLarge.peak) - static_cast<long long>(writeSmall.peak),
        grows ? "  -- GROWS WITH THE PAGE" : " (must not grow beyond the allocator's placement)");
    std::printf("  goal: heap per open document constant in the page size              %s\n",
                grows ? "DOES NOT HOLD" : "holds");
    // A file's record holds its 64 KiB buffer, the few hundred bytes that place the buffer off
    // the start of a memory page, and a few words of bookkeeping.
    constexpr long long kBufferLimit = 65536;
    constexpr long long kBookkeeping = 1024;
    const bool bounded = fileShare <= kBufferLimit + kBookkeeping;
    std::printf("  goal: at most 64 KiB of buffers per open file (share %lld)            %s\n",
                fileShare, bounded ? "holds" : "DOES NOT HOLD");
    return grows ? 1 : 0;
}
