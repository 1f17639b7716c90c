#pragma once
// An output string stream of 16-bit units, whose text becomes a unistring.

#include <sstream>

#include "Support/Text/unistring.h"

namespace Quarn {

// An output string stream of 16-bit units.
class unistream : public std::basic_ostringstream<unsigned short, UniCharTraits> {
public:
    using Base = std::basic_ostringstream<unsigned short, UniCharTraits>;
    // Takes the global locale, with the 16-bit facets added when it lacks them.
    unistream();
    ~unistream() override;
    using Base::operator<<;
    // A null pointer sets the bad flag instead of writing.
    unistream& operator<<(const unsigned short* s);
    unistream& operator<<(unsigned short ch);
    unistream& operator<<(const wchar_t* s);
    unistream& operator<<(const unistring& s);
};

}  // namespace Quarn
