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
#include "DBEngine/Sessions/tests/SecureFileMaker.h"
#include "DBEngine/Sets/DBRecordSet.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/File/tests/HBTestSupport.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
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
            SecureFile::AddAccount(*user, "ann", AddSet(*user, "clerks", 1, 3), false);
            SecureFile::AddAccount(*user, "bob", AddSet(*user, "blind", 1, 1), false);
            SecureFile::AddAccount(*user, "cy", AddSet(*user, "outsiders", 0, 3), false);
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

    std::unique_ptr<LockTest::RunningLockMgr> mLocks;
    UniversalPath mPath;
    HBSerialKey<5> mOccurrence{std::in_place, 0};
};

TEST_F(AccessChangeTest, KeptObjectsAnswerAsFreshOnesAfterEachLogin) {
    DBSession session(Login("ann"));
    RefCountedObjPtr<DBFileUser> user;
    ASSERT_EQ(int(session.OpenFileUser(user, mPath, nullptr, DBAuthenticationInfo(), 0)), 0);
    ASSERT_FALSE(user->HasGlobalAccess());

    {
    const DBFieldSpec spec(mOccurrence, kSecret, 1);
    const std::string formula = SecretFormula();
    // Made once and read again after every change.
    DBField keptField(*user, kTable, kSecret);
    DBRecordSetPtr keptSet;
    ASSERT_EQ(int(keptSet.Reset(*user, mOccurrence)), 0);
    const DBRecordCursor keptCursor(keptSet, kRecord);
    DBCalcSolver keptSolver(user.Get());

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

        DBField freshField(*user, kTable, kSecret);
        EXPECT_EQ(int(freshField.GetAccessLevel()), step.fieldAccess);
        EXPECT_EQ(int(keptField.GetAccessLevel()), int(freshField.GetAccessLevel()));

        DBRecordSetPtr freshSet;
        ASSERT_EQ(int(freshSet.Reset(*user, mOccurrence)), 0);
        const DBRecordCursor freshCursor(freshSet, kRecord);
        const Read fresh = ReadWith(freshCursor, spec, freshField);
        EXPECT_EQ(fresh.error == 0 && fresh.value == "secret", step.readable) << fresh;
        EXPECT_EQ(ReadWith(keptCursor, spec, keptField), fresh);
        EXPECT_EQ(ReadWith(keptCursor, spec, freshField), fresh);
        EXPECT_EQ(ReadWith(freshCursor, spec, keptField), fresh);

        DBCalcSolver freshSolver(user.Get());
        const Read solved = SolveWith(freshSolver, formula, mOccurrence, freshCursor);
        EXPECT_EQ(solved.value == "secret", step.readable) << solved;
        EXPECT_EQ(SolveWith(keptSolver, formula, mOccurrence, keptCursor), solved);
        EXPECT_EQ(SolveWith(keptSolver, formula, mOccurrence, freshCursor), solved);
        // The file user's pooled solver, taken and given back at each step.
        if (DBCalcSolver* pooled = user->GetCalcSolver()) {
            EXPECT_EQ(SolveWith(*pooled, formula, mOccurrence, keptCursor), solved);
            user->ReleaseCalcSolver(pooled);
        }
    }
    }
    EXPECT_EQ(int(session.CloseFileUser(user)), 0);
}

}  // namespace
}  // namespace Quarn
