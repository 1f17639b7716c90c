#pragma once
// Tables with records for the field value-list tests: the join fixture's parent (129) and
// child (130) tables with value-list fields beside theirs, value lists stored through the
// catalog from definition bytes, SQLite as the reference of distinct values and their
// order, and reading an iterator's items back as text.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "DBEngine/Find/tests/JoinTestSupport.h"
#include "DBEngine/ValueLists/DBValueList.h"
#include "DBEngine/ValueLists/DBValueListIter.h"
#include "DBEngine/ValueLists/tests/ValueListTestSupport.h"
#include "DBEngine/Values/DBData.h"
#include "DBEngine/Values/tests/ValueTestSupport.h"
#include "Support/Locale/International.h"

namespace Quarn::TransactionTest {

using ValueListTest::DefinitionBytes;

inline std::string Ascii(const Text& text) {
    const std::u16string units = ValueTest::Chars(text);
    return std::string(units.begin(), units.end());
}
inline std::string Ascii(const DBData& value) { return Ascii(value.GetAsText()); }

inline Text TextOf(const std::string& ascii) {
    unistring units;
    units.ConvertFromPlatformString(ascii);
    return Text(units);
}

// An in-memory SQLite database answering single-column queries.
class Sqlite {
public:
    Sqlite() { EXPECT_EQ(SQLITE_OK, sqlite3_open(":memory:", &mDb)); }
    ~Sqlite() { sqlite3_close(mDb); }
    Sqlite(const Sqlite&) = delete;
    Sqlite& operator=(const Sqlite&) = delete;
    void Exec(const std::string& sql) {
        char* message = nullptr;
        EXPECT_EQ(SQLITE_OK, sqlite3_exec(mDb, sql.c_str(), nullptr, nullptr, &message)) << (message ? message : sql);
        sqlite3_free(message);
    }
    // Rows of (id, position, value).
    void Insert(const std::string& table, uint64_t id, int position, const std::string& value) {
        sqlite3_stmt* statement = nullptr;
        const std::string sql = "INSERT INTO " + table + " VALUES (?, ?, ?)";
        ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(mDb, sql.c_str(), -1, &statement, nullptr));
        sqlite3_bind_int64(statement, 1, int64_t(id));
        sqlite3_bind_int(statement, 2, position);
        sqlite3_bind_text(statement, 3, value.c_str(), int(value.size()), SQLITE_TRANSIENT);
        EXPECT_EQ(SQLITE_DONE, sqlite3_step(statement));
        sqlite3_finalize(statement);
    }
    std::vector<std::string> Column(const std::string& sql, int64_t parameter = -1) {
        std::vector<std::string> out;
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(SQLITE_OK, sqlite3_prepare_v2(mDb, sql.c_str(), -1, &statement, nullptr)) << sql;
        if (parameter >= 0) sqlite3_bind_int64(statement, 1, parameter);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            const unsigned char* text = sqlite3_column_text(statement, 0);
            out.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
        }
        sqlite3_finalize(statement);
        return out;
    }

private:
    sqlite3* mDb = nullptr;
};

class FieldLists : public Joins {
protected:
    // Parent fields beside the join fixture's: 9 a text of two repetitions, 10 a date,
    // 11 a text; child field 9 a text. None indexed: the lists build the indexes they walk.
    static constexpr uint64_t kWords = 9, kDay = 10, kLabel = 11;

    void SetUp() override {
        Joins::SetUp();
        FieldTest::Definition words = Def(kDBText, 0, 0);
        words.mRepetitions = 2;
        StoreField(kWords, words, Key5(kTableA));
        StoreField(kDay, Def(kDBDate, 0, 0), Key5(kTableA));
        StoreField(kLabel, Def(kDBText, 0, 0), Key5(kTableA));
        StoreField(kWords, Def(kDBText, 0, 0), Key5(kTableB));
    }
    void TearDown() override {
        DBData::ClearCachedTempBuffers();
        Joins::TearDown();
    }

    // A committed value list of the definition; its member.
    std::unique_ptr<DBValueList> AddList(const DefinitionBytes& definition) {
        DBValueList list(*mUser, KUnknown);
        EXPECT_EQ(list.Create(nullptr), 0);
        EXPECT_EQ(list.SetName(ValueListTest::U(("List " + std::to_string(++mLists)).c_str())), 0);
        const std::string bytes = definition.Bytes();
        list.SetMemberData(KType, bytes.data(), bytes.size());
        EXPECT_EQ(list.Commit(true, nullptr), 0);
        return std::make_unique<DBValueList>(*mUser, list.GetKey());
    }
    DefinitionBytes FieldList(uint64_t field, uint64_t field2 = 0, uint16_t options = 0) {
        DefinitionBytes definition;
        definition.type = DBValueList::kFieldValues;
        definition.options = options;
        definition.table = kTableA;
        definition.field = field;
        if (field2) {
            definition.table2 = kTableA;
            definition.field2 = field2;
        }
        definition.separator = " - ";
        return definition;
    }

    // Every item of a walk from the start, as (display, value).
    static std::vector<std::pair<std::string, std::string>> Walk(DBValueListIter& iter, const DBCursor& cursor) {
        std::vector<std::pair<std::string, std::string>> items;
        iter.GetBegin(cursor, true);
        DBData display, value;
        while (items.size() < 100000 && iter.GetNext(display, value)) items.emplace_back(Ascii(display), Ascii(value));
        return items;
    }
    static std::vector<std::string> Values(DBValueListIter& iter, const DBCursor& cursor) {
        std::vector<std::string> values;
        iter.GetBegin(cursor, true);
        DBData value;
        while (values.size() < 100000 && iter.GetNextPrimary(value)) values.push_back(Ascii(value));
        return values;
    }

    int mLists = 0;
};

// Mixed-case spellings of a few alphanumeric words, for repeated values.
inline std::string RandomWord(std::mt19937& random) {
    static const char* const kWords[] = {"apple", "Banana", "cherry", "d4te", "elder", "fig", "grape2",
                                         "kiwi", "lemon", "mango", "n0ni", "olive", "peach", "quince",
                                         "r8", "s", "tamarind", "ugli", "vanilla", "walnut"};
    std::string word = kWords[random() % (sizeof kWords / sizeof *kWords)];
    if (random() % 4 == 0) word += std::to_string(random() % 30);
    for (char& c : word)
        if (random() % 3 == 0) c = char(std::toupper(static_cast<unsigned char>(c)));
    return word;
}

}  // namespace Quarn::TransactionTest
