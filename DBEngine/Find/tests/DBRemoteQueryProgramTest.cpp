// Query programs sent to a host in this process (code 286): the host's answers equal the
// same program run here, the answer's stored form, the runner's helpers on hosts that run
// programs, and the host's own checks of the guest that sent the program.

#include "DBEngine/Find/DBRemoteQueryProgram.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "DBEngine/Catalogs/tests/HostedFileTestSupport.h"
#include "DBEngine/Find/DBFinder.h"
#include "DBEngine/Find/DBProgramPosition.h"
#include "DBEngine/Find/DBQueryProgram.h"
#include "DBEngine/Find/DBQueryProgramRunner.h"
#include "DBEngine/Sessions/tests/HostedFileFixture.h"
#include "DBEngine/Sessions/tests/TreeDump.h"
#include "DBEngine/Locks/DBMesg.h"
#include "DBEngine/Sets/DBRidList.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Tree/HBChecker.h"
#include "Support/Runtime/CRC.h"
#include "Support/Runtime/SwapStreams.h"

namespace Quarn::CatalogTest {
namespace {

using Key = HBKey<HBAbstractKey::kMaxLength>;
using TransferTest::Dump;

const HBSerialKey<9> kSeven(7);
const DBKeyWord kM = MakeKeyWord(0xF1);
const DBKeyWord kC = MakeKeyWord(0xF2);
const DBKeyWord kN = MakeKeyWord(0xF3);
const HBSerialKey<5> kBaseTable{std::in_place, 3, 2, 0x80, 0x01};

Key Path(std::initializer_list<const HBAbstractKey*> parts) {
    Key path{std::in_place, 0};
    for (const HBAbstractKey* part : parts) path.Append(*part);
    return path;
}

Key AsKey(const HBAbstractKey& key) {
    Key copy{std::in_place, 0};
    copy = key;
    return copy;
}

std::string KeyText(const HBAbstractKey& key) {
    return std::string(reinterpret_cast<const char*>(key.Bytes()), key.Length() + 1u);
}

// A hosted file whose host runs the helpers' programs.
class ProgramHostFile : public HBFile {
public:
    using HBFile::HBFile;
    uint32_t GetRemoteHostVersion() const override { return mVersion; }
    uint32_t mVersion = 8;
};

class RemoteProgramTest : public HostedFileTest {
protected:
    void SetUp() override {
        HostedFileTest::SetUp();
        // The guest names the host's file by the host's id of it.
        mHosted->mHostFileNumber = uint32_t(mFile->mSerialNumber);
        mHostSession.AddFileUser(*mHostUser);
        ASSERT_TRUE(mRootPosition.SetAnchorToRoot(mFile.get()));
        ASSERT_TRUE(mRootPosition.PutNode(Path({&kM})));
        ASSERT_TRUE(mRootPosition.Put(Path({&kM, &kC}), kSeven));
        ASSERT_TRUE(mRootPosition.PutNode(Path({&kBaseTable})));
        ASSERT_TRUE(mRootPosition.Put(Path({&kBaseTable, &kC}), kSeven));
        // A password record: it never leaves the host.
        ASSERT_TRUE(mRootPosition.PutNode(Path({&KAccess})));
        ASSERT_TRUE(mRootPosition.PutNode(Path({&KUserAccounts})));
        ASSERT_TRUE(mRootPosition.PutNode(Path({&KUserAccounts, &KIndex})));
        ASSERT_TRUE(mRootPosition.Put(Path({&KUserAccounts, &KIndex, &KRequests}), kSeven));
    }
    void TearDown() override {
        mRemote.reset();
        mLocal.reset();
        mRootPosition.Disassociate();
        mHostSession.RemoveFileUser(*mHostUser);
        HostedFileTest::TearDown();
    }

    // A new program for the host (remote) and the same for this process over the host's
    // own file (local).
    void NewPrograms() {
        mRemote = std::make_unique<DBQueryProgramRunner>(*mGuestUser);
        mRemote->SetRemoteConnection(mGuest.get());
        mLocal = std::make_unique<DBQueryProgramRunner>(*mHostUser);
        mLocal->SetRemoteConnection(nullptr);
        ASSERT_TRUE(mRemote->GetProgramPosition() && mLocal->GetProgramPosition());
    }
    DBProgramPosition& Remote() { return *mRemote->GetProgramPosition(); }

    // Writes an instruction into the program: its file id (the host's, when given) and
    // key operands.
    static Key Write(DBProgramPosition& program, unsigned char opcode, const uint32_t* fileId,
                     std::initializer_list<std::pair<const HBAbstractKey*, Key>> operands) {
        HBPosition instruction;
        Key number{std::in_place, 0};
        EXPECT_TRUE(program.CreateNextInstruction(opcode, instruction, number));
        if (fileId) {
            EXPECT_TRUE(DBProgramPosition::PutFileId(instruction, *fileId));
        }
        for (const auto& [word, value] : operands) EXPECT_TRUE(instruction.Put(*word, value));
        return number;
    }
    static Key Data(DBProgramPosition& program, bool upload) {
        Key key{std::in_place, 0};
        EXPECT_TRUE(upload ? program.GetNextUploadDataKey(key) : program.GetNextDownloadDataKey(key));
        return key;
    }
    static void PutList(DBProgramPosition& program, const HBAbstractKey& key, std::initializer_list<uint64_t> ids) {
        HBPosition area = program.GetAreaPosition();
        DBRidList list(area, key, false);
        list.Clear();
        for (uint64_t id : ids) ASSERT_EQ(0, int(list.Add(HBSerialKey<9>(id))));
    }
    // The answer key at dest / KBegin of the program's area; "absent" without one.
    static std::string Answer(DBProgramPosition& program, const HBAbstractKey& dest) {
        HBPosition node;
        if (!node.GetAnchor(program.GetAreaPosition(), dest)) return "absent";
        Key value{std::in_place, 0};
        if (node.Get(KBegin, value, HBAbstractKey::kMaxLength) != HBPosition::kValue) return "absent";
        return KeyText(value);
    }
    uint32_t HostId() const { return uint32_t(mFile->mSerialNumber); }

    HBPosition mRootPosition;
    std::unique_ptr<DBQueryProgramRunner> mRemote, mLocal;
};

// The same program gives the same answers below KDownload on the host as here, in the
// stored forms typed from the format: a key answer at KBegin, KTrue or KFalse for a node
// question, a record list as the list's own nodes.
TEST_F(RemoteProgramTest, TheHostAnswersAsTheSameProgramRunHere) {
    NewPrograms();
    const uint32_t id = HostId();
    for (DBProgramPosition* program : {&Remote(), mLocal->GetProgramPosition()}) {
        const Key d1 = Data(*program, false), d2 = Data(*program, false), d3 = Data(*program, false);
        const Key u4 = Data(*program, true), u5 = Data(*program, true), d6 = Data(*program, false);
        HBPosition version;
        Key number{std::in_place, 0};
        ASSERT_TRUE(program->CreateNextInstruction(1, version, number));
        const unsigned char seventy[2] = {0, 70};
        ASSERT_TRUE(version.Put(KSrc, seventy, 2));
        Write(*program, 42, &id, {{&KSrc, Path({&kM, &kC})}, {&KDest, d1}});
        Write(*program, 41, &id, {{&KSrc, Path({&kM})}, {&KDest, d2}});
        Write(*program, 41, &id, {{&KSrc, Path({&kN})}, {&KDest, d3}});
        PutList(*program, u4, {1, 2, 3});
        PutList(*program, u5, {3, 4, 9});
        Write(*program, 4, nullptr, {{&KSrc, u4}, {&KDest, d6}});
        Write(*program, 6, nullptr, {{&KSrc, u5}, {&KDest, d6}});
    }
    ASSERT_EQ(0, int(mLocal->Execute(&mHostSession)));
    ASSERT_EQ(0, int(mRemote->Execute(nullptr)));
    const TransferTest::Tree here = Dump(mLocal->GetProgramPosition()->GetAreaPosition(), KDownload);
    EXPECT_EQ(Dump(Remote().GetAreaPosition(), KDownload), here);
    Key d1{std::in_place, 0}, d2{std::in_place, 0}, d3{std::in_place, 0};
    ASSERT_TRUE(d1.Concat(KDownload, HBSerialKey<9>(1)) && d2.Concat(KDownload, HBSerialKey<9>(2)) &&
                d3.Concat(KDownload, HBSerialKey<9>(3)));
    EXPECT_EQ(Answer(Remote(), d1), std::string("\x02\x01\x07", 3));
    EXPECT_EQ(Answer(Remote(), d2), KeyText(KTrue));
    EXPECT_EQ(Answer(Remote(), d3), KeyText(KFalse));
    Key d6{std::in_place, 0};
    ASSERT_TRUE(d6.Concat(KDownload, HBSerialKey<9>(6)));
    DBRidList list;
    ASSERT_TRUE(list.Initialize(Remote().GetAreaPosition(), d6, false));
    std::vector<uint64_t> ids;
    HBSerialKey<9> rid{std::in_place, 0};
    rid = KBegin;
    for (HBSerialKey<9> after = rid; list.NextAfter(after, rid); after = rid) ids.push_back(rid.GetSerialKeyValue());
    EXPECT_EQ(ids, (std::vector<uint64_t>{1, 2, 3, 4, 9}));
    // Success leaves no status node.
    EXPECT_EQ(Answer(Remote(), KDownload), "absent");
}

// A failed program's code comes back at KDownload / KBegin as a 16-bit key (03 02 then
// the code, most significant byte first), and the run stopped there.
TEST_F(RemoteProgramTest, AFailedProgramAnswersItsCodeInItsStoredForm) {
    NewPrograms();
    const uint32_t id = HostId();
    const Key d1 = Data(Remote(), false), d2 = Data(Remote(), false);
    Write(Remote(), 41, &id, {{&KSrc, Path({&kM})}, {&KDest, d1}});
    Write(Remote(), 13, nullptr, {});
    Write(Remote(), 41, &id, {{&KSrc, Path({&kM})}, {&KDest, d2}});
    EXPECT_EQ(-1, int(mRemote->Execute(nullptr)));
    EXPECT_EQ(Answer(Remote(), KDownload), std::string("\x03\x02\xFF\xFF", 4));
    EXPECT_EQ(Answer(Remote(), d1), KeyText(KTrue));
    EXPECT_EQ(Answer(Remote(), d2), "absent");
    // A wrong version: 5.
    NewPrograms();
    HBPosition version;
    Key number{std::in_place, 0};
    ASSERT_TRUE(Remote().CreateNextInstruction(1, version, number));
    const unsigned char sixtyNine[2] = {0, 69};
    ASSERT_TRUE(version.Put(KSrc, sixtyNine, 2));
    version.Disassociate();
    EXPECT_EQ(5, int(mRemote->Execute(nullptr)));
    EXPECT_EQ(Answer(Remote(), KDownload), std::string("\x03\x02\x00\x05", 4));
}

// What the host refuses, one row each; the host's file stays as it was.
TEST_F(RemoteProgramTest, TheHostChecksTheGuestItself) {
    const auto fileNodes = [&] {
        TransferTest::Tree nodes;
        for (const Key& at : {Path({&kM}), Path({&kBaseTable}), Path({&KAccess})})
            for (const auto& [k, v] : Dump(mRootPosition, at)) nodes[KeyText(at) + k] = v;
        return nodes;
    };
    {
        // The table's master list, and a value among its cached related sets.
        DBRidList ids(mRootPosition, Path({&kBaseTable, &KMasterList}), false);
        for (uint64_t rid : {1, 2, 3}) ASSERT_EQ(0, int(ids.Add(HBSerialKey<9>(rid))));
        ASSERT_TRUE(mRootPosition.Put(Path({&kBaseTable, &KJoinResults}), kSeven));
    }
    const TransferTest::Tree before = fileNodes();
    mRecord->SetGlobalAccess(false);  // the guest's own rights: an account without a set
    const uint32_t id = HostId();
    const uint32_t unknown = id + 1000;
    struct Row {
        const char* what;
        int expected;
        std::function<void(DBProgramPosition&)> write;
        std::function<void()> arrange;
    };
    const Key answer = Path({&KDownload, &kSeven});
    const std::vector<Row> rows = {
        {"unknown file id", 18,
         [&](DBProgramPosition& p) { Write(p, 41, &unknown, {{&KSrc, Path({&kM})}, {&KDest, answer}}); }, nullptr},
        {"a proof of sixteen wrong bytes", -1,
         [&](DBProgramPosition& p) {
             HBPosition instruction;
             Key number{std::in_place, 0};
             ASSERT_TRUE(p.CreateNextInstruction(41, instruction, number));
             DBProgramPosition::PutFileId(instruction, id);
             instruction.Put(KSrc, Path({&kM}));
             instruction.Put(KDest, answer);
             const unsigned char zeros[16] = {};
             instruction.Put(KFileIsGlobalAccess, zeros, 16);
         },
         nullptr},
        {"a sound proof from a guest without full access", -1,
         [&](DBProgramPosition& p) {
             HBPosition instruction;
             Key number{std::in_place, 0};
             ASSERT_TRUE(p.CreateNextInstruction(50, instruction, number));
             DBProgramPosition::PutFileId(instruction, id);
             instruction.Put(KSrc, kBaseTable);
             CRC proof;
             mServingUser->GetGlobalAccessKey(proof, *mHost, static_cast<unsigned long>(number.GetSerialKeyValue()));
             instruction.Put(KFileIsGlobalAccess, proof.mBytes, 16);
         },
         nullptr},
        {"a proof of the wrong length", -1,
         [&](DBProgramPosition& p) {
             HBPosition instruction;
             Key number{std::in_place, 0};
             ASSERT_TRUE(p.CreateNextInstruction(41, instruction, number));
             DBProgramPosition::PutFileId(instruction, id);
             instruction.Put(KSrc, Path({&kM}));
             instruction.Put(KDest, answer);
             instruction.Put(KFileIsGlobalAccess, "short", 5);
         },
         nullptr},
        {"a table deleted without full access", -1,
         [&](DBProgramPosition& p) { Write(p, 50, &id, {{&KSrc, AsKey(kBaseTable)}}); }, nullptr},
        {"an upload into the security catalog", -1,
         [&](DBProgramPosition& p) {
             const Key items = Data(p, true);
             HBPosition node;
             ASSERT_TRUE(p.GetDataPosition(node, items));
             ASSERT_TRUE(node.Put(kC, kSeven));
             Write(p, 40, &id, {{&KSrc, items}, {&KDest, Path({&KAccess})}});
         },
         nullptr},
        {"an upload into a table's master list", -1,
         [&](DBProgramPosition& p) {
             const Key items = Data(p, true);
             HBPosition node;
             ASSERT_TRUE(p.GetDataPosition(node, items));
             ASSERT_TRUE(node.Put(kC, kSeven));
             Write(p, 40, &id, {{&KSrc, items}, {&KDest, Path({&kBaseTable, &KMasterList})}});
         },
         nullptr},
        {"an upload into a table's records", -1,
         [&](DBProgramPosition& p) {
             const Key items = Data(p, true);
             HBPosition node;
             ASSERT_TRUE(p.GetDataPosition(node, items));
             ASSERT_TRUE(node.Put(kC, kSeven));
             Write(p, 40, &id, {{&KSrc, items}, {&KDest, Path({&kBaseTable, &KItems})}});
         },
         nullptr},
        {"an over-long operand", -1,
         [&](DBProgramPosition& p) {
             // Past the 32 bytes an existence test reads.
             Key longKey{std::in_place, 0};
             for (int i = 0; i < 10; ++i) longKey.Append(HBSerialKey<9>(0x10000 + i));
             Write(p, 18, &id,
                   {{&KSrc, longKey}, {&KDest, answer}, {&KTableKey, AsKey(kBaseTable)}, {&KFieldKey, AsKey(kSeven)}});
         },
         nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        NewPrograms();
        row.write(Remote());
        EXPECT_EQ(row.expected, int(mRemote->Execute(nullptr)));
        EXPECT_EQ(Answer(Remote(), answer), "absent");
    }
    EXPECT_FALSE(mRecord->HasGlobalAccess()) << "no proof lends full access";
    // The guest was told of each refused proof of sixteen bytes: message 2160 on its back
    // channel, the file's id first.
    const std::vector<uint8_t> block = mHost->PackBackChannel();
    int told = 0;
    for (size_t at = 2; at + 6 <= block.size();) {
        const size_t length = size_t(block[at + 4]) << 8 | block[at + 5];
        ASSERT_LE(at + 6 + length, block.size());
        DBMesg message(DBMesg::kTextNoticeCapacity);
        if (message.Load(block.data() + at + 6, length) && message.UnMarshall() &&
            message.GetMesgId() == DBQueryProgram::kForgedProofMessage) {
            uint32_t file = 0;
            EXPECT_TRUE(message.GetFileId(file));
            EXPECT_EQ(file, id);
            ++told;
        }
        at += 6 + length;
    }
    EXPECT_EQ(told, 2);
    EXPECT_EQ(fileNodes(), before);

    // What a table keeps of its records, and its record ids, hide from a guest that may not
    // view its records: a node question answers no, a value question nothing, and the
    // inverse of a list (8) holds none of the master list's ids.
    NewPrograms();
    const Key asked1 = Data(Remote(), false), asked2 = Data(Remote(), false), inverse = Data(Remote(), false);
    Write(Remote(), 41, &id, {{&KSrc, Path({&kBaseTable, &KMasterList})}, {&KDest, asked1}});
    Write(Remote(), 42, &id, {{&KSrc, Path({&kBaseTable, &KJoinResults})}, {&KDest, asked2}});
    PutList(Remote(), inverse, {});
    Write(Remote(), 8, &id, {{&KTableKey, AsKey(kBaseTable)}, {&KDest, inverse}});
    ASSERT_EQ(0, int(mRemote->Execute(nullptr)));
    EXPECT_EQ(Answer(Remote(), asked1), KeyText(KFalse));
    EXPECT_EQ(Answer(Remote(), asked2), "absent");
    {
        HBPosition area = Remote().GetAreaPosition();
        DBRidList got(area, inverse, false);
        EXPECT_EQ(got.GetCount(), 0);
    }

    // The password record reads as absent, also with full access.
    mRecord->SetGlobalAccess(true);
    NewPrograms();
    const Key d1 = Data(Remote(), false), d2 = Data(Remote(), false);
    Write(Remote(), 42, &id, {{&KSrc, Path({&KUserAccounts, &KIndex, &KRequests})}, {&KDest, d1}});
    Write(Remote(), 41, &id, {{&KSrc, Path({&KUserAccounts, &KIndex, &KRequests})}, {&KDest, d2}});
    const Key all = Data(Remote(), false), related = Data(Remote(), false);
    PutList(Remote(), all, {});
    Write(Remote(), 8, &id, {{&KTableKey, AsKey(kBaseTable)}, {&KDest, all}});
    Write(Remote(), 42, &id, {{&KSrc, Path({&kBaseTable, &KJoinResults})}, {&KDest, related}});
    ASSERT_EQ(0, int(mRemote->Execute(nullptr)));
    EXPECT_EQ(Answer(Remote(), d1), "absent");
    EXPECT_EQ(Answer(Remote(), d2), KeyText(KFalse));
    EXPECT_EQ(Answer(Remote(), related), KeyText(kSeven));
    {
        // With full access the inverse holds every id.
        HBPosition area = Remote().GetAreaPosition();
        DBRidList got(area, all, false);
        EXPECT_EQ(got.GetCount(), 3);
    }

    // A session that is not logged in over the connection: nothing is even staged.
    NetHostSession::Get(false)->RemoveGuestFile(*mRecord);
    mRecord = nullptr;
    NewPrograms();
    Write(Remote(), 41, &id, {{&KSrc, Path({&kM})}, {&KDest, answer}});
    EXPECT_EQ(RCTransaction::kConnectionDown, int(mRemote->Execute(nullptr)));
    EXPECT_EQ(fileNodes(), before);
}

// The writer refuses what the host would, without sending it.
TEST_F(RemoteProgramTest, ProgramsPastTheHostsBoundsAreNotSent) {
    int sent = 0;
    mPeer.mOnPerform = [&](uint32_t, uint32_t capacity, Bytes& transaction, Bytes&) {
        ++sent;
        transaction = Dispatch(*mHost, transaction, capacity);
        return PeerOutcome{};
    };
    NewPrograms();
    for (size_t i = 0; i <= DBQueryProgram::kMaxInstructions; ++i) Write(Remote(), 3, nullptr, {{&KDest, Path({&kN})}});
    EXPECT_EQ(508, int(mRemote->Execute(nullptr)));
    NewPrograms();
    const Key list = Data(Remote(), true);
    HBPosition fields;
    ASSERT_TRUE(Remote().GetDataPosition(fields, list));
    for (size_t i = 0; i <= DBQueryProgram::kMaxFields; ++i) {
        const unsigned char info[2] = {0, 0};
        ASSERT_TRUE(fields.Put(HBSerialKey<5>(i + 1), info, 2));
    }
    fields.Disassociate();
    const uint32_t id = HostId();
    Write(Remote(), 11, &id,
          {{&KTableKey, AsKey(kBaseTable)}, {&KSrc, Path({&kM})}, {&KDest, Path({&KDownload, &kSeven})},
           {&KProjList, list}});
    EXPECT_EQ(508, int(mRemote->Execute(nullptr)));
    // A finder of more pattern elements than a finder may hold.
    NewPrograms();
    const Key criteria = Data(Remote(), true);
    DBFinder finder(DBFieldSpec(kBaseTable, HBSerialKey<5>(1), 1), DBFinder::kPatternMatch);
    finder.mRegexTypes.assign(DBFinder::kMaxElements + 1, kRegexOneChar);
    StringSwapStream out;
    finder.Write(out, kBaseTable);
    const std::string bytes = out.str();
    HBPosition request;
    ASSERT_TRUE(Remote().GetDataPosition(request, criteria));
    ASSERT_TRUE(request.Put(HBSerialKey<9>(1), bytes.data(), uint32_t(bytes.size())));
    request.Disassociate();
    Write(Remote(), 10, &id,
          {{&KTableKey, AsKey(kBaseTable)}, {&KSrc, criteria}, {&KDest, Path({&KDownload, &kSeven})}});
    EXPECT_EQ(508, int(mRemote->Execute(nullptr)));
    EXPECT_EQ(sent, 0);
}

// A host that stages less than a program carries refuses it, and nothing of it runs.
class SmallStage : public DBRemoteQueryProgram {
public:
    using DBRemoteQueryProgram::DBRemoteQueryProgram;
    static RCTransaction* Create(RCConnection& connection, uint32_t capacity, void* buffer, uint32_t length) {
        return new SmallStage(connection, capacity, buffer, length);
    }

protected:
    uint64_t MaxUploadBytes() const override { return 64 * 1024; }
};

TEST_F(RemoteProgramTest, AProgramPastTheStagingBoundIsRefused) {
    ASSERT_EQ(0, int(mHostMap.RegisterTransactionClass(DBRemoteQueryProgram::kOpCode, &SmallStage::Create,
                                                       DBRemoteQueryProgram::kName)));
    const uint32_t id = HostId();
    for (const uint32_t values : {100u, 1000u}) {
        SCOPED_TRACE(values);
        NewPrograms();
        const Key data = Data(Remote(), true), answer = Data(Remote(), false);
        HBPosition node;
        ASSERT_TRUE(Remote().GetDataPosition(node, data));
        const std::string bytes(200, 'b');
        for (uint32_t n = 1; n <= values; ++n)
            ASSERT_TRUE(node.Put(HBSerialKey<5>(n), bytes.data(), uint32_t(bytes.size())));
        node.Disassociate();
        Write(Remote(), 41, &id, {{&KSrc, Path({&kM})}, {&KDest, answer}});
        // 20 KB stage whole; 200 KB pass the bound.
        EXPECT_EQ(values == 100u ? 0 : int(RCTransaction::kConnectionDown), int(mRemote->Execute(nullptr)));
        EXPECT_EQ(Answer(Remote(), answer), values == 100u ? KeyText(KTrue) : std::string("absent"));
    }
}

// The runner's helpers on a host that runs programs answer as the file itself does, and a
// table's records are deleted by the host.
TEST_F(RemoteProgramTest, TheHelpersAskTheHostByProgram) {
    UniversalPath path = PathOf("programs");
    path.mType = UniversalPath::kType_QXNet;
    ProgramHostFile hosted(path);
    hosted.mIsOpen = true;
    hosted.SetConnection(mGuest.get());
    hosted.mRemoteMainFileId = mRoot;
    hosted.mHostFileNumber = HostId();
    int sent = 0;
    mPeer.mOnPerform = [&](uint32_t, uint32_t capacity, Bytes& transaction, Bytes&) {
        if (transaction.size() >= 2 && (transaction[0] << 8 | transaction[1]) == DBRemoteQueryProgram::kOpCode) ++sent;
        transaction = Dispatch(*mHost, transaction, capacity);
        return PeerOutcome{};
    };
    const DBQueryProgramRunner runner(*mGuestUser);
    for (const HBFile* file : {static_cast<const HBFile*>(mFile.get()), static_cast<const HBFile*>(&hosted)}) {
        SCOPED_TRACE(file == mFile.get() ? "local" : "hosted");
        HBSerialKey<9> count(99);
        EXPECT_TRUE(runner.MemberExists(file, Path({&kM, &kC}), count, Path({&kM})));
        EXPECT_EQ(KeyText(count), KeyText(kSeven));
        EXPECT_FALSE(runner.MemberExists(file, Path({&kN, &kC}), count, Path({&kN})));
        EXPECT_EQ(KeyText(count), KeyText(KNull));
        EXPECT_TRUE(runner.NodeExists(file, Path({&kM})));
        EXPECT_FALSE(runner.NodeExists(file, Path({&kN})));
        HBKey<9> value;
        value = KEnd;
        EXPECT_TRUE(runner.Get(file, Path({&kM, &kC}), value, 9));
        EXPECT_EQ(KeyText(value), KeyText(kSeven));
        EXPECT_FALSE(runner.Get(file, Path({&kN}), value, 9));
        // The password record is no member to a guest.
        if (file == &hosted) {
            EXPECT_FALSE(runner.Get(file, Path({&KUserAccounts, &KIndex, &KRequests}), value, 9));
        }
    }
    EXPECT_EQ(sent, 7);
    hosted.mVersion = 4;
    EXPECT_TRUE(runner.NodeExists(&hosted, Path({&kM})));
    EXPECT_EQ(sent, 7) << "older hosts are asked by storage calls";

    // Uploads of members: changed ones copied, missing ones deleted, in one program.
    HBPosition cache;
    ASSERT_TRUE(mGuestUser->AnchorAtCacheRoot(cache));
    const DBKeyWord kA = MakeKeyWord(0xE1), kB = MakeKeyWord(0xE2);
    ASSERT_TRUE(cache.PutNode(Path({&kA})) && cache.Put(Path({&kA, &kC}), kSeven));
    ASSERT_TRUE(mRootPosition.PutNode(Path({&kM, &KItems, &kB})));
    HBPosition changes;
    ASSERT_TRUE(changes.PutAnchor(cache, Path({&kN})));
    ASSERT_TRUE(changes.Put(kA, "", 0) && changes.Put(kB, "", 0));
    ASSERT_TRUE(runner.UploadMultiple(&hosted, Path({&kM}), changes, cache));
    EXPECT_EQ(sent, 8);
    EXPECT_EQ(Dump(mRootPosition, Path({&kM, &KItems, &kA})), Dump(cache, Path({&kA})));
    EXPECT_NE(mRootPosition.Get(Path({&kM, &KItems, &kA, &kC})), HBPosition::kNoEntry);
    EXPECT_EQ(mRootPosition.Get(Path({&kM, &KItems, &kB})), HBPosition::kNoEntry);
    changes.Disassociate();
    cache.Delete(Path({&kA}));
    cache.Delete(Path({&kN}));
    cache.Disassociate();

    // A table's records: the host deletes them for a guest with full access only.
    hosted.mVersion = 8;
    mGuestUser.reset();
    mGuestFile = std::make_unique<DBFile>(&hosted);
    mGuestUser = std::make_unique<DBFileUser>(Locale(Locale::kEnglish), &mGuestSession, mGuestFile.get());
    mRecord->SetGlobalAccess(false);
    EXPECT_NE(0, int(DBQueryProgramRunner::DeleteTable(*mGuestUser, kBaseTable)));
    EXPECT_NE(mRootPosition.Get(Path({&kBaseTable})), HBPosition::kNoEntry);
    mRecord->SetGlobalAccess(true);
    EXPECT_EQ(0, int(DBQueryProgramRunner::DeleteTable(*mGuestUser, kBaseTable)));
    EXPECT_EQ(mRootPosition.Get(Path({&kBaseTable})), HBPosition::kNoEntry);
    EXPECT_EQ(sent, 10);
    mGuestUser.reset();
    mGuestFile.reset();
    hosted.SetConnection(nullptr);
    hosted.mIsOpen = false;
}

}  // namespace
}  // namespace Quarn::CatalogTest

// A real host process on loopback (qxdbhost): the same program gives byte-equal answers
// on the host and over a local copy of the same file, with alice's proof of full access
// accepted.
namespace Quarn::HostedTest {
namespace {

using Key = HBKey<HBAbstractKey::kMaxLength>;

template <size_t N>
std::string Raw(const char (&bytes)[N]) {
    return std::string(bytes, N - 1);
}

// Writes the program: the version, node questions on the account catalog, a missing node
// and the password store, and a proven delete of a table that does not exist.
void WriteProbe(DBProgramPosition& program, const DBFileUser& user) {
    const uint32_t id = DBProgramPosition::FileIdOf(user);
    HBPosition instruction;
    Key number{std::in_place, 0}, answer{std::in_place, 0};
    ASSERT_TRUE(program.CreateNextInstruction(1, instruction, number));
    const unsigned char seventy[2] = {0, 70};
    ASSERT_TRUE(instruction.Put(KSrc, seventy, 2));
    Key accountItems{std::in_place, 0}, missing{std::in_place, 0};
    ASSERT_TRUE(accountItems.Concat(KUserAccounts, KItems) && missing.Concat(KUserAccounts, MakeKeyWord(0xEE)));
    for (const HBAbstractKey* probe : {static_cast<const HBAbstractKey*>(&KUserAccounts),
                                       static_cast<const HBAbstractKey*>(&accountItems),
                                       static_cast<const HBAbstractKey*>(&missing)}) {
        for (unsigned char opcode : {41, 42}) {
            ASSERT_TRUE(program.CreateNextInstruction(opcode, instruction, number));
            ASSERT_TRUE(program.GetNextDownloadDataKey(answer));
            ASSERT_TRUE(DBProgramPosition::PutFileId(instruction, id) && instruction.Put(KSrc, *probe) &&
                        instruction.Put(KDest, answer));
        }
    }
    ASSERT_TRUE(program.CreateNextInstruction(50, instruction, number));
    ASSERT_TRUE(DBProgramPosition::PutFileId(instruction, id) &&
                instruction.Put(KSrc, HBSerialKey<5>{std::in_place, 3, 2, 0x80, 0x7F}));
    // Only a hosted file's program carries the proof.
    EXPECT_EQ(DBProgramPosition::PutGlobalAccessKey(instruction, number, user), user.GetDatabaseFile()->IsHosted());
}

class HostedProgramTest : public HostedFileFixture {
protected:
    // What the host counts on the line asked (programs: the guests' programs it runs;
    // locks: the index locks guests hold); -1 when it does not answer.
    static long Count(TestHost::HostProcess& host, const std::string& what) {
        const std::string ask = what + "\n";
        std::string line;
        if (::write(host.input, ask.data(), ask.size()) != ssize_t(ask.size()) || !host.ReadLine(line) ||
            line.rfind(what + " ", 0) != 0)
            return -1;
        return std::strtol(line.c_str() + what.size() + 1, nullptr, 10);
    }
    static long CountPrograms(TestHost::HostProcess& host) { return Count(host, "programs"); }
    // Asks the host until it counts what is expected, for at most about the seconds given;
    // the last count.
    static long Await(TestHost::HostProcess& host, const std::string& what, long expected, int seconds) {
        long count = -1;
        for (int round = 0; round < seconds * 20 && (count = Count(host, what)) != expected; ++round)
            ::usleep(50000);
        return count;
    }
};

// A guest killed while the host runs its long program, a join that holds the lock on the
// index it walks: once the host drops the silent guest (after its keep-alive, shortened
// here) the run ends at its next record rather than finish for nobody, long before the
// program's end, the guest leaves the host's files and its index lock is given back.
TEST_F(HostedProgramTest, AGuestDroppedMidProgramEndsTheHostsRun) {
    // Each of the guest's records walks the index of these 20,000.
    MakeTextTable("Contacts.qx7", 20000);
    const uint16_t port = StartHost(kShortKeepAlive);
    TestHost::HostProcess& host = *mHosts.front();
    std::unique_ptr<TestHost::HostProcess> guest = StartGuest(port, "Contacts", kShortKeepAlive);
    ASSERT_EQ(guest->firstLine, "open");
    ASSERT_EQ(Await(host, "guests", 1, 30), 1);
    EXPECT_EQ(CountPrograms(host), 0);
    EXPECT_EQ(Count(host, "locks"), 0);

    // 5,000 records each joined to the whole table: minutes of work.
    static const char kProgram[] = "join 5000\n";
    ASSERT_EQ(::write(guest->input, kProgram, sizeof kProgram - 1), ssize_t(sizeof kProgram - 1));
    std::string line;
    ASSERT_TRUE(guest->ReadLine(line));
    ASSERT_EQ(line, "program sent");
    // The upload is slow under the thread checker: the bounds are wide.
    ASSERT_EQ(Await(host, "programs", 1, 180), 1);
    ASSERT_EQ(Await(host, "locks", 1, 120), 1);
    guest->Kill();
    EXPECT_EQ(Await(host, "programs", 0, 60), 0);
    EXPECT_EQ(Await(host, "guests", 0, 30), 0);
    EXPECT_EQ(Count(host, "locks"), 0);
}

// A guest killed mid-program while another guest commits: the commit's notice to the dead
// guest fails and its link waits for a reconnection, which the host gives up after the
// silence its keep-alive allows (shortened here), as for a link that waits for nothing,
// rather than after the default's two minutes. The dead guest's run ends with it; the
// other guest, alive and quiet all the while, keeps its link and commits again.
TEST_F(HostedProgramTest, ADeadGuestWaitedOnForAReconnectionIsDroppedAfterTheKeepAlive) {
    MakeTextTable("Contacts.qx7", 20000);
    const uint16_t port = StartHost(kShortKeepAlive);
    TestHost::HostProcess& host = *mHosts.front();
    std::unique_ptr<TestHost::HostProcess> joiner = StartGuest(port, "Contacts", kShortKeepAlive);
    std::unique_ptr<TestHost::HostProcess> writer = StartGuest(port, "Contacts", kShortKeepAlive);
    ASSERT_EQ(joiner->firstLine, "open");
    ASSERT_EQ(writer->firstLine, "open");
    ASSERT_EQ(Await(host, "guests", 2, 30), 2);

    // Minutes of work (see the dropped guest's test above).
    static const char kJoin[] = "join 5000\n";
    ASSERT_EQ(::write(joiner->input, kJoin, sizeof kJoin - 1), ssize_t(sizeof kJoin - 1));
    std::string line;
    ASSERT_TRUE(joiner->ReadLine(line));
    ASSERT_EQ(line, "program sent");
    ASSERT_EQ(Await(host, "programs", 1, 180), 1);
    ASSERT_EQ(Await(host, "locks", 1, 120), 1);
    joiner->Kill();

    auto commit = [&](const std::string& text) {
        const std::string create = "create " + text + "\n";
        ASSERT_EQ(::write(writer->input, create.data(), create.size()), ssize_t(create.size()));
        ASSERT_TRUE(writer->ReadLine(line, 240000));
        ASSERT_EQ(line.rfind("create 0 ", 0), 0u) << line;
        static const char kCommit[] = "commit\n";
        ASSERT_EQ(::write(writer->input, kCommit, sizeof kCommit - 1), ssize_t(sizeof kCommit - 1));
        ASSERT_TRUE(writer->ReadLine(line, 240000));
        EXPECT_EQ(line, "commit 0");
    };
    ASSERT_NO_FATAL_FAILURE(commit("noticed by a dead guest"));
    // Well inside the default's wait of 125 s, well past the shortened keep-alive's.
    EXPECT_EQ(Await(host, "programs", 0, 60), 0);
    EXPECT_EQ(Await(host, "guests", 1, 30), 1);
    EXPECT_EQ(Count(host, "locks"), 0);
    ASSERT_NO_FATAL_FAILURE(commit("after the drop"));
    EXPECT_EQ(Count(host, "guests"), 1);
    writer->Stop();
    EXPECT_EQ(writer->status, 0);
}

// A commit by another guest while a guest's long join walks the index it writes: the
// join gives its index lock back between two of its records, so the commit answers while
// the join still runs rather than after it. The joining guest is then killed in the middle
// of its program and the host stopped: it ends the run and closes its file cleanly (exit
// status 0), the file sound with every committed record. The host keeps its usual
// keep-alive, so that it is still running the dead guest's join when it is stopped rather
// than have dropped the guest on its own.
TEST_F(HostedProgramTest, ACommitGoesBetweenTheStepsOfAnotherGuestsJoin) {
    MakeTextTable("Contacts.qx7", 20000);
    const uint16_t port = StartHost();
    TestHost::HostProcess& host = *mHosts.front();
    std::unique_ptr<TestHost::HostProcess> joiner = StartGuest(port, "Contacts");
    std::unique_ptr<TestHost::HostProcess> writer = StartGuest(port, "Contacts");
    ASSERT_EQ(joiner->firstLine, "open");
    ASSERT_EQ(writer->firstLine, "open");

    // Minutes of work (see the dropped guest's test above).
    static const char kJoin[] = "join 5000\n";
    ASSERT_EQ(::write(joiner->input, kJoin, sizeof kJoin - 1), ssize_t(sizeof kJoin - 1));
    std::string line;
    ASSERT_TRUE(joiner->ReadLine(line));
    ASSERT_EQ(line, "program sent");
    ASSERT_EQ(Await(host, "programs", 1, 180), 1);
    ASSERT_EQ(Await(host, "locks", 1, 120), 1);

    std::vector<uint64_t> committed;
    for (const char* text : {"written during the join", "and another"}) {
        const std::string create = std::string("create ") + text + "\n";
        ASSERT_EQ(::write(writer->input, create.data(), create.size()), ssize_t(create.size()));
        ASSERT_TRUE(writer->ReadLine(line, 240000));
        ASSERT_EQ(line.rfind("create 0 ", 0), 0u) << line;
        committed.push_back(std::strtoull(line.c_str() + 9, nullptr, 10));
        static const char kCommit[] = "commit\n";
        ASSERT_EQ(::write(writer->input, kCommit, sizeof kCommit - 1), ssize_t(sizeof kCommit - 1));
        ASSERT_TRUE(writer->ReadLine(line, 240000));
        EXPECT_EQ(line, "commit 0");
        // The join has not ended: the commit did not wait for it.
        EXPECT_EQ(CountPrograms(host), 1);
    }

    // Stopped while the dead guest's join still runs (a minute's keep-alive: the host has
    // not dropped it yet): the host drops it, its run ends and the file closes. The guest is
    // frozen while the host is asked, and killed only then: the commits' notices go out after
    // their answers, and one that met a dead guest's closed link, which the broker may have
    // written already, would end the link and the run at once.
    ASSERT_EQ(::kill(joiner->pid, SIGSTOP), 0);
    writer->Stop();
    EXPECT_EQ(CountPrograms(host), 1);
    joiner->Kill();
    host.Stop();
    EXPECT_TRUE(WIFEXITED(host.status) && WEXITSTATUS(host.status) == 0);
    mHosts.clear();

    // The host's copy of the file checks sound, with both committed records.
    UniversalPath copy;
    copy.SetCommandLineFormat(U((fs::path(mFolder) / "host0" / "Contacts.qx7").string()));
    HBFile file(copy);
    ASSERT_TRUE(file.ForceOpen(File::kReadPermission));
    HVerifyStats stats;
    EXPECT_EQ(int(HBChecker::VerifyAllPages(&file, &stats)), 0);
    HBPosition root;
    ASSERT_TRUE(root.SetAnchorToRoot(&file));
    for (uint64_t id : committed) {
        Key path{std::in_place, 0};
        ASSERT_TRUE(path.Concat(TextTable(), KItems, HBSerialKey<9>(id)));
        EXPECT_EQ(root.Get(path), HBPosition::kNode) << id;
    }
    root.Disassociate();
    file.Close();
}

// A commit by another guest while a guest's lookup walks, one entry after another, the index
// entries above the value it looks for (the nearest record below a value past every text,
// among those holding the first record's text): the lookup gives its index lock back
// between its steps, so each commit answers while the lookup still runs rather than after
// it. The commits wrote the file, so the lookup starts again over the index as it now
// stands and still finds the one record holding the text.
TEST_F(HostedProgramTest, ACommitGoesBetweenTheStepsOfAnotherGuestsLookup) {
    MakeTextTable("Contacts.qx7", 20000);
    const uint16_t port = StartHost(kShortKeepAlive);
    TestHost::HostProcess& host = *mHosts.front();
    std::unique_ptr<TestHost::HostProcess> looker = StartGuest(port, "Contacts", kShortKeepAlive);
    std::unique_ptr<TestHost::HostProcess> writer = StartGuest(port, "Contacts", kShortKeepAlive);
    ASSERT_EQ(looker->firstLine, "open");
    ASSERT_EQ(writer->firstLine, "open");

    static const char kLookup[] = "lookup r000001\n";
    ASSERT_EQ(::write(looker->input, kLookup, sizeof kLookup - 1), ssize_t(sizeof kLookup - 1));
    std::string line;
    ASSERT_TRUE(looker->ReadLine(line));
    ASSERT_EQ(line, "program sent");
    ASSERT_EQ(Await(host, "programs", 1, 180), 1);
    ASSERT_EQ(Await(host, "locks", 1, 120), 1);

    // Records sorting above every other text: each lies on the lookup's way down.
    for (const char* text : {"z written during the lookup", "zz and another"}) {
        const std::string create = std::string("create ") + text + "\n";
        ASSERT_EQ(::write(writer->input, create.data(), create.size()), ssize_t(create.size()));
        ASSERT_TRUE(writer->ReadLine(line, 240000));
        ASSERT_EQ(line.rfind("create 0 ", 0), 0u) << line;
        static const char kCommit[] = "commit\n";
        ASSERT_EQ(::write(writer->input, kCommit, sizeof kCommit - 1), ssize_t(sizeof kCommit - 1));
        ASSERT_TRUE(writer->ReadLine(line, 240000));
        EXPECT_EQ(line, "commit 0");
        // The lookup has not ended: the commit did not wait for it.
        EXPECT_EQ(CountPrograms(host), 1);
    }
    ASSERT_TRUE(looker->ReadLine(line, 240000));
    EXPECT_EQ(line, "lookup 0 1");
    EXPECT_EQ(Await(host, "locks", 0, 30), 0);
    writer->Stop();
    looker->Stop();
    EXPECT_EQ(writer->status, 0);
    EXPECT_EQ(looker->status, 0);
}

// A guest's program past the host's time bound (shortened here) is cut off wherever it is,
// inside a join that holds an index lock: the guest hears the refusal, the lock is given
// back, and the guest's next program runs.
TEST_F(HostedProgramTest, AProgramPastTheHostsTimeBoundIsCutOff) {
    MakeTextTable("Contacts.qx7", 20000);
    const uint16_t port = StartHost({"--program-seconds", "1"});
    TestHost::HostProcess& host = *mHosts.front();
    std::unique_ptr<TestHost::HostProcess> guest = StartGuest(port, "Contacts");
    ASSERT_EQ(guest->firstLine, "open");

    // Minutes of work (see the dropped guest's test above).
    static const char kJoin[] = "join 5000\n";
    ASSERT_EQ(::write(guest->input, kJoin, sizeof kJoin - 1), ssize_t(sizeof kJoin - 1));
    std::string line;
    ASSERT_TRUE(guest->ReadLine(line));
    ASSERT_EQ(line, "program sent");
    ASSERT_TRUE(guest->ReadLine(line, 240000));
    EXPECT_EQ(line, "join " + std::to_string(DBQueryProgram::kRefused));
    EXPECT_EQ(Await(host, "programs", 0, 60), 0);
    EXPECT_EQ(Count(host, "locks"), 0);

    static const char kShort[] = "program 10 2\n";
    ASSERT_EQ(::write(guest->input, kShort, sizeof kShort - 1), ssize_t(sizeof kShort - 1));
    ASSERT_TRUE(guest->ReadLine(line));
    ASSERT_EQ(line, "program sent");
    ASSERT_TRUE(guest->ReadLine(line));
    EXPECT_EQ(line, "program 0");
}

TEST_F(HostedProgramTest, AProgramAnswersOnARealHostAsOverTheLocalFile) {
    const uint16_t port = StartHost();
    std::vector<UniversalPath> list;
    ASSERT_EQ(int(RCGetFileList::GetRemoteFileList(Address(port), U("qxapp"), nullptr, &list, nullptr, nullptr)), 0);
    ASSERT_FALSE(list.empty());
    DBSession guest(Login("alice", "pw"));
    RefCountedObjPtr<DBFileUser> hosted;
    ASSERT_EQ(int(guest.OpenFileUser(hosted, list[0], nullptr, Login("alice", "pw"), 0)), 0);
    ASSERT_TRUE(hosted && hosted->GetDatabaseStorage() && hosted->GetDatabaseStorage()->mConnection);
    const std::string name = Std(list[0].mName);

    DBSession here(Login("alice", "pw"));
    RefCountedObjPtr<DBFileUser> local;
    ASSERT_EQ(int(here.OpenFileUser(local, PathOf(name + ".qx7"), nullptr, Login("alice", "pw"), 0)), 0);
    ASSERT_TRUE(local);

    DBQueryProgramRunner remote(*hosted), same(*local);
    remote.SetRemoteConnection(hosted->GetDatabaseStorage()->mConnection);
    same.SetRemoteConnection(nullptr);
    ASSERT_TRUE(remote.GetProgramPosition() && same.GetProgramPosition());
    WriteProbe(*remote.GetProgramPosition(), *hosted);
    WriteProbe(*same.GetProgramPosition(), *local);
    ASSERT_EQ(0, int(same.Execute(&here)));
    ASSERT_EQ(0, int(remote.Execute(&guest)));
    const TransferTest::Tree answers = TransferTest::Dump(remote.GetProgramPosition()->GetAreaPosition(), KDownload);
    EXPECT_EQ(answers, TransferTest::Dump(same.GetProgramPosition()->GetAreaPosition(), KDownload));
    // Typed from the format: serial keys 1 to 6 answer in turn; a node question KTrue or
    // KFalse at KBegin, a key read of a node nothing.
    const std::string kTrue(reinterpret_cast<const char*>(KTrue.Bytes()) + 1, KTrue.Length());
    const std::string kFalse(reinterpret_cast<const char*>(KFalse.Bytes()) + 1, KFalse.Length());
    EXPECT_EQ(answers, (TransferTest::Tree{{Raw("\x01\x01"), "<node>"},
                                           {Raw("\x01\x01\x01\x00"), kTrue},
                                           {Raw("\x01\x03"), "<node>"},
                                           {Raw("\x01\x03\x01\x00"), kTrue},
                                           {Raw("\x01\x05"), "<node>"},
                                           {Raw("\x01\x05\x01\x00"), kFalse}}));
    remote.SetRemoteConnection(nullptr);
    same.SetRemoteConnection(nullptr);
    EXPECT_EQ(int(here.CloseFileUser(local)), 0);
    EXPECT_EQ(int(guest.CloseFileUser(hosted)), 0);
}

}  // namespace
}  // namespace Quarn::HostedTest
