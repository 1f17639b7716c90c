/*
 * Maintains, for the tables of a database file, the stored lists that say which fields must be
 * evaluated again when a field or an event changes. UpdateDependencies records what one field
 * reads; a DBDepend object turns those records into direct lists, closures, an evaluation order
 * and finally trigger entries, in the sequence RebuildTriggerTable runs. RebuildDependencies does
 * this for the tables that need it and then adds the entries that come from relationships.
 * ExpandDependencyList reads the stored result back to merge the lists of several changed keys.
 * The stages hand data on through mFields, mDirect, mClosures and mOrder, so their order matters.
 */
#include "DBEngine/Depend/DBDepend.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Catalogs/DBCatalogIterator.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Schema/DBRelationshipGraph.h"
#include "DBEngine/Schema/DBSchema.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/Task.h"

namespace Quarn {

namespace {

// Dependencies that cannot be rebuilt without what the file does not hold.
constexpr int kNotAvailable = 3;
// The task was cancelled.
constexpr int kCancelled = 1;
// A relationship that does not join the occurrence it is listed under.
constexpr int kDamagedGraph = 100;
// A table's trigger data is current at this version.
constexpr uint16_t kDependencyVersion = 9;

using EntryKey = DBDepend::EntryKey;
using WideKey = HBKey<HBAbstractKey::kMaxLength>;

// A stored field key as a table's field keys are: one serial sub-key of at most 5 bytes.
bool IsFieldKey(const HBAbstractKey& key) { return key.Length() <= 5 && key.IsValidSerialKey(); }
// A packed field spec of a related field (first data byte 0).
bool IsPacked(const HBAbstractKey& key) { return DBFieldSpec::IsPackedKey(key); }
// Field keys and packed field specs sort before KAll, the event words after it.
bool SortsBeforeAll(const HBAbstractKey& key) { return key < KAll; }

// Whether some field of the table's source data reads through the occurrence as the first
// of the two occurrences of a relational entry.
bool ReadsThrough(const DBFieldCatalog& fields, const HBAbstractKey& occurrence) {
    HBPosition source;
    // A successful GetDataPos is paired with a Release on the same catalog, made after the
    // positions into its data are disassociated. The failing path returns without a Release. The
    // other functions here keep the same pairing.
    if (!fields.GetDataPos(source, KDependencies, false)) return false;
    bool found = false;
    HBPosition relations;
    if (relations.GetAnchor(source, KRelations)) {
        WideKey field;
        NullBlobProxy nothing;
        relations.GetBegin();
        while (!found && relations.GetNext(field, nothing) != HBPosition::kNoEntry) {
            HBPosition entry;
            // The path is KRelations, field, first occurrence, second occurrence, so a child of
            // the field's node is a first occurrence. An occurrence that is used just as the
            // second of a pair lies one level deeper and is not found here.
            found = entry.GetAnchor(relations, field) && entry.Get(occurrence) != HBPosition::kNoEntry;
            entry.Disassociate();
        }
    }
    relations.Disassociate();
    source.Disassociate();
    fields.Release();
    return found;
}

// The keys directly below the position's anchor.
std::vector<WideKey> ChildKeys(HBPosition& pos) {
    // The keys are copied out before the caller acts on them. Several callers delete or rewrite
    // children inside their loop, which works because they loop over this vector and not over the
    // position's own iteration.
    std::vector<WideKey> keys;
    WideKey key;
    NullBlobProxy nothing;
    pos.GetBegin();
    while (pos.GetNext(key, nothing) != HBPosition::kNoEntry) keys.push_back(key);
    return keys;
}

// The typed entries of a list (one-byte values); other entries are damage and skipped.
void ReadTypedList(HBPosition& list, DBDepend::TypedKeys& out) {
    WideKey key;
    unsigned char type[2];
    uint32_t size = 0;
    list.GetBegin();
    int found;
    while ((found = list.GetNext(key, type, size, sizeof type)) != HBPosition::kNoEntry) {
        // The length test comes before the copy below because EntryKey is shorter than WideKey; a
        // key that would not fit is skipped, not cut.
        if (found != HBPosition::kValue || size != 1 || key.Length() >= sizeof(EntryKey) - 1) continue;
        EntryKey entry;
        entry = key;
        out[entry] = type[0];
    }
}

// A key of path parts, or false when it does not fit.
template <class... Keys>
bool Path(WideKey& path, const Keys&... keys) {
    // The reset lets one WideKey serve for many paths in a row. The fold stops at the first part
    // that does not fit and leaves a partial path behind, so the result has to be tested before
    // the path is used.
    path = KNull;
    return (path.Append(keys) && ...);
}

// Makes the node at the key unless one is there (over a value the key held): an entry
// that two steps both put is no failure.
bool PutNode(HBPosition& pos, const HBAbstractKey& key) {
    return pos.Get(key) == HBPosition::kNode || pos.PutNode(key);
}

// Whether the node at the path below the position's anchor has a child.
bool HasChild(const HBPosition& parent, const HBAbstractKey& path) {
    HBPosition node;
    const bool found = node.GetAnchor(parent, path) && !ChildKeys(node).empty();
    node.Disassociate();
    return found;
}

// Whether the file holds a relationship: an edge of the occurrence graph (in the schema
// edit when there is one, else as stored) or a member of the relationship catalog.
bool HoldsRelationships(const DBFileUser& user, DBSchema* schema) {
    bool found = false;
    HBPosition root;
    HBFile* working = user.GetWorkingFile();
    const bool haveRoot = working && root.SetAnchorToRoot(working);
    WideKey path;
    if (schema) {
        const DBTableAliasCatalog& occurrences = schema->GetTableAliasCatalog();
        HBPosition graph;
        if (occurrences.GetDataPos(graph, KGlobal, false)) {
            found = !ChildKeys(graph).empty();
            graph.Disassociate();
            occurrences.Release();
        }
    } else if (haveRoot && Path(path, KTableAliasCatalog, KIndex, KGlobal)) {
        found = HasChild(root, path);
    }
    // The relationship catalog is read from the working file even when a schema edit was given,
    // and just when the graph showed no edge. With neither a working file nor a schema the answer
    // is false.
    if (!found && haveRoot && Path(path, KRelationCatalog, KItems)) found = HasChild(root, path);
    root.Disassociate();
    return found;
}

// The trigger flags of a field from its definition.
uint8_t FlagsOf(uint8_t fieldType, unsigned long options) {
    // The type is masked to its own bits so that it cannot spill into the flag bits beside it.
    // kGlobalSource and kRelationalFlush are not derived here; the functions that write the
    // entries add them.
    uint8_t flags = fieldType & DBDepend::DBTriggerRec::kFieldTypeMask;
    if (options & DBField::kUnstored) flags |= DBDepend::DBTriggerRec::kUnstored;
    if (options & DBField::kGlobal) flags |= DBDepend::DBTriggerRec::kGlobal;
    return flags;
}

// A size of 0 from Write means the record cannot name its dependent. Nothing is stored then, and
// the caller gets the same false as for a failed Put.
bool PutRecord(HBPosition& pos, const HBAbstractKey& key, const DBDepend::DBTriggerRec& record) {
    unsigned char bytes[DBDepend::DBTriggerRec::kMaxRead];
    const uint32_t size = record.Write(bytes);
    return size != 0 && pos.Put(key, bytes, size);
}

// The serial order key stored under KAll + field, or false.
bool ReadOrderKey(HBPosition& all, const HBAbstractKey& field, HBSerialKey<11>& order) {
    unsigned char bytes[12];
    uint32_t size = 0;
    if (all.Get(field, bytes, size, sizeof bytes) != HBPosition::kValue || size == 0 || size > 10) return false;
    // The stored bytes are the key without its count byte: one sub-key.
    if (bytes[0] + 1u != size) return false;
    // Puts the missing count byte back in front. Stored bytes 01 05 have size 2, pass the test 1 +
    // 1 = 2, and become 02 01 05: the key's length, the sub-key's length, the data byte.
    unsigned char raw[12] = {static_cast<unsigned char>(size)};
    std::memcpy(raw + 1, bytes, size);
    order = raw;
    // Positions are handed out from 1 upwards by ConstructTriggerTable, so a value of 0 cannot be
    // one of them and is rejected as damage.
    return order.IsValidSerialKey() && order.GetSerialKeyValue() >= 1;
}

}  // namespace

// ---- trigger entries ----

DBDepend::DBTriggerRec::DBTriggerRec() : mDependType(4), mFlags(0) { mDependent = KUnknown; }

DBDepend::DBTriggerRec::DBTriggerRec(DBDependType type, uint8_t flags, const HBAbstractKey& dependent)
    : mDependType(type), mFlags(flags) {
    // A dependent of more than six bytes, that is a length byte and five data bytes, leaves
    // KUnknown in place; it is not shortened to a key that might name another field.
    mDependent = KUnknown;
    if (dependent.Length() <= 6) mDependent = dependent;
}

// Lays the record out as type, flags, then the dependent with its sub-key length but without the
// key's count byte. A dependent with two data bytes has Length() 3 and key[1] 2, passes the test 2
// + 1 = 3, and gives a record of 2 + 3 = 5 bytes. A result of 0 means nothing was written.
uint32_t DBDepend::DBTriggerRec::Write(unsigned char (&bytes)[kMaxRead]) const {
    const unsigned length = mDependent.Length();
    const unsigned char* key = mDependent.Bytes();
    // One sub-key of 1 to 5 bytes.
    if (length < 2 || length > 6 || key[1] + 1u != length) return 0;
    bytes[0] = mDependType;
    bytes[1] = mFlags;
    std::memcpy(bytes + 2, key + 1, length);
    return 2 + length;
}

bool DBDepend::DBTriggerRec::Read(const unsigned char* bytes, uint32_t size) {
    *this = DBTriggerRec();
    // The record has already been reset, so a rejected value leaves type 4 and KUnknown behind and
    // nothing of the record read before. Four bytes are the least that can hold type, flags, a
    // length byte and one data byte.
    if (size < 4 || size > kMaxRead) return false;
    const unsigned n = bytes[2];
    // The stored length must lie within the bytes that were read: with n = 2 the value needs at
    // least 3 + 2 = 5 bytes. Bytes beyond that are ignored.
    if (n == 0 || n > 5 || 3 + n > size) return false;
    unsigned char raw[8] = {static_cast<unsigned char>(n + 1)};
    std::memcpy(raw + 1, bytes + 2, n + 1);
    HBSerialKey<7> dependent;
    dependent = raw;
    if (!dependent.IsValidSerialKey()) return false;
    mDependType = bytes[0];
    mFlags = bytes[1];
    mDependent = dependent;
    return true;
}

int DBDepend::DBTriggerRec::Take(int found, const unsigned char* bytes, uint32_t size) {
    *this = DBTriggerRec();
    // A value that Read rejects is still reported as kEntry, with the default type 4. The
    // iteration therefore goes on past damage, and ExpandDependencyList drops the entry because
    // its type is above 2.
    if (found == HBPosition::kNoEntry) return kEnd;
    if (found != HBPosition::kValue) return kSubTree;
    Read(bytes, size);
    return kEntry;
}

// ---- types ----

DBDependType DBDepend::CombineFieldDependencies(DBDependType a, DBDependType b) {
    // Joins the types of two separate paths to the same field. 0 survives only if both are 0, and
    // two types that are neither 0 nor 2 give 1; every mixture gives 2, so 0 joined with 1 is 2.
    // The order of the arguments does not matter.
    if (a == 0 && b == 0) return 0;
    if (a != 0 && b != 0 && a != 2 && b != 2) return 1;
    return 2;
}

DBDependType DBDepend::ComposeFieldDependencies(DBDependType tY, DBDependType tX) {
    // Gives the type of a path on which a field reads X with type tX and X reads Y with type tY.
    // The order of the arguments matters: tY = 0 with tX = 2 gives 0, but tY = 2 with tX = 0 gives
    // 2. With tY = 1 the types 0 and 1 of the first step pass through unchanged.
    if (tY == 0) return 0;
    if (tY == 1) return tX == 0 ? 0 : tX == 1 ? 1 : 2;
    return 2;
}

// ---- source data ----

bool DBDepend::WriteRelationalDependency(HBPosition& source, const DBField& field, const HBSerialKey<5>& first,
                                         const HBSerialKey<5>& second) {
    // All the information is in the path; the node carries no value. BuildDirectDependencyList and
    // ReadsThrough read it back level by level, so the sequence of the parts must match theirs.
    WideKey path;
    return Path(path, KRelations, field.GetKey(), first, second) && PutNode(source, path);
}

// Rewrites the source data of one field: its old lists go first, then whatever the current
// definition reads is written. Called with deleted set, it stops after the first half. A key that
// is no field key is accepted and does nothing.
DBError DBDepend::UpdateDependencies(const DBField& field, bool deleted) {
    const HBAbstractKey& key = field.GetKey();
    if (!IsFieldKey(key)) return 0;
    DBFieldCatalog& fields = field.GetFieldCatalog();
    const unsigned long options = field.GetOptions();
    const DBField::FieldType type = field.GetFieldType();
    HBPosition source;
    // Without a place for source data a deleted field has nothing left to remove, which is
    // success; for a living field its reads could not be recorded, which is a failure.
    if (!fields.GetDataPos(source, KDependencies, true)) return deleted ? 0 : -1;
    WideKey path;
    // The three lists are cleared before anything is written, since the code below just adds.
    // Otherwise a read that the definition no longer makes would stay in the lists and go on
    // triggering the field.
    for (const HBAbstractKey* list : {&static_cast<const HBAbstractKey&>(KRelations),
                                      &static_cast<const HBAbstractKey&>(KDirect),
                                      &static_cast<const HBAbstractKey&>(KValidation)}) {
        if (Path(path, *list, key)) source.Delete(path);
    }
    bool written = true;
    if (!deleted) {
        // ConstructTriggerTable sets this option again when the field still reads outside data. It
        // only ever turns it on, so a flag left from an earlier definition has to be cleared here.
        if (!fields.IsShadowTable() && (options & DBField::kUsesOutsideData))
            field.OverrideOptions(options & ~DBField::kUsesOutsideData, true);
        DBField::LookupDef lookup;
        if ((options & DBField::kLookup) && field.GetLookupDef(lookup))
            written = WriteRelationalDependency(source, field, lookup.mFromOccurrence, lookup.mSource.GetTableKey());
        // The old value of written stands last in the chain, so a later entry is still attempted
        // after an earlier one failed, while one failure is enough to keep the final result false.
        auto put = [&](const HBAbstractKey& read, DBDependType readType) {
            written = Path(path, KDirect, key, read) && source.Put(path, &readType, 1) && written;
        };
        DBField::SummaryDef summary;
        // Only a summary whose summarized field has KUnknown as its table key is entered here,
        // because the direct lists name fields of this table by their plain key.
        if (type == DBField::kSummary && field.GetSummaryDef(summary) &&
            summary.mSummarized.GetTableKey() == KUnknown && IsFieldKey(summary.mSummarized.GetFieldKey())) {
            // A field of this table, first repetition: its field spec packs to the field key.
            put(summary.mSummarized.GetFieldKey(), 0);
            if (summary.NeedsAuxField() && IsFieldKey(summary.mAuxiliary.GetFieldKey()) &&
                summary.mAuxiliary.GetFieldKey() != KUnknown)
                put(summary.mAuxiliary.GetFieldKey(), 2);
        }
        // What each calculation of the field reads: its formula (or auto-enter formula)
        // and its validation formula.
        const bool validation =
            (field.GetValidationOptions() & (DBField::kValidateCalc | DBField::kValidateCalcAlways)) != 0;
        if (type == DBField::kCalculation) {
            DBCalcTree(field, DBCalcTree::kCalculation).WriteDependencies(source);
        } else if (type == DBField::kNormal && (options & DBField::kAutoEnterCalc)) {
            DBCalcTree(field, DBCalcTree::kAutoEnterCalculation).WriteDependencies(source);
        }
        if (validation) DBCalcTree(field, DBCalcTree::kValidation).WriteDependencies(source);
        // The event words are entered as if they were fields being read, with type 1. Closures and
        // trigger entries then treat an event like any other source. The outer mask is 0x1F plus
        // 0x200, so a field with just the 0x200 bit passes it but gets no KCreation entry.
        if (options & 0x21F) {
            const uint8_t kind = field.GetFieldDefinition().mAutoEnterKind;
            if ((options & DBField::kSerialOnCommit) ||
                ((options & DBField::kAutoEnterValue) && kind >= 5 && kind <= 9))
                put(KModification, 1);
            if (options & 0x1F) put(KCreation, 1);
        }
    }
    source.Disassociate();
    fields.Release();
    return written ? 0 : -1;
}

// ---- building one table ----

DBDepend::DBDepend(DBFieldCatalog& fields, Task* task) : mFieldCatalog(&fields), mTask(task) {
    DBKeyIterator<DBFieldCatalog, DBField> it(new DBField(fields, KUnknown), DBCatalog::DBMemberIterator::kBeginning);
    while (it.Next(1)) {
        const DBField& field = *it.Current();
        if (!IsFieldKey(field.GetKey())) continue;
        const DBField::FieldDefinition& definition = field.GetFieldDefinition();
        EntryKey key;
        key = field.GetKey();
        // The stages work from these copies and not from the catalog. SetOption is the one place
        // that changes them afterwards, and it writes the same options to the catalog.
        mFields[key] = FieldInfo{definition.mFieldType, definition.mDataType, definition.mOptions,
                                 definition.mValidationOptions, definition.mMaxRepetitions};
    }
}

DBDepend::~DBDepend() = default;

// The length is checked before the copy, as callers may pass keys wider than EntryKey. The result
// is null for a key that is not a field of this table. The pointer refers to the element in
// mFields, so an option changed later by SetOption is visible through it.
const DBDepend::FieldInfo* DBDepend::Info(const HBAbstractKey& key) const {
    if (key.Length() >= sizeof(EntryKey) - 1) return nullptr;
    EntryKey entry;
    entry = key;
    auto it = mFields.find(entry);
    return it == mFields.end() ? nullptr : &it->second;
}

// Changes an existing element and inserts none, so ExpandDependencies may call it while it loops
// over mFields. When the option already has the wanted state, the catalog is not touched.
void DBDepend::SetOption(const HBAbstractKey& key, unsigned long option, bool on) {
    EntryKey entry;
    entry = key;
    auto it = mFields.find(entry);
    if (it == mFields.end()) return;
    const unsigned long options = on ? it->second.mOptions | option : it->second.mOptions & ~option;
    if (options == it->second.mOptions) return;
    it->second.mOptions = options;
    DBField(*mFieldCatalog, key).OverrideOptions(options, true);
}

// Without a task the build cannot be cancelled. With advance set, the progress moves one step on;
// without it the task is polled at its present position, which is what the inner loops use.
bool DBDepend::Cancelled(bool advance) {
    return mTask && !mTask->Continue(mTask->mCurrent + (advance ? 1 : 0));
}

// The pointer leads into mClosures and is valid until the next ExpandDependencies, which clears
// the map. A null result means that the field has no closure, for instance because it reads
// nothing.
const DBDepend::TypedKeys* DBDepend::GetClosure(const HBAbstractKey& field) const {
    if (field.Length() >= sizeof(EntryKey) - 1) return nullptr;
    EntryKey key;
    key = field;
    auto it = mClosures.find(key);
    return it == mClosures.end() ? nullptr : &it->second;
}

bool DBDepend::HasFormulaSources() const {
    HBPosition source, lists;
    const bool haveSource = mFieldCatalog->GetDataPos(source, KDependencies, false);
    const bool haveLists = haveSource && lists.GetAnchor(source, KDirect);
    bool complete = true;
    for (const auto& [key, info] : mFields) {
        if (info.mType != DBField::kCalculation && !(info.mOptions & DBField::kAutoEnterCalc)) continue;
        // A formula that reads nothing is still expected to have a node of its own here; a missing
        // node means that its list was not written. RebuildDependencies then has the source data
        // written again before it builds from it.
        if (!haveLists || lists.Get(key) != HBPosition::kNode) {
            complete = false;
            break;
        }
    }
    // The loop leaves by break, not by return, so that the positions are detached and the catalog
    // is released on both outcomes.
    lists.Disassociate();
    source.Disassociate();
    if (haveSource) mFieldCatalog->Release();
    return complete;
}

DBError DBDepend::DeleteAndRebuildDirectDependencies() {
    DBError result = 0;
    for (const auto& [key, info] : mFields) {
        DBError error = UpdateDependencies(DBField(*mFieldCatalog, key), false);
        // The first error is kept, but the remaining fields are still rewritten, so one bad field
        // does not leave the others with old source data.
        if (result == 0) result = error;
    }
    return result;
}

// Fills mDirect in two steps. The typed lists are copied as stored; then each read through a
// relationship is replaced by reads of the match fields on this table's side, because a change to
// one of those leads to different related records.
DBError DBDepend::BuildDirectDependencyList() {
    mDirect.clear();
    HBPosition source;
    if (!mFieldCatalog->GetDataPos(source, KDependencies, false)) return 0;  // no source data: empty lists
    HBPosition lists;
    if (lists.GetAnchor(source, KDirect)) {
        for (const WideKey& field : ChildKeys(lists)) {
            if (!IsFieldKey(field)) continue;
            HBPosition list;
            if (list.GetAnchor(lists, field)) {
                EntryKey key;
                key = field;
                ReadTypedList(list, mDirect[key]);
            }
            list.Disassociate();
        }
    }
    lists.Disassociate();
    // The reads through relationships: field, first occurrence, second occurrence.
    std::vector<std::pair<WideKey, std::pair<HBSerialKey<5>, HBSerialKey<5>>>> reads;
    HBPosition relations;
    if (relations.GetAnchor(source, KRelations)) {
        for (const WideKey& field : ChildKeys(relations)) {
            if (!IsFieldKey(field)) continue;
            HBPosition firsts;
            if (firsts.GetAnchor(relations, field)) {
                for (const WideKey& first : ChildKeys(firsts)) {
                    HBPosition seconds;
                    // The length limit protects the copies into HBSerialKey<5> below; longer keys,
                    // and first keys that are no occurrence, are passed over.
                    if (DBTableAlias::IsTableAlias(first) && first.Length() <= 5 && seconds.GetAnchor(firsts, first)) {
                        for (const WideKey& second : ChildKeys(seconds)) {
                            if (second.Length() > 5 || !second.IsValidSerialKey()) continue;
                            HBSerialKey<5> o1{std::in_place, 0}, o2{std::in_place, 0};
                            o1 = first;
                            o2 = second;
                            reads.push_back({field, {o1, o2}});
                        }
                    }
                    seconds.Disassociate();
                }
            }
            firsts.Disassociate();
        }
    }
    relations.Disassociate();
    source.Disassociate();
    mFieldCatalog->Release();
    // The graph is asked for only if some field reads through a relationship, so a table without
    // such reads can be built even when no graph is available.
    if (reads.empty()) return 0;
    DBSchema* schema = mFieldCatalog->GetSchemaPtr();
    const DBRelationshipGraph* graph = schema ? schema->GetRelationshipGraph() : nullptr;
    if (!graph) {
        // Without the graph only a file without relationships has a sure answer: none.
        return HoldsRelationships(mFieldCatalog->GetFileUser(), schema) ? kNotAvailable : 0;
    }
    for (const auto& [field, occurrences] : reads) {
        HBSerialKey<5> relation{std::in_place, 0};
        bool reversed = false, found = false;
        // Finds the relationship between the two occurrences and whether it is stored the other
        // way round. The reversed flag then selects the side of each predicate that belongs to the
        // first occurrence.
        DBError error = graph->SetAtFirst(occurrences.first, occurrences.second, relation, reversed, found);
        if (error != 0) return error;
        if (!found) continue;  // a relationship that no longer joins them adds nothing
        std::vector<DBJoinPred> predicates;
        error = graph->GetJoinPredicates(relation, predicates);
        if (error != 0) return error;
        EntryKey f;
        f = field;
        const FieldInfo* reader = Info(field);
        for (const DBJoinPred& predicate : predicates) {
            const HBSerialKey<5>& match = predicate.GetRelatedField(reversed);
            if (!IsFieldKey(match) || match == KUnknown) continue;
            const FieldInfo* matchInfo = Info(match);
            // A reader with several repetitions and a match field with a single one gives type 2,
            // for example 3 repetitions against 1. Other pairs give 1, also when one of the two
            // fields is not in mFields.
            const DBDependType type =
                reader && reader->mRepetitions >= 2 && matchInfo && matchInfo->mRepetitions == 1 ? 2 : 1;
            EntryKey m;
            m = match;
            // A direct read of the same field keeps what it already needs.
            auto [entry, added] = mDirect[f].emplace(m, type);
            // emplace leaves an existing entry alone, so the types have to be joined by hand. A
            // field that already reads the match field with type 0 and now needs it with type 1
            // ends up with 2.
            if (!added) entry->second = CombineFieldDependencies(entry->second, type);
        }
    }
    return 0;
}

namespace {

// The types of every walk between two keys, as a set: bits 0 to 2 for the types 0 to 2,
// bit 3 for a direct entry of another type (kept as read, composing like 2).
constexpr uint8_t kOtherType = 0x08;

uint8_t MaskOf(DBDependType type) { return type <= 2 ? uint8_t(1u << type) : kOtherType; }

// Every composition of a type of the first set (X on Y) after one of the second (D on X).
uint8_t ComposeMasks(uint8_t yMask, uint8_t xMask) {
    // Bit 3 stands in for any type above 2 and is composed as a 4, so the result holds just bits 0
    // to 2. Example: a yMask with the types 0 and 1 and an xMask with type 2 give Compose(0, 2) =
    // 0 and Compose(1, 2) = 2, that is the mask 0x05.
    uint8_t result = 0;
    for (int y = 0; y < 4; ++y) {
        if (!(yMask & (1u << y))) continue;
        for (int x = 0; x < 4; ++x)
            if (xMask & (1u << x)) result |= MaskOf(DBDepend::ComposeFieldDependencies(y == 3 ? 4 : y, x == 3 ? 4 : x));
    }
    return result;
}

}  // namespace

// Finds everything the field reads, directly or through other fields. The walk starts at its
// entries in mDirect and widens by one read per round. Closures finished for earlier fields are
// taken over whole. The results go to mClosures, mClosureMasks and mOrder, on which the later
// stages work.
void DBDepend::ComputeClosure(HBPosition& triggers, const DBField& field) {
    // Each entry holds the set of the types of all walks from the field to it, so that a
    // closure reused for a later field composes exactly; the type stored is their join.
    EntryKey f;
    f = field.GetKey();
    const bool calculation = field.GetFieldType() == DBField::kCalculation;
    auto isSummary = [&](const HBAbstractKey& key) {
        const FieldInfo* info = Info(key);
        return info && info->mType == DBField::kSummary;
    };
    auto readsSummary = [&] {
        if (calculation) mSummaryReaders.insert(f);
    };
    std::map<EntryKey, uint8_t> closure, work;
    TypedKeys seeds;  // direct entries of another type, as read
    if (auto direct = mDirect.find(f); direct != mDirect.end()) {
        for (const auto& [s, t] : direct->second) {
            // Packed keys belong to the closure but not to the walk: they name a field reached
            // through an occurrence, and the direct lists of this table say nothing about what
            // that field reads.
            closure[s] = MaskOf(t);
            if (t > 2) seeds[s] = t;
            if (!IsPacked(s)) work[s] = MaskOf(t);
        }
    }
    // A field that reads nothing gets neither a closure nor a place in mOrder. It therefore has no
    // position under KAll and cannot turn up in a merged list, though others may still depend on
    // it.
    if (closure.empty()) return;
    // An entry goes into the next round only when its mask gains a bit. A mask has four bits at
    // most, so fields that read each other in a circle still bring the loop to an end.
    while (!work.empty()) {
        std::map<EntryKey, uint8_t> next;
        for (const auto& [x, xMask] : work) {
            if (isSummary(x)) readsSummary();
            auto done = mClosureMasks.find(x);
            if (!(x == f) && done != mClosureMasks.end()) {
                // X's closure is complete: its entries need no further walk.
                for (const auto& [y, yMask] : done->second) {
                    if (isSummary(y) && !IsPacked(y)) readsSummary();
                    // The masks are composed here, not the single types in mClosures. A joined
                    // type no longer tells which paths it came from: 0 and 1 join to 2, and
                    // composing that 2 further would lose the 0.
                    closure[y] |= ComposeMasks(yMask, xMask);
                }
                continue;
            }
            auto direct = mDirect.find(x);
            if (direct == mDirect.end()) continue;
            for (const auto& [y, tY] : direct->second) {
                // The lookup may create an entry with an empty mask. It does not stay empty,
                // because composing two sets that each hold a type yields at least one type.
                uint8_t& have = closure[y];
                const uint8_t added = ComposeMasks(MaskOf(tY), xMask) & ~have;
                if (!added) continue;
                have |= added;
                // Just the newly found types are carried on; the walk for the earlier ones has
                // been done or is already queued.
                if (!IsPacked(y)) next[y] |= added;
            }
        }
        work.swap(next);
    }
    if (mSummaryReaders.count(f)) {
        WideKey path;
        if (Path(path, KSummaryFields, f)) triggers.PutNodeIfMissing(path);
    }
    TypedKeys& types = mClosures[f];
    for (const auto& [y, mask] : closure) {
        // The first type is taken as it is. Starting from 0 and joining would turn a single 1 into
        // 2. So a mask with only type 1 gives 1, one with 0 and 2 gives 2, and a lone seed above 2
        // keeps its own value.
        bool first = true;
        DBDependType type = 0;
        auto join = [&](DBDependType t) {
            type = first ? t : CombineFieldDependencies(type, t);
            first = false;
        };
        if (auto seed = seeds.find(y); seed != seeds.end()) join(seed->second);
        for (int t = 0; t < 3; ++t)
            if (mask & (1u << t)) join(DBDependType(t));
        types[y] = type;
    }
    // The size of the closure serves as sort key for the evaluation order. A reader's closure
    // contains its source and all that the source reads, so without circles it is the larger one.
    // If C reads B and B reads A, B has size 1 and C size 2, and B comes first.
    mOrder.emplace(uint32_t(closure.size()), f);
    // The move has to stay last, since the stored types and the size above are taken from the same
    // map.
    mClosureMasks[f] = std::move(closure);
}

DBError DBDepend::ExpandDependencies(HBPosition& triggers) {
    mClosures.clear();
    mClosureMasks.clear();
    mOrder.clear();
    mSummaryReaders.clear();
    WideKey path;
    for (const auto& [key, info] : mFields) {
        // The mark is taken off before closures are built, so MarkPureCalcs starts with no field
        // marked and does not rely on a result of an earlier build.
        SetOption(key, DBField::kPureCalc, false);
        if (info.mType == DBField::kCalculation || info.mType == DBField::kSummary || (info.mOptions & 0x61F))
            ComputeClosure(triggers, DBField(*mFieldCatalog, key));
        // The entries made from here on are bare nodes that file a field under a property. They
        // are written directly, without passing through the closures, so a field that reads
        // nothing gets them too.
        if (info.mDataType == kDBContainer && !(info.mOptions & DBField::kUnstored) && Path(path, KContainer, key))
            triggers.PutNodeIfMissing(path);
        if (info.mType == DBField::kSummary && Path(path, KSummaryFields, key)) triggers.PutNodeIfMissing(path);
        if ((info.mValidation & 0x39) && Path(path, KRequired, key)) triggers.PutNodeIfMissing(path);
        if ((info.mValidation & DBField::kValidateAlways) && Path(path, KRequired, KBegin, key))
            triggers.PutNodeIfMissing(path);
        if (Cancelled(false)) return kCancelled;
    }
    return 0;
}

// A calculation is pure when each field it reads with a type other than 0 is itself pure. If B
// reads A with type 0, A is skipped and B is pure. If C reads B with type 1, A reaches C as
// Compose(0, 1) = 0 and B is already marked, so C is pure as well. This needs B before C, which
// mOrder provides.
DBError DBDepend::MarkPureCalcs() {
    for (const auto& [size, f] : mOrder) {
        const FieldInfo* info = Info(f);
        if (!info || info->mType != DBField::kCalculation) continue;
        bool pure = true;
        for (const auto& [y, t] : mClosures[f]) {
            if (!SortsBeforeAll(y) || t == 0) continue;
            // A read through an occurrence has no entry in mFields and so counts as not pure.
            const FieldInfo* source = IsPacked(y) ? nullptr : Info(y);
            if (!source || !(source->mOptions & DBField::kPureCalc)) {
                pure = false;
                break;
            }
        }
        if (pure) SetOption(f, DBField::kPureCalc, true);
    }
    return Cancelled(true) ? kCancelled : 0;
}

void DBDepend::SetAggregateDependencies() {
    // Has to run after MarkPureCalcs: that stage needs the original type 0, and this one needs its
    // marks. For formulas that are not pure, 0 is replaced by 2. The change is made in mClosures,
    // from which the trigger entries are written; fields without a formula keep their 0.
    for (const auto& [size, f] : mOrder) {
        const FieldInfo* info = Info(f);
        if (!info || (info->mOptions & DBField::kPureCalc)) continue;
        if (info->mType != DBField::kCalculation && !(info->mOptions & DBField::kAutoEnterCalc)) continue;
        for (auto& [y, t] : mClosures[f])
            if (t == 0) t = 2;
    }
}

// Writes the closures out, with two parts per field: its position under KAll, and one entry for
// each key it depends on. An entry that cannot be written does not stop the loop but makes the
// result -1.
DBError DBDepend::ConstructTriggerTable(HBPosition& triggers) {
    HBPosition all;
    all.SetAnchor(triggers, KAll);
    WideKey path;
    bool written = true;
    uint64_t k = 0;
    for (const auto& [size, f] : mOrder) {
        const FieldInfo* info = Info(f);
        if (!info) continue;
        const uint8_t fieldType = info->mType;
        const bool calculation = fieldType == DBField::kCalculation;
        uint8_t flags = FlagsOf(fieldType, info->mOptions);
        // The first field gets position 1 under KAll, while its entries in the lists of other keys
        // are filed under 2. The serial value 1 is thus not used by o for any field.
        HBSerialKey<11> order(++k);
        HBSerialKey<11> o(k + 1);
        written = all.Put(f, order) && written;
        const TypedKeys& reads = mDirect[f];
        // The direction is turned round here. A closure says what f reads; the stored table is
        // asked what depends on y. So the entry goes into the list of y and names f as dependent.
        for (const auto& [y, t] : mClosures[f]) {
            if (IsPacked(y) && SortsBeforeAll(y)) {
                HBKey<15> packed;
                packed = y;
                const DBFieldSpec spec(packed);
                const unsigned char byte = fieldType;
                // Two entries are made for one related read. The first is filed under the field
                // that is read, the second under KAll of the same occurrence, where the readers
                // through that occurrence come together whichever field they read.
                written = Path(path, KRelationDepend, spec.GetTableKey(), spec.GetFieldKey(), f) &&
                          triggers.Put(path, &byte, 1) && written;
                written = Path(path, KRelationDepend, spec.GetTableKey(), KAll, f) && triggers.Put(path, &byte, 1) &&
                          written;
                if (calculation) {
                    // Outside data read through the occurrence makes the calculation use it.
                    DBSchema* schema = mFieldCatalog->GetSchemaPtr();
                    DBFieldCatalog* other = schema ? schema->GetFieldCatalog(spec.GetTableKey(), false) : nullptr;
                    if (other && (DBField(*other, spec.GetFieldKey()).GetOptions() & DBField::kUsesOutsideData))
                        SetOption(f, DBField::kUsesOutsideData, true);
                }
                continue;
            }
            // This key can stand in a closure without being a field or an event with a list of its
            // own. It becomes a bare node for f and must be tested before the branches below,
            // which would store a trigger record for it.
            if (y == KSummaryFields) {
                written = Path(path, KSummaryFields, f) && PutNode(triggers, path) && written;
                continue;
            }
            if (SortsBeforeAll(y)) {
                const FieldInfo* source = Info(y);
                const unsigned long sourceOptions = source ? source->mOptions : 0;
                if (calculation) {
                    // A calculation becomes unstored when it directly reads a global, unstored or
                    // summary field. The options are read live, so the property passes along a
                    // chain: if B reads a global and C reads B, B has been marked by the time C is
                    // handled, because B comes earlier in mOrder.
                    const unsigned long own = Info(f)->mOptions;
                    const bool sourceGlobal = sourceOptions & DBField::kGlobal;
                    if (!(own & (DBField::kGlobal | DBField::kUnstored)) &&
                        (sourceGlobal || (sourceOptions & DBField::kUnstored) ||
                         (source && source->mType == DBField::kSummary)) &&
                        reads.count(y))
                        SetOption(f, DBField::kUnstored, true);
                    const bool unstored = Info(f)->mOptions & DBField::kUnstored;
                    if (unstored && sourceGlobal) flags |= DBTriggerRec::kGlobalSource;
                    if (unstored) flags |= DBTriggerRec::kUnstored;
                    if (sourceOptions & DBField::kUsesOutsideData) SetOption(f, DBField::kUsesOutsideData, true);
                }
                // A field that depends on itself is filed under KOne in its own list instead of
                // under its position.
                const HBAbstractKey* order = y == f ? static_cast<const HBAbstractKey*>(&KOne) : &o;
                written = Path(path, y, *order) &&
                          PutRecord(triggers, path, DBTriggerRec(t, flags, f)) && written;
                continue;
            }
            // The event lists.
            written = Path(path, y, o) && PutRecord(triggers, path, DBTriggerRec(t, flags, f)) && written;
        }
        // Entries written so far remain after a cancellation. RebuildTriggerTable then does not
        // write the version key, which marks the table as complete.
        if (Cancelled(false)) {
            all.Disassociate();
            return kCancelled;
        }
    }
    all.Disassociate();
    return written ? 0 : -1;
}

// Runs the stages for one table. Each is started only while error is 0, and after a failure
// control still reaches the end, where the positions are detached and the occurrence catalog is
// released. With rebuildSource set, the fields' source data is written anew before it is read.
DBError DBDepend::RebuildTriggerTable(bool rebuildSource) {
    DBSchema* schema = mFieldCatalog->GetSchemaPtr();
    if (!schema) return -1;
    DBTableAliasCatalog& occurrences = schema->GetTableAliasCatalog();
    DBError error = occurrences.Open();
    if (error != 0) return error;
    HBPosition node;
    if (!occurrences.GetDataPos(node, KDependencies, true)) return -1;
    const HBSerialKey<5>& table = mFieldCatalog->GetTableKey();
    HBPosition triggers;
    triggers.SetAnchor(node, table);
    // What an earlier build wrote goes, except the relational entries, which are rebuilt
    // for the whole file; the table is not current until every stage has succeeded.
    for (const WideKey& key : ChildKeys(triggers))
        if (key != KRelationDepend) triggers.Delete(key);
    if (mTask) mTask->Reset(0, 6, 0);
    // Rewriting the source data needs the field catalog's edit.
    if (rebuildSource && !mFieldCatalog->IsOpen()) error = mFieldCatalog->Open();
    if (rebuildSource && error == 0) error = DeleteAndRebuildDirectDependencies();
    if (error == 0) error = BuildDirectDependencyList();
    if (error == 0 && Cancelled(true)) error = kCancelled;
    if (error == 0) error = ExpandDependencies(triggers);
    if (error == 0 && Cancelled(true)) error = kCancelled;
    if (error == 0) error = MarkPureCalcs();
    if (error == 0) SetAggregateDependencies();
    if (error == 0 && Cancelled(true)) error = kCancelled;
    if (error == 0) error = ConstructTriggerTable(triggers);
    // For a shadow table this node is present after a successful build even if no field has put
    // anything below it.
    if (error == 0 && mFieldCatalog->IsShadowTable()) {
        WideKey path;
        if (!Path(path, KRequired, KBegin) || !PutNode(triggers, path)) error = -1;
    }
    if (error == 0 && !triggers.Put(KDependencyVersion, HBInt16Key(kDependencyVersion))) error = -1;
    triggers.Disassociate();
    node.Disassociate();
    occurrences.Release();
    return error;
}

// Brings the whole file up to date: old relational entries are removed, tables that need it are
// rebuilt, and the relational entries are written again. They come last because they set flags on
// trigger entries that the table builds write.
DBError DBDepend::RebuildDependencies(DBSchema& schema, Task* task) {
    DBTableAliasCatalog& occurrences = schema.GetTableAliasCatalog();
    DBError error = occurrences.Open();
    if (error != 0) return error;
    HBPosition node;
    if (!occurrences.GetDataPos(node, KDependencies, true)) return -1;
    // The trigger data as last stored, for the versions.
    const DBFileUser& user = schema.GetFileUser();
    HBPosition stored;
    bool haveStored = false;
    // Two views are in play: node belongs to the catalog that is being edited, stored to the
    // working file. The version test asks for what was last stored, the test for missing data
    // looks at node.
    if (HBFile* working = user.GetWorkingFile()) {
        HBPosition root;
        WideKey path;
        haveStored = root.SetAnchorToRoot(working) && Path(path, KCatalog, KAliases, KIndex, KDependencies) &&
                     stored.GetAnchor(root, path);
        root.Disassociate();
    }
    // This can remove a table's node altogether when nothing else is left in it. The test for
    // missing data further down then sees that table as not built.
    DeleteRelationalDependents(node);
    // The base tables of the file: the keys at the root that hold a field catalog.
    std::vector<HBSerialKey<5>> tables;
    if (HBFile* working = user.GetWorkingFile()) {
        HBPosition root;
        if (root.SetAnchorToRoot(working)) {
            for (const WideKey& key : ChildKeys(root)) {
                if (!DBTableAlias::IsBaseTable(key) || key.Length() > 5) continue;
                HBPosition catalog;
                if (catalog.GetAnchor(root, key) && catalog.Get(KCatalog) == HBPosition::kNode) {
                    HBSerialKey<5> table{std::in_place, 0};
                    table = key;
                    tables.push_back(table);
                }
                catalog.Disassociate();
            }
        }
        root.Disassociate();
    }
    DBError result = 0;
    for (const HBSerialKey<5>& table : tables) {
        bool rebuild = false, source = false;
        // Held in the stored data with an older version: outdated, source data too.
        if (haveStored && stored.Get(table) != HBPosition::kNoEntry &&
            DBFieldCatalog::GetDependencyListVersion(user, table) < kDependencyVersion)
            rebuild = source = true;
        // A table that has no trigger data but is not outdated is built from the source data it
        // holds, unless formula lists turn out to be missing.
        if (!rebuild && node.Get(table) == HBPosition::kNoEntry) rebuild = true;
        if (!rebuild) continue;
        DBFieldCatalog* fields = schema.FindFieldCatalog(table, false);
        if (!fields) continue;
        DBDepend depend(*fields, task);
        // Source data that lacks a formula's list is not to be trusted: write it again.
        error = depend.RebuildTriggerTable(source || !depend.HasFormulaSources());
        // The first error is kept for the caller while the other tables still get their turn, and
        // the relational entries are attempted as well.
        if (result == 0) result = error;
    }
    stored.Disassociate();
    error = ExpandRelationalDependencies(schema, node, task);
    if (error != 0) {
        // Without their relational entries no table's lists are whole: none stays current.
        for (const WideKey& table : ChildKeys(node)) {
            HBPosition triggers;
            if (triggers.GetAnchor(node, table)) triggers.Delete(KDependencyVersion);
            triggers.Disassociate();
        }
        if (result == 0) result = error;
    }
    node.Disassociate();
    occurrences.Release();
    return result;
}

// ---- relational entries ----

void DBDepend::DeleteRelationalDependents(HBPosition& triggers) {
    // Takes back what ExpandRelationalDependencies and WriteRelationalEntries add: nodes named
    // after fields, entries of type 3 and the kRelationalFlush flag. Nodes named after occurrences
    // stay, since they come from ConstructTriggerTable, which does not run again for a table that
    // is current.
    for (const WideKey& table : ChildKeys(triggers)) {
        HBPosition node;
        if (!node.GetAnchor(triggers, table)) {
            node.Disassociate();
            continue;
        }
        HBPosition relational;
        if (relational.GetAnchor(node, KRelationDepend)) {
            for (const WideKey& key : ChildKeys(relational)) {
                // Byte 0 of a key is its count and byte 1 the length of the sub-key, so byte 2 is
                // the first data byte. A range of 0xD0 to 0xDF marks an occurrence. A key too
                // short to have that byte is treated as 0 and deleted.
                const unsigned char first = key.Length() >= 2 ? key.Bytes()[2] : 0;
                if (first < 0xD0 || first > 0xDF) relational.Delete(key);
            }
        }
        relational.Disassociate();
        for (const WideKey& listKey : ChildKeys(node)) {
            if (!SortsBeforeAll(listKey) || listKey == KRelationDepend) continue;
            HBPosition list;
            if (!list.GetAnchor(node, listKey)) {
                list.Disassociate();
                continue;
            }
            for (const WideKey& entry : ChildKeys(list)) {
                unsigned char bytes[DBTriggerRec::kMaxRead];
                uint32_t size = 0;
                if (list.Get(entry, bytes, size, sizeof bytes) != HBPosition::kValue) continue;
                DBTriggerRec record;
                if (!record.Read(bytes, size)) continue;
                if (record.mDependType == 3) {
                    list.Delete(entry);
                } else if (record.mFlags & DBTriggerRec::kRelationalFlush) {
                    record.mFlags &= ~DBTriggerRec::kRelationalFlush;
                    PutRecord(list, entry, record);
                }
            }
            // A list that held nothing but its entry of type 3 is now empty and is dropped, as is
            // a table left without children. The position is detached before the node it stood on
            // is deleted.
            const bool empty = ChildKeys(list).empty();
            list.Disassociate();
            if (empty) node.Delete(listKey);
        }
        const bool empty = ChildKeys(node).empty();
        node.Disassociate();
        if (empty) triggers.Delete(table);
    }
}

namespace {

// The table whose trigger data holds an occurrence's relational entries: the base table
// when the occurrence stands for a table of this file or of an external data source, the
// occurrence itself for a table of another file.
HBSerialKey<5> RelationalOwner(DBTableAliasCatalog& occurrences, const HBSerialKey<5>& occurrence) {
    HBSerialKey<5> file{std::in_place, 0}, table{std::in_place, 0};
    if (!DBTableAlias(occurrences, occurrence).GetDefinition(file, table) || !DBTableAlias::IsBaseTable(table))
        return occurrence;
    // A table of this file is settled without a search. For others the base table is the owner
    // only if the occurrence is among the local aliases found for it.
    if (file == KLocalToFile) return table;
    std::vector<HBSerialKey<5>> local;
    occurrences.GetAllLocalTableAliases(table, local);
    return std::find(local.begin(), local.end(), occurrence) != local.end() ? table : occurrence;
}

// Whether a key under a table's relational node names an occurrence rather than a field.
bool IsOccurrenceEntry(const HBAbstractKey& key) { return key.Length() >= 2 && key.Bytes()[2] >= 0xD0 && key.Bytes()[2] <= 0xDF; }

}  // namespace

// Visits the relationships of each occurrence and files the match and sort fields of its side
// under owner, KRelationDepend, field, occurrence, neighbour. WriteRelationalEntries then derives
// trigger entries from these nodes, so it runs only if all of them could be written.
DBError DBDepend::ExpandRelationalDependencies(DBSchema& schema, HBPosition& triggers, Task* task) {
    const DBRelationshipGraph* graph = schema.GetRelationshipGraph();
    if (!graph) {
        // Without the graph only a file without relationships has a sure answer: none.
        if (HoldsRelationships(schema.GetFileUser(), &schema)) return kNotAvailable;
        return WriteRelationalEntries(schema, triggers, task);
    }
    DBTableAliasCatalog& occurrences = schema.GetTableAliasCatalog();
    std::vector<HBSerialKey<5>> aliases;
    DBError error = graph->GetTableAliases(aliases);
    WideKey path;
    for (const HBSerialKey<5>& occurrence : aliases) {
        if (error != 0) break;
        std::vector<DBRelationshipGraph::Neighbour> neighbours;
        error = graph->GetNeighbours(occurrence, neighbours);
        const HBSerialKey<5> owner = RelationalOwner(occurrences, occurrence);
        for (const DBRelationshipGraph::Neighbour& neighbour : neighbours) {
            if (error != 0) break;
            // The occurrence's side of the relationship.
            HBSerialKey<5> left{std::in_place, 0}, right{std::in_place, 0};
            error = graph->GetRelatedTable(neighbour.mRelation, false, left);
            if (error == 0) error = graph->GetRelatedTable(neighbour.mRelation, true, right);
            if (error == 0 && left != occurrence && right != occurrence) error = kDamagedGraph;
            // Says at which end of the relationship the occurrence stands. While the right one is
            // visited, side is true and the predicates yield its field; the neighbour's fields are
            // left for the visit that starts there.
            const bool side = right == occurrence;
            std::vector<DBJoinPred> predicates;
            std::vector<HBSerialKey<5>> sorted;
            if (error == 0) error = graph->GetJoinPredicates(neighbour.mRelation, predicates);
            if (error == 0) error = graph->GetSortSpec(neighbour.mRelation, side, sorted);
            if (error != 0) break;
            std::vector<HBSerialKey<5>> fields;
            for (const DBJoinPred& predicate : predicates) fields.push_back(predicate.GetRelatedField(side));
            // Sort fields are handled like match fields, since a change to either can alter the
            // related set. A field that is both comes up twice, and PutNode accepts the second
            // time.
            fields.insert(fields.end(), sorted.begin(), sorted.end());
            for (const HBSerialKey<5>& field : fields) {
                // A cartesian join has no match field on a side; a field key that could be
                // taken for an occurrence would read back as one.
                if (!IsFieldKey(field) || field == KUnknown || IsOccurrenceEntry(field)) continue;
                if (!Path(path, owner, KRelationDepend, field, occurrence, neighbour.mTableAlias) ||
                    !PutNode(triggers, path))
                    error = -1;
            }
        }
        if (error == 0 && task && !task->Continue(task->mCurrent)) error = kCancelled;
    }
    if (error == 0) error = WriteRelationalEntries(schema, triggers, task);
    return error;
}

// Works in two steps per table. Existing entries whose dependent is a match or sort field get the
// flush flag; then each such field gets an entry of type 3 in its own list. Tables without
// relational nodes are skipped.
DBError DBDepend::WriteRelationalEntries(DBSchema& schema, HBPosition& triggers, Task* task) {
    bool written = true;
    for (const WideKey& tableKey : ChildKeys(triggers)) {
        HBPosition node, relational;
        if (!node.GetAnchor(triggers, tableKey) || !relational.GetAnchor(node, KRelationDepend)) {
            relational.Disassociate();
            node.Disassociate();
            continue;
        }
        // Keys a trigger entry can name; occurrences and damaged keys are no match fields.
        std::vector<WideKey> matches;
        for (const WideKey& key : ChildKeys(relational)) {
            // A trial Write tells whether a record can name the key at all. Keys that fail are
            // left out here, so that they do not make the PutRecord calls below report a failure.
            unsigned char probe[DBTriggerRec::kMaxRead];
            if (!IsOccurrenceEntry(key) && IsFieldKey(key) && key != KUnknown &&
                DBTriggerRec(3, 0, key).Write(probe) != 0)
                matches.push_back(key);
        }
        relational.Disassociate();
        // Entries whose dependent is a match or sort field flush the related sets built on it.
        for (const WideKey& listKey : ChildKeys(node)) {
            if (!SortsBeforeAll(listKey) || listKey == KRelationDepend) continue;
            HBPosition list;
            if (list.GetAnchor(node, listKey)) {
                for (const WideKey& entry : ChildKeys(list)) {
                    unsigned char bytes[DBTriggerRec::kMaxRead];
                    uint32_t size = 0;
                    if (list.Get(entry, bytes, size, sizeof bytes) != HBPosition::kValue) continue;
                    DBTriggerRec record;
                    // A damaged entry is left as it is: nothing evaluates it.
                    if (!record.Read(bytes, size) || (record.mFlags & DBTriggerRec::kRelationalFlush)) continue;
                    WideKey dependent;
                    dependent = record.mDependent;
                    // Example: M is a match field and a calculation that reads A. The list of A
                    // holds an entry that names M, and this entry gets the flag, so that a change
                    // to A is also known to touch the related sets built on M.
                    if (std::find(matches.begin(), matches.end(), dependent) == matches.end()) continue;
                    record.mFlags |= DBTriggerRec::kRelationalFlush;
                    written = PutRecord(list, entry, record) && written;
                }
            }
            list.Disassociate();
        }
        // The flush entries; the field's definition is known only for a table of this file.
        HBSerialKey<5> table{std::in_place, 0};
        // A key of more than five bytes does not fit the serial key. No field catalog is looked up
        // for it, and its flush entries carry the flush flag alone.
        if (tableKey.Length() <= 5) table = tableKey;
        DBFieldCatalog* fields = tableKey.Length() <= 5 ? schema.GetFieldCatalog(table, false) : nullptr;
        for (const WideKey& match : matches) {
            uint8_t flags = DBTriggerRec::kRelationalFlush;
            if (fields) {
                const DBField field(*fields, match);
                flags |= FlagsOf(uint8_t(field.GetFieldType()), field.GetOptions());
            }
            HBPosition list;
            list.SetAnchor(node, match);
            // The match field is both the list and the dependent, and the entry sits under KBegin,
            // apart from the numbered positions. ExpandDependencyList passes over type 3, so this
            // does not cause the field to be evaluated.
            written = PutRecord(list, KBegin, DBTriggerRec(3, flags, match)) && written;
            list.Disassociate();
        }
        node.Disassociate();
        // The positions of this table have been detached by now, so the early return leaves
        // nothing attached.
        if (task && !task->Continue(task->mCurrent)) return kCancelled;
    }
    return written ? 0 : -1;
}

// ---- dropping a table ----

DBError DBDepend::DeleteDependencyTable(DBTableAliasCatalog& occurrences, const HBSerialKey<5>& table) {
    const bool isOccurrence = DBTableAlias::IsTableAlias(table);
    if (!isOccurrence && !DBTableAlias::IsBaseTable(table)) return 0;  // temporary tables keep none
    DBError error = occurrences.Open();
    if (error != 0) return error;
    HBPosition triggers;
    if (!occurrences.GetDataPos(triggers, KDependencies, false)) return 0;  // nothing built yet
    // With the entry gone, RebuildDependencies finds no trigger data for the table and builds it
    // again if it still exists in the file.
    triggers.Delete(table);
    if (isOccurrence) {
        // A base table whose fields read through the occurrence must be built again.
        const HBSerialKey<5> base = occurrences.GetBaseTable(table);
        // The cheap test for trigger data comes first; the field catalog is fetched only if there
        // is something that may have to be dropped.
        if (DBTableAlias::IsBaseTable(base) && triggers.Get(base) != HBPosition::kNoEntry) {
            RefCountedObjPtr<DBFieldCatalog> fields = occurrences.GetFieldCatalog(base);
            if (fields && ReadsThrough(*fields, table)) triggers.Delete(base);
        }
    }
    triggers.Disassociate();
    occurrences.Release();
    return 0;
}

// ---- merged lists ----

bool DBDepend::ExpandDependencyList(DBFieldCatalog& fields, HBPosition& changed, HBPosition& output,
                                    bool includeUnstored) {
    // The positions under KAll are needed to place any dependent. Without them nothing is added,
    // and the result merely says whether output already had entries.
    HBPosition all;
    if (fields.GetDependencyListPos(all, KAll)) {
        // Files a record under its dependent's evaluation position, which leaves output in
        // evaluation order and free of duplicates. If A and B both changed and C, at position 7,
        // depends on both, the first record takes key 7 and the second is dropped. A dependent
        // without a position is left out.
        auto put = [&](const HBAbstractKey& dependent, const DBTriggerRec& record) {
            HBSerialKey<11> order;
            if (!ReadOrderKey(all, dependent, order)) return;
            if (output.Get(order) == HBPosition::kNoEntry) PutRecord(output, order, record);
        };
        for (const WideKey& key : ChildKeys(changed)) {
            // Event keys (KModification when the record was marked modified) bring only
            // their trigger list; a field key may also stand for itself.
            if (IsFieldKey(key)) {
                const DBField field(fields, key);
                const unsigned long options = field.GetOptions();
                if ((field.GetFieldType() == DBField::kCalculation && !(options & DBField::kUnstored)) ||
                    (options & 0x88) == 0x88)
                    put(key, DBTriggerRec(2, FlagsOf(field.GetFieldType(), options), key));
            }
            HBPosition list;
            if (fields.GetDependencyListPos(list, key)) {
                DBTriggerRec record;
                HBSerialKey<11> entry;
                int found;
                list.GetBegin();
                while ((found = record.ReadNext(list, entry)) != DBTriggerRec::kEnd) {
                    // Passes over nodes, the flush entries of type 3 and damaged records, which
                    // carry the default type 4.
                    if (found != DBTriggerRec::kEntry || record.mDependType > 2) continue;
                    if ((record.mFlags & DBTriggerRec::kUnstored) && !includeUnstored) continue;
                    put(record.mDependent, record);
                }
            }
            list.Disassociate();
        }
    }
    all.Disassociate();
    return !ChildKeys(output).empty();
}

// ---- users of a field ----

bool DBDepend::HasDependency(const DBField& field, DBFieldSpec& dependent) {
    // Looks for another field of the same table that uses this one, in a formula list first and
    // then in a validation list. Reads through relationships are not searched. The dependent is
    // set only when a user is found.
    const DBFieldCatalog& fields = field.GetFieldCatalog();
    if (!IsFieldKey(field.GetKey())) return false;
    HBSerialKey<5> fieldKey{std::in_place, 0};
    fieldKey = field.GetKey();
    HBPosition source;
    if (!fields.GetDataPos(source, KDependencies, false)) return false;
    HBSerialKey<5> user{std::in_place, 0};
    const bool found =
        FindDependency(source, KDirect, fieldKey, user) || FindDependency(source, KValidation, fieldKey, user);
    source.Disassociate();
    fields.Release();
    if (found) dependent.Set(fields.GetTableKey(), user, 1);
    return found;
}

bool DBDepend::FindDependency(const HBPosition& source, const HBAbstractKey& listKey, const HBSerialKey<5>& field,
                              HBSerialKey<5>& dependent) {
    // The source data is arranged by reader, so finding the users of a field means probing the
    // list of each reader in turn. The search ends with the first hit, and dependent stays as it
    // was when there is none.
    HBPosition lists;
    if (!lists.GetAnchor(source, listKey)) {
        lists.Disassociate();
        return false;
    }
    bool found = false;
    WideKey user;
    NullBlobProxy nothing;
    lists.GetBegin();
    while (!found && lists.GetNext(user, nothing) != HBPosition::kNoEntry) {
        // Damaged entries name no field; the field's own list does not count.
        if (!IsFieldKey(user) || user == field) continue;
        HBPosition list;
        if (list.GetAnchor(lists, user) && list.Get(field) != HBPosition::kNoEntry) {
            dependent = user;
            found = true;
        }
        list.Disassociate();
    }
    lists.Disassociate();
    return found;
}

}  // namespace Quarn
