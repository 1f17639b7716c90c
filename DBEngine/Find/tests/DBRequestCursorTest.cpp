// Request cursors: omit markers, creating and deleting requests in a transaction, storing
// and reading criteria (summary and container fields refused, empty values removing the
// criterion) and the revert of an opened request from the transaction's copy.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Find/DBRequestCursor.h"
#include "DBEngine/Find/DBRequestValidator.h"
#include "DBEngine/Sessions/DBVarMap.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Sessions/tests/TreeDump.h"
#include "DBEngine/Sets/tests/SetTestSupport.h"
#include "DBEngine/Values/DBData.h"
#include "DBEngine/Values/tests/ValueTestSupport.h"

namespace Quarn::SetTest {
namespace {

using TransferTest::Dump;

// Given to Reset as the serial, this key asks for a new set; the serial of a live set would find
// that set again.
const HBKey<1> kNewSerial{std::in_place, 0};

// Each test builds its own set, so request ids start at 1 and can be written out as numbers.
// Cursors point into a shared set, while the transaction is passed to every changing call, so
// several cursors can work under one transaction.
class RequestCursors : public SetFile {
protected:
    // EXPECT is used because the ASSERT macros return without a value and compile only in void
    // functions. After a failed Reset the pointer is still returned and the test runs on.
    DBRequestSetPtr NewSet() {
        DBRequestSetPtr set;
        EXPECT_EQ(0, int(set.Reset(*mUser, Table(), kNewSerial)));
        return set;
    }
    // Creates count requests at the end; the cursor stays on the last.
    static void CreateRequests(DBRequestCursor& cursor, DBTransaction& transaction, int count) {
        // A failed Create leaves only this helper; the calling test continues with fewer requests
        // than it asked for.
        for (int i = 0; i < count; ++i) ASSERT_EQ(0, int(cursor.Create(transaction, nullptr, true)));
    }
    DBData Value(const std::string& text, DBDataType type) {
        DBData value;
        EXPECT_EQ(0, int(value.SetAsText(text, mUser->GetLocale(), type)));
        return value;
    }
    // Reads a criterion back as text. n must be the id of the same field that is passed, since the
    // key is built from n alone. The value has to be marked as a find request even when no
    // criterion is stored, because the tests also read removed ones and expect an empty string.
    // Each UTF-16 unit is narrowed to one char, so expected texts must stay within ASCII.
    std::string Criterion(const DBRequestCursor& cursor, const DBField& field, uint64_t n) {
        const HBSerialKey<5> key = FieldKey(n);
        DBData value;
        EXPECT_EQ(0, int(cursor.GetData(value, DBFieldSpec(Table(), key, 1), field, 0, 0xFFFF)));
        EXPECT_TRUE(value.IsFindRequest());
        const std::u16string units = ValueTest::Chars(value.GetAsText());
        return std::string(units.begin(), units.end());
    }
};

TEST_F(RequestCursors, OmitStateFollowsToggleAndOmit) {
    DBRequestSetPtr set = NewSet();
    DBRequestCursor cursor(set, DBRow::MakeKey(KBegin));
    // A cursor standing before the first request reports no omit instead of failing.
    EXPECT_FALSE(cursor.GetOmitState());
    DBTransaction transaction;
    CreateRequests(cursor, transaction, 1);
    // toggle, omit, and the state after.
    const struct {
        // With toggle set, the state flips and omit is ignored: {true, true} turns true into false
        // in the third step and false into true in the last. Without toggle, the state becomes
        // omit, so repeating {false, true} leaves it true.
        bool toggle, omit, after;
    } steps[] = {{false, true, true}, {false, true, true}, {true, true, false},
                 {true, false, true}, {false, false, false}, {true, true, true}};
    // All steps act on one request, so each expected state depends on the step before; reordering
    // the table changes the results.
    for (const auto& step : steps) {
        ASSERT_EQ(0, int(cursor.SetOmitState(transaction, step.toggle, step.omit)));
        EXPECT_EQ(step.after, cursor.GetOmitState()) << step.toggle << step.omit;
    }
    // For an id that was not created, reading still gives false, but writing reports the missing
    // record and does not make one.
    DBRequestCursor missing(set, Rid(99));
    EXPECT_FALSE(missing.GetOmitState());
    EXPECT_EQ(int(DBError::kRecordMissing), int(missing.SetOmitState(transaction, true, true)));
}

TEST_F(RequestCursors, DeleteTakesCountRequestsFromTheCursorOn) {
    const struct {
        // With the cursor on request 2 of 4, a count of 3 takes 2, 3 and 4, and 10 stops at the
        // end with the same result. Zero and negative counts succeed and delete nothing.
        long long count;
        std::set<uint64_t> left;
    } cases[] = {{3, {1}}, {10, {1}}, {1, {1, 3, 4}}, {0, {1, 2, 3, 4}}, {-2, {1, 2, 3, 4}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        DBRequestSetPtr set = NewSet();
        DBTransaction transaction;
        DBRequestCursor cursor(set, DBRow::MakeKey(KBegin));
        CreateRequests(cursor, transaction, 4);
        EXPECT_EQ((std::set<uint64_t>{1, 2, 3, 4}), Ids(set->GetRowIdList()));
        // CreateRequests left the cursor on request 4, from where a count of 3 could take only
        // that one.
        cursor.Set(Rid(2));
        EXPECT_EQ(0, int(cursor.Delete(transaction, c.count, nullptr)));
        EXPECT_EQ(c.left, Ids(set->GetRowIdList()));
        // Deleted requests keep their nodes until commit.
        DBRequestCursor second(set, Rid(2));
        // This must hold in the three cases where request 2 has left the id list as well as in the
        // two where it stays: the list changes at once, the node later.
        EXPECT_EQ(0, int(second.SetupRowPos(true, false)));
    }
}

TEST_F(RequestCursors, CriteriaStoreReadAndRefuse) {
    auto text = MakeField(1, {});
    auto number = MakeField(2, {DBField::kNormal, kDBNumber});
    auto summary = MakeField(3, {DBField::kSummary, kDBNumber});
    auto container = MakeField(4, {DBField::kNormal, kDBContainer});
    DBRequestSetPtr set = NewSet();
    DBRequestCursor cursor(set, DBRow::MakeKey(KBegin));
    DBTransaction transaction;
    CreateRequests(cursor, transaction, 1);

    const DBFieldSpec textSpec(Table(), FieldKey(1), 1), numberSpec(Table(), FieldKey(2), 1);
    DBData smith = Value("==smith", kDBText);
    ASSERT_EQ(0, int(cursor.PutData(transaction, smith, textSpec, *text, nullptr, false)));
    DBData range = Value("10...20", kDBNumber);
    ASSERT_EQ(0, int(cursor.PutData(transaction, range, numberSpec, *number, nullptr, false)));
    // Both are read only after the second was stored, which shows that criteria of one request are
    // kept apart by field.
    EXPECT_EQ("==smith", Criterion(cursor, *text, 1));
    EXPECT_EQ("10...20", Criterion(cursor, *number, 2));

    for (const auto& [refused, n] : {std::pair{summary.get(), 3}, std::pair{container.get(), 4}}) {
        // The summary field is itself of number type, so its refusal comes from the kind of field
        // and not from a mismatched value.
        DBData value = Value("1", kDBNumber);
        EXPECT_EQ(201, int(cursor.PutData(transaction, value, DBFieldSpec(Table(), FieldKey(n), 1),
                                          *refused, nullptr, false)));
    }
    // An empty value removes the criterion; the request is then empty.
    DBData empty = Value("", kDBText);
    ASSERT_EQ(0, int(cursor.PutData(transaction, empty, textSpec, *text, nullptr, false)));
    EXPECT_EQ("", Criterion(cursor, *text, 1));
    // The same empty text value clears a number field, so emptiness counts here and not the type
    // of the value.
    ASSERT_EQ(0, int(cursor.PutData(transaction, empty, numberSpec, *number, nullptr, false)));
    EXPECT_TRUE(cursor.IsEmpty());
}

TEST_F(RequestCursors, RevertRestoresTheOpenedRequestAndUndoesCreateAndDelete) {
    auto text = MakeField(1, {});
    const DBFieldSpec spec(Table(), FieldKey(1), 1);
    DBRequestSetPtr set = NewSet();
    DBRequestCursor cursor(set, DBRow::MakeKey(KBegin));
    {
        DBTransaction setup;
        CreateRequests(cursor, setup, 1);
        DBData first = Value("jones", kDBText);
        ASSERT_EQ(0, int(cursor.PutData(setup, first, spec, *text, nullptr, false)));
        // Committing makes "jones" the state that the next transaction has to return to.
        ASSERT_EQ(0, int(setup.Commit(nullptr, false, false)));
    }
    HBKey<32> node{std::in_place, 0};
    // The key is the path from the set's position to request 1: KRequests, then the id.
    node.Concat(KRequests, Rid(1));
    const auto before = Dump(set->GetPosition(), node);
    // Without this check, two empty dumps would compare equal below and the revert would prove
    // nothing.
    ASSERT_FALSE(before.empty());

    DBTransaction transaction;
    DBData changed = Value("smith", kDBText);
    ASSERT_EQ(0, int(cursor.PutData(transaction, changed, spec, *text, nullptr, false)));
    // This is a second change to the same request in the same transaction. The saved copy must
    // date from before the first one, or the revert would bring back "smith".
    ASSERT_EQ(0, int(cursor.SetOmitState(transaction, true, false)));
    EXPECT_NE(before, Dump(set->GetPosition(), node));
    HBPosition saved;
    // The transaction reports how it holds the cursor's request and sets saved to its copy;
    // RevertRow below needs both.
    ASSERT_EQ(DBTransaction::kRowStateOpen, transaction.GetTransactionPos(cursor, saved));
    EXPECT_EQ(0, int(cursor.RevertRow(transaction, saved, DBTransaction::kRowStateOpen)));
    EXPECT_EQ(before, Dump(set->GetPosition(), node));

    // A created request goes with its node; a deleted one comes back.
    DBRequestCursor made(set, DBRow::MakeKey(KBegin));
    CreateRequests(made, transaction, 1);
    EXPECT_EQ((std::set<uint64_t>{1, 2}), Ids(set->GetRowIdList()));
    // saved still refers to request 1. Reverting a new request must drop request 2 and leave
    // request 1 in the list.
    EXPECT_EQ(0, int(made.RevertRow(transaction, saved, DBTransaction::kRowStateNew)));
    EXPECT_EQ((std::set<uint64_t>{1}), Ids(set->GetRowIdList()));
    // Unlike a deletion, which keeps the node until commit, reverting a creation removes the node
    // immediately.
    EXPECT_NE(0, int(made.SetupRowPos(true, false)));
    ASSERT_EQ(0, int(cursor.Delete(transaction, 1, nullptr)));
    EXPECT_TRUE(Ids(set->GetRowIdList()).empty());
    EXPECT_EQ(0, int(cursor.RevertRow(transaction, saved, DBTransaction::kRowStateDeleted)));
    EXPECT_EQ((std::set<uint64_t>{1}), Ids(set->GetRowIdList()));
    // Not only the id is back: the node again has its committed content, entry for entry.
    EXPECT_EQ(before, Dump(set->GetPosition(), node));
}

TEST_F(RequestCursors, TransactionsFinishHeldRequestsAtCommitAndAbort) {
    auto text = MakeField(1, {});
    const DBFieldSpec spec(Table(), FieldKey(1), 1);
    DBRequestSetPtr set = NewSet();
    DBRequestCursor cursor(set, DBRow::MakeKey(KBegin));
    {
        DBTransaction setup;
        // The cursor ends on the second request, so "jones" goes into request 2 and the node key
        // below uses that id.
        CreateRequests(cursor, setup, 2);
        DBData first = Value("jones", kDBText);
        ASSERT_EQ(0, int(cursor.PutData(setup, first, spec, *text, nullptr, false)));
        ASSERT_EQ(0, int(setup.Commit(nullptr, false, false)));
    }
    HBKey<32> node{std::in_place, 0};
    node.Concat(KRequests, Rid(2));
    const auto before = Dump(set->GetPosition(), node);
    ASSERT_FALSE(before.empty());

    // Abort: the edit, the omit marker and a new request are undone.
    {
        DBTransaction transaction;
        DBData changed = Value("smith", kDBText);
        ASSERT_EQ(0, int(cursor.PutData(transaction, changed, spec, *text, nullptr, false)));
        ASSERT_EQ(0, int(cursor.SetOmitState(transaction, true, false)));
        DBRequestCursor made(set, DBRow::MakeKey(KBegin));
        CreateRequests(made, transaction, 1);
        EXPECT_EQ((std::set<uint64_t>{1, 2, 3}), Ids(set->GetRowIdList()));
        // No RevertRow is called here; Abort itself must undo each request the transaction holds,
        // the edited one and the created one.
        transaction.Abort();
    }
    EXPECT_EQ(before, Dump(set->GetPosition(), node));
    EXPECT_EQ((std::set<uint64_t>{1, 2}), Ids(set->GetRowIdList()));
    HBKey<32> third{std::in_place, 0};
    third.Concat(KRequests, Rid(3));
    EXPECT_TRUE(Dump(set->GetPosition(), third).empty());

    // Commit of a deletion removes the request's node.
    {
        DBTransaction transaction;
        ASSERT_EQ(0, int(cursor.Delete(transaction, 1, nullptr)));
        // The id has already left the list, but the content has to remain until Commit so that an
        // abort could still restore it.
        EXPECT_FALSE(Dump(set->GetPosition(), node).empty());
        ASSERT_EQ(0, int(transaction.Commit(nullptr, false, false)));
    }
    EXPECT_EQ((std::set<uint64_t>{1}), Ids(set->GetRowIdList()));
    HBPosition requests(set->GetPosition());
    HBPosition gone;
    EXPECT_FALSE(gone.GetAnchor(requests, node));
}

TEST_F(RequestCursors, RequestSetMakesCursorsBeforeTheFirstRequest) {
    DBRequestSetPtr set = NewSet();
    DBTransaction transaction;
    DBRequestCursor cursor(set, DBRow::MakeKey(KBegin));
    CreateRequests(cursor, transaction, 2);
    // The set's own cursor must start before the first request: if it started on request 1, the
    // first GetNext would skip to 2. It also sees requests that are not yet committed.
    std::unique_ptr<DBCursor> walk = set->MakeCursor();
    ASSERT_TRUE(walk);
    std::vector<uint64_t> seen;
    while (walk->GetNext()) seen.push_back(walk->GetRowKey().GetSerialKeyValue());
    EXPECT_EQ((std::vector<uint64_t>{1, 2}), seen);
}

// The file user hears of every change, in order, unless the transaction defers its
// notices; reverts are told always.
TEST_F(RequestCursors, NoticesReachTheFileUserInOrder) {
    using Change = FieldTest::TestFileUser::RequestChange;
    constexpr unsigned long add = DBRequestCursor::kDBAttnAdd, modify = DBRequestCursor::kDBAttnModify,
                            remove = DBRequestCursor::kDBAttnDelete;
    auto text = MakeField(1, {});
    const DBFieldSpec spec(Table(), FieldKey(1), 1);
    DBRequestSetPtr set = NewSet();
    DBRequestCursor cursor(set, DBRow::MakeKey(KBegin));
    // This is a reference to the user's own list, which keeps growing across transactions; hence
    // the clear calls between the sections.
    auto& heard = mTestUser->mRequestChanges;
    {
        DBTransaction setup;
        CreateRequests(cursor, setup, 1);
        ASSERT_EQ(0, int(setup.Commit(nullptr, false, false)));
    }
    EXPECT_EQ((std::vector<Change>{{add, 1, false}}), heard);
    heard.clear();
    {
        DBTransaction transaction;
        DBData value = Value("smith", kDBText);
        ASSERT_EQ(0, int(cursor.PutData(transaction, value, spec, *text, nullptr, false)));
        ASSERT_EQ(0, int(cursor.SetOmitState(transaction, true, false)));
        DBRequestCursor made(set, DBRow::MakeKey(KBegin));
        CreateRequests(made, transaction, 1);
        // Storing the criterion and setting the omit marker give a single modify notice for
        // request 1. The creation gives two add notices, one with id 0 and one with id 2, whereas
        // the first creation in the empty set gave only the one with its id.
        EXPECT_EQ((std::vector<Change>{{modify, 1, true}, {add, 0, false}, {add, 2, false}}), heard);
        heard.clear();
        transaction.Abort();
    }
    // The reverts, one per held request: the modification and the creation.
    std::sort(heard.begin(), heard.end(), [](const Change& a, const Change& b) { return a.id < b.id; });
    // An undone creation is told as a removal. Sorting by id beforehand keeps the test independent
    // of the order in which Abort handles the requests.
    EXPECT_EQ((std::vector<Change>{{modify, 1, false}, {remove, 2, false}}), heard);
    heard.clear();
    {
        DBTransaction deferring(true);
        CreateRequests(cursor, deferring, 1);
        ASSERT_EQ(0, int(cursor.DeleteAll(deferring, nullptr)));
        // Neither the creation nor DeleteAll may be heard while the deferring transaction is open.
        // What Commit tells is cleared below without being checked.
        EXPECT_TRUE(heard.empty());
        ASSERT_EQ(0, int(deferring.Commit(nullptr, false, false)));
    }
    heard.clear();
    {
        DBTransaction transaction;
        CreateRequests(cursor, transaction, 2);
        heard.clear();
        // The cursor stands on the last request after creating; going back to the start lets
        // Delete cover both.
        cursor.Set(DBRow::MakeKey(KBegin));
        ASSERT_TRUE(cursor.GetNext());
        ASSERT_EQ(0, int(cursor.Delete(transaction, 5, nullptr)));
        // Delete has already emptied the set, as its count of 5 exceeds the two requests.
        // DeleteAll still sends its one notice, with id 0 in place of a request's id.
        ASSERT_EQ(0, int(cursor.DeleteAll(transaction, nullptr)));
        ASSERT_EQ(0, int(transaction.Commit(nullptr, false, false)));
    }
    // The aborted creation used up id 2 and the deferring transaction id 3; neither Abort nor
    // DeleteAll gives ids back.
    const uint64_t first = 4, second = 5;  // ids go on after the three made before
    EXPECT_EQ((std::vector<Change>{{remove, first, false}, {remove, second, false}, {remove, 0, false}}), heard);
}

// Names of variables are replaced in every request, past an empty one; an expanded
// criterion that no longer validates is stored as it is.
TEST_F(RequestCursors, ExpandVariablesReachesEveryRequestPastAnEmptyOne) {
    auto text = MakeField(1, {});
    auto date = MakeField(2, {DBField::kNormal, kDBDate});
    const DBFieldSpec textSpec(Table(), FieldKey(1), 1), dateSpec(Table(), FieldKey(2), 1);
    // Each variable is stored as text, even $when, whose name is used in a date field.
    auto set = [&](DBVarMap& map, const char16_t* name, const char* value) {
        auto* data = new DBData(nullptr, nullptr, kDBText);
        data->SetAsText(std::string(value), mUser->GetLocale(), kDBText);
        map.SetVariableValue(ValueTest::U(name), data);
    };
    set(mUser->GetScopedVars(), u"$who", "smith");
    set(mUser->GetScopedVars(), u"$when", "not a date");
    set(mUser->GetGlobalVars(), u"$$g", "global");

    DBRequestSetPtr requests = NewSet();
    DBRequestCursor cursor(requests, DBRow::MakeKey(KBegin));
    {
        DBTransaction transaction;
        CreateRequests(cursor, transaction, 1);
        DBData who = Value("$who", kDBText);
        ASSERT_EQ(0, int(cursor.PutData(transaction, who, textSpec, *text, nullptr, false)));
        CreateRequests(cursor, transaction, 2);  // the second stays empty
        // One name is defined and the other is not: $$g is replaced and $none has to stay as
        // written, which gives "global/$none".
        DBData both = Value("$$g/$none", kDBText);
        ASSERT_EQ(0, int(cursor.PutData(transaction, both, textSpec, *text, nullptr, false)));
        DBData when = Value("$when", kDBDate);
        // The name $when is not a date either, so this put gets a validator where the others pass
        // none, and it must still return 0.
        OverrideValidationErrors accept;
        ASSERT_EQ(0, int(cursor.PutData(transaction, when, dateSpec, *date, &accept, false)));
        ASSERT_EQ(0, int(transaction.Commit(nullptr, false, false)));
    }
    DBTransaction transaction;
    // One call covers the whole set. Request 2 has no criteria, and the walk must go on past it to
    // reach request 3.
    ASSERT_EQ(0, int(requests->ExpandVariables(transaction)));
    ASSERT_EQ(0, int(transaction.Commit(nullptr, false, false)));
    DBRequestCursor first(requests, Rid(1)), empty(requests, Rid(2)), third(requests, Rid(3));
    EXPECT_EQ("smith", Criterion(first, *text, 1));
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_EQ("global/$none", Criterion(third, *text, 1));
    EXPECT_EQ("not a date", Criterion(third, *date, 2));
}

}  // namespace
}  // namespace Quarn::SetTest
