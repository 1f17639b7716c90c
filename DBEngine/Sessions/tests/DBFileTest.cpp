/*
 * Tests DBFile against real files in a test folder: its file users, local and hosted opens, the
 * damage log, and its plain, compacted and clone copies. The copy tests write known keys and
 * values, copy the file, reopen the result as a file of its own, run the page checker and compare
 * the contents as maps of key path to value. The first fixture also opens a small resource file,
 * from whose texts the expected log lines are built. The second fixture opens files through a host
 * in the same process, so a test can compare the guest's state with the host's directly.
 * Connection reference counts, error numbers and folder listings show whether a failed operation
 * cleaned up after itself.
 */
#include "DBEngine/Sessions/DBFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBLogger.h"
#include "DBEngine/Sessions/DBResource.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sessions/DamagedFileLog.h"
#include "DBEngine/Sessions/NetGuestFile.h"
#include "DBEngine/Sessions/NetHostInternalFileUser.h"
#include "DBEngine/Sessions/tests/SharedFileHost.h"
#include "HBAM/Cache/EngineEventMsg.h"
#include "HBAM/File/tests/HBTestSupport.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Network/RCNetAddress.h"
#include "HBAM/Network/RCNetworkStack.h"
#include "HBAM/Positions/HBAM.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Remote/tests/TestHostSupport.h"
#include "HBAM/Tree/HBChecker.h"
#include "HBAM/Tree/HPageLayer.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/MsgQ.h"
#include "Support/Runtime/Task.h"
#include "Support/Runtime/Thread.h"

namespace Quarn {
namespace {

using Key = HBKey<HBAbstractKey::kMaxLength>;
// A file's entries by the bytes of their whole key path; nodes as "<node>".
using Contents = std::map<std::string, std::string>;

unistring U(const std::string& text) {
    unistring result;
    result.ConvertFromStdString(text, 1);
    return result;
}

// Narrows each unit to one char, which is enough for the ASCII texts used here; a unit above 255
// would lose its high byte.
std::string Std(const unistring& text) {
    std::string out;
    for (unsigned short c : text) out.push_back(char(c));
    return out;
}

// Bytes() starts with a length byte, which the + 1 skips. The length is passed explicitly because
// key bytes may contain zeros.
std::string BytesOf(const HBAbstractKey& key) { return std::string(reinterpret_cast<const char*>(key.Bytes()) + 1, key.Length()); }

// Appends the parts in order to an empty key, so that one key addresses an entry several levels
// down.
Key Path(std::initializer_list<const HBAbstractKey*> parts) {
    Key path{std::in_place, 0};
    for (const HBAbstractKey* part : parts) path.Append(*part);
    return path;
}

Key Word(const std::string& name) {
    Key key{std::in_place, 0};
    key.Append(reinterpret_cast<const unsigned char*>(name.data()), int(name.size()));
    return key;
}

// Padding to five digits makes the names equally long up to 99999: Name(7) is "k00007". Beyond
// that a name grows by a digit but stays unique.
std::string Name(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "k%05d", i);
    return name;
}

// The value repeats its own name and is filled to 60 characters: 27 gives "k00027/" and 53 times
// 'b', since 27 % 26 is 1. A value that is cut short or stored under another key is therefore
// noticed.
std::string ValueOf(int i) {
    std::string value = Name(i) + "/";
    value.resize(60, char('a' + i % 26));
    return value;
}

// Goes through the entries of one node and calls itself for each child node, handing down the path
// so far as the prefix. An entry with a value is stored and not descended into; a node gets an
// entry of its own first, so that an empty node shows up in the map too.
void Walk(HBPosition& node, const std::string& prefix, Contents& out) {
    node.GetBegin();
    for (;;) {
        Key key;
        std::string value;
        StringProxy<char> proxy(value);
        const int found = node.GetNext(key, proxy);
        if (found == HBPosition::kNoEntry) return;
        const std::string path = prefix + BytesOf(key);
        if (found == HBPosition::kValue) {
            out[path] = value;
            continue;
        }
        out[path] = "<node>";
        HBPosition child;
        if (child.GetAnchor(node, key)) Walk(child, path, out);
    }
}

// A file whose root cannot be reached gives an empty map, so a comparison with real contents fails
// in the ordinary way.
Contents Read(HBFile& file) {
    Contents contents;
    HBPosition root;
    if (root.SetAnchorToRoot(&file)) Walk(root, "", contents);
    return contents;
}

bool Put(HBPosition& at, const HBAbstractKey& key, const std::string& value) {
    return at.Put(key, value.data(), static_cast<uint32_t>(value.size()));
}

// Stops every task the thread runs at its first progress report.
class Canceller : public TaskHandler {
public:
    bool Continue(Task&) override { return false; }
};

// Notes the progress range of each task begun on the thread.
class RangeWatcher : public TaskHandler {
public:
    // The base runs first, and mEnd is taken as it stands when the task begins; a range changed
    // later is not seen.
    void Begin(Task& task, const unistring* title) override {
        TaskHandler::Begin(task, title);
        mBegun.push_back({task.mTaskID, task.mEnd});
    }
    std::vector<std::pair<int32_t, int64_t>> mBegun;
};

// Fixture with an engine, the page layer and a resource file of short texts, plus helpers that
// make, fill, reopen and list files in the test's folder.
class DBFileTest : public HBTest::EngineTest {
protected:
    void SetUp() override {
        unistring::SetupEncodingTable();
        HBTest::EngineTest::SetUp();
        HPageLayer::Install();
        // Engine texts as the resource file holds them: placeholders are U+007F and a digit.
        const std::pair<std::pair<unsigned long, unsigned long>, std::string> texts[] = {
            {{151, 0}, "Damage Log.txt"},
            {{151, 14}, "A \x7F" "0 \x7F" "1"},
            {{151, 16}, "B \x7F" "0"},
            {{151, 29}, "C[\x7F" "0]"},
            {{151, 30}, "check begins \x7F" "0"},
            {{151, 31}, "check ends \x7F" "0"},
            {{151, 32}, "D \x7F" "0 \x7F" "1"},
            {{151, 36}, "check \x7F" "0"},
            {{151, 37}, "check \x7F" "0"},
            {{151, 38}, "E \x7F" "0 \x7F" "1 \x7F" "2"},
            {{151, 44}, "Damaged: \x7F" "0"},
            {{151, 45}, "access"},
            {{151, 46}, "file status"},
            {{151, 49}, "index"},
            {{149, 3}, "Value lists"},
            {{149, 6}, "Tables"},
        };
        {
            // The literals above break off after \x7F because a hex escape swallows the digits
            // that follow it: "\x7F0" in one piece would be a single escape. The block ends the
            // writing file's life before OpenResource opens the same path.
            HBFile file(PathOf("texts.dls"));
            ASSERT_TRUE(file.CreateOpen(nullptr));
            HBPosition root(&file, KNull);
            for (const auto& [at, text] : texts)
                ASSERT_TRUE(DBResource::PutResourceString(root, at.first, at.second, 1, U(text)));
            // The position lets go of the file before the file is closed.
            root.Disassociate();
            ASSERT_TRUE(file.Close());
        }
        ASSERT_TRUE(DBResource::OpenResource(PathOf("texts.dls")));
    }
    void TearDown() override {
        // Tests put handlers from their own stack here, so the pointer is cleared before the
        // engine is taken down.
        Thread::CurrentThread()->mTaskHandler = nullptr;
        DBResource::CloseResource();
        HBTest::EngineTest::TearDown();
    }

    // A new database file at the name, made and open.
    std::unique_ptr<DBFile> MakeFile(const std::string& name) {
        // Creates the file through its storage file and does not go through DBFile::Open. The
        // pointer comes back non-null even if the creation fails; the failure is only recorded.
        auto file = std::make_unique<DBFile>(PathOf(name));
        EXPECT_TRUE(file->GetStorageFile()->CreateOpen(nullptr));
        return file;
    }
    // Writes the half-open range from up to, but not including, to under the node "sub". The
    // ASSERT leaves only this helper.
    void Fill(HBFile* file, int from, int to) {
        HBPosition root(file, KNull);
        HBPosition sub(root, Word("sub"));
        for (int i = from; i < to; ++i) ASSERT_TRUE(Put(sub, Word(Name(i)), ValueOf(i))) << i;
    }
    // The copy as a later user finds it: opened, checked page by page, read.
    Contents OpenedCopy(const std::string& name) {
        // Uses an HBFile of its own, so the copy has to open by itself. The expectations do not
        // stop the helper; a copy that fails to open or to pass the checker still has its contents
        // read and returned.
        HBFile copy(PathOf(name));
        EXPECT_TRUE(copy.Open(File::kReadWritePermission)) << int(copy.mLastError);
        EXPECT_EQ(HBChecker::VerifyAllPages(&copy, nullptr), 0);
        Contents contents = Read(copy);
        copy.Close();
        return contents;
    }
    // Lists the folder itself, without subfolders. A temporary file left behind by a copy shows up
    // as an extra name.
    std::set<std::string> FolderNames() const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(FullName("")))
            names.insert(entry.path().filename().string());
        return names;
    }
    // A file that cannot be opened gives an empty string.
    std::string FileBytes(const std::string& name) const {
        std::ifstream in(FullName(name), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }
};

TEST_F(DBFileTest, AFileMadeFromAPathAnswersForItsOwnHostAndLeadsPositionsToItsHostFileUser) {
    auto database = MakeFile("base.qx7");
    EXPECT_EQ(database->GetRemoteHostVersion(), 15u);
    EXPECT_EQ(database->GetStorageFile()->GetRemoteHostVersion(), 15u);
    HBFile plain(PathOf("plain.qx7"));
    ASSERT_TRUE(plain.CreateOpen(nullptr));
    // Wraps a file that the test owns. Declared after plain, the wrapper is destroyed before it.
    DBFile over(&plain);
    EXPECT_EQ(over.GetRemoteHostVersion(), 0u);

    DBSession session(1);
    RefCountedObjPtr<DBFileUser> host = new DBFileUser(Locale(Locale::kEnglish), &session, database.get());
    database->SetNetHostFileUser(host.Get());
    HBPosition onDatabase, onPlain;
    ASSERT_TRUE(onDatabase.SetAnchorToRoot(database->GetStorageFile()));
    ASSERT_TRUE(onPlain.SetAnchorToRoot(&plain));
    // The lookup starts from nothing but a position's local id. A position on the database must
    // lead to the user set there, and one on the plain file, which was given none, to null.
    EXPECT_EQ(DBFile::GetNetHostFileUser(onDatabase.mLocalId).Get(), host.Get());
    EXPECT_EQ(DBFile::GetHostFileUser(onDatabase.mLocalId).Get(), host.Get());
    EXPECT_EQ(DBFile::GetNetHostFileUser(onPlain.mLocalId).Get(), nullptr);
    database->SetNetHostFileUser(nullptr);
    EXPECT_EQ(DBFile::GetNetHostFileUser(onDatabase.mLocalId).Get(), nullptr);
    // The positions are released while both files still exist, and the file user leaves the
    // database before its last reference is dropped.
    onDatabase.Disassociate();
    onPlain.Disassociate();
    database->RemoveFileUser(host.Get());
    host = nullptr;
    plain.Close();
}

TEST_F(DBFileTest, FileUsersOfTwoSessionsShareTheFileAndOnlyTheLastRemovalEmptiesIt) {
    auto database = MakeFile("shared.qx7");
    DBSession first(1), second(2), third(3);
    RefCountedObjPtr<DBFileUser> a = new DBFileUser(Locale(Locale::kEnglish), &first, database.get());
    RefCountedObjPtr<DBFileUser> b = new DBFileUser(Locale(Locale::kEnglish), &second, database.get());
    database->AddFileUser(a.Get());
    database->AddFileUser(b.Get());
    database->AddFileUser(a.Get());  // listed once
    EXPECT_EQ(database->CountFileUsers(), 2u);
    EXPECT_EQ(database->GetFileUserBySession(&first), a.Get());
    EXPECT_EQ(database->GetFileUserBySession(&second), b.Get());
    // A session without a file user here gets null, not another session's user.
    EXPECT_EQ(database->GetFileUserBySession(&third), nullptr);
    EXPECT_FALSE(database->RemoveFileUser(a.Get()));
    EXPECT_FALSE(database->RemoveFileUser(a.Get()));  // no longer listed: it empties nothing
    EXPECT_TRUE(database->RemoveFileUser(b.Get()));
    // The list is empty by now, yet the answer is false: a removal returns true only when it is
    // the one that empties the list, so a caller hears of it once.
    EXPECT_FALSE(database->RemoveFileUser(b.Get()));
    EXPECT_EQ(database->CountFileUsers(), 0u);
    a = nullptr;
    b = nullptr;
}

TEST_F(DBFileTest, AHostedOpenFindsNoHostAndHoldsNoConnection) {
    UniversalPath path;
    // This path type is what makes the DBFile a hosted one, so Open looks for a host and not for a
    // local file.
    path.mType = UniversalPath::kType_QXNet;
    path.mPath = U("host.example:5003");
    path.mName = U("Remote.qx7");
    DBFile hosted(path);
    ASSERT_TRUE(hosted.IsHosted());
    EXPECT_FALSE(hosted.Open(File::kReadWritePermission, U("qxapp")));
    EXPECT_EQ(hosted.GetLastError(), 20602);
    EXPECT_EQ(hosted.GetStorageFile()->mConnection, nullptr);
    EXPECT_FALSE(hosted.IsConnected());
}

// Under application type 2 the reports of the open's consistency check go to a private
// log beside the file; the engine's event queue is free again afterwards. Type 5 logs
// nothing.
TEST_F(DBFileTest, ALocalOpenUnderApplicationType2LogsTheStorageReportsBesideTheFile) {
    {
        // Made and closed beforehand, so that both turns of the loop open an existing file.
        HBFile made(PathOf("Logged.qx7"));
        ASSERT_TRUE(made.CreateOpen(nullptr));
        ASSERT_TRUE(made.Close());
    }
    HBChecker::Install();
    // Type 5 has to come first. The log written under type 2 stays in the folder, and would make
    // the check for type 5 find a file.
    for (int type : {5, 2}) {
        SCOPED_TRACE(type);
        mEngine->SetApplicationInfo(U("Test"), U("1"), type);
        DBFile database(PathOf("Logged.qx7"));
        // Makes the open run its consistency check, whose reports are what the log is expected to
        // hold.
        database.GetStorageFile()->SetOpeningFlags(HBFile::kAlwaysVerify);
        ASSERT_TRUE(database.Open(File::kReadWritePermission, unistring())) << int(database.GetLastError());
        // Checked before Close: the queue must be free as soon as the open returns.
        EXPECT_EQ(mEngine->mEventQueue.load(), nullptr);
        EXPECT_TRUE(database.Close());
        const bool logged = std::filesystem::exists(FullName("Damage Log.txt"));
        EXPECT_EQ(logged, type == 2);
    }
    struct stat info {};
    ASSERT_EQ(::stat(FullName("Damage Log.txt").c_str(), &info), 0);
    // Only the owner may read or write the log.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string log = FileBytes("Damage Log.txt");
    // The text for the end of the check is the late one, so finding it shows that logging lasted
    // until the check was over.
    EXPECT_NE(log.find("check ends"), std::string::npos) << log;
    EXPECT_NE(log.find("Logged.qx7"), std::string::npos) << log;
}

// Messages queued before and after the drain message are all written, in order, each by
// its code's entry; codes without one write nothing, and a damaged node's key adds the
// area it names.
TEST_F(DBFileTest, TheLogThreadWritesEveryQueuedMessageByItsCodeEvenAfterTheDrainMessage) {
    const HBSerialKey<5> table(200);
    // The expected "Damaged: Tables (200) index" depends on 200 counting as a base table key.
    ASSERT_TRUE(DBTableAlias::IsBaseTable(table));
    struct Event {
        long code;
        uint32_t values[3];
        const HBAbstractKey* key;  // null: a plain event
        // The log lines the event must produce, as text id, line code and finished text; empty
        // when it must produce none.
        std::vector<std::tuple<unsigned long long, int, std::string>> lines;
    };
    const Key access = Path({&KAccess, &KItems});
    const Key index = Path({&table, &KIndex, &KItems});
    const Key tables = Path({&KCatalog, &KTables});
    const Key format = Path({&KCatalog, &KFormat});
    // Code 60 with values 5, 6, 7 uses text 14 and gives "A 5 6". For codes 60, 62, 75 and 80 the
    // line code is the event code plus 8370, so 60 gives 8430. Code 92 differs: its first value
    // becomes the line code and the other two fill the text, so 4, 5, 6 give code 4 and "D 5 6".
    // Code 76 gives no line by itself and one naming the area when it comes with a key.
    const std::vector<Event> events = {
        {60, {5, 6, 7}, nullptr, {{14, 8430, "A 5 6"}}},
        {62, {9, 0, 0}, nullptr, {{16, 8432, "B 9"}}},
        {75, {1, 2, 3}, nullptr, {{29, 8445, "C[]"}}},
        {92, {4, 5, 6}, nullptr, {{32, 4, "D 5 6"}}},
        {80, {1, 2, 3}, nullptr, {{38, 8450, "E 1 2 3"}}},
        {76, {1, 0, 0}, nullptr, {}},
        {kEventForcedClose, {1, 0, 0}, nullptr, {}},
        {76, {1, 0, 0}, &access, {{44, 0, "Damaged: access"}}},
        {62, {3, 0, 0}, &index, {{16, 8432, "B 3"}, {44, 0, "Damaged: Tables (200) index"}}},
        {60, {1, 2, 0}, &KValueLists, {{14, 8430, "A 1 2"}, {44, 0, "Damaged: Value lists"}}},
        {77, {0, 0, 0}, &tables, {{44, 0, "Damaged: Tables"}}},
        {77, {0, 0, 0}, &format, {}},
        {77, {0, 0, 0}, &KStatus, {{44, 0, "Damaged: file status"}}},
    };
    // Declared outside the block because the log thread writes into it by reference and its lines
    // are read after the thread is gone.
    DBLogger logger;  // lines kept in memory
    std::vector<std::tuple<unsigned long long, int, std::string>> expected;
    {
        DamagedFileLogThread thread(logger);
        EXPECT_TRUE(thread.mRegistered);
        EXPECT_EQ(mEngine->mEventQueue.load(), thread.mMsgQ);
        for (int round = 0; round < 12; ++round) {
            // Posted ahead of round 4, so the events of rounds 4 to 11 lie behind it in the queue.
            // A thread that stopped at this message would lose eight of the twelve rounds.
            if (round == 4) thread.mMsgQ->PostNewMsg(DamagedFileLogThread::kDrainMessage);
            for (const Event& e : events) {
                EngineEventMsg* message = e.key ? new EngineEventKeyMsg(e.code, unistring(), *e.key)
                                                : new EngineEventMsg(e.code, unistring());
                for (int i = 0; i < 3; ++i) message->mValues[i] = e.values[i];
                thread.mMsgQ->PostMsg(message);
                expected.insert(expected.end(), e.lines.begin(), e.lines.end());
            }
            // Has the code of an event that is logged but the plain message type. The thread must
            // tell them apart by type, so nothing is added to expected.
            thread.mMsgQ->PostMsg(new Msg(60));  // not an engine event
        }
        // Started only now, with the queue already full, so the order of the messages does not
        // depend on timing.
        ASSERT_EQ(thread.Start(false), 0);
        thread.Wait();
    }
    // The thread object is gone at the end of the block and must have taken its queue out of the
    // engine.
    EXPECT_EQ(mEngine->mEventQueue.load(), nullptr);
    std::vector<std::tuple<unsigned long long, int, std::string>> written;
    for (const DBLogger::Line& line : logger.GetLines()) {
        EXPECT_EQ(line.group, 151u);
        written.emplace_back(line.id, line.code, Std(line.text));
    }
    EXPECT_EQ(written, expected);
}

// A copy made while another thread writes holds every write made before it began, and
// the writes after that only as a prefix of what followed; a copy of the file at rest
// holds exactly what the file holds. Each passes the page checker and leaves no
// temporary file behind.
TEST_F(DBFileTest, ACopyMadeWhileAnotherThreadWritesIsSoundAndHoldsTheFileAsItStood) {
    auto database = MakeFile("busy.qx7");
    HBFile* storage = database->GetStorageFile();
    // These 400 entries are in place before the writer starts, which is why the writer counts on
    // from 400.
    Fill(storage, 0, 400);
    std::atomic<bool> stop{false};
    std::atomic<int> done{400};
    std::atomic<bool> finished{false};
    std::thread writer([&] {
        HBPosition root(storage, KNull);
        HBPosition sub(root, Word("sub"));
        for (int n = 400; !stop.load() && n < 200000; ++n) {
            if (!Put(sub, Word(Name(n)), ValueOf(n))) break;
            // Stored only after Put has returned, so a value read from done is a number of writes
            // that are surely in the file.
            done.store(n + 1);
            // Flushes after every sixteenth number, so that the copy runs against flushes as well
            // as against writes.
            if (n % 16 == 0) mEngine->FlushFile(storage, 0);
        }
        finished = true;
    });
    while (done.load() < 600 && !finished.load()) std::this_thread::yield();
    // By now at least 200 more writes are in, unless the writer gave up, which finished reports so
    // that the wait above ends. Taken before the copy begins, this is the least the copy must
    // hold.
    const int before = done.load();
    const Error copied = database->Copy(PathOf("copy.qx7"), nullptr);
    stop = true;
    // Joined before the first ASSERT: leaving the test with a thread still joinable would end the
    // whole program, and the thread uses locals of this function.
    writer.join();
    ASSERT_EQ(copied, 0);

    const Contents copy = OpenedCopy("copy.qx7");
    const std::string sub = BytesOf(Word("sub"));
    // Counts the names present without a gap from 0 upwards.
    int held = 0;
    while (copy.count(sub + BytesOf(Word(Name(held))))) ++held;
    EXPECT_GE(held, before);
    EXPECT_LE(held, done.load());
    // The extra one is the entry of the node "sub" itself. If the copy held 0 to 649 and also 651,
    // held would be 650 and the size 652 instead of 651, so a write out of order is caught.
    EXPECT_EQ(copy.size(), size_t(held) + 1) << "the copy holds more than a prefix of the writes";
    for (int i = 0; i < held; ++i) ASSERT_EQ(copy.at(sub + BytesOf(Word(Name(i)))), ValueOf(i)) << i;

    ASSERT_EQ(database->Copy(PathOf("rest.qx7"), nullptr), 0);
    EXPECT_EQ(OpenedCopy("rest.qx7"), Read(*storage));
    // The open file's last flush may leave its journal beside it, ended (head cleared);
    // with the write-ahead log, its log lies beside it for as long as it is open. The
    // copies have neither.
    std::set<std::string> names = FolderNames();
    // Only a journal without its opening mark is dropped from the list. One that still has the
    // mark stays in and fails the comparison below.
    if (names.count("busy.qx7-journal") && FileBytes("busy.qx7-journal").compare(0, 5, "Qjrnl") != 0)
        names.erase("busy.qx7-journal");
    std::set<std::string> expected{"texts.dls", "busy.qx7", "copy.qx7", "rest.qx7"};
    if (mEngine->mLogMode.load() == 1) expected.insert("busy.qx7-log");
    EXPECT_EQ(names, expected);
}

// The compacted copy holds every node; the clone every node below the table keys, of
// each table its field catalog and its index nodes emptied, and nothing above the last
// table key nor the file's format mark.
TEST_F(DBFileTest, TheCompactedCopyHoldsEveryNodeAndTheCloneTheNodeRangesWithoutRecords) {
    auto database = MakeFile("shape.qx7");
    // Covers both ends of the table range, a table between them, and one key just outside each
    // end, so that a limit wrong by one shows.
    const HBSerialKey<5> first(DBFile::kFirstTableKey), table(300), last(DBFile::kLastTableKey),
        beyond(DBFile::kLastTableKey + 1), below(DBFile::kFirstTableKey - 1);
    const Key value = Word("value");
    {
        HBPosition root(database->GetStorageFile(), KNull);
        ASSERT_TRUE(Put(root, Path({&KStatus, &KFormat}), "format"));
        ASSERT_TRUE(Put(root, Path({&KStatus, &KDefaults}), "defaults"));
        ASSERT_TRUE(Put(root, Path({&KLayoutDefs, &KItems, &below}), "a layout"));
        ASSERT_TRUE(Put(root, Path({&below, &KIndex}), "a node below the tables"));
        for (const HBAbstractKey* t : {static_cast<const HBAbstractKey*>(&first), static_cast<const HBAbstractKey*>(&table),
                                       static_cast<const HBAbstractKey*>(&last)}) {
            // Each table gets entries that the clone must keep, namely its field catalog and the
            // entries directly in its index, and entries that it must lose: contents of index
            // nodes, record list, records and globals.
            ASSERT_TRUE(Put(root, Path({t, &KCatalog, &KItems, &below, &KType}), "field"));
            ASSERT_TRUE(Put(root, Path({t, &KCatalog, &KIndex}), "catalog data"));
            ASSERT_TRUE(Put(root, Path({t, &KIndex, &below, &value, &first}), "r"));
            ASSERT_TRUE(Put(root, Path({t, &KIndex, &KSerNum}), "next"));
            ASSERT_TRUE(Put(root, Path({t, &KMasterList, &first}), "record list"));
            ASSERT_TRUE(Put(root, Path({t, &first, &below}), "a record"));
            ASSERT_TRUE(Put(root, Path({t, &KGlobal, &below}), "a global"));
        }
        ASSERT_TRUE(Put(root, Path({&beyond, &KCatalog}), "beyond the tables"));
    }
    const Contents source = Read(*database->GetStorageFile());

    ASSERT_EQ(database->CopyCompressed(PathOf("compact.qx7"), nullptr, false), 0);
    // Compacting may arrange the pages differently, but each entry and value must be the same.
    EXPECT_EQ(OpenedCopy("compact.qx7"), source);

    ASSERT_EQ(database->CopyCompressed(PathOf("clone.qx7"), nullptr, true), 0);
    Contents expected;
    const std::string format = BytesOf(Path({&KStatus, &KFormat}));
    for (const auto& [path, value] : source) {
        // Only this one entry is left out; the defaults stored under the same status node must
        // still be in the clone.
        if (path == format) continue;
        Key top{std::in_place, 0};
        Key whole{std::in_place, 0};
        // Undoes BytesOf: with the length byte back in front, the bytes can be assigned to a key.
        // Extract then takes out the first part, which decides whether the entry lies below, in or
        // above the tables.
        const std::string raw = char(path.size()) + path;
        whole = reinterpret_cast<const unsigned char*>(raw.data());
        whole.Extract(top, 1);
        if (top < first) {
            expected[path] = value;
            continue;
        }
        if (top > last) continue;
        const std::string t = BytesOf(top), catalog = t + BytesOf(KCatalog), index = t + BytesOf(KIndex);
        // An rfind from position 0 that returns 0 means that the path starts with the text, so
        // this takes the table's node, its whole catalog and the index node itself.
        if (path == t || path.rfind(catalog, 0) == 0 || path == index) {
            expected[path] = value;
        } else if (path.rfind(index, 0) == 0 && whole.SubKeyCount() == 3) {
            // Three parts are table, index and entry. The path 300, index, below has three and
            // stays; 300, index, below, value has four and goes. The KSerNum value also has three
            // and keeps its value.
            expected[path] = value;  // the index's own entries, its nodes emptied
        }
    }
    EXPECT_EQ(OpenedCopy("clone.qx7"), expected);
    // These two test the expectation itself: the data must really contain an index node that is
    // kept and contents that are dropped.
    EXPECT_TRUE(expected.count(BytesOf(Path({&table, &KIndex, &below}))));
    EXPECT_FALSE(expected.count(BytesOf(Path({&table, &KIndex, &below, &value}))));
}

// With per-file locking on, the compacted copy and the clone report no progress range;
// with it off the clone counts the nodes it walks and the compacted copy the file's bytes.
TEST_F(DBFileTest, TheProgressRangeOfACompactedCopyFollowsThePerFileLockingSwitch) {
    auto database = MakeFile("ranges.qx7");
    Fill(database->GetStorageFile(), 0, 50);
    {
        HBPosition root(database->GetStorageFile(), KNull);
        const HBSerialKey<5> table(300), beyond(DBFile::kLastTableKey + 1);
        ASSERT_TRUE(Put(root, Path({&table, &KCatalog}), "c"));
        ASSERT_TRUE(Put(root, Path({&beyond, &KCatalog}), "c"));
    }
    // The last case compares with the size of the file on disk, so everything written has to be
    // there first.
    ASSERT_TRUE(database->GetStorageFile()->Flush());
    int64_t tableArea = 0;  // top-level nodes up to the last table key
    {
        HBPosition root(database->GetStorageFile(), KNull);
        const HBSerialKey<5> last(DBFile::kLastTableKey);
        Key key;
        // Takes the values and drops them, since only the keys are counted.
        NullBlobProxy none;
        root.GetBegin();
        while (root.GetNext(key, none) != HBPosition::kNoEntry) tableArea += key <= last;
    }
    // A count of at least 2 keeps the clone's range apart from the 0 expected with locking on.
    ASSERT_GE(tableArea, 2);
    RangeWatcher watcher;
    Thread::CurrentThread()->mTaskHandler = &watcher;
    struct Case {
        bool perFileLocking;
        bool clone;
        int64_t end;  // -1: the file's size in bytes
    };
    int n = 0;
    for (const Case c : {Case{true, false, 0}, Case{true, true, 0}, Case{false, true, tableArea}, Case{false, false, -1}}) {
        SCOPED_TRACE(n);
        mEngine->mMultiThreaded = c.perFileLocking;
        // Cleared for each case, so that the first entry is the first task begun by this copy.
        watcher.mBegun.clear();
        ASSERT_EQ(database->CopyCompressed(PathOf("range" + std::to_string(n++) + ".qx7"), nullptr, c.clone), 0);
        mEngine->mMultiThreaded = true;
        ASSERT_FALSE(watcher.mBegun.empty());
        EXPECT_EQ(watcher.mBegun[0].first, DBFile::kCopyTaskId);
        // For -1 the expected end is the source file's size, read from the file system after the
        // copy.
        const int64_t end = c.end >= 0 ? c.end : int64_t(std::filesystem::file_size(FullName("ranges.qx7")));
        EXPECT_EQ(watcher.mBegun[0].second, end);
    }
}

// A copy that the disk cannot take or that the user stops leaves no file of its own, and
// an existing file at the destination as it was. A copy onto the file itself is refused.
TEST_F(DBFileTest, AFailedOrCancelledCopyLeavesNoFileAndKeepsTheExistingDestination) {
    auto database = MakeFile("source.qx7");
    // The values alone come to 3000 times 60, or 180000 bytes, well above the capacity of 40000
    // used for the full disk.
    Fill(database->GetStorageFile(), 0, 3000);
    ASSERT_TRUE(database->GetStorageFile()->Flush());
    const Contents source = Read(*database->GetStorageFile());
    enum Kind { kPlain, kCompacted, kClone };
    enum Fault { kFullDisk, kCancel };
    for (Kind kind : {kPlain, kCompacted, kClone}) {
        for (Fault fault : {kFullDisk, kCancel}) {
            for (bool existing : {false, true}) {
                SCOPED_TRACE("kind " + std::to_string(kind) + ", fault " + std::to_string(fault) +
                             (existing ? ", over a file" : ""));
                std::filesystem::remove(FullName("target.qx7"));
                if (existing) WriteFile("target.qx7", "what was there");
                // Taken after the old target has been removed or written anew, so the same
                // comparison serves both with and without an existing file.
                const std::set<std::string> names = FolderNames();
                Canceller canceller;
                Error result;
                {
                    // Held by a pointer so that the limit exists only for the full disk cases, and
                    // ends with the block, before the folder is looked at.
                    std::unique_ptr<HBTest::WriteCapacity> full;
                    if (fault == kFullDisk) full = std::make_unique<HBTest::WriteCapacity>(40000);
                    else Thread::CurrentThread()->mTaskHandler = &canceller;
                    result = kind == kPlain ? database->Copy(PathOf("target.qx7"), nullptr)
                                            : database->CopyCompressed(PathOf("target.qx7"), nullptr, kind == kClone);
                    Thread::CurrentThread()->mTaskHandler = nullptr;
                }
                EXPECT_NE(result, 0);
                if (fault == kCancel) {
                    // A stopped copy must report exactly 1; for the full disk any error will do.
                    EXPECT_EQ(result, 1);
                }
                EXPECT_EQ(FolderNames(), names);
                if (existing) {
                    EXPECT_EQ(FileBytes("target.qx7"), "what was there");
                }
            }
        }
    }
    // The destination is the open source itself. Both kinds of copy must refuse it, and the last
    // check shows that neither this nor the twelve failed copies changed the source.
    EXPECT_EQ(database->Copy(PathOf("source.qx7"), nullptr), 20407);
    EXPECT_EQ(database->CopyCompressed(PathOf("source.qx7"), nullptr, false), 20407);
    EXPECT_EQ(Read(*database->GetStorageFile()), source);
}

// ---- opening a hosted file ----

class DBFileHostedTest : public SessionTest::SharedFileHost {
protected:
    static UniversalPath HostedPath(const std::string& host, const std::string& name) {
        RCNetAddress address;
        address.SetAddress(SessionTest::U(host));
        UniversalPath path;
        MakePathFromNetAddress(path, address, 0, SessionTest::U(name));
        return path;
    }
    // The guest's open of the shared file on the in-process host.
    bool OpenOnHost(DBFile& file, File::Permission permission) {
        // The open takes over one reference to the connection, so it is counted beforehand. The
        // tests expect the count back at 0 after a refusal and after Close.
        mGuest->IncrementReferenceCount();
        return file.OpenOnHost(mGuest.get(), permission, unistring());
    }
};

// The open keeps what the host answered, and the file is read through its host.
TEST_F(DBFileHostedTest, AnOpenOnTheHostKeepsItsAnswerAndReadsThroughIt) {
    Shared& alpha = Share("Alpha.qx7");
    DBFile guest(HostedPath("dbhost", "Alpha.qx7"));
    ASSERT_TRUE(OpenOnHost(guest, File::kReadWritePermission)) << int(guest.GetLastError());
    HBFile* storage = guest.GetStorageFile();
    EXPECT_EQ(guest.GetLastError(), 0);
    EXPECT_TRUE(guest.IsConnected());
    EXPECT_EQ(storage->mConnection, mGuest.get());
    EXPECT_EQ(storage->mHostFileNumber, alpha.Serial());
    // Host and guest share one process, so the id the host gave out can be looked up here and must
    // lead to the host's own storage file.
    EXPECT_EQ(HBAM::GetFilePtr(storage->mRemoteMainFileId), alpha.mFile->GetStorageFile());
    uint32_t a = 0, b = 0;
    ASSERT_TRUE(alpha.mFile->GetFileValues(a, b));
    EXPECT_EQ(storage->mFileValueA, a);
    EXPECT_EQ(storage->mFileValueB, b);
    EXPECT_FALSE(guest.IsReadOnly());

    // Until a session logs in, the guest reads the file's status (its format) and changes
    // nothing.
    constexpr uint32_t kSessionId = 0x0A0B0C0D;
    std::atomic<int32_t>& current = Thread::CurrentThread()->mContext[0];
    // Requests of this thread now carry the session id, but no guest file is registered under it
    // yet. The old value is kept and put back at the end.
    const int32_t before = current.exchange(int32_t(kSessionId));
    HBPosition early;
    ASSERT_TRUE(early.SetAnchorToRoot(storage));
    EXPECT_EQ(early.Get(Path({&KStatus, &KVersion})), HBPosition::kValue);
    EXPECT_FALSE(early.Delete(Path({&KStatus, &KVersion})));
    early.Disassociate();
    // A guest is logged in only while its connection is up.
    ASSERT_TRUE(mHost->Attach(std::make_unique<RCTestPeer>()));
    RefCountedObjPtr<NetHostInternalFileUser> served(
        new NetHostInternalFileUser(Locale(Locale::kEnglish), mHostSession, alpha.mFile));
    DBAuthenticationInfo login;
    login.SetToUserNamePassword(SessionTest::U("alice"), SessionTest::U("pw"));
    // Registered under the same session id that the thread carries, which is what ties the reads
    // below to this login.
    RefCountedObjPtr<NetGuestFile> record(new NetGuestFile(login, KNull, *served, kSessionId, mHost.get()));
    record->SetGlobalAccess(true);
    ASSERT_TRUE(mHostSession->AddGuestFile(record, nullptr));

    HBPosition root;
    ASSERT_TRUE(root.SetAnchorToRoot(storage));
    Key version = Path({&KStatus, &KVersion});
    unsigned char bytes[2] = {};
    uint32_t size = 0;
    // The buffer holds exactly the two bytes expected, and size reports how many the host sent.
    EXPECT_EQ(root.Get(version, bytes, size, sizeof bytes), HBPosition::kValue);
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(bytes[1], 11);
    root.Disassociate();
    // The login ends before the thread's context is put back and the guest file is closed.
    mHostSession->RemoveGuestFile(*record);
    record = nullptr;
    current = before;

    EXPECT_TRUE(guest.Close());
    EXPECT_EQ(mGuest->GetReferenceCount(), 0u);
}

// Write access asked of a file the host has read-only: refused with 20402, the id given
// back; read access opens it.
TEST_F(DBFileHostedTest, WriteAccessToAReadOnlyHostFileIsRefusedAndTheIdGivenBack) {
    Shared& alpha = Share("Alpha.qx7");
    alpha.mFile->SetReadOnly(true);
    for (File::Permission permission :
         {File::kWritePermission, File::kReadWritePermission, File::kExclusivePermission}) {
        DBFile guest(HostedPath("dbhost", "Alpha.qx7"));
        // The count of requests so far; the difference after the open shows how many the refusal
        // took.
        const int before = mPeer.mPerforms.load();
        EXPECT_FALSE(OpenOnHost(guest, permission));
        EXPECT_EQ(guest.GetLastError(), 20402);
        EXPECT_EQ(guest.GetStorageFile()->mConnection, nullptr);
        EXPECT_EQ(mGuest->GetReferenceCount(), 0u);
        // The open, then the id given back.
        EXPECT_EQ(mPeer.mPerforms.load(), before + 2);
        ASSERT_EQ(mRequest.size(), 10u);
        // Puts the last four of the ten request bytes together with the highest first: 0A 0B 0C 0D
        // would give 0x0A0B0C0D. The host must no longer know this id, or the refused open would
        // leave a slot in use.
        const uint32_t id = uint32_t(mRequest[6]) << 24 | uint32_t(mRequest[7]) << 16 | uint32_t(mRequest[8]) << 8 |
                            mRequest[9];
        EXPECT_FALSE(mHost->IsValidSlotted(id));
    }
    for (File::Permission permission : {File::kReadPermission, File::Permission(4)}) {
        DBFile guest(HostedPath("dbhost", "Alpha.qx7"));
        ASSERT_TRUE(OpenOnHost(guest, permission));
        // The open succeeds, and the guest takes over the host's read-only state.
        EXPECT_TRUE(guest.IsReadOnly());
        EXPECT_TRUE(guest.Close());
    }
}

TEST_F(DBFileHostedTest, AHostThatRefusesLeavesTheFileWithoutAConnection) {
    // No file of this name was shared on the host, so the refusal comes from the host and not from
    // the connection.
    DBFile guest(HostedPath("dbhost", "Missing.qx7"));
    EXPECT_FALSE(OpenOnHost(guest, File::kReadPermission));
    EXPECT_EQ(guest.GetLastError(), 20405);
    EXPECT_EQ(guest.GetStorageFile()->mConnection, nullptr);
    EXPECT_FALSE(guest.GetStorageFile()->IsOpen());
    EXPECT_EQ(mGuest->GetReferenceCount(), 0u);
}

// A network stack that cannot start ends the open with its error.
TEST_F(DBFileHostedTest, ANetworkStackThatCannotStartEndsTheOpen) {
    RCNetworkStack* stack = mEngine->Network();
    stack->mNetworkingAllowed = false;
    DBFile guest(HostedPath("dbhost", "Alpha.qx7"));
    EXPECT_FALSE(guest.Open(File::kReadPermission, unistring()));
    // The stack's own error must come through unchanged and not be replaced by the one for an
    // unreachable host.
    EXPECT_EQ(guest.GetLastError(), RCNetworkStack::kNetworkingNotAllowed);
    EXPECT_EQ(guest.GetStorageFile()->mConnection, nullptr);
    // The checks above are expectations, which do not leave the test, so the switch is put back
    // even when one fails.
    stack->mNetworkingAllowed = true;
}

// A path that names no host searches the local network: without the discovery daemon no
// browser is had; with it, no host here answers. Either way no host is found.
TEST_F(DBFileHostedTest, APathNamingNoHostFindsNoneWhenNoHostAnswers) {
    // A client stack that can start: certificates made by the project's script.
    const std::filesystem::path certificates = std::filesystem::path(mFolder) / "certs";
    ASSERT_TRUE(TestHost::MakeAuthority(certificates, "ours"));
    RCNetworkStack& stack = *mEngine->Network();
    stack.mCertificateAuthorityFile = (certificates / "root.pem").string();
    stack.mClientKeyFile = (certificates / "client.pem").string();
    stack.mConfigFolder = PathOf("certs");
    // Without its name the path stands for the directory that holds "certs".
    stack.mConfigFolder.mName.clear();
    DBFile guest(HostedPath("*", "Nowhere.qx7"));
    EXPECT_FALSE(guest.Open(File::kReadPermission, unistring()));
    // The same error as for a named host that is not found, so callers need not tell the two
    // apart.
    EXPECT_EQ(guest.GetLastError(), 20602);
    EXPECT_EQ(guest.GetStorageFile()->mConnection, nullptr);
}

}  // namespace
}  // namespace Quarn
