// test_file_stream_model.cpp - one local file stream, reached through a document's default I/O
// functions, driven by a long fixed-seed mix of reads, seeks and writes with sizes around the
// file's read buffer: every result, every position and the bytes on disk are compared with a
// model file. And what a reader shows of bytes another handle changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform.h"
#include "test_support.h"
#include "vekpda.h"

using vektest::Wide;

namespace {

constexpr int64_t kBuffer = plat::kFileReadBufferBytes;

// The file as it must be: its bytes and the stream's position.
class ModelFile {
  public:
    std::vector<uint8_t> bytes;
    int64_t position = 0;

    std::vector<uint8_t> Read(int64_t count) {
        const int64_t size = static_cast<int64_t>(bytes.size());
        const int64_t n = position >= size ? 0 : std::min(count, size - position);
        std::vector<uint8_t> out(bytes.begin() + position, bytes.begin() + position + n);
        position += n;
        return out;
    }
    void Write(const std::vector<uint8_t>& data) {
        if (data.empty()) {
            return; // writing nothing extends nothing
        }
        const size_t end = static_cast<size_t>(position) + data.size();
        if (bytes.size() < end) {
            bytes.resize(end, 0); // a gap after the end reads as zeros
        }
        std::copy(data.begin(), data.end(), bytes.begin() + position);
        position = static_cast<int64_t>(end);
    }
    // The new position, or -1 when it would lie before the start (the position stays).
    int64_t Seek(int64_t offset, int32_t whence) {
        const int64_t base = whence == VEK_SEEK_SET   ? 0
                             : whence == VEK_SEEK_CUR ? position
                                                      : static_cast<int64_t>(bytes.size());
        if (base + offset < 0) {
            return -1;
        }
        position = base + offset;
        return position;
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
};

// How the stream comes to be: an existing file opened for reading and writing (read-only until
// the first write re-opens it at the same position), or a file the stream creates.
enum class Start { OpenExisting, Create };

class FileStreamModel : public FileStream, public ::testing::WithParamInterface<Start> {};

TEST_P(FileStreamModel, AFixedSeedMixOfReadsSeeksAndWritesAgreesWithTheModel) {
    std::mt19937 random(20240611);
    ModelFile model;
    const std::vector<uint8_t> initial =
        RandomBytes(random, static_cast<size_t>(3 * kBuffer + 777));
    IoHandle h;
    if (GetParam() == Start::OpenExisting) {
        vektest::WriteFileBytes("model.bin", Text(initial));
        model.bytes = initial;
        h = OpenUrl("model.bin", VEK_MODE_READ_WRITE);
    } else {
        h = fns_.Open(Wide("model.bin").c_str(), 0, 0, 0, 0);
        ASSERT_GT(h, 0);
        ASSERT_EQ(fns_.Write(h, initial.data(), static_cast<int32_t>(initial.size())), 0);
        model.Write(initial);
        ASSERT_EQ(fns_.Seek(h, 0, VEK_SEEK_SET), 0);
        model.Seek(0, VEK_SEEK_SET);
    }
    ASSERT_GT(h, 0);

    // Sizes at the edges of the layout's reads and of the buffer, and some at random.
    const int64_t sizes[] = {
        0, 1, 3, 4, 26, 2047, 2048, 2052, kBuffer - 1, kBuffer, kBuffer + 1, 2 * kBuffer + 5, -1};
    auto pickSize = [&]() {
        const int64_t size = sizes[random() % (sizeof(sizes) / sizeof(sizes[0]))];
        return size >= 0 ? size : static_cast<int64_t>(random() % (3 * kBuffer));
    };
    for (int step = 0; step < 1500; ++step) {
        const int64_t size = static_cast<int64_t>(model.bytes.size());
        const uint32_t choice = random() % 20;
        if (choice < 9) {
            const auto count = static_cast<int32_t>(pickSize());
            SCOPED_TRACE("step " + std::to_string(step) + ": read " + std::to_string(count) +
                         " at " + std::to_string(model.position));
            int32_t result = 0;
            const std::vector<uint8_t> got = Read(h, count, &result);
            const std::vector<uint8_t> expected = model.Read(count);
            ASSERT_EQ(result, static_cast<int32_t>(expected.size()));
            ASSERT_TRUE(got == expected);
        } else if (choice < 14) {
            const int32_t whence = static_cast<int32_t>(random() % 3);
            const int64_t base = whence == VEK_SEEK_SET   ? 0
                                 : whence == VEK_SEEK_CUR ? model.position
                                                          : size;
            // Anywhere from a little before the start to a little past the end.
            const int64_t target = static_cast<int64_t>(random() % (size + 110)) - 5;
            const auto offset = static_cast<int32_t>(target - base);
            SCOPED_TRACE("step " + std::to_string(step) + ": seek " + std::to_string(offset) +
                         " from " + std::to_string(whence) + " at " +
                         std::to_string(model.position));
            const int64_t before = model.position;
            const int64_t expected = model.Seek(offset, whence);
            const int32_t result = fns_.Seek(h, offset, whence);
            if (expected < 0) {
                ASSERT_EQ(result, ERR_SEEK);
                ASSERT_EQ(fns_.Seek(h, 0, VEK_SEEK_CUR), before) << "a failed seek moves nothing";
            } else {
                ASSERT_EQ(result, expected);
            }
        } else if (choice < 18) {
            const std::vector<uint8_t> data = RandomBytes(random, static_cast<size_t>(pickSize()));
            SCOPED_TRACE("step " + std::to_string(step) + ": write " + std::to_string(data.size()) +
                         " at " + std::to_string(model.position));
            ASSERT_EQ(fns_.Write(h, data.data(), static_cast<int32_t>(data.size())), 0);
            model.Write(data);
            // The write is on disk at once, where it belongs.
            ASSERT_TRUE(OnDisk("model.bin") == model.bytes);
        } else {
            SCOPED_TRACE("step " + std::to_string(step) + ": where");
            ASSERT_EQ(fns_.Seek(h, 0, VEK_SEEK_CUR), model.position);
        }
    }
    EXPECT_EQ(fns_.Close(h), 0);
    EXPECT_TRUE(OnDisk("model.bin") == model.bytes) << "closing loses nothing";
}

INSTANTIATE_TEST_SUITE_P(Starts, FileStreamModel,
                         ::testing::Values(Start::OpenExisting, Start::Create),
                         [](const ::testing::TestParamInfo<Start>& info) {
                             return info.param == Start::OpenExisting ? "OpenExisting" : "Create";
                         });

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
