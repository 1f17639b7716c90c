/*
 * Checks the two field calls a guest makes to its host, 272 for a serial value and 285 for
 * building an index, from the bytes on the wire up to the records they change. Guest encoding and
 * reply decoding are tested alone by putting a prepared reply in mCanned; the host's side is
 * tested alone by handing typed request bytes to Dispatch. The remaining tests let a guest call
 * travel through Exchange into mHostMap and back, then read the stored serial or options of the
 * host's file. The scripted lock manager mLocks is shared by these paths: a test sets its
 * conflicts before a call and reads its record of locks afterwards.
 */
#include "DBEngine/Fields/RCFieldCalls.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/tests/HostedCallTest.h"
#include "DBEngine/Locks/DBLockError.h"
#include "DBEngine/Locks/DBMesg.h"
#include "DBEngine/Locks/DBNotifications.h"
#include "DBEngine/Sessions/NetGuestFile.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "Support/Runtime/Task.h"
#include "Support/Runtime/Thread.h"

namespace Quarn::FieldTest {
namespace {

using namespace WireBytes;
using CatalogTest::Std;
using CatalogTest::Text;

// The trailing count covers the length byte too: 02 80 01 is three bytes, hence 03.
const Bytes kTableWire = {0x02, 0x80, 0x01, 0x03};  // 03 02 80 01: its bytes, then the count
const Bytes kFieldWire = {0x01, 0x05, 0x02};        // 02 01 05
// A request starts with its 16-bit call number, high byte first, then the 32-bit session: 272 is
// 0x0110 and 285 is 0x011D.
const Bytes kHeader272 = Cat({{0x01, 0x10}, Be32(kGuestSession)});
const Bytes kHeader285 = Cat({{0x01, 0x1D}, Be32(kGuestSession)});

// A guest whose host is this process, with the field calls registered on the host.
class RCFieldCalls : public HostedCallTest<> {
protected:
    // The calls must be in mHostMap before a test dispatches anything, since the base fixture
    // leaves the map for the test to fill.
    void SetUp() override {
        HostedCallTest::SetUp();
        RegisterFieldCalls(mHostMap);
    }

    // Goes through the guest's own file user, so the request crosses the hosted file's connection.
    // The text goes both ways: mode 1 stores it, while modes 0 and 2 replace it with the value the
    // host returns. Mode 0 only reads; mode 2 returns the stored value and advances the counter by
    // the increment.
    DBError Serial(const HBSerialKey<5>& field, unistring& text, long increment, unsigned long mode) {
        return RCSerialize::SerialValue(*mGuestUser, kTable, field, text, increment, mode);
    }
};

TEST_F(RCFieldCalls, RegistersBothCallsByName) {
    EXPECT_EQ(mHostMap.GetTransactionName(272), "Host Get Serial");
    EXPECT_EQ(mHostMap.GetTransactionName(285), "Build Index");
}

// ---- the wire forms, typed from the call's tables ----

TEST_F(RCFieldCalls, GuestRequestsAndReplyDecodingHaveTheirWireForm) {
    // 272, mode 2 with increment -3: file id, table key, field key, text, increment, mode.
    const Bytes reply272 = Cat({Be32(0), Str("INV-0099")});
    // With a prepared reply the host is never reached, so field 5 need not exist; Exchange still
    // records the request. mCanned is a bare pointer, so the bytes have to outlive the call.
    mCanned = &reply272;
    unistring text = Text("AB");
    EXPECT_EQ(Serial(FieldKey(5), text, -3, 2), 0);
    // The increment travels as 32-bit two's complement: -3 becomes 0xFFFFFFFD.
    EXPECT_EQ(mRequest, Cat({kHeader272, Be32(mFileId), kTableWire, kFieldWire, Str("AB"), Be32(0xFFFFFFFD), Be32(2)}));
    EXPECT_EQ(mRequestCapacity, 2565u);
    EXPECT_EQ(Std(text), "INV-0099");

    // A 303 reply: flag and holder name below the result.
    const Bytes locked272 = Cat({{0x01}, Str("Pat"), Be32(303), Str("")});
    // The leading 0x01 is the same-session flag and comes back as mSameSession. The holder is not
    // part of the returned error number; it is fetched afterwards through DBLockError.
    mCanned = &locked272;
    DBError error = Serial(FieldKey(5), text, 1, 2);
    EXPECT_EQ(error, 303);
    DBLockError info;
    ASSERT_TRUE(info.Retrieve(error));
    EXPECT_EQ(Std(info.mHolderName), "Pat");
    EXPECT_TRUE(info.mSameSession);

    // 285: wanted flags, field key, table key, file id; reply name then 16-bit result.
    const Bytes reply285 = Cat({Str("Sam"), {0x01, 0x2F}});
    // 0x01 0x2F is 303, here in two bytes where 272 uses four.
    mCanned = &reply285;
    DBField field(*mGuestUser, kTable, FieldKey(5));
    RCBuildIndex call(*mGuest);
    // The call object is driven directly here, so the test itself supplies the session that goes
    // into the header.
    call.mSessionID = kGuestSession;
    error = call.Call(field, DBField::kIndexKind1);
    EXPECT_EQ(mRequest, Cat({kHeader285, Be32(DBField::kIndexKind1), kFieldWire, kTableWire, Be32(mFileId)}));
    EXPECT_EQ(mRequestCapacity, 202u);
    EXPECT_EQ(error, 303);
    DBLockError built;
    ASSERT_TRUE(built.Retrieve(error));
    EXPECT_EQ(Std(built.mHolderName), "Sam");
}

TEST_F(RCFieldCalls, RepliesThatDoNotDecodeLeaveTheTextAlone) {
    // The count of a text follows its bytes, so a reply is taken apart from its end. Be32(0) alone
    // therefore reads as the count of an empty text with no result below it, and 0x00010000 is
    // 65536, one more than 16 bits hold.
    const Bytes cases[] = {
        {},
        Be32(0),
        Cat({Be32(0x00010000), Str("x")}),            // a result beyond 16 bits
        Cat({Be32(303), Str("")}),                     // 303 without its holder
        Cat({Be32(0), {0x3B, 0x38}, Be32(3)}),         // a count beyond the bytes
    };
    for (const Bytes& reply : cases) {
        mCanned = &reply;
        // The caller's text may change only after the whole reply has decoded, so a value put in
        // beforehand must survive.
        unistring text = Text("kept");
        EXPECT_EQ(Serial(FieldKey(5), text, 1, 0), RCTransaction::kBadBuffer) << reply.size();
        EXPECT_EQ(Std(text), "kept");
    }
}

TEST_F(RCFieldCalls, HostAnswersTypedRequestsWithTheirWireForm) {
    MakeField(FieldKey(5), kDBText, DBField::kAutoEnterSerial, 1, "INV-0099");
    const Bytes longKey = {0x02, 0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06};  // a 6-byte table key
    mLocks.mConflictHolder = Text("Pat");
    struct Case {
        const char* what;
        Bytes request;
        uint32_t capacity;
        int conflicts;
        Bytes reply;
        const char* stored;
    };
    // The rows run in order on one stored field, so each stored value carries over to the next
    // row. The draw answers INV-0099 and leaves INV-0100, keeping the width of the number; the set
    // then leaves Q7, which no later row may alter. In the 285 replies the last two bytes are the
    // result: 0x0066 is 102, 0x0012 is 18 and 0x000E is 14.
    const Case cases[] = {
        {"272 read", Cat({kHeader272, Be32(mFileId), kTableWire, kFieldWire, Str(""), Be32(1), Be32(0)}), 2565, 0,
         Cat({Be32(0), Str("INV-0099")}), "INV-0099"},
        {"272 draw", Cat({kHeader272, Be32(mFileId), kTableWire, kFieldWire, Str(""), Be32(1), Be32(2)}), 2565, 0,
         Cat({Be32(0), Str("INV-0099")}), "INV-0100"},
        {"272 set", Cat({kHeader272, Be32(mFileId), kTableWire, kFieldWire, Str("Q7"), Be32(0), Be32(1)}), 2565, 0,
         Cat({Be32(0), Str("Q7")}), "Q7"},
        {"272 locked", Cat({kHeader272, Be32(mFileId), kTableWire, kFieldWire, Str(""), Be32(1), Be32(2)}), 2565, 1,
         Cat({{0x00}, Str("Pat"), Be32(303), Str("")}), "Q7"},
        {"272 unknown file", Cat({kHeader272, Be32(kNoSuchId), kTableWire, kFieldWire, Str(""), Be32(1), Be32(2)}),
         2565, 0, Cat({Be32(18), Str("")}), "Q7"},
        {"272 unknown mode", Cat({kHeader272, Be32(mFileId), kTableWire, kFieldWire, Str(""), Be32(1), Be32(6)}),
         2565, 0, Cat({Be32(14), Str("")}), "Q7"},
        {"272 long key", Cat({kHeader272, Be32(mFileId), longKey, kFieldWire, Str(""), Be32(1), Be32(2)}), 2565, 0,
         Cat({Be32(14), Str("")}), "Q7"},
        {"272 short", Cat({kHeader272, Be32(2)}), 2565, 0, Cat({Be32(14), Str("")}), "Q7"},
        {"285 field missing", Cat({kHeader285, Be32(DBField::kIndexKind0), {0x01, 0x09, 0x02}, kTableWire,
                                   Be32(mFileId)}),
         202, 0, Cat({Str(""), {0x00, 0x66}}), "Q7"},
        {"285 locked", Cat({kHeader285, Be32(DBField::kIndexKind0), kFieldWire, kTableWire, Be32(mFileId)}), 202, 1,
         Cat({Str("Pat"), {0x01, 0x2F}}), "Q7"},
        {"285 built", Cat({kHeader285, Be32(DBField::kIndexKind0), kFieldWire, kTableWire, Be32(mFileId)}), 202, 0,
         Cat({Str(""), {0x00, 0x00}}), "Q7"},
        {"285 unknown file", Cat({kHeader285, Be32(DBField::kIndexKind0), kFieldWire, kTableWire, Be32(9)}), 202, 0,
         Cat({Str(""), {0x00, 0x12}}), "Q7"},
        {"285 long key", Cat({kHeader285, Be32(DBField::kIndexKind0), kFieldWire, longKey, Be32(mFileId)}), 202, 0,
         Cat({Str(""), {0x00, 0x0E}}), "Q7"},
    };
    for (const Case& c : cases) {
        // Set for each row, so that only the rows marked locked meet a conflict.
        mLocks.mConflicts = c.conflicts;
        EXPECT_EQ(Dispatch(c.request, c.capacity), c.reply) << c.what;
        EXPECT_EQ(StoredSerial(FieldKey(5)), c.stored) << c.what;
        // Holds for refused and failed requests as well: no outcome may leave a lock behind on the
        // host.
        EXPECT_EQ(mLocks.mHeld, 0) << c.what;
    }
}

// ---- end to end ----

TEST_F(RCFieldCalls, GuestsDrawFromTheHostsCounter) {
    MakeField(FieldKey(5), kDBText, DBField::kAutoEnterSerial, 1, "9");
    unistring text;
    // A draw hands out the stored value and stores its successor, so three draws from 9 give 9, 10
    // and 11 and leave 12. The number gains a digit when it needs one.
    for (const char* expected : {"9", "10", "11"}) {
        ASSERT_EQ(Serial(FieldKey(5), text, 1, 2), 0);
        EXPECT_EQ(Std(text), expected);
    }
    EXPECT_EQ(StoredSerial(FieldKey(5)), "12");
    text = Text("X-0001");
    ASSERT_EQ(Serial(FieldKey(5), text, 0, 1), 0);
    EXPECT_EQ(StoredSerial(FieldKey(5)), "X-0001");
}

TEST_F(RCFieldCalls, TheHostAppliesTheLocalChecks) {
    MakeField(FieldKey(5), kDBText, 0, 1, "3");
    MakeField(FieldKey(6), kDBText, DBField::kAutoEnterSerial, 1, "3");
    unistring text = Text("8");
    // Field 5 lacks kAutoEnterSerial, so both setting and drawing are refused with 5; field 7 was
    // never made and gives 102.
    EXPECT_EQ(Serial(FieldKey(5), text, 0, 1), 5);
    EXPECT_EQ(Serial(FieldKey(5), text, 1, 2), 5);
    EXPECT_EQ(Serial(FieldKey(7), text, 1, 2), 102);
    // Read-only is set on the host's file, not the guest's. Field 6 is otherwise fit for drawing,
    // so the 6 can come only from this.
    mFile->SetReadOnly(true);
    EXPECT_EQ(Serial(FieldKey(6), text, 1, 2), 6);
    mFile->SetReadOnly(false);
    EXPECT_EQ(StoredSerial(FieldKey(5)), "3");
    EXPECT_EQ(StoredSerial(FieldKey(6)), "3");
}

// The host acts only for the header's session logged in over the calling connection to the
// file the request's id names.
TEST_F(RCFieldCalls, AnUnauthenticatedSessionIsAnswered18AndNothingChanges) {
    MakeField(FieldKey(5), kDBText, DBField::kAutoEnterSerial, 1, "100");
    DBField field(*mGuestUser, kTable, FieldKey(5));
    for (Stranger who : kStrangers) {
        SCOPED_TRACE(Describe(who));
        // ActAs first restores the guest's proper login, so one stranger's arrangement does not
        // leak into the next.
        ActAs(who);
        unistring text = Text("999");
        EXPECT_EQ(Serial(FieldKey(5), text, 1, 2), 18);
        EXPECT_EQ(Serial(FieldKey(5), text, 0, 1), 18);
        RCBuildIndex call(*mGuest);
        call.mSessionID = kGuestSession;
        EXPECT_EQ(call.Call(field, DBField::kIndexKind0), 18);
        EXPECT_EQ(StoredSerial(FieldKey(5)), "100");
        EXPECT_EQ(StoredOptions(FieldKey(5)), DBField::kAutoEnterSerial);
    }
    // No lock was even requested, so the refusal comes before any work on the field.
    EXPECT_TRUE(mLocks.mCalls.empty());
    // The guest's own record, once logged out, acts no more.
    Restore();
    // Here the record is logged out but not removed from the host's tables as DropLogin would do,
    // so its mere presence must not be enough.
    mRecord->Logout();
    unistring text;
    EXPECT_EQ(Serial(FieldKey(5), text, 1, 2), 18);
    EXPECT_EQ(StoredSerial(FieldKey(5)), "100");
}

TEST_F(RCFieldCalls, AnIndexBuiltForAGuestOnTheHostAddsTheFlags) {
    MakeField(FieldKey(5), kDBText, DBField::kIndexKind0);
    DBField field(*mGuestUser, kTable, FieldKey(5));
    RCBuildIndex call(*mGuest);
    call.mSessionID = kGuestSession;
    EXPECT_EQ(call.Call(field, DBField::kIndexKind1), 0);
    // The wanted kind is added to the stored options, and the kind already there stays.
    EXPECT_EQ(StoredOptions(FieldKey(5)), DBField::kIndexKind0 | DBField::kIndexKind1);
    // The field, the index, the master list, the field's own index and the build's read.
    EXPECT_EQ(LockCalls(), "lock 9; lock 10; lock 6; lock 10; lock 6; unlock 6; unlock 10; unlock 6; unlock 10; unlock 9; ");

    MakeField(FieldKey(6), kDBText, 0);
    DBField other(*mGuestUser, kTable, FieldKey(6));
    // Forgets the first build's locks, so that the list below shows the second build alone.
    mLocks.mCalls.clear();
    mLocks.mConflicts = 1;
    mLocks.mConflictHolder = Text("Desk 12");
    const DBError error = call.Call(other, DBField::kIndexKind0);
    EXPECT_EQ(error, 303);
    DBLockError info;
    ASSERT_TRUE(info.Retrieve(error));
    EXPECT_EQ(Std(info.mHolderName), "Desk 12");
    // The conflict hits the first lock, so nothing further is requested, nothing needs unlocking
    // and the options stay 0.
    EXPECT_EQ(LockCalls(), "lock 9; ");
    EXPECT_EQ(StoredOptions(FieldKey(6)), 0u);
}

// What the calling thread's task handler is shown: the tasks begun, and for each whether the
// call's wait went through it.
struct TaskRecorder : TaskHandler {
    struct Seen {
        long id;
        std::string title;
        long long end;
        bool waited = false;
    };
    void Begin(Task& task, const unistring* title) override {
        // Copies the values, as the task may be gone when the test looks. A missing title is
        // recorded differently from an empty one.
        mSeen.push_back({task.mTaskID, title ? Std(*title) : "<none>", task.mEnd});
    }
    void OnStartNetworkingActivity() override {
        // The wait is credited to the task begun last, and one that comes before any task is
        // dropped. A set flag thus shows that the task was begun before the call waited.
        if (!mSeen.empty()) mSeen.back().waited = true;
    }
    std::vector<Seen> mSeen;
};

TEST_F(RCFieldCalls, AGuestFollowsTheHostsBuildAsTheFieldsTask) {
    MakeField(FieldKey(5), kDBText, 0);
    DBField field(*mGuestUser, kTable, FieldKey(5));
    TaskRecorder recorder;
    Thread* thread = Thread::CurrentThread();
    ASSERT_NE(thread, nullptr);
    TaskHandler* before = thread->mTaskHandler;
    thread->mTaskHandler = &recorder;
    const DBError built = RCBuildIndex::BuildIndex(field, DBField::kIndexKind0);
    // The recorder lives on this stack, so the thread gets its old handler back before any ASSERT
    // can leave the test early.
    thread->mTaskHandler = before;
    EXPECT_EQ(built, 0);
    EXPECT_EQ(StoredOptions(FieldKey(5)), DBField::kIndexKind0);
    ASSERT_EQ(recorder.mSeen.size(), 1u);
    EXPECT_EQ(recorder.mSeen[0].id, 131);
    EXPECT_EQ(recorder.mSeen[0].title, Std(field.GetName()));
    EXPECT_EQ(recorder.mSeen[0].end, 0);
    EXPECT_TRUE(recorder.mSeen[0].waited);
}

// The guest's session takes the notices waiting for it once the host has built the index.
TEST_F(RCFieldCalls, AHostedBuildTakesTheSessionsWaitingNotices) {
    struct NotifiedSession : DBSession {
        // The session has the same id as the guest's login, so the host accepts its calls, and it
        // makes the notification queues that the test fills.
        explicit NotifiedSession(uint32_t id) : DBSession(id) { MakeNotifications(); }
    } session(kGuestSession);
    auto user = std::make_unique<DBFileUser>(Locale(Locale::kEnglish), &session, mGuestFile.get());
    MakeField(FieldKey(5), kDBText, 0);
    DBNotifications& notices = *session.GetNotifications();
    DBMesg notice(DBMesg::CapacityFor(kDBAttnCatalogReset));
    notice.SetMesgId(kDBAttnCatalogReset);
    notice.Push(uint32_t(0));
    notice.Push(HBKey<1>{std::in_place, 0});
    notices.InsertMesg(notice);
    // Without a notice waiting beforehand, the empty queue after the build would prove nothing.
    ASSERT_FALSE(notices.GetQueue(DBNotifications::kQueue1).IsEmpty());

    EXPECT_EQ(RCBuildIndex::BuildIndex(DBField(*user, kTable, FieldKey(5)), DBField::kIndexKind0), 0);
    EXPECT_TRUE(notices.GetQueue(DBNotifications::kQueue1).IsEmpty());
    user.reset();
}

// At most 1024 characters, and no more than leave room for the rest of the reply: 285's
// 202 bytes hold 196 characters of ASCII name before its count and the result.
TEST_F(RCFieldCalls, AHoldersNameTravelsCutToWhatTheReplyHolds) {
    MakeField(FieldKey(5), kDBText, DBField::kAutoEnterSerial, 1, "1");
    DBField field(*mGuestUser, kTable, FieldKey(5));
    // 1024 is the longest name that 272 passes whole, and 1500 must be cut to it. In 285 both are
    // cut to 196: with a 4-byte count and the 2-byte result that makes 202.
    for (size_t length : {1024u, 1500u}) {
        mLocks.mConflicts = 1;
        mLocks.mConflictHolder.assign(length, static_cast<unsigned short>('h'));
        unistring text;
        const DBError serial = Serial(FieldKey(5), text, 1, 2);
        DBLockError info;
        ASSERT_TRUE(info.Retrieve(serial));
        EXPECT_EQ(info.mHolderName.size(), 1024u) << length;

        mLocks.mConflicts = 1;
        RCBuildIndex call(*mGuest);
        call.mSessionID = kGuestSession;
        const DBError build = call.Call(field, DBField::kIndexKind0);
        DBLockError built;
        ASSERT_TRUE(built.Retrieve(build));
        EXPECT_EQ(built.mHolderName.size(), 196u) << length;
    }
    // None of the refused draws used up a number.
    EXPECT_EQ(StoredSerial(FieldKey(5)), "1");
}

}  // namespace
}  // namespace Quarn::FieldTest
