// What a field object, a record cursor and a calculation solver kept from one read to the
// next answer after the privileges in force change: each read gives what a fresh object
// gives, whether the change lowers or raises the access to a field or to the records.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Calc/DBCalcNodes.h"
#include "DBEngine/Calc/DBCalcSolver.h"
#include "DBEngine/Calc/DBDataArg.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Locks/tests/RunningLockMgr.h"
#include "DBEngine/Schema/DBAccess.h"
#include "DBEngine/Schema/DBPrivileges.h"
#include "DBEngine/Schema/DBSchema.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Schema/DBUserAccount.h"
#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sessions/NetGuestFile.h"
#include "DBEngine/Sessions/NetHostInternalFileUser.h"
#include "DBEngine/Sessions/NetHostSession.h"
#include "DBEngine/Sessions/RCLogin.h"
#include "DBEngine/Sessions/tests/SecureFileMaker.h"
#include "DBEngine/Sets/DBRecordSet.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/File/tests/HBTestSupport.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Remote/RCConnection.h"
#include "HBAM/Remote/RCTransactionMap.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Runtime/CRC.h"
#include "HBAM/Tree/HPageLayer.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/Text.h"

namespace Quarn {
namespace {

using SecureFile::U;
using Path = HBKey<HBAbstractKey::kMaxLength>;

const HBSerialKey<5> kTable(129), kShown(1), kSecret(2);
const HBSerialKey<9> kRecord(1);

Path MakePath(std::initializer_list<const HBAbstractKey*> parts) {
    Path path{std::in_place, 0};
    for (const HBAbstractKey* part : parts) path.Append(*part);
    return path;
}

DBAuthenticationInfo Login(const std::string& name) {
    DBAuthenticationInfo login;
    login.SetToUserNamePassword(U(name), U("pw"));
    return login;
}

std::string Show(const DBData& value) {
    const Text& text = value.GetAsText();
    unistring units;
    text.GetTextBuffer().Get(units, 0, text.GetLength());
    return std::string(units.begin(), units.end());
}

// One read: its error and the text it gave.
struct Read {
    int error = 0;
    std::string value;
    bool operator==(const Read&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Read& read) {
    return out << "error " << read.error << " \"" << read.value << "\"";
}

class AccessChangeTest : public HBTest::EngineTest {
protected:
    void SetUp() override {
        unistring::SetupEncodingTable();
        HBTest::EngineTest::SetUp();
        HPageLayer::Install();
        mEngine->mFileExtension = U(".qx7");
        mLocks = std::make_unique<LockTest::RunningLockMgr>();
        DBUserAccountCatalog::sExternalAuthenticator = nullptr;
        MakeFile();
    }
    void TearDown() override {
        mLocks.reset();
        HBTest::EngineTest::TearDown();
    }

    static HBSerialKey<7> AddSet(DBFileUser& user, const char* name, int view, int fields) {
        DBPrivilegeSet set(*user.GetPrivilegesCatalogObject(), KUnknown);
        EXPECT_EQ(int(set.Create(nullptr)), 0);
        EXPECT_EQ(int(set.SetName(U(name))), 0);
        DBAccess access;
        access.SetLevel(DBAccess::kCreate, 1);
        access.SetLevel(DBAccess::kView, view);
        access.SetLevel(DBAccess::kEdit, view);
        access.SetLevel(DBAccess::kDelete, 0);
        access.SetFieldAccess(fields);
        set.SetDefaultTableAccess(access);
        EXPECT_EQ(int(set.Commit(true, nullptr)), 0);
        HBSerialKey<7> key{std::in_place, 0};
        key = set.GetKey();
        return key;
    }
    // A set whose records are viewed as its access calculation, the constant 1, decides.
    static HBSerialKey<7> AddJudgedSet(DBFileUser& user) {
        DBPrivilegeSet set(*user.GetPrivilegesCatalogObject(), KUnknown);
        EXPECT_EQ(int(set.Create(nullptr)), 0);
        EXPECT_EQ(int(set.SetName(U("judged"))), 0);
        DBAccess access;
        access.SetLevel(DBAccess::kView, 2);
        DBData one;
        one.SetAsNumber(FixPt(1, 16), kDBNumber);
        StringSwapStream polish;
        EXPECT_EQ(int(DBDataArg(one).WriteAsPolish(polish)), 0);
        const std::string bytes = polish.str();
        access.SetFieldAccess(3);
        set.SetDefaultTableAccess(access);
        HBPosition calc;
        EXPECT_TRUE(set.GetDataPos(calc, DBPrivilegeSet::kCalcKeys[DBAccess::kView], true));
        EXPECT_TRUE(calc.Put(KPolish, bytes.data(), uint32_t(bytes.size())));
        calc.Disassociate();
        set.Release();
        EXPECT_EQ(int(set.Commit(true, nullptr)), 0);
        HBSerialKey<7> key{std::in_place, 0};
        key = set.GetKey();
        return key;
    }
    static HBKey<31> AddAccount(DBFileUser& user, const char* name, const HBSerialKey<7>& set) {
        DBUserAccount account(*user.GetUserAccountCatalog(), KUnknown);
        EXPECT_EQ(int(account.Create(nullptr)), 0);
        EXPECT_EQ(int(account.SetName(U(name))), 0);
        account.SetPrivilegesKey(set);
        EXPECT_EQ(int(account.SetPassword(U("pw"), false)), 0);
        EXPECT_EQ(int(account.Commit(true, nullptr)), 0);
        HBKey<31> key;
        key = account.GetKey();
        return key;
    }
    static void PutValue(const DBFileUser& user, HBFile& storage, const HBSerialKey<5>& field, const std::string& text) {
        HBPosition record(&storage, MakePath({&kTable, &KItems, &kRecord}));
        DBData value;
        EXPECT_EQ(int(value.SetAsText(text, user.GetLocale(), kDBText)), 0);
        Path key;
        DBFieldSpec(kTable, field, 1).GetFieldRepetitionKey(key);
        EXPECT_EQ(int(value.Save(user, record, key, kDBText, kTable)), 0);
        record.Disassociate();
    }

    // The file: accounts alice (full access), ann (every field, every record), bob (no
    // field), cy (no record); one table of two text fields and one record.
    void MakeFile() {
        mPath = PathOf("access.qx7");
        SecureFile::Make(mPath);
        HBFile storage(mPath);
        ASSERT_TRUE(storage.Open(File::kReadWritePermission));
        {
            HBPosition member(&storage, MakePath({&KTableCatalog, &KItems, &kTable}));
            member.Disassociate();
            HBPosition index(&storage, MakePath({&kTable, &KCatalog, &KIndex}));
            ASSERT_TRUE(index.Put(KModCount, HBSerialKey<5>(1)));
            index.Disassociate();
            for (const HBSerialKey<5>* key : {&kShown, &kSecret}) {
                DBField::FieldDefinition definition;
                definition.mFieldType = DBField::kNormal;
                definition.mDataType = kDBText;
                uint8_t bytes[DBField::FieldDefinition::kSize];
                definition.Write(bytes);
                HBPosition field(&storage, MakePath({&kTable, &KCatalog, &KItems, key}));
                ASSERT_TRUE(field.Put(KType, bytes, uint32_t(sizeof bytes)));
                field.Disassociate();
            }
            DBRidList list(&storage, MakePath({&kTable, &KMasterList}), false);
            HBPosition record(&storage, MakePath({&kTable, &KItems, &kRecord}));
            ASSERT_TRUE(record.Put(KModCount, HBSerialKey<9>(1)));
            record.Disassociate();
            list.Add(kRecord);
            HBPosition items(&storage, MakePath({&kTable, &KItems}));
            ASSERT_TRUE(items.Put(KSerNum, HBSerialKey<9>(1)));
            items.Disassociate();
        }
        {
            DBSession maker(uint32_t(920000));
            DBFile file(&storage);
            DBError error = 0;
            HBFile* cache = maker.InternalCreateTempFile(&file, DBSession::kFileJustOpened, error);
            ASSERT_EQ(int(error), 0);
            RefCountedObjPtr<DBFileUser> user(new DBFileUser(&maker, &file, cache));
            user->SetPrivileges(KNull, true);
            PutValue(*user, storage, kShown, "shown");
            PutValue(*user, storage, kSecret, "secret");
            mClerks = AddSet(*user, "clerks", 1, 3);
            mAnn = AddAccount(*user, "ann", mClerks);
            mBob = AddAccount(*user, "bob", AddSet(*user, "blind", 1, 1));
            mCy = AddAccount(*user, "cy", AddSet(*user, "outsiders", 0, 3));
            mDee = AddAccount(*user, "dee", AddJudgedSet(*user));
            {
            DBSchema schema(*user);
            DBTableAliasCatalog& occurrences = schema.GetTableAliasCatalog();
            ASSERT_EQ(int(occurrences.Open()), 0);
            DBTableAlias occurrence(occurrences, KNull);
            ASSERT_EQ(int(occurrence.Create(nullptr)), 0);
            ASSERT_EQ(int(occurrence.SetName(U("Main"))), 0);
            HBSerialKey<5> local{std::in_place, 0};
            local = KLocalToFile;
            occurrence.SetDefinition(local, kTable);
            ASSERT_EQ(int(occurrence.Commit(true, nullptr)), 0);
            mOccurrence = occurrence.GetKey();
            ASSERT_EQ(int(schema.Commit(nullptr)), 0);
            }
            user->ClearAliasCache();
            user = nullptr;
        }
        ASSERT_TRUE(storage.Close());
    }

    // The compiled formula that reads the secret field.
    std::string SecretFormula() const {
        DBCalc* tree = new DBFieldRefArg(DBFieldSpec(mOccurrence, kSecret, 1), 0);
        tree = tree->Optimize(DBCalc::kResultPosition);
        StringSwapStream out;
        EXPECT_EQ(0, int(tree->WriteAsPolish(out)));
        delete tree;
        return out.str();
    }

    static Read ReadWith(const DBCursor& cursor, const DBFieldSpec& spec, const DBField& field) {
        DBData value;
        Read read;
        read.error = int(cursor.GetData(value, spec, field, 0, 65535));
        if (read.error == 0) read.value = Show(value);
        return read;
    }
    static Read SolveWith(DBCalcSolver& solver, const std::string& formula, const HBSerialKey<5>& occurrence,
                          const DBCursor& cursor) {
        BufferSwapIStream in(formula.data(), formula.data() + formula.size());
        solver.Reset(occurrence, &in);
        solver.mCursor = &cursor;
        DBConstantArg result(solver.GetFileUser(), uint16_t(DBDataArg::kTextOp));
        Read read;
        read.error = int(solver.SolvePolish(result, 65535));
        if (read.error == 0) read.value = Show(result.Value());
        return read;
    }

    // The field, record set, cursor and solver made once and read again after each change.
    struct Kept {
        Kept(DBFileUser& user, const HBSerialKey<5>& occurrence)
            : field(user, kTable, kSecret), made(int(set.Reset(user, occurrence))), cursor(set, kRecord),
              solver(&user) {}
        DBField field;
        DBRecordSetPtr set;
        int made;  // the record set's error
        const DBRecordCursor cursor;
        DBCalcSolver solver;
    };
    // The kept objects answer as fresh ones made now (each read `passes` times: a later read
    // answers from what the first kept), and the secret reads as readable says.
    void ExpectKeptAnswersAsFresh(DBFileUser& user, Kept& kept, const std::string& formula, bool readable,
                                  int passes) const {
        const DBFieldSpec spec(mOccurrence, kSecret, 1);
        DBField freshField(user, kTable, kSecret);
        EXPECT_EQ(int(kept.field.GetAccessLevel()), int(freshField.GetAccessLevel()));
        DBRecordSetPtr freshSet;
        ASSERT_EQ(int(freshSet.Reset(user, mOccurrence)), 0);
        const DBRecordCursor freshCursor(freshSet, kRecord);
        const Read fresh = ReadWith(freshCursor, spec, freshField);
        EXPECT_EQ(fresh.error == 0 && fresh.value == "secret", readable) << fresh;
        for (int pass = 0; pass < passes; ++pass) {
            EXPECT_EQ(ReadWith(kept.cursor, spec, kept.field), fresh);
            EXPECT_EQ(ReadWith(kept.cursor, spec, freshField), fresh);
            EXPECT_EQ(ReadWith(freshCursor, spec, kept.field), fresh);
            EXPECT_EQ(kept.cursor.IsReadable(), freshCursor.IsReadable());
        }

        DBCalcSolver freshSolver(&user);
        const Read solved = SolveWith(freshSolver, formula, mOccurrence, freshCursor);
        EXPECT_EQ(solved.value == "secret", readable) << solved;
        EXPECT_EQ(SolveWith(kept.solver, formula, mOccurrence, kept.cursor), solved);
        EXPECT_EQ(SolveWith(kept.solver, formula, mOccurrence, freshCursor), solved);
        // The file user's pooled solver, taken and given back at each step.
        if (DBCalcSolver* pooled = user.GetCalcSolver()) {
            EXPECT_EQ(SolveWith(*pooled, formula, mOccurrence, kept.cursor), solved);
            user.ReleaseCalcSolver(pooled);
        }
    }

    std::unique_ptr<LockTest::RunningLockMgr> mLocks;
    UniversalPath mPath;
    HBSerialKey<5> mOccurrence{std::in_place, 0};
    HBKey<31> mAnn, mBob, mCy, mDee;
    HBSerialKey<7> mClerks{std::in_place, 0};
};

TEST_F(AccessChangeTest, KeptObjectsAnswerAsFreshOnesAfterEachLogin) {
    DBSession session(Login("ann"));
    RefCountedObjPtr<DBFileUser> user;
    ASSERT_EQ(int(session.OpenFileUser(user, mPath, nullptr, DBAuthenticationInfo(), 0)), 0);
    ASSERT_FALSE(user->HasGlobalAccess());

    {
    const std::string formula = SecretFormula();
    Kept kept(*user, mOccurrence);
    ASSERT_EQ(kept.made, 0);

    const struct {
        const char* account;
        int fieldAccess;  // of the secret field: 1 none, 3 modifiable
        bool readable;    // the record and its field
    } steps[] = {
        {"ann", 3, true}, {"bob", 1, false}, {"ann", 3, true}, {"cy", 3, false},
        {"bob", 1, false}, {"cy", 3, false}, {"alice", 3, true}, {"bob", 1, false}, {"ann", 3, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.account);
        if (&step != &steps[0]) {
            ASSERT_EQ(int(user->Relogin(Login(step.account), false, 1, false)), 0);
        }

        EXPECT_EQ(int(DBField(*user, kTable, kSecret).GetAccessLevel()), step.fieldAccess);
        ExpectKeptAnswersAsFresh(*user, kept, formula, step.readable, 1);
    }
    }
    EXPECT_EQ(int(session.CloseFileUser(user)), 0);
}

// The set in force changes without a login too: a script's full access switched on and
// off, a password change judged by the changed account's own set and then the set before
// again, an access calculation solved with full access. Field objects, cursors and solvers
// kept across each change answer as fresh ones, whichever set was in force when they
// last answered.
TEST_F(AccessChangeTest, KeptObjectsAnswerAsFreshOnesAcrossEachChangeOfTheSetInForce) {
    DBSession session(Login("ann"));
    RefCountedObjPtr<DBFileUser> user;
    ASSERT_EQ(int(session.OpenFileUser(user, mPath, nullptr, DBAuthenticationInfo(), 0)), 0);
    ASSERT_FALSE(user->HasGlobalAccess());

    {
    const DBFieldSpec spec(mOccurrence, kSecret, 1);
    const std::string formula = SecretFormula();
    Kept kept(*user, mOccurrence);
    ASSERT_EQ(kept.made, 0);

    enum Change { kNone, kSet, kPassword };
    const struct {
        const char* name;
        Change change;
        const HBKey<31>* account;  // the set's account, or the account whose password changes
        bool full;                 // full access (kSet), or the change made under full access (kPassword)
        bool readable;
    } steps[] = {
        {"ann", kNone, nullptr, false, true},
        {"full on", kSet, &mAnn, true, true},
        {"full off", kSet, &mAnn, false, true},
        {"bob's set", kSet, &mBob, false, false},
        {"full on over bob", kSet, &mBob, true, true},
        {"ann's set after full", kSet, &mAnn, false, true},
        {"cy's set", kSet, &mCy, false, false},
        {"ann's set after cy", kSet, &mAnn, false, true},
        {"bob's password under ann", kPassword, &mBob, false, true},
        {"bob's set again", kSet, &mBob, false, false},
        {"ann's password under bob", kPassword, &mAnn, false, false},
        {"cy's password under full", kPassword, &mCy, true, true},
        {"ann's set after a full change", kSet, &mAnn, false, true},
        {"dee's judged set", kSet, &mDee, false, true},
        {"cy's set after dee", kSet, &mCy, false, false},
        {"dee's again", kSet, &mDee, false, true},
        {"bob's set after dee", kSet, &mBob, false, false},
        {"ann's at last", kSet, &mAnn, false, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.change == kSet) user->SetPrivileges(*step.account, step.full);
        if (step.change == kPassword) {
            if (step.full) {
                HBKey<31> own;
                own = user->GetUserAccountKey();
                user->SetPrivileges(own, true);
            }
            RCLogin::DoChangePassword(*user, *step.account, U("pw"));
            ASSERT_EQ(user->HasGlobalAccess(), step.full);
        }

        // Read twice: the second read answers from what the first kept.
        ExpectKeptAnswersAsFresh(*user, kept, formula, step.readable, 2);
    }

    // Full access switched on and off around reads, as an access calculation's solving
    // does, brings back the very set the answers were kept under: they stand.
    user->SetPrivileges(mDee, false);
    DBRecordSetPtr set;
    ASSERT_EQ(int(set.Reset(*user, mOccurrence)), 0);
    const DBRecordCursor cursor(set, kRecord);
    EXPECT_EQ(ReadWith(cursor, spec, kept.field), (Read{0, "secret"}));
    const uint32_t generation = user->GetAccessGeneration();
    for (int i = 0; i < 3; ++i) {
        user->SetPrivileges(mDee, true);
        EXPECT_EQ(ReadWith(cursor, spec, kept.field), (Read{0, "secret"}));
        user->SetPrivileges(mDee, false);
        EXPECT_EQ(ReadWith(cursor, spec, kept.field), (Read{0, "secret"}));
    }
    EXPECT_EQ(user->GetAccessGeneration(), generation);
    user->SetPrivileges(mAnn, false);
    }
    EXPECT_EQ(int(session.CloseFileUser(user)), 0);
}

// A host serves the file to guests of other accounts by one file user of its own, which
// answers for the guest whose call the thread performs: what one guest's call left in a
// kept field object, cursor or solver is not another guest's answer, nor the same guest's
// after it logged in again as another account.
TEST_F(AccessChangeTest, AHostsKeptObjectsAnswerForTheGuestWhoseCallItPerforms) {
    HBFile storage(mPath);
    ASSERT_TRUE(storage.Open(File::kReadWritePermission));
    {
        DBSession session(uint32_t(930000));
        DBFile file(&storage);
        RefCountedObjPtr<NetHostInternalFileUser> host(
            new NetHostInternalFileUser(Locale(Locale::kEnglish), &session, &file));
        host->SetPrivileges(KNull, true);
        NetHostSession::Get(true);
        RCConnection connection(7, CRC{});
        const uint32_t kFirst = 0x0101, kSecond = 0x0202;
        const auto guest = [&](const HBKey<31>& account, uint32_t id) {
            RefCountedObjPtr<NetGuestFile> record(
                new NetGuestFile(Login("guest"), account, *host, id, &connection));
            return record;
        };
        RefCountedObjPtr<NetGuestFile> first = guest(mAnn, kFirst), second = guest(mBob, kSecond);
        ASSERT_TRUE(NetHostSession::Get(true)->AddGuestFile(first, nullptr));
        ASSERT_TRUE(NetHostSession::Get(true)->AddGuestFile(second, nullptr));
        {
            const DBFieldSpec spec(mOccurrence, kSecret, 1);
            const std::string formula = SecretFormula();
            DBField keptField(*host, kTable, kSecret);
            DBRecordSetPtr keptSet;
            ASSERT_EQ(int(keptSet.Reset(*host, mOccurrence)), 0);
            const DBRecordCursor keptCursor(keptSet, kRecord);
            DBCalcSolver keptSolver(host.Get());

            const struct {
                uint32_t session;
                const HBKey<31>* relogin;  // the guest logs in again first as this account
                bool readable;
            } steps[] = {
                {kFirst, nullptr, true},  {kSecond, nullptr, false}, {kFirst, nullptr, true},
                {kFirst, &mBob, false},   {kSecond, &mAnn, true},    {kFirst, &mCy, false},
                {kSecond, nullptr, true}, {kFirst, &mAnn, true},
            };
            for (const auto& step : steps) {
                SCOPED_TRACE("step " + std::to_string(&step - steps));
                if (step.relogin) {
                    RefCountedObjPtr<NetGuestFile>& record = step.session == kFirst ? first : second;
                    RefCountedObjPtr<NetGuestFile> again = guest(*step.relogin, step.session);
                    ASSERT_EQ(NetHostSession::Get(true)->ReplaceGuestFile(again), record);
                    record = again;
                }
                const RCTransactionMap::PerformingCall call(connection, step.session);
                ASSERT_TRUE(host->IsUserSpoofed());
                ASSERT_FALSE(host->HasGlobalAccess());

                DBField freshField(*host, kTable, kSecret);
                EXPECT_EQ(int(keptField.GetAccessLevel()), int(freshField.GetAccessLevel()));
                DBRecordSetPtr freshSet;
                ASSERT_EQ(int(freshSet.Reset(*host, mOccurrence)), 0);
                const DBRecordCursor freshCursor(freshSet, kRecord);
                const Read fresh = ReadWith(freshCursor, spec, freshField);
                EXPECT_EQ(fresh.error == 0 && fresh.value == "secret", step.readable) << fresh;
                EXPECT_EQ(ReadWith(keptCursor, spec, keptField), fresh);
                EXPECT_EQ(ReadWith(freshCursor, spec, keptField), fresh);

                DBCalcSolver freshSolver(host.Get());
                const Read solved = SolveWith(freshSolver, formula, mOccurrence, freshCursor);
                EXPECT_EQ(solved.value == "secret", step.readable) << solved;
                EXPECT_EQ(SolveWith(keptSolver, formula, mOccurrence, keptCursor), solved);
                if (DBCalcSolver* pooled = host->GetCalcSolver()) {
                    EXPECT_EQ(SolveWith(*pooled, formula, mOccurrence, keptCursor), solved);
                    host->ReleaseCalcSolver(pooled);
                }
            }
            // The host's own reads, outside any call, are its own full access's.
            ASSERT_FALSE(host->IsUserSpoofed());
            EXPECT_EQ(ReadWith(keptCursor, spec, keptField), (Read{0, "secret"}));

            // The host's full access edits the set the first guest works under: its next
            // call reads under the edited set.
            {
                DBPrivilegeSet set(*host->GetPrivilegesCatalogObject(), mClerks);
                ASSERT_EQ(int(set.Open()), 0);
                DBAccess access;
                access.SetLevel(DBAccess::kCreate, 1);
                access.SetLevel(DBAccess::kView, 1);
                access.SetLevel(DBAccess::kEdit, 1);
                access.SetFieldAccess(1);
                set.SetDefaultTableAccess(access);
                ASSERT_EQ(int(set.Commit(true, nullptr)), 0);
            }
            const RCTransactionMap::PerformingCall call(connection, kFirst);
            DBField freshField(*host, kTable, kSecret);
            EXPECT_EQ(int(freshField.GetAccessLevel()), 1);
            EXPECT_EQ(int(keptField.GetAccessLevel()), 1);
            const Read refused = ReadWith(keptCursor, spec, keptField);
            EXPECT_NE(refused.error, 0) << refused;
            EXPECT_EQ(SolveWith(keptSolver, formula, mOccurrence, keptCursor).value, "");
        }
        NetHostSession::Get(true)->RemoveGuestFile(*first);
        NetHostSession::Get(true)->RemoveGuestFile(*second);
        first = nullptr;
        second = nullptr;
        NetHostSession::Discard();
        host = nullptr;
    }
    EXPECT_TRUE(storage.Close());
}

}  // namespace
}  // namespace Quarn
