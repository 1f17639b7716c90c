#include "DBEngine/Find/DBQueryProgram.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>

#include "DBEngine/Cursors/DBFieldIterator.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Find/DBIndexRange.h"
#include "DBEngine/Find/IndexPositionLocker.h"
#include "DBEngine/Schema/DBAccess.h"
#include "DBEngine/Schema/DBRelationCatalog.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sets/DBEntryFirstId.h"
#include "DBEngine/Sets/DBMetaTree.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Sets/DBSortKeyMakers.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/Positions/HBBulkWriter.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Locale/Locale.h"
#include "Support/Runtime/Task.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextIterator.h"

namespace Quarn {

namespace {

// The progress task of the index walks.
constexpr long kJoinTask = 137;
// The record-access selector of viewing.
constexpr int kViewSelector = 1;
// The read-all-repetitions summary option of a field read.
constexpr unsigned short kAllSummaries = 0xFFFF;

using Key = HBKey<HBAbstractKey::kMaxLength>;

std::atomic<bool> sNearestInOneRead{true};
std::atomic<bool> sRecordsJoinedInMemory{true};

// The first (or last) child key below the node at key under parent; false when the node is
// missing or has no child.
bool EdgeChild(const HBPosition& parent, const HBAbstractKey& key, bool first, Key& child) {
    HBPosition node;
    if (!node.GetAnchor(parent, key)) return false;
    unsigned char scratch[1];
    uint32_t size = 0;
    if (first) {
        node.GetBegin();
        return node.GetNext(child, scratch, size, sizeof scratch) != HBPosition::kNoEntry;
    }
    node.GetEnd();
    return node.GetPrev(child, scratch, size, sizeof scratch) != HBPosition::kNoEntry;
}

// The highest value below the node, passing over one invalid entry at the top.
bool HighestValue(const HBPosition& parent, const HBAbstractKey& key, Key& value) {
    HBPosition node;
    if (!node.GetAnchor(parent, key)) return false;
    unsigned char scratch[1];
    uint32_t size = 0;
    node.GetEnd();
    if (node.GetPrev(value, scratch, size, sizeof scratch) == HBPosition::kNoEntry) return false;
    if (value != DBMetaTree::KInvalidEntry) return true;
    Key lower{std::in_place, 0};
    if (node.GetPrev(lower, scratch, size, sizeof scratch) == HBPosition::kNoEntry) return true;
    value = lower;
    return true;
}

// One predicate against one source record, through the index of its target field: the
// records matching it go to the current list (T), which is the accumulator for the first
// predicate that uses an index and the predicate list after it; a later predicate is then
// combined into the accumulator (a later not-equal subtracts the records equal to some
// value). lastValue receives the last (highest) value walked.
void ApplyPredicate(const DBJoinPred& predicate, HBPosition& index, const HBPosition& record,
                    const DBAbstractRidList& master, DBIndexRange& range, Task& task, DBRidList& accumulator,
                    DBRidList& predicateList, DBRidList& valueList, DBRidList*& current, Key& lastValue) {
    const bool notEqual = predicate.GetType() == DBJoinPred::kNotEqual;
    const bool negatedLater = notEqual && current != &accumulator;
    if (predicate.GetType() == DBJoinPred::kRange) {
        range.SetRangeEnds(predicate);
        Key lowest{std::in_place, 0}, highest{std::in_place, 0};
        if (!EdgeChild(record, predicate.GetRightField(), true, lowest) ||
            !HighestValue(record, predicate.GetUpperField(), highest) || lowest == DBMetaTree::KInvalidEntry ||
            highest == DBMetaTree::KInvalidEntry) {
            current->Clear();
        } else {
            if (range.mStartFromValue) range.mStartKey = lowest;
            if (range.mEndFromValue) range.mEndKey = highest;
            range.Find(index, *current, master, task);
        }
    } else {
        range.SetRangeEnds(predicate.GetType());
        if (negatedLater) range.mInvert = false;
        HBPosition values;
        if (!values.GetAnchor(record, predicate.GetRightField())) {
            current->Clear();
        } else {
            // A first not-equal keeps the records different from every value.
            const bool differFromEvery = notEqual && !negatedLater;
            values.GetBegin();
            Key value{std::in_place, 0};
            unsigned char scratch[1];
            uint32_t size = 0;
            bool first = true;
            while (values.GetNext(value, scratch, size, sizeof scratch) != HBPosition::kNoEntry) {
                DBRidList& list = first ? *current : valueList;
                if (value == DBMetaTree::KInvalidEntry) {
                    if (differFromEvery) {
                        list.Copy(master);
                    } else {
                        list.Clear();
                    }
                } else {
                    if (range.mStartFromValue) range.mStartKey = value;
                    if (range.mEndFromValue) range.mEndKey = value;
                    range.Find(index, list, master, task);
                }
                if (!first) {
                    if (differFromEvery) {
                        current->AndRids(valueList);
                    } else {
                        current->OrRids(valueList);
                    }
                }
                lastValue = value;
                first = false;
            }
            if (first) current->Clear();
        }
    }
    if (current == &accumulator) {
        current = &predicateList;
    } else if (negatedLater) {
        accumulator.PruneRids(predicateList);
    } else {
        accumulator.AndRids(predicateList);
    }
}

// The records whose entry in the index is one of the record's values of the predicate's
// field, added to result: what an equality alone selects, each entry's list taken as it
// stands in the index.
void UniteEqualEntries(const DBJoinPred& predicate, HBPosition& index, const HBPosition& record,
                       DBRidGatherer& united) {
    HBPosition values;
    if (!values.GetAnchor(record, predicate.GetRightField())) return;
    values.GetBegin();
    Key value{std::in_place, 0};
    unsigned char scratch[1];
    uint32_t size = 0;
    while (values.GetNext(value, scratch, size, sizeof scratch) != HBPosition::kNoEntry) {
        // A value the field's type cannot hold equals no entry.
        if (value == DBMetaTree::KInvalidEntry || value.SubKeyCount() != 1) continue;
        // A value without an entry (or whose key holds no list) adds nothing.
        united.AddEntry(index, value);
    }
}

// The occurrence's base table and the file user that holds it; false when it names none.
bool BaseTableOf(const DBFileUser& user, const HBSerialKey<5>& table, const DBFileUser*& baseUser,
                 HBSerialKey<5>& baseTable) {
    if (DBTableAlias::IsBaseTable(table)) {
        baseUser = &user;
        baseTable = table;
        return true;
    }
    DBTableAlias occurrence(user, table);
    HBSerialKey<5> file{std::in_place, 0};
    baseUser = occurrence.GetBaseTableFile();
    return baseUser && occurrence.GetDefinition(file, baseTable) && DBTableAlias::IsBaseTable(baseTable);
}

}  // namespace

// ---- the source side ----

DBError DBQueryProgram::CreateFieldSpecList(std::vector<DBFieldSpec>& specs, std::vector<DBJoinFieldInfo>& infos,
                                            const HBSerialKey<5>& sourceTable, const DBRelation& relation,
                                            bool reverse) {
    HBSerialKey<9> key{std::in_place, 0};
    DBJoinPred predicate;
    if (!relation.GetFirstJoinPredicate(key, predicate)) return kNoPredicates;
    const DBFileUser& user = relation.GetCatalog().GetFileUser();
    const DBFileUser* targetUser = nullptr;
    HBSerialKey<5> targetTable{std::in_place, 0};
    if (!BaseTableOf(user, relation.GetRelatedTable(!reverse), targetUser, targetTable)) return kFieldMissing;
    do {
        const DBField field(*targetUser, targetTable, predicate.GetRelatedField(!reverse));
        const DBDataType type = field.GetDataType();
        if (type == 0) return kFieldMissing;
        if (field.IsGlobal()) continue;
        DBJoinFieldInfo info;
        info.mDataType = uint8_t(type);
        info.mLanguage = type == kDBText ? uint8_t(field.GetIndexLanguage()) : 0;
        infos.push_back(info);
        specs.emplace_back(sourceTable, predicate.GetRelatedField(reverse), short(1));
    } while (relation.GetNextJoinPredicate(key, predicate));
    return 0;
}

namespace {

// The projection of a run of records, gathered as LocalProjectRow would file it (each key
// a node below record / field, a record dropped at the first field that gives no key) and
// then filed in that order under one hold of the output's file, in place of two path
// searches from the file's root for each key.
class ProjectionRun {
public:
    // Records gathered before they are filed.
    static constexpr size_t kRecords = 512;

    void AddNode(const HBAbstractKey& node, const HBAbstractKey& key) {
        mSteps.push_back({Keep(node), Keep(key)});
    }
    void AddDrop(const HBAbstractKey& record) { mSteps.push_back({Keep(record), kDrop}); }
    void EndRecord() { ++mRecords; }
    bool Full() const { return mRecords >= kRecords; }

    // Files the steps gathered below output and empties the run. A key that does not fit
    // one path with its node, or a file the writer cannot hold, goes as LocalProjectRow
    // files it.
    void File(HBPosition& output) {
        HBBulkWriter writer;
        bool bound = sFileTogether.load(std::memory_order_relaxed) && output.IsValid(true) && writer.Grab(output);
        Key node{std::in_place, 0}, key{std::in_place, 0}, path{std::in_place, 0};
        for (const Step& step : mSteps) {
            node = mBytes.data() + step.mNode;
            if (step.mKey == kDrop) {
                if (bound)
                    (void)writer.Delete(node);
                else
                    (void)output.Delete(node);
                continue;
            }
            key = mBytes.data() + step.mKey;
            if (bound && path.Concat(node, key) && AppendNodeMarker(path)) {
                (void)writer.Put(path, nullptr, 0);
                continue;
            }
            if (bound) {
                writer.Release();
                bound = false;
            }
            HBPosition fieldNode, entry;
            fieldNode.SetAnchor(output, node);
            entry.SetAnchor(fieldNode, key);
        }
        if (bound) writer.Release();
        mSteps.clear();
        mBytes.clear();
        mRecords = 0;
    }

    // Tests: off, each key is filed by itself as LocalProjectRow files it.
    static std::atomic<bool> sFileTogether;

private:
    static constexpr uint32_t kDrop = UINT32_MAX;
    // Ends the path in the node marker (an empty sub-key and a zero byte), with which a
    // put makes a node at the path without it.
    static bool AppendNodeMarker(Key& path) {
        unsigned char* bytes = path.Bytes();
        if (bytes[0] + 2u > HBAbstractKey::kMaxLength) return false;
        bytes[bytes[0] + 1] = 0;
        bytes[bytes[0] + 2] = 0;
        bytes[0] = static_cast<unsigned char>(bytes[0] + 2);
        return true;
    }
    struct Step {
        uint32_t mNode;  // offsets into mBytes of raw keys
        uint32_t mKey;   // kDrop: the record at mNode goes
    };
    uint32_t Keep(const HBAbstractKey& key) {
        const uint32_t at = uint32_t(mBytes.size());
        mBytes.insert(mBytes.end(), key.Bytes(), key.Bytes() + key.Length() + 1);
        return at;
    }
    std::vector<unsigned char> mBytes;
    std::vector<Step> mSteps;
    size_t mRecords = 0;
};

std::atomic<bool> ProjectionRun::sFileTogether{true};

// What a field's keys are handed to while one record is gathered: one reference, which a
// std::function keeps without an allocation of its own.
struct RowGathering {
    ProjectionRun& mRun;
    const HBSerialKey<9>& mRecord;
    const HBSerialKey<5>* mField = nullptr;
    Key mNode{std::in_place, 0};
    bool mKept = false;
};

// One record's projection, gathered into the run as LocalProjectRow files it.
DBError GatherProjectedRow(const DBCursor& cursor, const std::vector<DBFieldSpec>& specs,
                           const std::vector<DBJoinFieldInfo>& infos, const std::vector<DBField*>& fields,
                           DBData& value, const HBSerialKey<9>& record, ProjectionRun& run) {
    DBError result = 0;
    const size_t count = std::min(specs.size(), std::min(infos.size(), fields.size()));
    RowGathering gathering{run, record};
    for (size_t i = 0; i < count && result == 0; ++i) {
        gathering.mKept = false;
        gathering.mField = &specs[i].GetFieldKey();
        const DBError read = DBQueryProgram::ProjectFieldKeys(
            cursor, 0, specs[i], infos[i], *fields[i], value, [&gathering](const HBAbstractKey& key) {
                if (!gathering.mKept) {
                    if (!gathering.mNode.Concat(gathering.mRecord, *gathering.mField)) return;
                    gathering.mKept = true;
                }
                gathering.mRun.AddNode(gathering.mNode, key);
            });
        if (read == DBQueryProgram::kFileMissing) result = DBQueryProgram::kFileMissing;
        if (!gathering.mKept) {
            run.AddDrop(record);
            break;
        }
    }
    run.EndRecord();
    return result;
}

}  // namespace

void DBQueryProgram::FileProjectionsTogether(bool together) {
    ProjectionRun::sFileTogether.store(together, std::memory_order_relaxed);
}

DBError DBQueryProgram::LocalProjection(const DBFileUser* user, const std::vector<DBFieldSpec>& specs,
                                        const std::vector<DBJoinFieldInfo>& infos, const HBSerialKey<5>& table,
                                        const DBAbstractRidList& records, HBPosition& area,
                                        const HBAbstractKey& output) {
    if (!user || specs.size() != infos.size()) return kFileMissing;
    std::vector<std::unique_ptr<DBField>> owned;
    std::vector<DBField*> fields;
    for (const DBFieldSpec& spec : specs) {
        owned.push_back(std::make_unique<DBField>(*user, spec));
        fields.push_back(owned.back().get());
    }
    HBPosition out;
    out.SetAnchor(area, output);
    DBRecordCursor cursor(*user, table, DBRow::MakeKey(KBegin));
    if (user->IsUserSpoofed())
        cursor.SetAccessFlags(short(cursor.GetAccessFlags() | DBCursor::kCursorDirectFileAccess));
    DBData value;
    DBError result = 0;
    DBRidListIter iter(&records, true, false);
    iter.GetBegin();
    HBSerialKey<9> rid{std::in_place, 0};
    // The records are read while nothing holds the output's file; each run of them is
    // then filed at once.
    ProjectionRun run;
    while (result == 0 && iter.NextRid(rid)) {
        if (!RunGoesOn()) {
            run.File(out);
            return kStopped;
        }
        cursor.Set(rid);
        result = GatherProjectedRow(cursor, specs, infos, fields, value, rid, run);
        if (run.Full()) run.File(out);
    }
    run.File(out);
    return result;
}

DBError DBQueryProgram::LocalProjection(const DBFileUser* user, const DBCursor& cursor, short repetition,
                                        const std::vector<DBFieldSpec>& specs,
                                        const std::vector<DBJoinFieldInfo>& infos, HBPosition& area,
                                        const HBAbstractKey& output) {
    if (!user || specs.size() != infos.size()) return kFileMissing;
    std::vector<std::unique_ptr<DBField>> owned;
    std::vector<DBField*> fields;
    for (const DBFieldSpec& spec : specs) {
        owned.push_back(std::make_unique<DBField>(*user, spec));
        fields.push_back(owned.back().get());
    }
    HBPosition out;
    out.SetAnchor(area, output);
    DBData value;
    return LocalProjectRow(cursor, repetition, specs, infos, fields, value, out, cursor.GetRowKey());
}

DBError DBQueryProgram::LocalProjectRow(const DBCursor& cursor, short repetition,
                                        const std::vector<DBFieldSpec>& specs,
                                        const std::vector<DBJoinFieldInfo>& infos,
                                        const std::vector<DBField*>& fields, DBData& value, HBPosition& output,
                                        const HBSerialKey<9>& record) {
    DBError result = 0;
    const size_t count = std::min(specs.size(), std::min(infos.size(), fields.size()));
    for (size_t i = 0; i < count && result == 0; ++i) {
        bool kept = false;
        HBPosition fieldNode;
        Key nodeKey{std::in_place, 0};
        const DBError read =
            ProjectFieldKeys(cursor, repetition, specs[i], infos[i], *fields[i], value, [&](const HBAbstractKey& key) {
                if (!kept) {
                    if (!nodeKey.Concat(record, specs[i].GetFieldKey())) return;
                    fieldNode.SetAnchor(output, nodeKey);
                    kept = true;
                }
                HBPosition entry;
                entry.SetAnchor(fieldNode, key);
            });
        if (read == kFileMissing) result = kFileMissing;
        if (!kept) {
            output.Delete(record);
            break;
        }
    }
    return result;
}

namespace {

// Opens a locker's index positions the first time a reader needs them: Open is false when
// the index is missing (no record qualifies) or cannot be opened; Answer is then what the
// reader answers (nothing found for a missing index, otherwise why it would not open).
class LazyIndexOpen {
public:
    explicit LazyIndexOpen(IndexPositionLocker& locker) : mLocker(locker) {}
    bool Open() {
        if (!mOpened) {
            mOpened = true;
            mError = mLocker.OpenPositions();
        }
        return mError == 0;
    }
    bool Opened() const { return mOpened; }
    DBError Error() const { return mError; }
    DBError Answer() const { return mError == IndexPosition::kIndexMissing ? DBError(0) : mError; }

private:
    IndexPositionLocker& mLocker;
    bool mOpened = false;
    DBError mError = 0;
};

// Hands take the index keys of a value read for the field: each of its values' keys, an
// empty value none.
void TakeValueKeys(const DBData& value, const International* textLanguage, DBDataType type,
                   const std::function<void(const HBAbstractKey&)>& take) {
    if (value.IsEmpty()) return;
    const International* language = textLanguage ? textLanguage : value.GetLocale().GetInternational();
    if (!language) return;
    HBKey<HBAbstractKey::kMaxLength> key{std::in_place, 0};
    // The usual stored number is one value whose key comes from its digits; anything else
    // is read value by value.
    if (type == kDBNumber && MakePlainNumberKey(key, value.GetAsText().GetTextBuffer(), *language)) {
        take(key);
        return;
    }
    TextIterator values(value.GetAsText(), *language);
    TextBuffer text;
    while (values.GetNextValue()) {
        if (!values.GetValue(text)) continue;
        DBMetaTree::MakeSortIndexKey(key, values, type, language, DBMetaTree::kValueKey, false, 0);
        // An empty value has no index entry; a value the target type cannot hold stays,
        // for the join to treat as such.
        if (key == DBMetaTree::KNullEntry || key.IsEmpty()) continue;
        take(key);
    }
}

const International* TextLanguageOf(const DBJoinFieldInfo& info) {
    return info.mDataType == kDBText ? Locale::FixedInternationals(Locale::Type(info.mLanguage)) : nullptr;
}

}  // namespace

DBError DBQueryProgram::ProjectFieldKeys(const DBCursor& cursor, short repetition, const DBFieldSpec& fieldSpec,
                                         const DBJoinFieldInfo& info, const DBField& field, DBData& value,
                                         const std::function<void(const HBAbstractKey&)>& take) {
    // A stored field of the cursor's own record with one repetition to read (the one asked
    // for, or a field of one): its entry is looked for in the copy of the record's entries
    // that the read of its value takes anyway, in place of a walk from a copy of the
    // record's position. Everything else walks.
    const int repetitions = field.GetMaxRepetitions();
    const bool single = repetition > 0 && repetition <= repetitions;
    if (!(single || (repetitions <= 1 && fieldSpec.GetRepetition() >= 1)) || field.IsUnstored() ||
        field.GetFieldType() == DBField::kSummary || field.IsGlobal() || cursor.IsFindRequest() ||
        !cursor.IsSameTableAlias(fieldSpec, field))
        return ProjectFieldKeysByWalk(cursor, repetition, fieldSpec, info, field, value, take);
    DBFieldSpec spec = fieldSpec;
    if (single) spec.SetRepetition(repetition);
    HBKey<HBAbstractKey::kMaxLength> entry;
    spec.GetFieldRepetitionKey(entry);
    bool present = false;
    if (cursor.HasRowEntry(entry, present) != 0 || !present) return 0;
    const DBError read = cursor.GetData(value, spec, field, 0, kAllSummaries);
    if (read == kFileMissing) return kFileMissing;
    if (read == 0) TakeValueKeys(value, TextLanguageOf(info), DBDataType(info.mDataType), take);
    return 0;
}

DBError DBQueryProgram::ProjectFieldKeysByWalk(const DBCursor& cursor, short repetition, const DBFieldSpec& fieldSpec,
                                               const DBJoinFieldInfo& info, const DBField& field, DBData& value,
                                               const std::function<void(const HBAbstractKey&)>& take) {
    DBFieldSpec spec = fieldSpec;
    DBFieldIterator repetitions;
    repetitions.Reset(cursor, spec, field);
    const bool single = repetition > 0 && repetition <= int(field.GetMaxRepetitions());
    if (single) spec.SetRepetition(repetition);

    const International* textLanguage = TextLanguageOf(info);
    const DBDataType type = DBDataType(info.mDataType);
    DBError read = 0;
    DBError stepError = 0;
    bool present = repetitions.GetRepetition(spec, stepError);
    // Every repetition: the walk starts at the first that holds a value, which need not be
    // the first.
    if (!present && !single && stepError == 0) present = repetitions.GetNextRepetition(spec, stepError);
    while (present) {
        read = cursor.GetData(value, spec, field, 0, kAllSummaries);
        if (read == kFileMissing) break;
        if (read == 0) TakeValueKeys(value, textLanguage, type, take);
        if (single) break;
        present = repetitions.GetNextRepetition(spec, stepError);
    }
    return read == kFileMissing ? DBError(kFileMissing) : DBError(0);
}

// ---- the target side ----

DBError DBQueryProgram::SetupPositionLocks(IndexPositionLocker& locker, const std::vector<DBJoinPred>& predicates,
                                           bool open) {
    for (const DBJoinPred& predicate : predicates) {
        const DBField field(locker.GetFileUser(), locker.GetTable(), predicate.GetLeftField());
        if (predicate.GetType() == DBJoinPred::kMerged || field.IsGlobal()) {
            locker.AddPosition(nullptr);
            continue;
        }
        if (field.GetAccessLevel() < 2) return kNoFieldAccess;
        if (DBError error = field.BuildIndexIfMissing(DBField::kIndexKind0); error != 0) return error;
        locker.AddPosition(predicate.GetLeftField(), 0);
    }
    return locker.LockAll(open);
}

DBError DBQueryProgram::LocalJoinProjection(const DBFileUser* user, std::vector<DBJoinPred> predicates,
                                            const HBSerialKey<5>& target, HBPosition& area,
                                            const HBAbstractKey& source, DBAbstractRidList& result) {
    DBTableProxy* proxy = user ? user->GetTableProxy(target) : nullptr;
    const DBAbstractRidList* master = proxy ? proxy->GetMasterRecList() : nullptr;
    if (!proxy || !master) return kFileMissing;
    const DBFileUser& targetUser = proxy->GetFileUser();
    DBJoinPred::OptimizeJoinPredicates(predicates);

    IndexPositionLocker locker(targetUser, target);
    if (const DBError error = SetupPositionLocks(locker, predicates); error != 0) {
        if (error != IndexPosition::kIndexMissing) return error;
        result.Clear();
        return 0;
    }

    HBPosition sources;
    const bool any = sources.GetAnchor(area, source);
    DBIndexRange range;
    HBTempPosition lists(targetUser.GetTempFile());
    DBRidList accumulator(lists, HBKey<3>(1), false);  // R
    DBRidList predicateList(lists, HBKey<3>(2), false);  // P
    DBRidList valueList(lists, HBKey<3>(3), false);  // V
    Task task(kJoinTask, 0, 0, 0);
    result.Clear();
    if (!targetUser.HasGlobalAccess() && proxy->GetRowAccessLevel(kViewSelector) == 0) return 0;
    if (!any) return 0;

    unsigned char scratch[1];
    uint32_t size = 0;
    HBSerialKey<9> rid{std::in_place, 0};
    Key lastValue{std::in_place, 0};
    // One equality through an index: every record's entries are gathered (read a batch at
    // a time along the index's pages) and go into the result at once, the union the
    // general steps build through their scratch lists record by record.
    IndexPosition* equal =
        predicates.size() == 1 && predicates[0].GetType() == DBJoinPred::kEqual ? locker.GetPosition(0) : nullptr;
    std::unique_ptr<DBRidGatherer> united;
    if (equal) united = std::make_unique<DBRidGatherer>();
    sources.GetBegin();
    while (sources.GetNext(rid, scratch, size, sizeof scratch) != HBPosition::kNoEntry) {
        if (!RunGoesOn()) {
            result.Clear();
            return kStopped;
        }
        // A commit waiting for the index goes first, between two source records rather than
        // after the whole join. When it wrote the file the join starts again, so that its
        // answer is that of one state of the index, as if the lock had been held throughout.
        bool changed = false;
        if (const DBError error = locker.Yield(changed); error != 0) {
            result.Clear();
            return error == IndexPosition::kIndexMissing ? DBError(0) : error;
        }
        if (changed) {
            result.Clear();
            if (united) united = std::make_unique<DBRidGatherer>();
            sources.GetBegin();
            continue;
        }
        HBPosition record;
        if (!record.GetAnchor(sources, rid)) continue;
        if (equal) {
            UniteEqualEntries(predicates[0], equal->mPosition, record, *united);
            continue;
        }
        accumulator.Clear();
        DBRidList* current = &accumulator;  // T
        for (size_t i = 0; i < predicates.size(); ++i) {
            const DBJoinPred& predicate = predicates[i];
            if (predicate.GetType() == DBJoinPred::kMerged) continue;
            IndexPosition* position = locker.GetPosition(i);
            if (!position) {
                if (current == &accumulator) accumulator.Copy(*master);
                continue;
            }
            ApplyPredicate(predicate, position->mPosition, record, *master, range, task, accumulator, predicateList,
                           valueList, current, lastValue);
        }
        result.OrRids(accumulator);
    }
    if (united) united->OrInto(result);
    result.FilterByAccess(targetUser, target);
    return 0;
}

namespace {

// The position of an equality's target field for an answer read from its index without a
// projection, set up as SetupPositionLocks sets up the one predicate, from the field kept
// for lookups, and locked (the index itself opened only for what needs it). answered is
// false, with nothing locked, for what the projection's join must answer: a predicate
// that is no single equality, a global target field (which joins every record).
DBError LockEqualTarget(const DBFileUser& targetUser, const HBSerialKey<5>& target, const DBJoinPred& predicate,
                        IndexPositionLocker& locker, bool& answered) {
    answered = false;
    std::vector<DBJoinPred> predicates{predicate};
    DBJoinPred::OptimizeJoinPredicates(predicates);
    if (predicates.size() != 1 || predicates[0].GetType() != DBJoinPred::kEqual) return 0;
    DBError setup = 0;
    {
        const DBField field = DBQueryProgram::KeptLookupField(targetUser, target, predicates[0].GetLeftField());
        if (field.IsGlobal()) return 0;
        if (field.GetAccessLevel() < 2) {
            setup = DBQueryProgram::kNoFieldAccess;
        } else if (setup = field.BuildIndexIfMissing(DBField::kIndexKind0); setup == 0) {
            locker.AddPosition(predicates[0].GetLeftField(), 0);
        }
    }
    if (setup == 0) setup = locker.LockAll(false);
    answered = true;
    return setup;
}

// LockEqualTarget, then the equality's position below the locked index, result emptied:
// null with error where the join answers with that (0 where it finds nothing: no index, no
// right to see the records), or with answered false where the projection must answer.
IndexPosition* OpenEqualTarget(const DBFileUser& targetUser, DBTableProxy& proxy, const HBSerialKey<5>& target,
                               const DBJoinPred& predicate, IndexPositionLocker& locker, bool& answered,
                               DBAbstractRidList& result, DBError& error) {
    error = 0;
    const DBError setup = LockEqualTarget(targetUser, target, predicate, locker, answered);
    if (!answered) return nullptr;
    result.Clear();
    if (setup != 0) {
        error = setup == IndexPosition::kIndexMissing ? DBError(0) : setup;
        return nullptr;
    }
    if (!targetUser.HasGlobalAccess() && proxy.GetRowAccessLevel(kViewSelector) == 0) return nullptr;
    IndexPosition* equal = locker.GetPosition(0);
    if (!equal) answered = false;
    return equal;
}

// The union of the entries of count values (keyAt makes the i-th, in key order, each
// once) below the locked position, into result.
DBError UniteSortedEntries(const DBFileUser& targetUser, const HBSerialKey<5>& target, IndexPositionLocker& locker,
                           IndexPosition& equal, size_t count, const std::function<void(size_t, Key&)>& keyAt,
                           DBAbstractRidList& result) {
    LazyIndexOpen opener(locker);
    Key value{std::in_place, 0};
    if (count == 1) {
        // One entry's list is the union: its ids read by its whole path and a bulk read of
        // its blocks, or copied from its list where they cannot be read so.
        keyAt(0, value);
        std::vector<uint64_t> ids;
        const int read =
            ReadIndexEntryIds(targetUser.GetDatabaseStorage(), target, equal.mField, equal.mIndexKind, value, ids);
        if (read == 0) {
            result.CopyIds(ids);
        } else if (read != -1) {
            if (!opener.Open()) return opener.Answer();
            DBRidList entry;
            if (entry.Initialize(equal.mPosition, value, false)) result.Copy(entry);
        }
    } else if (count > 1) {
        if (!opener.Open()) return opener.Answer();
        DBRidGatherer united;
        for (size_t i = 0; i < count; ++i) {
            keyAt(i, value);
            united.AddEntry(equal.mPosition, value);
        }
        united.OrInto(result);
    }
    result.FilterByAccess(targetUser, target);
    return 0;
}

}  // namespace

DBError DBQueryProgram::LocalEqualJoined(const DBFileUser* user, const DBJoinPred& predicate,
                                         const HBSerialKey<5>& target,
                                         const std::vector<HBKey<HBAbstractKey::kMaxLength>>& keys, bool& answered,
                                         DBAbstractRidList& result) {
    answered = false;
    DBTableProxy* proxy = user ? user->GetTableProxy(target) : nullptr;
    if (!proxy || !proxy->GetMasterRecList() || predicate.GetType() != DBJoinPred::kEqual) return 0;
    // Several sub-keys are no entry of one value, which the projection would file apart.
    for (const Key& key : keys)
        if (key.SubKeyCount() != 1) return 0;
    const DBFileUser& targetUser = proxy->GetFileUser();
    // The lock alone: one entry is read by its whole path from the file's top.
    IndexPositionLocker locker(targetUser, target);
    DBError error = 0;
    IndexPosition* equal = OpenEqualTarget(targetUser, *proxy, target, predicate, locker, answered, result, error);
    if (!equal) return error;
    if (keys.empty()) return 0;
    if (!RunGoesOn()) return kStopped;
    // A value the field's type cannot hold equals no entry.
    std::vector<Key> values;
    values.reserve(keys.size());
    for (const Key& key : keys)
        if (key != DBMetaTree::KInvalidEntry) values.push_back(key);
    // The entries in key order, each once, as the projection files the values.
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    return UniteSortedEntries(targetUser, target, locker, *equal, values.size(),
                              [&values](size_t i, Key& key) { key = values[i]; }, result);
}

void DBQueryProgram::JoinRecordsInMemory(bool use) { sRecordsJoinedInMemory.store(use, std::memory_order_relaxed); }

namespace {
constexpr size_t kJoinedKeysBytes = size_t(64) << 20;
}  // namespace

DBError DBQueryProgram::LocalEqualJoinedRecords(const DBFileUser* sourceUser, const DBFieldSpec& spec,
                                                const DBJoinFieldInfo& info, const HBSerialKey<5>& sourceTable,
                                                const DBAbstractRidList& records, const DBFileUser* targetUser,
                                                const DBJoinPred& predicate, const HBSerialKey<5>& target,
                                                bool& answered, DBAbstractRidList& result) {
    answered = false;
    if (!sRecordsJoinedInMemory.load(std::memory_order_relaxed)) return 0;
    DBTableProxy* proxy = targetUser ? targetUser->GetTableProxy(target) : nullptr;
    if (!sourceUser || !proxy || !proxy->GetMasterRecList() || predicate.GetType() != DBJoinPred::kEqual) return 0;
    const DBFileUser& user = proxy->GetFileUser();

    // The records' keys, as LocalProjection reads them, kept one after the other: a key of
    // several sub-keys is no entry of one value, and leaves the answer to the projection.
    const DBField field(*sourceUser, spec);
    DBRecordCursor cursor(*sourceUser, sourceTable, DBRow::MakeKey(KBegin));
    if (sourceUser->IsUserSpoofed())
        cursor.SetAccessFlags(short(cursor.GetAccessFlags() | DBCursor::kCursorDirectFileAccess));
    DBData value;
    std::vector<unsigned char> bytes;
    std::vector<uint32_t> starts;
    bool single = true;
    auto keep = [&](const HBAbstractKey& key) {
        if (key.SubKeyCount() != 1) single = false;
        // A value the field's type cannot hold equals no entry.
        if (!single || key == DBMetaTree::KInvalidEntry) return;
        starts.push_back(uint32_t(bytes.size()));
        bytes.insert(bytes.end(), key.Bytes(), key.Bytes() + key.Length() + 1);
    };
    DBRidListIter iter(&records, true, false);
    iter.GetBegin();
    HBSerialKey<9> rid{std::in_place, 0};
    DBError read = 0;
    while (single && iter.NextRid(rid)) {
        if (!RunGoesOn()) {
            answered = true;
            return kStopped;
        }
        cursor.Set(rid);
        if (ProjectFieldKeys(cursor, 0, spec, info, field, value, keep) == kFileMissing) {
            read = kFileMissing;
            break;
        }
        // Past what a join keeps in memory, the projection's temporary area takes them.
        if (bytes.size() > kJoinedKeysBytes) single = false;
    }
    if (!single) return 0;
    answered = true;
    if (read != 0) return read;
    // The entries in key order, each once, as the projection files the values; records
    // taken in the order of their keys (parents by their ids, say) come sorted already.
    const unsigned char* base = bytes.data();
    const auto before = [base](uint32_t a, uint32_t b) { return HBAbstractKey::CompareRaw(base + a, base + b) < 0; };
    if (!std::is_sorted(starts.begin(), starts.end(), before)) std::sort(starts.begin(), starts.end(), before);
    starts.erase(std::unique(starts.begin(), starts.end(),
                             [base](uint32_t a, uint32_t b) {
                                 return base[a] == base[b] && std::memcmp(base + a + 1, base + b + 1, base[a]) == 0;
                             }),
                 starts.end());

    IndexPositionLocker locker(user, target);
    DBError error = 0;
    IndexPosition* equal = OpenEqualTarget(user, *proxy, target, predicate, locker, answered, result, error);
    if (!equal) return error;
    if (!RunGoesOn()) return kStopped;
    return UniteSortedEntries(user, target, locker, *equal, starts.size(),
                              [&](size_t i, Key& key) { key = base + starts[i]; }, result);
}

void DBQueryProgram::ReadNearestInOneHold(bool use) { sNearestInOneRead.store(use, std::memory_order_relaxed); }

DBError DBQueryProgram::LocalFirstJoined(const DBFileUser* user, const DBJoinPred& predicate,
                                         const HBSerialKey<5>& target, const std::vector<Key>& keys, uint8_t type,
                                         bool& answered, HBSerialKey<9>& first, HBSerialKey<9>& nearest) {
    answered = false;
    DBTableProxy* proxy = user ? user->GetTableProxy(target) : nullptr;
    if (!proxy || !proxy->GetMasterRecList() || predicate.GetType() != DBJoinPred::kEqual) return 0;
    const DBFileUser& targetUser = proxy->GetFileUser();
    // Viewing limited by a calculation is decided record by record: the lowest entry's id
    // need not be one the user sees.
    if (!targetUser.HasGlobalAccess() && proxy->GetRowAccessLevel(kViewSelector) == 2 && proxy->GetTableAccess())
        return 0;
    // Several sub-keys are no entry of one value, which the projection would file apart.
    for (const Key& key : keys)
        if (key.SubKeyCount() != 1) return 0;
    IndexPositionLocker locker(targetUser, target);
    answered = true;
    first = KUnknown;
    nearest = KUnknown;
    // As SetupPositionLocks sets up the one predicate, from the field kept for lookups.
    DBError setup = 0;
    {
        const DBField field = KeptLookupField(targetUser, target, predicate.GetLeftField());
        if (field.IsGlobal()) {
            locker.AddPosition(nullptr);
        } else if (field.GetAccessLevel() < 2) {
            setup = kNoFieldAccess;
        } else if (setup = field.BuildIndexIfMissing(DBField::kIndexKind0); setup == 0) {
            locker.AddPosition(predicate.GetLeftField(), 0);
        }
    }
    // The lock alone: an entry's first block is read by the entry's whole path, one search
    // from the file's top; the index itself is opened only for what needs it.
    if (setup == 0) setup = locker.LockAll(false);
    if (setup != 0) return setup == IndexPosition::kIndexMissing ? DBError(0) : setup;
    if (!targetUser.HasGlobalAccess() && proxy->GetRowAccessLevel(kViewSelector) == 0) return 0;
    IndexPosition* position = locker.GetPosition(0);
    if (!position) {
        answered = false;
        return 0;
    }
    LazyIndexOpen opener(locker);
    HBPosition& index = position->mPosition;
    HBFile* storage = targetUser.GetDatabaseStorage();
    // The lowest id of the entry at key; 0 when there is no such entry or it holds no id.
    auto lowestOf = [&](const HBAbstractKey& key) -> uint64_t {
        // The entry's first block read at once where the storage allows; its list otherwise.
        uint64_t head = 0;
        int read = 0;
        if (!opener.Opened()) read = ReadFirstIndexEntryId(storage, target, position->mField, position->mIndexKind, key, head);
        if (read == 0) {
            if (!opener.Open()) return 0;
            read = ReadFirstEntryId(index, key, head);
        }
        if (read < 0) return 0;
        if (read > 0) return head;
        DBRidList entry;
        if (!entry.Initialize(index, key, false)) return 0;
        HBSerialKey<9> rid = DBRow::MakeKey(KBegin);
        return entry.NextAfter(rid, rid) ? rid.GetSerialKeyValue() : 0;
    };
    // One value, the nearest entry taken without one: the value's entry, or the one beside
    // it, read under one hold of the file's lock. Anything that read leaves open is read
    // below as without it.
    if (keys.size() == 1 && (type == kNextLower || type == kNextHigher) && keys[0] != DBMetaTree::KInvalidEntry &&
        sNearestInOneRead.load(std::memory_order_relaxed)) {
        uint64_t id = 0;
        bool exact = false;
        if (ReadFirstOrNearestIndexEntryId(storage, target, position->mField, position->mIndexKind, keys[0],
                                           type == kNextLower, id, exact) > 0) {
            (exact ? first : nearest) = HBSerialKey<9>(id);
            return 0;
        }
    }
    uint64_t lowest = 0;
    const Key* last = nullptr;  // the value the join probes last, in key order
    for (const Key& key : keys) {
        if (!last || *last < key) last = &key;
        // As the join's union: a value the field's type cannot hold equals no entry, and a
        // value without an entry (or whose entry holds no id) adds nothing.
        if (key == DBMetaTree::KInvalidEntry) continue;
        const uint64_t id = lowestOf(key);
        if (id != 0 && (lowest == 0 || id < lowest)) lowest = id;
    }
    // An index that would not open answers as it did when opened first.
    if (opener.Error() != 0) return opener.Answer();
    if (lowest != 0) {
        first = HBSerialKey<9>(lowest);
        return 0;
    }
    if (!last || (type != kNextLower && type != kNextHigher)) return 0;
    if (!opener.Open()) return opener.Answer();
    // As the lookup's search: the nearest entry in the direction asked from the last value
    // probed, among real values, whose lowest id is taken.
    const bool lower = type == kNextLower;
    unsigned char scratch[1];
    uint32_t size = 0;
    index.Get(*last);
    Key entry{std::in_place, 0};
    for (;;) {
        const int found = lower ? index.GetPrev(entry, scratch, size, sizeof scratch)
                                : index.GetNext(entry, scratch, size, sizeof scratch);
        if (found == HBPosition::kNoEntry) return 0;
        if (entry <= DBMetaTree::KNullEntry || entry >= DBMetaTree::KInvalidEntry) {
            if (lower && entry <= DBMetaTree::KNullEntry) return 0;
            if (!lower && entry >= DBMetaTree::KInvalidEntry) return 0;
            continue;
        }
        // Its first block read at once, as for the values themselves.
        if (const uint64_t id = lowestOf(entry); id != 0) {
            nearest = HBSerialKey<9>(id);
            return 0;
        }
    }
}

DBError DBQueryProgram::LocalLookupProjection(const DBFileUser* user, const std::vector<DBJoinPred>& predicates,
                                              const HBSerialKey<5>& target, HBPosition& area,
                                              const HBAbstractKey& source, uint8_t type, HBSerialKey<9>& record) {
    DBTableProxy* proxy = user ? user->GetTableProxy(target) : nullptr;
    const DBAbstractRidList* master = proxy ? proxy->GetMasterRecList() : nullptr;
    if (!proxy || !master) return kFileMissing;
    const DBFileUser& targetUser = proxy->GetFileUser();
    IndexPositionLocker locker(targetUser, target);
    if (const DBError error = SetupPositionLocks(locker, predicates); error != 0) return error;

    HBPosition sources, one;
    HBSerialKey<9> rid{std::in_place, 0};
    unsigned char scratch[1];
    uint32_t size = 0;
    bool any = sources.GetAnchor(area, source);
    if (any) {
        sources.GetBegin();
        any = sources.GetNext(rid, scratch, size, sizeof scratch) != HBPosition::kNoEntry && one.GetAnchor(sources, rid);
    }
    DBIndexRange range;
    HBTempPosition lists(targetUser.GetTempFile());
    DBRidList accumulator(lists, HBKey<3>(1), false);    // R
    DBRidList predicateList(lists, HBKey<3>(2), false);  // P
    DBRidList valueList(lists, HBKey<3>(3), false);      // V
    DBRidList satisfied(lists, HBKey<3>(4), false);      // S
    DBRidList candidates(lists, HBKey<3>(5), false);     // X
    Key valueKey{std::in_place, 0};
    Task task(kJoinTask, 0, 0, 0);
    if (!targetUser.HasGlobalAccess() && proxy->GetRowAccessLevel(kViewSelector) == 0) return 0;
    if (!any) return kNoMatch;

    // The lookup gives the index lock up between its steps to a commit that waits for it:
    // before each predicate and after each entry of the nearest-entry search. When the
    // commit wrote the file the lookup starts again from its first predicate with
    // everything cleared, so that its answer is that of one state of the indexes, as if the
    // lock had been held throughout; else it carries on where it was.
    const bool lower = type == kNextLower;
    for (;;) {
        accumulator.Clear();
        predicateList.Clear();
        valueList.Clear();
        satisfied.Clear();
        candidates.Clear();
        valueKey.Bytes()[0] = 0;
        DBRidList* current = &accumulator;  // T
        bool restart = false;
        for (size_t i = 0; i < predicates.size() && !restart; ++i) {
            const DBJoinPred& predicate = predicates[i];
            if (predicate.GetType() == DBJoinPred::kMerged) continue;
            if (!RunGoesOn()) return kStopped;
            bool changed = false;
            if (const DBError error = locker.Yield(changed); error != 0) return error;
            if (changed) {
                restart = true;
                break;
            }
            IndexPosition* position = locker.GetPosition(i);
            if (!position) {
                if (current == &accumulator) accumulator.Copy(*master);
                continue;
            }
            ApplyPredicate(predicate, position->mPosition, one, *master, range, task, accumulator, predicateList,
                           valueList, current, valueKey);
            accumulator.FilterByAccess(targetUser, target);
            if (!accumulator.IsClear()) {
                satisfied.Copy(accumulator);
                continue;
            }
            if (valueKey.IsEmpty()) return kNoMatch;
            if (type != kNextLower && type != kNextHigher) return kNoMatch;

            // The nearest entry in the direction asked, among real values: the null entry
            // (records without a value) and the entries past every value (values the type
            // cannot hold, cut keys) are no neighbours of a value.
            HBPosition& index = position->mPosition;
            index.Get(valueKey);
            Key entry{std::in_place, 0};
            for (;;) {
                if (!RunGoesOn()) return kStopped;
                const int found = lower ? index.GetPrev(entry, scratch, size, sizeof scratch)
                                        : index.GetNext(entry, scratch, size, sizeof scratch);
                if (found == HBPosition::kNoEntry) return kNoMatch;
                if (entry <= DBMetaTree::KNullEntry || entry >= DBMetaTree::KInvalidEntry) {
                    if (lower && entry <= DBMetaTree::KNullEntry) return kNoMatch;
                    if (!lower && entry >= DBMetaTree::KInvalidEntry) return kNoMatch;
                    continue;
                }
                DBRidList list;
                if (list.Initialize(index, entry, false)) {
                    candidates.Copy(list);
                    candidates.FilterByAccess(targetUser, target);
                    if (!satisfied.IsClear()) candidates.AndRids(satisfied);
                    HBSerialKey<9> lowest = DBRow::MakeKey(KBegin);
                    if (candidates.NextAfter(lowest, lowest)) {
                        record = lowest;
                        return 0;
                    }
                }
                if (!task.Continue(task.GetCurrentValue())) return kNoMatch;
                bool yielded = false;
                if (const DBError error = locker.Yield(changed, &yielded); error != 0) return error;
                if (changed) {
                    restart = true;
                    break;
                }
                // The positions were opened again at the index's top: back to the last entry.
                if (yielded) index.Get(entry);
            }
        }
        if (!restart) return 0;
    }
}

}  // namespace Quarn
