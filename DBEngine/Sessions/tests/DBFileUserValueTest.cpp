// The values a file user reports: the selector table for a file on the device and for a
// file user without a file, a cursor's record facts, the documents listing, a hosted
// file's facts asked of a host in this process, and the host's answers for a guest.

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "DBEngine/Cursors/tests/CursorTestSupport.h"
#include "DBEngine/Fields/tests/HostedCallTest.h"
#include "DBEngine/Schema/DBUserAccount.h"
#include "DBEngine/Sessions/DBRemoteCalls.h"
#include "DBEngine/Sessions/DBValueSelectors.h"
#include "DBEngine/Sets/DBRidList.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/Remote/RCTransactionMap.h"
#include "Support/Files/Directory.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextBuffer.h"

namespace Quarn {
namespace {

namespace fs = std::filesystem;

// The value's text, a carriage return kept as "\r".
std::string TextOf(const DBData& value) {
    // Splits the text at carriage returns (unit 13) and converts the pieces one by one, so no
    // carriage return passes through ConvertToPlatformString and its handling of line ends cannot
    // alter the result.
    unistring units;
    const TextBuffer& buffer = value.GetAsText().GetTextBuffer();
    buffer.Get(units, 0, buffer.GetLength());
    std::string text;
    size_t from = 0;
    // The index runs one past the last unit so that the tail is added too. For "a\rb", i = 1 adds
    // "a" and the return and sets from to 2; i = 3 adds "b" without a return. An empty text gives
    // one empty piece.
    for (size_t i = 0; i <= units.size(); ++i) {
        if (i < units.size() && units[i] != 13) continue;
        text += unistring(units.substr(from, i - from)).ConvertToPlatformString();
        if (i < units.size()) text += '\r';
        from = i + 1;
    }
    return text;
}

// Builds the expected system version from uname, as the system name, a space and the release. A
// failing uname gives an empty string.
std::string SystemVersion() {
    utsname names{};
    if (::uname(&names) != 0) return std::string();
    return std::string(names.sysname) + " " + names.release;
}

// Gives the device's own spelling of a path, for use with std::filesystem and streams. An empty
// string means that no platform spec could be made.
std::string PosixOf(const UniversalPath& path) {
    FilePlatformSpec spec;
    if (path.MakePlatformSpec(spec, true) != 0) return std::string();
    return spec.c_str();
}

// A folder's user-entry form without the type keyword: what the folder values give.
std::string FolderValue(Directory::DirectoryType type) {
    // Cuts after the first colon, so "file:/a/b/" becomes "/a/b/". A form without a colon comes
    // back whole.
    const std::string form = Directory::GetDirectory(type)->GetUniversalPath().GetUserEntryFormat()
                                 .ConvertToPlatformString();
    const size_t colon = form.find(':');
    return colon == std::string::npos ? form : form.substr(colon + 1);
}

// One GetValue call reduced to plain members, so that the tables below can write an expected
// result as {error, type, text} and compare it member by member.
struct Answer {
    int error;
    DBDataType type;
    std::string text;
};

// Starts from a fresh DBData, so a selector that writes nothing shows as kDBNone with an empty
// text. The value is read even when an error comes back, which lets a test check both. Empty text
// and no value at all share the text "", so the type is what tells them apart.
Answer Ask(const DBFileUser& user, unsigned short selector, const DBCursor* cursor = nullptr,
           short repetition = 0) {
    DBData value;
    const DBError error = user.GetValue(selector, cursor, repetition, value);
    return {int(error), value.GetCurrentType(), value.IsEmpty() ? std::string() : TextOf(value)};
}

}  // namespace

namespace CursorTest {
namespace {

// The table holds five records, of which the cursors' record set lists three.
class FiveRecordProxy : public CountingTableProxy {
public:
    // Fills the master list with records 1 to 5. The total record count is expected to follow this
    // list, while the found count follows the record set of three.
    explicit FiveRecordProxy(const DBFileUser& user)
        : CountingTableProxy(user), mAll(user.GetDatabaseStorage(), HBSerialKey<5>(999), false) {
        mAll.AddRange(Rid(1), 5);
    }
    // The list stays owned by the proxy, so the pointer is good for no longer than the proxy
    // lives.
    const DBAbstractRidList* GetMasterRecList() const override { return &mAll; }
    DBRidList mAll;
};

class DBFileUserValueTest : public RecordFile<FiveRecordProxy> {};

// Records may be viewed (at the level set) and never created, edited or deleted.
class ViewOnly : public DBPrivileges {
public:
    int GetFieldAccess(const HBSerialKey<5>&, const HBAbstractKey&) const override { return 3; }
    // Selector 1 answers with mView and every other selector with 0, so changing mView alone
    // decides between a record that can be seen and one that cannot.
    int GetRowAccessLevel(const HBSerialKey<5>&, int selector) const override { return selector == 1 ? mView : 0; }
    int mView = 1;
};

// File size, system version, language and folder paths are worked out on the running machine
// rather than written down, so those rows hold wherever the test runs. No cursor is passed in any
// row.
TEST_F(DBFileUserValueTest, AnswersTheSelectorTableForAFileOnTheDevice) {
    // The engine object is shared by the whole process, so its version text is put back at the
    // end; otherwise later tests would read "4.2".
    const unistring previous = HBEngine::sEngine->mApplicationVersion;
    HBEngine::sEngine->mApplicationVersion = unistring(L"4.2");
    UniversalPath path = mStorage->GetUniversalPath();
    // Changes a copy of the storage's path, so the storage itself keeps its own type.
    path.mType = UniversalPath::kType_File;
    const std::string userPath = path.GetUserEntryFormat().ConvertToPlatformString();
    // The size comes from the file system, independently of the code under test.
    const std::string size = std::to_string(fs::file_size(PosixOf(mStorage->GetUniversalPath())));
    // A row with error 1223 also expects kDBNone, so a refused selector that still wrote a value
    // would fail. The repetition is 0 except in the row that expects the 7 it passes in.
    const struct {
        unsigned short selector;
        short repetition;
        Answer answer;
    } cases[] = {
        {kDBAppVersionOp, 0, {0, kDBText, "4.2"}},
        {1003, 0, {1223, kDBNone, ""}},
        {1000, 0, {1223, kDBNone, ""}},
        {1096, 0, {1223, kDBNone, ""}},
        {kDBFileNameOp, 0, {0, kDBText, "catalog"}},
        {kDBFileSizeOp, 0, {0, kDBNumber, size}},
        {kDBSystemLanguageOp, 0,
         {0, kDBText, unistring(Locale::GetNonLocalizedLanguage(Locale(Locale::kSystem).GetType()))
                          .ConvertToPlatformString()}},
        {kDBMultiUserStateOp, 0, {0, kDBNumber, "0"}},
        {kDBSystemPlatformOp, 0, {0, kDBNumber, "3"}},
        {kDBPrinterNameOp, 0, {1223, kDBNone, ""}},
        {kDBSystemVersionOp, 0, {0, kDBText, SystemVersion()}},
        {kDBUserCountOp, 0, {0, kDBNumber, "1"}},
        {kDBNetworkProtocolOp, 0, {0, kDBText, "TCP/IP"}},
        {kDBFilePathOp, 0, {0, kDBText, userPath}},
        {kDBAppLanguageOp, 0, {1223, kDBNone, ""}},
        {kDBRepetitionNumberOp, 7, {0, kDBNumber, "7"}},
        {kDBDesktopPathOp, 0, {0, kDBText, FolderValue(Directory::kDesktopDirectory)}},
        {kDBDocumentsPathOp, 0, {0, kDBText, FolderValue(Directory::kDocumentsDirectory)}},
        {kDBPreferencesPathOp, 0, {0, kDBText, FolderValue(Directory::kUserApplicationSupportDirectory)}},
        {kDBSystemDriveOp, 0, {0, kDBText, "/"}},
        {kDBHostIPAddressOp, 0, {0, kDBText, ""}},
        {1085, 0, {0, kDBNumber, "100"}},
        {1086, 0, {0, kDBText, ""}},
        {1087, 0, {0, kDBNumber, "196164"}},
        {kDBHostAppVersionOp, 0, {0, kDBText, ""}},
    };
    // The checks are EXPECT, not ASSERT, so one failing row neither hides the rest nor skips
    // restoring the version below.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selector);
        const Answer answer = Ask(*mUser, c.selector, nullptr, c.repetition);
        EXPECT_EQ(answer.error, c.answer.error);
        EXPECT_EQ(answer.type, c.answer.type);
        EXPECT_EQ(answer.text, c.answer.text);
    }
    HBEngine::sEngine->mApplicationVersion = previous;
    // The folder's type keyword never stays in front of the path.
    EXPECT_EQ(FolderValue(Directory::kDesktopDirectory).front(), '/');
}

TEST_F(DBFileUserValueTest, TheCurrentMomentFollowsTheLocalClock) {
    // The clock stays fixed while this object lives. The day is a leap day, and the checks below
    // expect its hour to be 12.
    FixedDay day(2024, 2, 29);
    DBData value;
    ASSERT_EQ(0, int(mUser->GetValue(kDBCurrentDateOp, nullptr, 0, value)));
    ASSERT_EQ(value.GetCurrentType(), kDBDate);
    // This refers into value, so it must be checked before the next GetValue overwrites that
    // object.
    const DateTime& date = value.GetAsDate();
    EXPECT_EQ(date.GetComponentValue(DateTime::kYear), 2024);
    EXPECT_EQ(date.GetComponentValue(DateTime::kMonth), 2);
    EXPECT_EQ(date.GetComponentValue(DateTime::kDay), 29);
    // The clock's hour 12 must be gone from a plain date, while the time and the timestamps below
    // keep it.
    EXPECT_EQ(date.GetHour(), 0);
    EXPECT_EQ(date.mDateStyle, 1);
    EXPECT_EQ(date.mTimeStyle, 0);

    ASSERT_EQ(0, int(mUser->GetValue(kDBCurrentTimeOp, nullptr, 0, value)));
    ASSERT_EQ(value.GetCurrentType(), kDBTime);
    EXPECT_EQ(value.GetAsTime().GetHour(), 12);
    EXPECT_EQ(value.GetAsTime().mDateStyle, 0);
    EXPECT_EQ(value.GetAsTime().mTimeStyle, 3);

    // Both timestamps are expected to give the same moment for this file, and to combine the date
    // style 1 of the date with the time style 3 of the time.
    for (unsigned short selector : {kDBCurrentTimestampOp, kDBHostTimestampOp}) {
        SCOPED_TRACE(selector);
        ASSERT_EQ(0, int(mUser->GetValue(selector, nullptr, 0, value)));
        ASSERT_EQ(value.GetCurrentType(), kDBTimeStamp);
        const DateTime& stamp = value.GetAsTimeStamp();
        EXPECT_EQ(stamp.GetComponentValue(DateTime::kDay), 29);
        EXPECT_EQ(stamp.GetHour(), 12);
        EXPECT_EQ(stamp.mDateStyle, 1);
        EXPECT_EQ(stamp.mTimeStyle, 3);
    }
}

TEST_F(DBFileUserValueTest, RecordFactsComeFromTheCursor) {
    DBRecordCursor cursor = Cursor(2);
    // Every selector is asked with the cursor on record 2 and again without one. Without it the
    // facts fall back to the number 0, except the record id, which has no value at all. The found
    // count 3 against the total 5 shows that the two come from different lists.
    const struct {
        unsigned short selector;
        Answer withCursor, without;
    } cases[] = {
        {kDBFoundCountOp, {0, kDBNumber, "3"}, {0, kDBNumber, "0"}},
        {kDBTotalRecordCountOp, {0, kDBNumber, "5"}, {0, kDBNumber, "0"}},
        {kDBRecordNumberOp, {0, kDBNumber, "2"}, {0, kDBNumber, "0"}},
        {kDBSortStateOp, {0, kDBNumber, "0"}, {0, kDBNumber, "0"}},
        {kDBRecordIDOp, {0, kDBNumber, "2"}, {0, kDBNone, ""}},
        {kDBRecordAccessOp, {0, kDBNumber, "2"}, {0, kDBNumber, "0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selector);
        const Answer with = Ask(*mUser, c.selector, &cursor);
        EXPECT_EQ(with.error, c.withCursor.error);
        EXPECT_EQ(with.type, c.withCursor.type);
        EXPECT_EQ(with.text, c.withCursor.text);
        const Answer without = Ask(*mUser, c.selector);
        EXPECT_EQ(without.error, c.without.error);
        EXPECT_EQ(without.type, c.without.type);
        EXPECT_EQ(without.text, c.without.text);
    }
    // Before the first record the record id is 0; without a cursor the modification
    // count is empty.
    DBRecordCursor before = Cursor(1);
    // Stepping back from record 1 leaves the cursor in front of the set. The ASSERT makes sure of
    // that position, so the "0" below cannot come from some other record.
    before.GetPrev();
    ASSERT_EQ(IdOf(before), kBeginId);
    EXPECT_EQ(Ask(*mUser, kDBRecordIDOp, &before).text, "0");
    EXPECT_EQ(Ask(*mUser, kDBRecordModCountOp).type, kDBNone);
    EXPECT_EQ(Ask(*mUser, kDBRecordModCountOp, &cursor).type, kDBNumber);
    // A record the privileges let the user see but not change, and one hidden from it.
    ViewOnly viewOnly;
    // With the global flag set, record 2 gave access "2" above. It is cleared here so that the
    // answer follows viewOnly.
    mTestUser->mGlobal = false;
    mTestUser->mPrivileges = &viewOnly;
    // A new cursor is made for each question, so the second answer cannot rest on anything an
    // earlier cursor kept.
    auto access = [&] {
        const DBRecordCursor fresh = Cursor(2);
        return Ask(*mUser, kDBRecordAccessOp, &fresh).text;
    };
    EXPECT_EQ(access(), "1");
    viewOnly.mView = 0;
    EXPECT_EQ(access(), "0");
    // viewOnly ends with this test body but the fixture's user lives on, so the pointer has to be
    // cleared here.
    mTestUser->mPrivileges = nullptr;
    mTestUser->mGlobal = true;
}

TEST_F(DBFileUserValueTest, TheGuestAccountIsNamedInBrackets) {
    DBAuthenticationInfo login;
    login.SetToUserNamePassword(DBUserAccount::sGuestAccountName, unistring());
    // The changed login is handed over again for the second name. Brackets are expected around the
    // guest account's name and not around an ordinary one.
    mUser->SetAuthenticationInfo(login);
    EXPECT_EQ(Ask(*mUser, kDBAccountNameOp).text, "[Guest]");
    login.SetToUserNamePassword(unistring(L"alice"), unistring());
    mUser->SetAuthenticationInfo(login);
    EXPECT_EQ(Ask(*mUser, kDBAccountNameOp).text, "alice");
}

TEST_F(DBFileUserValueTest, ListsTheFilesBelowTheDocumentsFolder) {
    // Points the documents folder into the test's own directory, so the listing does not depend on
    // the files of whoever runs the test.
    Directory::SetDataRoot(PathOf("root/x"));
    const std::string documents = PosixOf(Directory::GetDirectory(Directory::kDocumentsDirectory)->GetUniversalPath());
    fs::create_directories(documents);
    // An empty folder is no error and gives no value, rather than an empty text.
    const Answer none = Ask(*mUser, kDBDocumentsListOp);
    EXPECT_EQ(none.error, 0);
    EXPECT_EQ(none.type, kDBNone);

    // The folder path already ends in a slash, as the expected paths show, so these names hold a
    // doubled slash, which the file system reads as one.
    fs::create_directories(documents + "/sub");
    std::ofstream(documents + "/a.txt") << "a";
    std::ofstream(documents + "/sub/b.txt") << "b";
    const Answer two = Ask(*mUser, kDBDocumentsListOp);
    // The root is put back before the first ASSERT, which could leave the test early and keep the
    // redirected folder for later tests.
    Directory::SetDataRoot(UniversalPath());
    DBData::ClearCachedTempBuffers();  // the listing's pooled value
    EXPECT_EQ(two.error, 0);
    EXPECT_EQ(two.type, kDBText);
    // Exactly one return is allowed: it separates the two paths, and none follows the last.
    const size_t cr = two.text.find('\r');
    ASSERT_NE(cr, std::string::npos) << two.text;
    EXPECT_EQ(two.text.find('\r', cr + 1), std::string::npos);
    // Compared as a set because the order of a directory's entries is not fixed. The folder "sub"
    // itself must not be listed, just the file inside it.
    const std::set<std::string> paths{two.text.substr(0, cr), two.text.substr(cr + 1)};
    const std::set<std::string> expected{documents + "a.txt", documents + "sub/b.txt"};
    EXPECT_EQ(paths, expected);
}

// Without a file the file facts are refused with 100, each value as it is documented.
TEST(DBFileUserValueWithoutFile, FileFactsAreRefused) {
    // No fixture runs for a plain TEST, so the encoding table is set up here before any text is
    // converted.
    unistring::SetupEncodingTable();
    const RefCountedObjPtr<DBFileUser> user(new DBFileUser(Locale(Locale::kEnglish)));
    const struct {
        unsigned short selector;
        int error;
        std::string text;
        bool untouched;
    } cases[] = {
        {kDBFileSizeOp, 100, "0", false},      {kDBMultiUserStateOp, 100, "0", false},
        {kDBUserCountOp, 100, "1", false},     {kDBAccountNameOp, 100, "", false},
        {kDBPrivilegeSetNameOp, 100, "x", true}, {kDBFilePathOp, 100, "x", true},
        {kDBExtendedPrivilegesOp, 100, "x", true}, {kDBFileNameOp, 0, "", false},
        {kDBAccountPrivilegeSetNameOp, 100, "x", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selector);
        DBData value;
        // The value starts as "x" to tell two kinds of refusal apart: a row expecting "x" must
        // leave the value alone, while one expecting "0", "1" or "" must overwrite it, even with
        // error 100. The file name overwrites it with empty text and reports no error.
        ASSERT_EQ(0, int(value.SetAsText(unistring(L"x"), Locale(Locale::kEnglish), kDBText)));
        EXPECT_EQ(int(user->GetValue(c.selector, nullptr, 0, value)), c.error);
        EXPECT_EQ(TextOf(value), c.text);
    }
}

}  // namespace
}  // namespace CursorTest

namespace FieldTest {
namespace {

class DBFileUserValueHostedTest : public HostedCallTest<> {
protected:
    void SetUp() override {
        // The base class sets up first because mHostMap is its member; the engine's calls are then
        // registered there for the host to answer.
        HostedCallTest::SetUp();
        RegisterEngineRemoteCalls(mHostMap);
    }
};

// A guest's file user asks the host for the file's size and users; a host it cannot
// reach gives 0 without an error.
TEST_F(DBFileUserValueHostedTest, AHostedFileAsksItsHost) {
    // The host's name and version are expected back from these two fields of the guest's
    // connection.
    mGuest->mPeerHostName = unistring(L"dbhost");
    mGuest->mPeerAppVersion = unistring(L"9.1");
    int64_t size = 0;
    // The expected size is read straight from the storage, not through a file user.
    ASSERT_EQ(0, int(mStorage->PlatformGetEOF(&size)));
    EXPECT_EQ(Ask(*mGuestUser, kDBFileSizeOp).text, std::to_string(size));
    EXPECT_EQ(Ask(*mGuestUser, kDBUserCountOp).text, "2");
    EXPECT_EQ(Ask(*mGuestUser, kDBMultiUserStateOp).text, "2");
    EXPECT_EQ(Ask(*mGuestUser, kDBHostNameOp).text, "dbhost");
    EXPECT_EQ(Ask(*mGuestUser, kDBHostAppVersionOp).text, "9.1");

    // The same two selectors answered with real numbers a moment ago, so a "0" now also shows that
    // no earlier answer is reused.
    mGuest->InternalDisconnect(false);
    for (unsigned short selector : {kDBUserCountOp, kDBFileSizeOp}) {
        SCOPED_TRACE(selector);
        const Answer answer = Ask(*mGuestUser, selector);
        EXPECT_EQ(answer.error, 0);
        EXPECT_EQ(answer.text, "0");
    }
}

// The host's file user acting for a guest answers from the guest's record and connection.
TEST_F(DBFileUserValueHostedTest, TheHostAnswersForTheGuest) {
    // Seen from the host, the peer is the guest, so the guest's version and network address are
    // set on the host's connection.
    mHost->mPeerAppVersion = unistring(L"7.0");
    mHost->mPeerMACAddresses = unistring(L"02:00:5e:a4:11:7f");
    // The unit E000 parts the user's name from the machine's; the user name row below expects just
    // "Guest".
    mRecord->SetInfo(unistring(L"Guest\xE000" L"machine"), unistring(L"file:/g/x.qx7"), unistring(L"German"),
                     unistring(L"Printer 2"), unistring(L"OS 12"));
    // The paths are given in the order application, desktop, documents, preferences and system
    // drive. Their texts differ, so a mix-up would show.
    mRecord->SetPaths(unistring(L"/app/"), unistring(L"/desk/"), unistring(L"/docs/"), unistring(L"/prefs/"),
                      unistring(L"/"));
    // The peer's codes 0, 1 and 3 become 1, -2 and 3; the other two, 2 and 100, give 0.
    const struct {
        int32_t peerOS;
        std::string platform;
    } platforms[] = {{0, "1"}, {1, "-2"}, {3, "3"}, {2, "0"}, {100, "0"}};
    // Has to exist before the first question and stay in scope to the end, since it is what ties
    // the host's user to the guest's session for these answers.
    RCTransactionMap::PerformingCall call(*mHost, kGuestSession);
    for (const auto& p : platforms) {
        mHost->mPeerOS = p.peerOS;
        EXPECT_EQ(Ask(*mHostUser, kDBSystemPlatformOp).text, p.platform) << p.peerOS;
    }
    // Without a cursor the found count and sort state have no value here, where a file on the
    // device gave 0. The documents listing is refused with 1223.
    const struct {
        unsigned short selector;
        Answer answer;
    } cases[] = {
        {kDBAppVersionOp, {0, kDBText, "7.0"}},
        {kDBPrinterNameOp, {0, kDBText, "Printer 2"}},
        {kDBSystemVersionOp, {0, kDBText, "OS 12"}},
        {kDBAppLanguageOp, {0, kDBText, "German"}},
        {kDBUserNameOp, {0, kDBText, "Guest"}},
        {kDBAccountNameOp, {0, kDBText, "guest"}},
        {kDBFilePathOp, {0, kDBText, "file:/g/x.qx7"}},
        {kDBMACAddressOp, {0, kDBText, "02:00:5e:a4:11:7f"}},
        {kDBDesktopPathOp, {0, kDBText, "/desk/"}},
        {kDBDocumentsPathOp, {0, kDBText, "/docs/"}},
        {kDBQuillarexPathOp, {0, kDBText, "/app/"}},
        {kDBPreferencesPathOp, {0, kDBText, "/prefs/"}},
        {kDBSystemDriveOp, {0, kDBText, "/"}},
        {kDBMultiUserStateOp, {0, kDBNumber, "2"}},
        {kDBFoundCountOp, {0, kDBNone, ""}},
        {kDBSortStateOp, {0, kDBNone, ""}},
        {kDBDocumentsListOp, {1223, kDBNone, ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selector);
        const Answer answer = Ask(*mHostUser, c.selector);
        EXPECT_EQ(answer.error, c.answer.error);
        EXPECT_EQ(answer.type, c.answer.type);
        EXPECT_EQ(answer.text, c.answer.text);
    }
}

}  // namespace
}  // namespace FieldTest
}  // namespace Quarn
