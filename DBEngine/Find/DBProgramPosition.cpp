/*
 * Writes the instructions of a program and their data into an area of the file user's temporary
 * file. CreateNextInstruction opens a numbered node and stores its opcode, and the caller adds the
 * operands through the position it gets back. Larger operands such as field lists go under data
 * keys from NextDataKey, and the instruction stores only the key. Two counters, one for
 * instructions and one shared by upload and download data, keep the keys apart and move on only
 * after success. The constructor must have anchored the area, or no instruction is created.
 */
#include "DBEngine/Find/DBProgramPosition.h"

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Schema/DBRelationCatalog.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "HBAM/File/HBFile.h"
#include "Support/Runtime/CRC.h"

namespace Quarn {

DBProgramPosition::DBProgramPosition(const DBFileUser& fileUser) : mRootPosition(fileUser.GetTempFile()) {
    mValid = fileUser.GetTempFile() && mRootPosition.GetFilePtr() && mAreaPosition.SetAnchor(mRootPosition, KIndex) &&
             mAreaPosition.IsValid();
}

bool DBProgramPosition::NextDataKey(HBAbstractKey& key, bool upload) {
    // An empty serial means the counter has no usable key.
    HBSerialKey<9> serial(mNextData);
    if (serial.IsEmpty() || !key.Concat(upload ? KUpload : KDownload, serial)) return false;
    ++mNextData;
    return true;
}

bool DBProgramPosition::CreateNextInstruction(unsigned char opcode, HBPosition& instruction, HBAbstractKey& key) {
    HBSerialKey<9> serial(mNextInstruction);
    HBKey<32> path{std::in_place, 0};
    if (!mValid || serial.IsEmpty() || !path.Concat(KInstructions, serial)) return false;
    if (!instruction.PutAnchor(mAreaPosition, path) || !instruction.Put(KOpcode, &opcode, 1)) return false;
    // Set only once the opcode is stored; after a failure the caller's key is unchanged and the
    // same number is tried again.
    key = serial;
    ++mNextInstruction;
    return true;
}

// Writes the instruction first and then its list: one entry per join predicate, keyed by the field
// on this side and holding two bytes about the related field.
DBError DBProgramPosition::CreateProjection(const DBFileUser& user, const HBSerialKey<5>& table,
                                            const HBAbstractKey& source, const HBAbstractKey& destination,
                                            const DBRelation& relation, bool reverse) {
    constexpr int kNoPredicates = 103;
    constexpr int kUnwritable = 3;
    HBPosition instruction;
    HBKey<32> number{std::in_place, 0};
    HBKey<HBAbstractKey::kMaxLength> list{std::in_place, 0};
    if (!CreateNextInstruction(11, instruction, number) || !GetNextUploadDataKey(list)) return kUnwritable;
    if (!instruction.Put(KTableKey, table) || !PutFileId(instruction, FileIdOf(user)) ||
        !instruction.Put(KSrc, source) || !instruction.Put(KProjList, list) || !instruction.Put(KDest, destination))
        return kUnwritable;

    // The fields of the other side, in the relationship's own file.
    const DBFileUser& owner = relation.GetCatalog().GetFileUser();
    const HBSerialKey<5>& other = relation.GetRelatedTable(!reverse);
    const DBFileUser* otherUser = &owner;
    HBSerialKey<5> otherTable{std::in_place, 0};
    otherTable = other;
    // A table occurrence may stand for a table of another file, so field types are looked up in
    // its base table there. If that cannot be resolved, otherUser becomes null and the entries
    // keep two zero bytes.
    if (!DBTableAlias::IsBaseTable(other)) {
        DBTableAlias occurrence(owner, other);
        HBSerialKey<5> file{std::in_place, 0};
        otherUser = occurrence.GetBaseTableFile();
        if (!otherUser || !occurrence.GetDefinition(file, otherTable)) otherUser = nullptr;
    }
    HBPosition fields;
    if (!GetDataPosition(fields, list)) return kUnwritable;
    HBSerialKey<9> key{std::in_place, 0};
    DBJoinPred predicate;
    bool any = false;
    for (bool more = relation.GetFirstJoinPredicate(key, predicate); more;
         more = relation.GetNextJoinPredicate(key, predicate)) {
        unsigned char info[2] = {0, 0};
        if (otherUser) {
            const DBField field(*otherUser, otherTable, predicate.GetRelatedField(!reverse));
            info[0] = uint8_t(field.GetDataType());
            info[1] = info[0] == kDBText ? uint8_t(field.GetIndexLanguage()) : 0;
        }
        if (!fields.Put(predicate.GetRelatedField(reverse), info, 2)) return kUnwritable;
        any = true;
    }
    // Without predicates the instruction and its empty list position have already been set up when
    // the error is returned.
    return any ? DBError(0) : DBError(kNoPredicates);
}

uint32_t DBProgramPosition::FileIdOf(const DBFileUser& user) {
    const DBFile* file = user.GetDatabaseFile();
    const HBFile* storage = user.GetDatabaseStorage();
    // A hosted file is known by the number its host gave it, other files by their transaction id.
    if (file && storage && file->IsHosted()) return storage->mHostFileNumber;
    return DBTransaction::GetFileId(user);
}

bool DBProgramPosition::PutFileId(HBPosition& instruction, uint32_t id) {
    // Highest byte first whatever the machine's own order: 0x01020304 is stored as 01 02 03 04.
    const unsigned char bytes[4] = {uint8_t(id >> 24), uint8_t(id >> 16), uint8_t(id >> 8), uint8_t(id)};
    return instruction.Put(KFileId, bytes, 4);
}

bool DBProgramPosition::PutGlobalAccessKey(HBPosition& instruction, const HBAbstractKey& key,
                                           const DBFileUser& user) {
    const DBFile* file = user.GetDatabaseFile();
    const HBFile* storage = user.GetDatabaseStorage();
    // False here means that nothing was written, either because the file is not hosted and
    // connected or because the user has no global access.
    if (!file || !file->IsHosted() || !storage || !storage->mConnection || !user.HasGlobalAccess()) return false;
    CRC proof;
    // The proof is computed from the connection and the serial value of key, so it belongs to that
    // pair.
    user.GetGlobalAccessKey(proof, *storage->mConnection, static_cast<unsigned long>(key.GetSerialKeyValue()));
    return instruction.Put(KFileIsGlobalAccess, proof.mBytes, sizeof proof.mBytes);
}

}  // namespace Quarn
