// Validating entries: the checks a value passes when written into a field (type, range,
// value list, length, uniqueness and existence, the validation calculation) and the
// checks a held record passes at commit; failures reach the caller's handler, which may
// clear them.

#include <gtest/gtest.h>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldError.h"
#include "DBEngine/Fields/tests/FieldTestSupport.h"
#include "DBEngine/ValueLists/DBValueList.h"
#include "DBEngine/Values/DBData.h"
#include "DBEngine/Values/tests/ValueTestSupport.h"
#include "Support/Runtime/RefCountedObj.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextBuffer.h"

namespace Quarn {
namespace {

using ValueTest::U;

// An error handler that records every error it is handed and clears it when told to.
class ScriptedHandler : public InteractiveErrorHandler {
public:
    void Process(Error& error) override {
        mSeen.push_back(error.Code());
        DBFieldError field(0);
        if (field.Retrieve(error)) mFields.push_back(field.GetFieldSpec());
        if (mClear) error = Error();
    }
    bool mClear = false;
    std::vector<int> mSeen;
    std::vector<DBFieldSpec> mFields;
};

// A value-list engine whose lists hold the values a test gives, one list for every key.
class ScriptedValueLists : public DBValueListEngine {
public:
    class Iter : public DBValueListIter {
    public:
        explicit Iter(const std::set<std::u16string>& values) : mValues(values) {}
        bool IsValuePresent(const TextBuffer& value) const override {
            const unsigned long n = value.GetLength();
            const std::u16string units =
                n ? std::u16string(reinterpret_cast<const char16_t*>(value.GetPointer(0, n)), n) : std::u16string();
            return mValues.count(units) != 0;
        }
        const std::set<std::u16string>& mValues;
    };

    ScriptedValueLists() { mPrevious = Install(this); }
    ~ScriptedValueLists() override { Install(mPrevious); }
    DBError MakeIter(const DBValueList& list, const DBCursor&, const HBSerialKey<5>&, DBDataType, const Locale&, bool,
                     bool, std::unique_ptr<DBValueListIter>& iter) override {
        mLists.push_back(list.GetKey().GetSerialKeyValue());
        if (mRefuse) return mRefuse;
        iter = std::make_unique<Iter>(mValues);
        return 0;
    }

    std::set<std::u16string> mValues;
    int mRefuse = 0;
    std::vector<uint64_t> mLists;

private:
    DBValueListEngine* mPrevious;
};

class Validation : public FieldTest::FieldFile {
protected:
    // A field of the table with its definition stored, and the field object on it.
    std::unique_ptr<DBField> Field(uint64_t n, DBDataType type, unsigned long validation, unsigned long options = 0) {
        FieldTest::Definition definition;
        definition.mData = type;
        definition.mValidation = validation;
        definition.mOptions = options;
        StoreField(n, definition);
        return std::make_unique<DBField>(*mCatalog, FieldKey(n));
    }
    void PutText(uint64_t n, const HBAbstractKey& word, const char* text) {
        HBPosition root, node;
        ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        node.SetAnchor(root, NodePath(Table(), FieldKey(n)));
        node.Put(word, CatalogTest::Text(text));
        node.Disassociate();
        mUser->NotifyCatalogChange(NodePath(Table(), FieldKey(n)), true);
    }
    DBData Value(const std::u16string& text, DBDataType type) {
        DBData value;
        EXPECT_EQ(0, value.SetAsText(U(text), mUser->GetLocale(), type));
        return value;
    }
    static DBFieldSpec Spec(uint64_t n, short repetition = 1) {
        return DBFieldSpec(Table(), FieldKey(n), repetition);
    }

    DBRecordCursor mCursor;
    ScriptedHandler mHandler;
};

// Both ends of a range belong to it; the bounds are read as the field's type.
TEST_F(Validation, RangeEndsAreInside) {
    struct Case {
        DBDataType type;
        const char* min;
        const char* max;
        std::u16string value;
        int expected;
    };
    const Case cases[] = {
        {kDBNumber, "1", "10", u"1", 0},    {kDBNumber, "1", "10", u"10", 0},
        {kDBNumber, "1", "10", u"0", 503},  {kDBNumber, "1", "10", u"11", 503},
        {kDBNumber, "1", "10", u"9.5", 0},  {kDBNumber, "1", "10", u"10.01", 503},
        {kDBNumber, "-5", "5", u"-5", 0},   {kDBNumber, "-5", "5", u"-6", 503},
        {kDBText, "b", "d", u"b", 0},       {kDBText, "b", "d", u"d", 0},
        {kDBText, "b", "d", u"a", 503},     {kDBText, "b", "d", u"e", 503},
        {kDBDate, "1/1/2020", "12/31/2020", u"1/1/2020", 0},
        {kDBDate, "1/1/2020", "12/31/2020", u"12/31/2020", 0},
        {kDBDate, "1/1/2020", "12/31/2020", u"12/31/2019", 503},
        {kDBDate, "1/1/2020", "12/31/2020", u"1/1/2021", 503},
    };
    uint64_t n = 1;
    for (const Case& c : cases) {
        const auto field = Field(n, c.type, DBField::kInRange);
        PutText(n, KMinValue, c.min);
        PutText(n, KMaxValue, c.max);
        mHandler.mSeen.clear();
        const DBData value = Value(c.value, c.type);
        const DBError error = mCursor.ValidateFieldOptions(value, *field, Spec(n), &mHandler);
        EXPECT_EQ(c.expected, error.Code()) << c.min << ".." << c.max << " type " << c.type;
        EXPECT_EQ(c.expected ? std::vector<int>{c.expected} : std::vector<int>{}, mHandler.mSeen);
        ++n;
    }
}

// The maximum length counts user-perceived characters as ICU's character break iterator
// finds them, not code units.
TEST_F(Validation, MaximumLengthCountsGraphemesLikeIcu) {
    const std::u16string texts[] = {
        u"abc",
        u"e\u0301a\u0301o",                      // three letters with combining accents: 5 units
        u"a\u0308\u0301b",                       // two marks on one letter, then a plain one
        u"\u1100\u1161\u11A8\u1100",             // Hangul jamo: one syllable and a lead
        u"a\r\nb",                               // CR LF is one
        u"\U00010400\U00010401",                 // two characters outside the BMP
    };
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    ASSERT_TRUE(U_SUCCESS(status));
    const auto field = Field(1, kDBText, DBField::kMaxLength);
    for (const std::u16string& text : texts) {
        const icu::UnicodeString icuText(text.data(), int32_t(text.size()));
        breaks->setText(icuText);
        unsigned long graphemes = 0;
        for (int32_t at = breaks->next(); at != icu::BreakIterator::DONE; at = breaks->next()) ++graphemes;
        const DBData value = Value(text, kDBText);
        const std::string shown = std::to_string(text.size()) + " units, " + std::to_string(graphemes) + " graphemes";
        for (unsigned long max : {graphemes, graphemes - 1, (unsigned long)text.size()}) {
            field->SetValidMaxDataLength(max);
            const int expected = graphemes > max ? 511 : 0;
            EXPECT_EQ(expected, mCursor.ValidateFieldOptions(value, *field, Spec(1), nullptr).Code())
                << shown << ", maximum " << max;
        }
    }
}

// Each return-separated value of an entry must be in the list.
TEST_F(Validation, EveryValueOfAnEntryMustBeInTheList) {
    ScriptedValueLists lists;
    lists.mValues = {u"red", u"green"};
    const auto field = Field(1, kDBText, DBField::kInValueList);
    // The field's entry record names the list: its key, no phonetic field, two spare bytes.
    PutRaw(FieldKey(1), KEntry, KeyBytes6(HBSerialKey<5>(7)) + KeyBytes6(Unknown()) + std::string(2, '\0'));
    struct Case {
        std::u16string text;
        int expected;
    };
    const Case cases[] = {
        {u"red", 0}, {u"red\rgreen", 0}, {u"green\rred", 0},
        {u"red\rblue", 506}, {u"blue\rred", 506}, {u"blue", 506}, {u"", 0},
    };
    for (const Case& c : cases) {
        mHandler.mSeen.clear();
        EXPECT_EQ(c.expected, mCursor.ValidateFieldOptions(Value(c.text, kDBText), *field, Spec(1), &mHandler).Code())
            << std::string(c.text.begin(), c.text.end());
        EXPECT_EQ(c.expected ? std::vector<int>{c.expected} : std::vector<int>{}, mHandler.mSeen);
    }
    EXPECT_EQ(7u, lists.mLists.front()) << "the field's list is asked";
}

// Until value lists exist the member check reports the refusal, never a pass.
TEST_F(Validation, AMemberCheckWithoutValueListsFails) {
    const auto field = Field(1, kDBText, DBField::kInValueList);
    PutRaw(FieldKey(1), KEntry, KeyBytes6(HBSerialKey<5>(7)) + KeyBytes6(Unknown()) + std::string(2, '\0'));
    EXPECT_EQ(3, mCursor.ValidateFieldOptions(Value(u"red", kDBText), *field, Spec(1), &mHandler).Code());
    EXPECT_EQ(std::vector<int>{3}, mHandler.mSeen);
}

}  // namespace
}  // namespace Quarn
