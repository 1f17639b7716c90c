#pragma once
// A date or time criterion as a pattern over the components of a date, time or timestamp.
// Until patterns are compiled here a stored one is refused, so that no finder answers a
// time criterion with a guess.

namespace Quarn {

class SwapIStream;
class SwapOStream;

class DBTimeRegex {
public:
    // False: the stream holds nothing this build can read.
    bool Read(SwapIStream&) { return false; }
    void Write(SwapOStream&) const {}
};

}  // namespace Quarn
