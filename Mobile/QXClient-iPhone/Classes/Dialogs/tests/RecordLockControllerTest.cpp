/*
 * Answers the record-locked alert and its message sheet with real input and checks what would be
 * sent to the lock's holder. Controller builds the object under test with an invented 301 conflict
 * and a callback that records into mSent instead of reaching a lock manager. The conflict's path
 * decides the message kind, 16 for a record and 32 for a whole table. The length tests call the
 * static helpers directly and need no window.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DBEngine/Locks/DBLockError.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/Dialogs/RecordLockController.h"
#include "Mobile/QXClient-iPhone/Classes/Dialogs/tests/AlertFixture.h"
#include "Platform/UI/Texts.h"

namespace Quarn {
namespace {

using Platform::UI::LocalizedString;
using namespace AlertKeys;

struct Sent {
    uint32_t kind;
    std::string sender, message;
};

// The alerts answered by real input; what the controller hands the lock manager recorded.
class RecordLockControllerTest : public AlertWindowTest {
protected:
    // A record conflict (a record's path), or one over a whole table (KItems of a table).
    static DBError Conflict(bool table) {
        DBLockError lock(301);
        lock.mHolderName = GetUnistringValue("<b>x</b>");
        if (table) {
            HBKey<HBAbstractKey::kMaxLength> path{std::in_place, 0};
            path.Append(HBSerialKey<5>(129));
            // Ending the path in KItems is what makes this a table's lock; the other branch ends
            // in a single key instead.
            path.Append(KItems);
            lock.mPath = path;
        } else {
            HBKey<HBAbstractKey::kMaxLength> path{std::in_place, 0};
            path.Append(HBSerialKey<5>(129));
            path.Append(HBSerialKey<5>(3));
            lock.mPath = path;
        }
        DBError error(301);
        // The lock details travel inside the error, where the controller can find the path again.
        error.Set(lock);
        return error;
    }
    RecordLockController Controller(const std::string& message, bool table = false) {
        return RecordLockController(message, "Bea", "<b>x</b>", Conflict(table),
                                    [this](const DBLockError&, uint32_t kind, const DBNotifyPkg& package) {
                                        // Recorded as plain strings in the fixture, which outlives
                                        // the controller, so tests can read them after the alerts
                                        // have closed.
                                        mSent.push_back({kind, StringWithUnistring(package.mSenderName),
                                                         StringWithUnistring(package.mMessage)});
                                    });
    }
    std::vector<Sent> mSent;
};

TEST_F(RecordLockControllerTest, OKSendsNothingAndANilMessageShowsAnEmptyAlert) {
    RecordLockController controller = Controller("");
    AlertInput input(mWindow, {Press(LocalizedString("OK"))});
    controller.showRecordLockedAlert();
    ASSERT_EQ(input.Answered(), 1u);
    EXPECT_TRUE(Shows(input.Seen()[0], LocalizedString("RecordLocked")));
    EXPECT_TRUE(Shows(input.Seen()[0], LocalizedString("SendMessage")));
    for (const std::string& label : input.Seen()[0]) EXPECT_EQ(label.find("changed"), std::string::npos) << label;
    EXPECT_TRUE(mSent.empty());
}

TEST_F(RecordLockControllerTest, CancelInTheSheetSendsNothing) {
    RecordLockController controller = Controller("Locked by <b>x</b>");
    // Commas separate the answers to successive alerts, while + joins keys for the same one:
    // "hello" is typed and then abandoned in the sheet.
    AlertInput input(mWindow, {Press(LocalizedString("SendMessage")), Replace("hello") + Press(LocalizedString("Cancel"))});
    controller.showRecordLockedAlert();
    EXPECT_EQ(input.Answered(), 2u);
    EXPECT_TRUE(mSent.empty());
    // The holder's name, as the host gave it, is shown as it is.
    EXPECT_TRUE(Shows(input.Seen()[0], "Locked by <b>x</b>"));
    // The angle brackets must appear literally; a label that read the name as markup would show
    // only a bold x.
    EXPECT_TRUE(Shows(input.Seen()[1], "Message to <b>x</b>"));
}

TEST_F(RecordLockControllerTest, ThreeHundredCharactersAreSentAndOneMoreIsRefusedWithTheTextKept) {
    // Exactly the limit, which is still allowed.
    const std::string full(300, 'a');
    {
        RecordLockController controller = Controller("m");
        AlertInput input(mWindow, {Press(LocalizedString("SendMessage")), Replace(full) + Press(LocalizedString("SendMessage"))});
        controller.showRecordLockedAlert();
        ASSERT_EQ(mSent.size(), 1u);
        EXPECT_EQ(mSent[0].kind, 16u);
        EXPECT_EQ(mSent[0].sender, "Bea");
        EXPECT_EQ(mSent[0].message, full);
    }
    // mSent belongs to the fixture, so the first block's message would otherwise be counted in the
    // second.
    mSent.clear();
    {
        // 301 refused with both numbers; the sheet comes back with the text; shortened, it goes.
        RecordLockController controller = Controller("m", true);
        // Four answers: open the sheet, try to send 301 characters, close the refusal, then delete
        // the last character and send. The single BackSpace removes the "b" and leaves the 300
        // that are allowed.
        AlertInput input(mWindow, {Press(LocalizedString("SendMessage")), Replace(full + "b") + Press(LocalizedString("SendMessage")),
                                   Press(LocalizedString("OK")),
                                   Keys{"key", "End", "key", "BackSpace"} + Press(LocalizedString("SendMessage"))});
        controller.showRecordLockedAlert();
        // Guards the index used next. The one message in mSent then shows that the fourth answer
        // worked too.
        ASSERT_GE(input.Answered(), 3u);
        EXPECT_TRUE(Shows(input.Seen()[2], "A message can be at most 300 characters long; this one has 301."));
        ASSERT_EQ(mSent.size(), 1u);
        EXPECT_EQ(mSent[0].kind, 32u);  // a table's lock
        // Equality also proves that the sheet kept its text, as nothing was typed again after the
        // refusal.
        EXPECT_EQ(mSent[0].message, full);
    }
}

TEST(RecordLockLengthTest, TheLengthIsCountedInUTF16Units) {
    EXPECT_EQ(RecordLockController::MessageLength(""), 0u);
    EXPECT_EQ(RecordLockController::MessageLength("\xC3\xA9"), 1u);          // é
    EXPECT_EQ(RecordLockController::MessageLength("\xF0\x9F\x98\x80"), 2u);  // an emoji: a surrogate pair
    std::string pairs;
    for (int i = 0; i < 150; ++i) pairs += "\xF0\x9F\x98\x80";
    // 150 emoji are 600 bytes in UTF-8 but 300 UTF-16 units, so they just fit; the added "a" makes
    // 301.
    EXPECT_FALSE(RecordLockController::isMessageTooLong(pairs));
    EXPECT_TRUE(RecordLockController::isMessageTooLong(pairs + "a"));
}

}  // namespace
}  // namespace Quarn
