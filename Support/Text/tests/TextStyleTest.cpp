/*
 * Pins down the binary form and the mask rules of the character and paragraph styles. Byte tests
 * write a style through a swapping stream and compare the result with literal big-endian bytes, or
 * feed literal bytes to Read and look at the fields and at where the stream stopped. The other
 * tests work on styles in memory, where a mask says which attributes a style specifies and Apply,
 * MergeDefault, Strip and ConcreteEquality consult it. A last test feeds both readers
 * pseudo-random bytes. The tests share the small helpers below but no state, so their order does
 * not matter.
 */
#include "Support/Text/TextStyle.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/unistring.h"

using namespace Quarn;

namespace {

using Bytes = std::vector<uint8_t>;
using CS = CharacterStyle;
using PS = ParagraphStyle;

// Runs the given writer on a fresh stream and returns what it produced. The string is kept in a
// local so that begin and end belong to the same object, and the conversion to uint8_t keeps byte
// values above 0x7F, such as 0xFF, comparable with the literals.
template <class Writer>
Bytes Written(Writer write) {
    StringSwapStream s;
    write(static_cast<SwapOStream&>(s));
    const std::string text = s.str();
    return Bytes(text.begin(), text.end());
}

// Narrows each code unit to a char, so the result is faithful only for ASCII text such as the
// "#12AB34" strings compared here.
std::string AsciiOf(const unistring& s) {
    std::string out;
    for (unsigned short c : s) out.push_back(char(c));
    return out;
}

// Sets face and mask independently and leaves the other fields at their defaults. Nothing makes
// the two agree, which lets tests build a face bit that the mask does not cover.
CS Styled(uint16_t face, uint16_t mask) {
    CS s;
    s.mFace = face;
    s.mMask.mBits = mask;
    return s;
}

}  // namespace

// The record is a 4-byte length that does not count itself, then mask, font, face and size at 2
// bytes each, a 4-byte color and 1 direction byte: 8 + 4 + 1 = 13 = 0x0D. The defaults visible
// here are size 12 and color 0x000000FF.
TEST(CharacterStyle, DefaultRecordIsStoredByteForByte) {
    const Bytes expected = {0x00, 0x00, 0x00, 0x0D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                            0x00, 0x0C, 0x00, 0x00, 0x00, 0xFF, 0x00};
    EXPECT_EQ(Written([](SwapOStream& s) { CS().Write(s); }), expected);

    // Values are chosen so that a wrong byte order or width shows: -2 becomes FF FE, 300 becomes
    // 01 2C, and direction 0x102 shrinks to 02.
    CS style;
    style.mMask.mBits = 0x4115;
    style.mFont = -2;
    style.mFace = CS::kFaceBold | CS::kFaceUnderline;
    style.mSize = 300;
    style.mColor.mPixel = 0x12AB34FF;
    style.mDirection = 0x102;  // only the low byte is stored
    const Bytes styled = {0x00, 0x00, 0x00, 0x0D, 0x41, 0x15, 0xFF, 0xFE, 0x05, 0x00,
                          0x01, 0x2C, 0x12, 0xAB, 0x34, 0xFF, 0x02};
    EXPECT_EQ(Written([&](SwapOStream& s) { style.Write(s); }), styled);
}

TEST(CharacterStyle, ReadsShortAndLongRecords) {
    // 12 bytes: no direction byte, the current direction stays; then a 20-byte record
    // whose 7 extra bytes are skipped, then a marker byte that must be next.
    const Bytes bytes = {0x00, 0x00, 0x00, 0x0C, 0x00, 0x10, 0x00, 0x03, 0x01, 0x00, 0x00, 0x09,
                         0xFF, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x14, 0x40, 0x00, 0x00, 0x00,
                         0x00, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00, 0xFF, 0x02, 1, 2, 3, 4, 5, 6, 7, 0x5A};
    BufferSwapIStream in(reinterpret_cast<const char*>(bytes.data()),
                         reinterpret_cast<const char*>(bytes.data() + bytes.size()));
    CS a;
    // 7 differs from the default direction of 0, so the later check can tell a kept value from a
    // reset one.
    a.mDirection = 7;
    ASSERT_TRUE(a.Read(in));
    EXPECT_EQ(a.mMask.mBits, 0x0010);
    EXPECT_EQ(a.mFont, 3);
    EXPECT_EQ(a.mFace, CS::kFaceBold);
    EXPECT_EQ(a.mSize, 9);
    EXPECT_EQ(a.mColor.mPixel, 0xFF0000FFu);
    EXPECT_EQ(a.mDirection, 7);
    CS b;
    ASSERT_TRUE(b.Read(in));
    EXPECT_EQ(b.mDirection, 2);
    // The second record holds 13 known bytes and 7 spare ones, 20 in total. Reading 0x5A next
    // proves that Read moved on by the stored length and not by the fields it knows.
    uint8_t marker = 0;
    in.GetSwapped(marker);
    EXPECT_EQ(marker, 0x5A);
    // At the end of the stream nothing is read and the style keeps its values.
    CS c = b;
    // A true result therefore does not mean that a record was present.
    EXPECT_TRUE(c.Read(in));
    EXPECT_TRUE(c == b);
}

// The length says 11, one less than the 12 bytes up to the end of the color. Read must return
// false and leave the default values in place, even though more bytes follow in the buffer.
TEST(CharacterStyle, RefusesRecordsShorterThanTwelveBytes) {
    const Bytes bytes = {0x00, 0x00, 0x00, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    BufferSwapIStream in(reinterpret_cast<const char*>(bytes.data()),
                         reinterpret_cast<const char*>(bytes.data() + bytes.size()));
    CS a;
    EXPECT_FALSE(a.Read(in));
    EXPECT_TRUE(a == CS());
}

TEST(CharacterStyle, WebColorsAndChannels) {
    unistring text;
    CS::Color{CS::kColor_Black}.GetAsWebColor(text);
    EXPECT_EQ(AsciiOf(text), "#000000");
    CS::Color color{0x12AB34FF};
    // The same string is passed again, so this also checks that the old text is replaced, not
    // appended to. The lowest byte of the pixel, 0xFF, does not appear in the web color.
    color.GetAsWebColor(text);
    EXPECT_EQ(AsciiOf(text), "#12AB34");
    EXPECT_FLOAT_EQ(color.GetRedAsFloat(), 0x12 / 255.0f);
    EXPECT_FLOAT_EQ(color.GetGreenAsFloat(), 0xAB / 255.0f);
    EXPECT_FLOAT_EQ(color.GetBlueAsFloat(), 0x34 / 255.0f);
}

// Apply acts on the attributes named in the mask of the applied style. Setting bold on bold text
// leaves it bold; toggling turns it off, yet the bold mask bit stays, so the text now explicitly
// specifies "not bold".
TEST(CharacterStyle, ApplyTogglesOrSetsFaceAttributes) {
    const CS bold = Styled(CS::kFaceBold, CS::kMaskBold);
    CS text = Styled(CS::kFaceBold | CS::kFaceItalic, CS::kMaskBold | CS::kMaskItalic);
    CS set = text;
    set.Apply(bold, nullptr, kApplySet);
    EXPECT_EQ(set.mFace, CS::kFaceBold | CS::kFaceItalic);
    CS toggled = text;
    toggled.Apply(bold, nullptr, kApplyToggle);
    EXPECT_EQ(toggled.mFace, CS::kFaceItalic);
    EXPECT_EQ(toggled.mMask.mBits, CS::kMaskBold | CS::kMaskItalic);

    // A value equal to the default's clears the mask bit (the value stays).
    const CS plain;
    // Bold is specified as off, so the face loses it. Off is also what the default has, so the
    // mask bit goes too, leaving just italic in both face and mask.
    CS unbolded = text;
    unbolded.Apply(Styled(0, CS::kMaskBold), &plain, kApplySet);
    EXPECT_EQ(unbolded.mFace, CS::kFaceItalic);
    EXPECT_EQ(unbolded.mMask.mBits, CS::kMaskItalic);

    // A size of 0 clears the size bit instead of setting the size.
    CS sized = text;
    sized.mSize = 14;
    sized.mMask.mBits |= CS::kMaskSize;
    CS noSize;
    noSize.mSize = 0;
    noSize.mMask.mBits = CS::kMaskSize;
    sized.Apply(noSize, nullptr, kApplySet);
    EXPECT_EQ(sized.mSize, 14);
    EXPECT_FALSE(sized.mMask.mBits & CS::kMaskSize);

    // Replacing drops the italic bit from the mask as well; merely setting bold would have kept it
    // and failed this comparison.
    CS replaced = text;
    replaced.Apply(bold, nullptr, kApplyReplace);
    EXPECT_TRUE(replaced.ConcreteEquality(bold));
}

// Superscript and subscript share one group, and the case faces another. Adding a face evicts the
// old member of its own group, leaves other groups alone and adds the group's mask bit; double
// underline, for instance, sets kMaskUnderline.
TEST(CharacterStyle, AddFaceKeepsOneValuePerGroup) {
    CS s = Styled(CS::kFaceSuperscript | CS::kFaceLowerCase, CS::kMaskVertical | CS::kMaskCase);
    s.AddFace(CS::kFaceSubscript);
    EXPECT_EQ(s.mFace, CS::kFaceSubscript | CS::kFaceLowerCase);
    s.AddFace(CS::kFaceUpperCase);
    EXPECT_EQ(s.mFace, CS::kFaceSubscript | CS::kFaceUpperCase);
    EXPECT_EQ(s.GetCaseDirection(), 0);
    s.AddFace(CS::kFaceBold | CS::kFaceDoubleUnderline);
    EXPECT_EQ(s.mMask.mBits, CS::kMaskVertical | CS::kMaskCase | CS::kMaskBold | CS::kMaskUnderline);
}

TEST(CharacterStyle, CaseDirectionFromTheCaseGroup) {
    EXPECT_EQ(Styled(CS::kFaceTitleCase, 0).GetCaseDirection(), 2);
    EXPECT_EQ(Styled(CS::kFaceUpperCase, 0).GetCaseDirection(), 0);
    EXPECT_EQ(Styled(CS::kFaceLowerCase, 0).GetCaseDirection(), 1);
    EXPECT_EQ(Styled(CS::kFaceBold, 0).GetCaseDirection(), -1);
}

// Each face passed in must be covered by the mask bit of its group: word underline passes through
// kMaskUnderline, while italic fails even though bold is covered. Passing 0 asks whether the
// complete set of face bits is in the mask, so removing bold alone makes it false.
TEST(CharacterStyle, FaceEnabledByMask) {
    EXPECT_TRUE(CS::Mask{CS::kMaskFace}.IsFaceEnabled(0));
    EXPECT_FALSE(CS::Mask{uint16_t(CS::kMaskFace & ~CS::kMaskBold)}.IsFaceEnabled(0));
    const CS::Mask m{CS::kMaskBold | CS::kMaskUnderline};
    EXPECT_TRUE(m.IsFaceEnabled(CS::kFaceBold | CS::kFaceWordUnderline));
    EXPECT_FALSE(m.IsFaceEnabled(CS::kFaceBold | CS::kFaceItalic));
}

TEST(CharacterStyle, MergeDefaultFillsWhatTheMaskLeavesOpen) {
    CS bold = Styled(CS::kFaceBold, CS::kMaskBold);
    // The base has an empty mask, yet its values are still taken: the mask consulted is that of
    // the style being filled. Merging leaves that mask unchanged, so inherited values do not
    // become specified ones.
    CS base = Styled(CS::kFaceItalic, 0);
    base.mDirection = 1;
    base.mFont = 5;
    bold.MergeDefault(base);
    EXPECT_EQ(bold.mFace, CS::kFaceBold | CS::kFaceItalic);
    EXPECT_EQ(bold.mDirection, 1);
    EXPECT_EQ(bold.mFont, 5);
    EXPECT_EQ(bold.mMask.mBits, CS::kMaskBold);

    // With no face bit in the mask the whole face is the default's.
    CS none = Styled(CS::kFaceStrikethrough, 0);
    none.MergeDefault(base);
    EXPECT_EQ(none.mFace, CS::kFaceItalic);
}

TEST(CharacterStyle, EqualityAndConcreteEquality) {
    CS a = Styled(CS::kFaceBold, CS::kMaskBold);
    // Bold is in both masks and both faces, so the concrete comparison succeeds, while == sees the
    // differing faces. Clearing one mask below reverses the two results, since concrete equality
    // also needs equal masks.
    CS b = Styled(CS::kFaceBold | CS::kFaceItalic, CS::kMaskBold);
    EXPECT_TRUE(a.ConcreteEquality(b));  // italic is not in the mask
    EXPECT_FALSE(a == b);
    b.mFace = CS::kFaceBold;
    b.mMask.mBits = 0;
    EXPECT_TRUE(a == b);  // masks are not compared
    EXPECT_FALSE(a.ConcreteEquality(b));
}

TEST(CharacterStyle, StripAndStripAbstract) {
    CS s = Styled(CS::kFaceBold | CS::kFaceUnderline, CS::kMaskBold | CS::kMaskUnderline | CS::kMaskSize);
    CS plain;
    s.Strip(plain);  // size 12 equals the default's; bold and underline differ
    EXPECT_EQ(s.mMask.mBits, CS::kMaskBold | CS::kMaskUnderline);

    // StripAbstract goes by group and not by value: upper case is removed although the abstract
    // style has title case. Strip, above, clears a bit only when the values match. Here the face
    // bits are cleared along with the mask bits.
    CS abstract = Styled(CS::kFaceUnderline | CS::kFaceTitleCase, CS::kMaskUnderline | CS::kMaskCase);
    CS t = Styled(CS::kFaceUnderline | CS::kFaceUpperCase | CS::kFaceBold,
                  CS::kMaskUnderline | CS::kMaskCase | CS::kMaskBold);
    t.StripAbstract(abstract);
    EXPECT_EQ(t.mFace, CS::kFaceBold);
    EXPECT_EQ(t.mMask.mBits, CS::kMaskBold);
}

// The fixed part is 36 = 0x24 bytes: mask 2, three margins 12, three spacings of 4 + 1 each,
// justification 1, tab count 1, tab record size 4, direction 1. With the length in front, the
// count sits at index 34 and the size at 35 to 38, which the tests below patch or rely on.
TEST(ParagraphStyle, DefaultRecordWithAndWithoutTheTabFlag) {
    const Bytes plain = {0x00, 0x00, 0x00, 0x24, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                         0x3F, 0x80, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0x00, 0, 0, 0, 0, 0x00, 0x01,
                         0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(Written([](SwapOStream& s) { PS().Write(s, false); }), plain);
    Bytes flagged = plain;
    flagged[38] = 0x09;  // tab record size 9, no tab records
    EXPECT_EQ(Written([](SwapOStream& s) { PS().Write(s, true); }), flagged);
}

TEST(ParagraphStyle, RecordWithTabStopsRoundTrips) {
    PS style;
    style.mMask.mBits = PS::kMaskTabs | PS::kMaskDirection | PS::kMaskLeftMargin;
    style.mLeftMargin = 36.0f;
    style.mJustification = 4;
    // The tabs cover a fraction, a negative position and 16-bit values with distinct bytes. Each
    // takes 4 + 1 + 2 + 2 = 9 bytes, and the size 9 is written even though the flag passed to
    // Write is false.
    style.mTabs = {{72.0f, 4, 0x0000, 0x002E}, {-1.5f, 1, 0x0102, 0xFFFF}};
    style.mDirection = 2;
    style.mDigitSet = 1;
    const Bytes expected = {
        0x00, 0x00, 0x00, 0x36,  // 36 + 2 * 9
        0x03, 0x01,              // mask
        0x42, 0x10, 0x00, 0x00,  // left margin 36
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // indent, right margin
        0x3F, 0x80, 0x00, 0x00, 0x00,                    // leading 1 line
        0x00, 0x00, 0x00, 0x00, 0x00,                    // space before
        0x00, 0x00, 0x00, 0x00, 0x00,                    // space after
        0x04,                                            // justification
        0x02, 0x00, 0x00, 0x00, 0x09,                    // two tab records of 9 bytes
        0x42, 0x90, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x2E,
        0xBF, 0xC0, 0x00, 0x00, 0x01, 0x01, 0x02, 0xFF, 0xFF,
        0x06,  // right to left, digit set 1
    };
    const Bytes bytes = Written([&](SwapOStream& s) { style.Write(s, false); });
    EXPECT_EQ(bytes, expected);

    BufferSwapIStream in(reinterpret_cast<const char*>(bytes.data()),
                         reinterpret_cast<const char*>(bytes.data() + bytes.size()));
    PS back;
    back.mTabs.push_back({});  // reading replaces the tab list
    ASSERT_TRUE(back.Read(in));
    EXPECT_TRUE(back == style);
    EXPECT_TRUE(back.ConcreteEquality(style));
}

TEST(ParagraphStyle, ReadsLongerRecordsAndKeepsDirectionOfShortOnes) {
    // A tab record of 11 bytes and 3 spare bytes after the direction byte, then a marker.
    Bytes bytes = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                   0x3F, 0x80, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0x00, 0, 0, 0, 0, 0x00, 0x02,
                   0x01, 0x00, 0x00, 0x00, 0x0B, 0x41, 0x20, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
                   0x00, 0xEE, 0xEE, 0x01, 0xDD, 0xDD, 0xDD, 0x5A};
    // The length excludes its own 4 bytes and the marker: 55 - 5 = 50, which is 36 fixed bytes,
    // one tab of 11 and 3 spare. The reader must step by the stored tab size, or the EE bytes
    // would be taken for the direction.
    bytes[3] = uint8_t(bytes.size() - 5);
    BufferSwapIStream in(reinterpret_cast<const char*>(bytes.data()),
                         reinterpret_cast<const char*>(bytes.data() + bytes.size()));
    PS a;
    ASSERT_TRUE(a.Read(in));
    ASSERT_EQ(a.mTabs.size(), 1u);
    EXPECT_EQ(a.mTabs[0].mPosition, Coord(10.0f));
    EXPECT_EQ(a.mTabs[0].mKind, 2);
    EXPECT_EQ(a.mSpaceLeadingUnits, 1);
    EXPECT_EQ(a.mJustification, 2);
    EXPECT_EQ(a.mDirection, 1);
    uint8_t marker = 0;
    in.GetSwapped(marker);
    EXPECT_EQ(marker, 0x5A);

    // Without the direction byte the current direction and digit set stay.
    Bytes shortRecord = Written([](SwapOStream& s) { PS().Write(s, false); });
    shortRecord.pop_back();
    // The length has to shrink from 36 to 35 along with the removed byte, since it is what tells
    // the reader that no direction byte follows.
    shortRecord[3] = 35;
    BufferSwapIStream in2(reinterpret_cast<const char*>(shortRecord.data()),
                          reinterpret_cast<const char*>(shortRecord.data() + shortRecord.size()));
    PS b;
    b.mDirection = 2;
    b.mDigitSet = 1;
    ASSERT_TRUE(b.Read(in2));
    EXPECT_EQ(b.mDirection, 2);
    EXPECT_EQ(b.mDigitSet, 1);
}

TEST(ParagraphStyle, RefusesRecordsWhoseTabsDoNotFit) {
    // The flag gives a tab record size of 9, so three tabs would need 27 bytes beyond the fixed
    // part, while the length still says 36.
    Bytes bytes = Written([](SwapOStream& s) { PS().Write(s, true); });
    bytes[34] = 3;  // three tab records announced in a record with room for none
    BufferSwapIStream in(reinterpret_cast<const char*>(bytes.data()),
                         reinterpret_cast<const char*>(bytes.data() + bytes.size()));
    PS a;
    EXPECT_FALSE(a.Read(in));
    EXPECT_TRUE(a.mTabs.empty());
}

TEST(ParagraphStyle, MergeDefaultStripAndConcreteEquality) {
    PS base;
    base.mTabs = {{10.0f, 1, 0, 0}};
    base.mSpaceBefore = 4.0f;
    base.mSpaceBeforeUnits = 1;
    PS s;
    s.mMask.mBits = PS::kMaskJustification;
    s.mJustification = 3;
    s.MergeDefault(base);
    EXPECT_EQ(s.mJustification, 3);
    EXPECT_EQ(s.mTabs, base.mTabs);
    EXPECT_EQ(s.mSpaceBeforeUnits, 1);
    EXPECT_EQ(s.mMask.mBits, PS::kMaskJustification);

    PS t = base;
    t.mMask.mBits = PS::kMaskTabs | PS::kMaskSpaceBefore | PS::kMaskIndent;
    t.mIndent = 9.0f;
    // Tabs and space before equal those of the base, so their bits go. Indent is 9 against 0 and
    // stays specified.
    t.Strip(base);
    EXPECT_EQ(t.mMask.mBits, PS::kMaskIndent);

    PS u = base, v = base;
    u.mMask.mBits = v.mMask.mBits = PS::kMaskSpaceBefore;
    v.mSpaceBeforeUnits = 2;  // the unit travels with the spacing
    EXPECT_FALSE(u.ConcreteEquality(v));
    v.mSpaceBeforeUnits = 1;
    v.mLeftMargin = 99.0f;  // outside the mask
    EXPECT_TRUE(u.ConcreteEquality(v));
}

TEST(TextStyleRecords, RandomBytesNeverBreakTheReaders) {
    // A fixed seed makes the sequence repeatable, so the round number shown by SCOPED_TRACE is
    // enough to find a failing input again.
    std::mt19937 rng(12345);
    for (int round = 0; round < 3000; ++round) {
        const size_t size = rng() % 80;
        Bytes bytes(size);
        for (auto& b : bytes) b = uint8_t(rng());
        // Small lengths are the interesting ones; make them common.
        if (size >= 4 && (round & 1)) bytes[0] = bytes[1] = bytes[2] = 0;
        SCOPED_TRACE(round);
        BufferSwapIStream a(reinterpret_cast<const char*>(bytes.data()),
                            reinterpret_cast<const char*>(bytes.data() + bytes.size()));
        CS cs;
        // The result is ignored because random input may be accepted or refused. Each reader gets
        // its own stream over the same bytes, so the second starts at the beginning wherever the
        // first stopped.
        cs.Read(a);
        BufferSwapIStream b(reinterpret_cast<const char*>(bytes.data()),
                            reinterpret_cast<const char*>(bytes.data() + bytes.size()));
        PS ps;
        ps.Read(b);
        // The tab count is stored in one byte, so 255 is the most a record can announce.
        EXPECT_LE(ps.mTabs.size(), 255u);
    }
}
