// Single stored style records: any bytes are read as a character style and as a paragraph
// style; a record that reads is written back, and what was written reads back to the same
// value and writes the same bytes again.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <type_traits>

#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/TextStyle.h"

using namespace Quarn;

namespace {

std::string Written(const CharacterStyle& style) {
    StringSwapStream out;
    if (!style.Write(out)) std::abort();
    return out.str();
}

// Tabs are written whatever the mask says: the reader keeps them either way.
std::string Written(const ParagraphStyle& style) {
    StringSwapStream out;
    if (!style.Write(out, true)) std::abort();
    return out.str();
}

bool SameCharacterStyle(const CharacterStyle& a, const CharacterStyle& b) {
    return a.mMask.mBits == b.mMask.mBits && a.mFont == b.mFont && a.mFace == b.mFace && a.mSize == b.mSize &&
           a.mColor.mPixel == b.mColor.mPixel && a.mDirection == b.mDirection;
}

template <class Style>
void RoundTrip(const uint8_t* data, size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    BufferSwapIStream in(bytes, bytes + size);
    Style style;
    if (!style.Read(in)) return;
    const std::string once = Written(style);

    BufferSwapIStream again(once.data(), once.data() + once.size());
    Style back;
    if (!back.Read(again)) std::abort();
    // The written record is read whole: nothing is left over.
    if (again.GetIStream().peek() != std::char_traits<char>::eof()) std::abort();
    if (Written(back) != once) std::abort();
    if constexpr (std::is_same_v<Style, CharacterStyle>) {
        if (!SameCharacterStyle(style, back) || !(style == back) || !style.ConcreteEquality(back)) std::abort();
    } else {
        // Coordinates are floats: a stored NaN is kept but equals nothing, so the values are
        // compared through their bytes above; the rest must agree here.
        if (style.mTabs.size() != back.mTabs.size() || style.mMask.mBits != back.mMask.mBits ||
            style.mJustification != back.mJustification || style.mDirection != back.mDirection ||
            style.mDigitSet != back.mDigitSet)
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RoundTrip<CharacterStyle>(data, size);
    RoundTrip<ParagraphStyle>(data, size);
    return 0;
}
