/*
 * Wraps UTF-16 text, or UTF-8 converted to it, in opaque tokens and token lists that a reader can
 * compare, copy and read as UTF-8. Handles pass through Own first, so a null handle or one issued
 * by another service gets a null, zero or false answer; EqualToken alone accepts two identical
 * pointers before that. UTF-8 forms are made on first request and kept with the token or list, so
 * a returned pointer lasts as long as the object it came from.
 */
#include "OOXML-Xerces/QXXMLAdapt/TokenService.h"

#include <cstring>
#include <iterator>
#include <new>

#include "Support/Text/UnicodeSupport.h"

namespace QXXMLAdapt {

namespace {

constexpr int kBufferTooSmall = 20201;

// Null text counts as 0 whatever the length says; a negative length means the units run up to a
// zero unit, which is not counted.
unsigned long UnitCount(const unsigned short* text, int length) {
    if (!text) return 0;
    if (length >= 0) return static_cast<unsigned long>(length);
    unsigned long n = 0;
    while (text[n] != 0) ++n;
    return n;
}

bool SameUnits(const unsigned short* a, const unsigned short* b, unsigned long n) {
    return n == 0 || std::memcmp(a, b, n * sizeof(unsigned short)) == 0;
}

// A new token over UTF-8 bytes, converted; empty when the bytes are not UTF-8.
TextTokenData* FromUTF8(TokenService* service, const char* bytes, int length) {
    auto* token = new (std::nothrow) TextTokenData(service, nullptr, 0);
    if (!token) return nullptr;
    token->disposable = true;
    const unsigned long n = !bytes ? 0 : length < 0 ? std::strlen(bytes) : static_cast<unsigned long>(length);
    if (n == 0) return token;
    // The room is counted in units and doubles on each retry: 10 bytes get 20 units first, then
    // 40, 80 and 160. After that the token stays empty.
    for (unsigned long factor = 2; factor <= 16; factor *= 2) {
        // Dividing the limit instead of multiplying n keeps the check itself from overflowing, and
        // holds the room to 2^28 units, which an int can express.
        if (n > (1UL << 28) / factor) break;  // no text of a part comes near this
        unsigned long room = n * factor;
        auto* units = new (std::nothrow) unsigned short[room];
        if (!units) break;
        const int result = Quarn::Unicode::ConvertToUTF16(units, &room, bytes, n, Quarn::Unicode::kEncoding_UTF8, 0);
        if (result == 0) {
            // Kept at the converted size.
            auto* kept = new (std::nothrow) unsigned short[room ? room : 1];
            if (!kept) {
                delete[] units;
                break;
            }
            std::memcpy(kept, units, room * sizeof(unsigned short));
            delete[] units;
            token->text = kept;
            token->length = static_cast<int>(room);
            token->ownsText = true;
            return token;
        }
        delete[] units;
        if (result != kBufferTooSmall) break;
    }
    return token;  // empty
}

// The UTF-8 form of the text: into room (of size bytes) when it is ASCII and fits, else
// on the heap; null when it cannot be made.
char* UTF8Of(const unsigned short* text, int length, char* room = nullptr, size_t size = 0) {
    const unsigned long n = UnitCount(text, length);
    // ASCII, which names and numbers of a part nearly always are, is copied unit by unit.
    unsigned long ascii = 0;
    while (ascii < n && text[ascii] < 0x80) ++ascii;
    // A text of 39 ASCII units fits a room of 40 bytes with its terminator; one of 40 goes to the
    // heap.
    if (ascii == n) {
        char* copy = room && n < size ? room : new (std::nothrow) char[n + 1];
        if (!copy) return nullptr;
        for (unsigned long i = 0; i < n; ++i) copy[i] = static_cast<char>(text[i]);
        copy[n] = 0;
        return copy;
    }
    return Quarn::Unicode::GetCString(text, n, Quarn::Unicode::kEncoding_UTF8);
}

}  // namespace

TextTokenData::~TextTokenData() {
    if (utf8 != utf8InPlace) delete[] utf8;
    if (ownsText) delete[] text;
}

const char* TextTokenData::UTF8() {
    if (!utf8) utf8 = UTF8Of(text, length, utf8InPlace, sizeof utf8InPlace);
    return utf8;
}

// The same text may carry different lengths: a counted "row" of length 3 equals a NUL-terminated
// one of length -1, because the units are counted before they are compared. Two different explicit
// counts are unequal without a look at the text.
bool TextTokenData::operator==(const TextTokenData& other) const {
    if (this == &other) return true;
    if (service != other.service) return false;
    if (length == other.length) {
        if (text == other.text) return true;
        if (length == 0) return true;
        if (length == -1) {
            const unsigned long n = UnitCount(text, -1);
            return n == UnitCount(other.text, -1) && SameUnits(text, other.text, n);
        }
        return SameUnits(text, other.text, static_cast<unsigned long>(length));
    }
    if (length == 0 || other.length == 0) return false;
    if (length != -1 && other.length != -1) return false;
    const unsigned long n = UnitCount(text, length);
    if (n != UnitCount(other.text, other.length)) return false;
    return SameUnits(text, other.text, n);
}

TextTokenListData::~TextTokenListData() {
    // Picks the slots itself instead of calling Slots(), which would allocate them for a long list
    // that nobody asked a form of.
    char** slots = count <= std::size(slotsInPlace) ? slotsInPlace : slotsOnHeap.data();
    if (!slots) return;
    for (unsigned long i = 0; i < count; ++i)
        if (slots[i] && !InPlace(slots[i])) delete[] slots[i];
}

char** TextTokenListData::Slots() {
    // Sixteen slots serve an element of 8 attributes, as names and values are separate items; a
    // ninth makes 18 items and moves all the slots to the heap.
    if (count <= std::size(slotsInPlace)) return slotsInPlace;
    if (slotsOnHeap.empty()) {
        try {
            slotsOnHeap.assign(count, nullptr);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    return slotsOnHeap.data();
}

char* TextTokenListData::Convert(const unsigned short* text) {
    // Forms are packed one after another: after "r" (2 bytes with its terminator) and "A1" (3
    // bytes) the next starts at offset 5. A form that no longer fits goes to the heap.
    char* form = UTF8Of(text, -1, inPlace + inPlaceUsed, sizeof inPlace - inPlaceUsed);
    if (InPlace(form)) inPlaceUsed += std::strlen(form) + 1;
    return form;
}

TextTokenData* TokenService::Own(OpaqueTextToken* token) {
    auto* data = reinterpret_cast<TextTokenData*>(token);
    return data && data->service == this ? data : nullptr;
}

TextTokenListData* TokenService::Own(OpaqueTextTokenList* list) {
    auto* data = reinterpret_cast<TextTokenListData*>(list);
    return data && data->service == this ? data : nullptr;
}

// Borrowed UTF-16 text is referenced, so the caller must keep it unchanged until the token is
// gone; UTF-8 input is converted into the token's own memory whatever borrow says.
OpaqueTextToken* TokenService::CreateToken(int kind, void const* text, int length, bool borrow) {
    if (kind == kOOXMLTextKindUTF8) return AsToken(FromUTF8(this, static_cast<const char*>(text), length));
    if (kind != kOOXMLTextKindUTF16) return nullptr;
    const auto* units = static_cast<const unsigned short*>(text);
    auto* token = new (std::nothrow) TextTokenData(this, units, units ? length : 0);
    if (!token) return nullptr;
    token->disposable = true;
    if (!borrow && units) {
        const unsigned long n = UnitCount(units, length);
        auto* copy = new (std::nothrow) unsigned short[n + 1];
        if (!copy) {
            delete token;
            return nullptr;
        }
        std::memcpy(copy, units, n * sizeof(unsigned short));
        // The length may still be -1, so the copy needs its own terminator to be counted later.
        copy[n] = 0;
        token->text = copy;
        token->ownsText = true;
    }
    return AsToken(token);
}

bool TokenService::DisposeToken(OpaqueTextToken* token) {
    TextTokenData* data = Own(token);
    if (!data) return false;
    // Tokens the event parser builds on the stack are not disposable: they are accepted here but
    // left alone, since they were never allocated with new.
    if (data->disposable) delete data;
    return true;
}

bool TokenService::EqualToken(OpaqueTextToken* a, OpaqueTextToken* b) {
    if (a == b) return true;
    TextTokenData* x = Own(a);
    TextTokenData* y = Own(b);
    return x && y && *x == *y;
}

// The size is in bytes, but for UTF-16 the result counts units, the terminator included. "cell"
// needs 5 units; a buffer of 6 bytes holds 3, so "ce" and a terminator are written and 3 is
// returned. Without a buffer the full 5 is returned.
unsigned long TokenService::CopyText(OpaqueTextToken* token, int kind, void* buffer, unsigned long size) {
    TextTokenData* data = Own(token);
    if (!data) return 0;
    if (kind == kOOXMLTextKindUTF16) {
        unsigned long n = UnitCount(data->text, data->length) + 1;
        if (buffer && size > 1) {
            if (n > size / 2) n = size / 2;
            auto* out = static_cast<unsigned short*>(buffer);
            if (n > 1) std::memcpy(out, data->text, (n - 1) * sizeof(unsigned short));
            out[n - 1] = 0;
        }
        return n;
    }
    if (kind == kOOXMLTextKindUTF8) {
        const char* utf8 = data->UTF8();
        unsigned long n = (utf8 ? std::strlen(utf8) : 0) + 1;
        if (buffer && size != 0) {
            if (n > size) n = size;
            auto* out = static_cast<char*>(buffer);
            if (n > 1) std::memcpy(out, utf8, n - 1);
            out[n - 1] = 0;
        }
        return n;
    }
    return 0;
}

char const* TokenService::GetUTF8CStr(OpaqueTextToken* token) {
    TextTokenData* data = Own(token);
    return data ? data->UTF8() : nullptr;
}

unsigned long TokenService::CountItemsInList(OpaqueTextTokenList* list) {
    TextTokenListData* data = Own(list);
    return data ? data->count : 0;
}

OpaqueTextToken* TokenService::CreateTokenFromItemAtIndex(OpaqueTextTokenList* list, unsigned long index) {
    TextTokenListData* data = Own(list);
    if (!data || index >= data->count || !data->items[index]) return nullptr;
    auto* token = new (std::nothrow) TextTokenData(this, data->items[index], -1);
    if (token) token->disposable = true;
    return AsToken(token);
}

bool TokenService::EqualTokenAtIndex(OpaqueTextTokenList* list, unsigned long index, OpaqueTextToken* token) {
    TextTokenListData* data = Own(list);
    TextTokenData* other = Own(token);
    if (!data || !other || index >= data->count || !data->items[index]) return false;
    const TextTokenData item(this, data->items[index], -1);
    return item == *other;
}

char const* TokenService::GetUTF8CStrFromItemAtIndex(OpaqueTextTokenList* list, unsigned long index) {
    TextTokenListData* data = Own(list);
    if (!data || index >= data->count) return nullptr;
    char** slots = data->Slots();
    if (!slots) return nullptr;
    // A form once made is reused; a conversion that failed leaves the slot null and is tried again
    // on the next request.
    if (!slots[index] && data->items[index]) slots[index] = data->Convert(data->items[index]);
    return slots[index];
}

}  // namespace QXXMLAdapt
