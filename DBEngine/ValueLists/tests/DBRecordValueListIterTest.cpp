// Lists served from temporary tables: custom lists in text order or sorted in their sort
// language (against ICU's collators), their searches against a linear scan, the choice of
// the iterator kind for each stored definition, and the process-wide cache of the tables
// (reuse while nothing changed, a new table after a change, errors of lists and tables
// gone, entries per file user, and threads making iterators while changes are announced).

#include "DBEngine/ValueLists/DBRecordValueListIter.h"

#include <gtest/gtest.h>

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Cursors/tests/MemoryRowSet.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Tables/DBTableMgr.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/ValueLists/DBRelatedValueListIter.h"
#include "DBEngine/ValueLists/DBValueListIterPtr.h"
#include "DBEngine/ValueLists/tests/StoredValueLists.h"
#include "DBEngine/ValueLists/tests/ValueListTestSupport.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextBuffer.h"

namespace Quarn::ValueListTest {
namespace {

std::u16string Chars(const DBData& value) {
    const TextBuffer& text = value.GetAsText().GetTextBuffer();
    const unsigned long n = text.GetLength();
    return n ? std::u16string(reinterpret_cast<const char16_t*>(text.GetPointer(0, n)), n) : std::u16string();
}

std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

Text T(const std::u16string& text) { return Text(Units(text)); }

class RecordLists : public ValueListAccess {
protected:
    void SetUp() override {
        ValueListAccess::SetUp();
        mOpen = &MakeFile("lists.qx7");
    }
    void TearDown() override {
        for (auto& open : mFiles)
            if (open->user) DBRecordValueListIter::RemoveEntriesForFileUser(open->user.Get());
        ValueListAccess::TearDown();
    }
    DBFileUser& User() { return *mOpen->user; }
    HBSerialKey<5> Custom(const std::u16string& text, StoredDefinition definition = {}) {
        const HBSerialKey<5> key = StoreValueList(User(), u"List " + std::u16string(1, char16_t(u'A' + mLists++)),
                                                  definition, text);
        EXPECT_NE(key, KUnknown);
        return key;
    }
    // The iterator Setup chooses for the list, as data entry asks for it.
    DBValueListIterPtr Make(const HBSerialKey<5>& key, bool allValues = false, bool useListSort = true,
                            DBFileUser* user = nullptr) {
        DBValueListIterPtr iter;
        HBSerialKey<5> none{std::in_place, 0};
        none = KUnknown;
        iter.Setup(DBValueList(user ? *user : User(), key), mCursor, none, kDBText, Locale(Locale::kEnglish),
                   allValues, useListSort);
        return iter;
    }
    static std::vector<std::u16string> Walk(DBValueListIter& iter) {
        std::vector<std::u16string> values;
        DBData value;
        iter.GetBegin(*iter.GetCursor(), true);
        while (iter.GetNextPrimary(value) && values.size() < 10000) values.push_back(Chars(value));
        return values;
    }

    OpenFile* mOpen = nullptr;
    int mLists = 0;
    CursorTest::ScriptedCursor mCursor;
};

// Three lines with a lone "-" in the middle: three values in text order, the "-" kept as
// it is; the list is a custom list and counts its lines.
TEST_F(RecordLists, ACustomListGivesItsLinesInTextOrder) {
    struct Case {
        std::u16string text;
        std::vector<std::u16string> values;
    };
    const Case cases[] = {
        {u"pear\n-\napple", {u"pear", u"-", u"apple"}},
        {u"one\rtwo\u2028three\u2029four", {u"one", u"two", u"three", u"four"}},
        {u"", {}},
    };
    for (const Case& c : cases) {
        DBValueListIterPtr iter = Make(Custom(c.text));
        ASSERT_EQ(0, iter->GetError().Code()) << Narrow(c.text);
        EXPECT_TRUE(iter->IsCustomList());
        EXPECT_EQ(c.values.empty(), iter->IsEmptyCustomList());
        EXPECT_EQ(c.values.size(), iter->GetCount());
        EXPECT_EQ(c.values, Walk(*iter)) << Narrow(c.text);
        DBData value;
        for (size_t i = 0; i < c.values.size(); ++i) {
            ASSERT_TRUE(iter->GetPrimaryValue(i, value));
            EXPECT_EQ(c.values[i], Chars(value));
        }
        EXPECT_FALSE(iter->GetPrimaryValue(c.values.size(), value));
    }
}

// With a sort order the values come in the order of the sort entry's language, as ICU's
// collator of that language orders them, and the list no longer counts as custom.
TEST_F(RecordLists, ASortedCustomListFollowsTheSortLanguage) {
    const std::vector<std::u16string> lines = {u"zebra", u"\u00e4pple", u"apple", u"Zoo", u"banana", u"\u00f6rn"};
    std::u16string text;
    for (const auto& line : lines) text += (text.empty() ? u"" : u"\n") + line;
    struct Case {
        Locale::Type language;
        const char* icu;
    };
    for (const Case& c : {Case{Locale::kSwedish, "sv"}, Case{Locale::kGerman, "de"}}) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale(c.icu), status));
        ASSERT_TRUE(U_SUCCESS(status));
        // Sort keys order by the first level; equal values keep their text order.
        collator->setStrength(icu::Collator::PRIMARY);
        std::vector<std::u16string> expected = lines;
        std::stable_sort(expected.begin(), expected.end(), [&](const std::u16string& a, const std::u16string& b) {
            UErrorCode s = U_ZERO_ERROR;
            return collator->compare(icu::UnicodeString(a.data(), int32_t(a.size())),
                                     icu::UnicodeString(b.data(), int32_t(b.size())), s) < 0;
        });
        StoredDefinition sorted;
        sorted.SortedBy(c.language);
        DBValueListIterPtr iter = Make(Custom(text, sorted));
        ASSERT_EQ(0, iter->GetError().Code()) << c.icu;
        EXPECT_FALSE(iter->IsCustomList());
        EXPECT_FALSE(iter->IsEmptyCustomList());
        EXPECT_EQ(expected, Walk(*iter)) << c.icu;
        EXPECT_EQ(Locale(c.language).GetType(), iter->GetFieldLocale().GetType());
        // The table of a sorted list is sorted whoever asks for it.
        DBValueListIterPtr plain = Make(Custom(text, sorted), false, false);
        EXPECT_EQ(expected, Walk(*plain));
    }
}

// FindValue, FindPrefix and FindSubset of a custom list against a linear scan with the
// comparisons the searches are defined by, over random lists (fixed seed).
TEST_F(RecordLists, CustomListSearchesAgreeWithALinearScan) {
    const unsigned seed = 96;
    std::mt19937 random(seed);
    const char16_t letters[] = u"abAB";
    auto word = [&](int most) {
        std::u16string w;
        for (int n = 1 + int(random() % most); n > 0; --n) w.push_back(letters[random() % 4]);
        return w;
    };
    for (int round = 0; round < 6; ++round) {
        std::vector<std::u16string> lines;
        for (int n = 1 + int(random() % 8); n > 0; --n) lines.push_back(word(3));
        std::u16string text;
        for (const auto& line : lines) text += (text.empty() ? u"" : u"\r") + line;
        DBValueListIterPtr iter = Make(Custom(text));
        ASSERT_EQ(0, iter->GetError().Code());
        ASSERT_EQ(lines, Walk(*iter));
        const International& rules = *iter->GetFieldLocale();
        for (int probe = 0; probe < 8; ++probe) {
            const std::u16string sought = word(2);
            SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round) + " text " +
                         Narrow(text) + " sought " + Narrow(sought));
            DBData wanted;
            wanted.SetAsText(Units(sought), Locale(Locale::kEnglish), kDBText);
            int64_t first = -1;
            std::vector<uint32_t> prefixed;
            for (size_t i = 0; i < lines.size(); ++i) {
                DBData line;
                line.SetAsText(Units(lines[i]), Locale(Locale::kEnglish), kDBText);
                if (first < 0 && DBData::Equal(wanted, line, kDBText)) first = int64_t(i);
                if (lines[i].size() >= sought.size() &&
                    DBValueListIter::PrefixCompare(T(sought), line, kDBText, rules, false) == 0)
                    prefixed.push_back(uint32_t(i));
            }
            EXPECT_EQ(first, iter->FindValue(T(sought)));
            for (unsigned long start : {0ul, 1ul, (unsigned long)lines.size(), 99ul}) {
                // The first match from the start on, else from 0; 0 for none.
                unsigned long want = 0;
                const unsigned long from = start >= lines.size() ? 0 : start;
                auto after = std::find_if(prefixed.begin(), prefixed.end(), [&](uint32_t i) { return i >= from; });
                if (after != prefixed.end()) want = *after;
                else if (!prefixed.empty()) want = prefixed.front();
                EXPECT_EQ(want, iter->FindPrefix(T(sought), start)) << "start " << start;
            }
            EXPECT_EQ(!prefixed.empty(), iter->FindSubset(T(sought)));
            EXPECT_EQ(prefixed.size(), iter->GetSubsetSize());
            std::vector<uint32_t> walked;
            DBData value;
            iter->GetBeginSubset();
            while (iter->GetNextPrimaryFromSubset(value) && walked.size() < 100) {
                const auto at = std::find(lines.begin(), lines.end(), Chars(value));
                walked.push_back(uint32_t(prefixed.size() > walked.size() ? prefixed[walked.size()] : 999));
                EXPECT_NE(at, lines.end());
            }
            EXPECT_EQ(prefixed, walked);
            for (size_t n = 0; n < prefixed.size(); ++n) {
                ASSERT_TRUE(iter->GetPrimaryValueFromSubset(n, value));
                EXPECT_EQ(lines[prefixed[n]], Chars(value));
            }
            EXPECT_FALSE(iter->GetPrimaryValueFromSubset(prefixed.size(), value));
            if (!prefixed.empty()) {
                ASSERT_TRUE(iter->GetPrimaryValueFromSubset(0, value));
                EXPECT_EQ(0, iter->FindValueInSubset(value.GetAsText()));
            }
        }
    }
    DBValueListIterPtr iter = Make(Custom(u"a\nb"));
    EXPECT_FALSE(iter->FindSubset(T(u"")));
    EXPECT_EQ(2u, iter->GetSubsetSize()) << "an empty prefix leaves no subset";
}

// The decision table of Setup: each stored definition and the two switches against the
// kind of iterator and its error.
TEST_F(RecordLists, SetupChoosesTheIteratorByTheDefinition) {
    const HBSerialKey<5> custom = Custom(u"x\ny");
    StoredDefinition sortedDefinition;
    sortedDefinition.SortedBy();
    const HBSerialKey<5> sorted = Custom(u"y\nx", sortedDefinition);
    StoredDefinition fieldDefinition;
    fieldDefinition.type = DBValueList::kFieldValues;
    fieldDefinition.table = 129;
    fieldDefinition.field = 1;
    const HBSerialKey<5> field = StoreValueList(User(), u"Field", fieldDefinition);
    StoredDefinition otherType;
    otherType.type = 3;
    const HBSerialKey<5> third = StoreValueList(User(), u"Third", otherType);
    // Lists of another file: a reference that names no file, a loop back to itself.
    StoredDefinition missingFile;
    missingFile.type = DBValueList::kExternalList;
    missingFile.file = 40;
    missingFile.list = 1;
    const HBSerialKey<5> unresolved = StoreValueList(User(), u"Elsewhere", missingFile);
    struct Case {
        const char* what;
        HBSerialKey<5> list;
        bool allValues, useListSort;
        bool record;  // a DBRecordValueListIter
        int error;
        std::vector<std::u16string> values;
    };
    const Case cases[] = {
        {"a custom list", custom, false, true, true, 0, {u"x", u"y"}},
        {"a custom list, all values", custom, true, true, true, 0, {u"x", u"y"}},
        {"a sorted custom list", sorted, false, true, true, 0, {u"x", u"y"}},
        {"a sorted custom list, its order not asked", sorted, false, false, true, 0, {u"x", u"y"}},
        {"a list the file lacks", HBSerialKey<5>(77), false, true, false, 108, {}},
        {"a list of type 3", third, false, true, false, -1, {}},
        {"a field list of a field the file lacks", field, false, true, false, 102, {}},
        {"a list of a file that is not referenced", unresolved, false, true, false, 100, {}},
    };
    for (const Case& c : cases) {
        DBValueListIterPtr iter = Make(c.list, c.allValues, c.useListSort);
        ASSERT_TRUE(iter) << c.what;
        EXPECT_EQ(c.error, iter->GetError().Code()) << c.what;
        EXPECT_EQ(c.record, dynamic_cast<DBRecordValueListIter*>(iter.Get()) != nullptr) << c.what;
        EXPECT_EQ(c.values, Walk(*iter)) << c.what;
    }
}

// A user whose privilege set gives the list no access gets an empty list with error 9,
// also when validation asks; level 2 reads it.
TEST_F(RecordLists, AListWithoutAccessGivesError9) {
    const HBSerialKey<5> hidden = Custom(u"a\nb"), shown = Custom(u"c");
    Restrict(*mOpen, 0, {{HBSerialKey<7>(hidden.GetSerialKeyValue()), 1}, {HBSerialKey<7>(shown.GetSerialKeyValue()), 2}});
    DBValueListIterPtr denied = Make(hidden);
    EXPECT_EQ(9, denied->GetError().Code());
    EXPECT_TRUE(Walk(*denied).empty());
    EXPECT_FALSE(denied->IsValuePresent(T(u"a")));
    DBValueListIterPtr read = Make(shown);
    EXPECT_EQ(0, read->GetError().Code());
    EXPECT_EQ(std::vector<std::u16string>{u"c"}, Walk(*read));
}

// ---- the cache ----

// An unchanged list reuses its table; a change of its definition or of the file's
// catalogs makes a new one; each iterator still reads the list as it stands.
TEST_F(RecordLists, AnUnchangedListReusesItsTableAndAChangeMakesANewOne) {
    const HBSerialKey<5> key = Custom(u"a\nb");
    auto tableOf = [](DBValueListIterPtr& iter) {
        return static_cast<DBRecordValueListIter&>(*iter).GetTempTableKey().GetSerialKeyValue();
    };
    DBValueListIterPtr first = Make(key);
    const uint64_t table = tableOf(first);
    EXPECT_EQ(1u, DBRecordValueListIter::CountCacheEntries(&User()));
    first = nullptr;
    DBValueListIterPtr second = Make(key);
    EXPECT_EQ(table, tableOf(second)) << "unchanged: the same table";
    EXPECT_EQ((std::vector<std::u16string>{u"a", u"b"}), Walk(*second));
    second = nullptr;

    // A new text: the list's modification count moves.
    {
        DBValueList list(User(), key);
        ASSERT_EQ(0, list.OpenCustomListEdit());
        list.SetCustomListData(T(u"c"));
        ASSERT_EQ(0, list.Commit(true, nullptr));
    }
    DBValueListIterPtr third = Make(key);
    EXPECT_NE(table, tableOf(third));
    EXPECT_TRUE(DBTempTableMgr::TableExists(User(), HBSerialKey<5>(table)) == false) << "the stale table went";
    EXPECT_EQ(std::vector<std::u16string>{u"c"}, Walk(*third));
    const uint64_t thirdTable = tableOf(third);
    third = nullptr;
    // A catalog change of the file.
    Custom(u"other");
    DBValueListIterPtr fourth = Make(key);
    EXPECT_NE(thirdTable, tableOf(fourth));
    EXPECT_EQ(1u, DBRecordValueListIter::CountCacheEntries(&User())) << "one entry per list";
}

// A list deleted after its entry was made gives 108 and keeps the entry.
TEST_F(RecordLists, ADeletedListGives108) {
    const HBSerialKey<5> key = Custom(u"a");
    ASSERT_EQ(0, Make(key)->GetError().Code());
    {
        DBValueList list(User(), key);
        ASSERT_EQ(0, list.Open());
        ASSERT_EQ(0, list.Delete(nullptr));
    }
    DBValueListIterPtr gone = Make(key);
    EXPECT_EQ(108, gone->GetError().Code());
    EXPECT_EQ(0u, gone->GetCount());
}

// Entries are per file user: removing one user's leaves the others', and on an empty
// cache both class operations do nothing.
TEST_F(RecordLists, RemovingOneFileUsersEntriesLeavesTheOthers) {
    DBRecordValueListIter::RemoveEntriesForFileUser(&User());
    DBRecordValueListIter::MarkForeignListsDirty(&User(), HBSerialKey<5>(129));
    EXPECT_EQ(0u, DBRecordValueListIter::CountCacheEntries());
    OpenFile& other = MakeFile("other.qx7");
    const HBSerialKey<5> mine = Custom(u"a");
    const HBSerialKey<5> theirs = StoreValueList(*other.user, u"Theirs", {}, u"b");
    ASSERT_EQ(0, Make(mine)->GetError().Code());
    DBValueListIterPtr held = Make(theirs, false, true, other.user.Get());
    ASSERT_EQ(0, held->GetError().Code());
    const HBSerialKey<5> table = static_cast<DBRecordValueListIter&>(*held).GetTempTableKey();
    EXPECT_EQ(2u, DBRecordValueListIter::CountCacheEntries());
    DBRecordValueListIter::RemoveEntriesForFileUser(&User());
    EXPECT_EQ(0u, DBRecordValueListIter::CountCacheEntries(&User()));
    EXPECT_EQ(1u, DBRecordValueListIter::CountCacheEntries(other.user.Get()));
    // An iterator keeps its table after its entry went; the table goes with it.
    DBRecordValueListIter::RemoveEntriesForFileUser(other.user.Get());
    EXPECT_TRUE(DBTempTableMgr::TableExists(*other.user, table));
    EXPECT_EQ(std::vector<std::u16string>{u"b"}, Walk(*held));
    held = nullptr;
    EXPECT_FALSE(DBTempTableMgr::TableExists(*other.user, table));
}

// Flushing the file user's cached members, and disconnecting it, leave none of its
// entries.
TEST_F(RecordLists, FlushingCachedMembersAndDisconnectingDropTheEntries) {
    ASSERT_EQ(0, Make(Custom(u"a"))->GetError().Code());
    EXPECT_EQ(1u, DBRecordValueListIter::CountCacheEntries(&User()));
    User().FlushCachedMembers();
    EXPECT_EQ(0u, DBRecordValueListIter::CountCacheEntries(&User()));
    ASSERT_EQ(0, Make(Custom(u"b"))->GetError().Code());
    EXPECT_EQ(1u, DBRecordValueListIter::CountCacheEntries(&User()));
    User().Disconnect(false, unistring(), false);
    EXPECT_EQ(0u, DBRecordValueListIter::CountCacheEntries(&User()));
}

// Two threads make iterators of the same lists while a third announces data changes of
// the file's table: every iterator reads its list whole.
TEST_F(RecordLists, ThreadsMakeIteratorsWhileChangesAreAnnounced) {
    const HBSerialKey<5> lists[] = {Custom(u"a\nb\nc"), Custom(u"d\ne")};
    const std::vector<std::u16string> expected[] = {{u"a", u"b", u"c"}, {u"d", u"e"}};
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    auto work = [&](int which) {
        for (int i = 0; i < 20; ++i) {
            DBValueListIterPtr iter = Make(lists[(i + which) % 2]);
            const std::vector<std::u16string> got = Walk(*iter);
            if (iter->GetError() != 0 || got != expected[(i + which) % 2]) {
                ++wrong;
                std::fprintf(stderr, "error %d, %zu values\n", int(iter->GetError().Code()), got.size());
            }
        }
    };
    std::thread notices([&] {
        while (!stop.load()) DBRecordValueListIter::MarkForeignListsDirty(&User(), HBSerialKey<5>(129));
    });
    std::thread one(work, 0), two(work, 1);
    one.join();
    two.join();
    stop.store(true);
    notices.join();
    EXPECT_EQ(0, wrong.load());
}

// ---- lists of an external table ----

// An external source over a SQLite database file: a list's values are its table t's
// distinct pairs (a, b), ordered by a, written into the temporary table's two fields.
class SqliteSource : public DBForeignDataSource {
public:
    explicit SqliteSource(std::string path) : mPath(std::move(path)) {}
    DBError Connect() override { return 0; }
    bool IsConnected() const override { return true; }
    DBError LookupTable(const HBSerialKey<5>&) override { return 0; }
    DBError LoadMasterList(const HBSerialKey<5>&, DBRidList& list) override {
        list.Clear();
        return 0;
    }
    DBError LoadValueList(const DBValueList&, const DBFileUser& user, const HBSerialKey<5>& table,
                          const DBFieldSpec& first, const DBFieldSpec& second, const HBSerialKey<5>&) override {
        ++mCalls;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(mPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            return 117;
        }
        sqlite3_stmt* rows = nullptr;
        sqlite3_prepare_v2(db, "SELECT DISTINCT a, b FROM t ORDER BY a", -1, &rows, nullptr);
        DBRecordSetPtr set;
        DBError error = set.Reset(user, table);
        if (error == 0) {
            DBRecordCursor cursor(set, DBRow::MakeKey(KBegin));
            const DBField firstField(user, first);
            std::unique_ptr<DBField> secondField;
            if (second.GetFieldKey() != KUnknown) secondField = std::make_unique<DBField>(user, second);
            DBTransaction transaction(true);
            while (error == 0 && sqlite3_step(rows) == SQLITE_ROW) {
                error = cursor.Create(transaction, nullptr, false);
                DBData value;
                value.SetAsText(std::string(reinterpret_cast<const char*>(sqlite3_column_text(rows, 0))),
                                user.GetLocale(), kDBText);
                if (error == 0) error = cursor.PutData(transaction, value, first, firstField, nullptr, false);
                if (error == 0 && secondField) {
                    value.SetAsText(std::string(reinterpret_cast<const char*>(sqlite3_column_text(rows, 1))),
                                    user.GetLocale(), kDBText);
                    error = cursor.PutData(transaction, value, second, *secondField, nullptr, false);
                }
            }
            const DBError committed = transaction.Commit(nullptr, false, false);
            if (error == 0) error = committed;
        }
        sqlite3_finalize(rows);
        sqlite3_close(db);
        return error;
    }

    std::string mPath;
    int mCalls = 0;
};

class ForeignTableLists : public RecordLists {
protected:
    static constexpr uint64_t kTable = 129;
    void SetUp() override {
        RecordLists::SetUp();
        mPath = ::testing::TempDir() + "/valuelists-" + std::to_string(getpid()) + ".sqlite";
        std::remove(mPath.c_str());
        ASSERT_EQ(SQLITE_OK, sqlite3_open(mPath.c_str(), &mDb));
        Exec("CREATE TABLE t (a TEXT, b TEXT)");
        mSource = std::make_unique<SqliteSource>(mPath);
        // The table's records come from the source of file reference 5.
        HBPosition member(mOpen->storage.get(), CatalogTest::MakePath({&KTableCatalog, &KItems, &kTableKey}));
        ASSERT_TRUE(member.Put(KFileReferences, HBSerialKey<5>(5)));
        member.Disassociate();
        mOpen->user->mSource = mSource.get();
    }
    void TearDown() override {
        RecordLists::TearDown();
        sqlite3_close(mDb);
        std::remove(mPath.c_str());
    }
    void Exec(const std::string& sql) {
        char* message = nullptr;
        EXPECT_EQ(SQLITE_OK, sqlite3_exec(mDb, sql.c_str(), nullptr, nullptr, &message)) << (message ? message : sql);
        sqlite3_free(message);
    }
    std::vector<std::vector<std::u16string>> Query(const std::string& sql) {
        std::vector<std::vector<std::u16string>> out;
        sqlite3_stmt* rows = nullptr;
        EXPECT_EQ(SQLITE_OK, sqlite3_prepare_v2(mDb, sql.c_str(), -1, &rows, nullptr));
        while (sqlite3_step(rows) == SQLITE_ROW) {
            std::vector<std::u16string> row;
            for (int c = 0; c < sqlite3_column_count(rows); ++c) {
                const std::string v(reinterpret_cast<const char*>(sqlite3_column_text(rows, c)));
                row.emplace_back(v.begin(), v.end());
            }
            out.push_back(row);
        }
        sqlite3_finalize(rows);
        return out;
    }
    // A list of the table's first field, the second beside it.
    HBSerialKey<5> List(uint16_t options, bool sorted) {
        StoredDefinition definition;
        definition.type = DBValueList::kFieldValues;
        definition.options = options;
        definition.table = definition.table2 = kTable;
        definition.field = 1;
        definition.field2 = 2;
        if (sorted) definition.SortedBy();
        return StoreValueList(User(), u"External " + std::u16string(1, char16_t(u'A' + mLists++)), definition);
    }

    const HBSerialKey<5> kTableKey{kTable};
    std::string mPath;
    sqlite3* mDb = nullptr;
    std::unique_ptr<SqliteSource> mSource;
};

// Sorted by the second field, each second value comes once: of pairs with equal second
// values the first in the order survives, as SQLite's grouping gives it.
TEST_F(ForeignTableLists, SortedByTheSecondFieldEachSecondValueComesOnce) {
    Exec("INSERT INTO t VALUES ('a1','x'),('a2','y'),('a3','x'),('a4','z'),('a5','y'),('a2','y')");
    const auto expected =
        Query("SELECT MIN(a), b FROM (SELECT DISTINCT a, b FROM t) GROUP BY b ORDER BY b");
    DBValueListIterPtr iter = Make(List(DBValueList::kSortBySecond, true));
    ASSERT_EQ(0, iter->GetError().Code());
    ASSERT_NE(nullptr, dynamic_cast<DBRecordValueListIter*>(iter.Get()));
    ASSERT_EQ(expected.size(), iter->GetCount());
    DBData value;
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_TRUE(iter->GetPrimaryValue(i, value));
        EXPECT_EQ(expected[i][0], Chars(value)) << i;
        ASSERT_TRUE(iter->GetSortedValue(i, value));
        EXPECT_EQ(expected[i][1], Chars(value)) << i;
    }
}

// An unchanged list of an external table is served from its cached table without asking
// the source again; once the table's data changes it is loaded again.
TEST_F(ForeignTableLists, TheCacheAsksTheSourceAgainOnlyAfterADataChange) {
    Exec("INSERT INTO t VALUES ('b','2'),('a','1')");
    const HBSerialKey<5> key = List(0, false);
    const std::vector<std::u16string> before = {u"a", u"b"};
    EXPECT_EQ(before, Walk(*Make(key)));
    EXPECT_EQ(1, mSource->mCalls);
    EXPECT_EQ(before, Walk(*Make(key)));
    EXPECT_EQ(1, mSource->mCalls) << "served from the cache";
    Exec("INSERT INTO t VALUES ('c','3')");
    EXPECT_EQ(before, Walk(*Make(key))) << "no change was announced";
    // The table announces a change: the entry is out of date.
    const DBTableProxy* proxy = User().GetTableProxy(kTableKey);
    ASSERT_NE(nullptr, proxy);
    ASSERT_NE(nullptr, proxy->GetForeignDataSource());
    proxy->NotifyDataChange(int(DBTableProxy::kAttnResync), nullptr, nullptr);
    EXPECT_EQ((std::vector<std::u16string>{u"a", u"b", u"c"}), Walk(*Make(key)));
    EXPECT_EQ(2, mSource->mCalls);
    EXPECT_EQ((std::vector<std::u16string>{u"a", u"b", u"c"}), Walk(*Make(key)));
    EXPECT_EQ(2, mSource->mCalls);
}

// A list whose table went after its entry was made gives 106 and keeps the entry.
TEST_F(ForeignTableLists, AListWhoseTableWentGives106) {
    Exec("INSERT INTO t VALUES ('a','1')");
    const HBSerialKey<5> key = List(0, false);
    ASSERT_EQ(0, Make(key)->GetError().Code());
    HBPosition root;
    ASSERT_TRUE(root.SetAnchorToRoot(mOpen->storage.get()));
    root.Delete(CatalogTest::MakePath({&KTableCatalog, &KItems, &kTableKey}));
    root.Disassociate();
    EXPECT_EQ(106, Make(key)->GetError().Code());
    EXPECT_EQ(1u, DBRecordValueListIter::CountCacheEntries(&User()));
}

// A list of another file whose target lists related values without a table to start from
// gives 103 for the focused field; with all values the target is still chosen, as a
// related-values list.
TEST_F(RecordLists, AListOfAnotherFileWithoutAStartTableGives103) {
    OpenFile& other = MakeFile("other.qx7");
    StoredDefinition related;
    related.type = DBValueList::kFieldValues;
    related.options = DBValueList::kRelatedOnly;
    related.table = 129;
    related.field = 1;
    const HBSerialKey<5> target = StoreValueList(*other.user, u"Related", related);
    StoredDefinition pointing;
    pointing.type = DBValueList::kExternalList;
    pointing.file = AddReference(User(), "Other", {PathOf(other.name)}).GetSerialKeyValue();
    pointing.list = target.GetSerialKeyValue();
    const HBSerialKey<5> key = StoreValueList(User(), u"Pointing", pointing);
    DBValueListIterPtr focused = Make(key, false, true);
    EXPECT_EQ(103, focused->GetError().Code());
    EXPECT_TRUE(Walk(*focused).empty());
    DBValueListIterPtr all = Make(key, true, true);
    EXPECT_NE(nullptr, dynamic_cast<DBPrimaryRelatedValueListIter*>(all.Get()));
}

}  // namespace
}  // namespace Quarn::ValueListTest
