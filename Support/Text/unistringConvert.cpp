// The conversion members of unistring, between its UTF-16 units and 8-bit text.

#include <cstring>
#include <locale>
#include <memory>
#include <ostream>
#include <vector>

#include "Platform/Text/Normalizer.h"
#include "Support/Text/UnicodeSupport.h"
#include "Support/Text/UnicodeSupportGCC.h"
#include "Support/Text/unistring.h"

namespace Quarn {

namespace {

// The two ranges do not overlap, so a unit is recognised as the first or second half of a
// surrogate pair without looking at its neighbours.
bool IsHigh(unsigned short u) { return u >= 0xD800 && u < 0xDC00; }
bool IsLow(unsigned short u) { return u >= 0xDC00 && u < 0xE000; }

// Converts the longest prefix of the units that fits in room bytes, cut at a unit
// boundary that does not separate a surrogate pair. Answers 0 with room set to the
// bytes produced, or -1 when the text cannot be converted.
int ConvertShortened(char* buffer, unsigned long* room, const unsigned short* units, unsigned long count,
                     int encoding) {
    unsigned long available = *room;
    int status = Unicode::ConvertFromUTF16(buffer, room, units, count, encoding);
    // Only this status leads to shortening; every other one, success included, goes straight back
    // to the caller.
    if (status != 20201) return status;
    // The bytes needed grow with the prefix, so the longest prefix that fits is found by
    // bisection; the result is the one dropping units one at a time would reach.
    unsigned long lo = 0, hi = count;  // prefix lo fits, prefix hi does not
    // With five units of which three fit, mid runs 2, 3, 4 and the loop ends with lo 3 and hi 4.
    // The gap is above one on each pass, so mid lies strictly between the bounds and the loop must
    // end.
    while (hi - lo > 1) {
        unsigned long mid = lo + (hi - lo) / 2;
        unsigned long needed = 0;
        if (Unicode::ConvertFromUTF16(nullptr, &needed, units, mid, encoding) != 0) return -1;
        if (needed <= available)
            lo = mid;
        else
            hi = mid;
    }
    // If the cut falls between the halves of the pair D83D DE00, the first half is dropped too, so
    // the pair is left out whole.
    if (lo > 0 && lo < count && IsHigh(units[lo - 1]) && IsLow(units[lo])) --lo;
    *room = available;
    return Unicode::ConvertFromUTF16(buffer, room, units, lo, encoding);
}

}  // namespace

// One byte is held back for the terminator: a size of 10 leaves room for 9 bytes, and the zero
// lands at index 9 at the latest. A failed conversion still leaves a terminated empty string.
bool unistring::ConvertToCString(char* buffer, size_type size, int encoding) const {
    if (size == 0 || !buffer) return false;
    if (empty()) {
        buffer[0] = 0;
        return true;
    }
    unsigned long room = size - 1;
    if (ConvertShortened(buffer, &room, data(), this->size(), encoding) != 0) {
        buffer[0] = 0;
        return false;
    }
    buffer[room] = 0;
    return true;
}

// The first byte holds the length, so a size above 256 is refused: 256 leaves 255 bytes of text,
// the largest count that byte can store. It is zeroed before converting, so a failure reads as an
// empty string.
bool unistring::ConvertToPascalString(unsigned char* buffer, size_type size, int encoding) const {
    if (size < 1 || size > 256 || !buffer) return false;
    buffer[0] = 0;
    if (empty()) return true;
    unsigned long room = size - 1;
    if (ConvertShortened(reinterpret_cast<char*>(buffer + 1), &room, data(), this->size(), encoding) != 0) return false;
    buffer[0] = static_cast<unsigned char>(room);
    return true;
}

// length carries the buffer's capacity in and the number of bytes out; it is 0 for empty text and
// after a failed conversion. No terminator is added.
bool unistring::ConvertToNonUnichars(char* buffer, size_type* length, int encoding) const {
    if (!length) return false;
    if (empty()) {
        *length = 0;
        return true;
    }
    unsigned long room = *length;
    if (ConvertShortened(buffer, &room, data(), size(), encoding) != 0) {
        *length = 0;
        return false;
    }
    *length = room;
    return true;
}

bool unistring::ConvertToStdString(std::string& out, int encoding) const {
    out.clear();
    if (empty()) return true;
    std::vector<char> scratch(4 * size() + 1);
    unsigned long room = 4 * size();
    if (ConvertShortened(scratch.data(), &room, data(), size(), encoding) != 0) return false;
    scratch[room] = 0;
    // The result stops at the first zero byte, so an embedded U+0000 cuts off what follows it.
    out.assign(scratch.data(), ::strnlen(scratch.data(), room));
    return true;
}

bool unistring::ConvertFromNonUnichars(const char* bytes, size_type length, int encoding) {
    if (length == 0) {
        clear();
        return true;
    }
    // Each retry offers more room: for 10 bytes, 20, 40, 80 and then 160 units.
    for (size_type factor : {2ul, 4ul, 8ul, 16ul}) {
        // Dividing the limit tests the size before the multiplication, which therefore cannot
        // overflow.
        if (length > max_size() / factor) break;
        resize(factor * length);
        unsigned long room = factor * length;
        // Leak gives a writable block that no other string shares. room goes in as the capacity
        // and comes back as the units produced, to which the string is then trimmed.
        int status = Unicode::ConvertToUTF16(Leak(), &room, bytes, length, encoding, Unicode::kComposed);
        if (status == 0) {
            resize(room);
            return true;
        }
        if (status != 20201) break;
    }
    clear();
    return false;
}

// A null text counts as empty: the string is cleared and the call succeeds.
bool unistring::ConvertFromCString(const char* text, int encoding) {
    return ConvertFromNonUnichars(text, text ? std::strlen(text) : 0, encoding);
}

bool unistring::ConvertFromStdString(const std::string& text, int encoding) {
    return ConvertFromNonUnichars(text.data(), ::strnlen(text.data(), text.size()), encoding);
}

void unistring::ConvertFromPlatformString(const std::string& utf8) {
    std::u16string composed;
    if (!Platform::ComposedUTF16FromUTF8(utf8, composed)) {
        clear();
        return;
    }
    assign(reinterpret_cast<const unsigned short*>(composed.data()), composed.size());
}

std::string unistring::ConvertToPlatformString() const {
    std::string out;
    ConvertToStdString(out, Unicode::kEncoding_UTF8);
    return out;
}

void unistring::SetupEncodingTable() {
    Unicode::SetupEncodings();
    std::locale::global(Unicode::AddUnicharFacets(std::locale()));
}

std::ostream& operator<<(std::ostream& out, const unistring& s) {
    char stackBuffer[255];
    unsigned long room = sizeof stackBuffer;
    // Short text goes out without a heap allocation here; any failure, lack of room included,
    // leads to the second attempt below.
    if (Unicode::ConvertFromUTF16(stackBuffer, &room, s.data(), s.size(), Unicode::kEncoding_UTF8) == 0) {
        out.write(stackBuffer, static_cast<std::streamsize>(::strnlen(stackBuffer, room)));
        return out;
    }
    std::unique_ptr<char[]> text(s.empty() ? nullptr : Unicode::GetCString(s.data(), s.size(), Unicode::kEncoding_UTF8));
    if (!text) {
        out.setstate(std::ios_base::badbit);
        return out;
    }
    out << text.get();
    return out;
}

}  // namespace Quarn
