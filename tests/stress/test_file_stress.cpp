// test_file_stress.cpp - one local file worked on at once through the default I/O functions by
// threads of this process, each with several handles of its own, and by a second process, this
// program started again, whose threads do the same. Every actor owns ranges of the file and
// writes them in pieces of random sizes around the layout's writes and the file buffer's size,
// seeks around, hands held bytes on and reads; every result, every position and every byte read
// is checked against what the actor knows after each call:
// - its own bytes, and the bytes nobody owns, exactly;
// - the bytes of another thread of its process as some version of each byte between the one
//   whose write had returned when the read began and the newest one begun when it ended (every
//   write of a byte makes it a new version, and the versions of a byte read as distinct values);
// - the other process's bytes not while it runs (they reach this process only once handed on,
//   and a window read earlier may show old ones), but exactly once it has ended: through every
//   handle after this process changed the file, which drops every window, and through a new one;
// - after each of its handles handed its held bytes on, its own bytes on disk as another
//   reader finds them;
// - at the end, with every handle closed, the whole file on disk.
// A run lasts VEK_STRESS_SECONDS (2 by default) with a seed of its own, or VEK_STRESS_SEED; the
// seed fixes the layout and each actor's calls, not how the threads interleave. Nothing here
// measures time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "io/io_table.h"
#include "platform.h"
#include "test_support.h"
#include "vekpda.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kParentActors = 6; // threads of the test's own process
constexpr int kChildActors = 3;  // threads of the second process
constexpr int kActors = kParentActors + kChildActors;
constexpr int kRangesPerActor = 2;
// Second processes, one after the other, each for its share of the run.
constexpr int kRounds = 2;
constexpr int64_t kBuffer = plat::kFileReadBufferBytes;
constexpr uint8_t kNobody = 0xFF;

const char kFileName[] = "stress.bin";
const char kChildFlag[] = "--stress-child";
const char kChildReport[] = "stress-child.log";
const char kChildVersions[] = "stress-child-versions.bin";

// ---- The file: who owns which byte, and what each version of a byte reads as ----

struct Range {
    int actor;
    int64_t start;
    int64_t length;
    int64_t end() const { return start + length; }
};

// Every actor owns a short range and a long one, several buffers long; the ranges of all actors
// of both processes lie in a random order, so that neighbours share pages and windows, with
// short gaps that nobody owns between some of them.
struct Layout {
    std::vector<Range> ranges;
    std::vector<std::vector<size_t>> rangesOf; // per actor, indexes into ranges
    std::vector<uint8_t> owner;                // per byte: the actor, or kNobody
    int64_t size = 0;
};

Layout MakeLayout(uint32_t seed) {
    std::mt19937 random(seed);
    Layout layout;
    layout.rangesOf.resize(kActors);
    for (int k = 0; k < kRangesPerActor; ++k) {
        std::vector<int> order(kActors);
        for (int a = 0; a < kActors; ++a) {
            order[static_cast<size_t>(a)] = a;
        }
        std::shuffle(order.begin(), order.end(), random);
        for (const int actor : order) {
            layout.size += random() % 3 == 0 ? static_cast<int64_t>(random() % 300) : 0;
            const int64_t length = k == 0 ? 3000 + static_cast<int64_t>(random() % 20000)
                                          : 140000 + static_cast<int64_t>(random() % 60000);
            layout.rangesOf[static_cast<size_t>(actor)].push_back(layout.ranges.size());
            layout.ranges.push_back({actor, layout.size, length});
            layout.size += length;
        }
    }
    layout.size += 1 + static_cast<int64_t>(random() % 200);
    layout.owner.assign(static_cast<size_t>(layout.size), kNobody);
    for (const Range& range : layout.ranges) {
        std::fill(layout.owner.begin() + range.start, layout.owner.begin() + range.end(),
                  static_cast<uint8_t>(range.actor));
    }
    return layout;
}

// What version `version` of the byte at `offset` reads as: 256 versions in a row of one byte
// read as 256 distinct values, and neighbouring bytes differ.
uint8_t ByteAt(int64_t offset, uint32_t version) {
    uint32_t h = static_cast<uint32_t>(offset) * 2654435761u;
    h ^= h >> 13;
    return static_cast<uint8_t>((h >> 7) + version * 167u);
}

bool LocalActor(bool child, int actor) {
    return child ? actor >= kParentActors : actor < kParentActors;
}

// Per byte of the file, its versions as this process knows them: `started` is the newest
// version a write has been asked to make, `committed` the newest whose write has returned.
// Only the bytes of this process's actors change, each by its owner alone.
struct Versions {
    explicit Versions(int64_t size)
        : started(static_cast<size_t>(size)), committed(static_cast<size_t>(size)) {}
    std::vector<std::atomic<uint32_t>> started;
    std::vector<std::atomic<uint32_t>> committed;
};

// ---- Files beside the driver: the expected contents, and the child's state ----

bool ReadDisk(int64_t offset, int64_t count, std::vector<uint8_t>* out) {
    std::ifstream in(kFileName, std::ios::binary);
    out->assign(static_cast<size_t>(count), 0);
    in.seekg(offset);
    in.read(reinterpret_cast<char*>(out->data()), static_cast<std::streamsize>(count));
    return static_cast<bool>(in);
}

bool WriteVersionsFile(const std::string& path, const std::vector<uint32_t>& versions) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const uint32_t v : versions) {
        const unsigned char word[4] = {
            static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
            static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
        out.write(reinterpret_cast<const char*>(word), 4);
    }
    return static_cast<bool>(out);
}

bool ReadVersionsFile(const std::string& path, int64_t size, std::vector<uint32_t>* versions) {
    const std::vector<uint8_t> bytes = vektest::ReadFileBytes(path);
    if (bytes.size() != static_cast<size_t>(size) * 4) {
        return false;
    }
    versions->resize(static_cast<size_t>(size));
    for (size_t i = 0; i < versions->size(); ++i) {
        (*versions)[i] = bytes[4 * i] | uint32_t{bytes[4 * i + 1]} << 8 |
                         uint32_t{bytes[4 * i + 2]} << 16 | uint32_t{bytes[4 * i + 3]} << 24;
    }
    return true;
}

// ---- What the process's threads share ----

// In the test's own process: the versions of the child's bytes each time a child has ended,
// and the acknowledgements of the actors that checked them before the next child starts.
class Board {
  public:
    void Publish(std::vector<uint32_t> versions) {
        std::lock_guard<std::mutex> hold(mutex_);
        versions_ = std::make_shared<const std::vector<uint32_t>>(std::move(versions));
        acks_ = 0;
        round_.fetch_add(1);
    }
    int Round() const { return round_.load(); }
    std::shared_ptr<const std::vector<uint32_t>> Latest() {
        std::lock_guard<std::mutex> hold(mutex_);
        return versions_;
    }
    void Ack() {
        std::lock_guard<std::mutex> hold(mutex_);
        ++acks_;
        changed_.notify_all();
    }
    // Waits until `count` actors checked the latest versions or `stop` is set.
    void WaitAcks(int count, const std::atomic<bool>& stop) {
        std::unique_lock<std::mutex> hold(mutex_);
        while (acks_ < count && !stop.load()) {
            changed_.wait_for(hold, std::chrono::milliseconds(20));
        }
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::shared_ptr<const std::vector<uint32_t>> versions_;
    int acks_ = 0;
    std::atomic<int> round_{0};
};

struct Shared {
    IOFns fns{};
    vektest::WString name;
    const Layout* layout = nullptr;
    Versions* versions = nullptr;
    bool child = false;
    std::string who; // "seed S, parent" or "seed S, child round R"
    std::atomic<bool> stop{false};
    Board* board = nullptr; // the test's own process only
};

// ---- One actor: a thread with its handles, its ranges and its random calls ----

struct Stream {
    IoHandle handle = 0;
    uint32_t mode = VEK_MODE_READ_WRITE;
    int64_t position = 0;
};

struct Tally {
    uint64_t calls = 0;
    uint64_t exact = 0;    // bytes read that had to be one value
    uint64_t versions = 0; // bytes read of other threads, within their versions
    uint64_t syncs = 0;    // checks of the other process's bytes after it ended
    void Add(const Tally& other) {
        calls += other.calls;
        exact += other.exact;
        versions += other.versions;
        syncs += other.syncs;
    }
};

class Actor {
  public:
    Actor(Shared* shared, int id, uint32_t seed)
        : s_(*shared), layout_(*shared->layout), v_(*shared->versions), id_(id), random_(seed) {}

    // Opens the handles, checks the own ranges as they stand, then runs until the deadline or
    // until some actor stops; every handle is closed at the end.
    void Run(Clock::time_point deadline) {
        const uint32_t modes[] = {VEK_MODE_READ_WRITE, VEK_MODE_READ_WRITE, VEK_MODE_READ};
        const size_t count = s_.child ? 2 : 3;
        for (size_t i = 0; i < count; ++i) {
            streams_.push_back({0, modes[i + 3 - count], 0});
        }
        bool ok = true;
        for (Stream& stream : streams_) {
            ok = ok && Open(&stream);
        }
        ok = ok && CheckOwnRangesWhole(&streams_.back());
        int seenRound = 0;
        while (ok && !s_.stop.load() && Clock::now() < deadline) {
            if (s_.board != nullptr && s_.board->Round() != seenRound) {
                seenRound = s_.board->Round();
                ok = CheckOtherProcess();
                s_.board->Ack();
                continue;
            }
            ok = Step();
        }
        for (Stream& stream : streams_) {
            if (stream.handle > 0) {
                const int32_t result = s_.fns.Close(stream.handle);
                stream.handle = 0;
                ok = Expect(result == 0, "close", "returned " + std::to_string(result)) && ok;
            }
        }
    }

    const std::string& failure() const { return failure_; }
    const Tally& tally() const { return tally_; }

  private:
    // ---- Bookkeeping ----

    bool Expect(bool holds, const std::string& call, const std::string& what) {
        if (holds) {
            return true;
        }
        if (failure_.empty()) {
            std::ostringstream text;
            text << s_.who << ", actor " << id_ << ", call " << tally_.calls << " (" << call
                 << "): " << what;
            failure_ = text.str();
        }
        s_.stop.store(true);
        return false;
    }
    static std::string Where(const Stream& stream) {
        return std::string(stream.mode == VEK_MODE_READ ? "read-only" : "read-write") +
               " handle at " + std::to_string(stream.position);
    }

    uint32_t Next(uint32_t bound) { return static_cast<uint32_t>(random_() % bound); }
    const Range& OwnRange() {
        const std::vector<size_t>& mine = layout_.rangesOf[static_cast<size_t>(id_)];
        return layout_.ranges[mine[Next(static_cast<uint32_t>(mine.size()))]];
    }
    Stream& AnyStream() { return streams_[Next(static_cast<uint32_t>(streams_.size()))]; }
    Stream& WritableStream() { return streams_[Next(static_cast<uint32_t>(streams_.size() - 1))]; }
    Stream& ReadOnlyStream() { return streams_.back(); }

    // Sizes at the edges of the layout's writes, of the buffer and of the largest write held
    // back, and some at random; never more than limit.
    int64_t PickSize(int64_t limit) {
        static const int64_t kSizes[] = {
            0,           1,           3,       4,           26,
            2047,        2048,        2052,    4096,        kBuffer / 2 - 1,
            kBuffer / 2, kBuffer - 1, kBuffer, kBuffer + 1, 2 * kBuffer + 5,
            -1};
        int64_t size = kSizes[Next(sizeof kSizes / sizeof kSizes[0])];
        if (size < 0) {
            size = static_cast<int64_t>(Next(static_cast<uint32_t>(3 * kBuffer)));
        }
        return std::min(size, limit);
    }
    // A place in the range for `size` bytes.
    int64_t PlaceIn(const Range& range, int64_t size) {
        return range.start +
               static_cast<int64_t>(Next(static_cast<uint32_t>(range.length - size + 1)));
    }

    // ---- Calls, each checked ----

    bool Open(Stream* stream) {
        stream->handle = s_.fns.OpenURL(s_.name.c_str(), 0, 0, nullptr, stream->mode);
        stream->position = 0;
        return Expect(stream->handle > 0, "open",
                      "OpenURL returned " + std::to_string(stream->handle));
    }

    // Seeks to target from the start, from where the handle stands or from the end.
    bool SeekTo(Stream* stream, int64_t target) {
        const auto whence = static_cast<int32_t>(Next(3));
        const int64_t base = whence == VEK_SEEK_SET   ? 0
                             : whence == VEK_SEEK_CUR ? stream->position
                                                      : layout_.size;
        const auto offset = static_cast<int32_t>(target - base);
        const int32_t result = s_.fns.Seek(stream->handle, offset, whence);
        const std::string call = "seek " + std::to_string(offset) + " from " +
                                 std::to_string(whence) + ", " + Where(*stream);
        stream->position = target;
        return Expect(result == target, call, "returned " + std::to_string(result));
    }

    // Writes count bytes of the own range where the handle stands, each as its next version.
    bool WriteHere(Stream* stream, int64_t count) {
        ++tally_.calls;
        const int64_t at = stream->position;
        std::vector<uint8_t>& data = scratch_;
        data.resize(static_cast<size_t>(count));
        for (int64_t i = 0; i < count; ++i) {
            const auto o = static_cast<size_t>(at + i);
            const uint32_t version = v_.committed[o].load(std::memory_order_relaxed) + 1;
            v_.started[o].store(version, std::memory_order_relaxed);
            data[static_cast<size_t>(i)] = ByteAt(at + i, version);
        }
        // A reader that finds a byte of this write finds its version started.
        std::atomic_thread_fence(std::memory_order_seq_cst);
        const int32_t result =
            s_.fns.Write(stream->handle, data.data(), static_cast<int32_t>(count));
        std::atomic_thread_fence(std::memory_order_seq_cst);
        for (int64_t i = 0; i < count; ++i) {
            const auto o = static_cast<size_t>(at + i);
            v_.committed[o].store(v_.started[o].load(std::memory_order_relaxed),
                                  std::memory_order_release);
        }
        const std::string call = "write " + std::to_string(count) + ", " + Where(*stream);
        stream->position += count;
        return Expect(result == 0, call, "returned " + std::to_string(result));
    }

    // Reads count bytes where the handle stands and checks the result and every byte.
    // `other` holds the versions of the other process's bytes once it has ended, else null.
    bool ReadHere(Stream* stream, int64_t count, const std::vector<uint32_t>* other = nullptr) {
        ++tally_.calls;
        const int64_t at = stream->position;
        const int64_t expected = at >= layout_.size ? 0 : std::min(count, layout_.size - at);
        // The versions whose writes had returned before the read begins.
        std::vector<uint32_t>& low = low_;
        low.resize(static_cast<size_t>(expected));
        for (int64_t i = 0; i < expected; ++i) {
            low[static_cast<size_t>(i)] =
                v_.committed[static_cast<size_t>(at + i)].load(std::memory_order_acquire);
        }
        std::vector<uint8_t>& got = scratch_;
        got.assign(static_cast<size_t>(count) + 1, 0);
        const int32_t result = s_.fns.Read(stream->handle, got.data(), static_cast<int32_t>(count));
        std::atomic_thread_fence(std::memory_order_seq_cst);
        const std::string call = "read " + std::to_string(count) + ", " + Where(*stream);
        if (!Expect(result == expected, call,
                    "returned " + std::to_string(result) + " for " + std::to_string(expected))) {
            return false;
        }
        stream->position += result;
        for (int64_t i = 0; i < expected; ++i) {
            const int64_t o = at + i;
            const uint8_t owner = layout_.owner[static_cast<size_t>(o)];
            const uint8_t byte = got[static_cast<size_t>(i)];
            uint32_t first;
            uint32_t last;
            if (owner == kNobody || owner == id_) {
                first = last = owner == kNobody ? 0 : low[static_cast<size_t>(i)];
                ++tally_.exact;
            } else if (LocalActor(s_.child, owner)) {
                first = low[static_cast<size_t>(i)];
                last = v_.started[static_cast<size_t>(o)].load(std::memory_order_relaxed);
                if (last - first >= 256) {
                    continue; // so many writes meanwhile that every value is some version
                }
                ++tally_.versions;
            } else if (other != nullptr) {
                first = last = (*other)[static_cast<size_t>(o)];
                ++tally_.exact;
            } else {
                continue; // the other process's, while it may still be writing
            }
            bool found = false;
            for (uint32_t version = first; !found && version - first <= last - first; ++version) {
                found = byte == ByteAt(o, version);
            }
            if (!found) {
                std::ostringstream what;
                what << "byte " << o << " of actor " << int{owner} << " is " << int{byte}
                     << ", not version " << first;
                if (last != first) {
                    what << " to " << last;
                }
                what << " (" << int{ByteAt(o, first)} << ")";
                return Expect(false, call, what.str());
            }
        }
        return true;
    }

    // ---- The steps ----

    bool Step() {
        const uint32_t choice = Next(100);
        if (choice < 26) {
            return WritePiece();
        }
        if (choice < 36) {
            return WriteLikeTheLayout();
        }
        if (choice < 64) {
            return ReadPiece();
        }
        if (choice < 72) {
            return SeekAround();
        }
        if (choice < 78) {
            return HandOver();
        }
        if (choice < 82) {
            return RefusedWrite();
        }
        if (choice < 86) {
            return Reopen();
        }
        return WriteThenReadBack();
    }

    // A piece of an own range, where the handle stands when the piece fits there.
    bool WritePiece() {
        Stream& stream = WritableStream();
        const Range& range = OwnRange();
        const int64_t size = PickSize(range.length);
        const bool fitsHere =
            stream.position >= range.start && stream.position + size <= range.end();
        if (!(fitsHere && Next(2) == 0) && !SeekTo(&stream, PlaceIn(range, size))) {
            return false;
        }
        return WriteHere(&stream, size);
    }

    // The layout's pattern: 4, 2048 and 2052 bytes one after the other, now and then a few
    // bytes, across the buffer's boundaries.
    bool WriteLikeTheLayout() {
        static const int64_t kPattern[] = {4, 2048, 2052, 4, 2048, 2052, 26, 1};
        Stream& stream = WritableStream();
        const Range& range = OwnRange();
        const int64_t start = PlaceIn(range, 0);
        int64_t left =
            std::min(range.end() - start,
                     1 + static_cast<int64_t>(Next(static_cast<uint32_t>(kBuffer + 30000))));
        if (!SeekTo(&stream, start)) {
            return false;
        }
        for (size_t k = Next(3); left > 0; ++k) {
            const int64_t size =
                std::min(left, kPattern[k % (sizeof kPattern / sizeof kPattern[0])]);
            if (!WriteHere(&stream, size)) {
                return false;
            }
            left -= size;
            if (Next(16) == 0) {
                const int32_t at = s_.fns.Seek(stream.handle, 0, VEK_SEEK_CUR);
                if (!Expect(at == stream.position, "seek 0 from 1, " + Where(stream),
                            "returned " + std::to_string(at))) {
                    return false;
                }
            }
        }
        return true;
    }

    // Mostly in an own range, else anywhere up to a little past the end; now and then where the
    // handle stands.
    bool ReadPiece() {
        Stream& stream = AnyStream();
        int64_t size;
        int64_t target;
        if (Next(10) < 7) {
            const Range& range = OwnRange();
            size = PickSize(range.length);
            target = PlaceIn(range, size);
        } else {
            size = PickSize(3 * kBuffer);
            target = static_cast<int64_t>(Next(static_cast<uint32_t>(layout_.size + 100)));
        }
        if (Next(3) != 0 && !SeekTo(&stream, target)) {
            return false;
        }
        return ReadHere(&stream, size);
    }

    // Positions anywhere, before the start (refused, nothing moves) and where the handle stands.
    bool SeekAround() {
        Stream& stream = AnyStream();
        ++tally_.calls;
        const uint32_t kind = Next(4);
        if (kind < 2) {
            return SeekTo(&stream,
                          static_cast<int64_t>(Next(static_cast<uint32_t>(layout_.size + 100))));
        }
        if (kind == 2) {
            const auto whence = static_cast<int32_t>(Next(3));
            const int64_t base = whence == VEK_SEEK_SET   ? 0
                                 : whence == VEK_SEEK_CUR ? stream.position
                                                          : layout_.size;
            const auto offset = static_cast<int32_t>(-base - 1 - static_cast<int64_t>(Next(5)));
            const int32_t result = s_.fns.Seek(stream.handle, offset, whence);
            const std::string call = "seek " + std::to_string(offset) + " from " +
                                     std::to_string(whence) + ", " + Where(stream);
            if (!Expect(result == ERR_SEEK, call, "returned " + std::to_string(result))) {
                return false;
            }
        }
        const int32_t at = s_.fns.Seek(stream.handle, 0, VEK_SEEK_CUR);
        return Expect(at == stream.position, "seek 0 from 1, " + Where(stream),
                      "returned " + std::to_string(at));
    }

    // A handle hands on the bytes it holds back; once every handle of the actor has, starting
    // from any of them, another reader finds the actor's own bytes on disk.
    bool HandOver() {
        const size_t first = Next(static_cast<uint32_t>(streams_.size()));
        for (size_t n = 0; n < streams_.size(); ++n) {
            Stream& stream = streams_[(first + n) % streams_.size()];
            ++tally_.calls;
            const int32_t result = IoFlush(stream.handle);
            if (!Expect(result == 0, "hand over, " + Where(stream),
                        "returned " + std::to_string(result))) {
                return false;
            }
        }
        const Range& range = OwnRange();
        const int64_t size = std::max<int64_t>(1, PickSize(range.length));
        const int64_t at = PlaceIn(range, size);
        std::vector<uint8_t> disk;
        const std::string call = "on disk after the hand-over, " + std::to_string(size) +
                                 " bytes at " + std::to_string(at);
        if (!Expect(ReadDisk(at, size, &disk), call, "not readable")) {
            return false;
        }
        for (int64_t i = 0; i < size; ++i) {
            const auto o = static_cast<size_t>(at + i);
            const uint8_t want = ByteAt(at + i, v_.committed[o].load(std::memory_order_relaxed));
            if (disk[static_cast<size_t>(i)] != want) {
                return Expect(false, call,
                              "byte " + std::to_string(at + i) + " is " +
                                  std::to_string(disk[static_cast<size_t>(i)]) + ", not " +
                                  std::to_string(want));
            }
        }
        tally_.exact += static_cast<uint64_t>(size);
        return true;
    }

    // A write through a read-only handle is refused, moves nothing and writes nothing: the
    // bytes it offers are no version of any byte, which later reads would find.
    bool RefusedWrite() {
        Stream& stream = ReadOnlyStream();
        ++tally_.calls;
        const int64_t size = std::max<int64_t>(1, PickSize(kBuffer + 1));
        std::vector<uint8_t> junk(static_cast<size_t>(size));
        for (uint8_t& b : junk) {
            b = static_cast<uint8_t>(random_());
        }
        const int32_t result = s_.fns.Write(stream.handle, junk.data(), static_cast<int32_t>(size));
        const std::string call = "write " + std::to_string(size) + ", " + Where(stream);
        if (!Expect(result == ERR_ACCESS_DENIED, call, "returned " + std::to_string(result))) {
            return false;
        }
        const int32_t at = s_.fns.Seek(stream.handle, 0, VEK_SEEK_CUR);
        return Expect(at == stream.position,
                      "seek 0 from 1 after a refused write, " + Where(stream),
                      "returned " + std::to_string(at));
    }

    // A handle closed, handing on what it holds, and opened again at 0.
    bool Reopen() {
        Stream& stream = AnyStream();
        ++tally_.calls;
        const int32_t result = s_.fns.Close(stream.handle);
        stream.handle = 0;
        return Expect(result == 0, "close, " + Where(stream),
                      "returned " + std::to_string(result)) &&
               Open(&stream);
    }

    // A piece written and read back at once, through the same handle by a seek back from where
    // it stands, or through another.
    bool WriteThenReadBack() {
        Stream& writer = WritableStream();
        const Range& range = OwnRange();
        const int64_t size = std::max<int64_t>(1, PickSize(range.length));
        const int64_t at = PlaceIn(range, size);
        if (!SeekTo(&writer, at) || !WriteHere(&writer, size)) {
            return false;
        }
        Stream& reader = AnyStream();
        if (&reader == &writer) {
            const int32_t back =
                s_.fns.Seek(reader.handle, static_cast<int32_t>(-size), VEK_SEEK_CUR);
            reader.position = at;
            if (!Expect(back == at, "seek " + std::to_string(-size) + " from 1, " + Where(reader),
                        "returned " + std::to_string(back))) {
                return false;
            }
        } else if (!SeekTo(&reader, at)) {
            return false;
        }
        return ReadHere(&reader, size);
    }

    // Every own range read whole through a handle: as the actor's versions say.
    bool CheckOwnRangesWhole(Stream* stream) {
        for (const size_t index : layout_.rangesOf[static_cast<size_t>(id_)]) {
            const Range& range = layout_.ranges[index];
            if (!SeekTo(stream, range.start) || !ReadHere(stream, range.length)) {
                return false;
            }
        }
        return true;
    }

    // The other process has ended, every byte of it handed on and its handles closed: once this
    // process has changed the file (which drops every window read before), each handle reads
    // the other's bytes as it left them, and so does a new handle.
    bool CheckOtherProcess() {
        const std::shared_ptr<const std::vector<uint32_t>> other = s_.board->Latest();
        if (!WritePiece()) {
            return false;
        }
        std::vector<const Range*> theirs;
        for (const Range& range : layout_.ranges) {
            if (!LocalActor(s_.child, range.actor)) {
                theirs.push_back(&range);
            }
        }
        for (Stream& stream : streams_) {
            const Range& range = *theirs[Next(static_cast<uint32_t>(theirs.size()))];
            // From somewhere in the range, or up to a buffer before it, into what follows.
            const int64_t before = Next(4) == 0 ? Next(static_cast<uint32_t>(kBuffer)) : 0;
            const int64_t at = std::max<int64_t>(0, PlaceIn(range, 0) - before -
                                                        (Next(2) == 0 ? 0 : range.length / 2));
            const int64_t size = std::max<int64_t>(1, PickSize(range.length + 2 * kBuffer));
            if (!SeekTo(&stream, at) || !ReadHere(&stream, size, other.get())) {
                return false;
            }
        }
        Stream fresh{0, VEK_MODE_READ, 0};
        bool ok = Open(&fresh);
        for (size_t i = 0; ok && i < theirs.size(); ++i) {
            ok = SeekTo(&fresh, theirs[i]->start) &&
                 ReadHere(&fresh, theirs[i]->length, other.get());
        }
        if (fresh.handle > 0) {
            const int32_t result = s_.fns.Close(fresh.handle);
            ok = Expect(result == 0, "close, " + Where(fresh),
                        "returned " + std::to_string(result)) &&
                 ok;
        }
        ++tally_.syncs;
        return ok;
    }

    Shared& s_;
    const Layout& layout_;
    Versions& v_;
    const int id_;
    std::mt19937 random_;
    std::vector<Stream> streams_; // the last one read-only
    std::vector<uint8_t> scratch_;
    std::vector<uint32_t> low_;
    std::string failure_;
    Tally tally_;
};

uint32_t ActorSeed(uint32_t seed, int round, int actor) {
    return seed * 1000003u + static_cast<uint32_t>(round) * 7919u +
           static_cast<uint32_t>(actor) * 104729u;
}

// Runs the process's actors until the deadline (or until stopped) and returns them.
std::vector<std::unique_ptr<Actor>> StartActors(Shared* shared, uint32_t seed, int round,
                                                std::vector<std::thread>* threads,
                                                Clock::time_point deadline) {
    std::vector<std::unique_ptr<Actor>> actors;
    for (int a = 0; a < kActors; ++a) {
        if (LocalActor(shared->child, a)) {
            actors.push_back(std::make_unique<Actor>(shared, a, ActorSeed(seed, round, a)));
        }
    }
    for (const std::unique_ptr<Actor>& actor : actors) {
        Actor* running = actor.get();
        threads->emplace_back([running, deadline] { running->Run(deadline); });
    }
    return actors;
}

// The bytes of this process's actors on disk, or all bytes when `other` gives the other
// process's versions: the first byte that differs, or "".
std::string CompareDisk(const Layout& layout, bool child, const Versions& versions,
                        const std::vector<uint32_t>* other) {
    const std::vector<uint8_t> disk = vektest::ReadFileBytes(kFileName);
    if (disk.size() != static_cast<size_t>(layout.size)) {
        return "the file has " + std::to_string(disk.size()) + " bytes, not " +
               std::to_string(layout.size);
    }
    for (size_t o = 0; o < disk.size(); ++o) {
        const uint8_t owner = layout.owner[o];
        uint32_t version = 0;
        if (owner != kNobody && LocalActor(child, owner)) {
            version = versions.committed[o].load();
        } else if (owner != kNobody) {
            if (other == nullptr) {
                continue;
            }
            version = (*other)[o];
        }
        const uint8_t want = ByteAt(static_cast<int64_t>(o), version);
        if (disk[o] != want) {
            return "byte " + std::to_string(o) + " of actor " + std::to_string(int{owner}) +
                   " is " + std::to_string(disk[o]) + ", not " + std::to_string(want) +
                   " (version " + std::to_string(version) + ")";
        }
    }
    return "";
}

std::vector<uint32_t> Committed(const Versions& versions) {
    std::vector<uint32_t> out(versions.committed.size());
    for (size_t o = 0; o < out.size(); ++o) {
        out[o] = versions.committed[o].load();
    }
    return out;
}

uint32_t EnvironmentNumber(const char* name, uint32_t fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10))
                                            : fallback;
}

// ---- The second process ----

// Arguments: seed, round, milliseconds. Its actors start from the versions the child before it
// left (all 0 in the first round) and leave theirs; what goes wrong is told in the report file
// and by the exit code.
int RunChild(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s %s SEED ROUND MILLISECONDS\n", argv[0], kChildFlag);
        return 2;
    }
    const auto seed = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    const int round = std::atoi(argv[3]);
    const auto run = std::chrono::milliseconds(std::atoi(argv[4]));
    const Layout layout = MakeLayout(seed);
    std::vector<std::string> failures;
    Tally total;
    Versions versions(layout.size);
    if (round > 1) {
        std::vector<uint32_t> before;
        if (!ReadVersionsFile(kChildVersions, layout.size, &before)) {
            failures.push_back("the versions of the round before are missing");
        } else {
            for (size_t o = 0; o < before.size(); ++o) {
                versions.started[o].store(before[o]);
                versions.committed[o].store(before[o]);
            }
        }
    }
    PdaDocument* document = nullptr;
    if (failures.empty() && VekPdaNew2(&document, nullptr) != 0) {
        failures.push_back("VekPdaNew2 failed");
    }
    if (failures.empty()) {
        Shared shared;
        VekPdaGetIOFnsW(document, &shared.fns);
        shared.name = vektest::Wide(kFileName);
        shared.layout = &layout;
        shared.versions = &versions;
        shared.child = true;
        shared.who = "seed " + std::to_string(seed) + ", child round " + std::to_string(round);
        std::vector<std::thread> threads;
        const std::vector<std::unique_ptr<Actor>> actors =
            StartActors(&shared, seed, round, &threads, Clock::now() + run);
        for (std::thread& thread : threads) {
            thread.join();
        }
        for (const std::unique_ptr<Actor>& actor : actors) {
            if (!actor->failure().empty()) {
                failures.push_back(actor->failure());
            }
            total.Add(actor->tally());
        }
        const std::string disk = CompareDisk(layout, true, versions, nullptr);
        if (!disk.empty()) {
            failures.push_back(shared.who + ", its handles closed: " + disk);
        }
        VekPdaFree(document);
    }
    if (!WriteVersionsFile(kChildVersions, Committed(versions))) {
        failures.push_back("the versions could not be written");
    }
    // The first line says how much the child did, the failures follow.
    std::ofstream report(kChildReport, std::ios::trunc);
    report << total.calls << " calls, " << total.exact << " bytes read checked exactly, "
           << total.versions << " as versions\n";
    for (const std::string& failure : failures) {
        report << failure << "\n";
        std::fprintf(stderr, "%s\n", failure.c_str());
    }
    return failures.empty() ? 0 : 1;
}

// ---- The test ----

TEST(FileStress, ThreadsAndASecondProcessReadEveryByteOfOneFileAsTheirModelsSay) {
    const uint32_t seed = EnvironmentNumber(
        "VEK_STRESS_SEED",
        std::random_device{}() ^ static_cast<uint32_t>(Clock::now().time_since_epoch().count()));
    const uint32_t seconds = std::max<uint32_t>(1, EnvironmentNumber("VEK_STRESS_SECONDS", 2));
    SCOPED_TRACE("seed " + std::to_string(seed) + " (VEK_STRESS_SEED repeats it)");
    const Layout layout = MakeLayout(seed);
    std::string initial(static_cast<size_t>(layout.size), '\0');
    for (int64_t o = 0; o < layout.size; ++o) {
        initial[static_cast<size_t>(o)] = static_cast<char>(ByteAt(o, 0));
    }
    vektest::WriteFileBytes(kFileName, initial);
    std::remove(kChildVersions);
    std::remove(kChildReport);

    PdaDocument* document = nullptr;
    ASSERT_EQ(VekPdaNew2(&document, nullptr), 0);
    Versions versions(layout.size);
    Board board;
    Shared shared;
    VekPdaGetIOFnsW(document, &shared.fns);
    shared.name = vektest::Wide(kFileName);
    shared.layout = &layout;
    shared.versions = &versions;
    shared.who = "seed " + std::to_string(seed) + ", parent";
    shared.board = &board;
    std::vector<std::thread> threads;
    // The actors run until stopped; the deadline only bounds a run whose child hangs.
    const std::vector<std::unique_ptr<Actor>> actors =
        StartActors(&shared, seed, 0, &threads, Clock::now() + std::chrono::seconds(seconds + 120));

    std::vector<uint32_t> childVersions(static_cast<size_t>(layout.size), 0);
    int rounds = 0;
    for (int round = 1; round <= kRounds && !shared.stop.load(); ++round) {
        vektest::ChildProcess child;
        std::string error;
        const std::string millis = std::to_string(seconds * 1000 / kRounds);
        if (!child.Start({kChildFlag, std::to_string(seed), std::to_string(round), millis},
                         &error)) {
            ADD_FAILURE() << error;
            break;
        }
        const int code = child.Wait();
        const std::vector<uint8_t> reportBytes = vektest::ReadFileBytes(kChildReport);
        const std::string report(reportBytes.begin(), reportBytes.end());
        if (code != 0) {
            ADD_FAILURE() << "child round " << round << " exited with " << code << ":\n" << report;
            break;
        }
        const unsigned long childCalls = std::strtoul(report.c_str(), nullptr, 10);
        EXPECT_GT(childCalls, 0u) << "child round " << round << ": " << report;
        std::printf("child round %d: %s", round, report.c_str());
        if (!ReadVersionsFile(kChildVersions, layout.size, &childVersions)) {
            ADD_FAILURE() << "child round " << round << " left no versions";
            break;
        }
        board.Publish(childVersions);
        board.WaitAcks(kParentActors, shared.stop);
        rounds = round;
    }
    shared.stop.store(true);
    for (std::thread& thread : threads) {
        thread.join();
    }
    Tally total;
    for (const std::unique_ptr<Actor>& actor : actors) {
        EXPECT_EQ(actor->failure(), "");
        total.Add(actor->tally());
    }
    EXPECT_EQ(rounds, kRounds);
    EXPECT_EQ(total.syncs, static_cast<uint64_t>(kParentActors * rounds))
        << "every actor checked the other process's bytes after each round";
    EXPECT_EQ(CompareDisk(layout, false, versions, &childVersions), "")
        << "the file on disk with every handle closed";
    std::printf("seed %u: %llu calls in this process, %llu bytes read checked exactly, %llu as "
                "versions of other threads' writes\n",
                seed, static_cast<unsigned long long>(total.calls),
                static_cast<unsigned long long>(total.exact),
                static_cast<unsigned long long>(total.versions));
    VekPdaFree(document);
    std::remove(kFileName);
    std::remove(kChildVersions);
    std::remove(kChildReport);
}

} // namespace

// The program's own entry, in place of gtest_main's: started with kChildFlag it is the second
// process.
int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == kChildFlag) {
        return RunChild(argc, argv);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
