#pragma once
// Finds against SQLite: parent (129), child (130) and grandchild (131) tables stored in a
// database file and the same rows in SQLite, where each text value is also filed as its
// lines and its words folded by the generator's own folding table (never the engine's),
// so that a criterion's SQL answers which records a find must return. Every generated
// text field has a copy that can never be indexed, so each criterion runs once through
// the index strategies and once through the record testers.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "DBEngine/Find/tests/JoinTestSupport.h"
#include "DBEngine/Schema/DBRelationCatalog.h"

namespace Quarn::FindTest {

using TransactionTest::Ids;
using TransactionTest::Key5;

// The generator's folding: ASCII case, and the accented letters of its vocabulary to their
// base letters.
inline std::string Fold(const std::string& utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c == 0xC3 && i + 1 < utf8.size()) {
            const unsigned char d = static_cast<unsigned char>(utf8[++i]);
            switch (d) {
            case 0xA9: case 0x89: out += 'e'; break;  // é É
            case 0xA4: case 0x84: out += 'a'; break;  // ä Ä
            case 0xBC: case 0x9C: out += 'u'; break;  // ü Ü
            default: out += char(c), out += char(d); break;
            }
            continue;
        }
        out += char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return out;
}

// Lines and words as the generator writes them: lines split at CR, words at spaces and
// the punctuation it uses.
inline std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\r') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    lines.push_back(line);
    return lines;
}

inline std::vector<std::string> SplitWords(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    for (char c : line) {
        if (c == ' ' || c == ',' || c == '.' || c == '!' || c == '?') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

class Reference {
public:
    Reference() {
        EXPECT_EQ(SQLITE_OK, sqlite3_open(":memory:", &mDb));
        for (const char* table : {"parent", "child", "grandchild"}) {
            Exec(std::string("CREATE TABLE ") + table + " (id INTEGER PRIMARY KEY, n REAL, link REAL, t TEXT, d TEXT, bad INTEGER)");
            Exec(std::string("CREATE TABLE ") + table + "_lines (id INTEGER, v TEXT)");
            Exec(std::string("CREATE TABLE ") + table + "_words (id INTEGER, w TEXT)");
        }
    }
    ~Reference() { sqlite3_close(mDb); }
    Reference(const Reference&) = delete;
    Reference& operator=(const Reference&) = delete;

    void Exec(const std::string& sql) {
        char* message = nullptr;
        EXPECT_EQ(SQLITE_OK, sqlite3_exec(mDb, sql.c_str(), nullptr, nullptr, &message)) << (message ? message : sql);
        sqlite3_free(message);
    }
    static std::string Quote(const std::string& text) {
        std::string out = "'";
        for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
        return out + "'";
    }
    // A record: its number (empty or no number: NULL, bad telling which), its link number,
    // its text and its date (ISO).
    void Row(const std::string& table, uint64_t id, const std::string& number, const std::string& link,
             const std::string& text, const std::string& date = "") {
        const bool bad = !number.empty() && number.find_first_not_of("0123456789.") != std::string::npos;
        Exec("INSERT INTO " + table + " VALUES (" + std::to_string(id) + "," +
             (number.empty() || bad ? "NULL" : number) + "," + (link.empty() ? "NULL" : link) + "," +
             (text.empty() ? "NULL" : Quote(text)) + "," + (date.empty() ? "NULL" : Quote(date)) + "," +
             (bad ? "1" : "0") + ")");
        if (text.empty()) return;
        for (const std::string& line : SplitLines(text)) {
            if (line.empty()) continue;
            Exec("INSERT INTO " + table + "_lines VALUES (" + std::to_string(id) + "," + Quote(Fold(line)) + ")");
            for (const std::string& word : SplitWords(line))
                Exec("INSERT INTO " + table + "_words VALUES (" + std::to_string(id) + "," + Quote(Fold(word)) + ")");
        }
    }
    Ids Select(const std::string& sql) {
        Ids ids;
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(SQLITE_OK, sqlite3_prepare_v2(mDb, sql.c_str(), -1, &statement, nullptr)) << sql;
        while (sqlite3_step(statement) == SQLITE_ROW) ids.insert(uint64_t(sqlite3_column_int64(statement, 0)));
        sqlite3_finalize(statement);
        return ids;
    }

private:
    sqlite3* mDb = nullptr;
};

// The three tables in a database file, related parent.kNumber = child.kA and
// child.kB = grandchild.kA, with a text field and its never-indexed copy in each.
class FindFile : public TransactionTest::Joins {
protected:
    static constexpr uint64_t kTableC = 131;
    // In every table: kText a text, kNum a number and kDate a date, each with its
    // never-indexed copy (kPlainText, kPlainNum, kPlainDate).
    static constexpr uint64_t kText = 9, kPlainText = 10, kNum = 11, kPlainNum = 12, kDate = 13, kPlainDate = 14;

    void SetUp() override {
        Joins::SetUp();
        StoreField(kA, Def(kDBNumber, 0, 0), Key5(kTableC));
        for (uint64_t table : {kTableA, kTableB, kTableC}) {
            StoreField(kText, Def(kDBText, 0, 0), Key5(table));
            StoreField(kPlainText, Def(kDBText, 0, DBField::kNotIndexable), Key5(table));
            StoreField(kNum, Def(kDBNumber, 0, 0), Key5(table));
            StoreField(kPlainNum, Def(kDBNumber, 0, DBField::kNotIndexable), Key5(table));
            StoreField(kDate, Def(kDBDate, 0, 0), Key5(table));
            StoreField(kPlainDate, Def(kDBDate, 0, DBField::kNotIndexable), Key5(table));
        }
        mProxies[kTableC] = std::make_unique<SetTest::StoredTableProxy>(*mUser, Key5(kTableC));
        mTables->mProxies[kTableC] = mProxies[kTableC].get();
        mSets[kTableC] = RefCountedObjPtr<TransactionTest::GrowingSet>(
            new TransactionTest::GrowingSet(mUser.get(), Key5(kTableC), {}));
    }
    void TearDown() override {
        mProxies[kTableC]->ClearIndexSets();
        Joins::TearDown();
    }
    // The occurrences and relationships; called after the records are seeded.
    void Relate3() {
        // The fixture's indexed fields get their indexes from the seeded records.
        BuildIndexes();
        mParents = Occurrence(kTableA);
        mChildren = Occurrence(kTableB);
        mGrandchildren = Occurrence(kTableC);
        const HBSerialKey<5> down = Relate(mParents, mChildren);
        const HBSerialKey<5> further = Relate(mChildren, mGrandchildren);
        SetPredicates(down, {DBJoinPred(DBJoinPred::kEqual, Key5(kNumber), Key5(kA))});
        SetPredicates(further, {DBJoinPred(DBJoinPred::kEqual, Key5(kB), Key5(kA))});
    }

    HBSerialKey<5> mParents{std::in_place, 0}, mChildren{std::in_place, 0}, mGrandchildren{std::in_place, 0};
};

}  // namespace Quarn::FindTest
