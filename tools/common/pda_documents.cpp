// pda_documents.cpp - the road of a read and of a write through the driver's entries, with
// every failure turned into the operation and the status that the driver reported.
#include "pda_documents.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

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
    // Only creates the handle and sets its name and open flags; the owner opens it later with
    // VekPdaDocOpen. Both tags are therefore in place before any open.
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
        // A destructor does not run for an object whose constructor throws, so the handle is freed
        // here by hand.
        if (status != VEK_OK) {
            VekPdaFree(document_);
            throw ToolError::Status("open", status);
        }
    }
    // The close status is dropped, since a destructor has no way to report it. Code that must know
    // whether the close succeeded closes explicitly first, as PdaPageReader::Close and
    // PageWrite::Close do.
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

// The status is not checked; value starts at 0 so that a failed lookup does not return an
// uninitialized number.
uint32_t ValueOf(TagList tags, uint32_t number) {
    VekTagValue value = 0;
    VektTagGetValue(VektTagListFind(tags, number), &value);
    return static_cast<uint32_t>(value);
}

// Whole dots per inch from a rational: 600/2 gives 300, and 601/2 also gives 300 because the
// division truncates. A denominator of 0 or 1 returns the numerator as it is, which also keeps the
// division from ever being by zero.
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

// Stores the value over a denominator of 1, the form ResolutionOf reads back unchanged.
void SetResolution(TagList tags, uint32_t number, uint32_t value) {
    const uint32_t pair[2] = {value, 1};
    const int32_t status =
        VektTagSetData(VektTagListFind(tags, number), 0, VEKT_TYPE_RATIONAL, 1, pair);
    if (status != VEK_OK) {
        throw ToolError::Status("describe", status);
    }
}

// Widens char by char without decoding, so it is right for ASCII only; the names MemoryTarget
// builds are ASCII.
std::u16string Wide(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// An in-memory file the driver writes a document into; removed unless taken.
class MemoryTarget {
  public:
    // The process id keeps names apart between processes and the atomic counter within one, even
    // across threads: process 42 gets mem:pdatool/42/out/0, then mem:pdatool/42/out/1.
    MemoryTarget() {
        static std::atomic<unsigned> next{0};
        name_ = "mem:pdatool/" + std::to_string(getpid()) + "/out/" + std::to_string(next++);
    }
    // Takes the file just to release it, so a write that failed halfway leaves no document behind
    // in memory.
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

    // Copies the document out and gives the driver's buffer back through VekramnRelease. Taking
    // removes the file, so this is called once, after the document has been closed.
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

// A resolution is storable when it survives the trip through its whole divisor. 300 gives divisor
// 4 and 1200 / 4 is 300 again; 500 gives divisor 2, which reads back as 600, so it is not. Above
// 1200 the divisor is 0, and 0 itself is caught before the division.
bool StorableResolution(uint32_t dpi) {
    const uint32_t divisor = dpi == 0 ? 0 : kUnitsPerInch / dpi;
    return divisor >= 1 && divisor <= kMaxDivisor && kUnitsPerInch / divisor == dpi;
}

// The storable resolution nearest to dpi. Divisors rise, so candidates fall, and the strict
// comparison keeps the higher one on a tie: for 500, both 600 and 400 are 100 away and 600 is
// returned.
uint32_t StoredResolution(double dpi) {
    uint32_t best = 0;
    for (uint32_t divisor = 1; divisor <= kMaxDivisor; ++divisor) {
        const uint32_t candidate = kUnitsPerInch / divisor;
        // Not every divisor gives a storable value: 1200 / 99 is 12, but 12 maps back to divisor
        // 100, which has three digits. The lowest result is therefore 13, from divisor 92.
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

// Opens the document and its page and copies the description, leaving the page data unread for
// Read. If a step throws, the Document inside the state closes and frees what was opened.
PdaPageReader::PdaPageReader(const std::string& name) : state_(new State(name)) {
    PdaDocument* document = state_->document.get();
    int32_t status = VekPdaDocOpen(document);
    if (status != VEK_OK) {
        throw ToolError("open", OpenFailureText(name, status), status);
    }
    // The last argument is 0 for a page to be read; PageWrite passes 1 for one to be written.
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

// Fills the whole request unless the data ends, splitting it into driver calls: 70000 bytes are
// asked for as 32768, 32768 and 4464. A result below size thus means the end, and later calls
// return 0 without asking the driver.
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
        // Data that stops exactly at a requested size leaves this false; only a further call that
        // comes back short sets it.
        s.ended = got < want;
    }
    return done;
}

// Call once Read has come back short. It asks the driver directly, because Read makes no driver
// call after the end. The one accepted answer is a failure with ERR_END_OF_DATA; a byte delivered
// or another error throws.
void PdaPageReader::CheckEndMarker() {
    uint8_t probe = 0;
    if (VekPdaPageRead(state_->page, &probe, 1) != -1 ||
        VekPdaError(state_->document.get()) != ERR_END_OF_DATA) {
        throw ToolError("read", "the page data goes on after its end marker");
    }
}

// Grows the buffer by one chunk, then trims it to what arrived, until a chunk is not full: 40000
// bytes come as 32768 and 7232. Data of an exact multiple of the chunk takes one more, empty
// round.
std::vector<uint8_t> PdaPageReader::ReadData() {
    std::vector<uint8_t> data;
    for (size_t got = kChunk; got == kChunk;) {
        const size_t at = data.size();
        data.resize(at + kChunk);
        got = Read(data.data() + at, kChunk);
        data.resize(at + got);
    }
    CheckEndMarker();
    return data;
}

// Reads the remaining bytes into one reused buffer, since the end marker can be checked only after
// them. The count leaves out what earlier Read calls took.
uint64_t PdaPageReader::Skip() {
    std::vector<uint8_t> piece(kChunk);
    uint64_t skipped = 0;
    for (size_t got = kChunk; got == kChunk;) {
        got = Read(piece.data(), kChunk);
        skipped += got;
    }
    CheckEndMarker();
    return skipped;
}

// Later calls do nothing, even after a failure, because the flag is set before the driver is
// called. Both the page and the document are closed before either status is looked at, and the
// page's failure is reported first.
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

// Must come before Close: Skip reads, and Read throws on a closed document.
void PdaPageReader::Finish() {
    Skip(); // the caller stopped early: the bytes are passed over
    Close();
}

// Returns what Read has not yet taken, so it is the whole page only on a fresh reader.
std::vector<uint8_t> ReadRest(PdaPageReader& reader) {
    std::vector<uint8_t> data = reader.ReadData();
    reader.Close();
    return data;
}

// Hands rows on in RowSink's form, holding one row at a time, and returns the number of bytes
// found after the last row. The reader is finished and closed when it returns.
uint64_t ReadUncompressedRows(PdaPageReader& reader, const RowSink& sink, Progress* progress,
                              const char* operation) {
    const PageDescription& d = reader.description();
    // Rounds up to whole bytes: a width of 1728 takes 216 bytes and 1729 takes 217.
    const size_t stride = (static_cast<size_t>(d.width) + 7) / 8;
    // At least one chunk long even for narrow pages, because the same buffer later drains the
    // bytes after the picture.
    std::vector<uint8_t> row(std::max<size_t>(stride, kChunk));
    uint64_t read = 0;
    for (uint32_t y = 0; y < d.height; ++y) {
        const size_t got = reader.Read(row.data(), stride);
        read += got;
        if (got < stride) {
            // Finishing first lets a damaged end marker or a failed close be reported ahead of the
            // short data. The refusal then counts the partial row too, as read already includes
            // it.
            reader.Finish();
            throw ToolError(operation, ClaimRefusal(d, read));
        }
        if (d.fillOrder == 2) {
            ReverseBits(row.data(), stride);
        }
        // Clears the padding after the last picture element: for width 1729 the mask is 0x80,
        // keeping one bit. It has to follow the bit reversal, which puts the first element in the
        // top bit. Without the width test, a multiple of 8 would give mask 0 and wipe eight real
        // elements.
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

namespace {

// One page written through the driver into the document `name`, with the I/O table `fns` when
// given, from document open to close; the document handle closes what a failure left open.
class PageWrite {
  public:
    // The I/O table is set before the open so that the open itself goes through it, and the
    // description is set before any page data is written. If a step throws, document_ is already
    // built and its destructor cleans up.
    PageWrite(const std::string& name, const IOFns* fns, const PageDescription& description)
        : document_(name, kCreateFlags) {
        if (fns != nullptr) {
            VekPdaSetIOFns(document_.get(), fns);
        }
        int32_t status = VekPdaDocOpen(document_.get());
        if (status != VEK_OK) {
            throw ToolError::Status("create", status);
        }
        status = VekPdaPageOpen(document_.get(), &page_, 1, 1);
        if (status != VEK_OK) {
            throw ToolError::Status("page open", status);
        }
        TagList tags = VekPdaPageTags(page_);
        SetValue(tags, TAG_COMPRESSION, description.compression);
        SetValue(tags, TAG_IMAGE_WIDTH, description.width);
        SetValue(tags, TAG_IMAGE_LENGTH, description.height);
        SetValue(tags, TAG_X_POSITION, description.xPosition);
        SetValue(tags, TAG_Y_POSITION, description.yPosition);
        SetValue(tags, TAG_FILL_ORDER, description.fillOrder);
        SetResolution(tags, TAG_X_RESOLUTION, description.xResolution);
        SetResolution(tags, TAG_Y_RESOLUTION, description.yResolution);
    }

    // A count other than the one asked for is a failure, not a partial success to resume. An empty
    // buffer makes no driver call.
    void Write(const uint8_t* bytes, size_t size) {
        for (size_t at = 0; at < size;) {
            const int32_t chunk = size - at < kChunk ? static_cast<int32_t>(size - at) : kChunk;
            if (VekPdaPageWrite(page_, bytes + at, chunk) != chunk) {
                throw ToolError::Status("write", VekPdaError(document_.get()));
            }
            at += static_cast<size_t>(chunk);
        }
    }

    // Stops at the first failure, leaving the rest to the Document destructor.
    void Close() {
        int32_t status = VekPdaPageClose(page_);
        if (status != VEK_OK) {
            throw ToolError::Status("page close", status);
        }
        status = VekPdaDocClose(document_.get());
        if (status != VEK_OK) {
            throw ToolError::Status("close", status);
        }
    }

  private:
    Document document_;
    PdaPage* page_ = nullptr;
};

// ---- The I/O table that writes documents onto outputs' own files ----

// An output's file as the driver writes it through the table below, known by a handle.
struct OutputSink {
    // Borrowed from the OutputFile; the table's functions flush it but never close it.
    std::FILE* file = nullptr;
    int error = 0; // errno of the first write, seek or flush the system refused
};

// Guards the map and the counter, not the sinks. SinkOf returns a pointer that is used after the
// lock is released, so a sink must stay registered until its document is closed.
std::mutex g_sinkLock;
std::unordered_map<IoHandle, OutputSink*> g_sinks;
IoHandle g_lastSink = 0;

// The document name that makes the table's Open give the sink's handle.
constexpr const char kSinkPrefix[] = "pdatool-output:";

// Handles run from 1 to INT32_MAX and then start again at 1, passing over those still in use. 0 is
// never given out, so PdaPageWriter's state can use it for "not registered".
IoHandle RegisterSink(OutputSink* sink) {
    std::lock_guard<std::mutex> lock(g_sinkLock);
    do {
        g_lastSink = g_lastSink == INT32_MAX ? 1 : g_lastSink + 1;
    } while (g_sinks.count(g_lastSink) != 0);
    g_sinks[g_lastSink] = sink;
    return g_lastSink;
}

void UnregisterSink(IoHandle handle) {
    std::lock_guard<std::mutex> lock(g_sinkLock);
    g_sinks.erase(handle);
}

OutputSink* SinkOf(IoHandle handle) {
    std::lock_guard<std::mutex> lock(g_sinkLock);
    const auto found = g_sinks.find(handle);
    return found == g_sinks.end() ? nullptr : found->second;
}

// Records the system's reason and gives the driver the status of a refused write.
int32_t Refused(OutputSink* sink, int error) {
    if (sink->error == 0) {
        sink->error = error;
    }
    return error == ENOSPC || error == EDQUOT ? ERR_DISK_FULL : ERR_WRITE;
}

// Opens nothing: the stream is open already, and the name only carries its handle, so
// "pdatool-output:7" yields 7 if that sink is registered. Text without a number parses as 0, which
// no sink has.
int32_t VEK_CALL SinkOpen(const void* name, uint32_t, uint32_t, VekTagValue, uint32_t) {
    const char* text = static_cast<const char*>(name);
    const size_t prefix = sizeof kSinkPrefix - 1;
    if (std::strncmp(text, kSinkPrefix, prefix) != 0) {
        return ERR_OPEN;
    }
    const IoHandle handle = static_cast<IoHandle>(std::strtol(text + prefix, nullptr, 10));
    return SinkOf(handle) != nullptr ? handle : ERR_OPEN;
}

int32_t VEK_CALL SinkOpenURL(const void*, uint32_t, uint32_t, const void*, uint32_t) {
    return ERR_FILE_NOT_FOUND; // every document written is new
}

int32_t VEK_CALL SinkDelete(const void*, uint32_t) {
    return ERR_DELETE;
}

// Flushes because buffered writes may be refused only now. The handle stays registered until the
// writer's state is destroyed.
int32_t VEK_CALL SinkClose(IoHandle handle) {
    OutputSink* sink = SinkOf(handle);
    if (sink == nullptr) {
        return ERR_INVALID_HANDLE;
    }
    return std::fflush(sink->file) == 0 ? VEK_OK : Refused(sink, errno);
}

int32_t VEK_CALL SinkWrite(IoHandle handle, const void* buffer, int32_t count) {
    OutputSink* sink = SinkOf(handle);
    if (sink == nullptr || count < 0) {
        return sink == nullptr ? ERR_INVALID_HANDLE : ERR_INVALID_PARAMETER;
    }
    const auto size = static_cast<size_t>(count);
    if (size > 0 && std::fwrite(buffer, 1, size, sink->file) != size) {
        // fwrite need not set errno, so EIO stands in when it is 0; otherwise Refused would record
        // no error.
        return Refused(sink, errno != 0 ? errno : EIO);
    }
    return count;
}

int32_t VEK_CALL SinkRead(IoHandle handle, void* buffer, int32_t count) {
    OutputSink* sink = SinkOf(handle);
    if (sink == nullptr || count < 0) {
        return sink == nullptr ? ERR_INVALID_HANDLE : ERR_INVALID_PARAMETER;
    }
    // The stream is for writing; a read goes to its file beneath, at the stream's position.
    const off_t at = ftello(sink->file);
    // Buffered bytes must reach the file before pread can see them.
    if (at < 0 || std::fflush(sink->file) != 0) {
        return ERR_READ;
    }
    const ssize_t got = pread(fileno(sink->file), buffer, static_cast<size_t>(count), at);
    // pread does not move the stream, so it is advanced by the bytes read, as the driver expects
    // of a read.
    if (got < 0 || fseeko(sink->file, at + got, SEEK_SET) != 0) {
        return ERR_READ;
    }
    return static_cast<int32_t>(got);
}

int32_t VEK_CALL SinkSeek(IoHandle handle, int32_t offset, int32_t whence) {
    OutputSink* sink = SinkOf(handle);
    if (sink == nullptr) {
        return ERR_INVALID_HANDLE;
    }
    const int origin = whence == VEK_SEEK_SET   ? SEEK_SET
                       : whence == VEK_SEEK_CUR ? SEEK_CUR
                       : whence == VEK_SEEK_END ? SEEK_END
                                                : -1;
    if (origin < 0) {
        return ERR_INVALID_PARAMETER;
    }
    // Moving the stream can flush buffered bytes, so a full disk may show up here. The reason is
    // recorded for the user, while the driver gets ERR_SEEK.
    if (fseeko(sink->file, offset, origin) != 0) {
        Refused(sink, errno);
        return ERR_SEEK;
    }
    const off_t at = ftello(sink->file);
    // The position is returned in 32 bits, so one beyond 2147483647 is answered with ERR_SEEK.
    return at >= 0 && at <= INT32_MAX ? static_cast<int32_t>(at) : ERR_SEEK;
}

const IOFns& SinkTable() {
    static const IOFns table = [] {
        IOFns fns{};
        fns.Version = VEK_IOFNS_NARROW;
        fns.Open = SinkOpen;
        fns.Delete = SinkDelete;
        fns.OpenURL = SinkOpenURL;
        fns.Close = SinkClose;
        fns.Write = SinkWrite;
        fns.Read = SinkRead;
        fns.Seek = SinkSeek;
        return fns;
    }();
    return table;
}

} // namespace

struct PdaPageWriter::State {
    explicit State(OutputFile& file) : output(file) {}
    // Closing a document may still write through the table, which finds the sink by its handle, so
    // the handle is unregistered last.
    ~State() {
        write.reset(); // the document closes before its sink goes
        if (handle != 0) {
            UnregisterSink(handle);
        }
    }
    // A failure of the driver's, told in the system's words when the output refused bytes.
    ToolError Reason(const ToolError& e) const {
        return sink.error != 0 ? ToolError("write", std::strerror(sink.error)) : e;
    }

    // Held by reference, so the output must outlive the writer.
    OutputFile& output;
    OutputSink sink;
    IoHandle handle = 0;
    std::unique_ptr<MemoryTarget> memory; // for an output written in place
    std::unique_ptr<PageWrite> write;
};

// An output with its own file gets the document directly through the I/O table. Otherwise the
// driver builds it in memory and Finish copies it out, so the output is untouched until the
// document is complete.
PdaPageWriter::PdaPageWriter(OutputFile& output, const PageDescription& description)
    : state_(new State(output)) {
    State& s = *state_;
    try {
        if (output.IsOwnFile()) {
            // The stream and the handle must be ready before PageWrite is made, because its
            // constructor opens the document and SinkOpen looks the handle up at once.
            s.sink.file = output.stream();
            s.handle = RegisterSink(&s.sink);
            s.write.reset(
                new PageWrite(kSinkPrefix + std::to_string(s.handle), &SinkTable(), description));
        } else {
            s.memory.reset(new MemoryTarget);
            s.write.reset(new PageWrite(s.memory->name(), nullptr, description));
        }
    } catch (const ToolError& e) {
        throw s.Reason(e);
    }
}

PdaPageWriter::~PdaPageWriter() = default;

void PdaPageWriter::Write(const uint8_t* bytes, size_t size) {
    try {
        state_->write->Write(bytes, size);
    } catch (const ToolError& e) {
        throw state_->Reason(e);
    }
}

// Closes the document first, as a memory file is whole only then. The output is not committed
// here; that is left to its owner.
void PdaPageWriter::Finish() {
    State& s = *state_;
    try {
        s.write->Close();
    } catch (const ToolError& e) {
        throw s.Reason(e);
    }
    if (s.memory) {
        const std::vector<uint8_t> bytes = s.memory->Bytes();
        s.output.Write(bytes.data(), bytes.size());
    }
}

std::vector<uint8_t> MakePdaDocument(const PageDescription& description,
                                     const std::vector<uint8_t>& data) {
    MemoryTarget target;
    {
        // The scope ends the document handle before the bytes are taken from memory.
        PageWrite write(target.name(), nullptr, description);
        write.Write(data.data(), data.size());
        write.Close();
    }
    return target.Bytes();
}

void WritePdaPage(const std::string& name, const PageDescription& description,
                  const std::vector<uint8_t>& data) {
    OutputFile output(name);
    PdaPageWriter writer(output, description);
    writer.Write(data.data(), data.size());
    writer.Finish();
    // Reached only when every step succeeded; an exception earlier leaves the output uncommitted.
    output.Commit();
}

} // namespace vektools
