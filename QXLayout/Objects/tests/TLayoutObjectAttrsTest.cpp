#include "QXLayout/Objects/TLayoutObjectAttrs.h"

#include <gtest/gtest.h>

#include <span>
#include <string>

#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Sessions/DBResource.h"
#include "HBAM/Streams/HBCharStreams.h"
#include "QXLayout/Objects/LayoutObject.h"
#include "QXLayout/Formatting/RuntimeCFCondition.h"
#include "QXLayout/tests/LayoutStoreSupport.h"
#include "QXLayout/tests/LayoutTestSupport.h"
#include "Support/Locale/International.h"
#include "Support/Locale/Locale.h"

namespace Quarn {
namespace {

using LayoutTest::Hex;
using LayoutTest::ToHex;

std::string StoredForm(const TLayoutObjectAttrs& attrs, const LayoutObject& object) {
    StringSwapStream out;
    EXPECT_TRUE(attrs.Write(object, out));
    return out.str();
}

size_t BaseSize(const TLayoutObjectAttrs& attrs) {
    StringSwapStream out;
    attrs.textFormat.Write(out);
    out.PutSwapped(attrs.fontHeight);
    attrs.paraStyle.Write(out, true);
    return out.str().size();
}

TLayoutObjectAttrs Defaults(Locale::Type type = Locale::kEnglish) {
    TLayoutObjectAttrs attrs;
    attrs.Init(Locale(type), 3, 14);
    return attrs;
}

// Which parts are stored follows the object: the styles with the test word's bit 3 (or
// always for a field), the tail for a field only.
TEST(TLayoutObjectAttrs, StoredPartsFollowTheObject) {
    const TLayoutObjectAttrs attrs = Defaults();
    const size_t base = BaseSize(attrs);
    struct Case {
        const char* name;
        unsigned char kind;
        void (*mark)(LayoutObject&);
    };
    const Case cases[] = {
        {"text", 1, [](LayoutObject& o) { o.SetTextFlags(LayoutObject::kTextMergeFields); }},
        {"tab panel", 16, [](LayoutObject& o) { o.SetTextFlags(0x0008); }},
        {"tab control", 14, [](LayoutObject& o) { o.SetTabFlags(0x0008); }},
        {"graphic", 2, [](LayoutObject& o) { o.SetMixColor(0x00080000); }},
        {"portal", 11, [](LayoutObject& o) { o.SetAltFillStyle(FillStyle{1, 0, 0x00080000}); }},
        {"group", 8, [](LayoutObject& o) { o.GroupReserved5()[0] = 0x08; }},
        {"group end", 9, [](LayoutObject& o) { o.GroupReserved5()[0] = 0x08; }},
        {"view", 13, [](LayoutObject& o) { o.Area()[8 + 14] = 0x08; }},
        {"web viewer", 18, [](LayoutObject& o) { o.Area()[8 + 14] = 0x08; }},
        {"chart", 19, [](LayoutObject& o) { o.Area()[8 + 14] = 0x08; }},
        {"rectangle", 5, [](LayoutObject& o) { o.Area()[22] = 0x08; }},
        {"line", 3, [](LayoutObject& o) { o.Area()[22] = 0x08; }},
        {"filler", 10, [](LayoutObject& o) { o.Area()[22] = 0x08; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LayoutObject object(c.kind);
        // A new portal's alternate rows are white, whose blue has bit 3 set.
        if (c.kind == LayoutObject::kPortal) {
            EXPECT_EQ(StoredForm(attrs, object).size(), base + 208);
            object.SetAltFillStyle(FillStyle{1, 0, 0x00F7FFFF});
        }
        EXPECT_EQ(StoredForm(attrs, object).size(), base);
        c.mark(object);
        EXPECT_EQ(StoredForm(attrs, object).size(), base + 58 + 90 + 60);
        // Neighbouring bits do not count.
        object.Init(c.kind);
        for (unsigned char& b : std::span(object.Area(), LayoutObject::kAreaSize)) b = 0xF7;
        if (c.kind == LayoutObject::kGraphic) object.SetMixColor(0xFFF7FFFF);
        if (c.kind == LayoutObject::kPortal) object.SetAltFillStyle(FillStyle{1, 0, 0xFFF7FFFF});
        if (c.kind == LayoutObject::kTabControl) object.SetTabFlags(0xFFF7);
        EXPECT_EQ(StoredForm(attrs, object).size(), base);
    }
    const LayoutObject field(LayoutObject::kField);
    const std::string stored = StoredForm(attrs, field);
    ASSERT_EQ(stored.size(), base + 208 + 21);
    // The tail: picture format, borders, the draw style and the line style as held.
    EXPECT_EQ(ToHex(stored.substr(base + 208)), ToHex(Hex("0005 00 0201 00000000 0100 FFFFFF00 0701 00000000")));
}

TEST(TLayoutObjectAttrs, StylesHaveTheirStoredLayout) {
    TLayoutObjectAttrs attrs = Defaults();
    TNumericStyle& n = attrs.numFormat;
    n.flags = 0x1234;
    n.charStyle = 0x56;
    n.negativeStyle = 0x78;
    n.currencySymbol.Set(u"EUR", 3);
    n.thousandsSep = u'\'';
    n.decimalPoint = u',';
    n.negativeColor = 0x00112233;
    n.decimalDigits = -3;
    n.trueString.Set(u"Wahr", 4);
    n.falseString.Set(u"Nicht wahr", 10);  // cut to eight units
    StringSwapStream out;
    n.Write(out);
    EXPECT_EQ(ToHex(out.str()), ToHex(Hex("1234 56 78 0045 0055 0052 0000 0000 0000 0027 002C 33221100 FFFD"
                                          "0057 0061 0068 0072 0000 0000 0000 0000"
                                          "004E 0069 0063 0068 0074 0020 0077 0061")));

    TDateStyle& d = attrs.dateFormat;
    d = TDateStyle();
    d.format = 1;
    d.monthStyle = 1;
    d.separator = u'.';
    d.element[0] = 300;  // only the low byte is stored
    d.element[1] = 4;
    d.elementSep[4].Set(u"!", 1);
    StringSwapStream date;
    d.Write(date);
    ASSERT_EQ(date.str().size(), TDateStyle::kStoredSize);
    EXPECT_EQ(ToHex(date.str().substr(0, 10)), "010001000" "02E2C040000");
    TDateStyle back;
    back.Read(date);
    EXPECT_EQ(back.element[0], 44);
    EXPECT_EQ(back.elementSep[4].Length(), 1u);

    StringSwapStream time;
    attrs.timeFormat.Write(time);
    EXPECT_EQ(time.str().size(), TTimeStyle::kStoredSize);
}

TEST(TLayoutObjectAttrs, RoundTripsWithTheObjectItWasWrittenWith) {
    TLayoutObjectAttrs attrs = Defaults(Locale::kGerman);
    attrs.textFormat.mFace = CharacterStyle::kFaceBold;
    attrs.fontHeight = -9;
    attrs.paraStyle.mTabs.push_back(ParagraphStyle::TabInfo{Coord(36), 3, u'.', 0});
    attrs.graphicFormat = 0x0102;
    attrs.fieldBorders = TLayoutObjectAttrs::kBorderTop | TLayoutObjectAttrs::kBorderBetweenReps;
    attrs.drawFormat = DrawStyle{3, -1, 0x00102030, 2, 4, 0x00405060};
    attrs.altLineStyle = LineStyle{5, 2, 0x00ABCDEF};
    for (unsigned char kind : {0, 1, 5}) {
        LayoutObject object(kind);
        object.SetTextFlags(kind == 1 ? LayoutObject::kTextMergeFields : 0);
        const std::string stored = StoredForm(attrs, object);
        BufferSwapIStream in(stored.data(), stored.data() + stored.size());
        TLayoutObjectAttrs back;
        back.Init(Locale(Locale::kJapanese), 0, 0);
        ASSERT_TRUE(back.Read(object, in));
        EXPECT_EQ(in.GetIStream().peek(), std::char_traits<char>::eof());
        EXPECT_EQ(StoredForm(back, object), stored);
        if (kind != 5) {
            EXPECT_EQ(back.numFormat, attrs.numFormat);
            EXPECT_EQ(back.timeFormat, attrs.timeFormat);
        }
        if (kind == 0) {
            EXPECT_TRUE(back == attrs);
        }
        // A short value reads what it holds and answers false.
        for (size_t cut : {size_t(0), stored.size() / 2, stored.size() - 1}) {
            BufferSwapIStream part(stored.data(), stored.data() + cut);
            TLayoutObjectAttrs partial = Defaults();
            EXPECT_FALSE(partial.Read(object, part)) << cut;
        }
    }
}

TEST(TLayoutObjectAttrs, DefaultsComeFromTheLocale) {
    const struct {
        Locale::Type type;
        char16_t decimalPoint;
    } cases[] = {{Locale::kEnglish, u'.'}, {Locale::kGerman, u','}, {Locale::kJapanese, u'.'}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.type));
        const Locale locale(c.type);
        const International& rules = *locale;
        const TLayoutObjectAttrs attrs = Defaults(c.type);
        EXPECT_EQ(attrs.textFormat.mFont, 3);
        EXPECT_EQ(attrs.textFormat.mSize, 14);
        EXPECT_EQ(attrs.textFormat.mMask.mBits, 0x7FB7);
        EXPECT_EQ(attrs.paraStyle.mMask.mBits, 0x07BF);
        EXPECT_EQ(attrs.paraStyle.mSpaceLeading.mValue, 1.0f);
        EXPECT_EQ(attrs.paraStyle.mJustification, 1);
        EXPECT_EQ(attrs.numFormat.decimalPoint, c.decimalPoint);
        EXPECT_EQ(attrs.numFormat.thousandsSep, rules.GetThousandsSeparator());
        EXPECT_EQ(attrs.numFormat.flags, rules.IsCurrencyLeading() ? 0x0900 : 0x0100);
        unistring currency = rules.GetCurrencySymbol();
        EXPECT_EQ(attrs.numFormat.currencySymbol.Length(), std::min<size_t>(currency.size(), 6));
        EXPECT_EQ(attrs.numFormat.negativeColor, 0xDDu);
        EXPECT_EQ(attrs.numFormat.decimalDigits, 2);
        EXPECT_EQ(attrs.dateFormat.separator, rules.GetDateSeparator());
        EXPECT_EQ(attrs.dateFormat.monthStyle, rules.MonthLeadingZero() ? 1 : 0);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(attrs.dateFormat.element[i], rules.GetDateElement(i));
        EXPECT_EQ(attrs.timeFormat.flags, rules.AMPMFormat() ? 0x008F : 0x009F);
        EXPECT_EQ(attrs.timeFormat.minsecStyle, 1);
        EXPECT_EQ(attrs.timeFormat.separator, rules.GetTimeSeparator());
        EXPECT_EQ(attrs.graphicFormat, 5);
        EXPECT_EQ(attrs.drawFormat, (DrawStyle{2, 1, 0, 1, 0, 0x00FFFFFF}));
        EXPECT_EQ(attrs.altLineStyle, (LineStyle{7, 1, 0}));
    }
    // The conventions these locales are known by: a leading dollar and yen, a trailing
    // euro; a 24-hour clock in German, AM and PM in English.
    EXPECT_EQ(Defaults(Locale::kEnglish).numFormat.flags, 0x0900);
    EXPECT_EQ(Defaults(Locale::kJapanese).numFormat.flags, 0x0900);
    EXPECT_EQ(Defaults(Locale::kGerman).numFormat.flags, 0x0100);
    EXPECT_EQ(Defaults(Locale::kGerman).timeFormat.flags, 0x009F);
    EXPECT_EQ(Defaults(Locale::kEnglish).timeFormat.flags, 0x008F);
    EXPECT_EQ(Defaults(Locale::kEnglish).numFormat.currencySymbol.mUnits[0], u'$');
}

class StoredAttrs : public LayoutTest::ItemStore {};

TEST_F(StoredAttrs, TrueAndFalseTextsComeFromTheEngineStrings) {
    UniversalPath strings;
    strings.SetCommandLineFormat(CatalogTest::Text(QX_STRS_FILE));
    ASSERT_TRUE(DBResource::OpenResource(strings));
    const TLayoutObjectAttrs attrs = Defaults();
    DBResource::CloseResource();
    EXPECT_EQ(attrs.numFormat.trueString, (UnicharArray<8>{{u'Y', u'e', u's'}}));
    EXPECT_EQ(attrs.numFormat.falseString, (UnicharArray<8>{{u'N', u'o'}}));
}

TEST_F(StoredAttrs, MissingAttributesLeaveTheCallersAndTheCacheFollowsTheKey) {
    LayoutObject field(LayoutObject::kField);
    TLayoutObjectAttrs attrs = Defaults(Locale::kGerman);
    const TLayoutObjectAttrs before = attrs;
    EXPECT_FALSE(field.GetExtendedAttrs(*mList, attrs));  // no data key
    field.MakeDataKey(*mList);
    ASSERT_FALSE(field.GetDataKey().IsEmpty());
    EXPECT_FALSE(field.GetExtendedAttrs(*mList, attrs));  // nothing stored
    EXPECT_TRUE(attrs == before);
    EXPECT_FALSE(field.HasCachedAttrs());

    TLayoutObjectAttrs mine = Defaults();
    mine.fontHeight = 17;
    ASSERT_TRUE(field.SetExtendedAttrs(*mList, mine));
    EXPECT_FALSE(field.HasCachedAttrs());  // writing makes no cache
    LayoutTest::Path key;
    key.Concat(field.GetDataKey(), KFormat);
    EXPECT_EQ(Get(key), StoredForm(mine, field));

    TLayoutObjectAttrs read = Defaults(Locale::kGerman);
    ASSERT_TRUE(field.GetExtendedAttrs(*mList, read));
    EXPECT_TRUE(read == mine);
    EXPECT_TRUE(field.HasCachedAttrs());
    // Served from the cache now, whatever the file holds; a new write updates it.
    Put(key, "x");
    TLayoutObjectAttrs cached;
    ASSERT_TRUE(field.GetExtendedAttrs(*mList, cached));
    EXPECT_EQ(cached.fontHeight, 17);
    mine.fontHeight = 18;
    ASSERT_TRUE(field.SetExtendedAttrs(*mList, mine));
    ASSERT_TRUE(field.GetExtendedAttrs(*mList, cached));
    EXPECT_EQ(cached.fontHeight, 18);
    // A new key drops the cache: its attributes are read from under that key.
    field.SetDataKey(CatalogTest::Serial(4000));
    EXPECT_FALSE(field.HasCachedAttrs());
    TLayoutObjectAttrs other = before;
    EXPECT_FALSE(field.GetExtendedAttrs(*mList, other));
    EXPECT_TRUE(other == before);
    // A short stored value fails and leaves the caller's attributes.
    LayoutObject text(LayoutObject::kText);
    text.SetDataKey(CatalogTest::Serial(12));
    key.Concat(text.GetDataKey(), KFormat);
    Put(key, StoredForm(mine, text).substr(0, 9));
    EXPECT_FALSE(text.GetExtendedAttrs(*mList, other));
    EXPECT_TRUE(other == before);
}

class StoredConditions : public LayoutTest::ItemStore {
protected:
    void SetUp() override {
        LayoutTest::ItemStore::SetUp();
        mObject.SetDataKey(CatalogTest::Serial(9));
        mBase.Concat(mObject.GetDataKey(), KCFConditions);
    }
    void PutCount(const std::string& bytes) {
        LayoutTest::Path key;
        key.Concat(mBase, KCount);
        Put(key, bytes);
    }
    void PutCondition(uint16_t i, uint16_t options, uint32_t fillColor) {
        RuntimeCFCondition condition;
        condition.mOptions = options;
        condition.mByte = static_cast<uint8_t>(i);
        condition.mFill.fillColor = fillColor;
        StringSwapStream out;
        ASSERT_TRUE(condition.Write(out));
        LayoutTest::Path key;
        key.Concat(mBase, HBInt16Key(i), KFormat);
        Put(key, out.str());
    }

    LayoutObject mObject{LayoutObject::kField};
    LayoutTest::Path mBase;
};

TEST_F(StoredConditions, ACountOfZeroOrNoneGivesNoConditions) {
    std::vector<RefCountedObjPtr<RuntimeCFCondition>> out;
    EXPECT_TRUE(mObject.GetRuntimeCFConditions(*mList, out));
    EXPECT_TRUE(out.empty());
    for (const std::string& count : {Hex("0000"), Hex("01"), Hex("000100")}) {
        LayoutObject object(LayoutObject::kText);
        object.SetDataKey(mObject.GetDataKey());
        PutCondition(0, 1, 0);
        PutCount(count);
        out.push_back(new RuntimeCFCondition);
        EXPECT_TRUE(object.GetRuntimeCFConditions(*mList, out)) << ToHex(count);
        EXPECT_TRUE(out.empty());
    }
}

TEST_F(StoredConditions, AMissingConditionEndsTheListWithFalse) {
    PutCount(Hex("0003"));
    PutCondition(0, RuntimeCFCondition::kActive, 0x00010203);
    PutCondition(2, RuntimeCFCondition::kActive, 0x00040506);
    std::vector<RefCountedObjPtr<RuntimeCFCondition>> out;
    EXPECT_FALSE(mObject.GetRuntimeCFConditions(*mList, out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]->mFill.fillColor, 0x00010203u);
    EXPECT_EQ(out[0]->GetCalculation(), nullptr);  // no formula can be loaded yet
    // Nothing was cached: the list is read again once whole.
    PutCondition(1, 0, 0x00070809);
    ASSERT_TRUE(mObject.GetRuntimeCFConditions(*mList, out));
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[1]->mByte, 1);
    EXPECT_EQ(out[2]->mFill.fillColor, 0x00040506u);
    // The stored fill is held: its colour as the bytes red, green, blue, 0.
    LayoutTest::Path key;
    key.Concat(mBase, HBInt16Key(2), KFormat);
    EXPECT_EQ(ToHex(Get(key).substr(Get(key).size() - 12)), "000000000000000006050400");
}

TEST_F(StoredConditions, ConditionsHandedOutOutliveAFlush) {
    PutCount(Hex("0001"));
    PutCondition(0, RuntimeCFCondition::kActive | RuntimeCFCondition::kApplySize, 0x00FF0000);
    std::vector<RefCountedObjPtr<RuntimeCFCondition>> out;
    ASSERT_TRUE(mObject.GetRuntimeCFConditions(*mList, out));
    ASSERT_EQ(out.size(), 1u);
    RefCountedObjPtr<RuntimeCFCondition> held = out[0];
    out.clear();
    mObject.Flush();
    EXPECT_EQ(held->GetRefCount(), 1);
    EXPECT_EQ(held->mFill.fillColor, 0x00FF0000u);
    // Read again after the flush: a new condition from the same stored record.
    ASSERT_TRUE(mObject.GetRuntimeCFConditions(*mList, out));
    EXPECT_NE(out[0].Get(), held.Get());
    EXPECT_EQ(out[0]->mOptions, held->mOptions);
}

class RuntimeConditions : public LayoutTest::ItemStore {};

TEST_F(RuntimeConditions, StartPlainAndHoldTheirFormula) {
    RefCountedObjPtr<RuntimeCFCondition> condition(new RuntimeCFCondition);
    EXPECT_EQ(condition->mOptions, 0);
    EXPECT_EQ(condition->mTextStyle.mSize, 12);
    EXPECT_EQ(condition->mTextStyle.mColor.mPixel, CharacterStyle::kColor_Black);
    EXPECT_EQ(condition->GetCalculation(), nullptr);
    // The calculation is shared with whoever else holds it.
    RefCountedObjPtr<DBCalcFormula> calc(new DBCalcFormula(*mUser));
    condition->SetCalculation(calc);
    EXPECT_EQ(condition->GetCalculation(), calc.Get());
    EXPECT_EQ(calc->GetRefCount(), 2);
    condition = nullptr;
    EXPECT_EQ(calc->GetRefCount(), 1);
}

TEST(RuntimeCFCondition, AppliesItsChangesByOption) {
    RuntimeCFCondition condition;
    condition.mTextStyle.mFont = 7;
    condition.mTextStyle.mSize = 0;
    condition.mTextStyle.mFace = CharacterStyle::kFaceItalic;
    condition.mTextStyle.mColor.mPixel = 0x11223344;
    condition.mFill.fillColor = 0x00ABCDEF;
    const struct {
        uint16_t options;
        int16_t font, size;
        uint32_t color;
        uint16_t mask;
        int8_t fillPat;
        uint32_t fill;
    } cases[] = {
        {0, 1, 10, 0xFF, 0x3FB0, 1, 0},
        {RuntimeCFCondition::kApplyFont, 7, 10, 0xFF, 0x3FB1, 1, 0},
        {RuntimeCFCondition::kApplySize, 1, 0, 0xFF, 0x3FB0, 1, 0},
        {RuntimeCFCondition::kApplyTextColor, 1, 10, 0x11223344, 0x3FB4, 1, 0},
        {RuntimeCFCondition::kApplyFillColor, 1, 10, 0xFF, 0x3FB0, 2, 0x00ABCDEF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        condition.mOptions = c.options;
        CharacterStyle style;
        style.mFont = 1;
        style.mSize = 10;
        style.mFace = CharacterStyle::kFaceBold;
        style.mMask.mBits = CharacterStyle::kMaskSize;
        DrawStyle draw{2, 1, 0, 1, 0, 0};
        condition.ApplyTo(style, draw);
        EXPECT_EQ(style.mFont, c.font);
        EXPECT_EQ(style.mSize, c.size);
        EXPECT_EQ(style.mColor.mPixel, c.color);
        EXPECT_EQ(style.mFace, CharacterStyle::kFaceBold | CharacterStyle::kFaceItalic);
        EXPECT_EQ(style.mMask.mBits, c.mask | (c.options == RuntimeCFCondition::kApplySize ? 0 : CharacterStyle::kMaskSize));
        EXPECT_EQ(draw.fillPat, c.fillPat);
        EXPECT_EQ(draw.fillColor, c.fill);
    }
}

}  // namespace
}  // namespace Quarn
