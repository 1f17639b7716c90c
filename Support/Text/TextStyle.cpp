/*
 * Combines, compares and stores partial styles, in which a mask bit says that the matching value
 * counts. MergeDefault fills in the values whose bits are clear, Strip and StripAbstract clear
 * bits that another style makes redundant, and Apply lays a change over a style and updates its
 * bits. Face attributes share one word, so the character methods walk kFaceAttributes to treat
 * each group of bits as one value; kParagraphAttributes plays a similar part for paragraphs. Write
 * and Read exchange length-prefixed records whose field order and sizes must stay in step.
 */
#include "Support/Text/TextStyle.h"

#include <algorithm>
#include <istream>

#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/unistring.h"

namespace Quarn {

namespace {

// One face attribute: the face bits it owns (a single bit or a group of exclusive values)
// and the mask bit that says a style sets it.
struct FaceAttribute {
    uint16_t mFaceBits;
    uint16_t mMaskBit;
};

using CS = CharacterStyle;

// The mask bits of these rows add up to kMaskFace, and no two rows share a face bit, so one row
// can be cleared or replaced without touching the others. A new face attribute needs a row here
// and its bit in kMaskFace and kMaskComplete, or the loops below pass over it.
constexpr FaceAttribute kFaceAttributes[] = {
    {CS::kFaceStrikethrough, CS::kMaskStrikethrough},
    {CS::kFaceSmallCaps, CS::kMaskSmallCaps},
    {CS::kFaceVerticalGroup, CS::kMaskVertical},
    {CS::kFaceCaseGroup, CS::kMaskCase},
    {CS::kFaceUnderlineGroup, CS::kMaskUnderline},
    {CS::kFaceBold, CS::kMaskBold},
    {CS::kFaceItalic, CS::kMaskItalic},
    {CS::kFaceHighlight, CS::kMaskHighlight},
    {CS::kFaceSpacingGroup, CS::kMaskSpacing},
};

// Returns the byte unsigned, so a field widened from it to int32_t lies between 0 and 255.
uint8_t GetByte(SwapIStream& stream) {
    uint8_t b = 0;
    stream.GetSwapped(b);
    return b;
}

}  // namespace

// ---- Color and Mask

void CharacterStyle::Color::GetAsWebColor(unistring& out) const {
    static const char kHex[] = "0123456789ABCDEF";
    char text[8] = {'#'};
    // The shift runs from 28 down to 8, which leaves out the alpha byte: 0xFF8000FF gives
    // "#FF8000".
    for (int i = 0; i < 6; ++i) text[1 + i] = kHex[(mPixel >> (28 - 4 * i)) & 0xF];
    text[7] = 0;
    out.clear();
    out.AppendAscii(text);
}

bool CharacterStyle::Mask::IsFaceEnabled(unsigned short face) const {
    if (face == 0) return (mBits & kMaskFace) == kMaskFace;
    // Collects the face bits of the attributes that are set, then looks for bits of the argument
    // outside them. With only kMaskUnderline set, covered is 0x04C0: face 0x0440 passes, while
    // 0x0500 fails because the bold bit 0x0100 is left over.
    uint16_t covered = 0;
    for (const auto& a : kFaceAttributes)
        if (mBits & a.mMaskBit) covered |= a.mFaceBits;
    return (face & ~covered) == 0;
}

// ---- CharacterStyle

CharacterStyle& CharacterStyle::operator=(const CharacterStyle& other) {
    // mRefCount is not copied. It belongs to the object and not to the style value, so an assigned
    // style keeps its own count and a copy-constructed one starts at 0.
    mFont = other.mFont;
    mFace = other.mFace;
    mSize = other.mSize;
    mColor = other.mColor;
    mMask = other.mMask;
    mDirection = other.mDirection;
    return *this;
}

bool CharacterStyle::operator==(const CharacterStyle& other) const {
    return mFont == other.mFont && mSize == other.mSize && mFace == other.mFace &&
           mDirection == other.mDirection && mColor == other.mColor;
}

bool CharacterStyle::ConcreteEquality(const CharacterStyle& other) const {
    // Mask bits outside kMaskComplete do not take part. Values of unset attributes are ignored
    // too, so two styles can be equal here and still differ under operator==.
    const uint16_t mask = mMask.mBits & kMaskComplete;
    if (mask != (other.mMask.mBits & kMaskComplete)) return false;
    if ((mask & kMaskFont) && mFont != other.mFont) return false;
    if ((mask & kMaskSize) && mSize != other.mSize) return false;
    if ((mask & kMaskColor) && mColor != other.mColor) return false;
    if ((mask & kMaskDirection) && mDirection != other.mDirection) return false;
    for (const auto& a : kFaceAttributes)
        if ((mask & a.mMaskBit) && (mFace & a.mFaceBits) != (other.mFace & a.mFaceBits)) return false;
    return true;
}

void CharacterStyle::MergeDefault(const CharacterStyle& d) {
    if (this == &d) return;
    // The mask itself stays as it was: afterwards every attribute has a usable value, and the bits
    // still tell which ones the style set itself.
    const uint16_t mask = mMask.mBits;
    if (!(mask & kMaskFont)) mFont = d.mFont;
    if (!(mask & kMaskSize)) mSize = d.mSize;
    if (!(mask & kMaskColor)) mColor = d.mColor;
    if (!(mask & kMaskDirection)) mDirection = d.mDirection;
    // With no face attribute set, the whole face word is taken over. With only some set, the loop
    // replaces the unset groups one by one; with all of them set, the face stays untouched.
    if ((mask & kMaskFace) == 0) {
        mFace = d.mFace;
    } else if ((mask & kMaskFace) != kMaskFace) {
        for (const auto& a : kFaceAttributes)
            if (!(mask & a.mMaskBit)) mFace = uint16_t((mFace & ~a.mFaceBits) | (d.mFace & a.mFaceBits));
    }
}

void CharacterStyle::Strip(const CharacterStyle& o) {
    // Only mask bits are cleared and the values stay in place, so a later MergeDefault with the
    // same style gives the same values back. The mask of the other style is not consulted; its
    // values are taken as complete.
    uint16_t& mask = mMask.mBits;
    if ((mask & kMaskFont) && mFont == o.mFont) mask &= uint16_t(~kMaskFont);
    if ((mask & kMaskSize) && mSize == o.mSize) mask &= uint16_t(~kMaskSize);
    if ((mask & kMaskColor) && mColor == o.mColor) mask &= uint16_t(~kMaskColor);
    if ((mask & kMaskDirection) && mDirection == o.mDirection) mask &= uint16_t(~kMaskDirection);
    for (const auto& a : kFaceAttributes)
        if ((mask & a.mMaskBit) && (mFace & a.mFaceBits) == (o.mFace & a.mFaceBits))
            mask &= uint16_t(~a.mMaskBit);
}

void CharacterStyle::StripAbstract(const CharacterStyle& abstract) {
    if (abstract.mMask.mBits == 0) return;
    // An attribute can be dropped only if both styles set it. This is a snapshot, so the bits
    // dropped below do not influence later tests.
    const uint16_t both = mMask.mBits & abstract.mMask.mBits;
    uint16_t& mask = mMask.mBits;
    auto drop = [&](uint16_t maskBit) { mask &= uint16_t(~maskBit); };
    if ((both & kMaskFont) && mFont == abstract.mFont) drop(kMaskFont);
    if ((both & kMaskSize) && mSize == abstract.mSize) drop(kMaskSize);
    if ((both & kMaskColor) && mColor == abstract.mColor) drop(kMaskColor);
    if ((both & kMaskDirection) && mDirection == abstract.mDirection) drop(kMaskDirection);
    for (const auto& a : kFaceAttributes) {
        if (!(both & a.mMaskBit)) continue;
        const uint16_t mine = mFace & a.mFaceBits;
        const uint16_t theirs = abstract.mFace & a.mFaceBits;
        bool remove;
        // The groups differ in what counts as redundant. Underline and highlight go when equal or
        // overlapping: 0x0400 against 0x0440 shares 0x0400 and is dropped. Spacing and vertical
        // need a shared bit, so two styles that both set "none" keep the attribute. An abstract
        // title case removes any case setting.
        switch (a.mMaskBit) {
            case kMaskUnderline:
            case kMaskHighlight: remove = mine == theirs || (mine & theirs) != 0; break;
            case kMaskSpacing:
            case kMaskVertical: remove = (mine & theirs) != 0; break;
            case kMaskCase: remove = theirs == kFaceTitleCase || mine == theirs; break;
            default: remove = mine == theirs; break;
        }
        if (remove) {
            drop(a.mMaskBit);
            // Unlike in Strip, the face bits go together with the mask bit, so no leftover value
            // shows in the face of an attribute that is no longer set.
            mFace = uint16_t(mFace & ~a.mFaceBits);
        }
    }
}

void CharacterStyle::Apply(const CharacterStyle& change, const CharacterStyle* d, ApplyOption option) {
    // Replacing copies the mask as well and ignores the default style, so attributes the change
    // does not set lose their bits here too.
    if (option == kApplyReplace) {
        *this = change;
        return;
    }
    const uint16_t cmask = change.mMask.mBits;
    uint16_t& mask = mMask.mBits;
    // Keeps the mask minimal against the default style: an attribute that now equals the default
    // loses its bit, any other gains it. Without a default the bit is always set.
    auto mark = [&](uint16_t maskBit, bool equalsDefault) {
        if (d && equalsDefault)
            mask &= uint16_t(~maskBit);
        else
            mask |= maskBit;
    };
    if (cmask & kMaskFont) {
        mFont = change.mFont;
        mark(kMaskFont, d && mFont == d->mFont);
    }
    if (cmask & kMaskSize) {
        // Size 0 in a change means "no size of its own": the mask bit goes, while mSize keeps its
        // old number until a MergeDefault fills it in.
        if (change.mSize != 0) {
            mSize = change.mSize;
            mark(kMaskSize, d && mSize == d->mSize);
        } else {
            mask &= uint16_t(~kMaskSize);
        }
    }
    if (cmask & kMaskColor) {
        mColor = change.mColor;
        mark(kMaskColor, d && mColor == d->mColor);
    }
    if (cmask & kMaskDirection) {
        mDirection = change.mDirection;
        mark(kMaskDirection, d && mDirection == d->mDirection);
    }
    for (const auto& a : kFaceAttributes) {
        if (!(cmask & a.mMaskBit)) continue;
        const uint16_t current = mFace & a.mFaceBits;
        uint16_t wanted = change.mFace & a.mFaceBits;
        // Toggling affects face attributes only and compares whole groups. Bold applied to bold
        // text gives 0, but upper case applied to lower case text replaces it, since 0x0010
        // differs from 0x0020. The bit is then marked from the result, so bold switched off over a
        // default without bold is no longer set.
        if (option == kApplyToggle && wanted == current) wanted = 0;
        mFace = uint16_t((mFace & ~a.mFaceBits) | wanted);
        mark(a.mMaskBit, d && wanted == (d->mFace & a.mFaceBits));
    }
}

void CharacterStyle::AddFace(unsigned short face) {
    for (const auto& a : kFaceAttributes) {
        if (!(face & a.mFaceBits)) continue;
        // The whole group is cleared before the new bits go in. Otherwise adding lower case
        // (0x0020) to upper case (0x0010) would leave 0x0030, which is title case.
        mFace = uint16_t(mFace & ~a.mFaceBits);
        mMask.mBits |= a.mMaskBit;
    }
    mFace |= face;
}

int CharacterStyle::GetCaseDirection() const {
    // Title case consists of both the upper and lower case bits, so the group must be compared as
    // a whole and not bit by bit. The results match the values of Unicode::CaseDirection.
    switch (mFace & kFaceCaseGroup) {
        case kFaceTitleCase: return 2;
        case kFaceUpperCase: return 0;
        case kFaceLowerCase: return 1;
        default: return -1;
    }
}

bool CharacterStyle::Write(SwapOStream& stream) const {
    // The length counts what follows it: four two-byte fields, the four-byte colour and one
    // direction byte, 8 + 4 + 1 = 13. Read depends on this number, so a new field must go at the
    // end and raise it.
    stream.PutSwapped(uint32_t(13));
    stream.PutSwapped(mMask.mBits);
    stream.PutSwapped(mFont);
    stream.PutSwapped(mFace);
    stream.PutSwapped(mSize);
    stream.PutSwapped(mColor.mPixel);
    stream.PutSwapped(uint8_t(mDirection & 0xFF));
    return stream.GetOStream().good();
}

bool CharacterStyle::Read(SwapIStream& stream) {
    std::istream& in = stream.GetIStream();
    if (!in.good()) return false;
    if (in.peek() == std::istream::traits_type::eof()) {
        // A record that is not there keeps the style as it is.
        in.clear(in.rdstate() & ~std::ios::eofbit);
        return true;
    }
    uint32_t length = 0;
    stream.GetSwapped(length);
    if (!in.good()) return false;
    // Twelve bytes reach up to the colour. A record of exactly that length has no direction byte,
    // and mDirection then keeps its value. The fields are read straight into the style, so a
    // failure further on can leave it partly changed.
    if (length < 12) {
        in.setstate(std::ios::failbit);
        return false;
    }
    stream.GetSwapped(mMask.mBits);
    stream.GetSwapped(mFont);
    stream.GetSwapped(mFace);
    stream.GetSwapped(mSize);
    stream.GetSwapped(mColor.mPixel);
    if (length >= 13) {
        mDirection = GetByte(stream);
        // Bytes after the known fields are skipped, which leaves the stream at the start of the
        // next item when a record is longer than 13 bytes.
        stream.SkipBytes(length - 13);
    }
    return in.good();
}

// ---- ParagraphStyle

ParagraphStyle& ParagraphStyle::operator=(const ParagraphStyle& o) {
    if (this == &o) return *this;
    // As with character styles, mRefCount stays with the object and is not copied.
    mLeftMargin = o.mLeftMargin;
    mIndent = o.mIndent;
    mRightMargin = o.mRightMargin;
    mSpaceLeading = o.mSpaceLeading;
    mSpaceBefore = o.mSpaceBefore;
    mSpaceAfter = o.mSpaceAfter;
    mJustification = o.mJustification;
    mSpaceLeadingUnits = o.mSpaceLeadingUnits;
    mSpaceBeforeUnits = o.mSpaceBeforeUnits;
    mSpaceAfterUnits = o.mSpaceAfterUnits;
    mTabs = o.mTabs;
    mDirection = o.mDirection;
    mDigitSet = o.mDigitSet;
    mMask = o.mMask;
    return *this;
}

bool ParagraphStyle::operator==(const ParagraphStyle& o) const {
    // Compares values only; the masks may differ.
    return mLeftMargin == o.mLeftMargin && mIndent == o.mIndent && mRightMargin == o.mRightMargin &&
           mSpaceLeading == o.mSpaceLeading && mSpaceBefore == o.mSpaceBefore &&
           mSpaceAfter == o.mSpaceAfter && mJustification == o.mJustification &&
           mSpaceLeadingUnits == o.mSpaceLeadingUnits && mSpaceBeforeUnits == o.mSpaceBeforeUnits &&
           mSpaceAfterUnits == o.mSpaceAfterUnits && mTabs == o.mTabs && mDirection == o.mDirection &&
           mDigitSet == o.mDigitSet;
}

namespace {
// Whether attribute `bit` of two paragraph styles holds the same value.
bool SameParagraphAttribute(const ParagraphStyle& a, const ParagraphStyle& b, uint16_t bit) {
    using P = ParagraphStyle;
    // A spacing amount means nothing without its unit, so the two are compared as one attribute:
    // 12 points and 12 lines are different. An unknown bit counts as equal.
    switch (bit) {
        case P::kMaskLeftMargin: return a.mLeftMargin == b.mLeftMargin;
        case P::kMaskIndent: return a.mIndent == b.mIndent;
        case P::kMaskRightMargin: return a.mRightMargin == b.mRightMargin;
        case P::kMaskSpaceLeading:
            return a.mSpaceLeading == b.mSpaceLeading && a.mSpaceLeadingUnits == b.mSpaceLeadingUnits;
        case P::kMaskSpaceBefore:
            return a.mSpaceBefore == b.mSpaceBefore && a.mSpaceBeforeUnits == b.mSpaceBeforeUnits;
        case P::kMaskSpaceAfter:
            return a.mSpaceAfter == b.mSpaceAfter && a.mSpaceAfterUnits == b.mSpaceAfterUnits;
        case P::kMaskJustification: return a.mJustification == b.mJustification;
        case P::kMaskTabs: return a.mTabs == b.mTabs;
        case P::kMaskDirection: return a.mDirection == b.mDirection;
        case P::kMaskDigitSet: return a.mDigitSet == b.mDigitSet;
        default: return true;
    }
}

// These bits add up to kMaskComplete. A new attribute needs an entry here, a case in
// SameParagraphAttribute and a line in MergeDefault.
constexpr uint16_t kParagraphAttributes[] = {
    ParagraphStyle::kMaskLeftMargin,    ParagraphStyle::kMaskIndent,     ParagraphStyle::kMaskRightMargin,
    ParagraphStyle::kMaskSpaceLeading,  ParagraphStyle::kMaskSpaceBefore, ParagraphStyle::kMaskSpaceAfter,
    ParagraphStyle::kMaskJustification, ParagraphStyle::kMaskTabs,       ParagraphStyle::kMaskDirection,
    ParagraphStyle::kMaskDigitSet,
};
}  // namespace

bool ParagraphStyle::ConcreteEquality(const ParagraphStyle& o) const {
    const uint16_t mask = mMask.mBits & kMaskComplete;
    if (mask != (o.mMask.mBits & kMaskComplete)) return false;
    for (uint16_t bit : kParagraphAttributes)
        if ((mask & bit) && !SameParagraphAttribute(*this, o, bit)) return false;
    return true;
}

void ParagraphStyle::MergeDefault(const ParagraphStyle& d) {
    if (this == &d) return;
    const uint16_t mask = mMask.mBits;
    if (!(mask & kMaskLeftMargin)) mLeftMargin = d.mLeftMargin;
    if (!(mask & kMaskIndent)) mIndent = d.mIndent;
    if (!(mask & kMaskRightMargin)) mRightMargin = d.mRightMargin;
    // Amount and unit share one mask bit and must be taken over together, or an inherited number
    // would be read in the wrong unit.
    if (!(mask & kMaskSpaceLeading)) {
        mSpaceLeading = d.mSpaceLeading;
        mSpaceLeadingUnits = d.mSpaceLeadingUnits;
    }
    if (!(mask & kMaskSpaceBefore)) {
        mSpaceBefore = d.mSpaceBefore;
        mSpaceBeforeUnits = d.mSpaceBeforeUnits;
    }
    if (!(mask & kMaskSpaceAfter)) {
        mSpaceAfter = d.mSpaceAfter;
        mSpaceAfterUnits = d.mSpaceAfterUnits;
    }
    if (!(mask & kMaskJustification)) mJustification = d.mJustification;
    if (!(mask & kMaskTabs)) mTabs = d.mTabs;
    if (!(mask & kMaskDirection)) mDirection = d.mDirection;
    if (!(mask & kMaskDigitSet)) mDigitSet = d.mDigitSet;
}

void ParagraphStyle::Strip(const ParagraphStyle& o) {
    // The values stay and only the bits go, whatever the mask of the other style says.
    for (uint16_t bit : kParagraphAttributes)
        if ((mMask.mBits & bit) && SameParagraphAttribute(*this, o, bit)) mMask.mBits &= uint16_t(~bit);
}

bool ParagraphStyle::Write(SwapOStream& stream, bool writeTabs) const {
    const bool tabs = writeTabs || (mMask.mBits & kMaskTabs);
    // The count is one byte: a longer list is written up to what a reader can find again.
    const size_t n = tabs ? std::min(mTabs.size(), kMaxStoredTabs) : 0;
    const uint32_t recordSize = tabs ? 9 : 0;
    // 35 bytes of fixed fields, tab count and tab record size, one closing direction byte, and 9
    // per tab (position 4, kind 1, two characters of 2 each). Two tabs give 36 + 18 = 54.
    stream.PutSwapped(uint32_t(36 + 9 * n));
    stream.PutSwapped(mMask.mBits);
    stream.Put(mLeftMargin);
    stream.Put(mIndent);
    stream.Put(mRightMargin);
    stream.Put(mSpaceLeading);
    stream.PutSwapped(uint8_t(mSpaceLeadingUnits & 0xFF));
    stream.Put(mSpaceBefore);
    stream.PutSwapped(uint8_t(mSpaceBeforeUnits & 0xFF));
    stream.Put(mSpaceAfter);
    stream.PutSwapped(uint8_t(mSpaceAfterUnits & 0xFF));
    stream.PutSwapped(uint8_t(mJustification & 0xFF));
    stream.PutSwapped(uint8_t(n));
    stream.PutSwapped(recordSize);
    for (size_t i = 0; i < n; ++i) {
        const TabInfo& tab = mTabs[i];
        stream.Put(tab.mPosition);
        stream.PutSwapped(uint8_t(tab.mKind & 0xFF));
        stream.PutSwapped(tab.mChar1);
        stream.PutSwapped(tab.mChar2);
    }
    // Direction takes the low two bits and the digit set the third: right to left with digit set 1
    // is stored as 0x6. A digit set other than 1 reads back as 0.
    stream.PutSwapped(uint8_t((mDirection & 0x3) | (mDigitSet == 1 ? 0x4 : 0)));
    return stream.GetOStream().good();
}

bool ParagraphStyle::Read(SwapIStream& stream) {
    std::istream& in = stream.GetIStream();
    // The old tabs go before anything is read, so they are lost even if the record turns out to be
    // bad. A missing record is a failure here, unlike in CharacterStyle::Read.
    mTabs.clear();
    uint32_t length = 0;
    stream.GetSwapped(length);
    if (!in.good()) return false;
    // The fixed fields, the tab count and the tab record size take 35 bytes.
    if (length < 35) {
        in.setstate(std::ios::failbit);
        return false;
    }
    stream.GetSwapped(mMask.mBits);
    stream.Get(mLeftMargin);
    stream.Get(mIndent);
    stream.Get(mRightMargin);
    stream.Get(mSpaceLeading);
    mSpaceLeadingUnits = GetByte(stream);
    stream.Get(mSpaceBefore);
    mSpaceBeforeUnits = GetByte(stream);
    stream.Get(mSpaceAfter);
    mSpaceAfterUnits = GetByte(stream);
    mJustification = GetByte(stream);
    const uint32_t n = GetByte(stream);
    uint32_t recordSize = 0;
    stream.GetSwapped(recordSize);
    if (!in.good()) return false;
    // The product needs 64 bits: 2 records of 0x80000000 bytes would wrap to 0 in 32 bits and pass
    // the length check.
    const uint64_t tabBytes = uint64_t(n) * recordSize;
    if ((n > 0 && recordSize < 9) || 35 + tabBytes > length) {
        in.setstate(std::ios::failbit);
        return false;
    }
    mTabs.reserve(n);
    for (uint32_t i = 0; i < n && in.good(); ++i) {
        TabInfo tab;
        stream.Get(tab.mPosition);
        tab.mKind = GetByte(stream);
        stream.GetSwapped(tab.mChar1);
        stream.GetSwapped(tab.mChar2);
        // Longer tab records are accepted and their extra bytes skipped. The check above
        // guarantees at least 9, so the subtraction cannot wrap.
        stream.SkipBytes(recordSize - 9);
        mTabs.push_back(tab);
    }
    // Cannot go below zero, because the tab bytes were checked against the length. If nothing is
    // left, the record has no direction byte and both fields keep their values.
    const uint64_t rest = length - 35 - tabBytes;
    if (rest != 0 && in.good()) {
        const uint8_t direction = GetByte(stream);
        mDirection = direction & 0x3;
        mDigitSet = (direction & 0x4) ? 1 : 0;
        stream.SkipBytes(rest - 1);
    }
    return in.good();
}

}  // namespace Quarn
