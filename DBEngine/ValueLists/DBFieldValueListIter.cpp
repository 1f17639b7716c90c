#include "DBEngine/ValueLists/DBFieldValueListIter.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <optional>

#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Cursors/DBFieldIterator.h"
#include "DBEngine/Find/DBQuery.h"
#include "DBEngine/Schema/DBAccess.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sets/DBIndexSet.h"
#include "DBEngine/Sets/DBIndexTree.h"
#include "DBEngine/Sets/DBFieldWalkReader.h"
#include "DBEngine/Sets/DBMetaTree.h"
#include "DBEngine/Sets/DBSortKeyMakers.h"
#include "DBEngine/Sets/DBStoredValueReader.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/ValueLists/DBValueList.h"
#include "DBEngine/Values/DBDataBytes.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Positions/HBEntryCache.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Locale/International.h"
#include "Support/Text/SCSU.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextIterator.h"

namespace Quarn {

namespace {

const unsigned short kUnknownValue[1] = {u'?'};
constexpr unsigned short kWholeField = 0xFFFF;
// A read whose file is not there: no later repetition can be read either.
constexpr int kFileMissing = 100;
// The most entries a walk reads ahead at a time, with their first records, and the most
// of them one read of the index gives. Many are read ahead, so that their first records,
// read in id order, lie a few ids apart and are stepped to along the table's records
// rather than each searched for; and each batch walks along most of a large table's
// pages, so that fewer batches read fewer pages.
constexpr size_t kMostHeads = 524288;
constexpr size_t kHeadsPerRead = 1024;
static_assert(kMostHeads <= (size_t(1) << DBFieldValueListIter::kPlaceBits), "a head's place fits its packed word");
// The widest mean gap between the ids of a batch's first records that are read ahead in
// id order (SpellHeadsAhead): about half a page of small records.
constexpr uint64_t kMostGap = 32;
// The farthest the walk along the table's records steps to the next head's record (in ids)
// before it searches for it instead (a skip along a page of small records, and the step
// to the next page, cost a small part of a search from the records' node), and the most
// heads' records read under one hold.
constexpr uint64_t kMostStep = 128;
constexpr size_t kHeadsPerHold = 128;
// How many heads ahead the passes over a batch ask for what they will read or write out of
// their order (a batch is larger than the caches).
constexpr size_t kAhead = 16;
// The batch from which a walk's items are given room for all of the index's entries, and
// the most items given room so.
constexpr size_t kLongWalk = 32768;
constexpr size_t kMostRows = size_t(1) << 22;

// The locale a field's values are produced in: its index language for text, else the
// locale of its file user.
Locale ValueLocale(const DBField& field, DBDataType type, const DBFileUser& fileUser) {
    if (type == kDBText) return Locale(Locale::Type(field.GetIndexLanguage()));
    return fileUser.GetLocale();
}

// The rules the field's value index keys its entries with.
const International* IndexLanguage(const DBField& field, const DBFileUser& fileUser) {
    const International* language = nullptr;
    if (field.GetDataType() == kDBText) language = Locale::FixedInternationals(Locale::Type(field.GetIndexLanguage()));
    if (!language) language = fileUser.GetLocale().GetInternational();
    return language;
}

// What a pair shows: the second value alone, or the first and the second joined by the
// separator, in the first value's locale and type. The display may be the first value.
void ShowPair(DBData& display, const DBData& first, const DBData& second, bool secondOnly,
              const unistring& separator) {
    const Text secondText(second.GetAsText());
    if (secondOnly) {
        display.SetAsText(secondText, second.GetLocale(), kDBText);
        return;
    }
    Text joined(first.GetAsText());
    joined.Append(separator.c_str(), separator.size());
    joined.Append(secondText);
    display.SetAsText(joined, first.GetLocale(), first.GetDataType());
}

// Whether a text is its units alone, as a text set from them is: no styles, no selection
// or font context of its own. Such a text is kept as its units.
bool IsPlain(const Text& text) {
    static const Text plain;
    return text.GetCharacterStyleBuffer().GetRunCount() == 0 && text.GetCharacterStyleBuffer().GetStyleCount() == 0 &&
           text.GetParagraphStyleBuffer().GetRunCount() == 0 && text.GetParagraphStyleBuffer().GetStyleCount() == 0 &&
           text.GetSelectionStart() == plain.GetSelectionStart() && text.GetSelectionEnd() == plain.GetSelectionEnd() &&
           text.GetFontContext() == plain.GetFontContext();
}

// An empty key of the longest storage, its bytes past the count left unwritten: filling
// all of them cost a walk's item more than taking its entry.
struct EmptyKey : HBKey<255> {
    EmptyKey() { mKeyString[0] = 0; }
    using HBKey<255>::operator=;
};

// Whether two raw keys (count byte first) are the same bytes.
bool SameKeyBytes(const unsigned char* a, const unsigned char* b) {
    return a[0] == b[0] && std::memcmp(a + 1, b + 1, a[0]) == 0;
}

void SetUnknown(DBData& value, const Locale& locale) {
    value.SetAsText(kUnknownValue, 1, locale, kDBText);
}

}  // namespace

std::atomic<bool> DBFieldValueListIter::sSpellThroughCursor{false};

// Packed (id, place) words given in place order, sorted into id order: a few by comparison
// (the words are distinct, so their order is that of the pairs), many by their ids' digits
// from the lowest, each pass keeping the order of equal digits, so that equal ids keep their
// places' order.
void DBFieldValueListIter::SortPackedByIdThenPlace(std::vector<uint64_t>& words, std::vector<uint64_t>& other) {
    constexpr size_t kFewest = 1024;
    constexpr unsigned kBits = 11;
    constexpr size_t kBuckets = size_t(1) << kBits;
    if (words.size() < kFewest) {
        std::sort(words.begin(), words.end());
        return;
    }
    uint64_t most = 0;
    for (const uint64_t word : words) most |= word;
    other.resize(words.size());
    std::vector<uint32_t> counts(kBuckets);
    for (unsigned shift = kPlaceBits; shift < 64 && (most >> shift) != 0; shift += kBits) {
        std::fill(counts.begin(), counts.end(), 0u);
        for (const uint64_t word : words) ++counts[(word >> shift) & (kBuckets - 1)];
        uint32_t at = 0;
        for (uint32_t& c : counts) {
            const uint32_t n = c;
            c = at;
            at += n;
        }
        for (const uint64_t word : words) other[counts[(word >> shift) & (kBuckets - 1)]++] = word;
        words.swap(other);
    }
}

DBFieldValueListIter::DBFieldValueListIter(const DBValueList& list, const DBCursor& cursor, DBDataType type,
                                           const Locale& locale)
    : DBValueListIter(list.GetFileUser(), cursor, list.GetSeparator(), type, locale, list.GetKey()),
      mPrimarySpec(list.GetPrimaryFieldSpec()),
      mPrimaryField(list.GetFileUser(), mPrimarySpec),
      mFieldLocale(ValueLocale(mPrimaryField, mPrimaryField.GetDataType(), list.GetFileUser())),
      mSecondarySpec(list.GetSecondaryFieldSpec()),
      mSecondaryField(list.GetFileUser(), mSecondarySpec) {
    mHasSecondField = mSecondarySpec.GetFieldKey() != KUnknown;
    mSecondFieldOnly = (list.GetOptions() & DBValueList::kShowSecondOnly) != 0;
}

DBFieldValueListIter::~DBFieldValueListIter() = default;

bool DBFieldValueListIter::TranslatesValues() const {
    const International* international = mLocale.GetInternational();
    return international && international->GetCountryCode() != 0;
}

DBDataType DBFieldValueListIter::GetSortedType() const { return GetSortedField().GetDataType(); }

int DBFieldValueListIter::ViewLevel() const {
    // A field the user may not view shows in no record.
    if (GetSortedField().GetAccessLevel() <= 1) return 0;
    const DBTableProxy* proxy = mFileUser->GetTableProxy(GetSortedFieldSpec().GetTableKey());
    if (!proxy) return 0;
    const RefCountedObjPtr<DBAccess> access = proxy->GetTableAccess();
    return access ? access->GetRowAccessLevel(DBAccess::kView) : 0;
}

DBError DBFieldValueListIter::BuildIndex() {
    const DBError error = GetSortedField().BuildIndexIfMissing(DBField::kIndexKind0);
    mError = Error(error.Code());
    return error;
}

DBError DBFieldValueListIter::CreateFieldCursor(bool setLevels) const {
    if (mIndexCursor) return 0;
    const DBFieldSpec& spec = GetSortedFieldSpec();
    DBIndexSetPtr set;
    const DBError error = set.Reset(*mFileUser, spec.GetTableKey(), spec.GetFieldKey());
    if (error != 0 || !set) {
        const DBError failure = error != 0 ? error : DBError(DBIndexSet::kNoIndex);
        // The error is the iterator's, whichever read met it.
        const_cast<DBFieldValueListIter*>(this)->mError = failure;
        return failure;
    }
    mIndexCursor = std::make_unique<DBIndexCursor>(set);
    mIndexCursor->SetFlavor(0);
    mIndexCursor->SetTableAlias(*mFileUser, spec.GetTableKey());
    if (setLevels) mIndexCursor->SetEntrySteps(true);
    return 0;
}

void DBFieldValueListIter::GetBegin(const DBCursor& cursor, bool) {
    if (mError.Code() != 1) {
        BuildIndex();
        if (mError.Code() == 0) {
            if (&cursor != mCursorCopy.get()) mCursorCopy = cursor.MakeCursor();
            if (CreateFieldCursor(true) == 0) {
                mIndexCursor->SetEntrySteps(true);
                mIndexCursor->Set(DBRow::MakeKey(KBegin));
            }
        }
    }
    mRows.clear();
    mEntryKeys.clear();
    mHeads.clear();
}

void DBFieldValueListIter::AddRow(const DBRow& row, const HBAbstractKey& entry) const { AddRow(row, entry.Bytes()); }

void DBFieldValueListIter::AddRow(const DBRow& row, const unsigned char* entry) const {
    // Made in place, without a path: a new row has none to drop.
    RowAndValue& item = mRows.emplace_back();
    item.mRow = StoredRow::Of(row);
    item.mKeyStart = static_cast<uint32_t>(mEntryKeys.size());
    mEntryKeys.append(reinterpret_cast<const char*>(entry), entry[0] + 1u);
}

void DBFieldValueListIter::GetEntryKey(size_t index, HBAbstractKey& key) const {
    key = reinterpret_cast<const unsigned char*>(mEntryKeys.data() + mRows[index].mKeyStart);
}

bool DBFieldValueListIter::ResumeAfter(size_t index) const {
    HBKey<255> entry{std::in_place, 0};
    GetEntryKey(index, entry);
    mIndexCursor->SetEntrySteps(true);
    return mIndexCursor->GetByEntryKey(entry, true) == 0;
}

bool DBFieldValueListIter::FindEntryValue(const HBAbstractKey& entry, const DBFieldSpec& spec, const DBField& field,
                                          DBData& value, const Locale& locale) const {
    if (!SpellEntryValue(entry, spec, field, locale)) return false;
    value.SetAsText(mSpellText, locale, field.GetDataType());
    return true;
}

bool DBFieldValueListIter::SpellEntryValue(const HBAbstractKey& entry, const DBFieldSpec& spec, const DBField& field,
                                           const Locale& locale) const {
    // The values (lines) of the record's repetitions that hold data, from the first, keyed
    // in the index's language as the index keys them: the first with the entry's key
    // spells the item. The same answer as the query engine's FindValue, read into the
    // iterator's own buffers so that an item costs no allocation of its own.
    DBFieldSpec at = spec;
    at.SetRepetition(1);
    DBFieldIterator repetitions;  // holds a place in the record: never kept past the read
    bool stepping = false;        // set up only when the first repetition does not spell it
    for (;;) {
        const DBError error = mIndexCursor->GetData(mSpellData, at, field, 0, 0);
        if (error == kFileMissing) return false;
        if (error == 0 && SpellsEntry(entry, field, locale)) return true;
        DBError step = 0;
        if (!stepping) {
            repetitions.Reset(*mIndexCursor, at, field);
            stepping = true;
        }
        if (!repetitions.GetNextRepetition(at, step)) return false;
    }
}

bool DBFieldValueListIter::SpellsEntry(const HBAbstractKey& entry, const DBField& field, const Locale& locale) const {
    if (mSpellData.IsEmpty()) return false;
    const International* language = Locale::FixedInternationals(Locale::Type(field.GetIndexLanguage()));
    HBKey<255> key{std::in_place, 0};
    mSpellData.Translate(nullptr, field.GetDataType(), locale);
    TextIterator values(mSpellData.GetAsText(), mSpellData.GetLocale());
    while (values.GetNextValue()) {
        if (!values.GetValue(mSpellText)) continue;
        DBMetaTree::MakeSortIndexKey(key, values, field.GetDataType(), language, DBMetaTree::kValueKey, false, 0);
        if (key == entry) return true;
    }
    return false;
}

namespace {

bool SameRow(const DBRow& a, const DBRow& b) {
    if (!(a.mKey == b.mKey && a.mOffset == b.mOffset && a.mMinLevel == b.mMinLevel && a.mMaxLevel == b.mMaxLevel &&
          a.mFlavor == b.mFlavor && a.mPath.HasPath() == b.mPath.HasPath()))
        return false;
    if (!a.mPath.HasPath()) return true;
    // A path is an index's kind and an entry's key, longer than the byte by byte compare
    // of keys suits.
    const unsigned char* x = a.mPath.GetBinPath().Bytes();
    const unsigned char* y = b.mPath.GetBinPath().Bytes();
    return SameKeyBytes(x, y);
}

}  // namespace

bool DBFieldValueListIter::StepEntry() {
    if (mEntryBatches && TakeEntryHead()) {
        mTakenHead = mHeadAt - 1;
        return true;
    }
    mTakenHead = size_t(-1);
    return mIndexCursor->GetNext();
}

namespace {

// An entry's path below its index: the kind's sub-key, then the entry's, as a Concat of the
// two makes it; false where they do not fit. The entry's key is read where it lies (count
// byte first), a packed head's without a copy of its own.
bool EntryPath(HBAbstractKey& path, int kind, const unsigned char* entry) {
    const HBKey<2> kindKey = DBIndexTree::KindKey(kind);
    const unsigned kindLength = kindKey.Length(), entryLength = entry[0];
    if (kindLength + entryLength > 255) return false;
    unsigned char* to = path.Bytes();
    to[0] = static_cast<unsigned char>(kindLength + entryLength);
    std::memcpy(to + 1, kindKey.Bytes() + 1, kindLength);
    std::memcpy(to + 1 + kindLength, entry + 1, entryLength);
    return true;
}

}  // namespace

bool DBFieldValueListIter::HeadRow(const DBRow& base, int kind, const unsigned char* entry, uint64_t first,
                                   DBRow& row) {
    EmptyKey path;
    if (!EntryPath(path, kind, entry)) return false;
    // The row's fields set one by one, the record and the path in place: a copy of the
    // base would copy its path, and SetKey drop the row's, each made again at once.
    row.mKey = HBSerialKey<9>(first);
    row.mOffset = 0;
    row.mPath.SetBinPath(path);
    row.mMinLevel = base.mMinLevel;
    row.mMaxLevel = base.mMaxLevel;
    row.mFlavor = base.mFlavor;
    return true;
}

bool DBFieldValueListIter::StampReads(ReadStamp& stamp) const {
    const DBTableProxy* proxy = mIndexCursor->GetTableProxy();
    const DBFileUser* user = proxy ? &proxy->GetFileUser() : nullptr;
    const HBFile* file = user ? user->GetDatabaseStorage() : nullptr;
    if (!file || !file->IsLocal()) return false;
    const HBFile* temp = user->GetTempFile();
    stamp.mFile = file->GetChangeCount();
    stamp.mTemp = temp ? temp->GetChangeCount() : 0;
    stamp.mTable = proxy->GetChangeCount();
    stamp.mProxy = proxy;
    stamp.mFilePtr = file;
    stamp.mTempPtr = temp;
    return true;
}

bool DBFieldValueListIter::SpellStampHolds() const {
    // The proxy and the files the stamp was taken from asked for their counts alone: a file
    // user's temporary file, once made, is its own for the user's life, so it is not asked
    // for again (that takes the user's lock). Anything else is stamped again in full.
    const ReadStamp& was = mSpellStamp;
    const DBTableProxy* proxy = mIndexCursor->GetTableProxy();
    if (proxy && proxy == was.mProxy && was.mTempPtr) {
        const HBFile* file = proxy->GetFileUser().GetDatabaseStorage();
        if (file == was.mFilePtr)
            return file->GetChangeCount() == was.mFile && was.mTempPtr->GetChangeCount() == was.mTemp &&
                   proxy->GetChangeCount() == was.mTable;
    }
    ReadStamp now;
    return StampReads(now) && now == was;
}

void DBFieldValueListIter::SpellHeadsAhead() {
    // The heads' records lie in the order of their values, scattered through the table: read
    // in id order, each is reached from the one before it, mostly on the same page or the
    // next, rather than by a search from the top of the file. Where the cursor reads the
    // database file itself, the field's entry of a run of them is read in one walk along
    // the table's records under one hold (records far apart searched for from the table's
    // records under it), and each record's value then made from those bytes with the
    // cursor's checks, as its read would make it; anything the walk does not give is read
    // through the cursor as the walk reads it, under the same access. What they spell
    // counts only while nothing is written (mSpellStamp).
    mSpellFrom = mTakenHead;
    const size_t count = mHeads.size() - mSpellFrom;
    mSpelled.assign(count, 0);
    mSpellings.assign(count, {0, 0});
    mSpelledUnits.clear();
    if (count < 2 || !StampReads(mSpellStamp)) return;
    // Id order, heads of one record in entry order: sorted as packed (id, place) words, so
    // that the sort reads no head. Heads of ids too large to pack (none a file's serial
    // ids reach) are read the usual way.
    // The working lists are the iterator's, kept from batch to batch: each batch reuses
    // the memory the one before it touched rather than asking for its own.
    std::vector<uint64_t>& byId = mById;
    byId.resize(count);
    uint64_t largest = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint64_t id = mHeads.First(mSpellFrom + i);
        largest = std::max(largest, id);
        byId[i] = PackIdAndPlace(id, static_cast<uint32_t>(i));
    }
    if (largest > kMostPackedId) return;
    SortPackedByIdThenPlace(byId, mSortScratch);
    // The reads' checks, made anew for each read-ahead: those that look at no record once
    // for it, the record's own as each head's record is read (or once the cursor stands on
    // it, for a plain value taken from the walk's bytes).
    mHeadChecks.reset();
    mHeadCache = std::make_unique<HBEntryCache>();
    mHeadSpec = mPrimarySpec;
    mHeadSpec.SetRepetition(1);
    std::optional<DBFieldWalkReader> walk;
    if (mIndexCursor->ReadsDatabaseFile() && !sSpellThroughCursor.load(std::memory_order_relaxed)) {
        walk.emplace(*mIndexCursor);
        mHeadChecks = std::make_unique<DBStoredValueReader>(*mIndexCursor, mHeadSpec, mPrimaryField, *mHeadCache, true);
        if (!walk->IsUsable() || !mHeadChecks->IsDirect()) {
            walk.reset();
            mHeadChecks.reset();
        }
    }
    DBStoredValueReader* const stored = mHeadChecks.get();
    // Through the cursor only where they lie close together: ids scattered thinner than a
    // few a page are each reached by a search from the top however they are ordered, and
    // are read as the walk meets them.
    const uint64_t span = PackedId(byId.back()) - PackedId(byId.front());
    if (!walk && span / count > kMostGap) return;
    if (walk) walk->SetSearchGap(kMostStep);
    const DBRow here = mIndexCursor->GetRow();
    const int kind = here.mFlavor >= 0 && here.mFlavor < DBIndexTree::kKinds ? here.mFlavor : 0;
    DBRow row = here;
    HBKey<255> path{std::in_place, 0}, entry{std::in_place, 0}, key{std::in_place, 0};
    // The head that is the null entry, which spells nothing, if any: the entries of an
    // index are distinct, so one head at most. Told in one pass along the packed keys, in
    // their order, so that the passes in id order read no key, and ask no table of flags
    // a head in the order of their ids either.
    constexpr uint32_t kNoHead = 0xFFFFFFFFu;
    uint32_t nullHead = kNoHead;
    const unsigned char* const nullEntry = DBMetaTree::KNullEntry.Bytes();
    for (size_t i = 0; i < count && nullHead == kNoHead; ++i)
        if (SameKeyBytes(mHeads.Entry(mSpellFrom + i), nullEntry)) nullHead = static_cast<uint32_t>(i);
    // Places the cursor on head i's first record on its entry's path (the row HeadRow
    // makes, with only the record and the path changed from head to head), entry the head's.
    auto place = [&](uint32_t i) {
        const unsigned char* packed = mHeads.Entry(mSpellFrom + i);
        entry = packed;
        if (!EntryPath(path, kind, packed)) return false;
        row.mKey = HBSerialKey<9>(mHeads.First(mSpellFrom + i));
        row.mOffset = 0;
        row.mPath.SetBinPath(path);
        mIndexCursor->Set(row);
        return true;
    };
    auto keep = [&](uint32_t i, const unsigned short* units, unsigned long length, signed char how) {
        mSpellings[i] = {static_cast<uint32_t>(mSpelledUnits.size()), static_cast<uint32_t>(length)};
        if (length) mSpelledUnits.append(reinterpret_cast<const char16_t*>(units), length);
        mSpelled[i] = how;
    };
    // Per head: where the walk's bytes of its record's field start in walkBytes and how
    // many, or kNotTaken.
    constexpr uint32_t kNotTaken = 0xFFFFFFFFu;
    std::vector<std::pair<uint32_t, uint32_t>>& taken = mTaken;
    std::vector<unsigned char>& walkBytes = mWalkBytes;
    taken.clear();
    walkBytes.clear();
    // The head's value the usual way: from the walk's bytes when it gave them (the first
    // repetition's value; anything else, another repetition spelling it or a value the
    // checks refuse, read as ever), else through the cursor.
    auto spell = [&](uint32_t i) {
        if (!place(i)) return;
        bool spelled = false;
        if (!taken.empty() && taken[i].first != kNotTaken) {
            DBError error;
            const unsigned char* given = nullptr;
            uint32_t givenSize = 0;
            const DBFileUser* user = nullptr;
            spelled = stored->ReadGivenInRun(mSpellData, error, given, givenSize, user,
                                             walkBytes.data() + taken[i].first,
                                             taken[i].second) == DBStoredValueReader::kBytes &&
                      LoadStoredBytes(mSpellData, *user, given, givenSize, mPrimaryField.GetDataType()) == 0 &&
                      SpellsEntry(entry, mPrimaryField, mFieldLocale);
        }
        if (!spelled && !SpellEntryValue(entry, mPrimarySpec, mPrimaryField, mFieldLocale)) return;
        if (!IsPlain(mSpellText)) return;
        const TextBuffer& units = mSpellText.GetTextBuffer();
        const unsigned long length = units.GetLength();
        const unsigned short* plain = length ? units.GetPointer(0, length) : nullptr;
        if (length && !plain) return;
        keep(i, plain, length, kSpelled);
    };
    bool going = true;
    if (walk) {
        // The field's entry of each head's record, a run of records under one hold, in id order.
        taken.assign(count, {kNotTaken, 0});
        unsigned char bytes[DBFieldWalkReader::kShort];
        for (size_t from = 0; going && from < count; from += kHeadsPerHold) {
            if (!(going = mTask.Continue(mTask.mCurrent))) break;
            const size_t to = std::min(count, from + kHeadsPerHold);
            for (size_t k = from; k < to; ++k) {
                // The id from the sorted pairs, read in their order, its key made here: the
                // heads' own, read in id order, lie scattered through a large batch.
                const uint64_t id = PackedId(byId[k]);
                const uint32_t i = PackedPlace(byId[k]);
                // Where a head a few records on goes, in the head order a large batch
                // scatters through memory: asked for ahead of its store.
                if (k + kAhead < count) __builtin_prefetch(&taken[PackedPlace(byId[k + kAhead])], 1);
                if (i == nullHead) continue;
                const HBSerialKey<9> rid(id);
                uint32_t size = 0;
                if (walk->Read(rid, id, stored->GetKey(), bytes, size, false) != DBFieldWalkReader::kWhole) continue;
                taken[i] = {uint32_t(walkBytes.size()), size};
                walkBytes.insert(walkBytes.end(), bytes, bytes + size);
            }
            walk->Let();
        }
    }
    // A plain text's value, in the order of the heads, where the walk gave one: no tag and
    // no line break among its bytes, each then the unit it stands for, as the text's read
    // makes it; the value is that one text whole, and spells the item where its key is the
    // entry's. What else a walk gave, and every head the walk did not read, is spelled the
    // usual way after, in id order.
    const International* language =
        mPrimaryField.GetDataType() == kDBText
            ? Locale::FixedInternationals(Locale::Type(mPrimaryField.GetIndexLanguage()))
            : nullptr;
    std::vector<uint32_t>& rest = mRest;
    rest.clear();
    if (walk && going && language) {
        static const std::array<bool, 256>& kPlainByte = PlainStoredTextBytes();
        // The longest value taken so: the text read makes shorter ones in one pass.
        constexpr uint32_t kMostPlain = 64;
        unsigned short units[kMostPlain];
        const TextValueKeyMatcher matcher(*language);
        for (uint32_t i = 0; i < count; ++i) {
            // The walk's bytes lie in id order: those of a head a few on are asked for ahead.
            if (i + kAhead < count && taken[i + kAhead].first != kNotTaken)
                __builtin_prefetch(walkBytes.data() + taken[i + kAhead].first);
            if (i == nullHead) continue;
            const auto [at, size] = taken[i];
            bool plain = at != kNotTaken && size != 0 && size <= kMostPlain;
            if (plain) {
                // Every byte looked at, none passed over: a short value costs less read whole
                // than stopped at its first byte that is not plain.
                const unsigned char* const from = walkBytes.data() + at;
                bool every = true;
                for (uint32_t b = 0; b < size; ++b) {
                    every &= kPlainByte[from[b]];
                    units[b] = static_cast<unsigned short>(from[b] ^ kSCSUStorageMask);
                }
                plain = every;
            }
            if (plain) {
                // The key against the head's packed entry: a value that does not spell it
                // is left to the usual way. The cursor's checks on the record are made once
                // it stands there, when the head is taken (kSpelledUnchecked).
                if (!(going = mTask.Continue(mTask.mCurrent))) break;
                const unsigned char* packed = mHeads.Entry(mSpellFrom + i);
                int same = matcher.Match(packed, units, size);
                if (same < 0) {
                    MakeTextKeyOfUnits(key, units, size, *language, DBMetaTree::kValueKey, false, 0);
                    same = SameKeyBytes(key.Bytes(), packed);
                }
                plain = same == 1;
            }
            if (plain) keep(i, units, size, kSpelledUnchecked);
            else rest.push_back(i);
        }
        // Back in id order.
        std::vector<char>& left = mLeft;
        left.assign(count, 0);
        for (const uint32_t i : rest) left[i] = 1;
        rest.clear();
        for (size_t k = 0; k < count; ++k)
            if (left[PackedPlace(byId[k])]) rest.push_back(PackedPlace(byId[k]));
    } else if (going) {
        rest.reserve(count);
        for (size_t k = 0; k < count; ++k)
            if (PackedPlace(byId[k]) != nullHead) rest.push_back(PackedPlace(byId[k]));
    }
    for (size_t k = 0; going && k < rest.size(); ++k) {
        if (!(going = mTask.Continue(mTask.mCurrent))) break;
        spell(rest[k]);
    }
    mIndexCursor->Set(here);
    // A write while the heads were read leaves none of them standing.
    ReadStamp after;
    if (!StampReads(after) || !(after == mSpellStamp)) mSpelled.assign(count, 0);
}

bool DBFieldValueListIter::TakeSpelledHead(DBData& value) {
    if (mTakenHead == size_t(-1) || mTakenHead >= mHeads.size()) return false;
    if (mSpelled.empty()) {
        // A batch just read: its first head is read alone as ever, the rest ahead once the
        // walk goes on into them.
        if (mTakenHead == 0) return false;
        SpellHeadsAhead();
    }
    if (mTakenHead < mSpellFrom || mTakenHead - mSpellFrom >= mSpelled.size()) return false;
    const size_t i = mTakenHead - mSpellFrom;
    if (!mSpelled[i]) return false;
    if (!SpellStampHolds()) {
        mSpelled.assign(mSpelled.size(), 0);
        return false;
    }
    if (mSpelled[i] == kSpelledUnchecked) {
        // The checks the record's read makes, the cursor on the head's record: any but the
        // plain answer leaves the item to the usual way, which reads it through the cursor.
        DBError error;
        const DBFileUser* user = nullptr;
        if (!mHeadChecks || mHeadChecks->CheckInRun(mSpellData, error, user) != DBStoredValueReader::kBytes)
            return false;
    }
    value.SetAsText(reinterpret_cast<const unsigned short*>(mSpelledUnits.data()) + mSpellings[i].first,
                    mSpellings[i].second, mFieldLocale, mPrimaryField.GetDataType());
    return true;
}

bool DBFieldValueListIter::ReadHeads(const DBIndexTree& tree, int kind, const HBAbstractKey& after, size_t most) {
    mHeads.clear();
    mHeads.reserve(most);
    HBKey<255> from{std::in_place, 0};
    from = after;
    // Each run packed into mHeads as it is read; a later run read after a write is taken
    // back, as it stands for nothing the first did not.
    auto add = [](void* heads, const HBAbstractKey& entry, uint64_t first) {
        static_cast<Heads*>(heads)->Add(entry, first);
    };
    for (bool firstRun = true; mHeads.size() < most; firstRun = false) {
        const size_t want = std::min(kHeadsPerRead, most - mHeads.size());
        const size_t before = mHeads.size();
        uint64_t count = 0;
        size_t read = 0;
        if (!tree.ReadEntryHeads(kind, from, want, add, &mHeads, read, count)) {
            mHeads.resize(before);
            return !firstRun;
        }
        if (firstRun) {
            mHeadsCount = count;
        } else if (count != mHeadsCount) {
            mHeads.resize(before);
            return true;
        }
        // A short run ended where a step of the cursor goes on.
        if (read < want) return true;
        from = mHeads.Entry(mHeads.size() - 1);
    }
    return true;
}

bool DBFieldValueListIter::TakeEntryHead() {
    const DBIndexSet* set = mIndexCursor->GetRowSet() ? mIndexCursor->GetRowSet()->AsIndexSet() : nullptr;
    const DBIndexTree* tree = set ? set->GetIndexTree() : nullptr;
    if (!tree) return false;
    const DBRow& row = mIndexCursor->GetRow();
    // Only an entry step is read ahead, from where the last head left the cursor with the
    // file unchanged since, or from the start.
    if (row.mMinLevel != 1 || row.mMaxLevel != 1) return false;
    const int kind = row.mFlavor >= 0 && row.mFlavor < DBIndexTree::kKinds ? row.mFlavor : 0;
    const bool standing =
        !mHeads.empty() && SameRow(row, mHeadRows[mHeadRowAt]) && tree->ChangeCount() == mHeadsCount;
    if (!standing || mHeadAt == mHeads.size()) {
        HBKey<255> after{std::in_place, 0};
        if (standing || (row.mPath.HasPath() && row.mKey != DBRow::MakeKey(KBegin) && row.mKey != DBRow::MakeKey(KEnd))) {
            // On from the entry the cursor stands in.
            if (mIndexCursor->GetEntryAsKey(after) != 0) return false;
        } else if (row.mKey == DBRow::MakeKey(KBegin) && !row.mPath.HasPath()) {
            after = KBegin;
        } else {
            mHeads.clear();
            return false;
        }
        mHeadAt = 0;
        mSpelled.clear();
        if (!ReadHeads(*tree, kind, after, mHeadBatch) || mHeads.empty()) {
            mHeads.clear();
            return false;
        }
        if (mHeadBatch < kMostHeads) mHeadBatch = std::min(kMostHeads, mHeadBatch * 4);
        // A walk this long is likely to go on: its items are given room for the index's
        // entries (up to kMostRows) at once, their keys as long as this batch's, rather
        // than their lists growing, copied and asked for anew again and again.
        if (mHeads.size() >= kLongWalk && mRows.capacity() < kMostRows) {
            long long postings = 0, entries = 0;
            tree->GetCounts(static_cast<unsigned char>(kind), postings, entries);
            const size_t rows = std::min(entries > 0 ? static_cast<size_t>(entries) : size_t(0), kMostRows);
            if (rows > mRows.capacity()) {
                mRows.reserve(rows);
                mEntryKeys.reserve(rows * (mHeads.KeyBytes() / mHeads.size() + 1));
            }
        }
    }
    // The row the cursor's own step would give: the entry's first record, its place not
    // known, on the entry's path.
    // Made in a row kept from head to head, whose path needs no allocation of its own.
    DBRow& next = mHeadRows[1 - mHeadRowAt];
    if (!HeadRow(row, kind, mHeads.Entry(mHeadAt), mHeads.First(mHeadAt), next)) {
        mHeads.clear();
        return false;
    }
    ++mHeadAt;
    mIndexCursor->Set(next);
    mHeadRowAt = 1 - mHeadRowAt;
    return true;
}

bool DBFieldValueListIter::GetNextPrimary(DBData& value) {
    if (mError.Code() != 0 || !mIndexCursor) return false;
    value.SetLocale(mFieldLocale);
    mIndexCursor->SetEntrySteps(true);
    bool found = false;
    EmptyKey entry, at;
    while (!found && mTask.Continue(mTask.mCurrent) && StepEntry()) {
        mIndexCursor->SetEntrySteps(false);
        // A head taken stands on the entry its row's path was made of: its packed key is the
        // item's, copied only where the records are read as ever.
        if (mTakenHead < mHeads.size()) {
            const unsigned char* packed = mHeads.Entry(mTakenHead);
            if (SameKeyBytes(packed, DBMetaTree::KNullEntry.Bytes())) {
                mIndexCursor->SetEntrySteps(true);
                continue;
            }
            if (TakeSpelledHead(value)) {
                AddRow(mIndexCursor->GetRow(), packed);
                found = true;
                break;
            }
            entry = packed;
        } else if (mIndexCursor->GetEntryAsKey(entry) != 0 || entry == DBMetaTree::KNullEntry) {
            mIndexCursor->SetEntrySteps(true);
            continue;
        }
        // The records of the entry, from the one the cursor stands on: the first whose
        // field still holds the entry's value spells the item.
        bool haveFallback = false;
        DBRow fallback;
        for (;;) {
            // The value's own read answers for a record that holds it; only a record that
            // does not is read again, to tell an unreadable one from a changed one.
            if (FindEntryValue(entry, mPrimarySpec, mPrimaryField, value, mFieldLocale)) {
                AddRow(mIndexCursor->GetRow(), entry);
                found = true;
                break;
            }
            if (mIndexCursor->GetData(mScratch, mPrimarySpec, mPrimaryField, 0, kWholeField) == 0) {
                fallback = mIndexCursor->GetRow();
                haveFallback = true;
            }
            if (!mTask.Continue(mTask.mCurrent)) break;
            // One record on, as long as it is still one of this entry's.
            const DBRow here = mIndexCursor->GetRow();
            if (!mIndexCursor->GetNext() || mIndexCursor->GetEntryAsKey(at) != 0 || at != entry) {
                mIndexCursor->Set(here);
                break;
            }
        }
        mIndexCursor->SetEntrySteps(true);
        if (!found && haveFallback) {
            // An entry whose records no longer hold its value (an index behind its data).
            SetUnknown(value, mFieldLocale);
            AddRow(fallback, entry);
            found = true;
        }
    }
    if (found && TranslatesValues()) value.Translate(nullptr, mPrimaryField.GetDataType(), mLocale);
    return found;
}

bool DBFieldValueListIter::ReadyIndex() {
    // Once the cursor is made the index exists: lookups do not ask again.
    if (mIndexCursor) return true;
    return BuildIndex() == 0 && CreateFieldCursor(true) == 0;
}

bool DBFieldValueListIter::StartWalk() {
    if (!ReadyIndex()) return false;
    mIndexCursor->Set(DBRow::MakeKey(KBegin));
    return true;
}

bool DBFieldValueListIter::GetNext(DBData& display, DBData& value) {
    const bool got = GetNextPrimary(value);
    display = value;
    if (got) AppendSecondaryValue(display);
    return got;
}

bool DBFieldValueListIter::ReadStoredItem(size_t index, DBData& value) const {
    value.SetLocale(mFieldLocale);
    if (CreateFieldCursor(false) != 0) return false;
    HBKey<255> entry{std::in_place, 0};
    GetEntryKey(index, entry);
    mIndexCursor->Set(mRows[index].mRow);
    if (!FindEntryValue(entry, mPrimarySpec, mPrimaryField, value, mFieldLocale))
        SetUnknown(value, mFieldLocale);
    if (TranslatesValues()) value.Translate(nullptr, mPrimaryField.GetDataType(), mLocale);
    return true;
}

bool DBFieldValueListIter::GetPrimaryValue(unsigned long position, DBData& value) const {
    if (mError.Code() != 0) return false;
    if (position < mRows.size()) return ReadStoredItem(position, value);
    // Walk on from the last item produced.
    auto& self = const_cast<DBFieldValueListIter&>(*this);
    size_t count = mRows.size();
    bool result = true;
    if (count != 0) result = ReadStoredItem(count - 1, value) && ResumeAfter(count - 1);
    // Nothing produced yet: from the first entry, wherever lookups left the cursor.
    if (count == 0 && !self.StartWalk()) return false;
    for (;;) {
        if (!mTask.Continue(mTask.mCurrent)) return result;
        if (!result) return false;
        if (position < count) return true;
        result = self.GetNextPrimary(value);
        ++count;
    }
}

bool DBFieldValueListIter::GetValue(unsigned long position, DBData& display) const {
    if (!GetPrimaryValue(position, display)) return false;
    AppendSecondaryValue(display);
    return true;
}

bool DBFieldValueListIter::GetSecondaryValue(DBData& second) const {
    if (!mHasSecondField || !mIndexCursor) return false;
    if (mIndexCursor->GetData(second, mSecondarySpec, mSecondaryField, 0, kWholeField) != 0) return false;
    if (TranslatesValues()) second.Translate(nullptr, mSecondaryField.GetDataType(), mLocale);
    return true;
}

uint64_t DBFieldValueListIter::DoCount() {
    const int level = ViewLevel();
    if (level == 0 || mError.Code() == 1) return 0;
    if (!ReadyIndex()) return 0;
    const DBRow saved = mIndexCursor->GetRow();
    uint64_t count = 0;
    if (level == 1) {
        const DBIndexSet* set = dynamic_cast<const DBIndexSet*>(mIndexCursor->GetRowSet().Get());
        const DBIndexTree* tree = set ? set->GetIndexTree() : nullptr;
        long long postings = 0, entries = 0;
        if (tree) tree->GetCounts(0, postings, entries);
        if (entries > 0 && mIndexCursor->GetByEntryKey(DBMetaTree::KNullEntry, true) == 0) --entries;
        count = entries > 0 ? uint64_t(entries) : 0;
    } else {
        // Records partly hidden: only a walk through the record access can tell.
        const std::unique_ptr<DBCursor> walker = mIndexCursor->MakeCursor();
        GetBegin(*walker, true);
        mTask.Begin();
        while (GetNextPrimary(mScratch2)) ++count;
        mTask.End();
    }
    mIndexCursor->Set(saved);
    return count;
}

// ---- the primary variant ----

bool DBPrimaryFieldValueListIter::MakeTextKey(const Text& text, HBAbstractKey& key) {
    const DBFileUser* owner = mIndexCursor ? mIndexCursor->GetRowSet()->GetFileUser() : mFileUser;
    if (!owner) owner = mFileUser;
    if (!TranslatesValues()) {
        mScratch2.SetAsText(text, owner, kDBText);
    } else {
        mScratch2.SetAsText(text, mLocale, kDBText);
        mScratch2.Translate(owner, mDataType, owner->GetLocale());
    }
    const bool made = DBMetaTree::MakeIndexKey(key, mScratch2, mPrimaryField.GetDataType(),
                                               IndexLanguage(mPrimaryField, *owner));
    mScratch2.SetAsText(Text(), owner, kDBText);
    return made || key.Length() != 0;
}

int64_t DBPrimaryFieldValueListIter::IndexFindValue(const Text& text, bool skipEmpty) {
    if (mError.Code() != 0 || ViewLevel() != 1) return 0;
    if (!ReadyIndex()) return 0;
    HBKey<255> key{std::in_place, 0};
    MakeTextKey(text, key);
    const int adjust = mIndexCursor->GetByEntryKey(DBMetaTree::KNullEntry, true) == 0 && skipEmpty ? 1 : 0;
    const DBIndexSet* set = dynamic_cast<const DBIndexSet*>(mIndexCursor->GetRowSet().Get());
    long long offset = 0;
    if (!set || set->GetEntryKeyOffset(0, key, offset) != 0 || offset <= 0) return 0;
    return offset - adjust;
}

int64_t DBPrimaryFieldValueListIter::FindValue(const Text& text) {
    if (mError.Code() != 0) return -1;
    if (ViewLevel() != 1) return DBValueListIter::FindValue(text);
    if (!ReadyIndex()) return -1;
    const DBRow saved = mIndexCursor->GetRow();
    const int64_t position = IndexFindValue(text, true) - 1;
    mIndexCursor->Set(saved);
    return position;
}

bool DBPrimaryFieldValueListIter::IsValuePresent(const Text& text) {
    if (mError.Code() != 0) return false;
    // With records hidden the index may hold values no visible record has: the list's own
    // walk tells.
    if (ViewLevel() != 1) return FindValue(text) >= 0;
    if (!ReadyIndex()) return false;
    HBKey<255> key{std::in_place, 0};
    MakeTextKey(text, key);
    // Empty values are never listed, though the index has their entry.
    if (key == DBMetaTree::KNullEntry) return false;
    // A local file's index is asked for the entry's node alone, without stepping into its
    // records.
    const DBFile* file = mFileUser->GetDatabaseFile();
    const DBTableProxy* proxy = mFileUser->GetTableProxy(mPrimarySpec.GetTableKey());
    HBPosition bin;
    if (file && !file->IsHosted() && proxy &&
        DBIndexTree::GetIndexPosition(bin, *mFileUser, proxy->GetTableKey(), mPrimarySpec.GetFieldKey(), 0)) {
        const bool present = bin.Get(key) != HBPosition::kNoEntry;
        bin.Disassociate();
        return present;
    }
    const DBRow saved = mIndexCursor->GetRow();
    const bool present = mIndexCursor->GetByEntryKey(key, true) == 0;
    mIndexCursor->Set(saved);
    return present;
}

bool DBPrimaryFieldValueListIter::GetFullValue(const Text& text, DBData& display) {
    const int64_t position = IndexFindValue(text, false);
    if (position > 0) {
        mIndexCursor->SetEntrySteps(true);
        mIndexCursor->Get(position);
        display.SetAsText(text, mFileUser, kDBText);
        AppendSecondaryValue(display);
        return true;
    }
    const int64_t found = FindValue(text);
    return found >= 0 && GetValue(static_cast<unsigned long>(found), display);
}

// ---- the secondary variant ----

DBSecondaryFieldValueListIter::DBSecondaryFieldValueListIter(const DBValueList& list, const DBCursor& cursor,
                                                             DBDataType type, const Locale& locale)
    : DBFieldValueListIter(list, cursor, type, locale) {
    mFieldLocale = ValueLocale(mSecondaryField, type, list.GetFileUser());
}

bool DBSecondaryFieldValueListIter::GetNextBoth(DBData& value, DBData& second) {
    if (mError.Code() != 0 || !mIndexCursor) return false;
    mIndexCursor->SetEntrySteps(true);
    HBKey<255> entry{std::in_place, 0}, at{std::in_place, 0};
    while (StepEntry()) {
        mIndexCursor->SetEntrySteps(false);
        if (mIndexCursor->GetEntryAsKey(entry) != 0 || entry == DBMetaTree::KNullEntry) {
            mIndexCursor->SetEntrySteps(true);
            continue;
        }
        for (;;) {
            if (mIndexCursor->GetData(value, mPrimarySpec, mPrimaryField, 0, kWholeField) == 0) {
                if (TranslatesValues()) value.Translate(nullptr, mDataType, mLocale);
                if (FindEntryValue(entry, mSecondarySpec, mSecondaryField, second, mFieldLocale)) {
                    AddRow(mIndexCursor->GetRow(), entry);
                    mIndexCursor->SetEntrySteps(true);
                    return true;
                }
            }
            const DBRow here = mIndexCursor->GetRow();
            if (!mIndexCursor->GetNext() || mIndexCursor->GetEntryAsKey(at) != 0 || at != entry) {
                mIndexCursor->Set(here);
                break;
            }
        }
        // No record of the entry holds its value: the entry is passed over.
        mIndexCursor->SetEntrySteps(true);
    }
    return false;
}

bool DBSecondaryFieldValueListIter::GetNextPrimary(DBData& value) { return GetNextBoth(value, mScratch4); }

bool DBSecondaryFieldValueListIter::GetNext(DBData& display, DBData& value) {
    if (!GetNextBoth(value, mScratch)) return false;
    ShowPair(display, value, mScratch, mSecondFieldOnly, mSeparator);
    return true;
}

bool DBSecondaryFieldValueListIter::GetPrimaryValue(unsigned long position, DBData& value) const {
    if (mError.Code() != 0) return false;
    if (position < mRows.size()) {
        if (CreateFieldCursor(false) != 0) return false;
        mIndexCursor->Set(mRows[position].mRow);
        if (mIndexCursor->GetData(value, mPrimarySpec, mPrimaryField, 0, kWholeField) != 0) return false;
        if (TranslatesValues()) value.Translate(nullptr, mDataType, mLocale);
        return true;
    }
    auto& self = const_cast<DBSecondaryFieldValueListIter&>(*this);
    size_t count = mRows.size();
    bool result = true;
    if (count != 0) result = GetPrimaryValue(static_cast<unsigned long>(count - 1), value) && ResumeAfter(count - 1);
    // Nothing produced yet: from the first entry, wherever lookups left the cursor.
    if (count == 0 && !self.StartWalk()) return false;
    for (;;) {
        if (!mTask.Continue(mTask.mCurrent)) return result;
        if (!result) return false;
        if (position < count) return true;
        result = self.GetNextPrimary(value);
        ++count;
    }
}

bool DBSecondaryFieldValueListIter::CurrentSecondValue(DBData& value) const {
    HBKey<255> entry{std::in_place, 0};
    if (!mIndexCursor || mIndexCursor->GetEntryAsKey(entry) != 0) return false;
    return FindEntryValue(entry, mSecondarySpec, mSecondaryField, value, mFieldLocale);
}

bool DBSecondaryFieldValueListIter::GetValue(unsigned long position, DBData& display) const {
    if (!GetPrimaryValue(position, display)) return false;
    if (!mHasSecondField) return true;
    if (!CurrentSecondValue(mScratch)) return false;
    ShowPair(display, display, mScratch, mSecondFieldOnly, mSeparator);
    return true;
}

bool DBSecondaryFieldValueListIter::GetSortedValue(unsigned long position, DBData& value) const {
    if (mError.Code() != 0) return false;
    if (position < mRows.size()) {
        if (CreateFieldCursor(false) != 0) return false;
        mIndexCursor->Set(mRows[position].mRow);
    } else if (!GetPrimaryValue(position, value)) {
        return false;
    }
    if (!mHasSecondField) return true;
    const bool found = CurrentSecondValue(value);
    value.SetLocale(mFieldLocale);
    return found;
}

}  // namespace Quarn
