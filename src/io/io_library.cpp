// io_library.cpp - the stream-library registry: its one "mem:" entry, the loading of the
// memory-stream library at the first match, and the delegation of the default functions to the
// library's table.
#include "io/io_library.h"

#include "host/name_calls.h"
#include "io/io_dispatch.h"
#include "io/io_errors.h"

namespace {

constexpr VekWChar kMemPrefix[] = {'m', 'e', 'm', ':', 0};
constexpr VekWChar kMemLibrary[] = {'v', 'e', 'k', 'r', 'a', 'm', 'n', 0};
constexpr uint16_t kOldestTableVersion = 3;

using GetIOFnsFn = const IOFns*(VEK_CALL*)();

// Serialises the loading at a first use from several threads; a serving entry is read without
// it. Constant-initialised: nothing runs at load or unload.
plat::Lock g_loading{};

// The first n units of name equal prefix, n its length; a shorter name never matches.
bool HasPrefix(const VekWChar* name, const VekWChar* prefix) {
    for (; *prefix != 0; ++prefix, ++name) {
        if (*name != *prefix) {
            return false;
        }
    }
    return true;
}

// Loads the entry's library and takes its table, as far as the entry's state allows. Called
// with g_loading held.
void Load(StreamSource* source) {
    plat::Module module = source->module.load(std::memory_order_relaxed);
    if (module == nullptr && source->loadFailed.load(std::memory_order_relaxed) == 0) {
        const uint32_t previousMode = plat::ErrorModeSet(plat::kSemNoOpenFileErrorBox);
        // From the driver's own directory only: never a search that includes the current
        // directory.
        module = plat::ModuleLoadCompanion(source->libraryName);
        plat::ErrorModeSet(previousMode);
        if (module == nullptr) {
            source->loadFailed.store(1, std::memory_order_release);
            return;
        }
        source->module.store(module, std::memory_order_release);
    }
    if (module == nullptr) {
        return;
    }
    void* getter = plat::ModuleSymbol(module, "RIOGetIOFuncsW");
    if (getter == nullptr) {
        getter = plat::ModuleSymbol(module, "RIOGetIOFuncs");
    }
    if (getter == nullptr) {
        return; // loaded without a table: the lookup is repeated at the next match
    }
    const IOFns* fns = reinterpret_cast<GetIOFnsFn>(getter)();
    if (fns == nullptr) {
        return;
    }
    if (fns->Version < kOldestTableVersion) {
        source->module.store(nullptr, std::memory_order_relaxed);
        source->loadFailed.store(1, std::memory_order_release);
        plat::ModuleRelease(module);
        return;
    }
    source->fns.store(fns, std::memory_order_release);
}

bool Serves(StreamSource* source) {
    if (source->fns.load(std::memory_order_acquire) != nullptr) {
        return true;
    }
    if (source->loadFailed.load(std::memory_order_acquire) != 0) {
        return false;
    }
    {
        plat::LockHeld held(&g_loading);
        if (source->fns.load(std::memory_order_relaxed) == nullptr) {
            Load(source);
        }
    }
    return source->fns.load(std::memory_order_acquire) != nullptr;
}

const IOFns* TableOf(const IoStream* stream) {
    return stream->source->fns.load(std::memory_order_acquire);
}

// Status first, then the release: freeing must not change the last error it maps.
int32_t Refuse(IoStream* stream, int32_t status) {
    IoStreamRelease(stream);
    return status;
}

// Gives the record its handle; without one, the library's stream is closed again.
IoHandle Issue(IoStream* stream) {
    const IoHandle handle = IoHandleIssue(stream);
    if (handle <= 0) {
        const IOFns* fns = TableOf(stream);
        if (fns->Close != nullptr) {
            IoCallClose(fns, stream->delegatedHandle);
        }
        IoStreamRelease(stream);
    }
    return handle;
}

} // namespace

StreamSource streamSources[] = {
    {kMemPrefix, kMemLibrary, {0}, {nullptr}, {nullptr}},
    {nullptr, nullptr, {0}, {nullptr}, {nullptr}},
};

StreamSource* FindStreamSource(IoStream* stream, const VekWChar* name) {
    StreamSource* result = nullptr;
    for (StreamSource* entry = streamSources; entry->prefix != nullptr; ++entry) {
        if (HasPrefix(name, entry->prefix)) {
            result = Serves(entry) ? entry : nullptr;
            break;
        }
    }
    if (stream != nullptr) {
        stream->source = result;
    }
    return result;
}

IoHandle LibraryOpenCreate(IoStream* stream, const VekWChar* name, uint32_t arg2, uint32_t arg3,
                           VekTagValue arg4, uint32_t attributes) {
    const IOFns* fns = TableOf(stream);
    if (fns->Open != nullptr) {
        // A library that fails without saying why gets the default, never an older error.
        plat::SetLastErrorCode(plat::err::kSuccess);
        stream->delegatedHandle = IoCallOpen(fns, name, arg2, arg3, arg4, attributes);
    }
    if (stream->delegatedHandle <= 0) {
        return Refuse(stream, MapLastError(ERR_CREATE));
    }
    IoStreamSetName(stream, name);
    return Issue(stream);
}

IoHandle LibraryOpenExisting(IoStream* stream, const VekWChar* name, uint32_t arg2, uint32_t arg3,
                             const void* base, uint32_t mode) {
    const IOFns* fns = TableOf(stream);
    if (fns->OpenURL != nullptr) {
        stream->delegatedHandle = IoCallOpenURL(fns, name, arg2, arg3, base, mode);
    }
    // A library's own reason (no memory, no handles left) is passed on; a file it does not
    // hold, or a failure it does not explain, is ERR_OPEN: no such file.
    const int32_t result = stream->delegatedHandle;
    if (result <= 0) {
        const bool absent = result == 0 || result == ERR_OPEN || result == ERR_FILE_NOT_FOUND;
        return Refuse(stream, absent ? ERR_OPEN : result);
    }
    IoStreamSetName(stream, name);
    return Issue(stream);
}

int32_t LibraryDelete(const StreamSource* source, const VekWChar* name, uint32_t arg2) {
    const IOFns* fns = source->fns.load(std::memory_order_acquire);
    if (fns->Delete == nullptr) {
        return MapLastError(ERR_IO);
    }
    return IoCallDelete(fns, name, arg2);
}

int32_t LibraryStreamRead(IoStream* stream, void* buffer, int32_t count) {
    const IOFns* fns = TableOf(stream);
    if (fns->Read == nullptr) {
        return MapLastError(ERR_IO);
    }
    return IoCallRead(fns, stream->delegatedHandle, buffer, count);
}

int32_t LibraryStreamWrite(IoStream* stream, const void* buffer, int32_t count) {
    const IOFns* fns = TableOf(stream);
    if (fns->Write == nullptr) {
        return MapLastError(ERR_IO);
    }
    return IoCallWrite(fns, stream->delegatedHandle, buffer, count);
}

int32_t LibraryStreamSeek(IoStream* stream, int32_t offset, int32_t whence) {
    const IOFns* fns = TableOf(stream);
    if (fns->Seek == nullptr) {
        return MapLastError(ERR_IO);
    }
    return IoCallSeek(fns, stream->delegatedHandle, offset, whence);
}

int32_t LibraryStreamClose(IoStream* stream) {
    const IOFns* fns = TableOf(stream);
    // The stream ends either way: its handle is not a host's to close again.
    const int32_t result =
        fns->Close == nullptr ? MapLastError(ERR_IO) : IoCallClose(fns, stream->delegatedHandle);
    IoStreamRelease(stream);
    return result;
}
