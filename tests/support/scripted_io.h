// scripted_io.h - a caller I/O table over in-memory files for tests: it records every call the
// driver makes (slot, arguments, result) and fails or shortens chosen calls on request.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "vekpda.h"

namespace vektest {

enum class IoSlot { Open, Delete, OpenURL, Close, Write, Read, Seek };
const char* SlotName(IoSlot slot);

struct IoCall {
    IoSlot slot;
    std::string name; // name-taking slots: the name as UTF-8 (version 3: the bytes given)
    IoHandle handle;  // stream slots
    // The other arguments in order. Open: arg2, arg3, arg4, attributes. OpenURL: arg2, arg3,
    // base, mode. Delete: arg2. Read and Write: count. Seek: offset, whence.
    int64_t args[4];
    int32_t result;
};

// One instance is active at a time; its table's functions reach it through a global.
class ScriptedIo {
  public:
    explicit ScriptedIo(uint16_t version = VEK_IOFNS_WIDE);
    ~ScriptedIo();
    ScriptedIo(const ScriptedIo&) = delete;
    ScriptedIo& operator=(const ScriptedIo&) = delete;

    IOFns Table() const;
    void Install(PdaDocument* document) const;

    // The in-memory files, by name.
    std::map<std::string, std::vector<uint8_t>> files;
    void SetFile(const std::string& name, const std::string& bytes);
    std::string FileText(const std::string& name) const;

    // The nth call of `slot` from now (1: the next) returns `status` and does nothing.
    void FailCall(IoSlot slot, int nth, int32_t status);
    // The nth Read from now delivers at most `delivered` bytes.
    void ShortRead(int nth, int32_t delivered);
    // The nth Write from now stores at most `stored` bytes and then fails with ERR_DISK_FULL,
    // as a full disk does.
    void ShortWrite(int nth, int32_t stored);
    // The nth Seek from now lands on `position` instead of its target and returns it.
    void WrongSeek(int nth, int32_t position);
    // The nth call of any slot from now fails with `status`.
    void FailCallNumber(int nth, int32_t status);
    void ClearFaults();
    bool FaultFired() const { return fired_; }

    const std::vector<IoCall>& Calls() const { return calls_; }
    void ClearCalls() { calls_.clear(); }
    int Count(IoSlot slot) const;
    std::vector<IoCall> CallsOf(IoSlot slot) const;
    int OpenStreams() const { return static_cast<int>(streams_.size()); }

    // Used by the table's functions.
    int32_t DoOpen(const void* name, uint32_t a2, uint32_t a3, VekTagValue a4, uint32_t attr);
    int32_t DoDelete(const void* name, uint32_t a2);
    int32_t DoOpenURL(const void* name, uint32_t a2, uint32_t a3, const void* base, uint32_t mode);
    int32_t DoClose(IoHandle handle);
    int32_t DoWrite(IoHandle handle, const void* buffer, int32_t count);
    int32_t DoRead(IoHandle handle, void* buffer, int32_t count);
    int32_t DoSeek(IoHandle handle, int32_t offset, int32_t whence);

  private:
    struct Stream {
        std::string name;
        int64_t position;
    };
    std::string NameOf(const void* name) const;
    // Counts the call; true with *status set when a fault fires for it. *limit receives the
    // argument of a short read or write, or of a wrong seek, that fires for it.
    bool Faulted(IoSlot slot, int32_t* status, int32_t* limit);
    int32_t Log(IoSlot slot, const std::string& name, IoHandle handle,
                std::initializer_list<int64_t> args, int32_t result);

    uint16_t version_;
    std::map<IoHandle, Stream> streams_;
    IoHandle nextHandle_ = 100;
    std::vector<IoCall> calls_;
    struct SlotFault {
        IoSlot slot;
        int remaining;
        int32_t status; // the status to fail with, or the limit of a changed transfer
        bool changesTransfer;
    };
    std::vector<SlotFault> slotFaults_;
    int anyRemaining_ = 0;
    int32_t anyStatus_ = 0;
    bool fired_ = false;
};

} // namespace vektest
