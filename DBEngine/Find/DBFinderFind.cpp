// How a finder answers: from the field's index when the index of its flavour is there or
// can be built, by testing records otherwise; record ids from the table's record list.
// Index strategies combine the record lists of index entries and never read a record.

#include "DBEngine/Cursors/DBFieldIterator.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Find/DBFinder.h"
#include "DBEngine/Find/DBTimeRegex.h"
#include "DBEngine/Find/IndexEntryWalk.h"
#include "DBEngine/Find/RecordTester.h"
#include "DBEngine/Sessions/DBFileError.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sets/DBDateTimeKey.h"
#include "DBEngine/Sets/DBIndexTree.h"
#include "DBEngine/Sets/DBMetaTree.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Locale/Locale.h"
#include "Support/Runtime/Task.h"

namespace Quarn {

namespace {

constexpr int kStopped = 1;

using EntryKey = HBKey<HBAbstractKey::kMaxLength>;

// Error 100 naming the file user's database file (an empty path without one).
DBError FileGone(const DBFileUser& user) {
    unistring path, name;
    if (const HBFile* storage = user.GetDatabaseStorage()) {
        path = storage->GetUniversalPath().GetUserEntryFormat();
        name = storage->GetUniversalPath().mName;
    }
    DBError error(DBError::kFileMissing);
    error.Set(DBFileError(DBError::kFileMissing, Error(DBError::kFileMissing), path, path, name, unistring()));
    return error;
}

// The entry's record list gathered; false when the index has no such entry.
bool OrEntry(HBPosition& index, const HBAbstractKey& key, DBRidGatherer& gathered) {
    if (key.SubKeyCount() != 1 || index.Get(key) == HBPosition::kNoEntry) return false;
    DBRidList entry;
    if (!entry.Initialize(index, key, false)) return false;
    gathered.Add(entry);
    return true;
}


// Steps to the entry after the walk's place; false at the end.
bool NextEntry(HBPosition& index, EntryKey& key) {
    unsigned char scratch[1];
    uint32_t size = 0;
    return index.GetNext(key, scratch, size, sizeof scratch) != HBPosition::kNoEntry;
}

// Puts the walk at key so that NextEntry gives the first entry after it.
void PlaceAt(HBPosition& index, const HBAbstractKey& key) {
    EntryKey place{std::in_place, 0};
    if (key.SubKeyCount() > 0) key.Extract(place, 1);
    if (key.SubKeyCount() == 0 || place < DBMetaTree::KNullEntry) {
        index.GetBegin();
    } else {
        index.Get(place);
    }
}

void LimitToBase(DBAbstractRidList& result, const DBAbstractRidList& base, bool baseIsAll) {
    if (!baseIsAll) result.AndRids(base);
}

// For a text field the first word weight of its index language, -1 for any other field.
int WordlessBound(const DBFileUser& user, const DBField& field) {
    if (field.GetDataType() != kDBText) return -1;
    const International* language = Locale::FixedInternationals(Locale::Type(field.GetIndexLanguage()));
    if (!language) language = user.GetLocale().GetInternational();
    return language ? DBMetaTree::FirstWordWeight(*language) : -1;
}

// Whether an index entry is that of a text without words.
bool IsWordless(const HBAbstractKey& key, int wordless) {
    return wordless >= 0 && DBMetaTree::IsWordlessText(key, uint16_t(wordless));
}

}  // namespace

DBError DBFinder::Find(const DBFileUser& fileUser, DBAbstractRidList& result, const DBAbstractRidList& base,
                       bool baseIsAll, Task& task) const {
    const DBField field(fileUser, mFieldSpec);
    // Only the kinds that read the field ask for its index.
    DBError indexError = kUnavailable;
    const bool usesIndex = mKind != kRowIdMatch && mKind != kRowIdNotMatch && mKind != kRowIdRange;
    if (usesIndex && field.IsIndexable()) indexError = field.BuildIndexIfMissing(IndexOption());
    if (!fileUser.IsOpen()) return FileGone(fileUser);

    if (indexError == 0) {
        HBPosition index;
        if (!DBIndexTree::GetIndexPosition(index, fileUser, field.GetTableKey(), mFieldSpec.GetFieldKey(),
                                           IndexKind())) {
            result.Clear();
            return 0;
        }
        const int wordless = WordlessBound(fileUser, field);
        switch (mKind) {
        case kKeyMatch:
        case kKeyNotMatch: return DoIndexMatch(fileUser, index, wordless, result, base, baseIsAll, task);
        case kKeyRange: return DoIndexRange(index, wordless, result, base, baseIsAll, task);
        case kKeyFragment: return DoIndexScan(index, result, base, baseIsAll, task);
        case kDuplicates:
            return DoIndexFindDuplicates(false, fileUser, index, wordless, result, base, baseIsAll, task);
        case kDuplicatesAfterFirst:
            return DoIndexFindDuplicates(true, fileUser, index, wordless, result, base, baseIsAll, task);
        case kPatternMatch: return DoMatch(fileUser, result, base, task);
        case kTimePattern: return DoIndexTimeScan(field, index, result, base, baseIsAll, task);
        default: return 0;
        }
    }
    if ((mFlags & kPrefilter) != 0 && usesIndex) {
        result.Copy(base);
        return 0;
    }
    switch (mKind) {
    case kKeyMatch:
    case kKeyNotMatch: return DoFindKeyMatch(fileUser, result, base, task);
    case kKeyRange: return DoFindKeyRange(fileUser, result, base, task);
    case kKeyFragment: result.Copy(base); return 0;
    case kRowIdMatch:
    case kRowIdNotMatch: return DoFindRowIdMatch(result, base);
    case kRowIdRange: return DoFindRowIdRange(fileUser, result, base, baseIsAll, task);
    case kDuplicates: return DoFindDuplicates(false, fileUser, result, base, baseIsAll, task);
    case kDuplicatesAfterFirst: return DoFindDuplicates(true, fileUser, result, base, baseIsAll, task);
    case kPatternMatch: return DoMatch(fileUser, result, base, task);
    case kTimePattern: return DoTimeScan(fileUser, field, result, base, task);
    default: return 0;
    }
}

DBError DBFinder::DoIndexTimeScan(const DBField& field, HBPosition& index, DBAbstractRidList& result,
                                  const DBAbstractRidList& base, bool baseIsAll, Task& task) const {
    result.Clear();
    if (!mTimeRegex) return 0;
    const DBDataType type = field.GetDataType();
    DBError error = 0;
    DBRidGatherer gathered;
    DBDateTimeKey key;
    key.Set(mTimeRegex->mPattern.mMin, false);
    EntryKey entry{std::in_place, 0};
    // The entry at key, or the first after it; false when there is none.
    auto seek = [&](const HBAbstractKey& at) {
        if (at.SubKeyCount() == 1 && index.Get(at) != HBPosition::kNoEntry) {
            entry = at;
            return true;
        }
        PlaceAt(index, at);
        return NextEntry(index, entry);
    };
    // What the pattern makes of the entry at: matched, passed over (with a skip ahead to
    // next when the pattern can tell one past it), or the end of the matches.
    enum class Verdict { kMatch, kPass, kSkip, kEnd };
    DBDateTimeKey next;
    auto judge = [&](const HBAbstractKey& at) {
        if (at == DBMetaTree::KNullEntry || at == DBMetaTree::KInvalidEntry || at == DBMetaTree::KTooLongEntry)
            return Verdict::kPass;
        // A date field's keys are decided from their date word, as the value would decide.
        switch (mTimeRegex->JudgeDateKey(at, next)) {
        case DBTimeRegex::kKeyMatch: return Verdict::kMatch;
        case DBTimeRegex::kKeySkip: return Verdict::kSkip;
        case DBTimeRegex::kKeyEnd: return Verdict::kEnd;
        case DBTimeRegex::kKeyUndecided: break;
        }
        DBDateTimeKey stored;
        stored = at;
        DateTime value;
        stored.Get(value);
        int failed = 0;
        const int verdict = mTimeRegex->IsMatch(value, type, failed);
        if (verdict == 0) return Verdict::kMatch;
        if (!mTimeRegex->SkipAhead(value, type, verdict, failed)) return Verdict::kEnd;
        next.Set(value, false);
        // The walk never steps back: a skip that lands at or before this entry moves on.
        return next > at ? Verdict::kSkip : Verdict::kPass;
    };
    // Along the index, the ids of a match read where the walk stands. A skip passes over
    // the entries its page shows before its place, else steps over a few of them; one that
    // would step over more leaves the walk for a search (far), and the walk starts again
    // where that lands.
    constexpr unsigned kStepsBeforeSearch = 16;
    bool skipping = false, far = false;
    unsigned passed = 0;
    auto visit = [&](const HBAbstractKey& at) {
        if (skipping) {
            if (at < next) {
                if (++passed <= kStepsBeforeSearch) return DBRidGatherer::EntryStep::kSkip;
                far = true;
                return DBRidGatherer::EntryStep::kEnd;
            }
            skipping = false;
        }
        switch (judge(at)) {
        case Verdict::kMatch: return DBRidGatherer::EntryStep::kTake;
        case Verdict::kPass: return DBRidGatherer::EntryStep::kPass;
        case Verdict::kSkip:
            skipping = true;
            passed = 0;
            return DBRidGatherer::EntryStep::kSkip;
        case Verdict::kEnd: break;
        }
        return DBRidGatherer::EntryStep::kEnd;
    };
    bool more = seek(key), byEntry = false;
    while (more && !byEntry) {
        far = skipping = false;
        switch (gathered.WalkEntries(index, entry, visit, task, &next)) {
        case DBRidGatherer::WalkEnd::kDone: more = far && seek(next); break;
        case DBRidGatherer::WalkEnd::kStopped:
            error = kStopped;
            more = false;
            break;
        case DBRidGatherer::WalkEnd::kAfter:
            // Stopped short after entry: on from there entry by entry, a pending skip
            // taken by a search.
            if (skipping) {
                more = seek(next);
            } else {
                PlaceAt(index, entry);
                more = NextEntry(index, entry);
            }
            byEntry = true;
            break;
        case DBRidGatherer::WalkEnd::kAt: byEntry = true; break;  // index still stands on it
        }
    }
    while (more) {
        if (!task.Continue(task.GetCurrentValue())) {
            error = kStopped;
            break;
        }
        const Verdict verdict = judge(entry);
        if (verdict == Verdict::kEnd) break;
        if (verdict == Verdict::kSkip) {
            more = seek(next);
        } else if (verdict == Verdict::kMatch) {
            // Queued, not read here: the walk still stands on the entry.
            gathered.AddEntry(index, entry);
            more = NextEntry(index, entry);
        } else {
            index.Get(entry);
            more = NextEntry(index, entry);
        }
    }
    gathered.OrInto(result);
    LimitToBase(result, base, baseIsAll);
    return error;
}

DBError DBFinder::DoTimeScan(const DBFileUser& user, const DBField& field, DBAbstractRidList& result,
                             const DBAbstractRidList& base, Task& task) const {
    result.Clear();
    if (!mTimeRegex) return 0;
    const DBDataType type = field.GetDataType();
    DBError error = 0, lastRead = 0;
    DBRecordCursor cursor(user, mFieldSpec.GetTableKey(), DBRow::MakeKey(KBegin));
    if (user.IsUserSpoofed())
        cursor.SetAccessFlags(short(cursor.GetAccessFlags() | DBCursor::kCursorDirectFileAccess));
    DBData value;
    DBRidListIter records(&base, true, false);
    records.GetBegin();
    HBSerialKey<9> rid{std::in_place, 0};
    while (lastRead != DBError::kFileMissing && records.NextRid(rid)) {
        cursor.Set(rid);
        DBFieldSpec spec(mFieldSpec.GetTableKey(), mFieldSpec.GetFieldKey(), 1);
        DBFieldIterator repetitions;
        repetitions.Reset(cursor, spec, field);
        DBError stepError = 0;
        for (bool present = repetitions.GetRepetition(spec, stepError); present;
             present = repetitions.GetNextRepetition(spec, stepError)) {
            lastRead = cursor.GetData(value, spec, field, 0, 0xFFFF);
            if (lastRead == DBError::kFileMissing) break;
            if (lastRead != 0 || value.IsEmpty()) continue;
            const DateTime& when = value.GetAsDateType(type);
            if (when.IsEmpty() || when.IsInvalid()) continue;
            int failed = 0;
            if (mTimeRegex->IsMatch(when, type, failed) == 0) {
                result.Add(rid);
                break;
            }
        }
        if (!task.Continue(task.GetCurrentValue())) {
            error = kStopped;
            break;
        }
    }
    if (error == 0 && lastRead == DBError::kFileMissing) error = lastRead;
    return error;
}

DBError DBFinder::DoIndexMatch(const DBFileUser& user, HBPosition& index, int wordless, DBAbstractRidList& result,
                               const DBAbstractRidList& base, bool baseIsAll, Task& task) const {
    DBError error = 0;
    result.Clear();
    DBRidGatherer gathered;
    bool found = OrEntry(index, mBeginKey, gathered);
    if (mBeginKey == DBMetaTree::KInvalidEntry && wordless >= 0) {
        // Text without words is filed under ordinary keys: the walk over the entries picks
        // them out by their weights, without reading a record.
        index.Get(DBMetaTree::KNullEntry);
        EntryKey key{std::in_place, 0};
        while (NextEntry(index, key) && key < DBMetaTree::KInvalidEntry) {
            if (IsWordless(key, wordless)) found = OrEntry(index, key, gathered) || found;
            if (!task.Continue(task.GetCurrentValue())) {
                error = kStopped;
                break;
            }
        }
    }
    gathered.OrInto(result);
    if (found) LimitToBase(result, base, baseIsAll);
    if (mBeginKey == DBMetaTree::KNullEntry && mScope == kFieldScope) {
        // The empty-value entry also lists records with an empty line among others.
        DBTempRidList candidates(user);
        candidates.Copy(result);
        error = FindEmptyTester(user, *this, result).ProcessRecords(candidates, task);
    }
    if (mKind == kKeyNotMatch) {
        DBTempRidList matched(user);
        matched.Copy(result);
        result.DiffRids(base, matched);
    }
    return error;
}

DBError DBFinder::DoIndexRange(HBPosition& index, int wordless, DBAbstractRidList& result, const DBAbstractRidList& base,
                               bool baseIsAll, Task& task) const {
    DBError error = 0;
    result.Clear();
    if (mBeginKey > mEndKey) return 0;
    DBRidGatherer gathered;
    // Text without words is invalid, which ranges leave out.
    if ((mFlags & kIncludeBegin) != 0 && !IsWordless(mBeginKey, wordless)) OrEntry(index, mBeginKey, gathered);
    PlaceAt(index, mBeginKey);
    EntryKey key{std::in_place, 0};
    // Entries come in key order: once one lies past the begin key, every later one does.
    bool pastBegin = false;
    auto verdict = [&](const HBAbstractKey& at) {
        if (!pastBegin) {
            if (at <= mBeginKey) return DBRidGatherer::EntryStep::kPass;
            pastBegin = true;
        }
        const int end = at.Compare(mEndKey);
        if (end > 0 || (end == 0 && (mFlags & kIncludeEnd) == 0)) return DBRidGatherer::EntryStep::kEnd;
        if (IsWordless(at, wordless)) return DBRidGatherer::EntryStep::kPass;
        return DBRidGatherer::EntryStep::kTake;
    };
    // The range's entries and their ids read in one walk along the index; where that walk
    // stops short, entry by entry from where it stopped.
    bool more = NextEntry(index, key), atKey = false;
    if (more) {
        switch (gathered.WalkEntries(index, key, verdict, task)) {
        case DBRidGatherer::WalkEnd::kDone: more = false; break;
        case DBRidGatherer::WalkEnd::kStopped:
            error = kStopped;
            more = false;
            break;
        case DBRidGatherer::WalkEnd::kAfter: PlaceAt(index, key); break;
        case DBRidGatherer::WalkEnd::kAt: atKey = true; break;  // index still stands on it
        }
    }
    // Entry by entry: first the entry at key when the walk handled none.
    IndexEntryWalk walk(index);
    for (; more; atKey = false) {
        if (!atKey && !walk.Next(key)) break;
        const DBRidGatherer::EntryStep step = verdict(key);
        if (step == DBRidGatherer::EntryStep::kEnd) break;
        if (step == DBRidGatherer::EntryStep::kPass) continue;
        gathered.AddEntry(index, key);
        if (!task.Continue(task.GetCurrentValue())) {
            error = kStopped;
            break;
        }
    }
    gathered.OrInto(result);
    LimitToBase(result, base, baseIsAll);
    return error;
}

DBError DBFinder::DoIndexScan(HBPosition& index, DBAbstractRidList& result, const DBAbstractRidList& base,
                              bool baseIsAll, Task& task) const {
    DBError error = 0;
    result.Clear();
    DBRidGatherer gathered;
    index.Get(DBMetaTree::KNullEntry);
    EntryKey key{std::in_place, 0};
    IndexEntryWalk walk(index);
    while (walk.Next(key)) {
        if (!(key < DBMetaTree::KInvalidEntry)) break;
        if (key.SubContains(mBeginKey)) gathered.AddEntry(index, key);
        if (!task.Continue(task.GetCurrentValue())) {
            error = kStopped;
            break;
        }
    }
    if ((mFlags & kIncludeTooLong) != 0) OrEntry(index, DBMetaTree::KTooLongEntry, gathered);
    gathered.OrInto(result);
    LimitToBase(result, base, baseIsAll);
    return error;
}

DBError DBFinder::DoIndexFindDuplicates(bool dropFirst, const DBFileUser& user, HBPosition& index, int wordless,
                                        DBAbstractRidList& result, const DBAbstractRidList& base, bool baseIsAll,
                                        Task& task) const {
    DBError error = 0;
    result.Clear();
    DBRidGatherer gathered;
    index.GetBegin();
    EntryKey key{std::in_place, 0};
    while (NextEntry(index, key)) {
        if (key == DBMetaTree::KNullEntry || key == DBMetaTree::KInvalidEntry || key == DBMetaTree::KTooLongEntry ||
            IsWordless(key, wordless))
            continue;
        DBRidList entry;
        if (entry.Initialize(index, key, false) && !entry.HasOneRid() && !entry.IsClear()) {
            HBSerialKey<9> first = DBRow::MakeKey(KBegin);
            if (dropFirst && entry.NextAfter(first, first)) {
                // The entry's own list is part of the file: the first id leaves a copy.
                DBTempRidList rest(user);
                rest.Copy(entry);
                rest.Remove(first);
                gathered.Add(rest);
            } else {
                gathered.Add(entry);
            }
        }
        if (!task.Continue(task.GetCurrentValue())) {
            error = kStopped;
            break;
        }
    }
    gathered.OrInto(result);
    LimitToBase(result, base, baseIsAll);
    return error;
}

DBError DBFinder::DoFindRowIdMatch(DBAbstractRidList& result, const DBAbstractRidList& base) const {
    const HBSerialKey<9> rid = DBRow::MakeKey(mBeginKey);
    if (mKind == kRowIdMatch) {
        result.Clear();
        if (base.IsSet(rid)) result.Add(rid);
    } else {
        result.Copy(base);
        result.Remove(rid);
    }
    return 0;
}

DBError DBFinder::DoFindRowIdRange(const DBFileUser& user, DBAbstractRidList& result, const DBAbstractRidList& base,
                                   bool baseIsAll, Task& task) const {
    result.Clear();
    const DBTableProxy* proxy = user.GetTableProxy(mFieldSpec.GetTableKey());
    const DBAbstractRidList* all = proxy ? proxy->GetMasterRecList() : nullptr;
    if (!all) return 0;
    const HBSerialKey<9> begin = DBRow::MakeKey(mBeginKey);
    const HBSerialKey<9> end = DBRow::MakeKey(mEndKey);
    // The begin id counts only when it is a record's.
    if ((mFlags & kIncludeBegin) != 0 && all->IsSet(begin)) result.Add(begin);
    DBError error = 0;
    HBSerialKey<9> rid = begin;
    while (all->NextAfter(rid, rid)) {
        const int against = rid.Compare(end);
        if (against > 0 || (against == 0 && (mFlags & kIncludeEnd) == 0)) break;
        result.Add(rid);
        if (!task.Continue(task.GetCurrentValue())) {
            error = kStopped;
            break;
        }
    }
    LimitToBase(result, base, baseIsAll);
    return error;
}

DBError DBFinder::DoFindKeyMatch(const DBFileUser& user, DBAbstractRidList& result, const DBAbstractRidList& base,
                                 Task& task) const {
    DBError error = 0;
    if (mBeginKey == DBMetaTree::KNullEntry) {
        error = FindEmptyTester(user, *this, result).ProcessRecords(base, task);
    } else {
        error = KeyMatchTester(user, *this, result).ProcessRecords(base, task);
    }
    if (mKind == kKeyNotMatch) {
        DBTempRidList matched(user);
        matched.Copy(result);
        result.DiffRids(base, matched);
    }
    return error;
}

DBError DBFinder::DoFindKeyRange(const DBFileUser& user, DBAbstractRidList& result, const DBAbstractRidList& base,
                                 Task& task) const {
    if (mBeginKey > mEndKey) {
        result.Clear();
        return 0;
    }
    return KeyRangeTester(user, *this, result).ProcessRecords(base, task);
}

DBError DBFinder::DoMatch(const DBFileUser& user, DBAbstractRidList& result, const DBAbstractRidList& base,
                          Task& task) const {
    return FindMatchTester(user, *this, result).ProcessRecords(base, task);
}

DBError DBFinder::DoFindDuplicates(bool dropFirst, const DBFileUser& user, DBAbstractRidList& result,
                                   const DBAbstractRidList& base, bool baseIsAll, Task& task) const {
    // Duplicates are judged against the whole table, as the index does, and only then
    // limited to the base.
    const DBTableProxy* proxy = user.GetTableProxy(mFieldSpec.GetTableKey());
    const DBAbstractRidList* all = proxy ? proxy->GetMasterRecList() : nullptr;
    const DBError error = DuplicateTester(dropFirst, user, *this, result).ProcessRecords(all ? *all : base, task);
    LimitToBase(result, base, baseIsAll || !all);
    return error;
}

}  // namespace Quarn
