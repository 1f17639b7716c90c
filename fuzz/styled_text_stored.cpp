// A stored styled text: the characters, then the character and paragraph style tables in
// their style block. A text that reads is written back and read again, and must come back
// with the same characters and styles and write the same bytes. The bytes after the stored
// text then drive a few edits; after each, the tables written must read back as they were.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextStyle.h"

using namespace Quarn;

namespace {

// The stored form of a text with its tables, as the engine's text storage writes it.
std::string Stored(const Text& text) {
    StringSwapStream chars;
    chars.Put(text.GetTextBuffer());
    std::string out = chars.str();
    if (out.empty()) std::abort();
    out.pop_back();  // the flags byte of a text without styles
    StringSwapStream block;
    uint8_t flags = 0;
    if (text.GetCharacterStyleBuffer().GetRunCount() > 0 && text.GetCharacterStyleBuffer().GetStyleCount() > 0) {
        if (!text.SaveCharacterStyles(block, false)) std::abort();
        flags |= 1;
    }
    if (text.GetParagraphStyleBuffer().GetRunCount() > 0 && text.GetParagraphStyleBuffer().GetStyleCount() > 0) {
        if (!text.SaveParagraphStyles(block, false)) std::abort();
        flags |= 2;
    }
    StringSwapStream head;
    head.PutSwapped(flags);
    if (flags != 0) head.PutSwapped(uint32_t(block.str().size()));
    return out + head.str() + (flags != 0 ? block.str() : std::string());
}

bool SameBits(Coord a, Coord b) { return std::memcmp(&a.mValue, &b.mValue, sizeof a.mValue) == 0; }

bool Same(const CharacterStyle& a, const CharacterStyle& b) {
    return a.mMask.mBits == b.mMask.mBits && a.mFont == b.mFont && a.mFace == b.mFace && a.mSize == b.mSize &&
           a.mColor.mPixel == b.mColor.mPixel && a.mDirection == b.mDirection;
}

// Field by field, coordinates by their bits: a stored NaN equals nothing as a number.
bool Same(const ParagraphStyle& a, const ParagraphStyle& b) {
    if (a.mTabs.size() != b.mTabs.size()) return false;
    for (size_t i = 0; i < a.mTabs.size(); ++i) {
        const auto &x = a.mTabs[i], &y = b.mTabs[i];
        if (!SameBits(x.mPosition, y.mPosition) || x.mKind != y.mKind || x.mChar1 != y.mChar1 || x.mChar2 != y.mChar2)
            return false;
    }
    return a.mMask.mBits == b.mMask.mBits && SameBits(a.mLeftMargin, b.mLeftMargin) && SameBits(a.mIndent, b.mIndent) &&
           SameBits(a.mRightMargin, b.mRightMargin) && SameBits(a.mSpaceLeading, b.mSpaceLeading) &&
           SameBits(a.mSpaceBefore, b.mSpaceBefore) && SameBits(a.mSpaceAfter, b.mSpaceAfter) &&
           a.mJustification == b.mJustification && a.mSpaceLeadingUnits == b.mSpaceLeadingUnits &&
           a.mSpaceBeforeUnits == b.mSpaceBeforeUnits && a.mSpaceAfterUnits == b.mSpaceAfterUnits &&
           a.mDirection == b.mDirection && a.mDigitSet == b.mDigitSet;
}

// Characters and the styles in effect at every position (and at the end) agree.
void ExpectSame(const Text& a, const Text& b) {
    if (!(a.GetTextBuffer() == b.GetTextBuffer())) std::abort();
    for (unsigned long p = 0; p <= a.GetLength(); ++p) {
        CharacterStyle ca, cb;
        a.GetStyle(ca, p);
        b.GetStyle(cb, p);
        if (p < a.GetLength() && !Same(ca, cb)) std::abort();
        ParagraphStyle pa, pb;
        a.GetStyle(pa, p);
        b.GetStyle(pb, p);
        if (!Same(pa, pb)) std::abort();
    }
}

// Reads a stored text; false when it is refused.
bool Read(const std::string& bytes, Text& text) {
    BufferSwapIStream in(bytes.data(), bytes.data() + bytes.size());
    in.Get(text);
    return !in.fail();
}

// Writes the text, reads it back, and checks that nothing was lost.
void CheckStored(const Text& text) {
    const std::string bytes = Stored(text);
    Text back;
    if (!Read(bytes, back)) std::abort();
    ExpectSame(text, back);
    if (Stored(back) != bytes) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    BufferSwapIStream in(bytes, bytes + size);
    Text text;
    in.Get(text);
    if (in.fail()) return 0;
    // Long texts add nothing the short ones do not reach, and cost time per edit.
    if (text.GetLength() > 1024) return 0;

    // What was read writes a form that reads as the same text, and is written again alike.
    const std::string first = Stored(text);
    Text again;
    if (!Read(first, again)) std::abort();
    ExpectSame(text, again);
    if (Stored(again) != first) std::abort();

    // The rest of the input: edits of four bytes each (operation, position, count, style).
    // (A reader that met the end of the input has no position left, and no script.)
    const std::streamoff at = in.tellg();
    const size_t used = at < 0 ? size : std::min(size_t(at), size);
    const uint8_t* script = data + used;
    const size_t scriptSize = size - used;
    CharacterStyle styles[3];
    styles[0].mFace = CharacterStyle::kFaceBold;
    styles[0].mMask.mBits = CharacterStyle::kMaskBold;
    styles[1].mSize = 30;
    styles[1].mMask.mBits = CharacterStyle::kMaskSize;
    styles[2].mFace = CharacterStyle::kFaceUnderline;
    styles[2].mMask.mBits = CharacterStyle::kMaskUnderline;
    const unsigned short units[] = {u'a', 0x0D, u'b', 0x2029};
    for (size_t i = 0; i + 4 <= scriptSize && i < 4 * 16; i += 4) {
        const unsigned long length = text.GetLength();
        const unsigned long position = length == 0 ? 0 : script[i + 1] % (length + 1);
        const unsigned long count = script[i + 2] % 8;
        const CharacterStyle& style = styles[script[i + 3] % 3];
        switch (script[i] % 8) {
            case 0: text.Insert(units, position, std::min(count, 4ul)); break;
            case 1: text.Insert(style, units, position, std::min(count, 4ul)); break;
            case 2: text.Delete(position, count); break;
            case 3: text.SetStyle(style, script[i + 3] % 3, position, count); break;
            case 4: text.Replace(units, std::min(count, 4ul), position, script[i + 3] % 4); break;
            case 5: {
                Text part(again, position, count);
                text.Insert(part, std::min(position, text.GetLength()));
                break;
            }
            case 6: text.Append(again, position, count); break;
            default: {
                text.SetSelection(position, position + count);
                text.EraseSelection(script[i + 3] & 1);
                break;
            }
        }
        CheckStored(text);
    }
    return 0;
}
