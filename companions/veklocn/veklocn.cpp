// veklocn.cpp - the string library: the table of installed translations and the lookups the
// driver makes in it.
#include "veklocn.h"

#include <cstring>
#include <forward_list>
#include <map>
#include <new>
#include <string>

#include "platform.h"

namespace {

// Texts handed out are not freed while the library is loaded: a caller may still be copying a
// translation that another thread replaces. Each installed text is kept once.
struct Table {
    plat::Lock lock{}; // unlocked when zero-filled: no constructor or destructor of its own
    std::map<std::string, const char*> translations; // English -> kept text
    std::forward_list<std::string> kept;
};

// Lives until the library is unloaded, which ends its texts too.
Table& table() {
    static Table instance;
    return instance;
}

const char kEmpty[] = "";

const char* orEmpty(const char* text) {
    return text != nullptr ? text : kEmpty;
}

// With the lock held: the text to use for english.
const char* localisedLocked(const char* english) {
    const auto found = table().translations.find(english);
    return found != table().translations.end() ? found->second : english;
}

const char* localised(const char* english) {
    english = orEmpty(english);
    try {
        plat::LockHeld held(&table().lock);
        return localisedLocked(english);
    } catch (...) {
        return english; // no memory for the key: the English text stands
    }
}

int32_t sizeOf(const char* text) {
    const size_t bytes = std::strlen(text) + 1;
    return bytes > INT32_MAX ? INT32_MAX : static_cast<int32_t>(bytes);
}

} // namespace

extern "C" {

const char* VEK_CALL VeklFindText(const char* english, int32_t* size) {
    const char* text = localised(english);
    if (size != nullptr) {
        *size = sizeOf(text);
    }
    return text != orEmpty(english) ? text : nullptr;
}

char* VEK_CALL VeklCopyText(char* destination, const char* text, int32_t size) {
    if (destination == nullptr || size < 1) {
        return destination;
    }
    text = orEmpty(text);
    const size_t room = static_cast<size_t>(size) - 1;
    const size_t length = strnlen(text, room);
    std::memcpy(destination, text, length);
    destination[length] = '\0';
    return destination;
}

int32_t VEK_CALL VeklTextLength(const char* english) {
    return sizeOf(localised(english)) - 1;
}

const char* VEK_CALL VeklCopyLocalised(char* destination, const char* english, int32_t size) {
    const char* text = localised(english);
    if (destination == nullptr || size < 1) {
        return text;
    }
    return VeklCopyText(destination, text, size);
}

int32_t VEK_CALL VeklSetTranslation(const char* english, const char* translation) {
    if (english == nullptr) {
        return VEKL_ERR_INVALID;
    }
    try {
        Table& t = table();
        plat::LockHeld held(&t.lock);
        if (translation == nullptr) {
            t.translations.erase(english);
            return 0;
        }
        auto slot = t.translations.emplace(english, nullptr).first;
        try {
            t.kept.emplace_front(translation);
        } catch (...) {
            if (slot->second == nullptr) {
                t.translations.erase(slot);
            }
            throw;
        }
        slot->second = t.kept.front().c_str();
        return 0;
    } catch (...) {
        return VEKL_ERR_NO_MEMORY;
    }
}

void VEK_CALL VeklClearTranslations(void) {
    try {
        plat::LockHeld held(&table().lock);
        table().translations.clear();
    } catch (...) {
    }
}

} // extern "C"
