// The stored form of finders (bytes typed from the format, round trips, bounds on what
// another process may send) and the behaviours of finds, rows and strategies around the
// edges: no requests, omits first, no record access, a stop, unreachable occurrences,
// duplicates judged over the whole table, record-id ranges, and the forms a criterion
// takes when it is added.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Find/DBFind.h"
#include "DBEngine/Find/DBFindRowSolver.h"
#include "DBEngine/Find/DBFinder.h"
#include "DBEngine/Find/DBTimeRegex.h"
#include "DBEngine/Find/tests/FindOracle.h"
#include "DBEngine/Schema/DBAccess.h"
#include "DBEngine/Sets/DBMetaTree.h"
#include "DBEngine/Sets/DBRidList.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Runtime/Task.h"
#include "Support/Runtime/Thread.h"
#include "Support/Text/TextBuffer.h"

namespace Quarn::FindTest {
namespace {

using TransactionTest::IdsOf;
using TransactionTest::Rid;

using Bytes = std::vector<unsigned char>;

// Passed as the table to Write, KUnknown makes the finder's own table go into the stored form: the
// tests below that write with it expect the bytes of table 129, the finder's own. Any other key
// replaces it, as KeyFinderBytes shows with table 130.
HBSerialKey<5> UnknownTable() {
    HBSerialKey<5> key;
    key = KUnknown;
    return key;
}

// A key's buffer starts with a length byte that doesn't count itself, so the stored form is
// Length() + 1 bytes long. A key of length 2 gives three bytes, such as 02 01 01, and its last
// byte is Bytes()[Length()].
Bytes KeyBytes(const HBAbstractKey& key) { return Bytes(key.Bytes(), key.Bytes() + key.Length() + 1); }

// Gives the raw stored form of a finder. The stream's content passes through std::string by its
// iterators, so zero bytes in the middle of the form are kept.
Bytes Written(const DBFinder& finder, const HBSerialKey<5>& table) {
    StringSwapStream stream;
    finder.Write(stream, table);
    const std::string s = stream.str();
    return Bytes(s.begin(), s.end());
}

TextBuffer Ascii(const char* text) {
    unistring u;
    u.AppendAscii(text);
    TextBuffer b;
    b.Set(u);
    return b;
}

// Lets the stream's own Put encode the text, so the pattern test pins where an operand sits in the
// form without also pinning how text is encoded.
Bytes StringForm(const TextBuffer& text) {
    StringSwapStream stream;
    stream.Put(text);
    const std::string s = stream.str();
    return Bytes(s.begin(), s.end());
}

void Append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

// Pins the form of a finder with two keys byte by byte, then reads a second form back. The two-key
// constructor sets neither the kind nor the scope in view here, but the expected bytes show that
// it yields kKeyRange and kValueScope.
TEST(DBFinderStored, KeyFinderBytes) {
    const HBSerialKey<5> table(129), field(7);
    DBFinder finder(DBFieldSpec(table, field, 3), DBMetaTree::KNullEntry, DBMetaTree::KInvalidEntry);
    finder.mFlags = DBFinder::kIncludeBegin | DBFinder::kIncludeEnd;
    Bytes expected = {DBFinder::kKeyRange, DBFinder::kValueScope, 0x03};
    Append(expected, KeyBytes(table));
    Append(expected, KeyBytes(field));
    // The repetition follows the two keys as 16 bits, high byte first, so repetition 3 is 00 03.
    Append(expected, {0x00, 0x03});
    // The begin key, KNullEntry: two bytes follow, holding one sub-key of length 1 with the byte
    // 01.
    Append(expected, {0x02, 0x01, 0x01});
    // The end key, KInvalidEntry: three bytes follow, holding one sub-key of length 2 with the
    // bytes FE FF.
    Append(expected, {0x03, 0x02, 0xFE, 0xFF});
    EXPECT_EQ(expected, Written(finder, UnknownTable()));

    // Written for another table, the field reference carries that table.
    const HBSerialKey<5> other(130);
    Bytes moved = Written(finder, other);
    // The reader starts with another kind and an empty field reference, so the values checked
    // below must have come from the stream.
    DBFinder back(DBFieldSpec(), DBFinder::kKeyMatch);
    std::string s(moved.begin(), moved.end());
    BufferSwapIStream in(s.data(), s.data() + s.size());
    EXPECT_TRUE(back.Read(in));
    EXPECT_TRUE(in.good());
    EXPECT_EQ(other, back.mFieldSpec.GetTableKey());
    EXPECT_EQ(3, back.mFieldSpec.GetRepetition());
    EXPECT_EQ(DBFinder::kKeyRange, back.mKind);
    EXPECT_EQ(0x03, back.mFlags);
    EXPECT_EQ(KeyBytes(DBMetaTree::KNullEntry), KeyBytes(back.mBeginKey));
    EXPECT_EQ(KeyBytes(DBMetaTree::KInvalidEntry), KeyBytes(back.mEndKey));
}

TEST(DBFinderStored, PatternFinderBytesAndRoundTrip) {
    const HBSerialKey<5> table(129), field(7);
    DBFinder finder(DBFieldSpec(table, field, 1), DBFinder::kPatternMatch);
    finder.mScope = DBFinder::kWordScope;
    finder.mRegexTypes.push_back(kRegexAnyChars);
    // AddLiteral appends a literal element as well as the operand, so the pattern has three
    // elements although this test pushes only two itself. The second argument comes back as
    // mFoldAll.
    finder.AddLiteral(Ascii("ab"), true);
    finder.mRegexTypes.push_back(kRegexAnyChars);
    Bytes expected = {DBFinder::kPatternMatch, DBFinder::kWordScope, 0x00};
    Append(expected, KeyBytes(table));
    Append(expected, KeyBytes(field));
    // After the repetition 00 01 comes the element count 00 03, then one byte per element: 03 for
    // any characters, 00 for the literal, 03 again. The last 01 is the literal's fold flag, and
    // its text follows. No operand count is stored, because the number of literal elements already
    // gives it.
    Append(expected, {0x00, 0x01, 0x00, 0x03, 0x03, 0x00, 0x03, 0x01});
    Append(expected, StringForm(Ascii("ab")));
    const Bytes written = Written(finder, UnknownTable());
    EXPECT_EQ(expected, written);

    std::string s(written.begin(), written.end());
    BufferSwapIStream in(s.data(), s.data() + s.size());
    DBFinder back(DBFieldSpec(), DBFinder::kKeyMatch);
    EXPECT_TRUE(back.Read(in));
    EXPECT_TRUE(in.good());
    EXPECT_EQ(finder.mRegexTypes, back.mRegexTypes);
    // This must be an ASSERT, since the next two lines index the first operand.
    ASSERT_EQ(1u, back.mOperands.size());
    EXPECT_TRUE(back.mOperands[0]->mFoldAll);
    EXPECT_TRUE(*back.mOperands[0] == Ascii("ab"));
}

// A time-pattern finder carries its 91-byte pattern as its body, and reads it back.
TEST(DBFinderStored, TimePatternFinderBytes) {
    const HBSerialKey<5> table(129), field(13);
    DBFinder finder(DBFieldSpec(table, field, 1), DBFinder::kTimePattern);
    finder.mTimeRegex = std::make_unique<DBTimeRegex>();
    finder.mTimeRegex->mOpcode = DBTimeRegex::kEqual;
    // The flag has to be set along with the day: the day number alone doesn't say that the pattern
    // tests a weekday.
    finder.mTimeRegex->mPattern.mFlags |= DBTimePattern::kWeekday;
    finder.mTimeRegex->mPattern.mDayOfWeek = 2;
    const Bytes written = Written(finder, UnknownTable());
    Bytes head = {DBFinder::kTimePattern, DBFinder::kValueScope, 0x00};
    Append(head, KeyBytes(table));
    Append(head, KeyBytes(field));
    Append(head, {0x00, 0x01});
    // The size is asserted before the bytes are compared, because both std::equal and the index
    // after it would run past the end of a shorter form.
    ASSERT_EQ(head.size() + DBTimeRegex::kStoredSize, written.size());
    EXPECT_TRUE(std::equal(head.begin(), head.end(), written.begin()));
    // The opcode is the first byte of the body, directly after the repetition.
    EXPECT_EQ(DBTimeRegex::kEqual, written[head.size()]);
    std::string s(written.begin(), written.end());
    BufferSwapIStream in(s.data(), s.data() + s.size());
    DBFinder back(DBFieldSpec(), DBFinder::kKeyMatch);
    EXPECT_TRUE(back.Read(in));
    EXPECT_TRUE(in.good());
    ASSERT_TRUE(back.mTimeRegex);
    EXPECT_TRUE(back.mTimeRegex->mIsWeekday);
    // Neither the weekday mark nor this table was set by hand above. Entry i is the number of days
    // from weekday i, counted from 0, to the wanted day, whose number counts from 1. For day 2
    // that is (2 - 1 - i) modulo 7: entry 0 is 1, entry 1 is 0, and entry 2 wraps round to 6.
    EXPECT_EQ((std::vector<int>{1, 0, 6, 5, 4, 3, 2}),
              std::vector<int>(back.mTimeRegex->mJumpTable, back.mTimeRegex->mJumpTable + 7));
}

// Another process's bytes are bounded: keys at 220 bytes, patterns at 1,024 elements,
// operand text at 65,535 units, and damaged keys are refused.
TEST(DBFinderStored, OversizedAndDamagedFormsFailTheStream) {
    const HBSerialKey<5> table(129), field(7);
    // An intact kind, scope, flags and field reference shared by the cases below. They change at
    // most the kind byte and then add a bad body. This separates two answers: Read returns true
    // because the field reference was read, while the stream's state tells that the body failed. A
    // caller has to look at both.
    Bytes head = {DBFinder::kKeyMatch, 1, 0};
    Append(head, KeyBytes(table));
    Append(head, KeyBytes(field));
    Append(head, {0x00, 0x01});

    // A begin key of 230 bytes: 23 sub-keys of 9 bytes; the first 220 bytes are kept.
    Bytes longKey = head;
    // The length is 23 sub-keys times 10 bytes, a length byte and nine bytes of content each. The
    // limit of 220 falls exactly after the 22nd sub-key, so the kept part is still a whole key,
    // which the sub-key count below confirms.
    longKey.push_back(230);
    for (int k = 0; k < 23; ++k) {
        longKey.push_back(9);
        for (int b = 0; b < 9; ++b) longKey.push_back(uint8_t(k));
    }
    // A well-formed key follows, so the long begin key is the one thing wrong with this form.
    Append(longKey, {0x02, 0x01, 0xFF});
    {
        std::string s(longKey.begin(), longKey.end());
        BufferSwapIStream in(s.data(), s.data() + s.size());
        DBFinder back(DBFieldSpec(), DBFinder::kKeyMatch);
        EXPECT_TRUE(back.Read(in)) << "the field reference was read intact";
        EXPECT_FALSE(in.good());
        EXPECT_EQ(220u, back.mBeginKey.Length());
        EXPECT_EQ(22, back.mBeginKey.SubKeyCount());
    }
    // A key whose sub-key claims more bytes than the key holds.
    Bytes damaged = head;
    // The key says it holds three bytes, but its sub-key claims seven where just two are left.
    // Following that length would read past the key.
    Append(damaged, {0x03, 0x07, 0x01, 0x02});
    Append(damaged, {0x02, 0x01, 0xFF});
    {
        std::string s(damaged.begin(), damaged.end());
        BufferSwapIStream in(s.data(), s.data() + s.size());
        DBFinder back(DBFieldSpec(), DBFinder::kKeyMatch);
        EXPECT_TRUE(back.Read(in));
        EXPECT_FALSE(in.good());
        // The damaged bytes are not kept: the begin key holds KBegin, which later code can walk
        // without meeting the false length.
        EXPECT_EQ(KeyBytes(KBegin), KeyBytes(back.mBeginKey));
    }
    // Too many elements.
    Bytes many = head;
    many[0] = DBFinder::kPatternMatch;
    Append(many, {0x04, 0x01});  // 1,025
    // The elements are all really present, so it is the count that fails the read and not a stream
    // that ends early.
    for (int k = 0; k < 1025; ++k) many.push_back(kRegexOneChar);
    {
        std::string s(many.begin(), many.end());
        BufferSwapIStream in(s.data(), s.data() + s.size());
        DBFinder back(DBFieldSpec(), DBFinder::kKeyMatch);
        EXPECT_TRUE(back.Read(in));
        EXPECT_FALSE(in.good());
        EXPECT_TRUE(back.mRegexTypes.empty());
    }
    // A body cut short leaves no pattern behind.
    Bytes cut = head;
    cut[0] = DBFinder::kPatternMatch;
    // The form promises two literal elements and gives the first one's fold flag, then ends before
    // its text.
    Append(cut, {0x00, 0x02, 0x00, 0x00, 0x01});
    {
        std::string s(cut.begin(), cut.end());
        BufferSwapIStream in(s.data(), s.data() + s.size());
        DBFinder back(DBFieldSpec(), DBFinder::kKeyMatch);
        EXPECT_TRUE(back.Read(in));
        EXPECT_FALSE(in.good());
        // The two elements had already arrived when the text failed, yet they are dropped too.
        // Kept, they would be literals without operands, breaking the rule that each literal
        // element has one operand.
        EXPECT_TRUE(back.mRegexTypes.empty());
        EXPECT_TRUE(back.mOperands.empty());
    }
    // A time pattern cut short.
    Bytes time = head;
    time[0] = DBFinder::kTimePattern;
    // Three bytes of the 91 that a time pattern needs.
    Append(time, {0x01, 0x00, 0x01});
    {
        std::string s(time.begin(), time.end());
        BufferSwapIStream in(s.data(), s.data() + s.size());
        DBFinder back(DBFieldSpec(), DBFinder::kKeyMatch);
        EXPECT_TRUE(back.Read(in));
        EXPECT_FALSE(in.good());
    }
}

// ---- finds on a small table ----

// Answers that no record of the table may be viewed.
class NoViewProxy : public SetTest::StoredTableProxy {
public:
    using SetTest::StoredTableProxy::StoredTableProxy;
    RefCountedObjPtr<DBAccess> GetTableAccess() const override {
        RefCountedObjPtr<DBAccess> access(new DBAccess());
        // The level is lowered on a new access object at each call, so no other table's access is
        // touched.
        access->SetLevel(DBAccess::kView, 0);
        return access;
    }
};

// A table of eight parent records with known numbers, plus helpers that turn numbers into finders,
// requests and runs. By value the records are: 1 in record 1; 2 in records 2 and 3; 3 in records
// 4, 5 and 6; nothing in record 7; 9 in record 8. The expected ids of the tests below all follow
// from this.
class SmallFinds : public FindFile {
protected:
    void SetUp() override {
        FindFile::SetUp();
        const char* numbers[] = {"1", "2", "2", "3", "3", "3", "", "9"};
        for (uint64_t id = 1; id <= 8; ++id) {
            std::map<uint64_t, std::string> values;
            // The number goes into both kNum and kPlainNum, so a test can run the same find over
            // either field and expect the same ids. Record 7 has an empty string here and gets no
            // value in either.
            if (*numbers[id - 1]) values[kNum] = values[kPlainNum] = numbers[id - 1];
            values[kNumber] = "1";
            Seed(kTableA, id, values);
        }
        // Children of parent number 1: one with number 5.
        Seed(kTableB, 101, {{kA, "1"}, {kNum, "5"}, {kRequired, "r"}});
        Relate3();
    }
    std::unique_ptr<DBFinder> Number(uint64_t field, DBFinder::FindKind kind, const char* value,
                                     const HBSerialKey<5>* occurrence = nullptr) {
        // Without an occurrence the finder looks at the base table of the finds, mParents. A given
        // occurrence puts the same field number in another table.
        auto f = std::make_unique<DBFinder>(DBFieldSpec(occurrence ? *occurrence : mParents, Key5(field), 1), kind);
        unistring u;
        u.AppendAscii(value);
        TextBuffer b;
        b.Set(u);
        // Only the begin key is filled, so this helper suits kinds that compare with one key, not
        // ranges.
        DBMetaTree::MakeIndexKey(f->mBeginKey, b, mUser->GetLocale(), kDBNumber, nullptr);
        return f;
    }
    // A find of requests, each one finder: (omit, number).
    void Requests(DBFind& find, const std::vector<std::pair<bool, const char*>>& requests, uint64_t field = kNum) {
        // The pairs become rows in the order given, and that order counts, since an omit acts on
        // what the rows before it found.
        for (auto [omit, value] : requests) {
            auto row = std::make_unique<DBFindRow>(find, omit);
            // OnlyAdd keeps the finder in the form it was built in. Add may replace a pattern by
            // other finders, as a later test shows.
            row->OnlyAdd(Number(field, DBFinder::kKeyMatch, value));
            find.AppendRow(std::move(row));
        }
    }
    // The list starts empty and its ids are returned whatever the error is, so a stopped find can
    // still be checked for what it had collected.
    Ids Run(const DBFind& find, DBError& error) {
        DBTempRidList found(*mUser);
        error = find.Find(found);
        return IdsOf(&found);
    }
};

TEST_F(SmallFinds, RequestsCombineInOrder) {
    struct Case {
        std::vector<std::pair<bool, const char*>> requests;
        Ids expected;
    };
    // In the third case the first request finds 2 and 3, the omit removes both, and the last
    // request adds 4, 5 and 6. In the second case the omit starts from all eight records and
    // removes 4, 5 and 6, so record 7 stays although it has no number.
    const Case cases[] = {
        {{{false, "2"}}, {2, 3}},
        {{{true, "3"}}, {1, 2, 3, 7, 8}},                        // an omit first omits from the base
        {{{false, "2"}, {true, "2"}, {false, "3"}}, {4, 5, 6}},  // a later omit takes only what came before
        {{{false, "3"}, {true, "2"}}, {4, 5, 6}},
        {{{false, "7"}}, {}},
    };
    for (const Case& c : cases) {
        DBFind find(*mUser, mParents);
        Requests(find, c.requests);
        DBError error = 0;
        EXPECT_EQ(Show(c.expected), Show(Run(find, error)));
        // An empty result is reported as kNothingFound and not as success, so the error is checked
        // together with the ids.
        EXPECT_EQ(c.expected.empty() ? DBFind::kNothingFound : 0, int(error));
    }
    // Every record omitted: nothing found.
    DBFind all(*mUser, mParents);
    auto row = std::make_unique<DBFindRow>(all, true);
    // The begin key is left as constructed and equals no record's id, so this finder matches all
    // eight records and the omit leaves nothing.
    row->OnlyAdd(std::make_unique<DBFinder>(DBFieldSpec(mParents, Key5(kNum), 1), DBFinder::kRowIdNotMatch));
    all.AppendRow(std::move(row));
    DBError error = 0;
    EXPECT_EQ("", Show(Run(all, error)));
    EXPECT_EQ(DBFind::kNothingFound, int(error));
}

TEST_F(SmallFinds, NoRequestsLeavesEveryListAlone) {
    DBFind find(*mUser, mParents);
    DBTempRidList list(*mUser);
    // One record is put in first, so that a list left alone can be told from one that was cleared
    // or filled.
    list.Add(Rid(4));
    EXPECT_EQ(DBFind::kNoRequests, int(find.Find(list)));
    EXPECT_EQ(DBFind::kNoRequests, int(find.Constrain(list)));
    EXPECT_EQ(DBFind::kNoRequests, int(find.Extend(list)));
    EXPECT_EQ("4 ", Show(IdsOf(&list)));
    // A request that finds nothing: Constrain empties, Extend keeps the found set.
    Requests(find, {{false, "7"}});
    // Extend has to be tried before Constrain: it leaves record 4 in the list, and Constrain then
    // has something to remove.
    EXPECT_EQ(DBFind::kNothingFound, int(find.Extend(list)));
    EXPECT_EQ("4 ", Show(IdsOf(&list)));
    EXPECT_EQ(DBFind::kNothingFound, int(find.Constrain(list)));
    EXPECT_EQ("", Show(IdsOf(&list)));
}

TEST_F(SmallFinds, NoRecordAccessFindsNothing) {
    NoViewProxy hidden(*mUser, Key5(kTableA));
    // The hidden table holds the same eight ids as the real one, so the empty result comes from
    // the access level and not from an empty table.
    for (uint64_t id = 1; id <= 8; ++id) hidden.mMaster->Add(Rid(id));
    mTables->mProxies[mParents.GetSerialKeyValue()] = &hidden;
    mTestUser->mGlobal = false;
    DBFind find(*mUser, mParents);
    Requests(find, {{false, "2"}, {true, "3"}});
    DBError error = 0;
    EXPECT_EQ("", Show(Run(find, error)));
    EXPECT_EQ(DBFind::kNothingFound, int(error));
    // The map holds a plain pointer to the local proxy, which dies with this test, so the
    // fixture's own proxy must be put back. The checks above are EXPECTs and don't leave the
    // function before this line.
    mTables->mProxies[mParents.GetSerialKeyValue()] = mProxies[kTableA].get();
}

TEST_F(SmallFinds, AStopAnswersOneWithWhatWasFound) {
    for (uint64_t field : {kNum, kPlainNum}) {
        DBFind find(*mUser, mParents);
        auto row = std::make_unique<DBFindRow>(find, false);
        // A not-match with the key left as constructed gives the find many records to go through,
        // so that the stop can fall while it is working.
        row->OnlyAdd(std::make_unique<DBFinder>(DBFieldSpec(mParents, Key5(field), 1), DBFinder::kKeyNotMatch));
        find.AppendRow(std::move(row));
        StoppingHandler stopper(2);
        Thread* thread = Thread::CurrentThread();
        TaskHandler* before = thread->mTaskHandler;
        thread->mTaskHandler = &stopper;
        DBError error = 0;
        const Ids found = Run(find, error);
        // The old handler goes back before the checks, because the stopper lives on the stack of
        // this loop pass and the thread would otherwise keep a pointer to it.
        thread->mTaskHandler = before;
        EXPECT_EQ(1, int(error)) << field;
        // How far the find gets before the stop is not fixed, so the number found is bounded only
        // by the eight records of the table.
        EXPECT_LE(found.size(), 8u) << field;
    }
}

TEST_F(SmallFinds, AnOccurrenceThatCannotBeReachedAnswers103) {
    // An occurrence of the grandchild table that no relationship reaches.
    const HBSerialKey<5> lonely = Occurrence(kTableC);
    DBFind find(*mUser, mParents);
    auto row = std::make_unique<DBFindRow>(find, false);
    row->OnlyAdd(Number(kNum, DBFinder::kKeyMatch, "1", &lonely));
    find.AppendRow(std::move(row));
    DBError error = 0;
    EXPECT_EQ("", Show(Run(find, error)));
    EXPECT_EQ(103, int(error));
    std::vector<std::unique_ptr<DBQueryPath>> paths;
    // Asking the row directly gives the same 103, which shows that the error arises while the
    // paths are built, before any record is searched.
    EXPECT_EQ(103, int(find.mRows[0]->GetQueryPaths(paths)));
    EXPECT_EQ(1u, paths.size()) << "the path built so far is still given";
}

// Duplicates are judged against the whole table on both paths, and only then limited to
// the base; after-first leaves out the lowest id of each value.
TEST_F(SmallFinds, DuplicatesAreJudgedOverTheWholeTable) {
    for (uint64_t field : {kNum, kPlainNum}) {
        for (bool afterFirst : {false, true}) {
            DBFind find(*mUser, mParents);
            auto row = std::make_unique<DBFindRow>(find, false);
            row->OnlyAdd(std::make_unique<DBFinder>(
                DBFieldSpec(mParents, Key5(field), 1),
                afterFirst ? DBFinder::kDuplicatesAfterFirst : DBFinder::kDuplicates));
            find.AppendRow(std::move(row));
            DBError error = 0;
            // Records 2 and 3 share one value and 4, 5 and 6 another. After-first drops the lowest
            // id of each group, 2 and 4. Record 7 has no value and does not count as a duplicate.
            EXPECT_EQ(afterFirst ? "3 5 6 " : "2 3 4 5 6 ", Show(Run(find, error))) << field;
            // Record 2's value is held only by record 3 outside the found set.
            DBTempRidList set(*mUser);
            for (uint64_t id : {1, 2, 4}) set.Add(Rid(id));
            // In the set 1, 2, 4 no two records share a value, yet 2 and 4 remain, because their
            // partners 3, 5 and 6 count although they lie outside it. With after-first nothing
            // remains, since 2 and 4 are the lowest ids of their groups.
            EXPECT_EQ(afterFirst ? DBFind::kNothingFound : 0, int(find.Constrain(set)));
            EXPECT_EQ(afterFirst ? "" : "2 4 ", Show(IdsOf(&set))) << field << " " << afterFirst;
        }
    }
}

// The next path solved: the highest limit, then the lower state, then the most
// occurrences; ties keep the earlier path.
TEST(DBFindRowSolver, PathChoice) {
    struct Path {
        uint32_t limit;
        int32_t state;
        size_t occurrences;
    };
    struct Case {
        std::vector<Path> paths;
        // The index in the list of paths, which is what ChoosePath returns.
        size_t chosen;
    };
    const Case cases[] = {
        {{{0, 0, 1}}, 0},
        {{{0, 2, 2}, {0, 0, 1}}, 1},           // a path still to be searched goes first
        {{{0, 0, 1}, {0, 0, 3}}, 1},           // then the longest
        {{{0, 0, 3}, {0, 0, 3}}, 0},           // ties keep the earlier
        {{{0, 0, 3}, {2, 2, 3}}, 1},           // a higher limit wins over everything
        {{{1, 0, 2}, {0, 0, 4}}, 1},           // a lower limit still wins by length
        {{{0, 2, 3}, {0, 2, 2}, {0, 0, 1}}, 2},
    };
    for (size_t k = 0; k < std::size(cases); ++k) {
        std::vector<std::unique_ptr<DBQueryPath>> paths;
        for (const Path& p : cases[k].paths) {
            auto path = std::make_unique<DBQueryPath>(nullptr);
            path->mSolveLimit = p.limit;
            path->mState = p.state;
            // The number of occurrences is what counts for the choice, so the same key is simply
            // repeated.
            path->mTables.assign(p.occurrences, HBSerialKey<5>(1));
            paths.push_back(std::move(path));
        }
        EXPECT_EQ(cases[k].chosen, DBFindRowSolver::ChoosePath(paths)) << "case " << k;
    }
}

TEST_F(SmallFinds, RecordIdRanges) {
    struct Case {
        uint64_t begin, end;
        uint8_t flags;
        Ids expected;
    };
    // With no flags both bounds are left out: 0 to 5 gives 1 to 4, and kIncludeEnd adds 5. An end
    // past the last record, as in 8 to 20, does no harm and gives just record 8.
    const Case cases[] = {
        {0, 5, 0, {1, 2, 3, 4}},
        {0, 5, DBFinder::kIncludeEnd, {1, 2, 3, 4, 5}},
        {2, 4, DBFinder::kIncludeBegin, {2, 3}},
        {8, 20, DBFinder::kIncludeBegin | DBFinder::kIncludeEnd, {8}},
        {9, 20, DBFinder::kIncludeBegin, {}},  // the begin id of no record is not found
    };
    for (const Case& c : cases) {
        DBFind find(*mUser, mParents);
        auto row = std::make_unique<DBFindRow>(find, false);
        auto f = std::make_unique<DBFinder>(DBFieldSpec(mParents, Key5(kNum), 1), DBFinder::kRowIdRange);
        // The bounds are record ids and not numbers, so what the records hold in kNum plays no
        // part in the result.
        f->mBeginKey = Rid(c.begin);
        f->mEndKey = Rid(c.end);
        f->mFlags = c.flags;
        row->OnlyAdd(std::move(f));
        find.AppendRow(std::move(row));
        DBError error = 0;
        EXPECT_EQ(Show(c.expected), Show(Run(find, error))) << c.begin << ".." << c.end;
    }
}

// The forms a criterion takes when it is added to a request.
TEST_F(SmallFinds, AddingACriterionChoosesItsForm) {
    // Builds a pattern from a list of elements, taking the next operand at each literal. There
    // must be at least as many operands as literal elements, or the index runs past the list.
    auto text = [&](std::vector<DBRegexType> elements, std::vector<const char*> operands, int32_t scope) {
        auto f = std::make_unique<DBFinder>(DBFieldSpec(mParents, Key5(kText), 1), DBFinder::kPatternMatch);
        size_t k = 0;
        for (DBRegexType e : elements) {
            // AddLiteral appends its own element, so the literal must not be pushed a second time.
            if (e == kRegexLiteral) f->AddLiteral(Ascii(operands[k++]), false);
            else f->mRegexTypes.push_back(e);
        }
        f->mScope = scope;
        return f;
    };
    auto kinds = [](const DBFindRow& row) {
        std::vector<int> out;
        for (const DBFinder* f : row.mTableFinders.mFinders) out.push_back(f->mKind);
        return out;
    };
    const DBField textField(*mUser, DBFieldSpec(mParents, Key5(kText), 1));
    {
        DBFind find(*mUser, mParents);
        DBFindRow row(find, false);
        // One whole word with nothing open around it can be looked up as a single key, so no
        // pattern is left to test.
        EXPECT_EQ(0, int(row.Add(textField, text({kRegexLiteral}, {"abc"}, DBFinder::kWordScope))));
        EXPECT_EQ(std::vector<int>{DBFinder::kKeyMatch}, kinds(row));
    }
    {
        DBFind find(*mUser, mParents);
        DBFindRow row(find, false);
        EXPECT_EQ(0, int(row.Add(textField, text({kRegexLiteral, kRegexAnyChars}, {"abc"}, DBFinder::kWordScope))));
        // The order and number of finders matter here, and the size must be right before the first
        // one is read below.
        ASSERT_EQ(std::vector<int>{DBFinder::kKeyRange}, kinds(row));
        const DBFinder& range = *row.mTableFinders.mFinders[0];
        EXPECT_EQ(DBFinder::kIncludeBegin, range.mFlags & (DBFinder::kIncludeBegin | DBFinder::kIncludeEnd));
        // The word followed by a star becomes a range from the key of "abc" itself, included, up
        // to that key with the bytes FF FE added, left out. Words that merely begin with "abc"
        // sort between the two.
        EXPECT_EQ(range.mBeginKey.Length() + 2, range.mEndKey.Length());
        EXPECT_EQ(0xFF, range.mEndKey.Bytes()[range.mEndKey.Length() - 1]);
        EXPECT_EQ(0xFE, range.mEndKey.Bytes()[range.mEndKey.Length()]);
    }
    {
        // A star, then two words: a prefilter for the second word only, then the pattern.
        DBFind find(*mUser, mParents);
        DBFindRow row(find, false);
        EXPECT_EQ(0, int(row.Add(textField, text({kRegexAnyChars, kRegexLiteral}, {"bcd efg"},
                                                 DBFinder::kValueScope))));
        // The star may cover the front of the first word, so "abcd efg" fits as well and "bcd"
        // can't be looked up as the start of a word; "efg" can. The range only narrows the
        // records, so the pattern must stay behind it to decide.
        EXPECT_EQ((std::vector<int>{DBFinder::kKeyRange, DBFinder::kPatternMatch}), kinds(row));
        EXPECT_EQ(DBFinder::kPrefilter, row.mTableFinders.mFinders[0]->mFlags & DBFinder::kPrefilter);
    }
    {
        // Only punctuation keys as the invalid entry: a key match on it goes first.
        DBFind find(*mUser, mParents);
        DBFindRow row(find, false);
        const DBField numberField(*mUser, DBFieldSpec(mParents, Key5(kNum), 1));
        // In a number field, 12 followed by two digits stands for the numbers 1200 to 1299.
        // Filling the open digits with 0 and with 9 gives the two bounds, so one key range takes
        // the place of the pattern.
        auto f = std::make_unique<DBFinder>(DBFieldSpec(mParents, Key5(kNum), 1), DBFinder::kPatternMatch);
        f->AddLiteral(Ascii("12"), false);
        f->mRegexTypes.push_back(kRegexDigit);
        f->mRegexTypes.push_back(kRegexDigit);
        EXPECT_EQ(0, int(row.Add(numberField, std::move(f))));
        ASSERT_EQ(std::vector<int>{DBFinder::kKeyRange}, kinds(row));
        const DBFinder& range = *row.mTableFinders.mFinders[0];
        HBKey<255> low{std::in_place, 0}, high{std::in_place, 0};
        DBMetaTree::MakeIndexKey(low, Ascii("1200"), mUser->GetLocale(), kDBNumber, nullptr);
        DBMetaTree::MakeIndexKey(high, Ascii("1299"), mUser->GetLocale(), kDBNumber, nullptr);
        EXPECT_EQ(KeyBytes(low), KeyBytes(range.mBeginKey));
        EXPECT_EQ(KeyBytes(high), KeyBytes(range.mEndKey));
    }
    {
        // Too many elements are refused where the finder is made.
        DBFind find(*mUser, mParents);
        DBFindRow row(find, false);
        auto f = text({}, {}, DBFinder::kValueScope);
        f->mRegexTypes.assign(DBFinder::kMaxElements + 1, kRegexOneChar);
        EXPECT_EQ(DBFinder::kPatternTooLong, int(row.Add(textField, std::move(f))));
        // The finder has been moved into Add by now, and the row stays empty: a refused criterion
        // leaves nothing behind in the request.
        EXPECT_TRUE(row.IsEmpty());
    }
}

// The finders are added nearly in reverse of the wanted order, so a sort that did nothing would be
// noticed.
TEST_F(SmallFinds, OptimizePutsIndexLookupsFirstAndPatternsLast) {
    DBFind find(*mUser, mParents);
    DBFindRow row(find, false);
    auto pattern = std::make_unique<DBFinder>(DBFieldSpec(mParents, Key5(kText), 1), DBFinder::kPatternMatch);
    pattern->mRegexTypes.push_back(kRegexAnyChars);
    row.OnlyAdd(std::move(pattern));
    row.OnlyAdd(std::make_unique<DBFinder>(DBFieldSpec(mParents, Key5(kNum), 1), DBFinder::kDuplicates));
    row.OnlyAdd(Number(kPlainNum, DBFinder::kKeyMatch, "2"));
    row.OnlyAdd(Number(kNum, DBFinder::kKeyMatch, "2"));
    row.mTableFinders.Optimize(*mUser);
    // The kind alone would not tell the two key matches apart, so the field goes with it. The
    // match on kNum comes first, while the one on kPlainNum comes after the duplicates search on
    // kNum: the field weighs in the order as well as the kind.
    std::vector<std::pair<int, uint64_t>> order;
    for (const DBFinder* f : row.mTableFinders.mFinders)
        order.emplace_back(f->mKind, f->mFieldSpec.GetFieldKey().GetSerialKeyValue());
    const std::vector<std::pair<int, uint64_t>> expected = {{DBFinder::kKeyMatch, kNum},
                                                            {DBFinder::kDuplicates, kNum},
                                                            {DBFinder::kKeyMatch, kPlainNum},
                                                            {DBFinder::kPatternMatch, kText}};
    EXPECT_EQ(expected, order);
}

}  // namespace
}  // namespace Quarn::FindTest
