#include "DBEngine/Sets/DBSortTree.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sets/DBBitmap.h"
#include "DBEngine/Sets/DBFieldWalkReader.h"
#include "DBEngine/Sets/DBFixPtKey.h"
#include "DBEngine/Sets/DBRelatedSet.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "DBEngine/Sets/DBSortKeyMakers.h"
#include "DBEngine/Sets/DBStoredValueReader.h"
#include "DBEngine/Sets/DBWordSort.h"
#include "DBEngine/ValueLists/DBValueList.h"
#include "DBEngine/Values/DBData.h"
#include "DBEngine/Values/DBDataBytes.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBBulkWriter.h"
#include "HBAM/Positions/HBEntryCache.h"
#include "Platform/Memory/LargeBlocks.h"
#include "Support/Locale/International.h"
#include "Support/Locale/Locale.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Runtime/CopyFewBytes.h"
#include "Support/Runtime/Task.h"
#include "Support/Text/SCSU.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextBuffer.h"
#include "Support/Text/TextIterator.h"

namespace Quarn {

namespace {

std::atomic<DBSortSummaries*> sSummaries{nullptr};

const HBSerialKey<2> kRootBin(1);

bool IsBin(const HBAbstractKey& key) {
    return key.IsValid() && key.SubKeyCount() == 1 && key.IsValidSerialKey() && key != KBegin;
}

void Join(HBAbstractKey& path, const HBAbstractKey& bin, const HBAbstractKey& entry) {
    if (!path.Concat(bin, entry)) path = KBegin;
}

// The language a value's text is keyed in for sorting: the entry's language (0: the
// field's index language) for text, for other types, or where that language has no rules,
// the value's own locale's; null when neither has rules. chosen keeps the locale chosen.
const International* SortLanguage(const DBField& field, Locale::Type language, const Locale& valueLocale,
                                  Locale& chosen) {
    const Locale::Type use = language != 0 ? language : Locale::Type(field.GetIndexLanguage());
    const International* international = nullptr;
    if (field.GetDataType() == kDBText && use != 0) {
        chosen = Locale(use);
        international = chosen.GetInternational();
    }
    if (!international) international = valueLocale.GetInternational();
    return international;
}

// The key of a value for sorting: empty text, or a first value without a word, is the
// null entry; otherwise the key maker's key in the sort language.
void MakeSortKey(HBAbstractKey& key, const DBData& data, const DBField& field, const International* international,
                 DBMetaTree::MakeKeyType form, bool descending) {
    const DBDataType type = field.GetDataType();
    if (!international) {
        key = DBMetaTree::KInvalidEntry;
        if (descending) key.Invert();
        return;
    }
    TextIterator it(data.GetAsText(), *international);
    const bool hasValue = it.GetNextValue();
    bool hasWord = hasValue;
    // Text keys from the value's first word; other types parse the whole value.
    if (hasValue && type == kDBText) {
        TextIterator word(it);
        hasWord = word.GetNextWord() && word.WordStart() < it.ValueEnd();
        if (hasWord && form != DBMetaTree::kValueKey) it = word;
    }
    if (!hasWord) {
        key = DBMetaTree::KNullEntry;
        if (descending) key.Invert();
        return;
    }
    DBMetaTree::MakeSortIndexKey(key, it, type, international, form, descending, 0);
}

void MakeSortKey(HBAbstractKey& key, const DBData& data, const DBField& field, Locale::Type language,
                 DBMetaTree::MakeKeyType form, bool descending) {
    Locale chosen;
    MakeSortKey(key, data, field, SortLanguage(field, language, data.GetLocale(), chosen), form, descending);
}

}  // namespace

// The list path each row was last placed in by this object: the paths in one arena, each
// as its raw key, and a row's place in it by record id. A bulk build notes rows in
// record-id order, so they go in one sorted array; rows placed later that it lacks go in
// a map beside it. Complete: every row in the tree has a hint, so a row without one is in
// no list.
class DBSortTree::LeafHints {
public:
    static constexpr uint32_t kNone = ~uint32_t(0);

    explicit LeafHints(bool complete) : mComplete(complete) {}
    bool IsComplete() const { return mComplete; }
    void SetIncomplete() {
        mComplete = false;
        Drop();
    }
    void Reset() {
        Drop();
        mComplete = true;
        mLearnable = true;
    }
    // Whether reading the lists may make the hints complete: not after it found a row in
    // two lists, until the tree is cleared.
    bool IsLearnable() const { return mLearnable; }
    void SetUnlearnable() { mLearnable = false; }

    void Note(uint64_t rid, const HBAbstractKey& path) {
        if (mArena.size() > kArenaLimit) Compact();
        if (mArena.size() > kArenaLimit) return SetIncomplete();
        const uint32_t at = uint32_t(mArena.size());
        const unsigned char* raw = path.Bytes();
        mArena.insert(mArena.end(), raw, raw + raw[0] + 1);
        if (uint32_t* slot = Slot(rid)) {
            if (*slot == kNone) ++mLive;
            *slot = at;
        } else if (mRids.empty() || rid > mRids.back()) {
            mRids.push_back(rid);
            mAt.push_back(at);
            ++mLive;
        } else {
            mExtra[rid] = at;
            ++mLive;
        }
    }
    void Forget(uint64_t rid) {
        if (uint32_t* slot = Slot(rid); slot && *slot != kNone) {
            *slot = kNone;
            --mLive;
        }
    }
    // Takes the place of every hint: each row (id, arena offset of its path), sorted by id
    // with no id twice, and the arena of paths. The hints are then complete.
    template <class Placed>
    void Adopt(const Placed& placed, std::vector<unsigned char>& arena) {
        Drop();
        mRids.reserve(placed.size());
        mAt.reserve(placed.size());
        for (const auto& [rid, at] : placed) {
            mRids.push_back(rid);
            mAt.push_back(at);
        }
        mArena.swap(arena);
        mLive = placed.size();
        mComplete = true;
    }
    // The path last noted for the row; false when there is none.
    bool Find(uint64_t rid, HBKey<255>& path) const {
        const uint32_t* slot = const_cast<LeafHints*>(this)->Slot(rid);
        if (!slot || *slot == kNone) return false;
        path = &mArena[*slot];
        return true;
    }

private:
    // Arena bytes past which it is compacted, and no hints are kept when that is not
    // enough.
    static constexpr size_t kArenaLimit = size_t(1) << 30;

    uint32_t* Slot(uint64_t rid) {
        const auto found = std::lower_bound(mRids.begin(), mRids.end(), rid);
        if (found != mRids.end() && *found == rid) return &mAt[size_t(found - mRids.begin())];
        const auto extra = mExtra.find(rid);
        return extra == mExtra.end() ? nullptr : &extra->second;
    }
    void Drop() {
        mRids.clear();
        mAt.clear();
        mExtra.clear();
        mArena.clear();
        mLive = 0;
    }
    // Keeps only the paths still named.
    void Compact() {
        std::vector<unsigned char> kept;
        auto keep = [&](uint32_t& at) {
            if (at == kNone) return;
            const uint32_t moved = uint32_t(kept.size());
            kept.insert(kept.end(), &mArena[at], &mArena[at] + mArena[at] + 1);
            at = moved;
        };
        for (uint32_t& at : mAt) keep(at);
        for (auto& entry : mExtra) keep(entry.second);
        mArena.swap(kept);
    }

    std::vector<uint64_t> mRids;
    std::vector<uint32_t> mAt;
    std::unordered_map<uint64_t, uint32_t> mExtra;
    std::vector<unsigned char> mArena;
    size_t mLive = 0;
    bool mComplete;
    bool mLearnable = true;
};

DBSortSummaries* DBSortSummaries::Install(DBSortSummaries* summaries) { return sSummaries.exchange(summaries); }

DBSortSummaries* DBSortSummaries::Get() { return sSummaries.load(); }

// ---- construction ----

DBSortTree::DBSortTree(const HBPosition& setPosition, const HBAbstractKey& keyWord, DBRowSet& owner)
    : DBMetaTree(setPosition, keyWord, owner) {
    // A stored tree taken up has rows this object did not place.
    mHints = std::make_unique<LeafHints>(mIsEmpty);
    if (!mIsEmpty) {
        HBPosition scan(mTreePos);
        scan.GetBegin();
        HBKey<255> key{std::in_place, 0}, value{std::in_place, 0};
        while (scan.GetNext(key, value, 256) != HBPosition::kNoEntry) {
            if (key != KBegin && !IsBin(key)) {
                mHasAltOrders = true;
                break;
            }
        }
        HBPosition set(mOwnerPos);
        if (set.Get(KDeferred) == HBPosition::kNode) mReorderList = std::make_unique<DBRidList>(mOwnerPos, KDeferred, false);
    }
    unsigned char bytes[4];
    uint32_t size = 0;
    HBPosition set(mOwnerPos);
    if (set.Get(KFlags, bytes, size, sizeof bytes) == HBPosition::kValue && size == sizeof bytes)
        mUpdateFlags = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}

DBSortTree::~DBSortTree() = default;

void DBSortTree::NoteLeaf(const HBSerialKey<9>& rid, const HBAbstractKey& path) {
    uint64_t id;
    if (mHints && DBBitmap::RidValue(rid, id)) mHints->Note(id, path);
}

void DBSortTree::ForgetLeaf(const HBSerialKey<9>& rid) {
    uint64_t id;
    if (mHints && DBBitmap::RidValue(rid, id)) mHints->Forget(id);
}

void DBSortTree::InternalPlaced(const HBSerialKey<9>& rid, const HBAbstractKey& path) { NoteLeaf(rid, path); }

void DBSortTree::InternalPlacedMany() {
    if (mHints) mHints->SetIncomplete();
}

const DBSortSpec& DBSortTree::Spec() const { return mRowSet->GetSortSpec(); }

void DBSortTree::InternalBinOne(const DBRow&, HBAbstractKey& bin) const { bin = kRootBin; }

unsigned short DBSortTree::InternalLevelCount() const {
    const size_t n = Spec().mVector.size();
    return n > 0xFFFE ? 0xFFFE : static_cast<unsigned short>(n);
}

// ---- keys ----

bool DBSortTree::CustomOrderTable(const DBCursor& cursor, const DBSortSpec::Entry& entry, const DBField& field,
                                  HBPosition& table) const {
    HBTempPosition& scratch = TempPosition();
    if (!scratch.IsValid()) return false;
    HBKey<15> fieldKey{std::in_place, 0};
    entry.mFieldSpec.GetFieldSpecKey(fieldKey);
    if (table.GetAnchor(scratch, fieldKey)) return true;
    if (!table.PutAnchor(scratch, fieldKey)) return false;
    const DBFileUser* user = mRowSet->GetFileUser();
    if (!user) return true;
    const Locale locale(Locale::Type(field.GetIndexLanguage()));
    DBValueListIterPtr values;
    if (values.Setup(DBValueList(*user, entry.mValueListKey), cursor, entry.mFieldSpec.GetTableKey(),
                     field.GetDataType(), locale, true, true) != 0)
        return true;  // an unreadable list: every value sorts as not listed
    uint64_t place = 0;
    DBData value;
    while (values->GetNextPrimary(value)) {
        DBData data;
        if (data.SetAsText(value.GetAsText(), locale, field.GetDataType()) != 0) continue;
        HBKey<255> key{std::in_place, 0};
        MakeSortKey(key, data, field, entry.mLocaleType, kValueKey, false);
        // A value listed again takes its later place.
        table.Put(key, HBSerialKey<9>(++place));
    }
    return true;
}

const DBField* DBSortTree::EntryField(const DBCursor& cursor, const DBSortSpec::Entry& entry) const {
    // The entry caches its field definition; the cache is not part of the sort order.
    auto& cached = const_cast<std::unique_ptr<DBField>&>(entry.mField);
    if (!cached) {
        const DBFileUser* user = cursor.GetTableAliasFile() ? cursor.GetTableAliasFile() : mRowSet->GetFileUser();
        RefCountedObjPtr<DBFieldCatalog> fields =
            user ? user->GetFieldCatalog(entry.mFieldSpec.GetTableKey()) : RefCountedObjPtr<DBFieldCatalog>();
        if (fields) cached = std::make_unique<DBField>(*fields, entry.mFieldSpec.GetFieldKey());
    }
    const DBField* field = cached.get();
    if (!field || field->GetDataType() == kDBNone || field->GetDataType() == kDBContainer ||
        field->GetFieldType() == DBField::kSummary)
        return nullptr;
    return field;
}

void DBSortTree::CursorDataToKey(const DBCursor& cursor, const DBSortSpec::Entry& entry, HBKey<255>& key) const {
    const DBField* field = EntryField(cursor, entry);
    DBData data;
    if (!field || cursor.GetData(data, entry.mFieldSpec, *field, 0, 0) != 0) {
        key = KInvalidEntry;
        if (entry.IsDescending()) key.Invert();
        return;
    }
    DataToKey(cursor, entry, *field, data, nullptr, key);
}

void DBSortTree::DataToKey(const DBCursor& cursor, const DBSortSpec::Entry& entry, const DBField& field,
                           const DBData& data, const International* language, HBKey<255>& key) const {
    const bool descending = entry.IsDescending();
    Locale chosen;
    if (!language) language = SortLanguage(field, entry.mLocaleType, data.GetLocale(), chosen);
    if (entry.mValueListKey.IsEmpty()) {
        MakeSortKey(key, data, field, language, kSortKey, descending);
        return;
    }
    HBPosition table;
    HBKey<255> own{std::in_place, 0};
    MakeSortKey(own, data, field, language, kValueKey, false);
    HBSerialKey<9> place{std::in_place, 0};
    if (CustomOrderTable(cursor, entry, field, table) && table.Get(own, place, 10) == HBPosition::kValue &&
        place.IsValidSerialKey()) {
        key = place;
    } else {
        // Not listed: after every listed value, in the normal order among themselves.
        HBKey<255> normal{std::in_place, 0};
        MakeSortKey(normal, data, field, language, kSortKey, false);
        const unsigned char* bytes = normal.Bytes();
        unsigned length = bytes[0] >= 1 ? bytes[1] : 0;
        if (length > bytes[0] - 1u) length = bytes[0] - 1u;
        if (length > 200) length = 200;
        unsigned char content[201];
        content[0] = 0xFD;
        for (unsigned i = 0; i < length; ++i) content[1 + i] = bytes[2 + i];
        if (!key.Set(content, int(length + 1))) key = KInvalidEntry;
    }
    if (descending) key.Invert();
}

// The keys of a bulk build, entry by entry. A field stored in the records of the cursor's
// own occurrence is read by a stored-value reader (the cursor's checks, the entry looked
// at in place); a plain short text or number the entry holds whole is keyed straight
// from its units, anything else decoded first as a load would decode it and keyed as the
// cursor path keys it. Every other entry goes through the cursor.
struct DBSortTree::BulkKeys::Entry {
    const DBSortSpec::Entry* mEntry = nullptr;
    const DBField* mField = nullptr;
    std::unique_ptr<DBStoredValueReader> mReader;
    DBData mData;  // one value for every record
    bool mPlain = false;
    // The locale a load gives values for the file user, and the sort language then.
    const DBFileUser* mLocaleOf = nullptr;
    Locale mValueLocale, mChosen;
    const International* mLanguage = nullptr;
    // The bytes the walk gave for the current record.
    const unsigned char* mGiven = nullptr;
    uint32_t mGivenSize = 0;
};

DBSortTree::BulkKeys::BulkKeys(const DBSortTree& tree, const DBCursor& cursor)
    : mCache(std::make_unique<HBEntryCache>()), mTree(tree), mCursor(cursor) {
    const std::vector<DBSortSpec::Entry>& entries = tree.Spec().mVector;
    mEntries = std::make_unique<Entry[]>(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        Entry& e = mEntries[i];
        e.mEntry = &entries[i];
        e.mField = tree.EntryField(cursor, entries[i]);
        if (!e.mField) continue;
        e.mReader = std::make_unique<DBStoredValueReader>(cursor, entries[i].mFieldSpec, *e.mField, *mCache);
        if (!e.mReader->IsDirect()) e.mReader.reset();
        const DBDataType type = e.mField->GetDataType();
        e.mPlain = entries[i].mValueListKey.IsEmpty() && (type == kDBText || type == kDBNumber);
    }
}

DBSortTree::BulkKeys::~BulkKeys() = default;

bool DBSortTree::BulkKeys::IsStored(size_t i) const { return mEntries[i].mReader != nullptr; }

const HBAbstractKey& DBSortTree::BulkKeys::StoredKey(size_t i) const { return mEntries[i].mReader->GetKey(); }

void DBSortTree::BulkKeys::Give(size_t i, const unsigned char* bytes, uint32_t size) {
    mEntries[i].mGiven = bytes;
    mEntries[i].mGivenSize = size;
}

void DBSortTree::BulkKeys::Key(size_t i, HBKey<255>& key) {
    Entry& e = mEntries[i];
    if (!e.mReader) return mTree.CursorDataToKey(mCursor, *e.mEntry, key);
    DBError error;
    const unsigned char* bytes = nullptr;
    uint32_t size = 0;
    const DBFileUser* user = nullptr;
    // The keys are made in one pass of the build: the checks of no record stand for all of it.
    switch (e.mReader->ReadGivenInRun(e.mData, error, bytes, size, user, e.mGiven, e.mGivenSize)) {
    case DBStoredValueReader::kBytes:
        if (e.mPlain && PlainKey(e, *user, bytes, size, key)) return;
        error = LoadStoredBytes(e.mData, *user, bytes, size, e.mField->GetDataType());
        if (error == 0) return mTree.DataToKey(mCursor, *e.mEntry, *e.mField, e.mData, nullptr, key);
        break;
    case DBStoredValueReader::kLoaded:
        if (error == 0) return mTree.DataToKey(mCursor, *e.mEntry, *e.mField, e.mData, nullptr, key);
        break;
    default: return mTree.CursorDataToKey(mCursor, *e.mEntry, key);
    }
    // A value the cursor could not read either.
    key = KInvalidEntry;
    if (e.mEntry->IsDescending()) key.Invert();
}

// The key of a value stored as plain units (each byte a Latin-1 unit of its own) that form
// one value, where the shortcut gives the key the cursor path gives: a number, and a text
// whose first unit begins its first word. False leaves it to the general way.
bool DBSortTree::BulkKeys::PlainKey(Entry& e, const DBFileUser& user, const unsigned char* bytes, uint32_t size,
                                    HBKey<255>& key) {
    // The longest value keyed here: longer text is cut to its key's room anyway.
    constexpr uint32_t kMost = 256;
    if (size == 0 || size > kMost) return false;
    // Whether a byte stands for a unit such a value holds: no tag and no line break.
    static const std::array<bool, 256>& kPlainByte = PlainStoredTextBytes();
    if (e.mLocaleOf != &user) {
        e.mData.SetTextState(&user, e.mField->GetDataType());
        e.mValueLocale = e.mData.GetLocale();
        e.mLanguage = SortLanguage(*e.mField, e.mEntry->mLocaleType, e.mValueLocale, e.mChosen);
        e.mLocaleOf = &user;
    }
    if (!e.mLanguage) return false;
    const bool descending = e.mEntry->IsDescending();
    const bool number = e.mField->GetDataType() == kDBNumber;
    // A number is read by its value's own rules; the usual stored number is keyed from its
    // bytes as they stand.
    if (number) {
        if (e.mValueLocale.GetInternational() != e.mLanguage) return false;
        if (MakeStoredNumberKey(key, bytes, size, *e.mLanguage, descending)) return true;
    }
    // Every byte asked first, then all turned into units at once: a loop that may stop at
    // any byte does neither quickly.
    bool plain = true;
    for (uint32_t k = 0; k < size; ++k) plain &= kPlainByte[bytes[k]];
    if (!plain) return false;
    unsigned short units[kMost];
    for (uint32_t k = 0; k < size; ++k) units[k] = static_cast<unsigned short>(bytes[k] ^ kSCSUStorageMask);
    if (number) {
        MakeNumberKeyOfUnits(key, units, size, e.mValueLocale, descending);
        return true;
    }
    // The word rules see a window of the text's first units.
    constexpr unsigned long kWordWindow = 64;
    if (!e.mLanguage->IsWordBegin(units, std::min<unsigned long>(size, kWordWindow), 0)) return false;
    MakeTextKeyOfUnits(key, units, size, *e.mLanguage, kSortKey, descending, 0);
    return true;
}

// ---- placing ----

void DBSortTree::NewBinKey(HBAbstractKey& bin) {
    if (mNextBin == 0) {
        mNextBin = 1;
        HBPosition scan(mTreePos);
        scan.GetEnd();
        HBKey<255> key{std::in_place, 0}, value{std::in_place, 0};
        while (scan.GetPrev(key, value, 256) != HBPosition::kNoEntry) {
            if (IsBin(key)) {
                mNextBin = key.GetSerialKeyValue();
                break;
            }
        }
    }
    ++mNextBin;
    HBSerialKey<10> made(mNextBin);
    bin = made;
}

void DBSortTree::InternalAdd(const DBCursor& cursor, DBRow& row) {
    const std::vector<DBSortSpec::Entry>& entries = Spec().mVector;
    if (entries.empty()) return;
    HBKey<255> bin{std::in_place, 0};
    bin = kRootBin;
    // With one level the list's opening makes the root.
    if (entries.size() > 1) EnsureNode(bin);
    for (size_t i = 0; i < entries.size(); ++i) {
        HBKey<255> key{std::in_place, 0};
        CursorDataToKey(cursor, entries[i], key);
        HBKey<255> path{std::in_place, 0};
        Join(path, bin, key);
        if (i + 1 == entries.size()) {
            row.mOffset = 0;
            MutexHolder hold(mCacheMutex);
            if (!OpenList(path, true)) return;
            // Counting the list before and after would walk all of it each time it opens.
            if (!mCachedRidList.IsSet(cursor.GetRowKey()) && mCachedRidList.Add(cursor.GetRowKey()) == 0) ++mRowCount;
            if (!mLockHeld) mCachedRidList.FlushCache();
            row.mPath.SetBinPath(path);
            NoteLeaf(cursor.GetRowKey(), path);
            break;
        }
        HBKey<255> child{std::in_place, 0};
        if (ReadLink(bin, key, child)) {
            bin = child;
            continue;
        }
        NewBinKey(child);
        mTreePos.Put(path, child);
        EnsureNode(child);
        HBKey<255> link{std::in_place, 0};
        Join(link, child, KEnd);
        mTreePos.Put(link, path);
        bin = child;
    }
    mIsEmpty = false;
}

namespace {

// Words of a key's bytes from byte from on, most significant first and padded with zeros
// past its n bytes: where such words of two keys differ, the first difference orders the
// keys as their bytes do (a shorter key before one it leads).
template <size_t kWords>
void KeyWords(const unsigned char* bytes, unsigned n, unsigned from, uint64_t (&words)[kWords]) {
    for (size_t w = 0; w < kWords; ++w, from += 8) {
        uint64_t value = 0;
        if (from + 8 <= n) {
            std::memcpy(&value, bytes + from, 8);
            value = __builtin_bswap64(value);
        } else if (from < n) {
            unsigned char padded[8] = {};
            CopyFewBytes(padded, bytes + from, (n - from) & 7u);  // fewer than 8 here
            std::memcpy(&value, padded, 8);
            value = __builtin_bswap64(value);
        }
        words[w] = value;
    }
}

// The first sub-key of the key after a path's first sub-key (a bin's entry key below its
// bin): its bytes and their number, kept within the path.
void EntryKeyBytes(const unsigned char* path, const unsigned char*& bytes, unsigned& n) {
    const unsigned length = path[0];
    const unsigned at = length >= 1 ? 2u + path[1] : 1u;  // the entry key's length byte
    n = at <= length ? path[at] : 0;
    if (at + n > length) n = at <= length ? length - at : 0;
    bytes = path + at + 1;
}

// The distinct paths of a bulk build, numbered in the order they first come: each stored
// once in one arena and found again by its bytes through an open-addressing table, so that
// a path already known costs a hash and a compare in place.
// A key made empty by its count alone, its room left unwritten: the keys of a bulk build
// are written before any byte past their count is read, and clearing 256 bytes for each
// of several keys a record costs as much as some of the work on them.
struct EmptyKey : HBKey<255> {
    EmptyKey() { mKeyString[0] = 0; }
    using HBKey<255>::operator=;
};

// A bulk build's working array of one entry a record (or a list, a path, a slot).
template <class T>
using LargeVector = std::vector<T, Platform::Memory::LargeAllocator<T>>;

// Bytes appended a few at a time (keys and short values of a bulk build) to one buffer
// that grows by doubling: a vector's range insert costs several times such a copy.
class ByteRun {
public:
    ByteRun() { Grow(0); }
    ByteRun(const ByteRun&) = delete;
    ByteRun& operator=(const ByteRun&) = delete;
    ~ByteRun() { Platform::Memory::FreeLarge(mData, mCapacity); }
    size_t Size() const { return mSize; }
    const unsigned char* Data() const { return mData; }
    void Clear() { mSize = 0; }
    void Append(const unsigned char* from, size_t n) {
        if (n > mCapacity - mSize) Grow(mSize + n);
        CopyFewBytes(mData + mSize, from, unsigned(n));
        mSize += n;
    }
    // Room for n bytes at the end, to be written there and then taken by Commit.
    unsigned char* Room(size_t n) {
        if (n > mCapacity - mSize) Grow(mSize + n);
        return mData + mSize;
    }
    void Commit(size_t n) { mSize += n; }

private:
    void Grow(size_t least) {
        const size_t capacity = std::max(least, std::max<size_t>(4096, mCapacity * 2));
        auto* grown = static_cast<unsigned char*>(Platform::Memory::AllocateLarge(capacity));
        if (!grown) throw std::bad_alloc();
        if (mSize > 0) std::memcpy(grown, mData, mSize);
        Platform::Memory::FreeLarge(mData, mCapacity);
        mData = grown;
        mCapacity = capacity;
    }
    // Large runs (the paths of a bulk build) lie in room mapped apart.
    unsigned char* mData = nullptr;
    size_t mSize = 0;
    size_t mCapacity = 0;
};

class PathTable {
public:
    uint32_t Size() const { return uint32_t(mStarts.size()); }
    // Room for n paths' places, and slots for half as many (up to some million): each
    // doubling on the way put every path so far again into slots that lie anywhere. Where
    // values repeat there are fewer paths than places; distinct ones grow the slots once.
    void Reserve(size_t n) {
        mStarts.reserve(n);
        mHashes.reserve(n);
        constexpr size_t kMostSlotted = size_t(1) << 20;
        if (!mStarts.empty()) return;
        size_t slots = std::max<size_t>(mSlots.size(), 1024);
        while (std::min(n / 2, kMostSlotted) * 2 > slots) slots *= 2;
        if (slots > mSlots.size()) mSlots.assign(slots, 0);
    }
    // The raw key of path number n (its length byte first).
    const unsigned char* Path(uint32_t n) const { return mArena.Data() + mStarts[n]; }
    // Where path number n starts in the arena, and the raw key found there.
    size_t Offset(uint32_t n) const { return mStarts[n]; }
    size_t ArenaSize() const { return mArena.Size(); }
    const unsigned char* At(size_t offset) const { return mArena.Data() + offset; }
    // The number of the raw key (length byte first) whose hash is given, numbered next when
    // new (added).
    uint32_t Find(const unsigned char* raw, size_t hash, bool& added) {
        const size_t length = size_t(raw[0]) + 1;
        if ((mStarts.size() + 1) * 2 > mSlots.size()) Grow();
        // A slot holds its path's number and the high half of its hash, so that a probe
        // past other paths reads nothing else.
        const uint64_t tag = uint64_t(hash) >> 32 << 32;
        size_t at = hash & (mSlots.size() - 1);
        for (;; at = (at + 1) & (mSlots.size() - 1)) {
            const uint64_t slot = mSlots[at];
            if (slot == 0) break;
            const uint32_t n = uint32_t(slot) - 1;
            if ((slot & ~uint64_t(0xFFFFFFFFu)) == tag && mHashes[n] == hash && std::memcmp(Path(n), raw, length) == 0) {
                added = false;
                return n;
            }
        }
        const uint32_t n = uint32_t(mStarts.size());
        mStarts.push_back(mArena.Size());
        mHashes.push_back(hash);
        mArena.Append(raw, length);
        mSlots[at] = tag | (n + 1);
        added = true;
        return n;
    }

    // Brings the slot a lookup of the hash starts at towards the cache.
    void Prefetch(size_t hash) const {
        if (!mSlots.empty()) __builtin_prefetch(&mSlots[hash & (mSlots.size() - 1)]);
    }
    static size_t HashOf(const unsigned char* raw) { return HashOf(raw, size_t(raw[0]) + 1); }

private:
    // A hash of a path's bytes taken eight at a time (paths are tens of bytes), every bit
    // mixed into the low bits that pick a slot and the high ones kept as its tag.
    static size_t HashOf(const unsigned char* raw, size_t length) {
        uint64_t h = 0x9E3779B97F4A7C15ull ^ length;
        size_t i = 0;
        for (; i + 8 <= length; i += 8) {
            uint64_t word;
            std::memcpy(&word, raw + i, 8);
            h = (h ^ word) * 0xFF51AFD7ED558CCDull;
            h ^= h >> 32;
        }
        // The last bytes as one word (overlapping the words before where the path is longer).
        uint64_t tail = 0;
        if (i < length) {
            if (length >= 8) {
                std::memcpy(&tail, raw + length - 8, 8);
            } else {
                for (; i < length; ++i) tail = tail << 8 | raw[i];
            }
        }
        h = (h ^ tail) * 0xC4CEB9FE1A85EC53ull;
        h ^= h >> 33;
        h *= 0xFF51AFD7ED558CCDull;
        return size_t(h ^ (h >> 33));
    }

    void Grow() {
        LargeVector<uint64_t> slots(mSlots.empty() ? 1024 : mSlots.size() * 2, 0);
        constexpr uint32_t kAhead = 16;
        for (uint32_t n = 0; n < mStarts.size(); ++n) {
            if (n + kAhead < mStarts.size()) __builtin_prefetch(&slots[mHashes[n + kAhead] & (slots.size() - 1)]);
            size_t at = mHashes[n] & (slots.size() - 1);
            while (slots[at] != 0) at = (at + 1) & (slots.size() - 1);
            slots[at] = (uint64_t(mHashes[n]) >> 32 << 32) | (n + 1);
        }
        mSlots.swap(slots);
    }

    ByteRun mArena;
    LargeVector<size_t> mStarts;
    LargeVector<size_t> mHashes;
    LargeVector<uint64_t> mSlots;  // high half of the hash, path number + 1 in the low half; 0: free
};

}  // namespace

int DBSortTree::InternalBulkAdd(DBCursor& cursor, Task& task) {
    const std::vector<DBSortSpec::Entry>& entries = Spec().mVector;
    if (entries.empty()) return -1;
    // First every record's keys, in record-id order: the bins are numbered as placing the
    // records one by one numbers them (in the order their first record comes), each
    // record's list is known by its path, and nothing is written yet.
    const uint64_t firstBin = mNextBin;
    PathTable links;       // [bin, key] of each link, by child bin from the first
    PathTable leafPaths;   // [bin, key] of each list, by list number
    LargeVector<uint64_t> linkChild;
    // Every link and list, to be written bin by bin in key order: the bin's number, the
    // first bytes of the entry key as numbers (they order most pairs without reading the
    // paths; text keys of words in common share their first bytes), and which link
    // (kLinkItem set) or list it is.
    constexpr unsigned kPrefixWords = 3;
    struct Item {
        uint64_t mBin;
        uint64_t mPrefix[kPrefixWords];
        uint32_t mIndex;
        uint32_t mPathAt;  // where its path starts in its table's arena
    };
    constexpr uint32_t kLinkItem = 0x80000000u;
    LargeVector<Item> items;
    LargeVector<uint32_t> leafOf;
    LargeVector<uint64_t> rids;
    const long long expected = mRowSet->GetRowCount();
    if (expected > 0) {
        leafOf.reserve(size_t(expected));
        rids.reserve(size_t(expected));
        // Room for a list per record and a link above it: only what is filled is touched,
        // where growing would copy the entries made so far and touch twice their room. Past
        // some millions they grow as they fill, so that a huge set of few values asks for
        // no room it never uses.
        constexpr size_t kMostReserved = size_t(1) << 24;
        const size_t rows = std::min(size_t(expected), kMostReserved);
        items.reserve(rows * std::min<size_t>(entries.size(), 2));
        leafPaths.Reserve(rows);
        if (entries.size() > 1) links.Reserve(rows);
    }
    // Entry keys order by their bytes, a shorter one first where one leads the other: so do
    // their first eight bytes padded with zeros, wherever those differ.
    auto makeItem = [](uint64_t bin, const unsigned char* b, uint32_t index, size_t pathAt) {
        Item made{bin, {}, index, uint32_t(pathAt)};
        unsigned n = b[0] >= 1 ? b[1] : 0;
        if (n > b[0] - 1u) n = b[0] - 1u;
        KeyWords(b + 2, n, 0, made.mPrefix);
        return made;
    };
    bool fits = true;
    // Whether the walk order can be kept: every entry one a walk gives.
    bool walkable = true;
    long long done = 0;
    // The keys of a batch of records are made first and kept, then the records placed: the
    // table slots of a level's paths are fetched some records ahead of their lookups, which
    // otherwise wait on memory one after another once the tables outgrow the caches.
    constexpr size_t kBatch = 512;
    constexpr size_t kFindsAhead = 16;
    ByteRun batchKeys, batchPaths;
    std::vector<uint32_t> batchKeyAt, batchPathAt;
    std::vector<size_t> batchHashes;
    std::vector<uint64_t> batchIds, batchBins;
    auto stage = [&](BulkKeys& keys, uint64_t id) {
        for (size_t i = 0; i < entries.size(); ++i) {
            EmptyKey key;
            keys.Key(i, key);
            // A walk never gives an entry past KEnd or on KBegin: such a tree keeps no order.
            // Keys are one sub-key: past KEnd when it starts with FF and goes on, KBegin when
            // it is 00 alone; any other form is not kept either.
            if (const unsigned char* b = key.Bytes();
                b[0] < 2 || b[1] != b[0] - 1 || (b[2] == 0xFF && b[1] > 1) || (b[1] == 1 && b[2] == 0x00))
                walkable = false;
            batchKeyAt.push_back(uint32_t(batchKeys.Size()));
            batchKeys.Append(key.Bytes(), size_t(key.Length()) + 1);
        }
        batchIds.push_back(id);
    };
    // The path of staged record r at level i below its bin there: false when it does not
    // fit.
    auto stagedPath = [&](size_t r, size_t i, EmptyKey& path) {
        EmptyKey key;
        key = batchKeys.Data() + batchKeyAt[r * entries.size() + i];
        if (i == 0) return path.Concat(kRootBin, key);
        return path.Concat(HBSerialKey<10>(batchBins[r]), key);
    };
    // Staged record r's list or link at level i found or made from its path; the record's
    // bin becomes the link's child. False when a key does not fit.
    auto placeAt = [&](size_t r, size_t i, const unsigned char* path, size_t hash) {
        if (leafPaths.Size() >= kLinkItem - 1 || links.Size() >= kLinkItem - 1 || leafPaths.ArenaSize() > 0xFFFFFF00u ||
            links.ArenaSize() > 0xFFFFFF00u)
            return false;  // a key placing one by one handles its own way
        const unsigned char* key = batchKeys.Data() + batchKeyAt[r * entries.size() + i];
        bool added = false;
        if (i + 1 == entries.size()) {
            const uint32_t leaf = leafPaths.Find(path, hash, added);
            if (added) items.push_back(makeItem(batchBins[r], key, leaf, leafPaths.Offset(leaf)));
            leafOf.push_back(leaf);
            rids.push_back(batchIds[r]);
            return true;
        }
        const uint32_t link = links.Find(path, hash, added);
        if (added) {
            // Numbered as NewBinKey numbers it, once the number to go on from is known:
            // its key made only to be read back cost more than the link's other work.
            uint64_t child = mNextBin + 1;
            if (mNextBin == 0) {
                EmptyKey made;
                NewBinKey(made);
                child = made.GetSerialKeyValue();
            } else {
                ++mNextBin;
            }
            items.push_back(makeItem(batchBins[r], key, link | kLinkItem, links.Offset(link)));
            linkChild.push_back(child);
        }
        batchBins[r] = linkChild[link];
        return true;
    };
    // Places the staged records as placing them one by one in turn places them: false when
    // a key does not fit. With at most two levels only the first makes links (and numbers
    // bins), so the records go level by level, the lists numbered in record order all the
    // same; the order in which the entries come matters not, as they are sorted below.
    auto placeStaged = [&] {
        const size_t count = batchIds.size();
        batchBins.assign(count, kRootBin.GetSerialKeyValue());
        bool placed = true;
        EmptyKey path;
        if (entries.size() > 2) {
            for (size_t r = 0; r < count && placed; ++r)
                for (size_t i = 0; i < entries.size() && placed; ++i)
                    placed = stagedPath(r, i, path) && placeAt(r, i, path.Bytes(), PathTable::HashOf(path.Bytes()));
        } else {
            for (size_t i = 0; i < entries.size() && placed; ++i) {
                PathTable& table = i + 1 == entries.size() ? leafPaths : links;
                batchPaths.Clear();
                batchPathAt.clear();
                batchHashes.clear();
                // Each path written straight where it is kept: its bin's sub-key, then the key.
                for (size_t r = 0; r < count && placed; ++r) {
                    const unsigned char* key = batchKeys.Data() + batchKeyAt[r * entries.size() + i];
                    HBSerialKey<10> binKey{std::in_place, 0};
                    if (i == 0) binKey = kRootBin;  // every first level's bin
                    else binKey.SetSerialKeyValue(batchBins[r]);
                    const unsigned binLength = std::min(binKey.Length(), 10u), length = binLength + key[0];
                    placed = length <= HBAbstractKey::kMaxLength;
                    if (!placed) break;
                    unsigned char* out = batchPaths.Room(length + 1);
                    out[0] = static_cast<unsigned char>(length);
                    std::memcpy(out + 1, binKey.Bytes() + 1, binLength);
                    CopyFewBytes(out + 1 + binLength, key + 1, key[0]);
                    batchPathAt.push_back(uint32_t(batchPaths.Size()));
                    batchHashes.push_back(PathTable::HashOf(out));
                    batchPaths.Commit(length + 1);
                }
                for (size_t r = 0; placed && r < count && r < kFindsAhead; ++r) table.Prefetch(batchHashes[r]);
                for (size_t r = 0; r < count && placed; ++r) {
                    if (r + kFindsAhead < count) table.Prefetch(batchHashes[r + kFindsAhead]);
                    placed = placeAt(r, i, batchPaths.Data() + batchPathAt[r], batchHashes[r]);
                }
            }
        }
        batchKeys.Clear();
        batchKeyAt.clear();
        batchIds.clear();
        return placed;
    };
    // Where every entry reads a field stored in the records and the cursor reads records
    // from the database file, a run of records has its fields read in walks along the
    // table's records, each under one hold of the file's lock. The run's ids are taken from the
    // iteration first, as it may read the file itself; each record's keys are then made
    // through a cursor of its own set on it, from the bytes the walk gave (the cursor's
    // checks made all the same), anything the walk did not take read as the cursor reads
    // it.
    std::unique_ptr<DBCursor> own;
    if (typeid(cursor) == typeid(DBRecordCursor) && !sKeysThroughCursor.load(std::memory_order_relaxed))
        own = cursor.MakeCursor();
    std::optional<BulkKeys> walkKeys;
    if (own) {
        walkKeys.emplace(*this, *own);
        for (size_t i = 0; i < entries.size(); ++i)
            if (!walkKeys->IsStored(i)) own.reset();
        if (!own) walkKeys.reset();
    }
    // A walk of its own for each entry: a walk reading one field of record after record
    // takes it from a page's run of records at once, where one walk reading each record's
    // fields in turn looks for each of them in the record.
    std::vector<std::unique_ptr<DBFieldWalkReader>> walks;
    bool byWalks = own != nullptr;
    for (size_t i = 0; byWalks && i < entries.size(); ++i) {
        walks.push_back(std::make_unique<DBFieldWalkReader>(*own));
        byWalks = walks.back()->IsUsable();
    }
    cursor.SetPrefetchCount(5000);
    cursor.BeginIteration();
    if (byWalks) {
        const DBRecordCursor& reader = static_cast<const DBRecordCursor&>(*own);
        constexpr size_t kRecordsPerHold = 512;
        struct RunRecord {
            HBSerialKey<9> mRid;
            uint64_t mId;
        };
        std::vector<RunRecord> run;
        run.reserve(kRecordsPerHold);
        // Per record of the run and entry: where its bytes start in runBytes and how many,
        // or kNotTaken.
        constexpr uint32_t kNotTaken = 0xFFFFFFFFu;
        std::vector<std::pair<uint32_t, uint32_t>> taken;
        ByteRun runBytes;
        unsigned char bytes[DBFieldWalkReader::kShort];
        for (bool more = true; fits && more;) {
            run.clear();
            while (run.size() < kRecordsPerHold && (more = cursor.GetNext())) {
                uint64_t id;
                if (DBBitmap::RidValue(cursor.GetRowKey(), id)) run.push_back({cursor.GetRowKey(), id});
            }
            if (run.empty()) break;
            taken.assign(run.size() * entries.size(), {kNotTaken, 0});
            runBytes.Clear();
            if (reader.ReadsDatabaseFile()) {
                // Entry by entry, each walk along the run under a hold of its own.
                for (size_t i = 0; i < entries.size(); ++i) {
                    DBFieldWalkReader& walk = *walks[i];
                    const HBAbstractKey& field = walkKeys->StoredKey(i);
                    for (size_t r = 0; r < run.size(); ++r) {
                        uint32_t size = 0;
                        if (walk.Read(run[r].mRid, field, bytes, size, false) != DBFieldWalkReader::kWhole) continue;
                        taken[r * entries.size() + i] = {uint32_t(runBytes.Size()), size};
                        runBytes.Append(bytes, size);
                    }
                    walk.Let();
                }
                sWalkedKeys.fetch_add(size_t(std::count_if(taken.begin(), taken.end(),
                                                           [&](const auto& t) { return t.first != kNotTaken; })),
                                      std::memory_order_relaxed);
            }
            for (size_t r = 0; r < run.size(); ++r) {
                own->Set(run[r].mRid);
                for (size_t i = 0; i < entries.size(); ++i) {
                    const auto& [at, size] = taken[r * entries.size() + i];
                    walkKeys->Give(i, at == kNotTaken ? nullptr : runBytes.Data() + at, size);
                }
                stage(*walkKeys, run[r].mId);
                if (!task.Continue(++done)) {
                    cursor.EndIteration();
                    mNextBin = firstBin;
                    return 1;
                }
            }
            fits = placeStaged();
        }
    } else {
        walks.clear();
        walkKeys.reset();
        own.reset();
        BulkKeys keys(*this, cursor);
        while (fits && cursor.GetNext()) {
            uint64_t id;
            if (!DBBitmap::RidValue(cursor.GetRowKey(), id)) continue;
            stage(keys, id);
            if (!task.Continue(++done)) {
                cursor.EndIteration();
                mNextBin = firstBin;
                return 1;
            }
            if (batchIds.size() >= kBatch) fits = placeStaged();
        }
        if (fits && !batchIds.empty()) fits = placeStaged();
    }
    cursor.EndIteration();
    if (!fits) {
        mNextBin = firstBin;
        if (mHints) mHints->Reset();
        cursor.Set(DBRow::MakeKey(KBegin));
        return -1;
    }

    // Then the tree: the bins and their links, and each list written once with its ids.
    MutexHolder hold(mCacheMutex);
    mCachedRidList.Initialize(HBPosition(), KNull, false);
    mCachedPath.Free();
    EmptyKey root;
    root = kRootBin;
    EnsureNode(root);
    // How far ahead in the entries their paths are fetched.
    constexpr size_t kAhead = 12;
    auto nameOf = [&](const Item& item) {
        return item.mIndex & kLinkItem ? links.At(item.mPathAt) : leafPaths.At(item.mPathAt);
    };
    {
        auto byWords = [](const Item& a, const Item& b) {
            if (a.mBin != b.mBin) return a.mBin < b.mBin;
            for (unsigned w = 0; w < kPrefixWords; ++w)
                if (a.mPrefix[w] != b.mPrefix[w]) return a.mPrefix[w] < b.mPrefix[w];
            return false;
        };
        auto sameWords = [&](const Item& a, const Item& b) { return !byWords(a, b) && !byWords(b, a); };
        // Long runs that differ in few bytes (numbers, dates) by those bytes from the last,
        // other long runs (texts) by their bytes from the first, short runs by comparing: each
        // gives the order of byWords, and what it leaves tied is ordered below.
        constexpr size_t kRadixLeast = 512;
        constexpr unsigned kMostPasses = 12;
        LargeVector<Item> scratch;
        auto sortByWords = [&](size_t from, size_t to) {
            auto word = [](const Item& item, unsigned w) { return w == 0 ? item.mBin : item.mPrefix[w - 1]; };
            if (to - from < kRadixLeast) {
                std::sort(items.begin() + std::ptrdiff_t(from), items.begin() + std::ptrdiff_t(to), byWords);
            } else if (!SortByWords(items.data() + from, to - from, 1 + kPrefixWords, word, scratch, kMostPasses)) {
                SortByLeadingBytes(items.data() + from, to - from, 1 + kPrefixWords, word, scratch);
            }
        };
        // With more than one level the entries are grouped by their bin first, each bin
        // known by its number (the root, or a link's child), and each bin's entries then
        // ordered by their words: most bins hold a few entries, and what one bin holds is
        // ordered without comparing it with the others'.
        [&] {
            const size_t bins = linkChild.size() + 1;
            const uint64_t rootBin = kRootBin.GetSerialKeyValue(), firstLinked = linkChild.empty() ? 0 : linkChild[0];
            if (linkChild.empty() || items.size() < kRadixLeast ||
                linkChild.back() - firstLinked != linkChild.size() - 1)
                return sortByWords(0, items.size());
            std::vector<size_t> binStarts(bins + 1, 0);
            for (const Item& item : items) {
                const uint64_t of = item.mBin;
                if (of != rootBin && (of < firstLinked || of - firstLinked >= linkChild.size()))
                    return sortByWords(0, items.size());
                ++binStarts[of == rootBin ? 1 : size_t(of - firstLinked) + 2];
            }
            for (size_t b = 1; b <= bins; ++b) binStarts[b] += binStarts[b - 1];
            {
                // Grouped into the scratch room, which then changes places with the entries
                // (the sorts below lend the entries' old room as theirs).
                scratch.resize(items.size());
                std::vector<size_t> at(binStarts.begin(), binStarts.end() - 1);
                for (const Item& item : items)
                    scratch[at[item.mBin == rootBin ? 0 : size_t(item.mBin - firstLinked) + 1]++] = item;
                items.swap(scratch);
            }
            for (size_t b = 0; b < bins; ++b)
                if (binStarts[b + 1] - binStarts[b] > 1) sortByWords(binStarts[b], binStarts[b + 1]);
        }();
        // Entries their first bytes leave tied (text keys of words in common) are ordered by
        // the bytes after, each entry's path read once a round rather than at every
        // comparison; what all of an entry key's bytes leave tied its whole path decides.
        struct Run {
            size_t mFrom, mTo;
            unsigned mCovered;  // bytes of the entry keys the words have ordered
        };
        std::vector<Run> runs;
        auto tiedRuns = [&](size_t from, size_t to, unsigned covered) {
            for (size_t i = from; i < to;) {
                size_t j = i + 1;
                while (j < to && sameWords(items[i], items[j])) ++j;
                if (j - i > 1) runs.push_back({i, j, covered});
                i = j;
            }
        };
        tiedRuns(0, items.size(), 8 * kPrefixWords);
        while (!runs.empty()) {
            const Run run = runs.back();
            runs.pop_back();
            bool more = false;
            for (size_t i = run.mFrom; i < run.mTo; ++i) {
                // A path's bytes past the words reach into the next cache line.
                if (i + 2 * kAhead < run.mTo) {
                    const unsigned char* ahead = nameOf(items[i + 2 * kAhead]);
                    __builtin_prefetch(ahead);
                    __builtin_prefetch(ahead + 64);
                }
                const unsigned char* bytes;
                unsigned n;
                EntryKeyBytes(nameOf(items[i]), bytes, n);
                more = more || n > run.mCovered;
                KeyWords(bytes, n, run.mCovered, items[i].mPrefix);
            }
            const auto from = items.begin() + std::ptrdiff_t(run.mFrom), to = items.begin() + std::ptrdiff_t(run.mTo);
            if (!more) {
                std::sort(from, to, [&](const Item& a, const Item& b) {
                    return HBAbstractKey::CompareRaw(nameOf(a), nameOf(b)) < 0;
                });
                continue;
            }
            sortByWords(run.mFrom, run.mTo);
            tiedRuns(run.mFrom, run.mTo, run.mCovered + 8 * kPrefixWords);
        }
    }
    // The bins are numbered one after another from the first link's child.
    const uint64_t firstChild = linkChild.empty() ? 0 : linkChild.front();
    // Each list's place in a walk: the bins depth first from the root, each bin's entries in
    // key order (with one level, the order of the entries), for the walk order kept.
    LargeVector<uint32_t> rankAt(items.size());  // of each list's entry, in entry order
    {
        LargeVector<std::pair<size_t, size_t>> range(linkChild.size() + 1, {0, 0});
        // Each entry as the walk needs it: a link's child (kLinkItem set) or a list's number.
        LargeVector<uint32_t> code(items.size());
        for (size_t i = 0; i < items.size() && walkable;) {
            const uint64_t of = items[i].mBin;
            size_t j = i;
            for (; j < items.size() && items[j].mBin == of; ++j) {
                const uint32_t index = items[j].mIndex;
                code[j] = index & kLinkItem
                              ? uint32_t(linkChild[index & ~kLinkItem] - firstChild + 1) | kLinkItem
                              : index;
            }
            const bool root = of == kRootBin.GetSerialKeyValue();
            walkable = root || (of >= firstChild && of - firstChild < linkChild.size());
            if (walkable) range[root ? 0 : size_t(of - firstChild) + 1] = {i, j};
            i = j;
        }
        uint32_t next = 0;
        std::vector<std::pair<size_t, size_t>> stack{range[0]};
        // A bin's links lead to child bins anywhere in the entries: each child's range is
        // fetched some links ahead, and its first entries once the range is at hand.
        constexpr size_t kLinksAhead = 8;
        while (walkable && !stack.empty()) {
            auto& top = stack.back();
            if (top.first == top.second) {
                stack.pop_back();
                continue;
            }
            const size_t j = top.first++;
            if (j + 2 * kLinksAhead < top.second && (code[j + 2 * kLinksAhead] & kLinkItem))
                __builtin_prefetch(&range[code[j + 2 * kLinksAhead] & ~kLinkItem]);
            if (j + kLinksAhead < top.second && (code[j + kLinksAhead] & kLinkItem)) {
                const size_t first = range[code[j + kLinksAhead] & ~kLinkItem].first;
                __builtin_prefetch(&code[first]);
                __builtin_prefetch(&rankAt[first], 1);
            }
            const uint32_t at = code[j];
            if (!(at & kLinkItem)) {
                rankAt[j] = next++;
                continue;
            }
            if (stack.size() >= entries.size()) walkable = false;  // a link at the last level
            else stack.push_back(range[at & ~kLinkItem]);
        }
        walkable = walkable && next == leafPaths.Size();
    }
    // The ids of each list together, in id order, the lists in the order they are written
    // (the entries' order): the writes below read them front to back. The walk order kept
    // takes them in its own order once written, where the two differ.
    LargeVector<uint32_t> writeOf(leafPaths.Size());
    {
        uint32_t w = 0;
        for (const Item& item : items)
            if (!(item.mIndex & kLinkItem)) writeOf[item.mIndex] = w++;
    }
    // The lists' places lie out of record order: each fetched some records ahead.
    constexpr size_t kRidsAhead = 16;
    std::vector<uint32_t> starts(size_t(leafPaths.Size()) + 1, 0);
    for (size_t r = 0; r < leafOf.size(); ++r) {
        if (r + kRidsAhead < leafOf.size()) __builtin_prefetch(&starts[writeOf[leafOf[r + kRidsAhead]] + 1]);
        ++starts[writeOf[leafOf[r]] + 1];
    }
    for (size_t i = 1; i < starts.size(); ++i) starts[i] += starts[i - 1];
    std::vector<uint64_t> grouped(rids.size());
    {
        std::vector<uint32_t> next(starts.begin(), starts.end() - 1);
        for (size_t r = 0; r < rids.size(); ++r) {
            if (r + 2 * kRidsAhead < rids.size()) __builtin_prefetch(&next[writeOf[leafOf[r + 2 * kRidsAhead]]]);
            if (r + kRidsAhead < rids.size()) __builtin_prefetch(&grouped[next[writeOf[leafOf[r + kRidsAhead]]]], 1);
            grouped[next[writeOf[leafOf[r]]]++] = rids[r];
        }
    }
    // Where each row went, for placing changed rows again: one path per list.
    {
        // The lists' paths lie one after another in list order in the table's arena: the
        // hints take a copy of it whole, each path where it starts there.
        bool kept = mHints != nullptr && leafPaths.ArenaSize() <= (size_t(1) << 30);
        std::vector<unsigned char> arena;
        if (kept) arena.assign(leafPaths.At(0), leafPaths.At(0) + leafPaths.ArenaSize());
        LargeVector<std::pair<uint64_t, uint32_t>> placed(kept ? rids.size() : 0);
        for (size_t r = 0; r < placed.size(); ++r) placed[r] = {rids[r], uint32_t(leafPaths.Offset(leafOf[r]))};
        if (!std::is_sorted(placed.begin(), placed.end())) std::sort(placed.begin(), placed.end());
        if (kept && std::adjacent_find(placed.begin(), placed.end(), [](const auto& a, const auto& b) {
                          return a.first == b.first;
                      }) == placed.end())
            mHints->Adopt(placed, arena);
        else if (mHints)
            mHints->SetIncomplete();
    }
    // Then the tree bin by bin in key order: a bin's entries in key order (links to child
    // bins, or lists with their ids), its link to its parent among them where its end key
    // falls. Every key comes in ascending order below the tree's node, so the entries are
    // gathered into runs and each run laid out through the bulk writer page by page after
    // the entry before it, the nodes of bins and lists made on the way. The writer holds the
    // file's storage lock: it lets it go after each run, so that other users of the file
    // are not kept waiting for the whole build. A key that does not come after the one
    // before is put by itself; where the writer cannot be had or refuses a run, that run
    // goes again the general way (a put replaces what it may have stored), and so does
    // everything after it.
    HBBulkWriter writer;
    bool viaWriter = writer.Grab(mTreePos);
    const size_t runEntries = std::max<size_t>(1, sRunEntries.load(std::memory_order_relaxed));
    struct Queued {
        uint32_t mKey, mBytes, mLength;
    };
    ByteRun runKeys, runBytes;
    std::vector<Queued> queued;
    std::vector<HBBulkWriter::Value> runValues;
    // The last key queued or put (empty before the first): while it is queued, where it
    // stands in the run's keys, copied aside only when the run is cleared.
    EmptyKey lastKey;
    size_t lastAt = SIZE_MAX;
    auto putGeneral = [&](const unsigned char* raw, const unsigned char* bytes, uint32_t length) {
        EmptyKey key;
        key = raw;
        mTreePos.Put(key, bytes, length);
    };
    auto flush = [&] {
        if (queued.empty()) return;
        runValues.clear();
        for (const Queued& q : queued)
            runValues.push_back({runKeys.Data() + q.mKey, runBytes.Data() + q.mBytes, q.mLength});
        const bool stored = (writer.IsBound() || writer.Grab(mTreePos)) &&
                            writer.PutRun(runValues.data(), runValues.size(), 0);
        writer.Release();
        if (!stored) {
            viaWriter = false;
            for (const HBBulkWriter::Value& v : runValues) putGeneral(v.mKey, v.mBytes, v.mLength);
        }
        if (lastAt != SIZE_MAX) lastKey = runKeys.Data() + lastAt;
        lastAt = SIZE_MAX;
        queued.clear();
        runKeys.Clear();
        runBytes.Clear();
    };
    // An entry at key below the tree's node.
    auto add = [&](const HBAbstractKey& key, const unsigned char* bytes, uint32_t length) {
        const unsigned char* last = lastAt != SIZE_MAX ? runKeys.Data() + lastAt : lastKey.Bytes();
        const bool inOrder = last[0] == 0 || HBAbstractKey::CompareRaw(key.Bytes(), last) > 0;
        if (!viaWriter || !inOrder) {
            flush();
            writer.Release();
            lastKey = key;
            mTreePos.Put(key, bytes, length);
            return true;
        }
        lastAt = runKeys.Size();
        queued.push_back({uint32_t(runKeys.Size()), uint32_t(runBytes.Size()), length});
        runKeys.Append(key.Bytes(), key.Length() + 1);
        runBytes.Append(bytes, length);
        if (queued.size() >= runEntries) flush();
        return true;
    };
    // An entry at the key of a's sub-keys and then b's, joined straight where the run keeps
    // it: false, nothing added, when it does not fit.
    auto addJoined = [&](const HBAbstractKey& a, const HBAbstractKey& b, const unsigned char* bytes, uint32_t size) {
        const unsigned length = a.Length() + b.Length();
        if (length > HBAbstractKey::kMaxLength) return false;
        unsigned char* out = runKeys.Room(length + 1);
        out[0] = static_cast<unsigned char>(length);
        CopyFewBytes(out + 1, a.Bytes() + 1, a.Length());
        CopyFewBytes(out + 1 + a.Length(), b.Bytes() + 1, b.Length());
        const unsigned char* last = lastAt != SIZE_MAX ? runKeys.Data() + lastAt : lastKey.Bytes();
        if (!viaWriter || (last[0] != 0 && HBAbstractKey::CompareRaw(out, last) <= 0)) {
            // Put by itself: add takes it from a key of its own, as the run's room is cleared.
            EmptyKey key;
            key = out;
            return add(key, bytes, size);
        }
        lastAt = runKeys.Size();
        queued.push_back({uint32_t(runKeys.Size()), uint32_t(runBytes.Size()), size});
        runKeys.Commit(length + 1);
        runBytes.Append(bytes, size);
        if (queued.size() >= runEntries) flush();
        return true;
    };
    EmptyKey path;
    uint64_t bin = kRootBin.GetSerialKeyValue();
    auto isRoot = [&](uint64_t of) { return of < firstChild || of - firstChild >= linkChild.size(); };
    bool backLinked = true;  // the bin's link to its parent is written (the root has none)
    auto linkBack = [&] {
        if (backLinked) return;
        backLinked = true;
        const unsigned char* parent = links.Path(uint32_t(bin - firstChild));
        // In a key of full room: the join copies sub-keys in words that may reach past them.
        EmptyKey child;
        child = HBSerialKey<10>(bin);
        if (addJoined(child, KEnd, parent + 1, parent[0])) return;
        EmptyKey back;
        Join(back, child, KEnd);
        add(back, parent + 1, parent[0]);
    };
    DBBitmap block;
    // The block's entries in their stored form, below the list's path.
    auto queueEntry = [&](const HBAbstractKey& key, const unsigned char* bytes, uint32_t length) {
        return add(key, bytes, length);
    };
    auto queueBlock = [&]() { return block.FreshEntries(path, queueEntry); };
    // Where each list's path lies in the lists' arena, by the list's place in the walk.
    LargeVector<size_t> orderPathAt(walkable ? leafPaths.Size() : 0);
    // Whether the lists are walked in the order they are written (one level): their paths
    // are then laid out for the walk as they are written, each at hand already.
    bool sameOrder = walkable;
    {
        uint32_t w = 0;
        for (size_t j = 0; j < items.size() && sameOrder; ++j)
            if (!(items[j].mIndex & kLinkItem)) sameOrder = rankAt[j] == w++;
    }
    std::vector<unsigned char> walkArena(sameOrder ? leafPaths.ArenaSize() : 0);
    std::vector<size_t> walkPathAt(sameOrder ? leafPaths.Size() : 0);
    size_t walkArenaSize = 0;
    // The lists written so far, and each list's place among them by its place in the walk.
    uint32_t listsWritten = 0;
    LargeVector<uint32_t> walkWrite(walkable ? leafPaths.Size() : 0);
    for (size_t j = 0; j < items.size(); ++j) {
        const Item& item = items[j];
        // The paths lie in the order their first records came, not in this one, and with
        // more than one level the lists' ids in the walk's order: each fetched ahead, the
        // ids once their place is at hand.
        if (j + kAhead < items.size()) {
            const Item& next = items[j + kAhead];
            const unsigned char* ahead = nameOf(next);
            __builtin_prefetch(ahead);
            __builtin_prefetch(ahead + 64);
            if (next.mIndex & kLinkItem) {
                __builtin_prefetch(&linkChild[next.mIndex & ~kLinkItem]);
            } else if (walkable) {
                // With more than one level a list's place in the walk lies anywhere.
                __builtin_prefetch(&orderPathAt[rankAt[j + kAhead]], 1);
                __builtin_prefetch(&walkWrite[rankAt[j + kAhead]], 1);
            }
        }
        path = nameOf(item);
        if (item.mBin != bin) {
            linkBack();
            bin = item.mBin;
            backLinked = isRoot(bin);
            // Numbered past every bin there was; through the writer its first entry makes it.
            if (!viaWriter) mTreePos.PutNode(HBSerialKey<10>(bin));
        }
        // Entry keys past the end key come after the link to the parent.
        if (!backLinked) {
            EmptyKey entry;
            path.ExtractLast(entry);
            if (entry > KEnd) linkBack();
        }
        if (item.mIndex & kLinkItem) {
            const HBSerialKey<10> child(linkChild[item.mIndex & ~kLinkItem]);
            if (!viaWriter) EnsureNode(HBSerialKey<10>(bin));
            add(path, child.Bytes() + 1, child.Length());
            continue;
        }
        const uint32_t leaf = listsWritten++;
        if (walkable) {
            orderPathAt[rankAt[j]] = item.mPathAt;  // in the lists' arena
            walkWrite[rankAt[j]] = leaf;
            if (sameOrder && walkArenaSize + path.Length() + 1 <= walkArena.size()) {
                walkPathAt[leaf] = walkArenaSize;
                CopyFewBytes(walkArena.data() + walkArenaSize, path.Bytes(), unsigned(path.Length()) + 1);
                walkArenaSize += size_t(path.Length()) + 1;
            } else {
                sameOrder = false;
            }
        }
        if (viaWriter) {
            // Each block of the list whole before the next: ids come grouped in id order.
            bool written = true;
            long long added = 0;
            block.mValid = false;
            const uint32_t end = starts[leaf + 1];
            for (uint32_t r = starts[leaf]; r < end && written; ++r) {
                const uint64_t id = grouped[r];
                if (!block.Holds(id)) {
                    if (block.mValid) written = queueBlock();
                    block.mValid = false;
                    if (written && (r + 1 == end || DBBitmap::BlockOf(grouped[r + 1]) != DBBitmap::BlockOf(id))) {
                        // An id alone in its block (most lists of a field of distinct
                        // values) is its entry straight away: keyed at it and empty, as
                        // the block would store it.
                        const unsigned char none = 0;
                        written = id != 0 && addJoined(path, HBSerialKey<9>(id), &none, 0);
                        if (written) ++added;
                        continue;
                    }
                    block.Empty(id);
                }
                if (block.Set(id)) ++added;
            }
            if (written && block.mValid) written = queueBlock();
            if (written) {
                mRowCount += added;
                continue;
            }
            // The list again the general way, in place of whatever of it was written.
            flush();
            writer.Release();
            viaWriter = false;
            EnsureNode(HBSerialKey<10>(bin));
            mTreePos.Delete(path);
        }
        HBPosition list;
        // Made when missing, and then nothing of it needs replacing; the position tells.
        const bool made = list.SetAnchor(mTreePos, path);
        if (!list.IsValid()) continue;
        block.Reset();
        for (uint32_t r = starts[leaf]; r < starts[leaf + 1]; ++r) {
            const uint64_t id = grouped[r];
            if (!block.Holds(id)) {
                if (block.mValid) block.Store(list, made);
                block.Empty(id);
            }
            if (block.Set(id)) ++mRowCount;
        }
        if (block.mValid) block.Store(list, made);
    }
    linkBack();
    flush();
    writer.Release();
    mIsEmpty = false;
    // The rows in the order a walk gives them, each list's path beside them.
    if (walkable) {
        if (sameOrder && walkArenaSize == walkArena.size()) {
            mBuiltOrder = std::make_unique<WalkOrder>();
            mBuiltOrder->AdoptLaidOut(grouped, starts, walkArena, walkPathAt);
            return 0;
        }
        bool inWriteOrder = true;
        for (uint32_t rank = 0; rank < walkWrite.size() && inWriteOrder; ++rank)
            inWriteOrder = walkWrite[rank] == rank;
        if (!inWriteOrder) {
            // With more than one level a bin's lists are written by the bins' numbers and
            // walked by their keys: each list's ids copied to its place in the walk, the
            // list's place fetched some lists ahead.
            std::vector<uint64_t> walked(grouped.size());
            std::vector<uint32_t> walkStarts(starts.size(), 0);
            for (uint32_t rank = 0; rank < walkWrite.size(); ++rank) {
                if (rank + kRidsAhead < walkWrite.size()) __builtin_prefetch(&grouped[starts[walkWrite[rank + kRidsAhead]]]);
                const uint32_t w = walkWrite[rank];
                std::copy(grouped.begin() + starts[w], grouped.begin() + starts[w + 1],
                          walked.begin() + walkStarts[rank]);
                walkStarts[rank + 1] = walkStarts[rank] + (starts[w + 1] - starts[w]);
            }
            grouped.swap(walked);
            starts.swap(walkStarts);
        }
        mBuiltOrder = std::make_unique<WalkOrder>();
        mBuiltOrder->Adopt(grouped, starts, [&](uint32_t rank) { return leafPaths.At(orderPathAt[rank]); });
    } else {
        mBuiltOrder.reset();
    }
    return 0;
}

void DBSortTree::FlushSubSummaries(const HBAbstractKey* path) {
    if (DBSortSummaries* summaries = DBSortSummaries::Get()) summaries->FlushSubSummaries(*mRowSet, mTreePos, path);
}

void DBSortTree::InternalPostAdd(bool bulk, const Path& path, DBCursor* cursor) {
    StoreRowCount();
    if (bulk) {
        SummarySort(cursor, false);
        mUpdateFlags &= ~kFullResort;
        // Written now: the order of the build holds while the file stays as it is.
        KeepWalkOrder(std::move(mBuiltOrder));
        return;
    }
    mUpdateFlags |= kSummaryResort;
    if (path.HasPath()) FlushSubSummaries(&path.GetBinPath());
    if (!Spec().IsMaintained() && mRowSet->GetRowOrder() == DBRowSet::kSorted)
        mRowSet->SetRowOrder(DBRowSet::kPartlySorted);
}

void DBSortTree::InternalDelete(DBRow& row, bool force) {
    MutexHolder hold(mCacheMutex);
    if (!ListHolds(row.mPath, row.mKey) && !InternalFind(row, force)) {
        row.mOffset = 0;
        row.mPath.Free();
        return;
    }
    if (!OpenList(row.mPath.GetBinPath(), true)) return;
    if (mCachedRidList.Remove(row.mKey)) {
        --mRowCount;
        StoreRowCount();
        ForgetLeaf(row.mKey);
    }
    row.mPath = mCachedPath;
    if (mLockHeld) return;
    mCachedRidList.FlushCache();
    FlushSubSummaries(&row.mPath.GetBinPath());
    mUpdateFlags |= kSummaryResort;
}

bool DBSortTree::ScanFor(DBRow& row) const {
    MutexHolder hold(mCacheMutex);
    Task task(133, 0, 0, InternalRowCount(0));
    task.Begin();
    DBRow walk;
    if (!FirstRidList(walk)) return false;
    long long before = 0;
    HBKey<255> path{std::in_place, 0};
    path = walk.mPath.GetBinPath();
    do {
        if (mCachedRidList.IsSet(row.mKey)) {
            DBRow in(row.mKey, 0);
            mCachedRidList.GetRowOffset(in);
            row.mOffset = before + in.mOffset;
            row.mPath.SetBinPath(path);
            return true;
        }
        before += mCachedRidList.GetCount();
        task.Continue(before);
    } while (NextRidList(path, DBRow()));
    row.mOffset = 0;
    row.mPath.Free();
    return false;
}

bool DBSortTree::InternalFind(DBRow& row, bool scan) const {
    if (row.mKey == KBegin || row.mKey == KEnd || mIsEmpty) return false;
    {
        // The kept order of the build holds every row of the tree with its list.
        MutexHolder hold(mCacheMutex);
        uint64_t id;
        if (const WalkOrder* order = HeldWalkOrder(); order && DBBitmap::RidValue(row.mKey, id)) {
            size_t at;
            if (!order->Find(id, at)) {
                row.mOffset = 0;
                row.mPath.Free();
                return false;
            }
            HBKey<255> path{std::in_place, 0};
            path = order->PathOf(at);
            row.mPath.SetBinPath(path);
            row.mOffset = scan ? (long long)at + 1 : 0;
            return true;
        }
    }
    if (!scan) {
        std::unique_ptr<DBCursor> cursor = MakeOwnerCursor();
        const std::vector<DBSortSpec::Entry>& entries = Spec().mVector;
        if (cursor && !entries.empty()) {
            cursor->Set(row.mKey);
            HBKey<255> bin{std::in_place, 0};
            bin = kRootBin;
            bool placed = true;
            for (size_t i = 0; i < entries.size() && placed; ++i) {
                HBKey<255> key{std::in_place, 0};
                CursorDataToKey(*cursor, entries[i], key);
                if (i + 1 < entries.size()) {
                    HBKey<255> child{std::in_place, 0};
                    placed = ReadLink(bin, key, child);
                    bin = child;
                    continue;
                }
                Path path;
                HBKey<255> full{std::in_place, 0};
                Join(full, bin, key);
                path.SetBinPath(full);
                if (ListHolds(path, row.mKey)) {
                    row.mOffset = 0;
                    row.mPath = path;
                    return true;
                }
            }
        }
        // Where this object last placed the row, when its values changed since.
        HBKey<255> hinted{std::in_place, 0};
        uint64_t id;
        if (mHints && DBBitmap::RidValue(row.mKey, id) && mHints->Find(id, hinted)) {
            Path path;
            path.SetBinPath(hinted);
            if (ListHolds(path, row.mKey)) {
                row.mOffset = 0;
                row.mPath = path;
                return true;
            }
        }
    }
    return ScanFor(row);
}

void DBSortTree::InternalClear() {
    if (mHints) mHints->Reset();
    mTreePos.DeleteBelow();
    mUpdateFlags &= ~(kFullResort | kSummaryResort);
    mNextBin = 0;
}

// ---- re-sorting ----

bool DBSortTree::InternalResortBin(DBAbstractRidList& remaining, DBRidList& binList, const HBAbstractKey& entry,
                                   const DBRow& row, DBCursor& cursor) {
    const std::vector<DBSortSpec::Entry>& entries = Spec().mVector;
    if (entries.empty()) return false;
    // The keys the bin's records are filed under, level by level (empty: not known).
    std::vector<HBKey<255>> filed(entries.size());
    for (auto& k : filed) k = KNull;
    filed.back() = entry;
    HBKey<255> path{std::in_place, 0};
    path = row.mPath.GetBinPath();
    for (size_t i = entries.size() - 1; i > 0; --i) {
        HBKey<255> bin{std::in_place, 0}, parent{std::in_place, 0};
        path.Extract(bin, 1);
        if (!ReadParentLink(bin, parent)) break;
        parent.ExtractLast(filed[i - 1]);
        path = parent;
    }
    std::vector<HBSerialKey<9>> moved;
    HBSerialKey<9> rid = DBRow::MakeKey(KBegin);
    while (binList.NextAfter(rid, rid)) {
        cursor.Set(rid);
        bool match = true;
        for (size_t i = entries.size(); i-- > 0 && match;) {
            if (filed[i].IsEmpty()) continue;
            HBKey<255> key{std::in_place, 0};
            CursorDataToKey(cursor, entries[i], key);
            match = key == filed[i];
        }
        if (match)
            remaining.Remove(rid);
        else
            moved.push_back(rid);
    }
    for (const HBSerialKey<9>& id : moved) binList.Remove(id);
    return !moved.empty();
}

bool DBSortTree::LearnLeaves() {
    MutexHolder hold(mCacheMutex);
    std::vector<std::pair<uint64_t, uint32_t>> placed;
    std::vector<unsigned char> arena;
    if (mRowCount > 0) placed.reserve(size_t(mRowCount));
    // Every list below the tree's node, as a walk over every list finds them, linked from
    // its bin or not: a row is where it is stored.
    HBPosition bins(mTreePos);
    bins.GetBegin();
    HBKey<255> bin{std::in_place, 0}, entry{std::in_place, 0}, unused{std::in_place, 0}, path{std::in_place, 0};
    while (bins.GetNext(bin, unused, 256) != HBPosition::kNoEntry) {
        if (!IsBin(bin)) continue;
        HBPosition entries;
        if (!entries.GetAnchor(mTreePos, bin)) continue;
        entries.GetBegin();
        for (;;) {
            const int kind = entries.GetNext(entry, unused, 256);
            if (kind == HBPosition::kNoEntry || entry > KEnd) break;
            if (kind != HBPosition::kNode || entry == KBegin) continue;
            Join(path, bin, entry);
            if (path == KBegin || !OpenList(path, false)) continue;
            if (arena.size() > (size_t(1) << 30)) {
                mHints->SetUnlearnable();
                return false;
            }
            const uint32_t at = uint32_t(arena.size());
            arena.insert(arena.end(), path.Bytes(), path.Bytes() + path.Length() + 1);
            DBRidListIter ids(&mCachedRidList, false, false);
            HBSerialKey<9> rid;
            uint64_t id;
            while (ids.NextRid(rid))
                if (DBBitmap::RidValue(rid, id)) placed.emplace_back(id, at);
        }
    }
    std::sort(placed.begin(), placed.end());
    // A row stored in two lists (damage) is taken out of each by the walk over every list.
    for (size_t i = 1; i < placed.size(); ++i)
        if (placed[i].first == placed[i - 1].first) {
            mHints->SetUnlearnable();
            return false;
        }
    mHints->Adopt(placed, arena);
    return true;
}

bool DBSortTree::InternalTakeOut(const DBAbstractRidList& takeOut, bool& changed) {
    if (!mHints) return false;
    MutexHolder hold(mCacheMutex);
    // A tree this object did not place every row of (one taken up from storage, rows
    // appended without their keys) learns where each row is once, by reading each list;
    // from then on the changed rows alone are touched.
    if (!mHints->IsComplete() && (!mHints->IsLearnable() || !LearnLeaves())) return false;
    DBRidListIter ids(&takeOut, false, false);
    HBSerialKey<9> rid;
    HBKey<255> path{std::in_place, 0};
    while (ids.NextRid(rid)) {
        const uint64_t id = rid.GetSerialKeyValue();
        if (!mHints->Find(id, path)) {
            if (mHints->IsComplete()) continue;  // in no list
            return false;
        }
        if (!OpenList(path, false) || !mCachedRidList.Remove(rid)) return false;
        mCachedRidList.FlushCache();
        mHints->Forget(id);
        --mRowCount;
        changed = true;
    }
    return true;
}

void DBSortTree::InternalPostResort(const DBAbstractRidList& leftovers, DBCursor& cursor, bool& changed) {
    if (!leftovers.IsClear()) {
        MutexHolder hold(mCacheMutex);
        mLockHeld = true;
        DBRidListIter ids(&leftovers, false, false);
        HBSerialKey<9> rid;
        while (ids.NextRid(rid)) {
            if (!mRowSet->HasRow(rid)) continue;
            cursor.Set(rid);
            DBRow scratch(rid, 0);
            InternalAdd(cursor, scratch);
        }
        mLockHeld = false;
        mCachedRidList.FlushCache();
        changed = true;
    }
    StoreRowCount();
    if (mReorderList) mReorderList->Clear();
    mUpdateFlags &= ~kFullResort;
    if (changed) FlushSubSummaries(nullptr);
    SummarySort(&cursor, true);
}

void DBSortTree::InternalPostReconcile(const DBAbstractRidList& leftovers, bool& changed) {
    const bool before = changed;
    bool appended = false;
    DBMetaTree::InternalPostReconcile(leftovers, appended);
    changed = before || appended;
    if (appended) {
        mUpdateFlags |= kSummaryResort;
        if (!(mUpdateFlags & kFullResort)) GetReorderList()->OrRids(leftovers);
    }
    if (changed) mUpdateFlags |= kSummaryResort;
    StoreRowCount();
}

void DBSortTree::InternalForceLastBinList(DBRow& row) {
    MutexHolder hold(mCacheMutex);
    if (LastRidList(row)) return;
    // No list at all: a chain of bins for invalid values, one per entry.
    const size_t levels = Spec().mVector.size();
    if (levels == 0) return;
    HBKey<255> bin{std::in_place, 0};
    bin = kRootBin;
    EnsureNode(bin);
    for (size_t i = 1; i < levels; ++i) {
        HBKey<255> path{std::in_place, 0}, child{std::in_place, 0};
        Join(path, bin, KInvalidEntry);
        if (!ReadLink(bin, KInvalidEntry, child)) {
            NewBinKey(child);
            mTreePos.Put(path, child);
            EnsureNode(child);
            HBKey<255> link{std::in_place, 0};
            Join(link, child, KEnd);
            mTreePos.Put(link, path);
        }
        bin = child;
    }
    HBKey<255> path{std::in_place, 0};
    Join(path, bin, KInvalidEntry);
    if (OpenList(path, true)) row.mPath.SetBinPath(path);
    mIsEmpty = false;
}

// ---- summary orders ----

DBError DBSortTree::SummarySort(DBCursor* cursor, bool clearOld) {
    std::unique_ptr<DBCursor> own;
    if (!cursor) {
        own = mRowSet->MakeCursor();
        cursor = own.get();
    }
    auto* records = dynamic_cast<DBRecordCursor*>(cursor);
    if (!records) return 0;
    const std::vector<DBSortSpec::Entry>& entries = Spec().mVector;
    Task task(134, 1, 0, InternalRowCount(0));
    task.Begin();
    mHasAltOrders = false;
    ForgetBin();
    bool any = false;
    DBError error = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i].HasSummaryField()) continue;
        if (!any && clearOld) {
            MutexHolder hold(mCacheMutex);
            HBPosition scan(mTreePos);
            scan.GetBegin();
            HBKey<255> key{std::in_place, 0}, value{std::in_place, 0};
            std::vector<HBKey<255>> companions;
            while (scan.GetNext(key, value, 256) != HBPosition::kNoEntry)
                if (key != KBegin && !IsBin(key)) companions.push_back(key);
            for (const auto& k : companions) mTreePos.Delete(k);
        }
        any = true;
        error = SummarySort(task, *records, entries[i], static_cast<unsigned short>(entries.size() - i));
        if (error != 0) {
            Clear();
            break;
        }
    }
    mHasAltOrders = any && error == 0;
    ForgetBin();
    mUpdateFlags &= ~kSummaryResort;
    if (any)
        if (DBSortSummaries* summaries = DBSortSummaries::Get()) summaries->FlushRunning(*mRowSet);
    task.End();
    return error;
}

DBError DBSortTree::SummarySort(Task& task, DBRecordCursor& cursor, const DBSortSpec::Entry& entry,
                                unsigned short level) {
    DBSortSummaries* summaries = DBSortSummaries::Get();
    if (summaries) summaries->FlushRestarting(*mRowSet, entry.mSummaryFieldSpec);
    const bool traversal = cursor.GetTraversalMode();
    cursor.SetTraversalMode(false);
    DBRow row;
    row.mMinLevel = level;
    row.mMaxLevel = 0xFFFF;
    HBKey<255> lastBin{std::in_place, 0};
    HBPosition sortSide, lookupSide;
    long long groups = 0;
    DBError error = 0;
    while (StepForward(row, 1)) {
        DBRow at(row.mKey, 0, row.mPath);
        cursor.Set(at);
        HBKey<255> key{std::in_place, 0};
        FixPt value;
        if (summaries && summaries->GetGroupValue(cursor, entry.mSummaryFieldSpec, level, value) == 0) {
            DBFixPtKey number;
            number.Set(value, entry.IsDescending());
            key = number;
        } else {
            key = KInvalidEntry;
        }
        HBKey<255> group{std::in_place, 0}, bin{std::in_place, 0}, entryKey{std::in_place, 0};
        GetRowBinPath(row, level, group);
        if (group == KBegin || group.SubKeyCount() != 2) continue;
        group.Extract(bin, 1);
        group.ExtractLast(entryKey);
        if (bin != lastBin) {
            lastBin = bin;
            HBKey<255> side{std::in_place, 0};
            side = bin;
            side.ConjoinData(KAltSortConjoin.Bytes());
            sortSide.SetAnchor(mTreePos, side);
            side = bin;
            side.ConjoinData(KAltLookupConjoin.Bytes());
            lookupSide.SetAnchor(mTreePos, side);
            lookupSide.Put(KEnd, KEnd);
            HBKey<255> parent{std::in_place, 0};
            if (ReadParentLink(bin, parent)) sortSide.Put(KEnd, KEnd);
        }
        // Summary key, 00, entry key: ties keep their sort order.
        unsigned char content[220];
        unsigned length = 0;
        auto append = [&](const HBAbstractKey& k) {
            const unsigned char* b = k.Bytes();
            unsigned n = b[0] >= 1 ? b[1] : 0;
            if (n > b[0] - 1u) n = b[0] - 1u;
            for (unsigned i = 0; i < n && length < 218; ++i) content[length++] = b[2 + i];
        };
        append(key);
        if (length < 218) content[length++] = 0x00;
        append(entryKey);
        HBKey<255> alternate{std::in_place, 0};
        alternate.Set(content, int(length));
        sortSide.Put(alternate, entryKey);
        lookupSide.Put(entryKey, alternate);
        if (!task.Continue(++groups)) {
            error = 1;
            break;
        }
    }
    cursor.SetTraversalMode(traversal);
    return error;
}

// ---- changes ----

DBRidList* DBSortTree::GetReorderList() {
    if (!mReorderList) {
        mReorderList = std::make_unique<DBRidList>(mOwnerPos, KDeferred, false);
        mReorderList->Clear();
    }
    return mReorderList.get();
}

bool DBSortTree::HasReorderList() const { return mReorderList && !mReorderList->IsClear(); }

bool DBSortTree::AddToReorderList(const DBAbstractRidList& ids) {
    const DBAbstractRidList* rows = mRowSet->GetRowIdList();
    if (!rows) return false;
    DBTempRidList both(mOwnerPos.GetFilePtr());
    both.AndRids(ids, *rows);
    if (both.IsClear()) return false;
    GetReorderList()->OrRids(both);
    return true;
}

bool DBSortTree::AdjustOrder(const HBSerialKey<5>& table, const HBSerialKey<9>* rid, const DBAbstractRidList* ids,
                             const DBFieldSpec* field) {
    if (!rid && !ids) {
        if (!field) {
            if (mReorderList) mReorderList->Clear();
            mUpdateFlags |= kFullResort;
        } else {
            mUpdateFlags |= kSummaryResort;
        }
        return true;
    }
    if (table == mRowSet->GetTableKey() || table == mRowSet->GetBaseTableKey()) {
        if (ids) return AddToReorderList(*ids);
        if (!mRowSet->HasRow(*rid)) return false;
        GetReorderList()->Add(*rid);
        return true;
    }
    if (!rid || !field || !mRowSet->GetFileUser()) return false;
    // A record of another table: the records of this set's table related to it.
    DBRecordCursor other(*mRowSet->GetFileUser(), table, *rid);
    DBRelatedSetPtr related;
    if (related.Reset(other, mRowSet->GetTableKey(), nullptr, nullptr, 0) != 0 || !related) return false;
    const DBAbstractRidList* relatedIds = related->GetRowIdList();
    if (!relatedIds || relatedIds->IsClear()) return false;
    return AddToReorderList(*relatedIds);
}

void DBSortTree::FlushReorderState() const {
    unsigned char bytes[4] = {static_cast<unsigned char>(mUpdateFlags >> 24),
                              static_cast<unsigned char>(mUpdateFlags >> 16),
                              static_cast<unsigned char>(mUpdateFlags >> 8), static_cast<unsigned char>(mUpdateFlags)};
    HBPosition set(mOwnerPos);
    set.Put(KFlags, bytes, sizeof bytes);
    if (mReorderList && mReorderList->LockedHasStorage()) mReorderList->FlushCache();
}

}  // namespace Quarn
