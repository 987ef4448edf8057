// scripted_io.cpp - the recording, fault-injecting in-memory I/O table.
#include "scripted_io.h"

#include <algorithm>
#include <cstring>

namespace vektest {

namespace {

// Backs a caller I/O table with in-memory files, so tests can watch the driver's calls and make
// chosen ones fail. The table's plain functions forward through one global pointer to the active
// instance. There each operation first asks whether a fault is due, then acts on the files and
// open streams, and leaves through the log, which records the call and passes its result on. Files
// are kept by name and streams by handle, so contents stay after a close. An instance must be
// alive whenever the driver uses the table.
ScriptedIo* g_active = nullptr;

int32_t VEK_CALL SOpen(const void* n, uint32_t a2, uint32_t a3, VekTagValue a4, uint32_t at) {
    return g_active->DoOpen(n, a2, a3, a4, at);
}
int32_t VEK_CALL SDelete(const void* n, uint32_t a2) {
    return g_active->DoDelete(n, a2);
}
int32_t VEK_CALL SOpenURL(const void* n, uint32_t a2, uint32_t a3, const void* b, uint32_t m) {
    return g_active->DoOpenURL(n, a2, a3, b, m);
}
int32_t VEK_CALL SClose(IoHandle h) {
    return g_active->DoClose(h);
}
int32_t VEK_CALL SWrite(IoHandle h, const void* b, int32_t c) {
    return g_active->DoWrite(h, b, c);
}
int32_t VEK_CALL SRead(IoHandle h, void* b, int32_t c) {
    return g_active->DoRead(h, b, c);
}
int32_t VEK_CALL SSeek(IoHandle h, int32_t o, int32_t w) {
    return g_active->DoSeek(h, o, w);
}

// Picks the shortest form for the code point: U+20AC takes the three-byte branch and becomes E2 82
// AC. An unpaired surrogate also goes through that branch, so it stays visible in the name instead
// of being dropped.
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace

const char* SlotName(IoSlot slot) {
    // Indexed by the enum's value, so the order must follow IoSlot.
    static const char* const names[] = {"Open",  "Delete", "OpenURL", "Close",
                                        "Write", "Read",   "Seek"};
    return names[static_cast<int>(slot)];
}

ScriptedIo::ScriptedIo(uint16_t version) : version_(version) {
    // The newest instance takes over the table functions, including those of tables handed out
    // earlier.
    g_active = this;
}

ScriptedIo::~ScriptedIo() {
    // An older instance that dies after a newer one was made must not disconnect the newer one.
    if (g_active == this) {
        g_active = nullptr;
    }
}

IOFns ScriptedIo::Table() const {
    IOFns t{};
    t.Version = version_;
    t.Open = SOpen;
    t.Delete = SDelete;
    t.OpenURL = SOpenURL;
    t.Close = SClose;
    t.Write = SWrite;
    t.Read = SRead;
    t.Seek = SSeek;
    return t;
}

void ScriptedIo::Install(PdaDocument* document) const {
    const IOFns t = Table();
    VekPdaSetIOFns(document, &t);
}

void ScriptedIo::SetFile(const std::string& name, const std::string& bytes) {
    files[name] = std::vector<uint8_t>(bytes.begin(), bytes.end());
}

std::string ScriptedIo::FileText(const std::string& name) const {
    auto it = files.find(name);
    // A missing file and an empty one both give an empty string; look in files to tell them apart.
    return it == files.end() ? std::string() : std::string(it->second.begin(), it->second.end());
}

void ScriptedIo::FailCall(IoSlot slot, int nth, int32_t status) {
    slotFaults_.push_back(SlotFault{slot, nth, status, false});
}

void ScriptedIo::ShortRead(int nth, int32_t delivered) {
    // With the last member true, the status member carries a byte limit instead of a status.
    slotFaults_.push_back(SlotFault{IoSlot::Read, nth, delivered, true});
}

void ScriptedIo::ShortWrite(int nth, int32_t stored) {
    slotFaults_.push_back(SlotFault{IoSlot::Write, nth, stored, true});
}

void ScriptedIo::WrongSeek(int nth, int32_t position) {
    slotFaults_.push_back(SlotFault{IoSlot::Seek, nth, position, true});
}

void ScriptedIo::FailCallNumber(int nth, int32_t status) {
    // There is one such countdown, so a second request replaces the first. Zero or less never
    // fires.
    anyRemaining_ = nth;
    anyStatus_ = status;
}

// Logged calls, files and open streams are kept; only pending faults and the fired mark go.
void ScriptedIo::ClearFaults() {
    slotFaults_.clear();
    anyRemaining_ = 0;
    fired_ = false;
}

int ScriptedIo::Count(IoSlot slot) const {
    return static_cast<int>(std::count_if(calls_.begin(), calls_.end(),
                                          [slot](const IoCall& c) { return c.slot == slot; }));
}

std::vector<IoCall> ScriptedIo::CallsOf(IoSlot slot) const {
    std::vector<IoCall> out;
    for (const IoCall& c : calls_) {
        if (c.slot == slot) {
            out.push_back(c);
        }
    }
    return out;
}

std::string ScriptedIo::NameOf(const void* name) const {
    if (name == nullptr) {
        return std::string();
    }
    if (version_ != VEK_IOFNS_WIDE) {
        return std::string(static_cast<const char*>(name));
    }
    const auto* w = static_cast<const VekWChar*>(name);
    std::string out;
    for (size_t i = 0; w[i] != 0; ++i) {
        uint32_t cp = static_cast<uint16_t>(w[i]);
        // Looking one unit ahead stays inside the string, since the current unit is not the
        // terminator. The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (cp >= 0xD800 && cp < 0xDC00 && w[i + 1] >= 0xDC00 && w[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<uint16_t>(w[i + 1]) - 0xDC00);
            ++i;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

// Must run exactly once per call, because it advances the countdowns. A changed transfer alone
// returns false with the limit set, so the operation still goes ahead.
bool ScriptedIo::Faulted(IoSlot slot, int32_t* status, int32_t* limit) {
    bool failed = false;
    // The countdown covers calls of every slot; a request for 1 fires on the very next call.
    if (anyRemaining_ > 0 && --anyRemaining_ == 0) {
        *status = anyStatus_;
        failed = true;
    }
    for (auto it = slotFaults_.begin(); it != slotFaults_.end();) {
        // The slot test comes first so that other slots' calls leave the countdown alone. Faults
        // count side by side: requests for 1 and 2 on one slot hit two calls in a row.
        if (it->slot == slot && --it->remaining == 0) {
            if (it->changesTransfer) {
                *limit = it->status;
            } else if (!failed) {
                *status = it->status;
                failed = true;
            }
            fired_ = true;
            // A fault fires once. It is also used up when another failure already decided the
            // status of this call.
            it = slotFaults_.erase(it);
        } else {
            ++it;
        }
    }
    fired_ = fired_ || failed;
    return failed;
}

int32_t ScriptedIo::Log(IoSlot slot, const std::string& name, IoHandle handle,
                        std::initializer_list<int64_t> args, int32_t result) {
    // Arguments that a slot lacks stay 0; the array has room for four.
    IoCall call{slot, name, handle, {0, 0, 0, 0}, result};
    size_t i = 0;
    for (int64_t a : args) {
        call.args[i++] = a;
    }
    calls_.push_back(call);
    return result;
}

int32_t ScriptedIo::DoOpen(const void* n, uint32_t a2, uint32_t a3, VekTagValue a4,
                           uint32_t attributes) {
    const std::string name = NameOf(n);
    const std::initializer_list<int64_t> args = {a2, a3, static_cast<int64_t>(a4), attributes};
    int32_t status = 0, limit = -1;
    // Checked before anything changes, so a failed open neither creates nor empties the file.
    if (Faulted(IoSlot::Open, &status, &limit)) {
        return Log(IoSlot::Open, name, 0, args, status);
    }
    if ((attributes & VEK_ATTR_CREATE_NEW) != 0 && files.count(name) != 0) {
        return Log(IoSlot::Open, name, 0, args, ERR_CREATE);
    }
    // Creates the file or empties an existing one.
    files[name].clear();
    // Numbers are not reused, so a handle used after its close is found to be invalid.
    const IoHandle h = nextHandle_++;
    streams_[h] = Stream{name, 0};
    return Log(IoSlot::Open, name, 0, args, h);
}

int32_t ScriptedIo::DoDelete(const void* n, uint32_t a2) {
    const std::string name = NameOf(n);
    int32_t status = 0, limit = -1;
    if (Faulted(IoSlot::Delete, &status, &limit)) {
        return Log(IoSlot::Delete, name, 0, {a2}, status);
    }
    // Streams open on the file stay open, and a later write through one of them creates the entry
    // again.
    const bool had = files.erase(name) != 0;
    return Log(IoSlot::Delete, name, 0, {a2}, had ? 0 : ERR_FILE_NOT_FOUND);
}

int32_t ScriptedIo::DoOpenURL(const void* n, uint32_t a2, uint32_t a3, const void* base,
                              uint32_t mode) {
    const std::string name = NameOf(n);
    const std::initializer_list<int64_t> args = {
        a2, a3, static_cast<int64_t>(reinterpret_cast<uintptr_t>(base)), mode};
    int32_t status = 0, limit = -1;
    if (Faulted(IoSlot::OpenURL, &status, &limit)) {
        return Log(IoSlot::OpenURL, name, 0, args, status);
    }
    // Unlike DoOpen, this needs an existing file and leaves its contents alone.
    if (files.count(name) == 0) {
        return Log(IoSlot::OpenURL, name, 0, args, ERR_OPEN);
    }
    const IoHandle h = nextHandle_++;
    streams_[h] = Stream{name, 0};
    return Log(IoSlot::OpenURL, name, 0, args, h);
}

int32_t ScriptedIo::DoClose(IoHandle h) {
    int32_t status = 0, limit = -1;
    // A failed close keeps the stream, so OpenStreams still counts it.
    if (Faulted(IoSlot::Close, &status, &limit)) {
        return Log(IoSlot::Close, "", h, {}, status);
    }
    if (h == 0) {
        return Log(IoSlot::Close, "", h, {}, 0);
    }
    const bool had = streams_.erase(h) != 0;
    return Log(IoSlot::Close, "", h, {}, had ? 0 : ERR_INVALID_HANDLE);
}

int32_t ScriptedIo::DoWrite(IoHandle h, const void* buffer, int32_t count) {
    int32_t status = 0, limit = -1;
    if (Faulted(IoSlot::Write, &status, &limit)) {
        return Log(IoSlot::Write, "", h, {count}, status);
    }
    auto it = streams_.find(h);
    if (it == streams_.end() || count < 0) {
        return Log(IoSlot::Write, "", h, {count}, ERR_INVALID_HANDLE);
    }
    // The log keeps the size the driver asked for, not the shortened one.
    const int32_t asked = count;
    // A limit of -1 means none is set. With a limit of 3, a write of 10 stores 3 bytes, moves the
    // position by 3 and returns ERR_DISK_FULL; a limit of 10 or more changes nothing.
    const bool cutShort = limit >= 0 && limit < count;
    if (cutShort) {
        count = limit;
    }
    std::vector<uint8_t>& file = files[it->second.name];
    const size_t end = static_cast<size_t>(it->second.position) + static_cast<size_t>(count);
    // Grows the file but never cuts it. After a seek past the end, the gap is filled with zeros.
    if (file.size() < end) {
        file.resize(end);
    }
    if (count > 0) {
        std::memcpy(file.data() + it->second.position, buffer, static_cast<size_t>(count));
    }
    it->second.position += count;
    return Log(IoSlot::Write, "", h, {asked}, cutShort ? ERR_DISK_FULL : 0);
}

int32_t ScriptedIo::DoRead(IoHandle h, void* buffer, int32_t count) {
    int32_t status = 0, limit = -1;
    if (Faulted(IoSlot::Read, &status, &limit)) {
        return Log(IoSlot::Read, "", h, {count}, status);
    }
    auto it = streams_.find(h);
    if (it == streams_.end() || count < 0) {
        return Log(IoSlot::Read, "", h, {count}, ERR_INVALID_HANDLE);
    }
    const std::vector<uint8_t>& file = files[it->second.name];
    int64_t available = static_cast<int64_t>(file.size()) - it->second.position;
    // A seek may have left the position past the end; that reads as 0 bytes, not as an error.
    if (available < 0) {
        available = 0;
    }
    int64_t n = std::min<int64_t>(count, available);
    // A limit can only lower the count: with 8 bytes left, a request for 20 and a limit of 5
    // deliver 5, which is also the result.
    if (limit >= 0) {
        n = std::min<int64_t>(n, limit);
    }
    if (n > 0) {
        std::memcpy(buffer, file.data() + it->second.position, static_cast<size_t>(n));
    }
    it->second.position += n;
    return Log(IoSlot::Read, "", h, {count}, static_cast<int32_t>(n));
}

int32_t ScriptedIo::DoSeek(IoHandle h, int32_t offset, int32_t whence) {
    int32_t status = 0, limit = -1;
    if (Faulted(IoSlot::Seek, &status, &limit)) {
        return Log(IoSlot::Seek, "", h, {offset, whence}, status);
    }
    auto it = streams_.find(h);
    if (it == streams_.end()) {
        return Log(IoSlot::Seek, "", h, {offset, whence}, ERR_INVALID_HANDLE);
    }
    const int64_t size = static_cast<int64_t>(files[it->second.name].size());
    // An unknown whence gets the file size as its base here, but the range test below rejects it
    // before the position changes.
    const int64_t base = whence == VEK_SEEK_SET   ? 0
                         : whence == VEK_SEEK_CUR ? it->second.position
                                                  : size;
    // The sum is 64 bits wide, so it cannot overflow before the range test. Targets past the
    // file's end are allowed as long as the result fits in 32 bits.
    int64_t target = base + offset;
    if (target < 0 || target > INT32_MAX || whence < 0 || whence > 2) {
        return Log(IoSlot::Seek, "", h, {offset, whence}, ERR_SEEK);
    }
    // Comes after the range test, so only a seek that would have succeeded is diverted. A negative
    // position leaves the true target in place.
    if (limit >= 0) {
        target = limit; // a wrong seek lands there and says so
    }
    it->second.position = target;
    return Log(IoSlot::Seek, "", h, {offset, whence}, static_cast<int32_t>(target));
}

} // namespace vektest
