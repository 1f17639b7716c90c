#include "DBEngine/ValueLists/DBRelatedValueListIter.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>
#include <utility>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBFieldIterator.h"
#include "DBEngine/Find/DBQuery.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sets/DBBitmap.h"
#include "DBEngine/Sets/DBFieldWalkReader.h"
#include "DBEngine/Sets/DBMetaTree.h"
#include "DBEngine/Sets/DBRelatedSet.h"
#include "DBEngine/Sets/DBStoredValueReader.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/ValueLists/DBValueList.h"
#include "DBEngine/Values/DBDataBytes.h"
#include "HBAM/Positions/HBEntryCache.h"
#include "Support/Locale/International.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextIterator.h"

namespace Quarn {

namespace {

constexpr unsigned short kWholeField = 0xFFFF;
// A record id is at most this many bytes as a key.
constexpr unsigned short kRidLimit = 10;
// The most related records whose field is read under one hold of the file's lock, and
// the farthest (in ids) the walk along the table's records steps to the next of them
// before it searches for it instead.
constexpr size_t kRecordsPerHold = 128;
constexpr uint64_t kMostStep = 8;
// The fewest values held before those met are put in order and thinned to one per key.
constexpr size_t kCompactFloor = 1024;

bool NamesLanguage(const Locale& locale) {
    const International* international = locale.GetInternational();
    return international && international->GetCountryCode() != 0;
}

// The rules a value's sort key is made with: the field's index language for a text field
// (when asked), else the value's own locale.
const International* KeyRules(const DBField& field, const DBData& value, bool indexLanguage) {
    if (indexLanguage && field.GetDataType() == kDBText)
        if (const International* language = Locale::FixedInternationals(Locale::Type(field.GetIndexLanguage())))
            return language;
    return value.GetLocale().GetInternational();
}

// Calls visit(text iterator on a value) for every non-empty value (line) of one
// repetition's value read into scratch; false when visit or the task ended the walk.
template <typename Visit>
bool VisitValues(DBData& scratch, const Locale& target, DBDataType type, Task& task, Visit& visit) {
    if (scratch.IsEmpty()) return true;
    if (NamesLanguage(target)) scratch.Translate(nullptr, type, target);
    const International* rules = scratch.GetLocale().GetInternational();
    if (!rules) return true;
    // The value's own text, read in place: visit reads no value into scratch, and takes the
    // value's units from the iterator's range where it keeps them.
    const Text& text = scratch.GetAsText();
    TextIterator values(text, *rules);
    while (values.GetNextValue()) {
        if (!task.Continue(task.mCurrent)) return false;
        if (values.ValueEnd() == TextBuffer::kNoPosition || values.ValueEnd() <= values.ValueStart()) continue;
        if (!visit(values)) return false;
    }
    return true;
}

// Calls visit(text iterator on a value) for every non-empty value (line) of every
// repetition holding data of the field in the record; stops when visit answers false.
template <typename Visit>
void EachValue(const DBRecordCursor& record, const DBFieldSpec& given, const DBField& field, DBData& scratch,
               const Locale& target, DBDataType type, Task& task, Visit visit) {
    DBFieldSpec spec = given;
    spec.SetRepetition(1);
    DBFieldIterator repetitions;
    repetitions.Reset(record, spec, field);
    DBError step = 0;
    if (!repetitions.GetRepetition(spec, step) && !repetitions.GetNextRepetition(spec, step)) return;
    for (;;) {
        if (record.GetData(scratch, spec, field, 0, kWholeField) == 0 && !VisitValues(scratch, target, type, task, visit))
            return;
        if (!repetitions.GetNextRepetition(spec, step)) return;
    }
}

// A value met while the list is gathered: where its key and text are packed, and its
// record.
struct Met {
    uint32_t key = 0;
    uint32_t text = 0;
    uint32_t length = 0;
    HBSerialKey<9> rid;
};

// A value's place in key order: the first sixteen data bytes of its key's first sub-key,
// big-endian, zeros past its end, and its place in meeting order. Keys whose leading bytes
// differ are ordered as those bytes are (a sub-key that ends is below one that goes on), so
// that most comparisons of the sort need not walk the keys.
struct MetOrder {
    uint64_t high = 0;
    uint64_t low = 0;
    uint32_t seq = 0;
};

void LeadingBytes(const unsigned char* key, MetOrder& order) {
    const unsigned length = key[0] == 0 ? 0 : std::min<unsigned>(key[1], key[0] - 1u);
    uint64_t high = 0, low = 0;
    for (unsigned i = 0; i < 8; ++i) high = (high << 8) | (i < length ? key[2 + i] : 0u);
    for (unsigned i = 8; i < 16; ++i) low = (low << 8) | (i < length ? key[2 + i] : 0u);
    order.high = high;
    order.low = low;
}

// The values met so far: the first kept in key order, each distinct and first met of its
// key, their order in keyOrder; past them those met since, in meeting order.
struct Gathered {
    std::vector<Met> met;
    std::string keys;
    std::vector<MetOrder> keyOrder;
    size_t kept = 0;
};

// The values held in key order, the first met of equal keys alone; ties of the leading
// bytes alone are compared whole.
std::vector<MetOrder> KeyOrder(const Gathered& gathered) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(gathered.keys.data());
    const std::vector<Met>& met = gathered.met;
    std::vector<MetOrder> since(met.size() - gathered.kept);
    for (size_t i = 0; i < since.size(); ++i) {
        LeadingBytes(bytes + met[gathered.kept + i].key, since[i]);
        since[i].seq = static_cast<uint32_t>(gathered.kept + i);
    }
    const auto compare = [&](const MetOrder& a, const MetOrder& b) {
        if (a.high != b.high) return a.high < b.high ? -1 : 1;
        if (a.low != b.low) return a.low < b.low ? -1 : 1;
        return HBAbstractKey::CompareRaw(bytes + met[a.seq].key, bytes + met[b.seq].key);
    };
    const auto before = [&](const MetOrder& a, const MetOrder& b) {
        const int c = compare(a, b);
        return c != 0 ? c < 0 : a.seq < b.seq;
    };
    std::sort(since.begin(), since.end(), before);
    // Those kept were met before any since: the first met of a key comes first.
    std::vector<MetOrder> merged;
    if (gathered.kept == 0) {
        merged = std::move(since);
    } else {
        merged.reserve(gathered.kept + since.size());
        std::merge(gathered.keyOrder.begin(), gathered.keyOrder.end(), since.begin(), since.end(),
                   std::back_inserter(merged), before);
    }
    size_t distinct = 0;
    for (size_t i = 0; i < merged.size(); ++i)
        if (distinct == 0 || compare(merged[i], merged[distinct - 1]) != 0) merged[distinct++] = merged[i];
    merged.resize(distinct);
    return merged;
}

// Keeps the first met of each key alone, in key order, its key and text (units in texts)
// packed again.
void Compact(Gathered& gathered, unistring& texts) {
    const std::vector<MetOrder> order = KeyOrder(gathered);
    const auto* bytes = reinterpret_cast<const unsigned char*>(gathered.keys.data());
    Gathered compact;
    compact.met.reserve(order.size());
    compact.keyOrder.reserve(order.size());
    unistring keptTexts;
    for (MetOrder at : order) {
        Met item = gathered.met[at.seq];
        const unsigned char* key = bytes + item.key;
        item.key = static_cast<uint32_t>(compact.keys.size());
        compact.keys.append(reinterpret_cast<const char*>(key), key[0] + 1u);
        const uint32_t text = static_cast<uint32_t>(keptTexts.size());
        if (item.length) keptTexts.append(std::as_const(texts).data() + item.text, item.length);
        item.text = text;
        at.seq = static_cast<uint32_t>(compact.met.size());
        compact.keyOrder.push_back(at);
        compact.met.push_back(item);
    }
    compact.kept = compact.met.size();
    gathered = std::move(compact);
    texts.swap(keptTexts);
}

bool ReadRid(HBPosition& node, const HBAbstractKey& key, HBSerialKey<9>& rid) {
    HBKey<kRidLimit> bytes{std::in_place, 0};
    if (node.Get(key, bytes, kRidLimit) != HBPosition::kValue || bytes.Length() == 0) return false;
    rid = bytes;
    return true;
}

}  // namespace

std::atomic<bool> DBRelatedValueListIter::sReadThroughCursor{false};

// ---- the packed key list ----

void DBRelatedValueListIter::KeyList::Clear() {
    mBytes.clear();
    mStarts.clear();
}

void DBRelatedValueListIter::KeyList::Add(const HBAbstractKey& key) {
    mStarts.push_back(static_cast<uint32_t>(mBytes.size()));
    mBytes.append(reinterpret_cast<const char*>(key.Bytes()), key.Length() + 1u);
}

void DBRelatedValueListIter::KeyList::At(size_t index, HBAbstractKey& key) const {
    key = reinterpret_cast<const unsigned char*>(mBytes.data() + mStarts[index]);
}

size_t DBRelatedValueListIter::KeyList::LowerBound(const HBAbstractKey& key) const {
    size_t low = 0, high = mStarts.size();
    HBKey<255> probe{std::in_place, 0};
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        At(middle, probe);
        if (probe.Compare(key) < 0)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

// ---- the shared part ----

DBRelatedValueListIter::DBRelatedValueListIter(const DBValueList& list, const DBCursor& cursor,
                                               const HBSerialKey<5>& contextTable, DBDataType type,
                                               const Locale& locale)
    : DBValueListIter(list.GetFileUser(), cursor, list.GetSeparator(), type, locale, list.GetKey()),
      mStartTable(list.GetStartTable()),
      mContextTable(contextTable),
      mPrimarySpec(list.GetPrimaryFieldSpec()),
      mPrimaryField(list.GetFileUser(), mPrimarySpec),
      mSecondarySpec(list.GetSecondaryFieldSpec()),
      mSecondaryField(list.GetFileUser(), mSecondarySpec),
      mPrimaryCursor(list.GetFileUser(), mPrimarySpec.GetTableKey(), DBRow::MakeKey(KBegin)),
      mTempNode(list.GetFileUser().GetCacheFile()) {
    mTempPos = static_cast<const HBPosition&>(mTempNode);
    mHasSecondField = mSecondarySpec.GetFieldKey() != KUnknown;
    mSecondFieldOnly = (list.GetOptions() & DBValueList::kShowSecondOnly) != 0;
}

DBRelatedValueListIter::~DBRelatedValueListIter() { mTempPos.Disassociate(); }

bool DBRelatedValueListIter::TranslatesValues() const { return NamesLanguage(mLocale); }

const Locale& DBRelatedValueListIter::GetFieldLocale() const {
    return mLocale.IsSet() ? mLocale : mFileUser->GetLocale();
}

DBDataType DBRelatedValueListIter::GetSortedType() const { return GetSortedField().GetDataType(); }

bool DBRelatedValueListIter::WriteOffset(HBPosition& node, uint32_t offset) {
    const unsigned char bytes[4] = {uint8_t(offset >> 24), uint8_t(offset >> 16), uint8_t(offset >> 8),
                                    uint8_t(offset)};
    return node.Put(KOffset, bytes, 4);
}

void DBRelatedValueListIter::ClearTree() {
    mTempPos.DeleteBelow();
    mTempPos.GetBegin();
    mKeys.Clear();
    mWalkCount = 0;
}

DBError DBRelatedValueListIter::SetupRelatedSet(DBRelatedSetPtr& set) {
    DBError result = kNoRelatedSet;
    const DBCursor* held = mCursorCopy.get();
    if (!held) return result;
    const HBSerialKey<5>& occurrence = mPrimarySpec.GetTableKey();
    // The current record is of the start occurrence's table.
    if (mStartTable == KUnknown || held->SetTableAlias(*mFileUser, mStartTable))
        return set.Reset(*held, occurrence, nullptr, nullptr, 0);
    // A portal row whose parent record is of the start occurrence's table.
    DBRelatedSetPtr portal;
    if (held->GetRelatedSet(portal) && portal) {
        const DBCursor* parent = portal->GetParentCursor();
        if (parent && parent->GetTableProxy() && parent->GetTableProxy() == mFileUser->GetTableProxy(mStartTable)) {
            mCursorCopy = parent->MakeCursor();
            mCursorCopy->SetTableAlias(*mFileUser, mStartTable);
            return set.Reset(*mCursorCopy, occurrence, nullptr, nullptr, 0);
        }
    }
    // A record of this file: through the start occurrence to its first related record.
    if (held->GetTableAliasFile() == mFileUser || held->GetTableAliasFile() == nullptr) {
        DBRelatedSetPtr start;
        if (DBError error = start.Reset(*held, mStartTable, nullptr, nullptr, 0); error != 0 || !start) return error;
        DBRecordCursor first(start);
        if (!first.Get(1)) return result;
        return set.Reset(first, occurrence, nullptr, nullptr, 0);
    }
    // A record of another file user whose context occurrence stands on the same table.
    const DBFileUser* other = held->GetTableAliasFile();
    const DBTableProxy* context = other->GetTableProxy(mContextTable);
    const DBTableProxy* start = mFileUser->GetTableProxy(mStartTable);
    if (!context || !start ||
        !(context == start || (other->GetDatabaseFile() == mFileUser->GetDatabaseFile() &&
                               context->GetTableKey() == start->GetTableKey())))
        return result;
    DBRelatedSetPtr contextSet;
    if (DBError error = contextSet.Reset(*held, mContextTable, nullptr, nullptr, 0); error != 0 || !contextSet)
        return error;
    DBRecordCursor first(contextSet);
    if (!first.Get(1) || !first.SetTableAlias(*mFileUser, mStartTable)) return result;
    return set.Reset(first, occurrence, nullptr, nullptr, 0);
}

bool DBRelatedValueListIter::FindByOffset(uint32_t index, HBAbstractKey& key) const {
    if (index >= mItemCount || index >= mKeys.Size()) return false;
    mKeys.At(index, key);
    return true;
}

void DBRelatedValueListIter::TypedValue(const Text& text, DBData& value) const {
    const DBFileUser* owner = GetSortedCursor().GetRowSet() ? GetSortedCursor().GetRowSet()->GetFileUser() : nullptr;
    if (!owner) owner = mFileUser;
    if (!TranslatesValues()) {
        value.SetAsText(text, owner, kDBText);
        return;
    }
    value.SetAsText(text, mLocale, kDBText);
    value.Translate(owner, mDataType, owner->GetLocale());
}

unsigned long DBRelatedValueListIter::FindPrefix(const Text& text, unsigned long start) const {
    unsigned long answer = start;
    if (mError.Code() != 0 || mKeys.Size() == 0) return answer;
    TypedValue(text, mScratch2);
    HBKey<255> key{std::in_place, 0};
    DBMetaTree::MakeIndexKey(key, mScratch2, GetSortedType(), KeyRules(GetSortedField(), mScratch2, !IsSecondary()));
    size_t place = mKeys.LowerBound(key);
    if (place == mKeys.Size()) place = mKeys.Size() - 1;
    const uint32_t ordinal = OrdinalOfKey(place);
    if (ordinal == 0) return 0;
    // Compared in the target locale, else (none given) in the file's.
    const International* rules = GetFieldLocale().GetInternational();
    if (!rules) rules = mFileUser->GetLocale().GetInternational();
    if (rules && GetSortedValue(ordinal, mScratch)) {
        const DBDataType type = GetSortedType() == kDBNumber ? kDBNumber : kDBText;
        answer = PrefixCompare(text, mScratch, type, *rules, mMatchAsIndex) < 0 ? ordinal - 1 : ordinal;
    }
    return answer;
}

// ---- the primary variant ----

void DBPrimaryRelatedValueListIter::GetBegin(const DBCursor& cursor, bool rebuild) {
    if (&cursor != mCursorCopy.get()) mCursorCopy = cursor.MakeCursor();
    if (!rebuild) {
        mTempPos.GetBegin();
        mWalkCount = 0;
        return;
    }
    ClearTree();
    mItems.clear();
    mTexts.clear();
    DBRelatedSetPtr set;
    mError = SetupRelatedSet(set);
    if (mError.Code() != 0 || !set) return;

    // Gathered as met, each value's key and text packed, then put in key order, the first
    // met of equal keys kept (the first occurrence in record and repetition order wins);
    // the ordinal of an item is its place in that order. The same is done whenever those
    // held have doubled since, so that they follow the distinct values.
    Gathered gathered;
    mMostHeld = 0;
    mMostHeldUnits = 0;
    mTask.Begin();
    DBRecordCursor records(set);
    HBKey<255> key{std::in_place, 0};
    const DBDataType type = mPrimaryField.GetDataType();
    HBSerialKey<9> rid;
    unistring scratch;
    const auto visit = [&](const TextIterator& values) {
        DBMetaTree::MakeSortIndexKey(key, values, type, KeyRules(mPrimaryField, mScratch, true), DBMetaTree::kValueKey,
                                     false, 0);
        Met item;
        item.key = static_cast<uint32_t>(gathered.keys.size());
        item.text = static_cast<uint32_t>(mTexts.size());
        item.rid = rid;
        gathered.keys.append(reinterpret_cast<const char*>(key.Bytes()), key.Length() + 1u);
        // The value's units as the buffer holds them, clamped to its text as Get clamps.
        const unsigned long start = values.ValueStart(), length = values.mBuffer->GetLength();
        const unsigned long count = start < length ? std::min(values.ValueEnd() - start, length - start) : 0;
        if (const unsigned short* units = count ? values.mBuffer->GetPointer(start, count) : nullptr) {
            mTexts.append(units, count);
        } else if (count) {
            values.mBuffer->Get(scratch, values.ValueStart(), count);
            mTexts.append(scratch.data(), scratch.size());
        }
        item.length = static_cast<uint32_t>(mTexts.size() - item.text);
        gathered.met.push_back(item);
        mMostHeld = std::max(mMostHeld, gathered.met.size());
        mMostHeldUnits = std::max(mMostHeldUnits, mTexts.size());
        // Many records sharing few values: what is held follows the distinct values.
        if (gathered.met.size() >= std::max(kCompactFloor, 2 * gathered.kept)) Compact(gathered, mTexts);
        return true;
    };
    // Where the related records are read from the database file itself and the field is
    // stored in them, a run of them has the field's entry read in one walk along the
    // table's records under one hold of the file's lock, in id order, rather than each
    // record searched for; each record's value is then made from those bytes through a
    // cursor set on it, with the checks its read makes, and anything the walk does not
    // give (another repetition, a long or styled value, a record the checks refuse) is
    // read through that cursor as ever. The run's ids are taken from the set first, in its
    // order, which the items' first holders follow.
    DBFieldSpec first = mPrimarySpec;
    first.SetRepetition(1);
    HBEntryCache cache;
    std::optional<DBRecordCursor> own;
    std::optional<DBFieldWalkReader> walk;
    std::optional<DBStoredValueReader> stored;
    if (!sReadThroughCursor.load(std::memory_order_relaxed) && records.ReadsDatabaseFile()) {
        own.emplace(records);
        walk.emplace(*own);
        stored.emplace(*own, first, mPrimaryField, cache);
        if (!walk->IsUsable() || !stored->IsDirect()) {
            stored.reset();
            walk.reset();
            own.reset();
        }
    }
    if (!walk) {
        while (mTask.Continue(mTask.mCurrent) && records.GetNext()) {
            rid = records.GetRowKey();
            EachValue(records, mPrimarySpec, mPrimaryField, mScratch, mLocale, mDataType, mTask, visit);
        }
    } else {
        // Ids of a related set lie close together but need not come in id order: those far
        // apart are searched for under the hold rather than stepped to.
        walk->SetSearchGap(kMostStep);
        constexpr uint32_t kNotTaken = 0xFFFFFFFFu;
        std::vector<HBSerialKey<9>> run;
        std::vector<uint64_t> ids;
        std::vector<uint32_t> order;
        std::vector<std::pair<uint32_t, uint32_t>> taken;  // per record: its bytes in runBytes, or kNotTaken
        std::vector<unsigned char> runBytes;
        unsigned char bytes[DBFieldWalkReader::kShort];
        for (bool more = true; more;) {
            run.clear();
            ids.clear();
            while (run.size() < kRecordsPerHold && (more = mTask.Continue(mTask.mCurrent) && records.GetNext())) {
                run.push_back(records.GetRowKey());
                uint64_t id = 0;
                ids.push_back(DBBitmap::RidValue(run.back(), id) ? id : 0);
            }
            if (run.empty()) break;
            taken.assign(run.size(), {kNotTaken, 0});
            runBytes.clear();
            if (own->ReadsDatabaseFile()) {
                order.resize(run.size());
                for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
                std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return ids[a] < ids[b]; });
                for (const uint32_t i : order) {
                    uint32_t size = 0;
                    if (ids[i] == 0 || walk->Read(run[i], stored->GetKey(), bytes, size) != DBFieldWalkReader::kWhole)
                        continue;
                    taken[i] = {uint32_t(runBytes.size()), size};
                    runBytes.insert(runBytes.end(), bytes, bytes + size);
                }
                walk->Let();
            }
            for (size_t i = 0; i < run.size(); ++i) {
                rid = run[i];
                own->Set(rid);
                if (const auto& [at, size] = taken[i]; at != kNotTaken) {
                    DBError error = 0;
                    const unsigned char* given = nullptr;
                    uint32_t givenSize = 0;
                    const DBFileUser* user = nullptr;
                    if (stored->ReadGiven(mScratch, error, given, givenSize, user, runBytes.data() + at, size) ==
                            DBStoredValueReader::kBytes &&
                        LoadStoredBytes(mScratch, *user, given, givenSize, type) == 0) {
                        VisitValues(mScratch, mLocale, mDataType, mTask, visit);
                        continue;
                    }
                }
                EachValue(*own, mPrimarySpec, mPrimaryField, mScratch, mLocale, mDataType, mTask, visit);
            }
        }
    }
    mTask.End();
    // The texts of those met since the last thinning are left where they are: no more than
    // the thinning bounds.
    const std::vector<MetOrder> order = KeyOrder(gathered);
    const auto* bytes = reinterpret_cast<const unsigned char*>(gathered.keys.data());
    mItems.reserve(order.size());
    for (const MetOrder& at : order) {
        const Met& item = gathered.met[at.seq];
        key = bytes + item.key;
        mKeys.Add(key);
        mItems.push_back({item.text, item.length, item.rid});
    }
    mItemCount = static_cast<uint32_t>(mItems.size());
}

bool DBPrimaryRelatedValueListIter::ReadItem(size_t index, DBData& value) const {
    if (index >= mItems.size()) return false;
    const Item& item = mItems[index];
    mPrimaryCursor.Set(item.rid);
    value.SetAsText(mTexts.data() + item.text, item.length, mLocale, mDataType);
    return true;
}

bool DBPrimaryRelatedValueListIter::GetNextPrimary(DBData& value) {
    if (mError.Code() != 0) return false;
    HBKey<255> key{std::in_place, 0};
    if (!FindByOffset(mWalkCount, key)) return false;
    return ReadItem(mWalkCount++, value);
}

bool DBPrimaryRelatedValueListIter::GetNext(DBData& display, DBData& value) {
    const bool got = GetNextPrimary(value);
    display = value;
    if (got) AppendSecondaryValue(display);
    return got;
}

bool DBPrimaryRelatedValueListIter::GetPrimaryValue(unsigned long position, DBData& value) const {
    HBKey<255> key{std::in_place, 0};
    if (mError.Code() != 0 || position > UINT32_MAX || !FindByOffset(uint32_t(position), key)) return false;
    return ReadItem(position, value);
}

bool DBPrimaryRelatedValueListIter::GetValue(unsigned long position, DBData& display) const {
    if (!GetPrimaryValue(position, display)) return false;
    AppendSecondaryValue(display);
    return true;
}

bool DBPrimaryRelatedValueListIter::GetSecondaryValue(DBData& second) const {
    if (!mHasSecondField) return false;
    if (mPrimaryCursor.GetData(second, mSecondarySpec, mSecondaryField, 0, kWholeField) != 0) return false;
    if (TranslatesValues()) second.Translate(nullptr, mSecondaryField.GetDataType(), mLocale);
    return true;
}

// ---- the secondary variant ----

DBSecondaryRelatedValueListIter::DBSecondaryRelatedValueListIter(const DBValueList& list, const DBCursor& cursor,
                                                                 const HBSerialKey<5>& contextTable,
                                                                 DBDataType type, const Locale& locale)
    : DBRelatedValueListIter(list, cursor, contextTable, type, locale),
      mSecondaryCursor(list.GetFileUser(), mSecondarySpec.GetTableKey(), DBRow::MakeKey(KBegin)) {
    mSecondaryRowKey = KBegin;
}

DBSecondaryRelatedValueListIter::~DBSecondaryRelatedValueListIter() { mInnerPos.Disassociate(); }

void DBSecondaryRelatedValueListIter::AddRecordPairs(const DBRecordCursor& record, HBKey<255>& inner) {
    const HBSerialKey<9> firstRow = record.GetRowKey();
    HBKey<255> outer{std::in_place, 0};
    const DBDataType secondType = mSecondaryField.GetDataType();
    const auto add = [&](const DBRecordCursor& holder) {
        const HBSerialKey<9> secondRow = holder.GetRowKey();
        EachValue(holder, mSecondarySpec, mSecondaryField, mScratch2, mLocale, secondType, mTask,
                  [&](const TextIterator& values) {
                      DBMetaTree::MakeSortIndexKey(outer, values, secondType, mScratch2.GetLocale().GetInternational(),
                                                   DBMetaTree::kValueKey, false, 0);
                      // Outer and inner key together stay within the bound: the inner key is
                      // cut for this record's remaining values.
                      if (int(outer.Bytes()[0]) + int(inner.Bytes()[0]) > kMaxPairKeyLength) {
                          const int length = kMaxPairKeyLength - int(outer.Bytes()[0]);
                          if (length < 2) {
                              inner = KBegin;
                          } else {
                              unsigned char* bytes = inner.Bytes();
                              bytes[0] = uint8_t(length);
                              bytes[1] = uint8_t(length - 1);
                          }
                      }
                      // Made when missing, reused (not emptied) when there.
                      HBPosition outerNode, innerNode;
                      if ((!outerNode.GetAnchor(mTempPos, outer) && !outerNode.PutAnchor(mTempPos, outer)) ||
                          (!innerNode.GetAnchor(outerNode, inner) && !innerNode.PutAnchor(outerNode, inner)) ||
                          !innerNode.Put(KRowKey, firstRow) || !innerNode.Put(KSecondaryRowKey, secondRow))
                          return false;
                      return true;
                  });
    };
    if (mSecondarySpec.GetTableKey() == mPrimarySpec.GetTableKey()) {
        add(record);
        return;
    }
    DBRelatedSetPtr related;
    if (related.Reset(record, mSecondarySpec.GetTableKey(), nullptr, nullptr, 0) != 0 || !related) return;
    DBRecordCursor holders(related);
    while (mTask.Continue(mTask.mCurrent) && holders.GetNext()) add(holders);
}

void DBSecondaryRelatedValueListIter::GetBegin(const DBCursor& cursor, bool rebuild) {
    if (&cursor != mCursorCopy.get()) mCursorCopy = cursor.MakeCursor();
    mInnerPos.Disassociate();
    if (!rebuild) {
        mTempPos.GetBegin();
        mWalkCount = 0;
        return;
    }
    ClearTree();
    mInnerKeys.Clear();
    mOuterOf.clear();
    mOuterFirst.clear();
    DBRelatedSetPtr set;
    mError = SetupRelatedSet(set);
    if (mError.Code() != 0 || !set) return;

    mTask.Begin();
    DBRecordCursor records(set);
    HBKey<255> inner{std::in_place, 0};
    while (mTask.Continue(mTask.mCurrent) && records.GetNext()) {
        if (records.GetData(mScratch, mPrimarySpec, mPrimaryField, 0, kWholeField) != 0) continue;
        if (TranslatesValues()) mScratch.Translate(nullptr, mDataType, mLocale);
        inner = KUnknown;
        if (const International* rules = mScratch.GetLocale().GetInternational()) {
            const Text text(mScratch.GetAsText());
            TextIterator values(text, *rules);
            Text first;
            if (values.GetNextValue() && values.GetValue(first) && first.GetLength() != 0)
                DBMetaTree::MakeSortIndexKey(inner, values, mPrimaryField.GetDataType(), rules, DBMetaTree::kValueKey,
                                             false, 0);
        }
        AddRecordPairs(records, inner);
    }
    mTask.End();
    // Number the inner nodes, outer node by outer node.
    mTempPos.GetBegin();
    uint32_t ordinal = 0;
    HBKey<255> outer{std::in_place, 0};
    unsigned char unused[1];
    uint32_t size = 0;
    while (mTempPos.GetNext(outer, unused, size, 1) == HBPosition::kNode) {
        HBPosition outerNode;
        if (!outerNode.GetAnchor(mTempPos, outer)) break;
        mKeys.Add(outer);
        mOuterFirst.push_back(ordinal);
        outerNode.GetBegin();
        while (outerNode.GetNext(inner, unused, size, 1) == HBPosition::kNode) {
            HBPosition innerNode;
            if (!innerNode.GetAnchor(outerNode, inner) || !WriteOffset(innerNode, ordinal)) break;
            mInnerKeys.Add(inner);
            mOuterOf.push_back(static_cast<uint32_t>(mKeys.Size() - 1));
            ++ordinal;
        }
    }
    mItemCount = ordinal;
    mTempPos.GetBegin();
}

uint32_t DBSecondaryRelatedValueListIter::OrdinalOfKey(size_t place) const {
    return place < mOuterFirst.size() ? mOuterFirst[place] : 0;
}

bool DBSecondaryRelatedValueListIter::FindByOffset(uint32_t index, HBAbstractKey& outer, HBAbstractKey& inner) const {
    if (index >= mItemCount || index >= mInnerKeys.Size()) return false;
    mKeys.At(mOuterOf[index], outer);
    mInnerKeys.At(index, inner);
    return true;
}

bool DBSecondaryRelatedValueListIter::TakeInner(uint32_t index) const {
    HBKey<255> inner{std::in_place, 0};
    if (!FindByOffset(index, mOuterKey, inner)) return false;
    HBPosition outerNode, innerNode;
    HBSerialKey<9> firstRow{std::in_place, 0};
    if (!outerNode.GetAnchor(mTempPos, mOuterKey) || !innerNode.GetAnchor(outerNode, inner) ||
        !ReadRid(innerNode, KRowKey, firstRow) || !ReadRid(innerNode, KSecondaryRowKey, mSecondaryRowKey))
        return false;
    mPrimaryCursor.Set(firstRow);
    return true;
}

bool DBSecondaryRelatedValueListIter::ReadFirst(DBData& value) const {
    if (mPrimaryCursor.GetData(value, mPrimarySpec, mPrimaryField, 0, kWholeField) != 0) return false;
    if (TranslatesValues()) value.Translate(nullptr, mDataType, mLocale);
    return true;
}

bool DBSecondaryRelatedValueListIter::ReadSecond(DBData& value) const {
    mSecondaryCursor.Set(mSecondaryRowKey);
    Text text;
    unsigned long start = 0, length = 0;
    if (!DBQuery::FindValue(mSecondaryCursor, mOuterKey, mSecondarySpec, mSecondaryField, text, start, length,
                            mLocale, nullptr))
        return false;
    value.SetAsText(text, GetFieldLocale(), mSecondaryField.GetDataType());
    return true;
}

bool DBSecondaryRelatedValueListIter::Compose(DBData& display, const DBData& value) const {
    if (!ReadSecond(mScratch4)) return false;
    const Text second(mScratch4.GetAsText());
    if (mSecondFieldOnly) {
        display.SetAsText(second, mScratch4.GetLocale(), kDBText);
        return true;
    }
    Text joined(value.GetAsText());
    joined.Append(mSeparator.c_str(), mSeparator.size());
    joined.Append(second);
    display.SetAsText(joined, value.GetLocale(), value.GetDataType());
    return true;
}

bool DBSecondaryRelatedValueListIter::GetNextPrimary(DBData& value) {
    if (mError.Code() != 0 || !TakeInner(mWalkCount)) return false;
    ++mWalkCount;
    return ReadFirst(value);
}

bool DBSecondaryRelatedValueListIter::GetNext(DBData& display, DBData& value) {
    if (mError.Code() != 0 || !TakeInner(mWalkCount)) return false;
    ++mWalkCount;
    ReadFirst(value);
    return Compose(display, value);
}

bool DBSecondaryRelatedValueListIter::GetPrimaryValue(unsigned long position, DBData& value) const {
    if (mError.Code() != 0 || position > UINT32_MAX || !TakeInner(uint32_t(position))) return false;
    return ReadFirst(value);
}

bool DBSecondaryRelatedValueListIter::GetValue(unsigned long position, DBData& display) const {
    if (mError.Code() != 0 || position > UINT32_MAX || !TakeInner(uint32_t(position))) return false;
    ReadFirst(display);
    const DBData value(display);
    return Compose(display, value);
}

bool DBSecondaryRelatedValueListIter::GetSortedValue(unsigned long position, DBData& value) const {
    if (mError.Code() != 0 || position > UINT32_MAX || !TakeInner(uint32_t(position))) return false;
    const bool found = ReadSecond(value);
    value.SetLocale(GetFieldLocale());
    return found;
}

bool DBSecondaryRelatedValueListIter::GetSecondaryValue(DBData& second) const {
    const bool found = ReadSecond(second);
    second.SetLocale(GetFieldLocale());
    return found;
}

}  // namespace Quarn
