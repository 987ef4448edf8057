// test_file_stream_model.cpp - local file streams reached through a document's default I/O
// functions, one to three on the same file, or on two files of the same name on two volumes
// (whose first files have the same file index), driven by long fixed-seed mixes of reads,
// seeks, writes, hand-overs of held bytes and closes with a new open, with sizes around the
// file's buffer; some runs with one write to the system failing, some with the system's closes
// failing: every result, every position, the bytes on disk once handed over and the streams
// left open are compared with a model after every call. And what a reader shows of bytes
// another handle changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "io/io_handles.h"
#include "io/io_table.h"
#include "platform.h"
#include "test_support.h"
#include "vekpda.h"

using vektest::Wide;

namespace {

constexpr int64_t kBuffer = plat::kFileReadBufferBytes;

// The file as it must be, seen through the streams: its bytes, held back or not.
class ModelFile {
  public:
    std::vector<uint8_t> bytes;

    std::vector<uint8_t> Read(int64_t* position, int64_t count) const {
        const int64_t size = static_cast<int64_t>(bytes.size());
        const int64_t n = *position >= size ? 0 : std::min(count, size - *position);
        std::vector<uint8_t> out(bytes.begin() + *position, bytes.begin() + *position + n);
        *position += n;
        return out;
    }
    void Write(int64_t* position, const std::vector<uint8_t>& data) {
        if (data.empty()) {
            return; // writing nothing extends nothing
        }
        const size_t end = static_cast<size_t>(*position) + data.size();
        if (bytes.size() < end) {
            bytes.resize(end, 0); // a gap after the end reads as zeros
        }
        std::copy(data.begin(), data.end(), bytes.begin() + *position);
        *position = static_cast<int64_t>(end);
    }
    // The new position, or -1 when it would lie before the start (the position stays).
    int64_t Seek(int64_t* position, int64_t offset, int32_t whence) const {
        const int64_t base = whence == VEK_SEEK_SET   ? 0
                             : whence == VEK_SEEK_CUR ? *position
                                                      : static_cast<int64_t>(bytes.size());
        if (base + offset < 0) {
            return -1;
        }
        *position = base + offset;
        return *position;
    }
};

std::vector<uint8_t> RandomBytes(std::mt19937& random, size_t count) {
    std::vector<uint8_t> out(count);
    for (uint8_t& b : out) {
        b = static_cast<uint8_t>(random());
    }
    return out;
}

// The file's bytes as another reader finds them on disk.
std::vector<uint8_t> OnDisk(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<uint8_t> bytes(static_cast<size_t>(std::max<std::streamoff>(0, in.tellg())));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

std::string Text(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

class FileStream : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(VekPdaNew2(&document_, nullptr), 0);
        VekPdaGetIOFnsW(document_, &fns_);
    }
    void TearDown() override {
        VekPdaFree(document_);
        std::error_code ec;
        std::filesystem::remove("model.bin", ec);
        std::filesystem::remove("shared.bin", ec);
        for (const std::string& name : names_) {
            std::filesystem::remove(name, ec);
        }
    }
    IoHandle OpenUrl(const std::string& name, uint32_t mode) {
        return fns_.OpenURL(Wide(name).c_str(), 0, 0, nullptr, mode);
    }
    std::vector<uint8_t> Read(IoHandle h, int32_t count, int32_t* result) {
        std::vector<uint8_t> out(static_cast<size_t>(count) + 1);
        *result = fns_.Read(h, out.data(), count);
        out.resize(*result > 0 ? static_cast<size_t>(*result) : 0);
        return out;
    }
    PdaDocument* document_ = nullptr;
    IOFns fns_{};
    std::vector<std::string> names_; // files a test made, removed after it
};

// How the first stream comes to be: an existing file opened for reading and writing
// (read-only until the first write re-opens it at the same position), or a file the stream
// creates. The others open the file for reading and writing.
enum class Start { OpenExisting, Create };

// A write that reaches the system fails once during the run: as a full disk, or with an error;
// or every close of the run is refused by the system.
enum class Fault { None, DiskFull, DeviceError, CloseFails };

struct StreamRun {
    Start start;
    int streams;
    Fault fault;
    bool twoVolumes = false; // the streams share out two files, one on each of two volumes
};

// The roots of the two volumes the test's fixture made (volumes.txt), or why there are none.
bool VolumeRoots(std::string roots[2], std::string* why) {
    std::ifstream state("volumes.txt");
    std::string line;
    if (!std::getline(state, line)) {
        *why = "no volumes.txt: the volumes are made by the test's fixture under ctest";
        return false;
    }
    if (line.rfind("unavailable:", 0) == 0) {
        *why = "the volumes could not be made:" + line.substr(12);
        return false;
    }
    const size_t space = line.find(' ');
    roots[0] = line.substr(0, space);
    roots[1] = space == std::string::npos ? "" : line.substr(space + 1);
    return !roots[1].empty();
}

class FileStreamModel : public FileStream, public ::testing::WithParamInterface<StreamRun> {};

TEST_P(FileStreamModel, AFixedSeedMixOfCallsOnEveryStreamAgreesWithTheModel) {
    const StreamRun run = GetParam();
    std::mt19937 random(20240611 + static_cast<uint32_t>(run.streams * 10 + int(run.fault)) +
                        (run.twoVolumes ? 7u : 0u));
    // The files and their models: stream i works on file i % files.
    std::vector<std::string> names{"model.bin"};
    if (run.twoVolumes) {
        std::string roots[2];
        std::string why;
        if (!VolumeRoots(roots, &why)) {
            GTEST_SKIP() << why;
        }
        names = {roots[0] + "/model.bin", roots[1] + "/model.bin"};
    }
    names_ = names;
    std::vector<ModelFile> models(names.size());
    struct Stream {
        IoHandle handle;
        int64_t position;
        size_t file;
    };
    std::vector<Stream> streams;
    for (size_t f = 0; f < names.size(); ++f) {
        const std::vector<uint8_t> initial =
            RandomBytes(random, static_cast<size_t>(3 * kBuffer + 777));
        if (run.start == Start::OpenExisting) {
            vektest::WriteFileBytes(names[f], Text(initial));
            streams.push_back({OpenUrl(names[f], VEK_MODE_READ_WRITE), 0, f});
        } else {
            const IoHandle h = fns_.Open(Wide(names[f]).c_str(), 0, 0, 0, 0);
            ASSERT_GT(h, 0);
            ASSERT_EQ(fns_.Write(h, initial.data(), static_cast<int32_t>(initial.size())), 0);
            ASSERT_EQ(fns_.Seek(h, 0, VEK_SEEK_SET), 0);
            streams.push_back({h, 0, f});
        }
        models[f].bytes = initial;
    }
    while (static_cast<int>(streams.size()) < run.streams) {
        const size_t f = streams.size() % names.size();
        streams.push_back({OpenUrl(names[f], VEK_MODE_READ_WRITE), 0, f});
    }
    for (const Stream& s : streams) {
        ASSERT_GT(s.handle, 0);
    }

    // Sizes at the edges of the layout's reads and of the buffer, and some at random.
    const int64_t sizes[] = {0,
                             1,
                             3,
                             4,
                             26,
                             2047,
                             2048,
                             2052,
                             kBuffer / 2,
                             kBuffer - 1,
                             kBuffer,
                             kBuffer + 1,
                             2 * kBuffer + 5,
                             -1};
    auto pickSize = [&]() {
        const int64_t size = sizes[random() % (sizeof(sizes) / sizeof(sizes[0]))];
        return size >= 0 ? size : static_cast<int64_t>(random() % (3 * kBuffer));
    };
    // A write fault is armed at one step. The first call that fails must be a write, a
    // hand-over or a close, with the status that write would have had; reads and seeks never
    // fail for it (a read that meets refused held bytes lays them over the file and leaves them
    // to their writer). Every byte is still handed over later.
    const bool writeFault = run.fault == Fault::DiskFull || run.fault == Fault::DeviceError;
    const int armedAt = writeFault ? 100 + static_cast<int>(random() % 1200) : -1;
    const int32_t faultStatus = run.fault == Fault::DiskFull ? ERR_DISK_FULL : ERR_WRITE;
    int failures = 0;
    auto failed = [&](int32_t result) {
        if (result >= 0) {
            return false;
        }
        EXPECT_TRUE(armedAt >= 0 && failures == 0) << "result " << result;
        EXPECT_EQ(result, faultStatus);
        ++failures;
        return true;
    };
    const uint32_t streamsBefore = IoStreamsOpen() - static_cast<uint32_t>(streams.size());
    for (int step = 0; step < 1500; ++step) {
        if (step == armedAt) {
            plat::TestFailFileWrite(1, 0, run.fault == Fault::DiskFull ? 0 : plat::err::kIoDevice);
        }
        Stream& s = streams[random() % streams.size()];
        const IoHandle h = s.handle;
        ModelFile& model = models[s.file];
        const int64_t size = static_cast<int64_t>(model.bytes.size());
        const uint32_t choice = random() % 21;
        const std::string where = "step " + std::to_string(step) + ", stream " +
                                  std::to_string(&s - streams.data()) + " at " +
                                  std::to_string(s.position) + ": ";
        if (choice < 9) {
            const auto count = static_cast<int32_t>(pickSize());
            SCOPED_TRACE(where + "read " + std::to_string(count));
            int32_t result = 0;
            const std::vector<uint8_t> got = Read(h, count, &result);
            const std::vector<uint8_t> expected = model.Read(&s.position, count);
            ASSERT_EQ(result, static_cast<int32_t>(expected.size()));
            ASSERT_TRUE(got == expected);
        } else if (choice < 14) {
            const int32_t whence = static_cast<int32_t>(random() % 3);
            const int64_t base = whence == VEK_SEEK_SET   ? 0
                                 : whence == VEK_SEEK_CUR ? s.position
                                                          : size;
            // Anywhere from a little before the start to a little past the end.
            const int64_t target = static_cast<int64_t>(random() % (size + 110)) - 5;
            const auto offset = static_cast<int32_t>(target - base);
            SCOPED_TRACE(where + "seek " + std::to_string(offset) + " from " +
                         std::to_string(whence));
            const int64_t before = s.position;
            const int64_t expected = model.Seek(&s.position, offset, whence);
            const int32_t result = fns_.Seek(h, offset, whence);
            if (expected < 0) {
                ASSERT_EQ(result, ERR_SEEK);
                ASSERT_EQ(fns_.Seek(h, 0, VEK_SEEK_CUR), before) << "a failed seek moves nothing";
            } else {
                ASSERT_EQ(result, expected);
            }
        } else if (choice < 18) {
            const std::vector<uint8_t> data = RandomBytes(random, static_cast<size_t>(pickSize()));
            SCOPED_TRACE(where + "write " + std::to_string(data.size()));
            if (failed(fns_.Write(h, data.data(), static_cast<int32_t>(data.size())))) {
                // The stream's position is not known after a failed write: put it back.
                ASSERT_EQ(fns_.Seek(h, static_cast<int32_t>(s.position), VEK_SEEK_SET), s.position);
                continue;
            }
            model.Write(&s.position, data);
        } else if (choice < 19) {
            SCOPED_TRACE(where + "hand over");
            // Each stream hands on what it holds; then every byte written through any of them
            // is on disk, where it belongs.
            bool all = true;
            for (const Stream& each : streams) {
                all = !failed(IoFlush(each.handle)) && all;
            }
            for (size_t f = 0; all && f < names.size(); ++f) {
                ASSERT_TRUE(OnDisk(names[f]) == models[f].bytes) << names[f];
            }
        } else if (choice < 20) {
            SCOPED_TRACE(where + "close and open anew");
            // A close hands on what the stream holds, so that it can fail only when that
            // fails; in write-fault runs the hand-over comes first, and a failed one keeps the
            // stream open.
            if (writeFault && failed(IoFlush(h))) {
                continue;
            }
            if (run.fault == Fault::CloseFails) {
                plat::TestFailFileClose(1);
            }
            ASSERT_EQ(fns_.Close(h), run.fault == Fault::CloseFails ? ERR_INVALID_HANDLE : 0);
            plat::TestFailFileClose(0);
            ASSERT_EQ(fns_.Close(h), ERR_INVALID_HANDLE) << "the handle is dead";
            s.handle = OpenUrl(names[s.file], VEK_MODE_READ_WRITE);
            ASSERT_GT(s.handle, 0);
            s.position = 0;
        } else {
            SCOPED_TRACE(where + "where");
            ASSERT_EQ(fns_.Seek(h, 0, VEK_SEEK_CUR), s.position);
        }
        ASSERT_EQ(IoStreamsOpen(), streamsBefore + streams.size()) << where << "streams open";
    }
    const bool missed = plat::TestFailFileWrite(0, 0, 0) != 0;
    EXPECT_LE(failures, 1);
    EXPECT_TRUE(armedAt < 0 || armedAt >= 1500 || !missed) << "the armed fault met a write";
    for (const Stream& s : streams) {
        EXPECT_EQ(fns_.Close(s.handle), 0);
    }
    for (size_t f = 0; f < names.size(); ++f) {
        EXPECT_TRUE(OnDisk(names[f]) == models[f].bytes) << names[f] << ": closing loses nothing";
    }
    EXPECT_EQ(IoStreamsOpen(), streamsBefore);
}

std::string RunName(const ::testing::TestParamInfo<StreamRun>& info) {
    static const char* const kFaults[] = {"", "DiskFull", "DeviceError", "CloseFails"};
    return std::string(info.param.start == Start::OpenExisting ? "OpenExisting" : "Create") +
           std::to_string(info.param.streams) + kFaults[static_cast<int>(info.param.fault)] +
           (info.param.twoVolumes ? "TwoVolumes" : "");
}

INSTANTIATE_TEST_SUITE_P(Runs, FileStreamModel,
                         ::testing::Values(StreamRun{Start::OpenExisting, 1, Fault::None},
                                           StreamRun{Start::Create, 1, Fault::None},
                                           StreamRun{Start::OpenExisting, 3, Fault::None},
                                           StreamRun{Start::Create, 2, Fault::None},
                                           StreamRun{Start::OpenExisting, 1, Fault::DiskFull},
                                           StreamRun{Start::Create, 3, Fault::DiskFull},
                                           StreamRun{Start::OpenExisting, 2, Fault::DeviceError},
                                           StreamRun{Start::Create, 3, Fault::CloseFails},
                                           StreamRun{Start::Create, 3, Fault::None, true},
                                           StreamRun{Start::OpenExisting, 2, Fault::None, true},
                                           StreamRun{Start::Create, 3, Fault::DiskFull, true}),
                         RunName);

// A reader has read ahead in the file; another handle of this process then changes the bytes
// ahead of it, by writing inside that range or by creating the file anew. Whether the reader
// reads on where it stands or seeks first, it reads the file as it now is.
TEST_F(FileStream, AReaderSeesWhatAnotherHandleChangedWithOrWithoutASeek) {
    struct Case {
        const char* what;
        bool seeks;
        int32_t offset;
        int32_t whence;
    };
    const int32_t at = 100;
    const Case cases[] = {
        {"reading on", false, 0, 0},
        {"from the start", true, at, VEK_SEEK_SET},
        {"nowhere, from where it stands", true, 0, VEK_SEEK_CUR},
        {"back from the end", true, at - static_cast<int32_t>(2 * kBuffer), VEK_SEEK_END},
    };
    for (const bool truncates : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (truncates ? ", file created anew" : ", written"));
            vektest::WriteFileBytes("shared.bin",
                                    std::string(static_cast<size_t>(2 * kBuffer), 'a'));
            IoHandle reader = OpenUrl("shared.bin", VEK_MODE_READ); // shares reading and writing
            ASSERT_GT(reader, 0);
            int32_t result = 0;
            Read(reader, at, &result); // stands at 100 with more of the file read ahead
            ASSERT_EQ(result, at);
            IoHandle writer = truncates ? fns_.Open(Wide("shared.bin").c_str(), 0, 0, 0, 0)
                                        : OpenUrl("shared.bin", VEK_MODE_READ_WRITE);
            ASSERT_GT(writer, 0);
            if (truncates) {
                ASSERT_EQ(fns_.Write(writer, std::string(at, 'b').data(), at), 0);
            }
            ASSERT_EQ(fns_.Seek(writer, at, VEK_SEEK_SET), at);
            ASSERT_EQ(fns_.Write(writer, "XYZ", 3), 0);
            if (c.seeks) {
                const int32_t end = truncates ? at + 3 : static_cast<int32_t>(2 * kBuffer);
                const int32_t offset = c.whence == VEK_SEEK_END ? at - end : c.offset;
                EXPECT_EQ(fns_.Seek(reader, offset, c.whence), at);
            }
            EXPECT_EQ(Text(Read(reader, 4, &result)), truncates ? "XYZ" : "XYZa");
            EXPECT_EQ(fns_.Close(writer), 0);
            EXPECT_EQ(fns_.Close(reader), 0);
        }
    }
}

} // namespace
