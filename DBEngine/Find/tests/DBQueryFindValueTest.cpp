// The text behind an index key in a record: the value (line) or the word of a field,
// with its place in its repetition's text and whether it is the field's only value.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Find/DBQuery.h"
#include "DBEngine/Find/tests/JoinTestSupport.h"
#include "DBEngine/Sets/DBMetaTree.h"
#include "Support/Locale/Locale.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextIterator.h"
#include "Support/Text/unistring.h"

namespace Quarn::TransactionTest {
namespace {

class FindValues : public Joins {
protected:
    static constexpr uint64_t kLines = 9;  // a text of three repetitions

    void SetUp() override {
        Joins::SetUp();
        FieldTest::Definition lines = Def(kDBText, 0, 0);
        lines.mRepetitions = 3;
        StoreField(kLines, lines, Key5(kTableA));
        mParents = Occurrence(kTableA);
    }

    // The value or word index key of a text as the index makes it.
    HBKey<255> KeyOf(const std::string& text, bool word) {
        const DBField field(*mUser, Key5(kTableA), Key5(kLines));
        const International* language = Locale::FixedInternationals(Locale::Type(field.GetIndexLanguage()));
        unistring units;
        units.ConvertFromPlatformString(text);
        const Text buffer(units);
        TextIterator it(buffer, mUser->GetLocale());
        EXPECT_TRUE(it.GetNextValue());
        if (word) {
            EXPECT_TRUE(it.GetNextWord());
        }
        HBKey<255> key{std::in_place, 0};
        DBMetaTree::MakeSortIndexKey(key, it, kDBText, language, word ? DBMetaTree::kWordKey : DBMetaTree::kValueKey,
                                     false, 0);
        return key;
    }

    struct Found {
        bool found = false;
        std::string text;
        unsigned long start = 99, length = 99;
        bool only = false;
    };
    Found Find(uint64_t record, const std::string& value, bool word) {
        DBRecordSetPtr set;
        EXPECT_EQ(0, int(set.Reset(*mUser, mParents)));
        const DBRecordCursor cursor(set, Rid(record));
        const DBField field(*mUser, Key5(kTableA), Key5(kLines));
        // The walk starts at 1 whatever repetition the field spec names.
        const DBFieldSpec spec(mParents, Key5(kLines), 2);
        Found out;
        Text text;
        out.found = word ? DBQuery::FindWord(cursor, KeyOf(value, true), spec, field, text, out.start, out.length,
                                             mUser->GetLocale())
                         : DBQuery::FindValue(cursor, KeyOf(value, false), spec, field, text, out.start,
                                              out.length, mUser->GetLocale(), &out.only);
        unistring units;
        text.GetTextBuffer().Get(units, 0, text.GetTextBuffer().GetLength());
        out.text = units.ConvertToPlatformString();
        return out;
    }

    HBSerialKey<5> mParents{std::in_place, 0};
};

TEST_F(FindValues, AValueOrWordIsFoundByItsIndexKey) {
    PutRepetition(kTableA, 1, kLines, 1, "a\rb");
    PutRepetition(kTableA, 2, kLines, 1, "b");
    PutRepetition(kTableA, 3, kLines, 1, "alpha beta");
    PutRepetition(kTableA, 4, kLines, 2, "B");         // only a later repetition holds data
    PutRepetition(kTableA, 5, kLines, 1, "b");
    PutRepetition(kTableA, 5, kLines, 3, "c");         // a later repetition makes b one of two
    PutRepetition(kTableA, 6, kLines, 1, "\rb\r\r");   // empty lines are no values
    PutRepetition(kTableA, 7, kLines, 1, "b\ra");      // a value after it
    struct Case {
        uint64_t record;
        const char* value;
        bool word;
        bool found;
        const char* text;
        unsigned long start, length;
        bool only;
    } const cases[] = {
        {1, "b", false, true, "b", 2, 1, false},
        {2, "b", false, true, "b", 0, 1, true},
        {3, "beta", true, true, "beta", 6, 4, false},
        {3, "alpha beta", false, true, "alpha beta", 0, 10, true},
        {3, "beta", false, false, "", 99, 99, false},  // a word is not a value
        {4, "b", false, true, "B", 0, 1, true},        // keys fold case: the stored text comes back
        {5, "b", false, true, "b", 0, 1, false},
        {6, "b", false, true, "b", 1, 1, true},
        {7, "b", false, true, "b", 0, 1, false},
        {2, "c", false, false, "", 99, 99, false},
        {8, "b", false, false, "", 99, 99, false},  // no such record
    };
    for (const Case& c : cases) {
        const Found out = Find(c.record, c.value, c.word);
        SCOPED_TRACE(std::to_string(c.record) + " " + c.value);
        EXPECT_EQ(c.found, out.found);
        EXPECT_EQ(c.text, out.text);
        EXPECT_EQ(c.start, out.start);
        EXPECT_EQ(c.length, out.length);
        if (!c.word && c.found) {
            EXPECT_EQ(c.only, out.only);
        }
    }
}

}  // namespace
}  // namespace Quarn::TransactionTest
