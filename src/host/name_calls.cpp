// name_calls.cpp - name-taking slot calls in the width of the table.
#include "host/name_calls.h"

#include <new>
#include <string>

#include "host/text_convert.h"
#include "host/vek_exception.h"

namespace {

// Stands in for a null name, so a slot that gets called receives a terminated string, never a null
// pointer.
const VekWChar kEmptyName[1] = {0};

// Runs call with the name in the table's width, when the slot is there; nothing is thrown out
// of here.
template <typename Slot, typename Call>
int32_t WithName(const IOFns* table, Slot slot, const VekWChar* name, Call call) {
    // The slot value is only tested here; the call itself goes through the table inside the
    // lambda.
    if (slot == nullptr) {
        return ERR_IO;
    }
    if (name == nullptr) {
        name = kEmptyName;
    }
    // Slots take the name as an untyped pointer, so Version alone decides its width; any other
    // value means narrow.
    if (table->Version == VEK_IOFNS_WIDE) {
        return call(static_cast<const void*>(name));
    }
    std::string narrow;
    try {
        narrow = ToNarrowString(name);
        // Converting back exposes a silent substitution: if U+4E2D became '?', the strings differ
        // and the slot is not called.
        if (ToWideString(narrow) != name) {
            return ERR_OPEN;
        }
    } catch (const VekException& e) {
        return e.code;
    } catch (const std::bad_alloc&) {
        return ERR_NO_MEMORY;
    }
    // The pointer is valid only until this call returns, when narrow is destroyed.
    return call(static_cast<const void*>(narrow.c_str()));
}

} // namespace

int32_t IoCallOpen(const IOFns* table, const VekWChar* name, uint32_t arg2, uint32_t arg3,
                   VekTagValue arg4, uint32_t attributes) {
    return WithName(table, table->Open, name,
                    [&](const void* n) { return table->Open(n, arg2, arg3, arg4, attributes); });
}

int32_t IoCallOpenURL(const IOFns* table, const VekWChar* name, uint32_t arg2, uint32_t arg3,
                      const void* base, uint32_t mode) {
    return WithName(table, table->OpenURL, name,
                    [&](const void* n) { return table->OpenURL(n, arg2, arg3, base, mode); });
}

int32_t IoCallDelete(const IOFns* table, const VekWChar* name, uint32_t arg2) {
    // A substituted character here could delete a different file, hence the same round trip as for
    // opening.
    return WithName(table, table->Delete, name,
                    [&](const void* n) { return table->Delete(n, arg2); });
}
