/*
 * Collects 16-bit text in a string stream. The constructor makes sure the stream's locale can
 * format numbers and classify characters in 16-bit units, and the text operators pass their units
 * straight to write or put.
 */
#include "Support/Text/unistream.h"

#include "Support/Text/UnicodeSupportGCC.h"

namespace Quarn {

unistream::unistream() : Base(std::ios_base::out) {
    using Put = std::num_put<unsigned short, std::ostreambuf_iterator<unsigned short, UniCharTraits>>;
    const std::locale global;
    if (!std::has_facet<Put>(global) || !std::has_facet<std::ctype<unsigned short>>(global))
        imbue(Unicode::AddUnicharFacets(global));
}

unistream::~unistream() = default;

unistream& unistream::operator<<(const unsigned short* s) {
    if (!s) {
        setstate(std::ios_base::badbit);
        return *this;
    }
    write(s, static_cast<std::streamsize>(UniCharTraits::length(s)));
    return *this;
}

unistream& unistream::operator<<(unsigned short ch) {
    put(ch);
    return *this;
}

unistream& unistream::operator<<(const wchar_t* s) {
    if (!s) {
        setstate(std::ios_base::badbit);
        return *this;
    }
    // Keeps the low 16 bits of each wchar_t, so where wchar_t is wider, 0x1F600 goes out as
    // 0xF600.
    for (; *s; ++s) put(static_cast<unsigned short>(*s & 0xFFFF));
    return *this;
}

unistream& unistream::operator<<(const unistring& s) {
    write(s.data(), static_cast<std::streamsize>(s.size()));
    return *this;
}

}  // namespace Quarn
