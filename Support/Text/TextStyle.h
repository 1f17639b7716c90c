#pragma once
// The style values of styled text: the look of characters, the layout of paragraphs and
// spelling marks. Each value carries a mask of the attributes it sets, so one value is
// either a complete style or a partial change applied on top of another.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Support/Numbers/Coordinate.h"

namespace Quarn {

class SwapIStream;
class SwapOStream;
class unistring;

enum ApplyOption : int32_t {
    kApplySet = 0,
    kApplyToggle = 1,
    kApplyReplace = 2,
};

class CharacterStyle {
public:
    struct Color {
        uint32_t mPixel = 0x000000FF;  // red in the top byte, then green, blue, alpha

        constexpr bool operator==(const Color&) const = default;
        // "#RRGGBB", upper-case hexadecimal.
        void GetAsWebColor(unistring& out) const;
        float GetRedAsFloat() const { return float((mPixel >> 24) & 0xFF) / 255.0f; }
        float GetGreenAsFloat() const { return float((mPixel >> 16) & 0xFF) / 255.0f; }
        float GetBlueAsFloat() const { return float((mPixel >> 8) & 0xFF) / 255.0f; }
    };

    struct Mask {
        uint16_t mBits = 0;

        constexpr bool operator==(const Mask&) const = default;
        // Face 0: whether the whole face part of the mask is set; otherwise whether every
        // face bit of the value belongs to an attribute the mask sets.
        bool IsFaceEnabled(unsigned short face) const;
    };

    // Face bits.
    static constexpr uint16_t kFaceStrikethrough = 0x0001;
    static constexpr uint16_t kFaceSmallCaps = 0x0002;
    static constexpr uint16_t kFaceSuperscript = 0x0004;
    static constexpr uint16_t kFaceSubscript = 0x0008;
    static constexpr uint16_t kFaceVerticalGroup = 0x000C;
    static constexpr uint16_t kFaceUpperCase = 0x0010;
    static constexpr uint16_t kFaceLowerCase = 0x0020;
    static constexpr uint16_t kFaceTitleCase = 0x0030;
    static constexpr uint16_t kFaceCaseGroup = 0x0030;
    static constexpr uint16_t kFaceWordUnderline = 0x0040;
    static constexpr uint16_t kFaceDoubleUnderline = 0x0080;
    static constexpr uint16_t kFaceUnderline = 0x0400;
    static constexpr uint16_t kFaceUnderlineGroup = 0x04C0;
    static constexpr uint16_t kFaceBold = 0x0100;
    static constexpr uint16_t kFaceItalic = 0x0200;
    static constexpr uint16_t kFaceHighlight = 0x1000;
    static constexpr uint16_t kFaceCondense = 0x2000;
    static constexpr uint16_t kFaceExtend = 0x4000;
    static constexpr uint16_t kFaceSpacingGroup = 0x6000;

    // Mask bits.
    static constexpr uint16_t kMaskFont = 0x0001;
    static constexpr uint16_t kMaskSize = 0x0002;
    static constexpr uint16_t kMaskColor = 0x0004;
    static constexpr uint16_t kMaskBold = 0x0010;
    static constexpr uint16_t kMaskItalic = 0x0020;
    static constexpr uint16_t kMaskHighlight = 0x0080;
    static constexpr uint16_t kMaskUnderline = 0x0100;
    static constexpr uint16_t kMaskSpacing = 0x0200;
    static constexpr uint16_t kMaskStrikethrough = 0x0400;
    static constexpr uint16_t kMaskSmallCaps = 0x0800;
    static constexpr uint16_t kMaskCase = 0x1000;
    static constexpr uint16_t kMaskVertical = 0x2000;
    static constexpr uint16_t kMaskDirection = 0x4000;
    static constexpr uint16_t kMaskFace = 0x3FB0;
    static constexpr uint16_t kMaskComplete = 0x7FB7;

    static constexpr uint32_t kColorChannel_ON = 255;
    static constexpr uint32_t kColor_White = 0xFFFFFFFF;
    static constexpr uint32_t kColor_Black = 0x000000FF;

    int32_t mRefCount = 0;
    int16_t mFont = 0;
    int16_t mSize = 12;
    uint16_t mFace = 0;
    Color mColor{kColor_Black};
    int32_t mDirection = 0;
    Mask mMask{};

    CharacterStyle() = default;
    CharacterStyle(const CharacterStyle& other) { *this = other; }
    CharacterStyle& operator=(const CharacterStyle& other);

    // Values only; masks are not compared.
    bool operator==(const CharacterStyle& other) const;
    // Equal masks and equal values for every attribute the mask sets.
    bool ConcreteEquality(const CharacterStyle& other) const;

    void MergeDefault(const CharacterStyle& defaultStyle);
    void Strip(const CharacterStyle& other);
    void StripAbstract(const CharacterStyle& abstract);
    void Apply(const CharacterStyle& change, const CharacterStyle* defaultStyle, ApplyOption option);
    void AddFace(unsigned short face);
    // 0 upper, 1 lower, 2 title case, -1 none.
    int GetCaseDirection() const;

    bool Write(SwapOStream& stream) const;
    bool Read(SwapIStream& stream);
};

class ParagraphStyle {
public:
    struct TabInfo {
        Coord mPosition;
        int32_t mKind = 1;  // 1 left, 2 centre, 3 right, 4 aligned on mChar2
        uint16_t mChar1 = 0;
        uint16_t mChar2 = 0;

        constexpr bool operator==(const TabInfo&) const = default;
    };

    struct Mask {
        uint16_t mBits = 0;
        constexpr bool operator==(const Mask&) const = default;
    };

    static constexpr uint16_t kMaskLeftMargin = 0x0001;
    static constexpr uint16_t kMaskIndent = 0x0002;
    static constexpr uint16_t kMaskRightMargin = 0x0004;
    static constexpr uint16_t kMaskSpaceLeading = 0x0008;
    static constexpr uint16_t kMaskSpaceBefore = 0x0010;
    static constexpr uint16_t kMaskSpaceAfter = 0x0020;
    static constexpr uint16_t kMaskJustification = 0x0080;
    static constexpr uint16_t kMaskTabs = 0x0100;
    static constexpr uint16_t kMaskDirection = 0x0200;
    static constexpr uint16_t kMaskDigitSet = 0x0400;
    static constexpr uint16_t kMaskComplete = 0x07BF;

    // A stored record holds at most this many tab stops (its count is one byte).
    static constexpr size_t kMaxStoredTabs = 255;

    int32_t mRefCount = 0;
    Coord mLeftMargin;
    Coord mIndent;
    Coord mRightMargin;
    Coord mSpaceLeading = Coord::kOne;
    Coord mSpaceBefore;
    Coord mSpaceAfter;
    int32_t mJustification = 1;  // 1 left, 2 centre, 3 right, 4 full
    int32_t mSpaceLeadingUnits = 0;  // 0 lines, 1 points, 2 centimetres, 3 inches
    int32_t mSpaceBeforeUnits = 0;
    int32_t mSpaceAfterUnits = 0;
    std::vector<TabInfo> mTabs;
    int32_t mDirection = 0;  // 0 natural, 1 left to right, 2 right to left
    int32_t mDigitSet = 0;
    Mask mMask{};

    ParagraphStyle() = default;
    ParagraphStyle(const ParagraphStyle& other) { *this = other; }
    ParagraphStyle& operator=(const ParagraphStyle& other);

    bool operator==(const ParagraphStyle& other) const;
    bool ConcreteEquality(const ParagraphStyle& other) const;
    void MergeDefault(const ParagraphStyle& defaultStyle);
    void Strip(const ParagraphStyle& other);

    // writeTabs writes the tab stops even when the mask does not set them.
    bool Write(SwapOStream& stream, bool writeTabs) const;
    bool Read(SwapIStream& stream);
};

// Spelling marks: whether a range is marked as misspelt. Never stored.
class SpellingStyle {
public:
    int32_t mRefCount = 0;
    struct Mask {
        uint8_t mBits = 0;
        constexpr bool operator==(const Mask&) const = default;
    };

    bool mSquiggle = false;
    Mask mMask{};

    SpellingStyle() = default;
    SpellingStyle(const SpellingStyle& other) { *this = other; }
    SpellingStyle& operator=(const SpellingStyle& other) {
        mSquiggle = other.mSquiggle;
        mMask = other.mMask;
        return *this;
    }
    bool operator==(const SpellingStyle& other) const { return mSquiggle == other.mSquiggle; }
    bool ConcreteEquality(const SpellingStyle& other) const {
        return mMask == other.mMask && (mMask.mBits == 0 || mSquiggle == other.mSquiggle);
    }
    void MergeDefault(const SpellingStyle& defaultStyle) {
        if (mMask.mBits == 0) mSquiggle = defaultStyle.mSquiggle;
    }
};

// Maps the style entries of a text from one context to another (for instance font ids
// between two font catalogs). An implementation that changes an attribute sets its mask bit.
class StyleTranslator {
public:
    virtual ~StyleTranslator() = default;
    virtual void Translate(CharacterStyle& style) = 0;
    virtual void Translate(ParagraphStyle& style) = 0;
};

}  // namespace Quarn
