// io_table.cpp - the document's I/O table: the default tables, the exchange with callers, and
// the narrow openers of the narrow default table.
#include <cstddef>

#include "driver/document.h"
#include "host/text_convert.h"
#include "io/io_table.h"

// The exchange layout on 32-bit builds.
static_assert(sizeof(void*) != 4 || sizeof(IOFns) == 52, "IOFns is 52 bytes");
static_assert(sizeof(void*) != 4 || offsetof(IOFns, Open) == 4, "Open at 4");
static_assert(sizeof(void*) != 4 || offsetof(IOFns, Delete) == 8, "Delete at 8");
static_assert(sizeof(void*) != 4 || offsetof(IOFns, OpenURL) == 12, "OpenURL at 12");
static_assert(sizeof(void*) != 4 || offsetof(IOFns, Close) == 16, "Close at 16");
static_assert(sizeof(void*) != 4 || offsetof(IOFns, Write) == 20, "Write at 20");
static_assert(sizeof(void*) != 4 || offsetof(IOFns, Read) == 24, "Read at 24");
static_assert(sizeof(void*) != 4 || offsetof(IOFns, Seek) == 28, "Seek at 28");
static_assert(sizeof(void*) != 4 || offsetof(IOFns, Reserved) == 32, "Reserved at 32");
static_assert(sizeof(void*) != 4 || offsetof(IOFns, Context) == 48, "Context at 48");
static_assert(offsetof(IOFns, Version) == 0 && sizeof(IOFns::Version) == 2, "Version first");

IOFns IoDefaultWideTable() {
    IOFns table{};
    table.Version = VEK_IOFNS_WIDE;
    table.Open = IoOpenW;
    table.Delete = IoDeleteW;
    table.OpenURL = IoOpenURLW;
    table.Close = IoClose;
    table.Write = IoWrite;
    table.Read = IoRead;
    table.Seek = IoSeek;
    return table;
}

IOFns IoDefaultNarrowTable() {
    IOFns table = IoDefaultWideTable();
    table.Version = VEK_IOFNS_NARROW;
    table.Open = IoOpen;
    table.Delete = IoDelete;
    table.OpenURL = IoOpenURL;
    return table;
}

extern "C" int32_t VEK_CALL VekPdaSetIOFns(PdaDocument* document, const IOFns* fns) {
    document->defaultFnsInUse = 0;
    document->ioFns = *fns; // version word, the seven slots, Reserved and Context; unchecked
    return VEK_OK;
}

extern "C" int32_t VEK_CALL VekPdaGetIOFns(PdaDocument* document, IOFns* fns) {
    if (document->defaultFnsInUse == 1 && document->ioFns.Version == VEK_IOFNS_WIDE) {
        *fns = IoDefaultNarrowTable();
    } else {
        *fns = document->ioFns;
    }
    return VEK_OK;
}

extern "C" int32_t VEK_CALL VekPdaGetIOFnsW(PdaDocument* document, IOFns* fns) {
    *fns = document->ioFns;
    return VEK_OK;
}

namespace {

// An owned wide copy of a narrow name; null stays null, and failed() tells a copy that could
// not be made.
class WideCopy {
  public:
    explicit WideCopy(const void* narrow)
        : text_(narrow != nullptr ? AnsiToWide(static_cast<const char*>(narrow)) : nullptr),
          failed_(narrow != nullptr && text_.get() == nullptr) {}
    const VekWChar* get() const { return text_.get(); }
    bool failed() const { return failed_; }

  private:
    ConvertedText<VekWChar> text_;
    bool failed_;
};

} // namespace

// A name that cannot be converted for lack of memory fails the call with ERR_NO_MEMORY.
int32_t VEK_CALL IoOpen(const void* name, uint32_t arg2, uint32_t arg3, VekTagValue arg4,
                        uint32_t attributes) {
    WideCopy wide(name);
    if (wide.failed()) {
        return ERR_NO_MEMORY;
    }
    return IoOpenW(wide.get(), arg2, arg3, arg4, attributes);
}

int32_t VEK_CALL IoDelete(const void* name, uint32_t arg2) {
    WideCopy wide(name);
    if (wide.failed()) {
        return ERR_NO_MEMORY;
    }
    return IoDeleteW(wide.get(), arg2);
}

int32_t VEK_CALL IoOpenURL(const void* name, uint32_t arg2, uint32_t arg3, const void* base,
                           uint32_t mode) {
    WideCopy wide(name);
    WideCopy wideBase(base);
    if (wide.failed() || wideBase.failed()) {
        return ERR_NO_MEMORY;
    }
    return IoOpenURLW(wide.get(), arg2, arg3, wideBase.get(), mode);
}
