// File recovery of a table: its records in the database file are walked, what cannot be
// read is removed, fields whose data have lost their definition are made again, and the
// master record list, the container library's reference counts and the field indexes
// are rebuilt from what remains.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Fields/DBIndexStatsSnapshot.h"
#include "DBEngine/Locks/DBLockManager.h"
#include "DBEngine/Schema/DBLibrary.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBRecoverInfo.h"
#include "DBEngine/Sets/DBIndexSet.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Values/DBBinaryData.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Streams/HBUnicodeIStream.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/Task.h"
#include "Support/Text/unistring.h"

namespace Quarn {

namespace {

using EntryKey = HBKey<HBAbstractKey::kMaxLength>;

constexpr int kSummaryDependsOnField = 8208;
constexpr int kUserStopped = 1;

// Log lines (type 151) and their event numbers.
constexpr unsigned long long kLogTableStart = 98;
constexpr unsigned long long kLogRecordDeleted = 62;
constexpr int kEventRecordDeleted = 8460;
constexpr unsigned long long kLogValueDeleted = 63;
constexpr int kEventValueDeleted = 8461;
constexpr unsigned long long kLogFieldRecreated = 87;
constexpr int kEventFieldRecreated = 8474;
constexpr unsigned long long kLogRepetitionsRaised = 100;
constexpr int kEventRepetitionsRaised = 8479;
constexpr unsigned long long kLogIndexDropped = 95;
constexpr unsigned long long kLogIndexStats = 89;  // + the index kind

// The repetition a record-data key's bytes after the field key stand for.
short Repetition(const unsigned char* bytes, unsigned count) {
    if (count == 0) return 1;
    if (count == 1) return static_cast<short>(bytes[0]);
    return static_cast<short>(static_cast<uint16_t>((bytes[0] - 0x80) * 256 + bytes[1] + 128));
}

unistring Decimal(long long value) {
    unistring text;
    for (char c : std::to_string(value)) text += static_cast<unsigned short>(c);
    return text;
}


}  // namespace

// ---- the table's records ----

bool DBFieldCatalog::DoRecover(Task& task, RecoverInfo& info) {
    const bool repaired = DBCatalog::DoRecover(task, info);
    if (!DBTableAlias::IsBaseTable(mTableKey)) return repaired;
    const DBFileUser& user = GetFileUser();
    HBFile* database = user.GetDatabaseStorage();
    HBPosition root, table, records;
    if (!database || !root.SetAnchorToRoot(database) || !table.GetAnchor(root, mTableKey) ||
        !records.GetAnchor(table, KItems))
        return repaired;

    EntryKey key;
    NullBlobProxy nothing;
    uint64_t last = 0;
    records.GetEnd();
    if (records.GetPrev(key, nothing) != HBPosition::kNoEntry && key.IsValidSerialKey()) last = key.GetSerialKeyValue();
    task.Reset(0, (long long)(last + 1), 0);

    EntryKey namePath;
    namePath.Concat(KTableCatalog, KItems, mTableKey, KName);
    unistring tableName;
    if (!root.IsWholeValue(root.Get(namePath, tableName))) tableName.clear();
    info.mLog.Log(RecoverInfo::kLogTextGroup, kLogTableStart, 0, tableName);

    // The records, whole: the master record list is rebuilt from all of them, whatever the
    // task says, so that no record is hidden by a list cut short.
    std::vector<HBSerialKey<9>> listed;
    std::vector<EntryKey> unreadable;
    records.GetBegin();
    int kind;
    while ((kind = records.GetNext(key, nothing)) != HBPosition::kNoEntry) {
        // KBegin stands before the first record: no record has it as its id.
        if (kind != HBPosition::kNode || !key.IsValidSerialKey() || key.SubKeyCount() != 1 || key == KBegin) {
            unreadable.push_back(key);
            continue;
        }
        HBSerialKey<9> rid;
        rid = key;
        listed.push_back(rid);
    }
    for (const EntryKey& gone : unreadable) {
        records.Delete(gone);
        ++info.mDeletedRecordCount;
        info.mLog.Log(RecoverInfo::kLogTextGroup, kLogRecordDeleted, kEventRecordDeleted, unistring());
    }

    DBLibraryRecoverer library(user, mTableKey);
    std::map<HBSerialKey<5>, std::unique_ptr<DBField>> fields;
    DBData scratch;
    bool recordsRepaired = false, stopped = false;
    for (const HBSerialKey<9>& rid : listed) {
        if (!task.Continue((long long)rid.GetSerialKeyValue())) {
            stopped = true;
            break;
        }
        HBPosition record;
        if (record.GetAnchor(records, rid))
            recordsRepaired = RecoverRecord(record, false, fields, scratch, library, info) || recordsRepaired;
    }
    if (!stopped && table.Get(KGlobal) == HBPosition::kNode) {
        HBPosition global;
        if (!task.Continue(task.mCurrent + 1)) {
            stopped = true;
        } else if (global.GetAnchor(table, KGlobal)) {
            recordsRepaired = RecoverRecord(global, true, fields, scratch, library, info) || recordsRepaired;
        }
    }
    task.Reset(0, 0, 0);
    // The references counted by a walk cut short are too few: counts lowered to them would
    // give away containers that records still show.
    if (!stopped) {
        unsigned long corrected = 0;
        library.ApplyReferenceCountDeltas(corrected);
    }
    fields.clear();
    DBRidList master(table, KMasterList, true);
    master.Clear();
    for (const HBSerialKey<9>& rid : listed) master.Add(rid);

    if (recordsRepaired && !repaired) ++info.mRepairedCount;
    return repaired || recordsRepaired;
}

bool DBFieldCatalog::RecoverRecord(HBPosition& record, bool global,
                                   std::map<HBSerialKey<5>, std::unique_ptr<DBField>>& fields, DBData&,
                                   DBLibraryRecoverer& library, RecoverInfo& info) {
    struct Entry {
        EntryKey key;
        int kind;
    };
    std::vector<Entry> entries;
    {
        EntryKey key;
        NullBlobProxy nothing;
        int kind;
        record.GetBegin();
        while ((kind = record.GetNext(key, nothing)) != HBPosition::kNoEntry) entries.push_back(Entry{key, kind});
    }
    auto dropValue = [&](const HBAbstractKey& key) {
        record.Delete(key);
        ++info.mDeletedValueCount;
        info.mLog.Log(RecoverInfo::kLogTextGroup, kLogValueDeleted, kEventValueDeleted, unistring());
    };

    bool changed = false;
    DBField* current = nullptr;
    HBSerialKey<5> currentKey;
    currentKey = KNull;
    short highest = 0;
    for (const Entry& entry : entries) {
        EntryKey fieldKey;
        HBAbstractKey::TruncateSerialKey(entry.key, fieldKey);
        if (fieldKey == KModCount) continue;
        const bool single = entry.key.SubKeyCount() == 1;
        const unsigned rest = single ? entry.key.Length() - fieldKey.Length() : 0;
        const short repetition = Repetition(entry.key.Bytes() + 1 + fieldKey.Length(), rest);
        // A field key names a member the catalog can hold (KUnknown names none), in a field
        // key's room.
        const bool fieldKeyUsable = fieldKey.Length() <= 5 && ValidateMemberKey(fieldKey) &&
                                    DBMemberIterator::IsMemberKey(fieldKey);
        if (!single || !fieldKeyUsable || repetition > DBField::kMostRepetitions) {
            dropValue(entry.key);
            continue;
        }
        if (!current || fieldKey != currentKey) {
            if (current) changed = RecoverField(current, highest, global, info) || changed;
            currentKey = fieldKey;
            std::unique_ptr<DBField>& made = fields[currentKey];
            if (!made) made = std::make_unique<DBField>(*this, currentKey);
            current = made.get();
            highest = 0;
        }
        if (current->GetDataType() == kDBContainer) {
            // A reference into the table's library counts for the member it names.
            DBData value;
            if (value.Load(GetFileUser(), record, entry.key, kDBContainer, 0, mTableKey) == 0 && value.HasBinaryData()) {
                const HBSerialKey<5>& member = value.GetBinaryData()->GetLibraryKey();
                if (!member.IsEmpty()) library.AddReference(member, 1);
            }
        } else if (entry.kind == HBPosition::kValue) {
            // A styled text is a node of its parts, read by its own reader; a plain one is
            // checked whole here.
            HBUnicodeIStream stream(record, entry.key);
            stream.Reposition(record, entry.key);
            if (!stream.CheckStream()) dropValue(entry.key);
        }
        highest = repetition;
    }
    if (current) changed = RecoverField(current, highest, global, info) || changed;
    return changed;
}

bool DBFieldCatalog::RecoverField(DBField* field, short highest, bool global, RecoverInfo& info) {
    if (!field) return false;
    if (field->GetDataType() == 0) {
        // Data without a definition: the field is made again as a text field holding them.
        HBSerialKey<5> key;
        key = field->GetKey();
        if (field->Create(&key) != 0) return false;
        field->SetFieldType(DBField::kNormal);
        field->SetDataType(kDBText);
        field->SetMaxRepetitions(uint16_t(highest > 1 ? highest : 1));
        if (global) field->SetOptions(field->GetOptions() | DBField::kGlobal);
        field->PutFieldDefinition(false);
        field->RecoverName(info, static_cast<M_DBNameList*>(this));
        DBError error = field->Commit(false, nullptr);
        if (error == kSummaryDependsOnField) {
            field->SetDataType(kDBNumber);
            field->PutFieldDefinition(false);
            error = field->Commit(true, nullptr);
        }
        // A field that did not land is not counted as made.
        field->Abort();
        if (error != 0) return false;
        ++info.mRecreatedFieldCount;
        info.mLog.Log(RecoverInfo::kLogTextGroup, kLogFieldRecreated, kEventFieldRecreated, field->GetName());
        return true;
    }
    if (highest > 1 && highest > short(field->GetMaxRepetitions() > 32767 ? 32767 : field->GetMaxRepetitions())) {
        if (field->Open() != 0) return false;
        field->SetMaxRepetitions(uint16_t(highest));
        field->PutFieldDefinition(false);
        const DBError error = field->Commit(true, nullptr);
        field->Abort();
        if (error != 0) return false;
        info.mLog.Log(RecoverInfo::kLogTextGroup, kLogRepetitionsRaised, kEventRepetitionsRaised, field->GetName());
        return true;
    }
    return false;
}

// ---- indexes ----

DBError DBFieldCatalog::RebuildAllIndexes(RecoverInfo& info) {
    DBError result = 0;
    if (IsShadowTable()) return result;
    std::vector<HBSerialKey<5>> indexed;
    if (const std::vector<HBSerialKey<5>>* list = GrabIndexedFieldsList()) {
        indexed = *list;
        ReleaseIndexedFieldsList();
    }
    bool skip = (info.mOptions & RecoverInfo::kSkipIndexRebuild) != 0;
    Task task(5, 1, 0, 0);
    task.Begin();
    const DBFileUser& user = GetFileUser();
    DBField field(*this, KUnknown);
    const DBLockUser holder(user, 0);
    for (const HBSerialKey<5>& key : indexed) {
        if (result != 0) break;
        field.SetKey(key);
        DBIndexSetPtr set;
        set.Reset(user, mTableKey, key);
        const DBIndexStatsSnapshot before(set);
        // What a damaged file holds of the index is not trusted: it is built anew.
        if (set) set->DeleteIndex();
        bool rebuilt = false;
        const bool skippedBefore = skip;
        if (!skip) {
            DBError error = set ? set->IndexAll(field.GetOptions()) : DBError(DBIndexSet::kCannotIndex);
            if (error == kUserStopped) {
                skip = true;
                error = 0;
            }
            result = error;
            rebuilt = error == 0 && !skip;
            before.LogStatsForRecovery(field, DBIndexStatsSnapshot(set), info);
        }
        if (!rebuilt) {
            // No find may trust an index that is not there.
            if (skippedBefore) info.mLog.Log(RecoverInfo::kLogTextGroup, kLogIndexDropped, 0, field.GetName());
            const unsigned long options = field.GetOptions() & 0x07FFFFFFul;
            const AccessMode mode = field.GetAccessMode();
            field.SetAccessMode(kAccessLocal);
            field.OverrideOptions(options, true);
            field.SetAccessMode(kAccessDirect);
            field.OverrideOptions(options, true);
            field.SetAccessMode(mode);
        }
    }
    task.End();
    return result;
}

DBIndexStatsSnapshot::DBIndexStatsSnapshot(const DBIndexSetPtr& set) {
    const DBIndexTree* tree = set ? set->GetIndexTree() : nullptr;
    if (!tree) return;
    for (int kind = 0; kind < kKinds; ++kind)
        tree->GetCounts(static_cast<unsigned char>(kind), mRows[kind], mEntries[kind]);
}

void DBIndexStatsSnapshot::LogStatsForRecovery(const DBField& field, const DBIndexStatsSnapshot& after,
                                               RecoverInfo& info) const {
    for (int kind = 0; kind < kKinds; ++kind) {
        if (mRows[kind] == 0 || after.mRows[kind] == 0) continue;
        info.mLog.Log(RecoverInfo::kLogTextGroup, kLogIndexStats + kind, 0,
                      std::vector<unistring>{field.GetName(), Decimal(after.mRows[kind]),
                                             Decimal(after.mRows[kind] - mRows[kind])});
    }
}

}  // namespace Quarn
