// bench_support.cpp - scratch directories, drawn pages, the driver's read and write roads, raw
// loops and the counting I/O table shared by the benchmark programs.
#include "bench_support.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>
#include <thread>

#include "deroridu.h"

namespace fs = std::filesystem;

namespace vekbench {

// Gives the benchmark programs their scratch files, drawn test pages, one-call page writes and
// reads through the driver, and plain stdio loops to compare with. WritePda and ReadPda each take
// a document through its whole life: name and options set, document and page opened, data moved in
// requests, everything closed and freed. BufferedFloorRead walks the same framed layout without
// the driver. The I/O table from CountingTable forwards to the driver's default functions while
// adding to one set of counters, which Counted exposes; the table, the counters and the probe are
// shared globals without locks.
constexpr size_t kMemoryPage = 4096;

ScratchDir::ScratchDir(const std::string& tag) {
    std::random_device entropy;
    const fs::path base = fs::temp_directory_path();
    // create_directory returns false both on an error and when the name is already taken, so
    // either case just draws another random suffix. Only a directory this call created is
    // accepted, since the destructor deletes it with everything in it.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate = base / ("vekbench-" + tag + "-" + std::to_string(entropy()));
        std::error_code ec;
        if (fs::create_directory(candidate, ec)) {
            path_ = candidate.string();
            return;
        }
    }
    throw fs::filesystem_error("no scratch directory", base, std::error_code());
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor; the
    // leftover directory is then simply left behind.
    fs::remove_all(path_, ec);
}

std::string ScratchDir::File(const std::string& name) const {
    return (fs::path(path_) / name).string();
}

namespace {

// Clips the rectangle to the right and bottom edges of the page, so a stroke may reach past them.
// Bits are ORed in, which lets strokes of a glyph overlap without erasing each other.
void FillRect(Bitmap& page, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h) {
    const uint32_t x1 = std::min(x0 + w, page.width);
    const uint32_t y1 = std::min(y0 + h, page.height);
    for (uint32_t y = y0; y < y1; ++y) {
        uint8_t* row = &page.bits[static_cast<size_t>(y) * page.rowBytes];
        for (uint32_t x = x0; x < x1; ++x) {
            // The leftmost pixel is the top bit of its byte: x = 10 lands in byte 1 with mask 0x80
            // >> 2 = 0x20.
            row[x >> 3] |= static_cast<uint8_t>(0x80u >> (x & 7));
        }
    }
}

} // namespace

Bitmap DrawTextPage(uint32_t width, uint32_t height, uint32_t seed) {
    Bitmap page;
    page.width = width;
    page.height = height;
    // Rounded up to whole bytes: 2480 pixels give 310 bytes, 2481 give 311.
    page.rowBytes = (width + 7) / 8;
    page.bits.assign(static_cast<size_t>(page.rowBytes) * height, 0);
    // Every draw below comes from this one generator, so adding, removing or reordering a
    // between() call changes the rest of the page for a given seed. The standard leaves the
    // algorithm of uniform_int_distribution open, so another standard library may draw a different
    // page.
    std::mt19937 random(seed);
    auto between = [&random](uint32_t low, uint32_t high) {
        return std::uniform_int_distribution<uint32_t>(low, high)(random);
    };
    const uint32_t margin = width / 12;
    // Capping the top margin at an eighth of the height leaves room for text on a short page. At
    // 2480 x 200 the side margin is 206 but top is 25, so lines start at y = 25 and y = 77; one at
    // 129 would need 129 + 52 + 25 = 206 rows.
    const uint32_t top = std::min(margin, height / 8);
    const uint32_t glyphHeight = 28;
    const uint32_t lineHeight = 52;
    const uint32_t stroke = 3;
    for (uint32_t y = top; y + lineHeight + top <= height; y += lineHeight) {
        if (between(0, 9) == 0) {
            continue; // a paragraph break
        }
        // Ragged right edge. The margin and the largest random cut together take at most a third
        // of the width, so the unsigned subtraction cannot wrap.
        const uint32_t lineEnd = width - margin - between(0, width / 4);
        for (uint32_t x = margin; x + 40 < lineEnd;) {
            const uint32_t letters = between(2, 9);
            // A glyph is at most 22 pixels wide, so the 30 pixels asked for here keep each one
            // inside the line even when the word is cut short.
            for (uint32_t l = 0; l < letters && x + 30 < lineEnd; ++l) {
                const uint32_t w = between(12, 22);
                // A glyph: a few strokes inside its box.
                FillRect(page, x, y, stroke, glyphHeight);
                if (between(0, 1) == 0) {
                    // The right-hand stroke is 10 rows shorter than the box and starts at most 10
                    // rows down, so it ends within the glyph height.
                    FillRect(page, x + w - stroke, y + between(0, 10), stroke, glyphHeight - 10);
                }
                FillRect(page, x, y + between(0, glyphHeight - stroke), w, stroke);
                if (between(0, 2) == 0) {
                    FillRect(page, x, y + glyphHeight - stroke, w, stroke);
                }
                x += w + between(4, 7);
            }
            x += between(14, 24); // the space between words
        }
    }
    return page;
}

namespace {

// The document's own open tags name the file; a narrow text with its terminator.
bool SetFileName(PdaDocument* document, const std::string& path) {
    // The count passed below includes the terminating zero: a path of 11 characters is set as 12.
    Tag tag = VektTagListFind(VekPdaDocTags(document), TAG_FILE_NAME);
    return tag != nullptr &&
           VektTagSetData(tag, 0, VEKT_TYPE_ASCII, static_cast<uint32_t>(path.size() + 1),
                          path.c_str()) == 0;
}

bool SetValue(TagList tags, uint32_t number, uint32_t value) {
    Tag tag = VektTagListFind(tags, number);
    return tag != nullptr && VektTagSetValue(tag, value) == 0;
}

bool SetResolution(TagList tags, uint32_t number, uint32_t dpi) {
    Tag tag = VektTagListFind(tags, number);
    // One rational is a numerator and a denominator, so the count is 1 although two integers are
    // passed: 300 dpi goes in as 300/1.
    const uint32_t pair[2] = {dpi, 1};
    return tag != nullptr && VektTagSetData(tag, 0, VEKT_TYPE_RATIONAL, 1, pair) == 0;
}

bool Describe(PdaPage* page, const PageDescription& d) {
    TagList tags = VekPdaPageTags(page);
    return SetValue(tags, TAG_IMAGE_WIDTH, d.width) && SetValue(tags, TAG_IMAGE_LENGTH, d.height) &&
           SetValue(tags, TAG_COMPRESSION, d.compression) &&
           SetResolution(tags, TAG_X_RESOLUTION, d.resolution) &&
           SetResolution(tags, TAG_Y_RESOLUTION, d.resolution);
}

} // namespace

// The name, I/O functions and open flags are all set before the document opens, and the page is
// described before its first byte is written. Each step runs only if those before it succeeded,
// while the cleanup at the end runs whenever a document was created. request must be positive,
// because a count of zero would never advance the inner loop.
bool WritePda(const std::string& path, const PageDescription& description, const uint8_t* data,
              size_t size, int32_t request, uint32_t repeat, const IOFns* fns) {
    PdaDocument* document = nullptr;
    if (VekPdaNew(&document) != 0) {
        return false;
    }
    // Not opening an existing file first: the document is created (or replaced) at once.
    bool ok = SetFileName(document, path) &&
              (fns == nullptr || VekPdaSetIOFnsW(document, fns) == 0) &&
              SetValue(VekPdaDocTags(document), TAG_OPEN_FLAGS,
                       VEK_OPEN_FLAGS_DEFAULT | VEK_OPEN_NO_EXISTING) &&
              VekPdaDocOpen(document) == 0;
    PdaPage* page = nullptr;
    ok = ok && VekPdaPageOpen(document, &page, 1, 1) == 0;
    ok = ok && Describe(page, description);
    for (uint32_t r = 0; ok && r < repeat; ++r) {
        for (size_t done = 0; ok && done < size;) {
            // Each repetition ends with its own short request: 100000 bytes in requests of 32768
            // go out as three full ones and one of 1696, and the next repetition starts again at
            // data.
            const int32_t count =
                static_cast<int32_t>(std::min(size - done, static_cast<size_t>(request)));
            ok = VekPdaPageWrite(page, data + done, count) == count;
            done += static_cast<size_t>(count);
        }
    }
    // page is still null when an earlier step failed, so there is nothing to close. A failing
    // close makes the whole write count as failed even if every request was accepted.
    if (page != nullptr && VekPdaPageClose(page) != 0) {
        ok = false;
    }
    VekPdaDocClose(document);
    VekPdaFree(document);
    return ok;
}

int64_t ReadPda(const std::string& path, uint8_t* buffer, int32_t request, bool keep,
                const IOFns* fns) {
    PdaDocument* document = nullptr;
    if (VekPdaNew(&document) != 0) {
        return -1;
    }
    bool ok = SetFileName(document, path);
    if (ok && fns != nullptr) {
        ok = VekPdaSetIOFnsW(document, fns) == 0;
    }
    ok = ok && VekPdaDocOpen(document) == 0;
    PdaPage* page = nullptr;
    ok = ok && VekPdaPageOpen(document, &page, 1, 0) == 0;
    int64_t total = 0;
    while (ok) {
        // The full request is passed even when less of the page remains. With keep set, each read
        // lands right behind the last one; otherwise each overwrites the start of the buffer.
        const int32_t got = VekPdaPageRead(page, keep ? buffer + total : buffer, request);
        if (got < 0) {
            ok = false;
            break;
        }
        total += got;
        // Only a short read ends the loop, so a page that is an exact multiple of request costs
        // one more call: 65536 bytes in requests of 32768 take three reads, the last returning 0.
        if (got < request) {
            break; // the end of the page data
        }
    }
    if (page != nullptr && VekPdaPageClose(page) != 0) {
        ok = false;
    }
    VekPdaDocClose(document);
    VekPdaFree(document);
    return ok ? total : -1;
}

namespace {

constexpr long kFloorHeaderBytes = 26;  // the header line the writer makes
constexpr uint8_t kFloorEndOfPage = 11; // stands where the next block's length would begin
constexpr size_t kFloorLengthDigits = 4;
constexpr long kFloorFilePage = 4096;

} // namespace

// Blocks follow one another as four decimal digits of length and then that many bytes, until the
// end mark or the end of the file. position is the file offset of the next unread byte and the
// window is a movable view around it. request must not be zero, as it is used as a divisor.
int64_t BufferedFloorRead(const std::string& path, uint8_t* window, uint8_t* out, size_t request,
                          bool keep) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return -1;
    }
    // Without stdio's own buffer the caller's window is the only one, so no second copy is added
    // to the cost being measured. setvbuf has to come before any other operation on the stream.
    std::setvbuf(file, nullptr, _IONBF, 0);
    long start = 0; // the window holds the file's bytes [start, start + filled)
    size_t filled = 0;
    long position = kFloorHeaderBytes;
    // Makes `wanted` bytes from the position available in the window, if the file has them.
    auto have = [&](size_t wanted) {
        if (position >= start &&
            position + static_cast<long>(wanted) <= start + static_cast<long>(filled)) {
            return true;
        }
        // Rounds down to a 4 KiB boundary: position 70000 moves the window to 69632, leaving 368
        // already consumed bytes in front. At most 4095 bytes are lost this way, so a full window
        // still holds far more than a length field.
        start = position - position % kFloorFilePage;
        filled =
            std::fseek(file, start, SEEK_SET) == 0 ? std::fread(window, 1, kFloorWindow, file) : 0;
        // Checked again after the refill, because the file may end early; a failed seek leaves
        // filled at 0 and so also answers false.
        return position + static_cast<long>(wanted) <= start + static_cast<long>(filled);
    };
    int64_t total = 0;
    size_t outAt = 0;
    // have() may move start, so window[position - start] is valid only after it has returned true.
    // The single byte is tested for the end mark first, since fewer than four bytes may follow it.
    while (have(1) && window[position - start] != kFloorEndOfPage && have(kFloorLengthDigits)) {
        size_t length = 0;
        for (size_t i = 0; i < kFloorLengthDigits; ++i) {
            // The digits are ASCII, most significant first: "0512" becomes 512.
            length = length * 10 + static_cast<size_t>(window[position - start + i] - '0');
        }
        position += static_cast<long>(kFloorLengthDigits);
        while (length > 0 && have(1)) {
            const size_t inWindow =
                static_cast<size_t>(start + static_cast<long>(filled) - position);
            // A copy stops at the end of the block, of the window or of the current request,
            // whichever comes first. With request 32768 and outAt 30000 at most 2768 bytes are
            // copied, so the output is cut at request boundaries even when keep lets outAt run on.
            const size_t n = std::min({length, inWindow, request - outAt % request});
            std::memcpy(out + outAt, window + (position - start), n);
            position += static_cast<long>(n);
            length -= n;
            total += static_cast<int64_t>(n);
            outAt += n;
            // Without keep, out is one request long and is filled again from its start.
            if (!keep && outAt == request) {
                outAt = 0;
            }
        }
    }
    std::fclose(file);
    return total;
}

int64_t RawRead(const std::string& path, uint8_t* buffer, size_t chunk) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return -1;
    }
    std::setvbuf(file, nullptr, _IONBF, 0);
    int64_t total = 0;
    size_t got;
    // fread returns 0 both at the end of the file and on an error, so ferror is asked afterwards
    // to tell them apart. Each chunk overwrites the last, so buffer needs only chunk bytes.
    while ((got = std::fread(buffer, 1, chunk, file)) > 0) {
        total += static_cast<int64_t>(got);
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    return failed ? -1 : total;
}

bool RawWrite(const std::string& path, const uint8_t* data, size_t size, size_t chunk,
              uint32_t repeat) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    std::setvbuf(file, nullptr, _IONBF, 0);
    bool ok = true;
    for (uint32_t r = 0; ok && r < repeat; ++r) {
        for (size_t done = 0; ok && done < size; done += chunk) {
            const size_t count = std::min(chunk, size - done);
            ok = std::fwrite(data + done, 1, count, file) == count;
        }
    }
    // fclose stands first so that the file is closed even when a write failed. Its own result
    // counts too, as errors can be reported as late as the close.
    return std::fclose(file) == 0 && ok;
}

int64_t FileSize(const std::string& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? -1 : static_cast<int64_t>(size);
}

// An empty file and one that cannot be opened give the same empty vector.
std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::vector<uint8_t> bytes;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return bytes;
    }
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    std::fclose(file);
    return bytes;
}

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}

std::vector<uint8_t> PatternBytes(size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    // The standard fixes the sequence of minstd_rand, so a seed gives the same bytes with every
    // library. Seeds 0 and 1 give the same sequence, because the engine replaces a zero state with
    // 1.
    std::minstd_rand random(seed);
    for (uint8_t& b : bytes) {
        b = static_cast<uint8_t>(random() >> 7);
    }
    return bytes;
}

// Allocates one page more than asked for and starts data_ at the first page boundary inside. An
// address 4080 past a boundary is moved on by 16; one already on a boundary gives 4096 % 4096 = 0
// and stays. data_ points into storage_, so that vector must not be resized.
AlignedBuffer::AlignedBuffer(size_t size) : storage_(size + kMemoryPage), size_(size) {
    const auto address = reinterpret_cast<uintptr_t>(storage_.data());
    data_ = storage_.data() + (kMemoryPage - address % kMemoryPage) % kMemoryPage;
}

int ScalingThreads() {
    // hardware_concurrency may return 0 when the number is unknown; the outer max turns that into
    // one thread.
    const unsigned cores = std::thread::hardware_concurrency();
    return static_cast<int>(std::max(1u, std::min(8u, cores)));
}

bool PrintGoal(const char* what, double ratio, double least) {
    // Compares the unrounded ratio, so 0.796 against 0.8 prints as 0.80 and still does not hold.
    const bool holds = ratio >= least;
    std::printf("  goal: %-58s %6.2f  (at least %.2f)  %s\n", what, ratio, least,
                holds ? "holds" : "DOES NOT HOLD");
    return holds;
}

// ---- Counting I/O table ----

namespace {

// The driver's own functions, which the wrappers below call. The wrappers go only into a copy of
// this table; stored here, they would call themselves without end.
IOFns gDefaults{};
CallCounts gCounts;
void (*gProbe)() = nullptr;

void Probe() {
    if (gProbe != nullptr) {
        gProbe();
    }
}

// Counted before forwarding, so attempts that fail are included.
int32_t VEK_CALL CountOpen(const void* name, uint32_t a2, uint32_t a3, VekTagValue a4,
                           uint32_t attributes) {
    Probe();
    ++gCounts.opens;
    return gDefaults.Open(name, a2, a3, a4, attributes);
}

// Runs the probe and forwards; CallCounts has no field for deletes.
int32_t VEK_CALL CountDelete(const void* name, uint32_t a2) {
    Probe();
    return gDefaults.Delete(name, a2);
}

// Shares the opens counter with CountOpen, so opens is the sum of both ways of opening.
int32_t VEK_CALL CountOpenURL(const void* name, uint32_t a2, uint32_t a3, const void* base,
                              uint32_t mode) {
    Probe();
    ++gCounts.opens;
    return gDefaults.OpenURL(name, a2, a3, base, mode);
}

int32_t VEK_CALL CountClose(IoHandle handle) {
    Probe();
    ++gCounts.closes;
    return gDefaults.Close(handle);
}

// bytesWritten adds up what was requested, whatever the default function then returns.
int32_t VEK_CALL CountWrite(IoHandle handle, const void* buffer, int32_t count) {
    Probe();
    ++gCounts.writes;
    gCounts.bytesWritten += count;
    return gDefaults.Write(handle, buffer, count);
}

// Unlike writes, bytes are added after the call and only as many as were returned; end of file and
// errors raise reads but not bytesRead.
int32_t VEK_CALL CountRead(IoHandle handle, void* buffer, int32_t count) {
    Probe();
    ++gCounts.reads;
    const int32_t got = gDefaults.Read(handle, buffer, count);
    if (got > 0) {
        gCounts.bytesRead += got;
    }
    return got;
}

int32_t VEK_CALL CountSeek(IoHandle handle, int32_t offset, int32_t whence) {
    Probe();
    ++gCounts.seeks;
    return gDefaults.Seek(handle, offset, whence);
}

} // namespace

// A temporary document serves only to hand out the default table and is freed at once. Each call
// also clears the counters and replaces the probe for tables handed out earlier, since all
// wrappers use the same globals.
IOFns CountingTable(void (*probe)()) {
    PdaDocument* document = nullptr;
    if (VekPdaNew2(&document, nullptr) == 0) {
        VekPdaGetIOFnsW(document, &gDefaults);
        VekPdaFree(document);
    }
    gProbe = probe;
    gCounts = CallCounts{};
    // Starts from a full copy, so entries not replaced below go straight to the defaults,
    // uncounted.
    IOFns table = gDefaults;
    table.Open = CountOpen;
    table.Delete = CountDelete;
    table.OpenURL = CountOpenURL;
    table.Close = CountClose;
    table.Write = CountWrite;
    table.Read = CountRead;
    table.Seek = CountSeek;
    return table;
}

// The reference stays valid across calls to CountingTable, which resets the counters in place.
CallCounts& Counted() {
    return gCounts;
}

// Takes its own copy because it sorts. An even count averages the middle two: 1, 2, 4, 10 gives 3.
// An empty list gives 0.
double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

} // namespace vekbench
