#include "Support/Text/unistream.h"

namespace Quarn {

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
    for (; *s; ++s) put(static_cast<unsigned short>(*s & 0xFFFF));
    return *this;
}

unistream& unistream::operator<<(const unistring& s) {
    write(s.data(), static_cast<std::streamsize>(s.size()));
    return *this;
}

}  // namespace Quarn
