// The default query engine's value tests: whether another record holds an index value
// (unique and existing validation), and whether a relationship matches through
// repeating fields of the current table.

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Find/DBProgramPosition.h"
#include "DBEngine/Find/DBQuery.h"
#include "DBEngine/Find/DBQueryHosting.h"
#include "DBEngine/Find/DBQueryProgram.h"
#include "DBEngine/Find/DBQueryProgramRunner.h"
#include "DBEngine/Schema/DBRelationCatalog.h"
#include "DBEngine/Schema/DBRelationJoinPred.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sets/DBIndexSet.h"
#include "DBEngine/Sets/DBIndexTree.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Remote/RCTransaction.h"

namespace Quarn {

namespace {

// Hosts above this version answer existence tests with one program run.
constexpr uint32_t kOldHostVersion = 3;

using DataKey = HBKey<HBAbstractKey::kMaxLength>;

// A newer host answers in one run of one instruction. A run that fails or an answer that
// is neither yes nor no is an error, so that no unique-value check passes unasked.
DBError HostIsExisting(const DBRecordCursor& cursor, const HBAbstractKey& fieldKey, const HBAbstractKey& indexKey,
                       const HBPosition& excludedRows, bool& exists) {
    const DBTableProxy* proxy = cursor.GetTableProxy();
    const DBFileUser& user = proxy->GetFileUser();
    if (!fieldKey.IsValidSerialKey() || fieldKey.Length() > 5) return DBError::kFieldMissing;
    RCConnection* connection = QueryHosting::ConnectionOf(&user);
    if (!connection) return RCTransaction::kConnectionDown;
    const DBFileUser* cursorUser = cursor.GetTableAliasFile();
    const QueryHosting::ThreadSession session(cursorUser ? *cursorUser : user);
    DBQueryProgramRunner runner(user);
    runner.SetRemoteConnection(connection);
    DBProgramPosition* program = runner.GetProgramPosition();
    if (!program) return DBError::kFileIOError;
    HBPosition instruction, values, excluded;
    HBKey<32> number{std::in_place, 0};
    DataKey valuesKey{std::in_place, 0}, excludedKey{std::in_place, 0}, answerKey{std::in_place, 0};
    if (!program->CreateNextInstruction(18, instruction, number) ||
        !instruction.Put(KTableKey, proxy->GetTableKey()) || !instruction.Put(KFieldKey, fieldKey) ||
        !DBProgramPosition::PutFileId(instruction, DBProgramPosition::FileIdOf(user)))
        return DBError::kFileIOError;
    DBProgramPosition::PutGlobalAccessKey(instruction, number, user);
    if (!program->GetNextUploadDataKey(valuesKey) || !instruction.Put(KSrc, valuesKey) ||
        !program->GetNextUploadDataKey(excludedKey) || !instruction.Put(KExcludeRows, excludedKey) ||
        !program->GetNextDownloadDataKey(answerKey) || !instruction.Put(KDest, answerKey) ||
        !program->GetDataPosition(values, valuesKey) || !values.PutNode(indexKey) ||
        !program->GetDataPosition(excluded, excludedKey))
        return DBError::kFileIOError;
    // The transaction's own records are tested by the caller: their entries may be stale.
    if (excludedRows.IsValid() && excluded.CopyFromAnchor(excludedRows, 0) == 0) return DBError::kFileIOError;
    instruction.Disassociate();
    values.Disassociate();
    excluded.Disassociate();
    if (DBError error = runner.Execute(user.GetSession()); error != 0) return error;
    HBPosition answer;
    HBKey<32> read{std::in_place, 0};
    if (!answer.GetAnchor(program->GetAreaPosition(), answerKey) ||
        answer.Get(KBegin, read, 32) != HBPosition::kValue || (read != KTrue && read != KFalse))
        return DBQueryProgram::kRefused;
    exists = read == KTrue;
    return 0;
}

}  // namespace

DBError DBQuery::LocalIsExisting(const DBRecordCursor& cursor, const HBAbstractKey& fieldKey,
                                 const HBAbstractKey& indexKey, const HBPosition& excludedRows, bool& exists) {
    const DBTableProxy* proxy = cursor.GetTableProxy();
    if (!proxy) return DBError::kTableMissing;
    const DBFileUser& user = proxy->GetFileUser();
    const DBFile* file = user.GetDatabaseFile();
    if (!file) return DBError::kFileMissing;
    if (file->IsHosted() && file->GetRemoteHostVersion() > kOldHostVersion)
        return HostIsExisting(cursor, fieldKey, indexKey, excludedRows, exists);

    HBSerialKey<5> field{std::in_place, 0};
    if (!fieldKey.IsValidSerialKey() || fieldKey.Length() > 5) return DBError::kFieldMissing;
    field = fieldKey;
    // An old host's index is read through its storage calls, for the cursor's file user.
    const DBFileUser* cursorUser = cursor.GetTableAliasFile();
    const QueryHosting::ThreadSession session(cursorUser ? *cursorUser : user);
    DBIndexSetPtr index;
    // A set without an index answers below: no entry.
    (void)index.Reset(user, proxy->GetTableKey(), field);
    if (!index) return DBError::kFileIOError;
    // The transaction's own records are tested by the caller: their entries may be stale.
    // Asked of the tree itself, of the kind a cursor on the set starts on: no cursor is made.
    const DBIndexTree* tree = index->GetIndexTree();
    exists = tree && tree->HasEntry(0, indexKey, excludedRows);
    return 0;
}

bool DBQuery::LocalHasRepeatingMatchFields(const DBRecordCursor& cursor, const HBSerialKey<5>& occurrence) {
    const DBFileUser* user = cursor.GetTableAliasFile();
    DBRelationCatalog* relations = user ? user->GetRelationCatalog() : nullptr;
    if (!relations) return false;
    DBRelation relation(*relations, KUnknown);
    bool cursorIsLeft = true;
    if (!relation.SetAtFirst(cursor.GetTableAliasKey(), occurrence, cursorIsLeft)) return false;
    // The match fields are those of the cursor's base table.
    const DBTableProxy* proxy = cursor.GetTableProxy();
    if (!proxy) return false;
    HBSerialKey<9> key{std::in_place, 0};
    DBJoinPred predicate;
    for (bool more = relation.GetFirstJoinPredicate(key, predicate); more;
         more = relation.GetNextJoinPredicate(key, predicate)) {
        if (predicate.GetType() == DBJoinPred::kCartesian) continue;
        const DBField field(proxy->GetFileUser(), proxy->GetTableKey(), predicate.GetRelatedField(!cursorIsLeft));
        if (field.GetMaxRepetitions() > 1) return true;
    }
    return false;
}

}  // namespace Quarn
