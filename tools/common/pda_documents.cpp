// pda_documents.cpp - the road of a read and of a write through the driver's entries, with
// every failure turned into the operation and the status that the driver reported.
#include "pda_documents.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include <unistd.h>

#include "deroridu.h"
#include "open_reasons.h"
#include "progress.h"
#include "tool_error.h"
#include "tool_files.h"
#include "vekpda.h"
#include "vekramn.h"

namespace vektools {

namespace {

// Reads and writes move at most this many bytes per call: the driver counts them in 16 bits.
constexpr int32_t kChunk = 32768;

// Open flags for reading: read access only, and never create a missing document.
constexpr VekTagValue kReadFlags = VEK_MODE_READ;
// Open flags for writing: skip reading an existing document and create it anew.
constexpr VekTagValue kCreateFlags =
    VEK_OPEN_NO_EXISTING | VEK_OPEN_MAY_CREATE | VEK_MODE_READ_WRITE;

// A document handle from creation to release.
class Document {
  public:
    Document(const std::string& name, VekTagValue openFlags) {
        int32_t status = VekPdaNew(&document_);
        if (status != VEK_OK) {
            throw ToolError::Status("open", status);
        }
        TagList tags = VekPdaDocTags(document_);
        status = VektTagSetData(VektTagListFind(tags, TAG_FILE_NAME), 0, VEKT_TYPE_ASCII,
                                static_cast<uint32_t>(name.size()), name.data());
        if (status == VEK_OK) {
            status = VektTagSetValue(VektTagListFind(tags, TAG_OPEN_FLAGS), openFlags);
        }
        if (status != VEK_OK) {
            VekPdaFree(document_);
            throw ToolError::Status("open", status);
        }
    }
    ~Document() {
        VekPdaDocClose(document_); // closes a page still open on a failure path
        VekPdaFree(document_);
    }
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;
    PdaDocument* get() const { return document_; }

  private:
    PdaDocument* document_ = nullptr;
};

uint32_t ValueOf(TagList tags, uint32_t number) {
    VekTagValue value = 0;
    VektTagGetValue(VektTagListFind(tags, number), &value);
    return static_cast<uint32_t>(value);
}

uint32_t ResolutionOf(TagList tags, uint32_t number) {
    uint32_t pair[2] = {0, 1};
    VektTagGetData(VektTagListFind(tags, number), 0, VEKT_TYPE_RATIONAL, 1, pair);
    return pair[1] > 1 ? pair[0] / pair[1] : pair[0];
}

void SetValue(TagList tags, uint32_t number, uint32_t value) {
    const int32_t status = VektTagSetValue(VektTagListFind(tags, number), value);
    if (status != VEK_OK) {
        throw ToolError::Status("describe", status);
    }
}

void SetResolution(TagList tags, uint32_t number, uint32_t value) {
    const uint32_t pair[2] = {value, 1};
    const int32_t status =
        VektTagSetData(VektTagListFind(tags, number), 0, VEKT_TYPE_RATIONAL, 1, pair);
    if (status != VEK_OK) {
        throw ToolError::Status("describe", status);
    }
}

std::u16string Wide(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// An in-memory file the driver writes a document into; removed unless taken.
class MemoryTarget {
  public:
    MemoryTarget() {
        static std::atomic<unsigned> next{0};
        name_ = "mem:pdatool/" + std::to_string(getpid()) + "/out/" + std::to_string(next++);
    }
    ~MemoryTarget() {
        void* data = nullptr;
        int32_t size = 0;
        if (Take(&data, &size) == 0) {
            VekramnRelease(data);
        }
    }
    MemoryTarget(const MemoryTarget&) = delete;
    MemoryTarget& operator=(const MemoryTarget&) = delete;
    const std::string& name() const { return name_; }

    std::vector<uint8_t> Bytes() {
        void* data = nullptr;
        int32_t size = 0;
        const int32_t status = Take(&data, &size);
        if (status != 0) {
            throw ToolError::Status("close", status);
        }
        const auto* bytes = static_cast<const uint8_t*>(data);
        std::vector<uint8_t> out(bytes, bytes + size);
        VekramnRelease(data);
        return out;
    }

  private:
    int32_t Take(void** data, int32_t* size) {
        const std::u16string wide = Wide(name_);
        return VekramnTake(reinterpret_cast<const VekWChar*>(wide.c_str()), data, size);
    }
    std::string name_;
};

constexpr uint32_t kUnitsPerInch = 1200; // a PDA header stores lengths in 1/1200 inch
constexpr uint32_t kMaxDivisor = 99;     // two digits

} // namespace

bool StorableResolution(uint32_t dpi) {
    const uint32_t divisor = dpi == 0 ? 0 : kUnitsPerInch / dpi;
    return divisor >= 1 && divisor <= kMaxDivisor && kUnitsPerInch / divisor == dpi;
}

uint32_t StoredResolution(double dpi) {
    uint32_t best = 0;
    for (uint32_t divisor = 1; divisor <= kMaxDivisor; ++divisor) {
        const uint32_t candidate = kUnitsPerInch / divisor;
        if (StorableResolution(candidate) &&
            (best == 0 || std::fabs(candidate - dpi) < std::fabs(best - dpi))) {
            best = candidate;
        }
    }
    return best;
}

struct PdaPageReader::State {
    explicit State(const std::string& name) : document(name, kReadFlags) {}
    Document document; // its destructor closes a page still open
    PdaPage* page = nullptr;
    bool ended = false;  // the end marker was met
    bool closed = false; // Close() was called
};

PdaPageReader::PdaPageReader(const std::string& name) : state_(new State(name)) {
    PdaDocument* document = state_->document.get();
    int32_t status = VekPdaDocOpen(document);
    if (status != VEK_OK) {
        throw ToolError("open", OpenFailureText(name, status), status);
    }
    status = VekPdaPageOpen(document, &state_->page, 1, 0);
    if (status != VEK_OK) {
        throw ToolError::Status("page open", status);
    }
    TagList tags = VekPdaPageTags(state_->page);
    PageDescription& d = description_;
    d.compression = ValueOf(tags, TAG_COMPRESSION);
    d.width = ValueOf(tags, TAG_IMAGE_WIDTH);
    d.height = ValueOf(tags, TAG_IMAGE_LENGTH);
    d.xPosition = ValueOf(tags, TAG_X_POSITION);
    d.yPosition = ValueOf(tags, TAG_Y_POSITION);
    d.xResolution = ResolutionOf(tags, TAG_X_RESOLUTION);
    d.yResolution = ResolutionOf(tags, TAG_Y_RESOLUTION);
    d.fillOrder = ValueOf(tags, TAG_FILL_ORDER);
}

PdaPageReader::~PdaPageReader() = default;

size_t PdaPageReader::Read(uint8_t* to, size_t size) {
    State& s = *state_;
    if (s.closed) {
        throw ToolError("read", "the document is closed");
    }
    size_t done = 0;
    // Fewer bytes than asked mean the end marker was met; the next read must then say so.
    while (done < size && !s.ended) {
        const int32_t want = static_cast<int32_t>(std::min<size_t>(size - done, kChunk));
        const int32_t got = VekPdaPageRead(s.page, to + done, want);
        if (got < 0) {
            throw ToolError::Status("read", VekPdaError(s.document.get()));
        }
        done += static_cast<size_t>(got);
        s.ended = got < want;
    }
    return done;
}

std::vector<uint8_t> PdaPageReader::ReadData() {
    std::vector<uint8_t> data;
    for (size_t got = kChunk; got == kChunk;) {
        const size_t at = data.size();
        data.resize(at + kChunk);
        got = Read(data.data() + at, kChunk);
        data.resize(at + got);
    }
    uint8_t probe = 0;
    if (VekPdaPageRead(state_->page, &probe, 1) != -1 ||
        VekPdaError(state_->document.get()) != ERR_END_OF_DATA) {
        throw ToolError("read", "the page data goes on after its end marker");
    }
    return data;
}

void PdaPageReader::Close() {
    State& s = *state_;
    if (s.closed) {
        return;
    }
    s.closed = true;
    const int32_t status = VekPdaPageClose(s.page);
    const int32_t closeStatus = VekPdaDocClose(s.document.get());
    if (status != VEK_OK) {
        throw ToolError::Status("page close", status);
    }
    if (closeStatus != VEK_OK) {
        throw ToolError::Status("close", closeStatus);
    }
}

void PdaPageReader::Finish() {
    ReadData(); // the caller stopped early: the bytes are passed over
    Close();
}

std::vector<uint8_t> ReadRest(PdaPageReader& reader) {
    std::vector<uint8_t> data = reader.ReadData();
    reader.Close();
    return data;
}

uint64_t ReadUncompressedRows(PdaPageReader& reader, const RowSink& sink, Progress* progress,
                              const char* operation) {
    const PageDescription& d = reader.description();
    const size_t stride = (static_cast<size_t>(d.width) + 7) / 8;
    std::vector<uint8_t> row(std::max<size_t>(stride, kChunk));
    uint64_t read = 0;
    for (uint32_t y = 0; y < d.height; ++y) {
        const size_t got = reader.Read(row.data(), stride);
        read += got;
        if (got < stride) {
            reader.Finish();
            throw ToolError(operation, ClaimRefusal(d, read));
        }
        if (d.fillOrder == 2) {
            ReverseBits(row.data(), stride);
        }
        if (d.width % 8 != 0) {
            row[stride - 1] &= static_cast<uint8_t>(0xFF << (8 - d.width % 8));
        }
        if (sink) {
            sink(y, row.data());
        }
        if (progress != nullptr) {
            progress->Update(y + 1, d.height);
        }
    }
    uint64_t after = 0;
    for (size_t got = row.size(); got == row.size();) {
        got = reader.Read(row.data(), row.size());
        after += got;
    }
    reader.Finish();
    return after;
}

PdaPageContents ReadPdaPage(const std::string& name) {
    PdaPageReader reader(name);
    PdaPageContents contents;
    contents.description = reader.description();
    contents.data = ReadRest(reader);
    return contents;
}

std::vector<uint8_t> MakePdaDocument(const PageDescription& description,
                                     const std::vector<uint8_t>& data) {
    MemoryTarget target;
    {
        Document document(target.name(), kCreateFlags);
        int32_t status = VekPdaDocOpen(document.get());
        if (status != VEK_OK) {
            throw ToolError::Status("create", status);
        }
        PdaPage* page = nullptr;
        status = VekPdaPageOpen(document.get(), &page, 1, 1);
        if (status != VEK_OK) {
            throw ToolError::Status("page open", status);
        }
        TagList tags = VekPdaPageTags(page);
        SetValue(tags, TAG_COMPRESSION, description.compression);
        SetValue(tags, TAG_IMAGE_WIDTH, description.width);
        SetValue(tags, TAG_IMAGE_LENGTH, description.height);
        SetValue(tags, TAG_X_POSITION, description.xPosition);
        SetValue(tags, TAG_Y_POSITION, description.yPosition);
        SetValue(tags, TAG_FILL_ORDER, description.fillOrder);
        SetResolution(tags, TAG_X_RESOLUTION, description.xResolution);
        SetResolution(tags, TAG_Y_RESOLUTION, description.yResolution);
        for (size_t at = 0; at < data.size();) {
            const int32_t chunk =
                data.size() - at < kChunk ? static_cast<int32_t>(data.size() - at) : kChunk;
            if (VekPdaPageWrite(page, data.data() + at, chunk) != chunk) {
                throw ToolError::Status("write", VekPdaError(document.get()));
            }
            at += static_cast<size_t>(chunk);
        }
        status = VekPdaPageClose(page);
        if (status != VEK_OK) {
            throw ToolError::Status("page close", status);
        }
        status = VekPdaDocClose(document.get());
        if (status != VEK_OK) {
            throw ToolError::Status("close", status);
        }
    }
    return target.Bytes();
}

void WritePdaPage(const std::string& name, const PageDescription& description,
                  const std::vector<uint8_t>& data) {
    const std::vector<uint8_t> bytes = MakePdaDocument(description, data);
    WriteOutputBytes(name, bytes);
}

} // namespace vektools
