/*
 * Pins down the stored form of a LayoutObject byte by byte, along with the state that stays out of
 * it. Most tests build an object, turn it into a record with Written, patch bytes where a case
 * needs it, and read the result into another object with ReadRecord. A record opens with four
 * floats for the bounds, then the kind at offset 16, a length byte at 17, the flags at 18, the
 * portal index at 22 and the data key's length at 26. Bytes specific to the kind follow the key.
 * The tests patch by these fixed offsets, so reordering the record breaks them.
 */
#include "QXLayout/Objects/LayoutObject.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "HBAM/Keys/HBKeyWords.h"
#include "QXLayout/tests/LayoutTestSupport.h"

namespace Quarn {
namespace {

using LayoutTest::Hex;
using LayoutTest::ReadRecord;
using LayoutTest::ToHex;
using LayoutTest::Written;

// 200 lies outside the unbroken run from 0 to 20, so the round trip also covers a kind far from
// the others. A kind added to the class has to be added here too, or the round trip passes it by.
const unsigned char kAllKinds[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 200};

// The record stores edges rather than sizes, in the order top, left, bottom, right. These bounds
// therefore open a record as 20, 10, 50 (20 + 30) and 110 (10 + 100), the four floats seen in the
// expected strings.
LayoutObject Placed(unsigned char kind) {
    LayoutObject object(kind);
    object.mBoundsRect = CoordRect(CoordPoint(10, 20), CoordSize(100, 30));
    return object;
}

TEST(LayoutObject, NewFieldIsStoredAsTypedBytes) {
    // An empty data key ends the first 27 bytes. The 15 that follow belong to the field: two keys,
    // each a length 02 and two bytes, then some numbers, and last a single 00 for the empty value
    // list key. The length byte is 0 all the same, because for a field it does not count these 15.
    const std::string expected = Hex(
        "41A00000 41200000 42480000 42DC0000 00 00 00000000 FFFF 0000 00"
        "020100 020100 0001 0001 0020 00 00 00");
    EXPECT_EQ(expected.size(), 42u);
    const LayoutObject field = Placed(LayoutObject::kField);
    EXPECT_EQ(ToHex(Written(field)), ToHex(expected));

    // The target starts as another kind, so the kind checked below can only have come from the
    // record.
    LayoutObject back(LayoutObject::kText);
    bool consumed = false;
    ASSERT_TRUE(ReadRecord(expected, back, false, &consumed));
    EXPECT_TRUE(consumed);
    EXPECT_EQ(back.objType, LayoutObject::kField);
    EXPECT_EQ(back.flags, 0x30000000u);
    EXPECT_EQ(back.portalIndex, -1);
    EXPECT_EQ(back.mSavedExcessBytes, 0);
    EXPECT_EQ(back.GetFieldSpec(), field.GetFieldSpec());
    EXPECT_EQ(back.GetNumOfReps(), 1);
    EXPECT_EQ(back.GetFieldFlags(), LayoutObject::kFieldNew);
    EXPECT_EQ(back.mBoundsRect.mTopLeft.mX.mValue, 10.0f);
    EXPECT_EQ(back.mBoundsRect.mTopLeft.mY.mValue, 20.0f);
    // Width and height are worked out again from the stored edges: 110 - 10 and 50 - 20.
    EXPECT_EQ(back.mBoundsRect.mWidthHeight.mWidth.mValue, 100.0f);
    EXPECT_EQ(back.mBoundsRect.mWidthHeight.mHeight.mValue, 30.0f);
}

TEST(LayoutObject, AButtonKeepsItsScriptStepThroughTheStoredRecord) {
    // A step's stored form: parameter key (length 2: a one-byte sub-key 5), an inline
    // block holding a script key, then id 1, option 3 and flags 0x40, most significant
    // byte first.
    const std::string step = Hex(
        "020105000000 02012A0000000000 000000000000 0001 0003 00000040");
    // The fields add up to 6 + 8 + 6 + 2 + 2 + 4 = 28 bytes. The copy below takes the full size of
    // the record array, so a shorter string has to stop the test here.
    ASSERT_EQ(step.size(), LayoutObject::kButtonStepSize);
    unsigned char record[LayoutObject::kButtonStepSize];
    std::memcpy(record, step.data(), sizeof record);
    LayoutObject button = Placed(LayoutObject::kGroup);
    button.SetNumOfObjs(2);
    // The step is taken apart into members: its parameter key becomes the data key, the id the
    // button mark, and option and flags the two reserved numbers. The object count set just before
    // has to survive this.
    button.SetButtonStep(record);
    EXPECT_TRUE(button.IsButton());
    EXPECT_EQ(button.GetButtonMark(), 1);
    EXPECT_EQ(button.GetGroupReserved3(), 3);
    EXPECT_EQ(button.GetGroupReserved4(), 0x40u);
    EXPECT_EQ(button.GetNumOfObjs(), 2);
    EXPECT_EQ(button.GetDataKey().Length(), 2u);

    // Written and read back as a layout keeps it, the group's own count beside it.
    LayoutObject back(LayoutObject::kText);
    ASSERT_TRUE(ReadRecord(Written(button), back, false, nullptr));
    unsigned char out[LayoutObject::kButtonStepSize] = {};
    back.GetButtonStep(out);
    // The comparison includes the unused bytes behind each short key, so these must come back as
    // zeros.
    EXPECT_EQ(ToHex(std::string(reinterpret_cast<const char*>(out), sizeof out)), ToHex(step));
    EXPECT_EQ(back.GetNumOfObjs(), 2);

    // A parameter key longer than the storage holds is no key; the rest is kept.
    record[0] = 9;
    button.SetButtonStep(record);
    // The slot has five bytes after the length, so a length of 9 would run on into the script key.
    // The key is dropped, while the numbers sit at fixed places in the step and can still be read.
    EXPECT_TRUE(button.GetDataKey().IsEmpty());
    EXPECT_EQ(button.GetButtonMark(), 1);
}

TEST(LayoutObject, DefaultTabControlCarriesItsThreeFieldsInTheExtension) {
    // Here the length byte does count the payload: 0x18 is 24, made of 18 payload bytes on the
    // second line and three 16-bit fields on the third.
    const std::string expected = Hex(
        "41A00000 41200000 42480000 42DC0000 0E 18 00000000 FFFF 0000 00"
        "0000 0000 0000 0201 00000000 0100 FFFFFF00"
        "0000 0000 0000");
    EXPECT_EQ(ToHex(Written(Placed(LayoutObject::kTabControl))), ToHex(expected));
}

TEST(LayoutObject, ColoursAreStoredRedGreenBlueZero) {
    LayoutObject rect = Placed(LayoutObject::kRectangle);
    // In memory the lowest byte of a colour is red, so 0x00332211 is stored as 11 22 33 00. The
    // signed -1 becomes FF.
    rect.SetDrawStyle(DrawStyle{2, -1, 0x00332211, 3, 4, 0x00CCBBAA});
    const std::string bytes = Written(rect);
    // With an empty data key the payload starts at offset 27, and a rectangle's payload is just
    // its 12-byte draw style.
    EXPECT_EQ(ToHex(bytes.substr(27)), "02FF112233000304AABBCC00");
    LayoutObject back(LayoutObject::kField);
    ASSERT_TRUE(ReadRecord(bytes, back, false));
    EXPECT_EQ(back.GetDrawStyle(), rect.GetDrawStyle());
}

TEST(LayoutObject, DefaultsByKind) {
    struct Case {
        unsigned char kind;
        unsigned char storedKind;
        DrawStyle draw;
    };
    const DrawStyle none{1, 0, kColorWhite, 1, 0, kColorWhite};
    const DrawStyle framed{2, 1, kColorBlack, 1, 0, kColorWhite};
    const DrawStyle filled{2, 1, kColorBlack, 2, 0, kColorWhite};
    // Kind 12 is the one case here that the constructor turns into another kind: it becomes kind 1
    // but keeps a draw style of its own, unlike an object made as kind 1.
    const Case cases[] = {
        {1, 1, none},   {2, 2, none},    {3, 3, framed},  {5, 5, framed},
        {6, 6, framed}, {7, 7, framed},  {14, 14, framed}, {16, 16, filled},
        {18, 18, filled}, {19, 19, filled}, {11, 11, DrawStyle{}},
        {12, 1, DrawStyle{2, 1, kColorBlack, 2, 1, 0x00C0C0C0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.kind));
        const LayoutObject object(c.kind);
        EXPECT_EQ(object.objType, c.storedKind);
        EXPECT_EQ(object.flags, LayoutObject::kAnchorLeft | LayoutObject::kAnchorTop);
        EXPECT_EQ(object.portalIndex, -1);
        EXPECT_TRUE(object.GetDataKey().IsEmpty());
        EXPECT_EQ(object.GetDrawStyle(), c.draw);
    }
    const LayoutObject graphic(LayoutObject::kGraphic);
    EXPECT_EQ(graphic.GetPictFormat(), 27);
    EXPECT_EQ(graphic.GetMixColor(), 0u);
    const LayoutObject portal(LayoutObject::kPortal);
    EXPECT_EQ(portal.GetPortalReserved(), KUnknown);
    EXPECT_EQ(portal.GetPortalTableKey(), KUnknown);
    EXPECT_EQ(portal.GetNumOfRows(), 1);
    EXPECT_EQ(portal.GetAltFillStyle(), (FillStyle{1, 0, kColorWhite}));
    EXPECT_EQ(LayoutObject(LayoutObject::kExternal).GetExternalFlags(), 1);
}

TEST(LayoutObject, StoredTabControlWithShortExtensionLeavesItsFieldsAlone) {
    LayoutObject tab = Placed(LayoutObject::kTabControl);
    tab.SetDefaultVisPanelIndex(3);
    tab.SetTabWidthModifier(-7);
    tab.SetCurVisPanelIndex(2);
    std::string bytes = Written(tab);
    // L 18 holds only the payload; L 20 and 22 carry the first one and two fields.
    const struct {
        unsigned char length;
        // Each field takes two bytes, so length 22 leaves 22 - 18 = 4 bytes, enough for 3 and -7
        // but not for the current panel, which reads as 0. Length 0 is read like 18: the payload
        // is still there.
        int16_t defaultPanel, widthModifier, current;
    } cases[] = {{18, 0, 0, 0}, {0, 0, 0, 0}, {20, 3, 0, 0}, {22, 3, -7, 0}, {24, 3, -7, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.length));
        // Cuts off the six extension bytes; the loop then puts back as many as the length under
        // test announces.
        std::string stored = bytes.substr(0, bytes.size() - 6);
        stored[17] = char(c.length);
        // The test against 18 keeps the unsigned subtraction from wrapping at length 0. A wrapped
        // count would append the whole extension, and the record would not be consumed to its end.
        const unsigned fields = c.length > 18 ? (c.length - 18u) : 0u;
        stored += bytes.substr(bytes.size() - 6, fields);
        LayoutObject back(LayoutObject::kTabControl);
        bool consumed = false;
        ASSERT_TRUE(ReadRecord(stored, back, false, &consumed));
        EXPECT_TRUE(consumed);
        EXPECT_EQ(back.GetDefaultVisPanelIndex(), c.defaultPanel);
        EXPECT_EQ(back.GetTabWidthModifier(), c.widthModifier);
        EXPECT_EQ(back.GetCurVisPanelIndex(), c.current);
        EXPECT_EQ(back.mSavedExcessBytes, 0);
    }
}

TEST(LayoutObject, ReadingWithResetClearsTheSelectionAndShowsTheDefaultPanel) {
    LayoutObject tab = Placed(LayoutObject::kTabControl);
    tab.flags |= LayoutObject::kSelected;
    tab.SetDefaultVisPanelIndex(1);
    tab.SetCurVisPanelIndex(4);
    const std::string bytes = Written(tab);
    // The same record is read twice, differing only in the reset argument. Without reset the
    // stored panel 4 and the selection survive; with it the current panel is taken from the
    // default, 1.
    LayoutObject kept(LayoutObject::kTabControl), reset(LayoutObject::kTabControl);
    ASSERT_TRUE(ReadRecord(bytes, kept, false));
    ASSERT_TRUE(ReadRecord(bytes, reset, true));
    EXPECT_TRUE(kept.flags & LayoutObject::kSelected);
    EXPECT_EQ(kept.GetCurVisPanelIndex(), 4);
    EXPECT_FALSE(reset.flags & LayoutObject::kSelected);
    EXPECT_EQ(reset.GetCurVisPanelIndex(), 1);
}

TEST(LayoutObject, TabPanelExtensionsOfFortyAndFiftySixKeepNothing) {
    const std::string base = Written(Placed(LayoutObject::kTabPanel));
    ASSERT_EQ(static_cast<unsigned char>(base[17]), 20);
    const struct {
        unsigned length;
        // A panel's payload is 20 bytes and up to 16 more are kept: 52 has 32 extra and keeps 16,
        // 30 keeps its 10. Lengths 40 and 56 are exceptions that keep nothing, though 20 and 36
        // extra bytes would otherwise fill the 16. A length of 10 still reads the full payload.
        unsigned kept;
    } cases[] = {{40, 0}, {56, 0}, {52, 16}, {36, 16}, {30, 10}, {20, 0}, {10, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        std::string stored = base;
        stored[17] = char(c.length);
        // Fills each extra byte with 0x40 plus its place in the payload, so the first is 0x54 and
        // a byte kept from the wrong place shows up in the check below.
        for (unsigned i = 20; i < std::max(c.length, 20u); ++i) stored.push_back(char(0x40 + i));
        LayoutObject back(LayoutObject::kTabPanel);
        bool consumed = false;
        ASSERT_TRUE(ReadRecord(stored, back, false, &consumed));
        EXPECT_TRUE(consumed);
        EXPECT_EQ(back.mSavedExcessBytes, c.kept);
        for (unsigned i = 0; i < c.kept; ++i) EXPECT_EQ(back.Area()[i], 0x40 + 20 + i);
    }
}

TEST(LayoutObject, PortalWithoutExtensionReadsItsFirstKeyAsUnknown) {
    LayoutObject portal = Placed(LayoutObject::kPortal);
    // The key has length 3 and takes four bytes when stored, its length byte included, which is
    // the 4 expected at offset 17.
    HBSerialKey<5> key{std::in_place, 3, 2, 0x81, 0x22};
    ASSERT_TRUE(portal.SetPortalReserved(key));
    const std::string bytes = Written(portal);
    EXPECT_EQ(static_cast<unsigned char>(bytes[17]), 4);
    LayoutObject back(LayoutObject::kPortal);
    ASSERT_TRUE(ReadRecord(bytes, back, false));
    EXPECT_EQ(back.GetPortalReserved(), key);

    std::string bare = bytes.substr(0, bytes.size() - 4);
    bare[17] = 0;
    ASSERT_TRUE(portal.SetPortalReserved(KNull));
    LayoutObject read(LayoutObject::kPortal);
    // The target holds a real key beforehand, so KUnknown afterwards shows that the read replaces
    // the old value even when there is no extension.
    ASSERT_TRUE(read.SetPortalReserved(key));
    ASSERT_TRUE(ReadRecord(bare, read, false));
    EXPECT_EQ(read.GetPortalReserved(), KUnknown);

    // A key that claims more bytes than the extension holds fails the read.
    std::string claims = bytes;
    // Four bytes from the end is the length byte of the stored key; 9 cannot fit into an extension
    // of 4.
    claims[bytes.size() - 4] = 9;
    LayoutObject bad(LayoutObject::kPortal);
    EXPECT_FALSE(ReadRecord(claims, bad, false));
}

TEST(LayoutObject, TextKeepsTwentyTwoOfThirtyTrailingBytes) {
    std::string stored = Written(Placed(LayoutObject::kText));
    // Text counts only trailing bytes in the length, so 30 here means 30 extra bytes behind the
    // payload.
    stored[17] = 30;
    for (int i = 0; i < 30; ++i) stored.push_back(char(i + 1));
    LayoutObject back(LayoutObject::kText);
    bool consumed = false;
    ASSERT_TRUE(ReadRecord(stored, back, false, &consumed));
    EXPECT_TRUE(consumed);
    EXPECT_EQ(back.mSavedExcessBytes, 22);
    const std::string again = Written(back);
    EXPECT_EQ(static_cast<unsigned char>(again[17]), 22);
    // Writing announces what was kept, not what was once read: the length becomes 22 and the last
    // 30 - 22 = 8 bytes are gone, with the rest unchanged.
    EXPECT_EQ(again, stored.substr(0, 17) + char(22) + stored.substr(18, stored.size() - 18 - 8));
}

TEST(LayoutObject, StoredFlagsZeroReadsAnchoredLeftAndTop) {
    const struct {
        // The two anchor bits 0x30000000 are stored inverted and the other bits as they are. So
        // 0xC0000000 reads as 0xF0000000, and 0x10000001 loses one anchor bit and gains the other,
        // giving 0x20000001.
        uint32_t stored, read;
    } cases[] = {{0, 0x30000000}, {0x30000000, 0}, {0x10000001, 0x20000001}, {0xC0000000, 0xF0000000}};
    for (const auto& c : cases) {
        std::string bytes = Written(Placed(LayoutObject::kHitBox));
        // Overwrites the four flag bytes, most significant first.
        for (int i = 0; i < 4; ++i) bytes[18 + i] = char(c.stored >> (24 - 8 * i));
        LayoutObject back(LayoutObject::kHitBox);
        ASSERT_TRUE(ReadRecord(bytes, back, false));
        EXPECT_EQ(back.flags, c.read) << std::hex << c.stored;
    }
}

TEST(LayoutObject, OverlongKeysAndShortRecordsFailTheRead) {
    const std::string field = Written(Placed(LayoutObject::kField));
    std::string longData = field;
    // Each replacement swaps the single 00 of an empty key for a longer key, at the data key, the
    // value list key and the library key in turn. Keys hold at most five bytes, so 6 and 7 have to
    // be refused.
    longData.replace(26, 1, Hex("06 010203040506"));
    std::string longList = field;
    longList.replace(longList.size() - 1, 1, Hex("07 01020304050607"));
    LayoutObject graphic = Placed(LayoutObject::kGraphic);
    std::string longLibrary = Written(graphic);
    longLibrary.replace(27, 1, Hex("06 010203040506"));
    for (const std::string& bytes : {longData, longList, longLibrary}) {
        LayoutObject back(LayoutObject::kField);
        EXPECT_FALSE(ReadRecord(bytes, back, false));
        EXPECT_LE(back.GetDataKey().Length(), 5u);
    }
    // Cuts the record after 0 to 41 of its 42 bytes. Not one of these prefixes may pass as a whole
    // record.
    for (size_t cut = 0; cut < field.size(); ++cut) {
        LayoutObject back(LayoutObject::kField);
        EXPECT_FALSE(ReadRecord(field.substr(0, cut), back, false)) << cut;
    }
    // A stream that has failed already is not read.
    BufferSwapIStream failed(field.data(), field.data() + field.size());
    // The bytes behind this stream form a complete record, so only the fail bit can make the read
    // return false. The object keeps its kind.
    failed.GetIStream().setstate(std::ios_base::failbit);
    LayoutObject untouched(LayoutObject::kText);
    EXPECT_FALSE(untouched.Read(failed, false));
    EXPECT_EQ(untouched.objType, LayoutObject::kText);
}

// Random members and random trailing bytes for every kind: what is stored comes back, and
// trailing bytes are kept up to the kind's maximum.
TEST(LayoutObject, EveryKindRoundTripsWithTrailingBytes) {
    // The seed is fixed and the generator's sequence is set by the C++ standard, so a failing
    // round can be repeated. Adding or removing a call to random shifts the values that follow.
    const unsigned seed = 20261219;
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    auto byte = [&] { return static_cast<unsigned char>(random()); };
    for (int round = 0; round < 40; ++round) {
        for (unsigned char kind : kAllKinds) {
            SCOPED_TRACE("kind " + std::to_string(kind) + " round " + std::to_string(round));
            LayoutObject object(kind);
            // The cast to int comes before the subtraction because the generator's result is
            // unsigned and would wrap below 500. Whole numbers and quarters are exact in a float,
            // so sizes survive being stored as edges and taken apart again.
            object.mBoundsRect = CoordRect(CoordPoint(float(int(random() % 2000) - 500), float(random() % 3000)),
                                           CoordSize(float(random() % 800), float(random() % 600) / 4));
            object.flags = random();
            object.portalIndex = int16_t(random());
            object.rotation = int16_t(random() % 4 * 900);
            HBSerialKey<5> key{std::in_place, 0};
            key.SetSerialKeyValue(random() % 100000);
            object.SetDataKey(key);
            for (size_t i = 0; i < LayoutObject::kAreaSize; ++i) object.Area()[i] = byte();
            // Keys held in the area are kept to five bytes.
            HBSerialKey<5> small{std::in_place, 0};
            small.SetSerialKeyValue(random() % 5000);
            // The random fill also hits the length bytes of keys in the area, and a length over
            // five would make the read fail. The keys are therefore set after the fill.
            if (kind == LayoutObject::kField) {
                DBFieldSpec spec(small, small, short(random() % 50));
                object.SetFieldSpec(spec);
                object.SetValueListKey(small);
            }
            if (kind == LayoutObject::kGraphic || kind == LayoutObject::kView) object.SetLibraryKey(small);
            if (kind == LayoutObject::kPortal) {
                object.SetPortalReserved(small);
                object.SetPortalTableKey(small);
            }
            // With no saved bytes the length byte of the plain record is the kind's base length,
            // on which the cases below build.
            object.mSavedExcessBytes = 0;
            const std::string plain = Written(object);

            // Asks by the object's own kind, not the loop's, since the constructor may have
            // changed it, as it does for 12.
            const unsigned most = LayoutObject::MaxExcessBytes(object.objType);
            const unsigned base = static_cast<unsigned char>(plain[17]);
            // Tries both sides of the limit. For a kind that keeps nothing the list comes to 0, 0,
            // 0, 1 and 9.
            for (unsigned extra : {0u, most ? most - 1 : 0u, most, most + 1, most + 9}) {
                // A portal's extension is read as its first key, so random bytes behind it are no
                // mere trailing bytes.
                if (object.objType == LayoutObject::kPortal && extra > 0) continue;
                // The length has a single byte in the record and could not express more than 255.
                if (base + extra > 255) continue;
                const bool panelSkip = object.objType == LayoutObject::kTabPanel && (base + extra == 40 || base + extra == 56);
                std::string stored = plain;
                stored[17] = char(base + extra);
                std::string tail;
                for (unsigned i = 0; i < extra; ++i) tail.push_back(char(byte()));
                stored += tail;
                LayoutObject back(object.objType);
                bool consumed = false;
                ASSERT_TRUE(ReadRecord(stored, back, false, &consumed)) << extra;
                EXPECT_TRUE(consumed);
                const unsigned kept = panelSkip ? 0 : std::min(extra, most);
                EXPECT_EQ(back.mSavedExcessBytes, kept);
                EXPECT_EQ(back.objType, object.objType);
                EXPECT_EQ(back.flags, object.flags);
                EXPECT_EQ(back.portalIndex, object.portalIndex);
                EXPECT_EQ(back.rotation, object.rotation);
                EXPECT_EQ(back.GetDataKey(), object.GetDataKey());
                EXPECT_TRUE(back.mBoundsRect == object.mBoundsRect);
                if (object.HasDrawStyle()) {
                    EXPECT_EQ(back.GetDrawStyle(), object.GetDrawStyle());
                }
                // The expected record is the plain one with the kept part of the tail and a length
                // to match. Comparing whole records also covers the area bytes, which have no
                // checks of their own above.
                std::string expected = plain;
                expected[17] = char(base + kept);
                expected += tail.substr(0, kept);
                EXPECT_EQ(ToHex(Written(back)), ToHex(expected));
            }
        }
    }
}

TEST(LayoutObject, CopiesShareNoCachesButCarryTheScrollPosition) {
    LayoutObject object = Placed(LayoutObject::kPortal);
    const IndexedCoord scroll{{1, 2, 3}};
    object.SetScrollSettings(&scroll);
    LayoutObject copy(object);
    ASSERT_NE(copy.GetScrollSettings(), nullptr);
    // A copy holds equal settings at another address, so dropping them in one object leaves the
    // other's alone.
    EXPECT_NE(copy.GetScrollSettings(), object.GetScrollSettings());
    EXPECT_EQ(*copy.GetScrollSettings(), scroll);
    EXPECT_EQ(Written(copy), Written(object));

    LayoutObject assigned(LayoutObject::kText);
    assigned = object;
    EXPECT_EQ(*assigned.GetScrollSettings(), scroll);
    // Self-assignment must not drop the scroll settings before they have been copied.
    assigned = assigned;
    EXPECT_EQ(*assigned.GetScrollSettings(), scroll);
    assigned.ResetScrollSettings();
    EXPECT_EQ(assigned.GetScrollSettings(), nullptr);

    LayoutObject tab(LayoutObject::kTabControl), shown(LayoutObject::kTabControl);
    shown.SetCurVisPanelIndex(5);
    shown.volatileFlags = LayoutObject::kVolatileDisplayRect;
    // Takes over what is shown rather than what is laid out: the current panel and the volatile
    // flags.
    tab.CopyVolatileSettings(shown);
    EXPECT_EQ(tab.GetCurVisPanelIndex(), 5);
    EXPECT_EQ(tab.volatileFlags, LayoutObject::kVolatileDisplayRect);

    object.Flush();
    EXPECT_EQ(object.GetScrollSettings(), nullptr);
}

}  // namespace
}  // namespace Quarn
