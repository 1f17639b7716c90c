// Relationships, lookups and existence tests of a hosted file whose host is this process:
// related sets equal SQLite's answer to the same predicates and the same join over the
// host's file here, in one query program per join (projection and join on the one host);
// lookups equal the ones here, by the kernel and by the nearest-value program alike;
// existence is one program run on newer hosts and index reads on old ones. A connection
// that drops gives 20603 and no records.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "DBEngine/Fields/tests/HostedCallTest.h"
#include "DBEngine/Find/DBFind.h"
#include "DBEngine/Find/DBFinder.h"
#include "DBEngine/Find/DBQuery.h"
#include "DBEngine/Find/DBRemoteQueryProgram.h"
#include "DBEngine/Find/tests/JoinReference.h"
#include "DBEngine/Find/tests/JoinTestSupport.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Schema/DBSchema.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBRemoteCalls.h"
#include "DBEngine/Sets/DBMetaTree.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Sets/tests/SetTestSupport.h"
#include "Support/Locale/Locale.h"

namespace Quarn::TransactionTest {
namespace {

// The host's file user of the served file, with the test's proxies.
class HostTables : public NetHostInternalFileUser {
public:
    using NetHostInternalFileUser::NetHostInternalFileUser;
    DBTableProxy* GetTableProxy(const HBSerialKey<5>& table) const override {
        auto found = mProxies.find(table.GetSerialKeyValue());
        return found == mProxies.end() ? nullptr : found->second;
    }
    std::map<uint64_t, DBTableProxy*> mProxies;
};

// A hosted file whose host reports the version a test sets.
class VersionedHost : public HBFile {
public:
    using HBFile::HBFile;
    uint32_t GetRemoteHostVersion() const override { return sVersion; }
    static inline uint32_t sVersion = 8;
};

// Parents (129) 1..30: number id % 7, kB id % 9. Children (130) 1..20: kA id % 5, kB
// id % 4. Relationships from the parents' occurrence to one children's occurrence each
// (parent fields on the left), one stored the other way round, and a second step from
// the first children's occurrence to another parents' occurrence.
class HostedJoins : public FieldTest::HostedCallTest<HostTables, VersionedHost, Joins> {
protected:
    static constexpr uint64_t kParents = 30, kChildren = 20;
    struct Case {
        const char* sql;  // the condition on child c and parent p
        std::vector<DBJoinPred> predicates;
    };
    static std::vector<Case> Cases() {
        using P = DBJoinPred;
        return {
            {"c.a = p.n", {P(P::kEqual, Key5(kNumber), Key5(kA))}},
            {"p.n < c.a", {P(P::kLess, Key5(kNumber), Key5(kA))}},
            {"c.a = p.n AND p.n <> c.b",
             {P(P::kEqual, Key5(kNumber), Key5(kA)), P(P::kNotEqual, Key5(kNumber), Key5(kB))}},
            {"p.n >= c.b", {P(P::kGreaterOrEqual, Key5(kNumber), Key5(kB))}},
            {"c.a = p.b", {P(P::kEqual, Key5(kB), Key5(kA))}},
            {"c.a = p.b AND p.n > c.b",
             {P(P::kEqual, Key5(kB), Key5(kA)), P(P::kGreater, Key5(kNumber), Key5(kB))}},
        };
    }

    void SetUp() override {
        VersionedHost::sVersion = 8;
        HostedCallTest::SetUp();
        RegisterEngineRemoteCalls(mHostMap);
        mHosted->mHostFileNumber = uint32_t(mStorage->mSerialNumber);
        mReference.Exec("CREATE TABLE p (id INTEGER, n INTEGER, b INTEGER)");
        mReference.Exec("CREATE TABLE c (id INTEGER, a INTEGER, b INTEGER)");
        for (uint64_t id = 1; id <= kParents; ++id) {
            Seed(kTableA, id, {{kNumber, std::to_string(id % 7)}, {kB, std::to_string(id % 9)}});
            mReference.Exec("INSERT INTO p VALUES (" + std::to_string(id) + "," + std::to_string(id % 7) + "," +
                            std::to_string(id % 9) + ")");
        }
        for (uint64_t id = 1; id <= kChildren; ++id) {
            Seed(kTableB, id, {{kA, std::to_string(id % 5)}, {kB, std::to_string(id % 4)}, {kRequired, "r"}});
            mReference.Exec("INSERT INTO c VALUES (" + std::to_string(id) + "," + std::to_string(id % 5) + "," +
                            std::to_string(id % 4) + ")");
        }
        BuildIndexes();
        mParentsOcc = Occurrence(kTableA);
        std::vector<std::pair<uint64_t, uint64_t>> occurrences{{mParentsOcc.GetSerialKeyValue(), kTableA}};
        for (const Case& c : Cases()) {
            mChildOcc.push_back(Occurrence(kTableB));
            occurrences.emplace_back(mChildOcc.back().GetSerialKeyValue(), kTableB);
            SetPredicates(Relate(mParentsOcc, mChildOcc.back()), c.predicates);
        }
        // Stored with the children on the left.
        mReversedOcc = Occurrence(kTableB);
        occurrences.emplace_back(mReversedOcc.GetSerialKeyValue(), kTableB);
        SetPredicates(Relate(mReversedOcc, mParentsOcc),
                      {DBJoinPred(DBJoinPred::kGreater, Key5(kA), Key5(kNumber))});
        // Second step: the first children's kB = the parents' number.
        mSecondOcc = Occurrence(kTableA);
        occurrences.emplace_back(mSecondOcc.GetSerialKeyValue(), kTableA);
        SetPredicates(Relate(mChildOcc[0], mSecondOcc), {DBJoinPred(DBJoinPred::kEqual, Key5(kB), Key5(kNumber))});

        auto guest = std::make_unique<TablesUser>(Locale(Locale::kEnglish), &mGuestSession, mGuestFile.get());
        occurrences.emplace_back(kTableA, kTableA);
        occurrences.emplace_back(kTableB, kTableB);
        for (const auto& [key, table] : occurrences) {
            const uint64_t count = table == kTableA ? kParents : kChildren;
            mHostProxies.push_back(std::make_unique<SetTest::StoredTableProxy>(*mHostUser, Key5(table)));
            mGuestProxies.push_back(std::make_unique<SetTest::StoredTableProxy>(*guest, Key5(table)));
            for (uint64_t id = 1; id <= count; ++id) {
                mHostProxies.back()->mMaster->Add(Rid(id));
                mGuestProxies.back()->mMaster->Add(Rid(id));
            }
            mHostUser->mProxies[key] = mHostProxies.back().get();
            guest->mProxies[key] = mGuestProxies.back().get();
        }
        mGuestUser = std::move(guest);
        mPeer.mOnPerform = [this](uint32_t, uint32_t capacity, Bytes& transaction, Bytes&) {
            const bool program =
                transaction.size() >= 2 && (transaction[0] << 8 | transaction[1]) == DBRemoteQueryProgram::kOpCode;
            if (program) {
                ++mPrograms;
                if (mDropPrograms) return PeerOutcome{PeerOutcome::kMayHaveRun, "COMM_FAILURE"};
                for (int wait = 0; mHoldPrograms && !mAsked && wait < 1000; ++wait) ::usleep(10000);
            }
            transaction = Dispatch(transaction, capacity);
            return PeerOutcome{};
        };
    }
    void TearDown() override {
        // An exchange the user gave up may still be running on a sending thread.
        RCSendingPool::Process().WaitUntilIdle();
        for (auto& proxy : mHostProxies) proxy->ClearIndexSets();
        for (auto& proxy : mGuestProxies) proxy->ClearIndexSets();
        if (auto* guest = dynamic_cast<TablesUser*>(mGuestUser.get())) guest->mProxies.clear();
        DBRelatedSet::Flush(*mGuestUser);
        mGuestProxies.clear();
        mGuestUser.reset();
        if (mHostUser) mHostUser->mProxies.clear();
        mHostProxies.clear();
        HostedCallTest::TearDown();
        VersionedHost::sVersion = 8;
    }

    // The set related to the user's parent record in the occurrence.
    static DBError RelatedOf(DBFileUser& user, const HBSerialKey<5>& from, uint64_t parent,
                             const HBSerialKey<5>& to, Ids& ids) {
        DBRelatedSet::Flush(user);
        DBRecordSetPtr parents;
        EXPECT_EQ(0, int(parents.Reset(user, from)));
        const DBRecordCursor source(parents, Rid(parent));
        DBRelatedSetPtr set;
        const DBError error = set.Reset(source, to, nullptr, nullptr, 0);
        // After an error too: what the set holds then.
        ids = set ? IdsOf(set->GetRowIdList()) : Ids();
        return error;
    }
    // A new occurrence of this file of a table of the file the reference names.
    HBSerialKey<5> OccurrenceThrough(const HBSerialKey<5>& reference, uint64_t table) {
        DBSchema schema(*mUser);
        DBTableAliasCatalog& occurrences = schema.GetTableAliasCatalog();
        EXPECT_EQ(0, int(occurrences.Open()));
        DBTableAlias occurrence(occurrences, KNull);
        EXPECT_EQ(0, int(occurrence.Create(nullptr)));
        occurrence.SetDefinition(reference, Key5(table));
        EXPECT_EQ(0, int(occurrence.Commit(true, nullptr)));
        HBSerialKey<5> key{std::in_place, 0};
        key = occurrence.GetKey();
        EXPECT_EQ(0, int(schema.Commit(nullptr)));
        return key;
    }
    // Resolves the reference of this file to the file user.
    void Resolve(const HBSerialKey<5>& reference, DBFileUser& user) {
        user.AddReference();  // the resolution cache counts its references
        DBFileUser::AliasInfo resolved;
        resolved.mFileUser = &user;
        mUser->SetAlias(reference, resolved, true);
    }

    Ids Expected(const std::string& sql) {
        const RefIds found = mReference.Select(sql);
        return Ids(found.begin(), found.end());
    }

    // The parents' table of a file that the second in-process host serves, over a
    // connection of its own (counting its programs), the guest logged in to both hosts,
    // and occurrences here of the children on the first host and the parents on the second.
    struct SecondHost {
        RCTestPeer peer;
        int programs = 0;
        std::unique_ptr<RCConnection> connection;
        std::unique_ptr<VersionedHost> hosted;
        std::unique_ptr<DBFile> file;
        std::unique_ptr<TablesUser> user;
        std::unique_ptr<SetTest::StoredTableProxy> parents;
        RefCountedObjPtr<NetGuestFile> firstLogin, otherLogin;
        HBSerialKey<5> childrenOcc{std::in_place, 0}, parentsOcc{std::in_place, 0};
    };
    void OpenSecondHost(SecondHost& other) {
        other.peer.mOnPerform = [this, &other](uint32_t, uint32_t capacity, Bytes& transaction, Bytes&) {
            if (transaction.size() >= 2 && (transaction[0] << 8 | transaction[1]) == DBRemoteQueryProgram::kOpCode)
                ++other.programs;
            Bytes buffer = transaction;
            buffer.resize(std::max<size_t>(capacity, transaction.size()));
            const auto result = mHostMap.DispatchTransaction(*mOtherHost, capacity, buffer.data(),
                                                             uint32_t(transaction.size()), false);
            buffer.resize(result.mReplyLength);
            transaction = buffer;
            return PeerOutcome{};
        };
        other.connection = std::make_unique<RCConnection>(10, CRC{});
        other.connection->mOutgoing = true;
        ASSERT_TRUE(other.connection->Attach(std::make_unique<RCTestPeerRef>(other.peer)));
        UniversalPath path = PathOf("hosted elsewhere");
        path.mType = UniversalPath::kType_QXNet;
        other.hosted = std::make_unique<VersionedHost>(path);
        other.hosted->mIsOpen = true;
        other.hosted->SetConnection(other.connection.get());
        other.hosted->mRemoteMainFileId = mForeignId;
        other.hosted->mHostFileNumber = uint32_t(mStorage->mSerialNumber);
        other.file = std::make_unique<DBFile>(other.hosted.get());
        other.user = std::make_unique<TablesUser>(Locale(Locale::kEnglish), &mSession, other.file.get());
        other.parents = std::make_unique<SetTest::StoredTableProxy>(*other.user, Key5(kTableA));
        for (uint64_t id = 1; id <= kParents; ++id) other.parents->mMaster->Add(Rid(id));
        other.user->mProxies[kTableA] = other.parents.get();

        other.firstLogin = AddLogin(*mHostUser, *mHost, mSession.GetID());
        other.otherLogin = AddLogin(*mHostUser, *mOtherHost, mSession.GetID());
        ASSERT_TRUE(other.firstLogin && other.otherLogin);
        const HBSerialKey<5> one(1), two(2);
        Resolve(one, *mGuestUser);
        Resolve(two, *other.user);
        auto& tables = static_cast<TablesUser&>(*mUser);
        other.childrenOcc = OccurrenceThrough(one, kTableB);
        other.parentsOcc = OccurrenceThrough(two, kTableA);
        tables.mProxies[other.childrenOcc.GetSerialKeyValue()] = mGuestProxies[1].get();
        tables.mProxies[other.parentsOcc.GetSerialKeyValue()] = other.parents.get();
    }
    void CloseSecondHost(SecondHost& other) {
        auto& tables = static_cast<TablesUser&>(*mUser);
        tables.mProxies.erase(other.childrenOcc.GetSerialKeyValue());
        tables.mProxies.erase(other.parentsOcc.GetSerialKeyValue());
        mUser->ClearAliasCache();
        if (other.firstLogin) DropLogin(other.firstLogin);
        if (other.otherLogin) DropLogin(other.otherLogin);
        RCSendingPool::Process().WaitUntilIdle();
        if (other.user) other.user->mProxies.clear();
        if (other.parents) other.parents->ClearIndexSets();
        if (other.user) DBRelatedSet::Flush(*other.user);
        other.parents.reset();
        other.user.reset();
        other.file.reset();
        if (other.hosted) {
            other.hosted->SetConnection(nullptr);
            other.hosted->mIsOpen = false;
        }
        other.hosted.reset();
        other.connection.reset();
    }

    Reference mReference;
    HBSerialKey<5> mParentsOcc{std::in_place, 0}, mReversedOcc{std::in_place, 0}, mSecondOcc{std::in_place, 0};
    std::vector<HBSerialKey<5>> mChildOcc;
    std::vector<std::unique_ptr<SetTest::StoredTableProxy>> mHostProxies, mGuestProxies;
    int mPrograms = 0;
    bool mDropPrograms = false;
    bool mHoldPrograms = false;
    std::atomic<bool> mAsked{false};
};

// Every parent's related set through each relationship, on the host: SQLite's answer and
// the same join over the host's file here, in one program; the reversed relationship and
// the second step alike (the second step: one program for the intermediate set, one for
// the projection of its records and the join, both on the host).
TEST_F(HostedJoins, RelatedSetsAreSQLitesAnswerInOneProgramPerJoin) {
    const std::vector<Case> cases = Cases();
    for (uint64_t p = 1; p <= kParents; ++p) {
        const std::string parent = "SELECT c.id FROM c, p WHERE p.id = " + std::to_string(p) + " AND ";
        for (size_t k = 0; k < cases.size(); ++k) {
            SCOPED_TRACE("parent " + std::to_string(p) + " where " + cases[k].sql);
            Ids hosted, here;
            const int before = mPrograms;
            ASSERT_EQ(0, int(RelatedOf(*mGuestUser, mParentsOcc, p, mChildOcc[k], hosted)));
            EXPECT_EQ(mPrograms, before + 1);
            ASSERT_EQ(0, int(RelatedOf(*mUser, mParentsOcc, p, mChildOcc[k], here)));
            EXPECT_EQ(Show(Expected(parent + cases[k].sql)), Show(hosted));
            EXPECT_EQ(Show(here), Show(hosted));
        }
        Ids hosted;
        ASSERT_EQ(0, int(RelatedOf(*mGuestUser, mParentsOcc, p, mReversedOcc, hosted)));
        EXPECT_EQ(Show(Expected(parent + "c.a > p.n")), Show(hosted)) << p;
        const int before = mPrograms;
        ASSERT_EQ(0, int(RelatedOf(*mGuestUser, mParentsOcc, p, mSecondOcc, hosted)));
        EXPECT_EQ(mPrograms, before + 2);
        Ids here;
        ASSERT_EQ(0, int(RelatedOf(*mUser, mParentsOcc, p, mSecondOcc, here)));
        EXPECT_EQ(Show(here), Show(hosted)) << p;
        EXPECT_EQ(Show(Expected("SELECT q.id FROM p q WHERE q.n IN (SELECT c.b FROM c, p WHERE p.id = " +
                                std::to_string(p) + " AND c.a = p.n)")),
                  Show(hosted))
            << p;
    }
}

// A connection that drops during the program: 20603, and the set holds no record.
TEST_F(HostedJoins, ADroppedConnectionGives20603AndNothingStored) {
    mDropPrograms = true;
    for (const HBSerialKey<5>& to : {mChildOcc[0], mSecondOcc}) {
        Ids ids{99};
        EXPECT_EQ(RCTransaction::kConnectionDown, int(RelatedOf(*mGuestUser, mParentsOcc, 1, to, ids)));
        EXPECT_TRUE(ids.empty()) << Show(ids);
    }
}

// The wait for the host's answer runs under the join's task: a user who stops it while
// the host works gets 1, and the set holds no record.
class StopWhenAsked : public TaskHandler {
public:
    explicit StopWhenAsked(std::atomic<bool>& asked) : mAsked(asked) {}
    bool Continue(Task&) override {
        mAsked = true;
        return false;
    }
    std::atomic<bool>& mAsked;
};

TEST_F(HostedJoins, AStoppedWaitForTheHostGives1AndNothingStored) {
    StopWhenAsked stopper(mAsked);
    // The host answers only once the user was asked (for at most ten seconds).
    mHoldPrograms = true;
    Thread* thread = Thread::CurrentThread();
    TaskHandler* before = thread->mTaskHandler;
    thread->mTaskHandler = &stopper;
    Ids ids{99};
    const DBError error = RelatedOf(*mGuestUser, mParentsOcc, 1, mChildOcc[0], ids);
    thread->mTaskHandler = before;
    EXPECT_EQ(1, int(error));
    EXPECT_TRUE(ids.empty()) << Show(ids);
}

// Lookups of every parent through each relationship and type (exact, next lower, next
// higher): the hosted lookup equals the same lookup over the host's file here, and the
// kernel's answer equals the program's. Through one equal predicate the exact and
// nearest answers are SQLite's: the lowest child id of the (nearest) value.
TEST_F(HostedJoins, HostedLookupsEqualTheLocalOnesAndSQLitesNearestValue) {
    const std::vector<Case> cases = Cases();
    for (const uint32_t version : {8u, 3u}) {
        VersionedHost::sVersion = version;
        for (uint64_t p = 1; p <= kParents; ++p) {
            DBRecordSetPtr guestParents, hostParents;
            ASSERT_EQ(0, int(guestParents.Reset(*mGuestUser, mParentsOcc)));
            ASSERT_EQ(0, int(hostParents.Reset(*mUser, mParentsOcc)));
            const DBRecordCursor guest(guestParents, Rid(p)), host(hostParents, Rid(p));
            for (size_t k = 0; k < cases.size(); ++k) {
                for (const uint8_t type : {uint8_t(0), uint8_t(1), uint8_t(2)}) {
                    SCOPED_TRACE("version " + std::to_string(version) + " parent " + std::to_string(p) + " where " +
                                 cases[k].sql + " type " + std::to_string(type));
                    HBSerialKey<9> hosted(999), here(999), kernel(999);
                    const int hostedError = int(DBQuery::Get().PerformLookup(guest, 0, mChildOcc[k], type, hosted));
                    const int hereError = int(DBQuery::Get().PerformLookup(host, 0, mChildOcc[k], type, here));
                    const int kernelError = int(DBQuery::PerformLocalLookup(guest, 0, mChildOcc[k], type, kernel));
                    // An old host's nearest values are the kernel's.
                    EXPECT_EQ(version > 3 ? hereError : kernelError, hostedError);
                    EXPECT_EQ((version > 3 ? here : kernel).GetSerialKeyValue(), hosted.GetSerialKeyValue());
                    // The kernel searches from the edge of an ordering predicate's range, the
                    // program from the value beyond it: the two agree where the search runs
                    // on an equal (or not equal) predicate, and on exact matches.
                    if (type == 0 || k == 0 || k == 2 || k == 4) {
                        EXPECT_EQ(hereError, kernelError);
                        EXPECT_EQ(here.GetSerialKeyValue(), kernel.GetSerialKeyValue());
                    }
                    if (k != 0 && k != 4) continue;
                    const std::string value = k == 0 ? "p.n" : "p.b";
                    const std::string from = "SELECT c.id FROM c, p WHERE p.id = " + std::to_string(p) + " AND ";
                    std::string sql = from + "c.a = " + value + " ORDER BY c.id LIMIT 1";
                    RefIds expected = mReference.Select(sql);
                    if (expected.empty() && type == 1)
                        expected = mReference.Select(from + "c.a < " + value + " ORDER BY c.a DESC, c.id LIMIT 1");
                    if (expected.empty() && type == 2)
                        expected = mReference.Select(from + "c.a > " + value + " ORDER BY c.a, c.id LIMIT 1");
                    if (expected.empty()) {
                        EXPECT_EQ(401, hostedError);
                        EXPECT_EQ(999u, hosted.GetSerialKeyValue());
                    } else {
                        EXPECT_EQ(0, hostedError);
                        EXPECT_EQ(*expected.begin(), hosted.GetSerialKeyValue());
                    }
                }
            }
        }
    }
}

// Existence of each number in the children's kA index, outside random sets of excluded
// records: SQL EXISTS over the same values, asked of a newer host in one program and read
// from the index on an old one. A host that cannot be asked gives an error, exists
// untouched.
TEST_F(HostedJoins, ExistenceIsSQLsExistsOnNewAndOldHosts) {
    const DBField field(*mUser, Key5(kTableB), Key5(kA));
    ASSERT_EQ(0, int(field.BuildIndexIfMissing(DBField::kIndexKind0)));
    auto keyOf = [&](int number) {
        DBData data;
        EXPECT_EQ(0, int(data.SetAsText(std::to_string(number), mUser->GetLocale(), field.GetDataType())));
        HBKey<255> key{std::in_place, 0};
        DBMetaTree::MakeIndexKey(key, data, field.GetDataType(),
                                 Locale::FixedInternationals(Locale::Type(field.GetIndexLanguage())));
        return key;
    };
    DBRecordSetPtr children;
    ASSERT_EQ(0, int(children.Reset(*mGuestUser, mChildOcc[0])));
    const DBRecordCursor cursor(children, Rid(1));
    HBPosition root;
    ASSERT_TRUE(root.SetAnchorToRoot(mGuestUser->GetTempFile()));
    const std::vector<std::vector<uint64_t>> exclusions = {{}, {5, 10, 15, 20}, {1, 6, 11, 16, 5, 10}, {2, 7, 12}};
    for (const uint32_t version : {8u, 3u}) {
        VersionedHost::sVersion = version;
        for (size_t round = 0; round < exclusions.size(); ++round) {
            HBPosition excluded;
            std::string notIn = "0";
            if (round > 0) {
                ASSERT_TRUE(excluded.PutAnchor(root, HBSerialKey<5>(900 + round)));
                for (uint64_t id : exclusions[round]) {
                    const uint8_t state = uint8_t(DBTransaction::kRowStateOpen);
                    ASSERT_TRUE(excluded.Put(Rid(id), &state, 1));
                    notIn += "," + std::to_string(id);
                }
            }
            for (int number = -1; number <= 5; ++number) {
                SCOPED_TRACE("version " + std::to_string(version) + " round " + std::to_string(round) + " number " +
                             std::to_string(number));
                bool exists = number & 1;
                const int before = mPrograms;
                ASSERT_EQ(0, int(DBQuery::Get().IsExisting(cursor, Key5(kA), keyOf(number), excluded, exists)));
                EXPECT_EQ(mPrograms, before + (version > 3 ? 1 : 0));
                EXPECT_EQ(!mReference
                               .Select("SELECT 1 FROM c WHERE a = " + std::to_string(number) + " AND id NOT IN (" +
                                       notIn + ")")
                               .empty(),
                          exists);
            }
        }
    }
    // A run the host fails (a field it does not have) is an error, not an absent value.
    VersionedHost::sVersion = 8;
    for (const bool start : {false, true}) {
        bool exists = start;
        EXPECT_NE(0, int(DBQuery::Get().IsExisting(cursor, Key5(77), keyOf(1), HBPosition(), exists)));
        EXPECT_EQ(start, exists);
    }
    mDropPrograms = true;
    for (const bool start : {false, true}) {
        bool exists = start;
        EXPECT_EQ(RCTransaction::kConnectionDown,
                  int(DBQuery::Get().IsExisting(cursor, Key5(kA), keyOf(1), HBPosition(), exists)));
        EXPECT_EQ(start, exists);
    }
}

// A single equal predicate into a hosted table of fewer than 25,000 records is probed
// from here (no program); from 25,000 records on, the related set is joined on the host
// (one program) and a missing match asks the host for the nearest value (a second one).
// The answers do not change.
TEST_F(HostedJoins, ALookupOfASmallHostedTableIsProbedFromHere) {
    // The guest's view of the children's occurrence counts its records from its master list.
    DBAbstractRidList& master = *mGuestProxies[1]->mMaster;
    for (uint64_t id = kChildren + 1; id < 24999; ++id) master.Add(Rid(id));
    DBRecordSetPtr parents;
    ASSERT_EQ(0, int(parents.Reset(*mGuestUser, mParentsOcc)));
    // Parent 1 (number 1) matches child 1; parent 5 (number 5) none, the next lower is 4.
    const DBRecordCursor one(parents, Rid(1)), five(parents, Rid(5));
    struct Step {
        uint64_t records;
        int programs;  // for the exact and the nearest lookup
    };
    for (const Step& step : {Step{24999, 0}, Step{25000, 1}}) {
        while (uint64_t(master.GetCount()) < step.records) master.Add(Rid(uint64_t(master.GetCount()) + 1));
        ASSERT_EQ(step.records, uint64_t(master.GetCount()));
        DBRelatedSet::Flush(*mGuestUser);
        HBSerialKey<9> exact(999), nearest(999);
        int before = mPrograms;
        ASSERT_EQ(0, int(DBQuery::Get().PerformLookup(one, 0, mChildOcc[0], 0, exact)));
        EXPECT_EQ(before + step.programs, mPrograms) << step.records;
        EXPECT_EQ(1u, exact.GetSerialKeyValue());
        before = mPrograms;
        ASSERT_EQ(0, int(DBQuery::Get().PerformLookup(five, 0, mChildOcc[0], 1, nearest)));
        EXPECT_EQ(before + 2 * step.programs, mPrograms) << step.records;
        EXPECT_EQ(4u, nearest.GetSerialKeyValue());
    }
}

// A relationship of a file here into a table of the hosted file (an occurrence through a
// file reference): the parent's values are projected here and joined by the host, in one
// program; one step further, back into a table here, the intermediate set's values are
// projected by the host (one program more) and joined here. Both answers are SQLite's.
TEST_F(HostedJoins, JoinsBetweenAFileHereAndAHostedOneSplitWhereTheTablesLive) {
    // The reference resolves to the guest's file user; the host takes this file user's
    // session's calls too.
    const HBSerialKey<5> reference(1);
    Resolve(reference, *mGuestUser);
    RefCountedObjPtr<NetGuestFile> login = AddLogin(*mHostUser, *mHost, mSession.GetID());
    ASSERT_TRUE(login);
    const HBSerialKey<5> there = OccurrenceThrough(reference, kTableB);
    static_cast<TablesUser&>(*mUser).mProxies[there.GetSerialKeyValue()] = mGuestProxies[1].get();
    SetPredicates(Relate(mParentsOcc, there), {DBJoinPred(DBJoinPred::kEqual, Key5(kNumber), Key5(kA))});
    const HBSerialKey<5> back = Occurrence(kTableA);
    SetPredicates(Relate(there, back), {DBJoinPred(DBJoinPred::kEqual, Key5(kB), Key5(kNumber))});

    for (uint64_t p = 1; p <= kParents; ++p) {
        SCOPED_TRACE("parent " + std::to_string(p));
        Ids ids;
        int before = mPrograms;
        ASSERT_EQ(0, int(RelatedOf(*mUser, mParentsOcc, p, there, ids)));
        EXPECT_EQ(before + 1, mPrograms);
        EXPECT_EQ(Show(Expected("SELECT c.id FROM c, p WHERE p.id = " + std::to_string(p) + " AND c.a = p.n")),
                  Show(ids));
        before = mPrograms;
        ASSERT_EQ(0, int(RelatedOf(*mUser, mParentsOcc, p, back, ids)));
        EXPECT_EQ(before + 2, mPrograms);
        EXPECT_EQ(Show(Expected("SELECT q.id FROM p q WHERE q.n IN (SELECT c.b FROM c, p WHERE p.id = " +
                                std::to_string(p) + " AND c.a = p.n)")),
                  Show(ids));
    }
    DBRelatedSet::Flush(*mUser);
    static_cast<TablesUser&>(*mUser).mProxies.erase(there.GetSerialKeyValue());
    mUser->ClearAliasCache();
    DropLogin(login);
}

// A relationship between tables of two hosts: the intermediate set's values are projected
// by the first host, downloaded and joined by the second, one program each; the answer is
// SQLite's. (Both hosts serve the one file, over connections of their own.)
TEST_F(HostedJoins, AJoinBetweenTwoHostsProjectsOnOneAndJoinsOnTheOther) {
    SecondHost other;
    ASSERT_NO_FATAL_FAILURE(OpenSecondHost(other));
    const HBSerialKey<5> children = other.childrenOcc, parents = other.parentsOcc;
    int& otherPrograms = other.programs;
    SetPredicates(Relate(mParentsOcc, children), {DBJoinPred(DBJoinPred::kEqual, Key5(kNumber), Key5(kA))});
    SetPredicates(Relate(children, parents), {DBJoinPred(DBJoinPred::kEqual, Key5(kB), Key5(kNumber))});

    for (uint64_t p = 1; p <= kParents; ++p) {
        SCOPED_TRACE("parent " + std::to_string(p));
        Ids ids;
        const int before = mPrograms, otherBefore = otherPrograms;
        ASSERT_EQ(0, int(RelatedOf(*mUser, mParentsOcc, p, parents, ids)));
        // The intermediate set and the projection on the first host, the join on the other.
        EXPECT_EQ(before + 2, mPrograms);
        EXPECT_EQ(otherBefore + 1, otherPrograms);
        EXPECT_EQ(Show(Expected("SELECT q.id FROM p q WHERE q.n IN (SELECT c.b FROM c, p WHERE p.id = " +
                                std::to_string(p) + " AND c.a = p.n)")),
                  Show(ids));
    }
    DBRelatedSet::Flush(*mUser);
    CloseSecondHost(other);
}

// A find whose path goes from one host to another: the parents' occurrence lives on a
// second host, the children's criteria on the first. The first host searches the children
// and projects their kB (one program), the second joins those values onto the parents'
// numbers (one program); the records equal the same find over the occurrences here, and
// SQLite's.
TEST_F(HostedJoins, AFindWhosePathGoesFromOneHostToAnotherIsSolvedOnEach) {
    SecondHost other;
    ASSERT_NO_FATAL_FAILURE(OpenSecondHost(other));
    const HBSerialKey<5> children = other.childrenOcc, parents = other.parentsOcc;
    int& otherPrograms = other.programs;
    // As the second step here: the children's kB is the parents' number.
    SetPredicates(Relate(children, parents), {DBJoinPred(DBJoinPred::kEqual, Key5(kB), Key5(kNumber))});

    // A find on the parents' occurrence of a number in a child's field.
    const auto find = [](DBFileUser& user, const HBSerialKey<5>& own, const HBSerialKey<5>& related,
                         uint64_t field, uint64_t number, bool omit) {
        auto made = std::make_unique<DBFind>(user, own);
        auto row = std::make_unique<DBFindRow>(*made, omit);
        auto finder = std::make_unique<DBFinder>(DBFieldSpec(related, Key5(field), 1), DBFinder::kKeyMatch);
        unistring text;
        text.AppendAscii(std::to_string(number).c_str());
        TextBuffer buffer;
        buffer.Set(text);
        DBMetaTree::MakeIndexKey(finder->mBeginKey, buffer, user.GetLocale(), kDBNumber, nullptr);
        row->OnlyAdd(std::move(finder));
        made->AppendRow(std::move(row));
        return made;
    };
    struct Case {
        uint64_t field;  // of the children
        uint64_t number;
        bool omit;
        const char* sql;  // the parents found
    };
    const std::vector<Case> cases = {
        {kA, 1, false, "SELECT id FROM p WHERE n IN (SELECT b FROM c WHERE a = 1)"},
        {kA, 3, false, "SELECT id FROM p WHERE n IN (SELECT b FROM c WHERE a = 3)"},
        {kB, 2, false, "SELECT id FROM p WHERE n IN (SELECT b FROM c WHERE b = 2)"},
        {kA, 0, true, "SELECT id FROM p WHERE n NOT IN (SELECT b FROM c WHERE a = 0)"},
        {kA, 9, false, "SELECT id FROM p WHERE n IN (SELECT b FROM c WHERE a = 9)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.sql));
        const std::unique_ptr<DBFind> here = find(*mUser, mSecondOcc, mChildOcc[0], c.field, c.number, c.omit);
        DBTempRidList expected(*mUser);
        const DBError local = here->Find(expected);
        ASSERT_TRUE(local == 0 || local == DBError(DBFind::kNothingFound)) << int(local);
        EXPECT_EQ(Show(IdsOf(&expected)), Show(Expected(c.sql)));

        const std::unique_ptr<DBFind> there = find(*mUser, parents, children, c.field, c.number, c.omit);
        DBTempRidList found(*mUser);
        const int before = mPrograms, otherBefore = otherPrograms;
        EXPECT_EQ(int(local), int(there->Find(found)));
        EXPECT_EQ(before + 1, mPrograms) << "the children searched and projected on the first host";
        EXPECT_EQ(otherBefore + 1, otherPrograms) << "the values joined on the second";
        EXPECT_EQ(Show(IdsOf(&found)), Show(IdsOf(&expected)));
    }
    CloseSecondHost(other);
}

}  // namespace
}  // namespace Quarn::TransactionTest
