#include "DBEngine/Sets/DBIndexTree.h"

#include <algorithm>
#include <array>
#include <bit>
#include <atomic>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Locks/DBLockManager.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sets/DBBitmap.h"
#include "DBEngine/Sets/DBEntryFirstId.h"
#include "DBEngine/Sets/DBFieldWalkReader.h"
#include "DBEngine/Sets/DBIndexSet.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "DBEngine/Sets/DBSortKeyMakers.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/Values/DBData.h"
#include "DBEngine/Values/DBDataBytes.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Positions/HBAMSlot.h"
#include "HBAM/Positions/HBBulkPosition.h"
#include "HBAM/Positions/HBBulkWriter.h"
#include "HBAM/Positions/HBEntryCache.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Pages/HPage.h"
#include "Support/Locale/International.h"
#include "Support/Locale/Locale.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/Debug.h"
#include "Support/Runtime/Task.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextBuffer.h"
#include "Support/Text/TextIterator.h"

namespace Quarn {

namespace {

constexpr unsigned long kKindOptions[DBIndexTree::kKinds] = {DBField::kIndexKind0, DBField::kIndexKind1,
                                                             DBField::kIndexKind2, DBField::kIndexKind3};

// Scratch nodes of key bins: one number per bin in the process.
std::atomic<uint32_t> sNextBinId{1};

void PutBigEndian(unsigned char* out, int64_t value) {
    uint64_t v = static_cast<uint64_t>(value);
    for (int i = 7; i >= 0; --i, v >>= 8) out[i] = static_cast<unsigned char>(v);
}

int64_t GetBigEndian(const unsigned char* in) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | in[i];
    return static_cast<int64_t>(v);
}

// Reads a count record; false when it is missing, not 16 bytes or holds a negative count.
bool ReadCountRecord(HBPosition& node, int kind, int64_t& postings, int64_t& entries, bool& present) {
    unsigned char bytes[DBIndexTree::kCountRecordSize + 1];
    uint32_t size = 0;
    present = node.Get(DBIndexTree::CountKey(kind), bytes, size, sizeof bytes) == HBPosition::kValue;
    if (!present || size != DBIndexTree::kCountRecordSize) return false;
    postings = GetBigEndian(bytes);
    entries = GetBigEndian(bytes + 8);
    return postings >= 0 && entries >= 0;
}

// Counts a kind's postings and entries from its entry lists.
void Recount(const HBPosition& node, int kind, int64_t& postings, int64_t& entries) {
    postings = entries = 0;
    HBPosition bin;
    if (!bin.GetAnchor(node, DBIndexTree::KindKey(kind))) return;
    bin.GetBegin();
    HBKey<255> entry{std::in_place, 0};
    unsigned char unused[1];
    uint32_t size = 0;
    for (;;) {
        const int found = bin.GetNext(entry, unused, size, 1);
        if (found == HBPosition::kNoEntry || entry >= KEnd) break;
        if (found != HBPosition::kNode) continue;
        DBRidList list(bin, entry, false);
        const long long n = list.GetCount();
        if (n <= 0) continue;
        ++entries;
        postings += n;
    }
}

// Sets a fresh shared data's kinds and counts from the stored index.
void InitialiseData(DBIndexData& data, const HBPosition& node, const DBRowSet& set, const HBSerialKey<5>& field) {
    const DBFileUser* user = set.GetFileUser();
    const bool empty = !user || set.GetError() != 0 || !node.IsValid();
    if (empty) return;
    const DBField definition(*user, set.GetBaseTableKey(), field);
    const unsigned long options = static_cast<unsigned long>(definition.GetOptions());
    HBPosition at(node);
    for (int k = 0; k < DBIndexData::kKinds; ++k) {
        bool present = false;
        if (ReadCountRecord(at, k, data.mPostingCount[k], data.mEntryCount[k], present)) {
            data.mHasKind[k] = true;
            continue;
        }
        // A damaged count record is counted again; a missing one takes the kind from the
        // field's options, counting whatever entries are stored.
        data.mPostingCount[k] = data.mEntryCount[k] = 0;
        data.mHasKind[k] = present || (options & kKindOptions[k]) != 0;
        if (!data.mHasKind[k]) continue;
        Recount(at, k, data.mPostingCount[k], data.mEntryCount[k]);
        data.mCountsDirty = true;
    }
}

// The debug category of file and lock events.
constexpr unsigned kDebugCategoryFiles = 10;

void LogIndexLockFailure(const DBError& error) {
    if (!gDebugger.IsPrintable(kDebugCategoryFiles)) return;
    auto* message = new DebugStreamMsg;
    message->mStream << gDebugger.MessagePrefix().ConvertToPlatformString()
                     << "Index maintenance goes on without the index lock: error " << error.Code() << "\n";
    gDebugger.Out(message);
}

// Calls each with the key of the field's value and then of each of its repetitions in
// the record (the keys whose serial number is the field's) and, for a value its entry
// holds whole and short, its bytes as the walk read them (null for a node or a longer
// value, which the caller loads through the record; the walk is then put back in its
// place).
template <class Each>
void ForEachStoredRepetition(HBPosition& record, const HBAbstractKey& field, Each&& each) {
    constexpr uint32_t kShort = 256;
    unsigned char bytes[kShort];
    uint32_t size = 0;
    auto call = [&](const HBAbstractKey& key, int found) {
        const bool whole = found == HBPosition::kValue && size < kShort;
        each(key, whole ? bytes : nullptr, whole ? size : 0);
        if (!whole) record.Get(key);
    };
    // A node answers as one, without its chunks being read.
    BlobProxy first(bytes, kShort);
    if (const int found = record.Get(field, first, true); found != HBPosition::kNoEntry) {
        size = first.GetPosition();
        call(field, found);
    }
    HBKey<255> key{std::in_place, 0}, prefix{std::in_place, 0};
    for (int found; (found = record.GetNext(key, bytes, size, kShort)) != HBPosition::kNoEntry;) {
        HBAbstractKey::TruncateSerialKey(key, prefix);
        if (prefix < field) continue;
        if (prefix != field) break;
        if (key == field) continue;
        call(key, found);
    }
}

// The values shorter than this the index takes from a record's entries read already.
constexpr uint32_t kKeptWhole = 256;

// The same walk over a record's entries read already: a value of kKeptWhole bytes or more
// is loaded by the caller through the record, as the walk above leaves it.
template <class Each>
void ForEachKeptRepetition(const DBRecordEntries& entries, const HBAbstractKey& field, Each&& each) {
    // Written whole before it is read.
    HBKey<255> prefix;
    // Each key is handed over where the entries hold it.
    auto call = [&](const DBRecordEntries::Entry& entry) {
        const bool whole = entry.mSize < kKeptWhole;
        each(*reinterpret_cast<const HBAbstractKey*>(entries.Key(entry)), whole ? entries.Value(entry) : nullptr,
             whole ? entry.mSize : 0);
    };
    // One walk in key order, each key read where it lies: a key before the field's has a
    // serial number before it too (a key's serial number never sorts after the key), and
    // the field's own key comes before the keys of its repetitions, which follow it; the
    // walk ends at the first key of a later serial number.
    const unsigned char* const wanted = field.Bytes();
    for (const DBRecordEntries::Entry& entry : entries.Entries()) {
        const unsigned char* const raw = entries.Key(entry);
        const int order = HBAbstractKey::CompareRaw(raw, wanted);
        if (order < 0) continue;
        if (order == 0) {
            call(entry);
            continue;
        }
        HBAbstractKey::TruncateSerialKey(*reinterpret_cast<const HBAbstractKey*>(raw), prefix);
        if (prefix < field) continue;
        if (prefix != field) break;
        call(entry);
    }
}

}  // namespace

// ---- a record's entries ----

bool DBRecordEntries::Read(HBPosition& records, const HBAbstractKey& rid) {
    HBPosition record;
    return Read(records, rid, record);
}

bool DBRecordEntries::Read(HBPosition& records, const HBAbstractKey& rid, HBPosition& record) {
    mEntries.clear();
    mBytes.clear();
    mLongest = 0;
    return record.GetAnchor(records, rid) && ReadBelow(record);
}

namespace {

// Keeps entries of a record as one walk reads them: false (and nothing kept) once one is a
// node or a value too long to keep.
class EntryKeeper {
public:
    EntryKeeper(std::vector<DBRecordEntries::Entry>& entries, std::vector<unsigned char>& bytes, uint32_t& longest)
        : mEntries(entries), mBytes(bytes), mLongest(longest) {
        mEntries.clear();
        mBytes.clear();
        mLongest = 0;
        // Room for a record of a few short fields at once, rather than growing entry by entry.
        mEntries.reserve(8);
        mBytes.reserve(256);
    }
    bool Keep(int found, const HBAbstractKey& key, const unsigned char* value, uint32_t size) {
        if (found != HBPosition::kValue || size >= DBRecordEntries::kLongest) return Drop();
        mEntries.push_back({uint32_t(mBytes.size()), size});
        mLongest = std::max(mLongest, size);
        const unsigned char* raw = key.Bytes();
        mBytes.insert(mBytes.end(), raw, raw + raw[0] + 1);
        mBytes.insert(mBytes.end(), value, value + size);
        return true;
    }
    // An entry of one sub-key (count byte first) with its value, as a walk reads it.
    bool Keep(const unsigned char* subkey, const unsigned char* value, uint32_t size) {
        if (size >= DBRecordEntries::kLongest) return Drop();
        const size_t at = mBytes.size();
        const unsigned keyBytes = subkey[0] + 1u;
        mEntries.push_back({uint32_t(at), size});
        mLongest = std::max(mLongest, size);
        mBytes.resize(at + 1u + keyBytes + size);
        unsigned char* to = mBytes.data() + at;
        to[0] = static_cast<unsigned char>(keyBytes);
        std::memcpy(to + 1, subkey, keyBytes);
        if (size != 0) std::memcpy(to + 1 + keyBytes, value, size);
        return true;
    }
    // The entries a reader viewed on its page, in their order: the bytes sized once for
    // all of them.
    bool Keep(const HBBulkPosition::ChildValue* views, int count) {
        size_t total = mBytes.size();
        for (int i = 0; i < count; ++i) {
            if (views[i].mLength >= DBRecordEntries::kLongest) return Drop();
            total += 2u + views[i].mKeyLength + views[i].mLength;
        }
        size_t at = mBytes.size();
        mBytes.resize(total);
        for (int i = 0; i < count; ++i) {
            const HBBulkPosition::ChildValue& view = views[i];
            const uint32_t size = view.mLength;
            mEntries.push_back({uint32_t(at), size});
            mLongest = std::max(mLongest, size);
            unsigned char* to = mBytes.data() + at;
            to[0] = static_cast<unsigned char>(view.mKeyLength + 1);
            to[1] = static_cast<unsigned char>(view.mKeyLength);
            std::memcpy(to + 2, view.mKey, view.mKeyLength);
            if (size != 0) std::memcpy(to + 2 + view.mKeyLength, view.mValue, size);
            at += 2u + view.mKeyLength + size;
        }
        return true;
    }

private:
    bool Drop() {
        mEntries.clear();
        mBytes.clear();
        mLongest = 0;
        return false;
    }

    std::vector<DBRecordEntries::Entry>& mEntries;
    std::vector<unsigned char>& mBytes;
    uint32_t& mLongest;
};

}  // namespace

bool DBRecordEntries::ReadBelow(HBBulkPosition& reader) {
    EntryKeeper keeper(mEntries, mBytes, mLongest);
    // A record of a few values that lies whole on the reader's page is taken off the page
    // in one pass, as the steps below would hand its entries over one by one.
    constexpr unsigned kViewRoom = 32;
    HBBulkPosition::ChildValue views[kViewRoom];
    if (const int viewed = reader.ViewChildValues(views, kViewRoom); viewed >= 0) return keeper.Keep(views, viewed);
    HBKey<255> key{std::in_place, 0};
    unsigned char bytes[kLongest];
    // A value cut at the buffer's end fills it, so that one too long is told apart as in
    // the plain walk.
    for (;;) {
        BlobProxy data(bytes, sizeof bytes);
        const int found = reader.FindNext(key, data);
        if (found == HBPosition::kNoEntry) return true;
        if (!keeper.Keep(found, key, bytes, data.GetPosition())) return false;
    }
}

bool DBRecordEntries::Take(const HBEntryCache& copy, const HBPosition& record) {
    EntryKeeper keeper(mEntries, mBytes, mLongest);
    bool sound = true;
    const bool whole = copy.VisitEntries(record, [&](const unsigned char* subkey, const unsigned char* value,
                                                     uint32_t size) {
        if (sound) sound = keeper.Keep(subkey, value, size);
    });
    if (whole && sound) return true;
    mEntries.clear();
    mBytes.clear();
    mLongest = 0;
    return false;
}

bool DBRecordEntries::ReadBelow(HBPosition& record) {
    // The walk goes under one hold of the file where it can: a step then finds its place
    // without the lock and the slot taken again for each entry.
    HBBulkPosition reader;
    if (reader.Grab(record)) {
        const bool sound = ReadBelow(reader);
        reader.Release();
        return sound;
    }
    EntryKeeper keeper(mEntries, mBytes, mLongest);
    HBKey<255> key{std::in_place, 0};
    unsigned char bytes[kLongest];
    uint32_t size = 0;
    record.GetBegin();
    for (int found; (found = record.GetNext(key, bytes, size, sizeof bytes)) != HBPosition::kNoEntry;)
        if (!keeper.Keep(found, key, bytes, size)) return false;
    return true;
}

bool DBRecordEntries::Restore(HBPosition& records, const HBAbstractKey& rid) const {
    HBPosition record;
    if (!record.GetAnchor(records, rid) && !record.PutAnchor(records, rid)) return false;
    if (!record.IsValid()) return false;
    bool sound = record.DeleteBelow();
    HBKey<255> key{std::in_place, 0};
    for (const Entry& entry : mEntries) {
        key = Key(entry);
        sound = record.Put(key, Value(entry), entry.mSize) && sound;
    }
    return sound;
}

// ---- the index lock ----

DBIndexLock::DBIndexLock(const DBLockUser& holder, const HBAbstractKey& indexPath) : mHolder(&holder) {
    mPath = indexPath;
}

DBIndexLock::~DBIndexLock() { Release(); }

DBError DBIndexLock::Take() {
    if (!mHolder || mLock) return 0;
    const DBError error = DBLockManager::Get().Lock(DBLockManager::kExclusiveEdit, *mHolder, mPath,
                                                    DBLockManager::kWaitForever, 0, mLock);
    if (error != 0) mLock.reset();
    if (error == 0 && !mLock) return DBLockManager::kStopped;
    return error;
}

void DBIndexLock::Release() {
    if (!mLock) return;
    DBLockManager::Get().Unlock(*mLock, 0, false);
    mLock.reset();
}

// ---- key bins ----

class DBIndexTree::KeyBins {
public:
    explicit KeyBins(const DBIndexTree& tree) : mTree(tree) {
        bool kinds[kKinds];
        tree.CurrentKinds(kinds);
        Reset(kinds);
    }
    KeyBins(const KeyBins&) = delete;
    KeyBins& operator=(const KeyBins&) = delete;
    ~KeyBins() {
        for (Bin& bin : mBins) DropStore(bin);
    }

    // Empties the bins and takes the kinds as their enabled flags.
    void Reset(const bool (&kinds)[kKinds]) {
        for (int k = 0; k < kKinds; ++k) {
            Bin& bin = mBins[k];
            DropStore(bin);
            bin.mHasKey = false;
            bin.mEnabled = kinds[k];
        }
    }
    bool Enabled(int kind) const { return mBins[kind].mEnabled; }
    bool SameKinds(const bool (&kinds)[kKinds]) const {
        for (int k = 0; k < kKinds; ++k)
            if (mBins[k].mEnabled != kinds[k]) return false;
        return true;
    }

    void AddKey(int kind, const HBAbstractKey& key) {
        Bin& bin = mBins[kind];
        if (bin.mState == kStored) {
            Put(bin, key);
            return;
        }
        if (!bin.mHasKey) {
            bin.mKey = key;
            bin.mHasKey = true;
            return;
        }
        if (bin.mKey == key) return;
        // A second key: the bin moves to its sorted scratch store.
        bin.mState = kStored;
        bin.mId = sNextBinId.fetch_add(1);
        HBTempPosition& scratch = mTree.TempPosition();
        bin.mStore = std::make_unique<HBPosition>();
        if (!scratch.IsValid() || !bin.mStore->PutAnchor(scratch, HBInt32Key(bin.mId)) || !bin.mStore->IsValid())
            bin.mStore.reset();
        Put(bin, bin.mKey);
        bin.mHasKey = false;
        Put(bin, key);
    }

    // The bin's keys in key order.
    std::vector<HBKey<255>> Keys(int kind) const {
        std::vector<HBKey<255>> keys;
        const Bin& bin = mBins[kind];
        if (bin.mState != kStored) {
            if (bin.mHasKey) keys.push_back(bin.mKey);
            return keys;
        }
        if (!bin.mStore) {
            for (const std::basic_string<unsigned char>& bytes : bin.mMemory) {
                HBKey<255> key{std::in_place, 0};
                key = bytes.c_str();
                keys.push_back(key);
            }
            return keys;
        }
        HBPosition walk(*bin.mStore);
        walk.GetBegin();
        HBKey<255> key{std::in_place, 0};
        unsigned char unused[1];
        uint32_t size = 0;
        while (walk.GetNext(key, unused, size, 1) != HBPosition::kNoEntry) keys.push_back(key);
        return keys;
    }

    // Drops from both every key that both hold, kind by kind.
    void DropCommon(KeyBins& other) {
        for (int k = 0; k < kKinds; ++k) {
            if (!mBins[k].mEnabled || !other.mBins[k].mEnabled) continue;
            for (const HBKey<255>& key : Keys(k)) {
                if (!other.Holds(k, key)) continue;
                Remove(k, key);
                other.Remove(k, key);
            }
        }
    }

private:
    enum : int { kMemory = 0, kStored = -1 };
    struct Bin {
        std::unique_ptr<HBPosition> mStore;  // in stored mode; null: mMemory stands in
        std::set<std::basic_string<unsigned char>> mMemory;
        HBKey<255> mKey{std::in_place, 0};
        bool mHasKey = false;
        int mState = kMemory;
        bool mEnabled = false;
        uint32_t mId = 0;
    };

    static std::basic_string<unsigned char> BytesOf(const HBAbstractKey& key) {
        return std::basic_string<unsigned char>(key.Bytes(), key.Length() + 1u);
    }
    void Put(Bin& bin, const HBAbstractKey& key) {
        static const unsigned char nothing = 0;
        if (bin.mStore && bin.mStore->Put(key, &nothing, 0)) return;
        bin.mStore.reset();
        bin.mMemory.insert(BytesOf(key));
    }
    bool Holds(int kind, const HBAbstractKey& key) const {
        const Bin& bin = mBins[kind];
        if (bin.mState != kStored) return bin.mHasKey && bin.mKey == key;
        if (!bin.mStore) return bin.mMemory.count(BytesOf(key)) != 0;
        HBPosition at(*bin.mStore);
        return at.Get(key) != HBPosition::kNoEntry;
    }
    void Remove(int kind, const HBAbstractKey& key) {
        Bin& bin = mBins[kind];
        if (bin.mState != kStored) {
            if (bin.mHasKey && bin.mKey == key) bin.mHasKey = false;
        } else if (!bin.mStore) {
            bin.mMemory.erase(BytesOf(key));
        } else {
            bin.mStore->Delete(key);
        }
    }
    void DropStore(Bin& bin) {
        if (bin.mStore && bin.mStore->IsValid()) bin.mStore->DeleteBelow();
        if (bin.mStore) {
            HBTempPosition& scratch = mTree.TempPosition();
            if (scratch.IsValid()) scratch.Delete(HBInt32Key(bin.mId));
        }
        bin.mStore.reset();
        bin.mMemory.clear();
        bin.mState = kMemory;
        bin.mHasKey = false;
    }

    const DBIndexTree& mTree;
    Bin mBins[kKinds];
};

namespace {

// Bins for a value that gives each kind at most one key, as KeyBins takes them: each key
// held in place, its bytes alone copied. A second distinct key of a kind overflows them.
class OneKeyBins {
public:
    static constexpr int kKinds = DBIndexTree::kKinds;
    explicit OneKeyBins(const bool (&kinds)[kKinds]) {
        for (int k = 0; k < kKinds; ++k) {
            mEnabled[k] = kinds[k];
            mHas[k] = false;
        }
    }
    bool Enabled(int kind) const { return mEnabled[kind]; }
    void AddKey(int kind, const HBAbstractKey& key) {
        const unsigned char* raw = key.Bytes();
        if (!mHas[kind]) {
            std::memcpy(mKeys[kind], raw, raw[0] + 1u);
            mHas[kind] = true;
        } else if (std::memcmp(mKeys[kind], raw, raw[0] + 1u) != 0) {
            mOverflowed = true;
        }
    }
    bool Overflowed() const { return mOverflowed; }
    // An enabled kind's key, raw (length first).
    bool Has(int kind) const { return mEnabled[kind] && mHas[kind]; }
    const unsigned char* Key(int kind) const { return mKeys[kind]; }

private:
    bool mEnabled[kKinds];
    bool mHas[kKinds];
    bool mOverflowed = false;
    unsigned char mKeys[kKinds][256];
};

}  // namespace

// ---- construction ----

DBIndexDataRef::DBIndexDataRef(const HBPosition& indexNode, const DBRowSet& set, const HBSerialKey<5>& field) {
    const DBFileUser* user = set.GetFileUser();
    mFile = user ? user->GetDatabaseFile() : nullptr;
    if (!mDataKey.Concat(set.GetBaseTableKey(), field)) mFile = nullptr;
    if (!mFile) {
        mOwnData = std::make_unique<DBIndexData>();
        InitialiseData(*mOwnData, indexNode, set, field);
        mData = mOwnData.get();
        mData->mRefCount = 1;
        return;
    }
    MutexHolder hold(mFile->mIndexDataMutex);
    auto found = mFile->mIndexData.find(mDataKey);
    if (found != mFile->mIndexData.end()) {
        mData = found->second;
    } else {
        auto made = std::make_unique<DBIndexData>();
        InitialiseData(*made, indexNode, set, field);
        mData = made.release();
        mFile->mIndexData.emplace(mDataKey, mData);
    }
    ++mData->mRefCount;
}

DBIndexDataRef::~DBIndexDataRef() {
    if (!mFile) return;
    DBIndexData* gone = nullptr;
    {
        MutexHolder hold(mFile->mIndexDataMutex);
        if (--mData->mRefCount == 0) {
            mFile->mIndexData.erase(mDataKey);
            gone = mData;
        }
    }
    delete gone;
}

unsigned long DBIndexTree::KindOption(int kind) { return kind >= 0 && kind < kKinds ? kKindOptions[kind] : 0; }

DBIndexTree::DBIndexTree(const HBPosition& indexNode, DBRowSet& set, const HBSerialKey<5>& field)
    : DBIndexDataRef(indexNode, set, field), DBMetaTree(indexNode, KNull, set, mData) {
    mFieldKey = field;
    if (const DBFileUser* user = set.GetFileUser())
        mField = std::make_unique<DBField>(*user, set.GetBaseTableKey(), field);
    FlushCounts(false);
}

DBIndexTree::~DBIndexTree() {
    // An index that was never built, or that holds nothing any more, leaves no node.
    bool drop = mIsEmpty;
    if (!drop && mTreePos.IsValid()) {
        HBPosition walk(mTreePos);
        walk.GetBegin();
        HBKey<255> key{std::in_place, 0};
        unsigned char unused[1];
        uint32_t size = 0;
        drop = walk.GetNext(key, unused, size, 1) == HBPosition::kNoEntry;
    }
    if (drop && mTreePos.IsValid()) {
        MutexHolder hold(mCacheMutex);
        HBPosition parent(mTreePos);
        if (parent.HoistAnchor()) parent.Delete(mFieldKey);
        ++mData->mCountWrites;  // the count records went with the node
    }
}


// ---- kinds and counts ----

void DBIndexTree::CurrentKinds(bool (&kinds)[kKinds]) const {
    MutexHolder hold(mCacheMutex);
    for (int k = 0; k < kKinds; ++k) kinds[k] = mData->mHasKind[k];
}

bool DBIndexTree::SetIndexFlavor(int kind, bool on) {
    if (kind < 0 || kind >= kKinds) return false;
    MutexHolder hold(mCacheMutex);
    const bool was = mData->mHasKind[kind];
    mData->mHasKind[kind] = on;
    mData->mCountsDirty = true;
    return was;
}

bool DBIndexTree::HasIndexFlavor(int kind) const {
    if (kind < 0 || kind >= kKinds) return false;
    MutexHolder hold(mCacheMutex);
    return mData->mHasKind[kind];
}

void DBIndexTree::GetCounts(unsigned char kind, long long& postings, long long& entries) const {
    postings = entries = 0;
    if (kind >= kKinds) return;
    MutexHolder hold(mCacheMutex);
    postings = mData->mPostingCount[kind];
    entries = mData->mEntryCount[kind];
}

void DBIndexTree::FlushCounts(bool force) {
    MutexHolder hold(mCacheMutex);
    if (!force && !mData->mCountsDirty) return;
    if (!mTreePos.IsValid()) return;
    for (int k = 0; k < kKinds; ++k) {
        if (!mData->mHasKind[k]) continue;
        unsigned char bytes[kCountRecordSize];
        PutBigEndian(bytes, mData->mPostingCount[k]);
        PutBigEndian(bytes + 8, mData->mEntryCount[k]);
        mTreePos.Put(CountKey(k), bytes, kCountRecordSize);
    }
    ++mData->mCountWrites;
    mData->mCountsDirty = false;
}

void DBIndexTree::RestoreKinds(const bool (&kinds)[kKinds], const long long (&postings)[kKinds],
                               const long long (&entries)[kKinds], int built) {
    MutexHolder hold(mCacheMutex);
    for (int k = 0; k < kKinds; ++k) {
        if (k == built) {
            mData->mHasKind[k] = true;
            continue;
        }
        mData->mHasKind[k] = kinds[k];
        mData->mPostingCount[k] = postings[k];
        mData->mEntryCount[k] = entries[k];
    }
    mData->mCountsDirty = true;
}

long long DBIndexTree::InternalRowCount(int8_t flavor) const {
    long long postings = 0, entries = 0;
    GetCounts(static_cast<unsigned char>(flavor), postings, entries);
    return postings;
}

bool DBIndexTree::GetIndexPosition(HBPosition& position, const DBFileUser& fileUser, const HBSerialKey<5>& table,
                                   const HBSerialKey<5>& field, int kind) {
    HBPosition root;
    HBKey<31> path{std::in_place, 0};
    HBFile* storage = fileUser.GetDatabaseStorage();
    if (kind < 0 || kind >= kKinds || !storage || !root.SetAnchorToRoot(storage) ||
        !path.Concat(table, KIndex, field, KindKey(kind)) || !position.GetAnchor(root, path)) {
        position.Invalidate();
        return false;
    }
    return true;
}

// ---- parsing ----

const International* DBIndexTree::TextLanguage() const {
    const International* language = nullptr;
    if (mField && mField->GetDataType() == kDBText)
        language = Locale::FixedInternationals(Locale::Type(mField->GetIndexLanguage()));
    if (!language) {
        const DBFileUser* user = mRowSet->GetFileUser();
        if (user) language = user->GetLocale().GetInternational();
    }
    return language;
}

void DBIndexTree::Parse(HBPosition& record, KeyBins& bins, const DBRecordEntries* entries) const {
    ParseInto(record, bins, entries);
}

template <class Bins>
void DBIndexTree::ParseInto(HBPosition& record, Bins& bins, const DBRecordEntries* entries) const {
    const DBFileUser* user = mRowSet->GetFileUser();
    const International* language = TextLanguage();
    // The record's place is checked (a pin and maybe a search) only when its kept entries
    // do not hold every value whole.
    if (!user || !mField || !language || (NeedsRecord(entries) && !record.IsValid())) {
        if (bins.Enabled(kValueIndex)) bins.AddKey(kValueIndex, KNullEntry);
        return;
    }
    const DBDataType type = mField->GetDataType();
    const bool timestamp = type == kDBTimeStamp;
    const HBSerialKey<5> table = mRowSet->GetBaseTableKey();
    bool indexed = false;
    HBKey<255> entry{std::in_place, 0};
    // Each value is read once, from the bytes the walk read where its entry holds it whole,
    // into one value object that serves every repetition (made with the first value that
    // needs it). A container's text names its library entry: it is loaded through the
    // record, into a value of its own.
    std::optional<DBData> shared;
    // A number whose entry holds the usual stored digits, for a value index alone, is keyed
    // from those digits; any other text is read first.
    const bool numberValues = type == kDBNumber && bins.Enabled(kValueIndex) && !bins.Enabled(kWordIndex) &&
                              !bins.Enabled(kRelaxedValueIndex) && !bins.Enabled(kRelaxedWordIndex);
    auto index = [&](const HBAbstractKey& valueKey, const unsigned char* bytes, uint32_t size) {
        if (numberValues && bytes && MakeStoredNumberKey(entry, bytes, size, *language)) {
            bins.AddKey(kValueIndex, entry);
            indexed = true;
            return;
        }
        std::optional<DBData> own;
        if (type == kDBContainer) own.emplace();
        DBData& data = own ? *own : shared ? *shared : shared.emplace();
        const DBError loaded = bytes && !own ? LoadStoredBytes(data, *user, bytes, size, type)
                                             : data.Load(*user, record, valueKey, type, 0, table);
        if (loaded != 0 || data.IsEmpty()) return;
        TextIterator values(data.GetAsText(), *language);
        while (values.GetNextValue()) {
            TextBuffer value;
            if (!values.GetValue(value)) continue;
            if (bins.Enabled(kValueIndex)) {
                if (!MakeSortIndexKey(entry, values, type, language, kValueKey, false, 0))
                    bins.AddKey(kValueIndex, timestamp ? static_cast<const HBAbstractKey&>(KInvalidEntry)
                                                       : static_cast<const HBAbstractKey&>(KTooLongEntry));
                bins.AddKey(kValueIndex, entry);
                indexed = true;
            }
            if (bins.Enabled(kWordIndex)) {
                TextIterator words(values);
                while (words.GetNextWord()) {
                    if (!MakeSortIndexKey(entry, words, type, language, kWordKey, false, 0))
                        bins.AddKey(kWordIndex, KTooLongEntry);
                    bins.AddKey(kWordIndex, entry);
                }
            }
            if (!bins.Enabled(kRelaxedValueIndex) && !bins.Enabled(kRelaxedWordIndex)) continue;
            TextBuffer relaxed(value);
            relaxed.RelaxText(*language);
            TextIterator relaxedValue(relaxed, *language);
            if (!relaxedValue.GetNextValue()) continue;
            if (bins.Enabled(kRelaxedValueIndex)) {
                if (!MakeSortIndexKey(entry, relaxedValue, type, language, kValueKey, false, 0))
                    bins.AddKey(kRelaxedValueIndex, KTooLongEntry);
                bins.AddKey(kRelaxedValueIndex, entry);
            }
            if (bins.Enabled(kRelaxedWordIndex)) {
                TextIterator words(relaxedValue);
                while (words.GetNextWord()) {
                    if (!MakeSortIndexKey(entry, words, type, language, kWordKey, false, 0))
                        bins.AddKey(kRelaxedWordIndex, KTooLongEntry);
                    bins.AddKey(kRelaxedWordIndex, entry);
                }
            }
        }
    };
    if (entries)
        ForEachKeptRepetition(*entries, mFieldKey, index);
    else
        ForEachStoredRepetition(record, mFieldKey, index);
    if (!indexed && bins.Enabled(kValueIndex)) bins.AddKey(kValueIndex, KNullEntry);
}

void DBIndexTree::Operate(const HBSerialKey<9>& rid, Operation fn, KeyBins& bins) {
    for (int k = 0; k < kKinds; ++k) {
        if (!bins.Enabled(k)) continue;
        for (const HBKey<255>& key : bins.Keys(k)) (this->*fn)(key, k, rid);
    }
}

// ---- maintenance ----

void DBIndexTree::InternalIndexAddOrRemove(HBPosition& record, const HBSerialKey<9>& rid, DBIndexLock& lock,
                                           bool add) {
    KeyBins bins(*this);
    for (;;) {
        Parse(record, bins);
        if (const DBError error = lock.Take(); error != 0) LogIndexLockFailure(error);
        bool kinds[kKinds];
        CurrentKinds(kinds);
        if (bins.SameKinds(kinds)) break;
        // A kind came or went while the record was parsed: parse again for the kinds now.
        lock.Release();
        bins.Reset(kinds);
    }
    mIsEmpty = false;
    Operate(rid, add ? &DBIndexTree::AddToIndex : &DBIndexTree::DeleteFromIndex, bins);
}

void DBIndexTree::IndexAddOrRemove(HBPosition& record, const HBSerialKey<9>& rid, DBIndexLock& lock, bool add) {
    InternalIndexAddOrRemove(record, rid, lock, add);
    FlushCounts(false);
    lock.Release();
}

bool DBIndexTree::SameStoredValues(HBPosition& oldRecord, HBPosition& newRecord) const {
    // Short values compared whole; a longer one, or one stored as a node, is parsed.
    constexpr uint32_t kShort = 256;
    unsigned char a[kShort + 1], b[kShort + 1];
    uint32_t sizeA = 0, sizeB = 0;
    auto same = [&](int foundA, int foundB) {
        return foundA == foundB && foundA != HBPosition::kNode && sizeA == sizeB && sizeA <= kShort &&
               std::memcmp(a, b, sizeA) == 0;
    };
    // A position without place reads as a record without values, as parsing reads it.
    if (!same(oldRecord.Get(mFieldKey, a, sizeA, sizeof a), newRecord.Get(mFieldKey, b, sizeB, sizeof b)))
        return false;
    // The repetitions: the keys whose serial number is the field's, walked side by side.
    HBKey<255> keyA{std::in_place, 0}, keyB{std::in_place, 0}, prefix{std::in_place, 0};
    auto next = [&](HBPosition& record, HBKey<255>& key, unsigned char* bytes, uint32_t& size) {
        for (;;) {
            const int found = record.GetNext(key, bytes, size, kShort + 1);
            if (found == HBPosition::kNoEntry) return found;
            HBAbstractKey::TruncateSerialKey(key, prefix);
            if (prefix < mFieldKey || key == mFieldKey) continue;
            return prefix == mFieldKey ? found : int(HBPosition::kNoEntry);
        }
    };
    for (;;) {
        const int foundA = next(oldRecord, keyA, a, sizeA), foundB = next(newRecord, keyB, b, sizeB);
        if (foundA == HBPosition::kNoEntry && foundB == HBPosition::kNoEntry) return true;
        if (keyA != keyB || !same(foundA, foundB)) return false;
    }
}

bool DBIndexTree::SameStoredValues(const DBRecordEntries& oldEntries, const DBRecordEntries& newEntries) const {
    // As read through the positions: the field's values and repetitions, each short
    // enough to compare whole, with the same keys and bytes.
    constexpr uint32_t kShort = 256;
    struct Value {
        HBKey<255> mKey{std::in_place, 0};
        const unsigned char* mBytes = nullptr;
        uint32_t mSize = 0;
    };
    auto collect = [&](const DBRecordEntries& entries, std::vector<Value>& out) {
        ForEachKeptRepetition(entries, mFieldKey, [&](const HBAbstractKey& key, const unsigned char* bytes,
                                                      uint32_t size) {
            Value value;
            value.mKey = key;
            value.mBytes = bytes;
            value.mSize = size;
            out.push_back(value);
        });
    };
    std::vector<Value> a, b;
    collect(oldEntries, a);
    collect(newEntries, b);
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].mKey != b[i].mKey || !a[i].mBytes || !b[i].mBytes || a[i].mSize != b[i].mSize ||
            a[i].mSize > kShort || std::memcmp(a[i].mBytes, b[i].mBytes, a[i].mSize) != 0)
            return false;
    }
    return true;
}

void DBIndexTree::IndexUpdate(HBPosition& oldRecord, HBPosition& newRecord, const HBSerialKey<9>& rid,
                              DBIndexLock& lock) {
    // A field written with the value it held gives the same entries: nothing to move.
    if (SameStoredValues(oldRecord, newRecord)) {
        mIsEmpty = false;
        FlushCounts(false);
        return;
    }
    KeyBins before(*this), after(*this);
    for (;;) {
        Parse(oldRecord, before);
        Parse(newRecord, after);
        before.DropCommon(after);
        if (const DBError error = lock.Take(); error != 0) LogIndexLockFailure(error);
        bool kinds[kKinds];
        CurrentKinds(kinds);
        if (before.SameKinds(kinds) && after.SameKinds(kinds)) break;
        lock.Release();
        before.Reset(kinds);
        after.Reset(kinds);
    }
    mIsEmpty = false;
    const CountsMark mark = MarkCounts();
    Operate(rid, &DBIndexTree::DeleteFromIndex, before);
    Operate(rid, &DBIndexTree::AddToIndex, after);
    KeepCleanWhenUnchanged(mark);
    FlushCounts(false);
    lock.Release();
}

// ---- gathered maintenance ----

void DBIndexTree::Gather(const HBSerialKey<9>& rid, bool add, KeyBins& bins, DBIndexChanges& changes) const {
    uint64_t id = 0;
    if (!DBBitmap::RidValue(rid, id)) return;
    for (int k = 0; k < kKinds; ++k) {
        if (!bins.Enabled(k)) continue;
        for (const HBKey<255>& key : bins.Keys(k)) {
            const unsigned char* raw = key.Bytes();
            const uint32_t offset = uint32_t(changes.mKeys.size());
            changes.mKeys.insert(changes.mKeys.end(), raw, raw + raw[0] + 1);
            changes.mItems.push_back({id, offset, uint8_t(k), add});
        }
    }
}

bool DBIndexTree::NeedsRecord(const DBRecordEntries* entries) const {
    if (!entries || !mField || mField->GetDataType() == kDBContainer) return true;
    if (entries->Longest() < kKeptWhole) return false;
    bool needs = false;
    ForEachKeptRepetition(*entries, mFieldKey, [&](const HBAbstractKey&, const unsigned char* bytes, uint32_t) {
        if (!bytes) needs = true;
    });
    return needs;
}

std::atomic<bool> DBIndexTree::sGatherAfresh{false};
std::atomic<bool> DBIndexTree::sApplyEntryByEntry{false};
std::atomic<bool> DBIndexTree::sApplyWithoutRuns{false};
std::atomic<unsigned long> DBIndexTree::sEntriesReadInRuns{0};
std::atomic<unsigned long> DBIndexTree::sEntriesKnownMissing{0};
std::atomic<bool> DBIndexTree::sBuildThroughCursor{false};
std::atomic<unsigned long> DBIndexTree::sBuildWalkedReads{0};

namespace {

// Each change of a keys list (kind byte, then the raw key, each) for the record id.
void AppendChanges(const std::string& keys, uint64_t id, bool add, DBIndexChanges& changes) {
    for (size_t at = 0; at < keys.size(); at += 2u + uint8_t(keys[at + 1]))
        changes.Add(uint8_t(keys[at]), reinterpret_cast<const unsigned char*>(keys.data()) + at + 1, id, add);
}

// The same for the keys of from that other does not hold (same kind, same key), in their
// order: what stays of a record's keys once those both its old and new values give go.
void AppendChangesNotIn(const std::string& from, const std::string& other, uint64_t id, bool add,
                        DBIndexChanges& changes) {
    auto item = [](const std::string& keys, size_t at) {
        return std::string_view(keys).substr(at, 2u + uint8_t(keys[at + 1]));
    };
    // Many keys (the words of a long text) are looked up sorted; a few (a value's own key
    // or two) are looked for where they lie, with nothing gathered.
    constexpr size_t kScanned = 16;
    size_t count = 0;
    for (size_t at = 0; at < other.size() && count <= kScanned; at += 2u + uint8_t(other[at + 1])) ++count;
    if (count <= kScanned) {
        for (size_t at = 0; at < from.size(); at += 2u + uint8_t(from[at + 1])) {
            const std::string_view key = item(from, at);
            bool held = false;
            for (size_t o = 0; !held && o < other.size(); o += 2u + uint8_t(other[o + 1])) held = item(other, o) == key;
            if (!held)
                changes.Add(uint8_t(from[at]), reinterpret_cast<const unsigned char*>(from.data()) + at + 1, id, add);
        }
        return;
    }
    std::vector<std::string_view> others;
    for (size_t at = 0; at < other.size(); at += 2u + uint8_t(other[at + 1])) others.push_back(item(other, at));
    std::sort(others.begin(), others.end());
    for (size_t at = 0; at < from.size(); at += 2u + uint8_t(from[at + 1])) {
        const std::string_view key = item(from, at);
        if (!std::binary_search(others.begin(), others.end(), key))
            changes.Add(uint8_t(from[at]), reinterpret_cast<const unsigned char*>(from.data()) + at + 1, id, add);
    }
}

}  // namespace

bool DBIndexTree::StoredForm(const DBRecordEntries& entries, std::string& stored) const {
    stored.clear();
    if (!mField || mField->GetDataType() == kDBContainer) return false;
    return DBStoredForms::MakeOne(entries, mFieldKey, stored);
}

// ---- stored forms of several fields ----

namespace {

// Appends an entry's key, its value's length in 4 bytes and its bytes to a stored form;
// the value is one held whole, shorter than kKeptWhole: laid out here and appended at once.
void AppendStored(std::string& stored, const unsigned char* key, const unsigned char* bytes, uint32_t size) {
    char out[HBAbstractKey::kMaxLength + 1 + 4 + kKeptWhole];
    const size_t keyBytes = key[0] + 1u;
    std::memcpy(out, key, keyBytes);
    char* at = out + keyBytes;
    *at++ = char(size >> 24);
    *at++ = char(size >> 16);
    *at++ = char(size >> 8);
    *at++ = char(size);
    if (size != 0) std::memcpy(at, bytes, size);
    stored.append(out, keyBytes + 4 + size);
}

// Whether the raw key is whole sub-keys, the first of them not empty.
bool WholeSubKeys(const unsigned char* raw) {
    if (raw[0] < 2 || raw[1] == 0) return false;
    unsigned at = 1;
    while (at <= raw[0]) at += 1u + raw[at];
    return at == raw[0] + 1u;
}

// The length of the serial number that begins the first sub-key of a key of whole
// sub-keys, as HBAbstractKey::TruncateSerialKey finds it.
unsigned SerialLength(const unsigned char* raw) {
    const unsigned n = raw[1] < 8 ? raw[1] : 8;
    const unsigned char first = raw[2];
    if (n <= 1 || first < 0x80) return 1;
    for (unsigned c = 2; c <= n; ++c)
        if (HBAbstractKey::sSerialBaseValues[c] > first) return c;
    return n;
}

}  // namespace

bool DBStoredForms::MakeOne(const DBRecordEntries& entries, const HBAbstractKey& field, std::string& stored) {
    stored.clear();
    bool whole = true;
    ForEachKeptRepetition(entries, field, [&](const HBAbstractKey& key, const unsigned char* bytes, uint32_t size) {
        if (!bytes) whole = false;
        if (whole) AppendStored(stored, key.Bytes(), bytes, size);
    });
    return whole;
}

void DBStoredForms::SetFields(const std::vector<HBSerialKey<5>>& fields) {
    mFields = fields;
    std::sort(mFields.begin(), mFields.end());
    mFields.erase(std::unique(mFields.begin(), mFields.end()), mFields.end());
    mSlotOf.clear();
    for (const HBSerialKey<5>& field : fields)
        mSlotOf.push_back(size_t(std::lower_bound(mFields.begin(), mFields.end(), field) - mFields.begin()));
    mSerial = true;
    HBKey<255> prefix;
    for (const HBSerialKey<5>& field : mFields) {
        HBAbstractKey::TruncateSerialKey(field, prefix);
        mSerial = mSerial && WholeSubKeys(field.Bytes()) && field.Length() == field.Bytes()[1] + 1u && prefix == field;
    }
    mForms.assign(mFields.size(), std::string());
    mWhole.assign(mFields.size(), 0);
}

void DBStoredForms::Make(const DBRecordEntries& entries) {
    for (std::string& form : mForms) form.clear();
    std::fill(mWhole.begin(), mWhole.end(), uint8_t(1));
    if (mSerial && MakeInOneWalk(entries)) return;
    for (size_t f = 0; f < mFields.size(); ++f) mWhole[f] = MakeOne(entries, mFields[f], mForms[f]);
}

bool DBStoredForms::MakeInOneWalk(const DBRecordEntries& entries) {
    // A field's own walk takes the keys whose serial number is the field's and ends at the
    // first of a later one, skipping those of earlier ones; the keys it passes before that
    // end have serial numbers no later than the field's, which the next field's walk would
    // pass too. So the fields' walks, in key order, are one walk that goes on to the next
    // field where one ends. That holds where every key it reaches is whole sub-keys (a key
    // then sorts no earlier than its serial number); a record with another key is walked
    // field by field. A serial number and a field are each one sub-key: they sort by their
    // bytes, then the shorter first.
    size_t f = 0;
    for (const DBRecordEntries::Entry& entry : entries.Entries()) {
        const unsigned char* const raw = entries.Key(entry);
        if (!WholeSubKeys(raw)) return false;
        const unsigned length = SerialLength(raw);
        int order = 0;
        for (; f < mFields.size(); ++f) {
            const unsigned char* const field = mFields[f].Bytes();
            const unsigned fieldLength = field[1];
            const unsigned common = std::min(length, fieldLength);
            unsigned i = 0;
            while (i < common && raw[2 + i] == field[2 + i]) ++i;
            order = i < common ? int(raw[2 + i]) - int(field[2 + i]) : int(length) - int(fieldLength);
            if (order <= 0) break;  // else the field's walk ends at this key
        }
        if (f == mFields.size()) break;
        if (order < 0 || !mWhole[f]) continue;
        if (entry.mSize < kKeptWhole)
            AppendStored(mForms[f], raw, entries.Value(entry), entry.mSize);
        else
            mWhole[f] = 0;
    }
    return true;
}

void DBIndexTree::KeepRoomFor(const bool (&kinds)[kKinds]) {
    if (!mKeptLooked) {
        mKeptLooked = true;
        const International* language = TextLanguage();
        const int type = mField ? int(mField->GetDataType()) : -1;
        if (language != mKeptLanguage || type != mKeptType) {
            mKeptKeys.Clear();
            mEarlierKeys.Clear();
            mKeptKeysBytes = mEarlierKeysBytes = 0;
            mKeptLanguage = language;
            mKeptType = type;
        }
    }
    const bool same = std::equal(kinds, kinds + kKinds, mKeptKinds);
    if (same && mKeptKeysBytes + mEarlierKeysBytes <= kKeptKeysBytes) return;
    if (mEarlierKeysBytes != 0 || !same) {
        mEarlierKeys.Clear();
        mEarlierKeysBytes = 0;
    }
    if (same && mKeptKeysBytes <= kKeptKeysBytes) return;
    mKeptKeys.Clear();
    mKeptKeysBytes = 0;
    std::copy(kinds, kinds + kKinds, mKeptKinds);
}

void DBIndexTree::CarryKeptKeys() {
    mKeptLooked = false;
    mEarlierKeys.Clear();
    mEarlierKeysBytes = 0;
    if (mKeptKeysBytes <= kCarriedKeysBytes) {
        mEarlierKeys.Swap(mKeptKeys);
        mEarlierKeysBytes = mKeptKeysBytes;
    } else {
        mKeptKeys.Clear();
    }
    mKeptKeysBytes = 0;
}

void DBIndexTree::KeepKeys(const std::string& stored, size_t hash, const std::string& made) {
    // The first form kept in a gathering makes room for as many as the one before kept.
    if (mKeptKeys.Count() == 0) mKeptKeys.Reserve(mEarlierKeys.Count(), mEarlierKeys.Bytes());
    mKeptKeysBytes += stored.size() + made.size() + kKeptNodeBytes;
    mKeptKeys.Add(stored, hash, made);
}

const std::string& DBIndexTree::KeysOf(HBPosition& record, const DBRecordEntries* entries, const std::string* stored,
                                       size_t hash, const bool (&kinds)[kKinds], std::string& made) {
    if (stored) {
        uint32_t length = 0;
        if (const char* kept = mKeptKeys.Find(*stored, hash, length)) {
            made.assign(kept, length);
            return made;
        }
        // Kept by the commit before: kept again for this one, so that it stays for the next.
        if (const char* kept = mEarlierKeys.Find(*stored, hash, length)) {
            made.assign(kept, length);
            KeepKeys(*stored, hash, made);
            return made;
        }
    }
    // Most values give each kind one key: those are held in place, and only a value that
    // gives a kind a second one is parsed again into bins that sort them.
    bool parsed[kKinds];
    CurrentKinds(parsed);
    OneKeyBins one(parsed);
    ParseInto(record, one, entries);
    made.clear();
    bool same = std::equal(parsed, parsed + kKinds, kinds);
    if (!one.Overflowed()) {
        for (int k = 0; k < kKinds; ++k) {
            if (!one.Has(k)) continue;
            made += char(k);
            made.append(reinterpret_cast<const char*>(one.Key(k)), one.Key(k)[0] + 1u);
        }
    } else {
        KeyBins bins(*this);
        Parse(record, bins, entries);
        for (int k = 0; k < kKinds; ++k) {
            if (!bins.Enabled(k)) continue;
            for (const HBKey<255>& key : bins.Keys(k)) {
                made += char(k);
                made.append(reinterpret_cast<const char*>(key.Bytes()), key.Length() + 1u);
            }
        }
        same = bins.SameKinds(kinds);
    }
    // Kinds that came or went while the record was parsed give keys of other kinds.
    if (!stored || !same) return made;
    KeepKeys(*stored, hash, made);
    return made;
}

const char* DBIndexTree::KeptKeys::Find(std::string_view stored, size_t hash, uint32_t& length) const {
    if (mTags.empty()) return nullptr;
    const size_t mask = mTags.size() - 1;
    const uint32_t full = uint32_t(hash);
    const uint8_t tag = TagOf(full);
    for (size_t i = full & mask;; i = (i + 1) & mask) {
        const uint8_t t = mTags[i];
        if (t == kFreeTag) return nullptr;
        if (t != tag) continue;
        const Place& place = mTable[i];
        if (place.mHash == full && place.mStored == stored.size() &&
            std::memcmp(mBytes.data() + place.mAt, stored.data(), stored.size()) == 0) {
            length = place.mKeys;
            return mBytes.data() + place.mAt + place.mStored;
        }
    }
}

void DBIndexTree::KeptKeys::Add(std::string_view stored, size_t hash, std::string_view keys) {
    // Forms past what a place can tell are not kept (kKeptKeysBytes keeps far fewer).
    if (mBytes.size() + stored.size() + keys.size() >= UINT32_MAX) return;
    if ((mCount + 1) * 2 > mTags.size()) Grow();
    const size_t mask = mTags.size() - 1;
    const uint32_t full = uint32_t(hash);
    size_t i = full & mask;
    while (mTags[i] != kFreeTag) i = (i + 1) & mask;
    mTags[i] = TagOf(full);
    mTable[i] = {full, uint32_t(mBytes.size()), uint32_t(stored.size()), uint32_t(keys.size())};
    mBytes.append(stored);
    mBytes.append(keys);
    ++mCount;
}

void DBIndexTree::KeptKeys::Reserve(size_t count, size_t bytes) {
    size_t places = 64;
    while (places < (count + 1) * 2) places *= 2;
    if (places > mTags.size()) Rebuild(places);
    mBytes.reserve(bytes);
}

void DBIndexTree::KeptKeys::Rebuild(size_t places) {
    std::vector<uint8_t> tags(places, kFreeTag);
    std::vector<Place> table(places);
    const size_t mask = places - 1;
    for (size_t k = 0; k < mTags.size(); ++k) {
        if (mTags[k] == kFreeTag) continue;
        size_t i = mTable[k].mHash & mask;
        while (tags[i] != kFreeTag) i = (i + 1) & mask;
        tags[i] = mTags[k];
        table[i] = mTable[k];
    }
    mTags.swap(tags);
    mTable.swap(table);
}

void DBIndexTree::KeptKeys::Swap(KeptKeys& other) noexcept {
    mTags.swap(other.mTags);
    mTable.swap(other.mTable);
    mBytes.swap(other.mBytes);
    std::swap(mCount, other.mCount);
}

void DBIndexTree::KeptKeys::Clear() {
    // A large table or buffer is let go rather than kept for the next gathering.
    constexpr size_t kKeptPlaces = 4096, kKeptBytes = size_t(1) << 20;
    if (mTags.size() > kKeptPlaces) {
        std::vector<uint8_t>().swap(mTags);
        std::vector<Place>().swap(mTable);
    } else {
        std::fill(mTags.begin(), mTags.end(), kFreeTag);
    }
    if (mBytes.capacity() > kKeptBytes)
        std::string().swap(mBytes);
    else
        mBytes.clear();
    mCount = 0;
}

void DBIndexTree::GatherAddOrRemove(HBPosition& record, const HBSerialKey<9>& rid, bool add,
                                    DBIndexChanges& changes, const DBRecordEntries* entries,
                                    const std::string* const* form) {
    mIsEmpty = false;
    // The field's stored keys and bytes: the same bytes give the same entries, of the kinds
    // present then. A value loaded through the record (long, or a container's) is not kept.
    const bool keepable = entries && !sGatherAfresh.load(std::memory_order_relaxed) &&
                          (form ? *form && mField && mField->GetDataType() != kDBContainer
                                : StoredForm(*entries, mNewStored));
    bool kinds[kKinds];
    CurrentKinds(kinds);
    KeepRoomFor(kinds);
    std::string made;
    const std::string* stored = keepable ? (form ? *form : &mNewStored) : nullptr;
    const std::string& keys = KeysOf(record, entries, stored, stored ? KeptHash(*stored) : 0, kinds, made);
    uint64_t id = 0;
    if (DBBitmap::RidValue(rid, id)) AppendChanges(keys, id, add, changes);
}

void DBIndexTree::GatherUpdate(HBPosition& oldRecord, HBPosition& newRecord, const HBSerialKey<9>& rid,
                               DBIndexChanges& changes, const DBRecordEntries* oldEntries,
                               const DBRecordEntries* newEntries, const DBStoredFormPair* forms) {
    mIsEmpty = false;
    // Values read whole on both sides: the same stored bytes give no change, and each
    // side's keys are made once for every record that holds the same values. The forms
    // given were made as StoredForm makes them, which a container's values have none of.
    const bool formed = oldEntries && newEntries && !sGatherAfresh.load(std::memory_order_relaxed) &&
                        (forms ? forms->mOld && forms->mNew && mField && mField->GetDataType() != kDBContainer
                               : StoredForm(*oldEntries, mOldStored) && StoredForm(*newEntries, mNewStored));
    if (formed) {
        const std::string& oldStored = forms ? *forms->mOld : mOldStored;
        const std::string& newStored = forms ? *forms->mNew : mNewStored;
        if (oldStored == newStored) return;
        bool kinds[kKinds];
        CurrentKinds(kinds);
        KeepRoomFor(kinds);
        // Where the four finds of either side's keys start is asked for together.
        const size_t oldHash = KeptHash(oldStored), newHash = KeptHash(newStored);
        mKeptKeys.Prefetch(oldHash);
        mKeptKeys.Prefetch(newHash);
        mEarlierKeys.Prefetch(oldHash);
        mEarlierKeys.Prefetch(newHash);
        const std::string& before = KeysOf(oldRecord, oldEntries, &oldStored, oldHash, kinds, mMadeBefore);
        const std::string& after = KeysOf(newRecord, newEntries, &newStored, newHash, kinds, mMadeAfter);
        uint64_t id = 0;
        if (!DBBitmap::RidValue(rid, id)) return;
        // The keys both give stay as they are.
        AppendChangesNotIn(before, after, id, false, changes);
        AppendChangesNotIn(after, before, id, true, changes);
        return;
    }
    if (oldEntries && newEntries ? SameStoredValues(*oldEntries, *newEntries) : SameStoredValues(oldRecord, newRecord))
        return;
    KeyBins before(*this), after(*this);
    Parse(oldRecord, before, oldEntries);
    Parse(newRecord, after, newEntries);
    before.DropCommon(after);
    Gather(rid, false, before, changes);
    Gather(rid, true, after, changes);
}

// What applying an entry's changes works in, kept from one entry to the next.
struct DBIndexTree::ApplyScratch {
    struct Block {
        Block() = default;
        // Empty for the block that holds id, its buffer cleared once.
        explicit Block(uint64_t id) : mBits(id) {}
        DBBitmap mBits;
        bool mChanged = false;
        size_t mStored = 0;  // its stored entries: [mStored, mStoredEnd) of mStored
        size_t mStoredEnd = 0;
        // The words its ids can be in, from the stored entries read and the ids changed;
        // not known for a block loaded on its own.
        DBBitmap::HeldWords mHeld;
        bool mHeldKnown = true;
    };
    std::vector<Block> mBlocks;
    std::vector<DBBitmap::Stored> mStored;
    std::vector<unsigned char> mBytes;
    bool mHasKindNode[kKinds] = {};
    HBBulkPosition mReader;
    HBBulkWriter mWriter;
    // The last entry's list, anchored at its node right below its kind's node: the next
    // entry of the kind (the changes come in key order) is its sibling, reached by one step
    // instead of a search from the index's top. mListKind is -1 when it is not to step from.
    HBPosition mList;
    int mListKind = -1;
    // A run of entries of one kind read under one hold of the file's lock, while their
    // writes wait: with mHeldKind a kind, mReader is bound to mList, anchored at the last
    // entry of that kind found, and mCacheMutex is held once more, so that the mutex is
    // taken before the file's lock as everywhere else. Each next entry is stepped to by the
    // reader, and one whose key lies between the last found and mNext (its next sibling as
    // its page showed it, when mHasNext) is known absent without a step. Nothing else may
    // touch the file while the run is held: EndRun lets go first.
    int mHeldKind = -1;
    bool mHasNext = false;
    HBKey<255> mNext{std::in_place, 0};
    // Raised whenever waiting writes are made: a list kept beside an entry to be made stands
    // only while none were made since its step.
    unsigned long mWritten = 0;
    // Entries whose writes wait to be made page by page, in key order: each one's kind,
    // what becomes of it, its key (raw, in mWaitingBytes) and its leaves' deletes and puts
    // (the id blocks' entries, in the order a block's write makes them: [mFirstLeaf,
    // mLeafEnd) of mWaitingLeaves, their keys and bytes in mWaitingBytes).
    struct Waiting {
        uint8_t mKind;
        HNodeEdit::Kind mWhat;
        uint32_t mEntry;
        uint32_t mFirstLeaf;
        uint32_t mLeafEnd;
    };
    struct WaitingLeaf {
        uint32_t mKey;
        uint32_t mBytes;
        uint32_t mLength;
        bool mDelete;
    };
    static constexpr uint8_t kCountsWaiting = 0xFF;  // a write of the count records, at mEntry
    std::vector<Waiting> mWaiting;
    std::vector<WaitingLeaf> mWaitingLeaves;
    std::vector<unsigned char> mWaitingBytes;
    std::vector<HNodeEdit> mEdits;
    std::vector<HLeafEdit> mLeafEdits;
    // ApplyWaiting's entries among the waiting, and its count writes with the number of
    // edits before each.
    std::vector<const Waiting*> mEntries;
    std::vector<std::pair<size_t, uint32_t>> mCounts;
    HBBulkWriter mEditor;  // bound to the tree's node while a page edit runs
    HBPosition mEdit;      // a waiting entry written one by one

    // The vectors above, kept by the thread from one application of changes to the next:
    // a commit of one record applies a change or two to each of its indexes, and making
    // the vectors anew for each cost as much as the changes' reading.
    struct Vectors {
        std::vector<Block> mBlocks;
        std::vector<DBBitmap::Stored> mStored;
        std::vector<unsigned char> mBytes;
        std::vector<Waiting> mWaiting;
        std::vector<WaitingLeaf> mWaitingLeaves;
        std::vector<unsigned char> mWaitingBytes;
        std::vector<HNodeEdit> mEdits;
        std::vector<HLeafEdit> mLeafEdits;
        std::vector<const Waiting*> mEntries;
        std::vector<std::pair<size_t, uint32_t>> mCounts;
    };
    void SwapVectors(Vectors& v) {
        mBlocks.swap(v.mBlocks);
        mStored.swap(v.mStored);
        mBytes.swap(v.mBytes);
        mWaiting.swap(v.mWaiting);
        mWaitingLeaves.swap(v.mWaitingLeaves);
        mWaitingBytes.swap(v.mWaitingBytes);
        mEdits.swap(v.mEdits);
        mLeafEdits.swap(v.mLeafEdits);
        mEntries.swap(v.mEntries);
        mCounts.swap(v.mCounts);
    }
};

namespace {

// Lends the thread's kept vectors to a scratch for its life, empty, and takes them back;
// a vector grown past a bound by a large application is let go rather than kept. An
// application within another on the thread finds none kept and makes its own.
class KeptApplyVectors {
public:
    explicit KeptApplyVectors(DBIndexTree::ApplyScratch& scratch) : mScratch(scratch) {
        Store& kept = Kept();
        if (kept.mLent) return;
        kept.mLent = mLent = true;
        Empty(kept.mVectors);
        mScratch.SwapVectors(kept.mVectors);
    }
    ~KeptApplyVectors() {
        if (!mLent) return;
        Store& kept = Kept();
        mScratch.SwapVectors(kept.mVectors);
        Empty(kept.mVectors);
        kept.mLent = false;
    }
    KeptApplyVectors(const KeptApplyVectors&) = delete;
    KeptApplyVectors& operator=(const KeptApplyVectors&) = delete;

private:
    struct Store {
        DBIndexTree::ApplyScratch::Vectors mVectors;
        bool mLent = false;
    };
    static Store& Kept() {
        thread_local Store kept;
        return kept;
    }
    template <class T>
    static void EmptyOne(std::vector<T>& v) {
        constexpr size_t kKeptBytes = 64 * 1024;
        if (v.capacity() * sizeof(T) > kKeptBytes)
            std::vector<T>().swap(v);
        else
            v.clear();
    }
    static void Empty(DBIndexTree::ApplyScratch::Vectors& v) {
        EmptyOne(v.mBlocks);
        EmptyOne(v.mStored);
        EmptyOne(v.mBytes);
        EmptyOne(v.mWaiting);
        EmptyOne(v.mWaitingLeaves);
        EmptyOne(v.mWaitingBytes);
        EmptyOne(v.mEdits);
        EmptyOne(v.mLeafEdits);
        EmptyOne(v.mEntries);
        EmptyOne(v.mCounts);
    }
    DBIndexTree::ApplyScratch& mScratch;
    bool mLent = false;
};

}  // namespace

namespace {

// The blocks (each an empty buffer of its block, in id order) read from a list's entries,
// each as a block's Load reads it, every stored entry of their ranges noted. The entries
// come from source: Step goes to the next one, Seek to the one at a key or, where there is
// none, to the first after it; each answers as a reader's FindNext does (an entry's key
// into key, its bytes, cut at a block's and one more, at bytes for size) and gives kNoEntry
// past the last. Answers whether the entries held one outside the blocks or some were
// passed over.
template <class Source>
bool ReadBlocksFrom(Source& source, DBIndexTree::ApplyScratch& scratch) {
    using Scratch = DBIndexTree::ApplyScratch;
    HBKey<HBAbstractKey::kMaxLength> key;
    const unsigned char* bytes = nullptr;
    uint32_t size = 0;
    bool others = false;
    // The entry stepped to, and its id when its key is one: keys of ids order as the ids
    // do (each id has one key), so an id's entry is placed against a block by its id and
    // only any other by its key.
    uint64_t at = 0;
    bool isId = false;
    auto step = [&](int found) {
        isId = found != HBPosition::kNoEntry && DBBitmap::EntryValue(key, at);
        return found;
    };
    int found = step(source.Step(key, bytes, size));  // the list's first entry
    for (Scratch::Block& block : scratch.mBlocks) {
        const uint64_t first = block.mBits.First();
        // The block's last id a key holds (LastRid's).
        const uint64_t last = std::min(block.mBits.Last(), DBBitmap::kMaxRid);
        if (found != HBPosition::kNoEntry && (isId ? at < first : key < HBSerialKey<9>(first))) {
            // Entries before the block are passed over in one search.
            others = true;
            found = step(source.Seek(HBSerialKey<9>(first), key, bytes, size));
        }
        block.mStored = scratch.mStored.size();
        bool whole = false;  // the entry at the first id held the whole block
        for (; found != HBPosition::kNoEntry && !(isId ? at > last : key > HBSerialKey<9>(last));
             found = step(source.Step(key, bytes, size))) {
            // Keys that are no ids are neither read nor the block's to delete.
            if (!isId || at < first) continue;
            scratch.mStored.push_back({at, uint32_t(scratch.mBytes.size()), size, found == HBPosition::kValue});
            scratch.mBytes.insert(scratch.mBytes.end(), bytes, bytes + size);
            if (whole) continue;
            const uint32_t used = std::min(size, DBBitmap::kBlockBytes);
            // The entry at the first id is read on its own: a node there holds no id, and
            // a whole block there is all of it.
            if (at == first) {
                if (found != HBPosition::kValue) continue;
                whole = used == DBBitmap::kBlockBytes;
            }
            block.mBits.ApplyEntry(at, bytes, used);
            // The words the entry's ids went to (a run's, from its first word on).
            const uint64_t offset = at - first;
            if (offset < DBBitmap::kBlockIds) block.mHeld.MarkWords(int(offset / 32), std::max(1, int(used / 4)));
        }
        block.mStoredEnd = scratch.mStored.size();
    }
    return others || found != HBPosition::kNoEntry;
}

// A list's entries stepped to by a bound reader.
class SteppedEntries {
public:
    explicit SteppedEntries(HBBulkPosition& reader) : mReader(reader) {}
    int Step(HBKey<HBAbstractKey::kMaxLength>& key, const unsigned char*& bytes, uint32_t& size) {
        BlobProxy data(mBytes, sizeof mBytes);
        return Read(mReader.FindNext(key, data), data, bytes, size);
    }
    int Seek(const HBAbstractKey& at, HBKey<HBAbstractKey::kMaxLength>& key, const unsigned char*& bytes,
             uint32_t& size) {
        BlobProxy data(mBytes, sizeof mBytes);
        const int found = Read(mReader.Find(at, data), data, bytes, size);
        if (found == HBPosition::kNoEntry) return Step(key, bytes, size);  // the first entry after the missing one
        key = at;
        return found;
    }

private:
    int Read(int found, BlobProxy& data, const unsigned char*& bytes, uint32_t& size) {
        bytes = mBytes;
        size = data.GetPosition();
        return found;
    }
    HBBulkPosition& mReader;
    // One byte over a whole block tells a longer value from one that fills it.
    unsigned char mBytes[DBBitmap::kBlockBytes + 1];
};

// A list's entries as a reader viewed them on its page (ViewChildValues), each as a step
// to it would hand it over: a value, its bytes cut as SteppedEntries cuts them.
class ViewedEntries {
public:
    ViewedEntries(const HBBulkPosition::ChildValue* views, int count) : mViews(views), mCount(count) {}
    int Step(HBKey<HBAbstractKey::kMaxLength>& key, const unsigned char*& bytes, uint32_t& size) {
        if (mNext >= mCount) return HBPosition::kNoEntry;
        const HBBulkPosition::ChildValue& view = mViews[mNext++];
        unsigned char* k = key.Bytes();
        k[0] = static_cast<unsigned char>(view.mKeyLength + 1);
        k[1] = static_cast<unsigned char>(view.mKeyLength);
        std::memcpy(k + 2, view.mKey, view.mKeyLength);
        bytes = view.mValue;
        size = std::min<uint32_t>(view.mLength, DBBitmap::kBlockBytes + 1);
        return HBPosition::kValue;
    }
    int Seek(const HBAbstractKey& at, HBKey<HBAbstractKey::kMaxLength>& key, const unsigned char*& bytes,
             uint32_t& size) {
        // The entry at the key, or the first after it: the views are in key order.
        int found;
        while ((found = Step(key, bytes, size)) != HBPosition::kNoEntry && key < at) {
        }
        return found;
    }

private:
    const HBBulkPosition::ChildValue* mViews;
    int mCount;
    int mNext = 0;
};

// Reads the blocks from the list in one walk under the reader, as ReadBlocksFrom: off the
// reader's page in place where the list lies whole on it, a value each (a list of a few
// ids), and where view is set; else step by step.
bool ReadBlocks(HBBulkPosition& reader, DBIndexTree::ApplyScratch& scratch, bool view) {
    constexpr unsigned kViewRoom = 64;
    HBBulkPosition::ChildValue views[kViewRoom];
    if (const int viewed = view ? reader.ViewChildValues(views, kViewRoom) : -1; viewed >= 0) {
        ViewedEntries entries(views, viewed);
        return ReadBlocksFrom(entries, scratch);
    }
    SteppedEntries entries(reader);
    return ReadBlocksFrom(entries, scratch);
}

// Whether a raw key (length first) is one sub-key of at least one byte.
bool IsOneSubKey(const unsigned char* key) { return key[0] >= 2 && key[1] != 0 && key[1] + 1u == key[0]; }

// Eight data bytes of a key of one sub-key from skip on, as one big-endian word, zeros past
// its end. Two such keys whose first skip bytes are the same and whose words differ compare
// as the words do: sub-keys compare byte by byte and then the shorter first, and a zero past
// the shorter one's end is never above the longer one's byte there.
uint64_t LeadWord(const unsigned char* key, unsigned skip) {
    const unsigned n = key[1];
    unsigned char bytes[8] = {};
    if (skip < n) std::memcpy(bytes, key + 2 + skip, std::min(8u, n - skip));
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    return word;
}

}  // namespace

void DBIndexChanges::Add(uint8_t kind, const unsigned char* raw, uint64_t rid, bool add) {
    const uint32_t offset = uint32_t(mKeys.size());
    mKeys.insert(mKeys.end(), raw, raw + raw[0] + 1);
    mItems.push_back({rid, offset, kind, add});
}

void DBIndexChanges::Repeat(size_t from, size_t to, uint64_t rid) {
    to = std::min(to, mItems.size());
    for (size_t i = from; i < to; ++i) {
        const Item item = mItems[i];
        const uint32_t offset = uint32_t(mKeys.size());
        const size_t length = mKeys[item.mKey] + size_t(1);
        mKeys.resize(offset + length);
        std::memcpy(mKeys.data() + offset, mKeys.data() + item.mKey, length);
        mItems.push_back({rid, offset, item.mKind, item.mAdd});
    }
}

std::vector<uint32_t> DBIndexChanges::Order() const { return Order(nullptr); }

std::vector<uint32_t> DBIndexChanges::Order(std::vector<uint8_t>* apart) const {
    const std::vector<Item>& items = mItems;
    const unsigned char* keys = mKeys.data();
    // Each change as the sort sees it, its entry's leading bytes read once: for entries of
    // one sub-key (nearly all) the kind and one word decide most comparisons.
    struct Place {
        uint64_t mLead;  // LeadWord past the bytes shared by the kind's entries of one sub-key
        const unsigned char* mKey;
        uint64_t mRid;
        uint32_t mAt;
        uint8_t mKind;
        bool mHasLead;
        // The lead holds the sub-key's bytes to its end: two such keys of one length whose
        // leads are equal are the same key.
        bool mWhole;
        uint8_t mLength;
    };
    // The words begin past the bytes every such entry of the kind shares (a text index's
    // entries often begin alike), so that they tell apart what the keys' ends do.
    const unsigned char* firstOfKind[256] = {};
    unsigned shared[256] = {};
    for (const DBIndexChanges::Item& item : items) {
        const unsigned char* key = keys + item.mKey;
        if (!IsOneSubKey(key)) continue;
        const unsigned char*& first = firstOfKind[item.mKind];
        unsigned& same = shared[item.mKind];
        if (!first) {
            first = key;
            same = key[1];
            continue;
        }
        unsigned n = std::min<unsigned>(same, key[1]);
        // Most keys share the whole beginning found so far.
        if (n == same && std::memcmp(key + 2, first + 2, n) == 0) continue;
        unsigned i = 0;
        while (i < n && key[2 + i] == first[2 + i]) ++i;
        same = i;
    }
    std::vector<Place> places(items.size());
    for (uint32_t n = 0; n < places.size(); ++n) {
        const DBIndexChanges::Item& item = items[n];
        const unsigned char* key = keys + item.mKey;
        const bool lead = IsOneSubKey(key);
        const unsigned skip = shared[item.mKind];
        places[n] = {lead ? LeadWord(key, skip) : 0, key, item.mRid, n, item.mKind, lead,
                     lead && key[1] <= skip + 8, key[0]};
    }
    const auto before = [](const Place& x, const Place& y) {
        if (x.mKind != y.mKind) return x.mKind < y.mKind;
        if (x.mHasLead && y.mHasLead && x.mLead != y.mLead) return x.mLead < y.mLead;
        const bool same = x.mWhole && y.mWhole && x.mLength == y.mLength;
        if (const int c = same ? 0 : HBAbstractKey::CompareRaw(x.mKey, y.mKey); c != 0) return c < 0;
        if (x.mRid != y.mRid) return x.mRid < y.mRid;
        return x.mAt < y.mAt;
    };
    // Records gathered in the order of their values (children deleted with their parents,
    // records made in key order) come sorted already: one look tells.
    if (!std::is_sorted(places.begin(), places.end(), before)) {
        // Many changes whose entries are all of one sub-key are put in order of kind and
        // lead by a radix sort, byte by byte from the lead's last, each pass keeping the
        // order of the one before; only the changes of one kind and one lead (the same entry
        // mostly) are then compared whole. Others are sorted by comparing them whole.
        constexpr size_t kRadixFrom = 512;
        const bool leads = places.size() >= kRadixFrom &&
                           std::all_of(places.begin(), places.end(), [](const Place& p) { return p.mHasLead; });
        if (!leads) {
            std::sort(places.begin(), places.end(), before);
        } else {
            // What the passes move is the lead, the kind and the change's place, not the
            // whole Place; every digit's counts are taken in one walk, and a digit all the
            // changes share takes no pass.
            struct Radix {
                uint64_t mLead;
                uint32_t mAt;
                uint32_t mKind;
            };
            const size_t n = places.size();
            std::vector<Radix> radix(n), moved(n);
            std::vector<std::array<uint32_t, 256>> counts(9);
            for (size_t i = 0; i < n; ++i) {
                const Place& p = places[i];
                radix[i] = {p.mLead, p.mAt, p.mKind};
                for (int pass = 0; pass < 8; ++pass) ++counts[pass][p.mLead >> (8 * pass) & 0xFF];
                ++counts[8][p.mKind];
            }
            for (int pass = 0; pass <= 8; ++pass) {
                auto digit = [pass](const Radix& r) {
                    return pass < 8 ? unsigned(r.mLead >> (8 * pass) & 0xFF) : unsigned(r.mKind);
                };
                std::array<uint32_t, 256>& at = counts[pass];
                if (at[digit(radix[0])] == n) continue;  // one digit: the order stands
                uint32_t sum = 0;
                for (uint32_t& c : at) sum += std::exchange(c, sum);
                for (const Radix& r : radix) moved[at[digit(r)]++] = r;
                radix.swap(moved);
            }
            // Only the changes of one kind and one lead (the same entry mostly) are then
            // compared whole; a Place's mAt is its index among the places.
            for (size_t from = 0; from < n;) {
                size_t to = from + 1;
                while (to < n && radix[to].mKind == radix[from].mKind && radix[to].mLead == radix[from].mLead) ++to;
                if (to - from > 1)
                    std::sort(radix.begin() + long(from), radix.begin() + long(to),
                              [&](const Radix& x, const Radix& y) { return before(places[x.mAt], places[y.mAt]); });
                from = to;
            }
            std::vector<uint32_t> order(n);
            for (size_t i = 0; i < n; ++i) order[i] = radix[i].mAt;
            if (apart) {
                apart->assign(n, 0);
                for (size_t i = 0; i < n; ++i)
                    (*apart)[i] = i == 0 || radix[i].mKind != radix[i - 1].mKind || radix[i].mLead != radix[i - 1].mLead;
            }
            return order;
        }
    }
    std::vector<uint32_t> order(places.size());
    for (size_t n = 0; n < order.size(); ++n) order[n] = places[n].mAt;
    if (apart) {
        // Another kind, or leads that differ, is another entry: the leads order as the keys.
        apart->assign(places.size(), 0);
        for (size_t n = 0; n < places.size(); ++n) {
            const Place* last = n == 0 ? nullptr : &places[n - 1];
            (*apart)[n] = !last || places[n].mKind != last->mKind ||
                          (places[n].mHasLead && last->mHasLead && places[n].mLead != last->mLead);
        }
    }
    return order;
}

void DBIndexTree::ApplyChanges(DBIndexChanges& changes, DBIndexLock& lock) {
    CarryKeptKeys();
    if (changes.IsEmpty()) {
        FlushCounts(false);
        return;
    }
    if (const DBError error = lock.Take(); error != 0) LogIndexLockFailure(error);
    bool kinds[kKinds];
    CurrentKinds(kinds);
    // Entry by entry in key order; within an entry by record id, and then as gathered, so
    // that a record's own changes keep their order.
    const std::vector<DBIndexChanges::Item>& items = changes.mItems;
    const unsigned char* keys = changes.mKeys.data();
    std::vector<uint8_t> apart;
    const std::vector<uint32_t> order = changes.Order(&apart);
    // The stored counts follow every few entries, so that they trail the stored entries
    // by about as much as one record's entries when a flush lands during the changes.
    constexpr unsigned kEntriesPerCountWrite = 16;
    unsigned applied = 0;
    CountsMark mark = MarkCounts();
    ApplyScratch scratch;
    KeptApplyVectors keptVectors(scratch);
    for (size_t begin = 0; begin < order.size();) {
        const DBIndexChanges::Item& first = items[order[begin]];
        size_t end = begin + 1;
        while (end < order.size() && !apart[end]) {
            const DBIndexChanges::Item& next = items[order[end]];
            if (next.mKind != first.mKind || HBAbstractKey::CompareRaw(keys + next.mKey, keys + first.mKey) != 0)
                break;
            ++end;
        }
        if (kinds[first.mKind]) {
            ApplyEntry(changes, order.data() + begin, order.data() + end, scratch);
            if (++applied % kEntriesPerCountWrite == 0) {
                KeepCleanWhenUnchanged(mark);
                WaitCounts(scratch);
                mark = MarkCounts();
            }
        }
        begin = end;
    }
    EndRun(scratch);
    ApplyWaiting(scratch);
    KeepCleanWhenUnchanged(mark);
    FlushCounts(false);
    changes.Clear();
    // The kept lists let go of their places before the index does.
    scratch.mList.Disassociate();
    scratch.mEdit.Disassociate();
    lock.Release();
}

void DBIndexTree::ApplyEntry(const DBIndexChanges& changes, const uint32_t* begin, const uint32_t* end,
                             ApplyScratch& scratch) {
    const DBIndexChanges::Item& first = changes.mItems[*begin];
    const int kind = first.mKind;
    // Both are written whole before they are read.
    HBKey<255> entry;
    entry = changes.mKeys.data() + first.mKey;
    bool adds = false, removes = false;
    for (const uint32_t* at = begin; at != end; ++at) (changes.mItems[*at].mAdd ? adds : removes) = true;
    HBKey<255> path;
    if (!path.Concat(KindKey(kind), entry)) return;
    MutexHolder hold(mCacheMutex);
    HBPosition& list = scratch.mList;
    const bool single = entry.SubKeyCount() == 1;
    // An entry of one sub-key waits to be written with the others on its page; any other
    // is written now, after those waiting (the writes keep their order).
    const bool wait = single && !sApplyEntryByEntry.load(std::memory_order_relaxed);
    const bool cached = mCachedPath.HasPath() && mCachedPath.GetBinPath() == path;
    // A held run goes on with a waiting entry of its kind; anything else ends it first.
    const bool inRun = scratch.mHeldKind == kind && wait && !cached;
    if (!inRun) EndRun(scratch);
    // The entry's blocks are read and written here directly, each once; a cached copy of
    // its list would go stale, so it goes first (with whatever it had not written).
    if (cached) {
        mCachedRidList.FlushCache();
        mCachedRidList.Abandon();
        mCachedPath.Free();
    }
    // One step from the last entry's list (its sibling), or one search, finds the entry; an
    // addition makes a missing one (a made node counts as a new entry). The place is new:
    // the walk that reads the list finds it again when its page changed since.
    // While the writes wait the tree stays as it is: a step that finds no entry leaves the
    // list on the entry before, to step on from there to the next. Within a held run the
    // reader steps, and a key before the last found entry's next sibling is no entry.
    int stepped = -1;
    bool beside = false, runRead = false;
    if (inRun) {
        if (scratch.mHasNext && HBAbstractKey::CompareRaw(entry.Bytes(), scratch.mNext.Bytes()) < 0) {
            stepped = 0;
            beside = true;
            sEntriesKnownMissing.fetch_add(1, std::memory_order_relaxed);
        } else {
            stepped = scratch.mReader.StepAnchor(entry);
            runRead = stepped == 1;
            // A step that finds nothing leaves the reader, and so the list, without a place.
            if (!runRead) EndRun(scratch);
        }
    } else if (single && scratch.mListKind == kind) {
        stepped = list.StepAnchor(entry, wait);
        beside = wait && stepped == 0;
    }
    const unsigned long written = scratch.mWritten;
    scratch.mListKind = -1;
    bool created = false, make = false;
    if (stepped == 1) {
        // Found where the search would have found it.
    } else if (adds) {
        // The kind's node is looked for once (a value there is made a node): an emptied
        // entry that goes leaves a node there or nothing, and the anchoring builds a
        // missing one with the entry.
        if (!scratch.mHasKindNode[kind]) {
            ApplyWaiting(scratch);
            if (!EnsureNode(KindKey(kind))) return;
        }
        scratch.mHasKindNode[kind] = true;
        // A missing entry waiting is made with its list by the page edit; one there as a
        // node is anchored on, and one there as a value made a node now.
        const int there = !wait ? -1 : stepped == 0 ? int(HBPosition::kNoEntry) : mTreePos.Get(path);
        if (there == HBPosition::kNoEntry) {
            make = created = true;
        } else {
            if (there != HBPosition::kNode) ApplyWaiting(scratch);
            created = list.SetAnchor(mTreePos, path);
        }
    } else if (stepped == 0 || !list.GetAnchor(mTreePos, path)) {
        if (beside) scratch.mListKind = kind;
        return;  // no such entry: nothing to remove
    }
    if (make) {
        // A made entry's list is not read; one beside it stays to step from.
        if (!beside) list.Invalidate();
    } else {
        if (!runRead && !list.IsValid(true)) return;
        if (single) scratch.mListKind = kind;
    }
    // The blocks the changes touch, in id order (the changes come in record-id order).
    using Block = ApplyScratch::Block;
    std::vector<Block>& blocks = scratch.mBlocks;
    blocks.clear();
    scratch.mStored.clear();
    scratch.mBytes.clear();
    for (const uint32_t* at = begin; at != end; ++at) {
        const uint64_t rid = changes.mItems[*at].mRid;
        if (blocks.empty() || !blocks.back().mBits.Holds(rid)) blocks.emplace_back(rid);
    }
    // Read in one walk of the list, which tells whether other blocks may hold ids; a list
    // the walk cannot bind to is read block by block. A made list holds nothing yet.
    bool known = created, others = false;
    if (!created) {
        HBBulkPosition& reader = scratch.mReader;
        const bool runs = !sApplyWithoutRuns.load(std::memory_order_relaxed);
        if (runRead) {
            others = ReadBlocks(reader, scratch, true);
            known = true;
            sEntriesReadInRuns.fetch_add(1, std::memory_order_relaxed);
            scratch.mHasNext = reader.PeekNextAnchor(scratch.mNext);
        } else if (reader.Grab(list)) {
            others = ReadBlocks(reader, scratch, runs);
            known = true;
            // A waiting entry begins a run: the entries after it are stepped to and read
            // under this hold, until something else is to be done with the file.
            if (wait && runs) {
                mCacheMutex.Grab();
                scratch.mHeldKind = kind;
                scratch.mHasKindNode[kind] = true;  // an entry stands below it
                scratch.mHasNext = reader.PeekNextAnchor(scratch.mNext);
            } else {
                reader.Release();
            }
        } else {
            if (!list.IsValid()) return;
            others = true;
            for (Block& block : blocks) {
                if (!block.mBits.Load(list, block.mBits.First())) block.mBits.Empty(block.mBits.First());
                block.mHeldKnown = false;
            }
        }
    }
    int64_t postings = 0;
    bool added = false, removed = false;
    size_t b = 0;
    for (const uint32_t* at = begin; at != end; ++at) {
        const DBIndexChanges::Item& item = changes.mItems[*at];
        while (!blocks[b].mBits.Holds(item.mRid)) ++b;
        Block& block = blocks[b];
        block.mHeld.Mark(item.mRid - block.mBits.First());
        if (!item.mAdd) {
            if (block.mBits.Clear(item.mRid)) {
                --postings;
                removed = block.mChanged = true;
            }
        } else if (block.mBits.Set(item.mRid)) {
            ++postings;
            added = block.mChanged = true;
        }
    }
    // Only a removal can leave the list empty: then every changed block is empty and no
    // other stored block holds an id.
    bool empty = removes;
    for (const Block& block : blocks)
        if (empty && !block.mBits.IsEmpty()) empty = false;
    if (empty && !created && others) {
        EndRun(scratch);
        auto changed = [&](uint64_t blockFirst) {
            for (const Block& block : blocks)
                if (block.mBits.First() == blockFirst) return true;
            return false;
        };
        HBKey<HBAbstractKey::kMaxLength> key;
        NullBlobProxy nothing;
        list.GetBegin();
        while (empty && list.GetNext(key, nothing) != HBPosition::kNoEntry) {
            // Entries that hold no id (not written by a list) do not make it look full.
            uint64_t id;
            if (!DBBitmap::EntryValue(key, id)) continue;
            const uint64_t blockFirst = DBBitmap::BlockOf(id);
            if (!changed(blockFirst)) {
                DBBitmap other;
                if (other.Load(list, id) && !other.IsEmpty()) empty = false;
            }
            // On past the block's last id; no id follows the greatest one.
            const uint64_t blockLast = blockFirst + DBBitmap::kBlockIds - 1;
            if (blockLast >= DBBitmap::kMaxRid) break;
            list.Get(HBSerialKey<9>(blockLast));
        }
    }
    if (entry < KEnd && (postings != 0 || (created && added) || (removed && empty))) {
        mData->mPostingCount[kind] += postings;
        if (created && added) ++mData->mEntryCount[kind];
        if (removed && empty) --mData->mEntryCount[kind];
        mData->mCountsDirty = true;
    }
    // An entry to be made that its changes leave empty is made and deleted again, as one
    // by one; any other waits.
    if (wait && (empty || known) && !(make && empty)) {
        // The entry's writes wait: its deletion, or its blocks' deletes and puts. The next
        // entry is stepped to from the list's place, which stands while they wait: the
        // entry itself, or for one to be made the entry before it.
        if (make) scratch.mListKind = beside && written == scratch.mWritten ? kind : -1;
        ApplyScratch::Waiting waiting{uint8_t(kind),
                                      empty  ? HNodeEdit::kDelete
                                      : make ? HNodeEdit::kMake
                                             : HNodeEdit::kChange,
                                      uint32_t(scratch.mWaitingBytes.size()),
                                      uint32_t(scratch.mWaitingLeaves.size()), 0};
        scratch.mWaitingBytes.insert(scratch.mWaitingBytes.end(), entry.Bytes(), entry.Bytes() + entry.Length() + 1);
        if (!empty) {
            const auto edit = [&](uint64_t id, const unsigned char* bytes, uint32_t size, bool remove) {
                const HBSerialKey<9> key(id);
                std::vector<unsigned char>& store = scratch.mWaitingBytes;
                const uint32_t at = uint32_t(store.size());
                store.insert(store.end(), key.Bytes(), key.Bytes() + key.Length() + 1);
                const uint32_t from = uint32_t(store.size());
                if (size != 0) store.insert(store.end(), bytes, bytes + size);
                scratch.mWaitingLeaves.push_back({at, from, size, remove});
            };
            for (const Block& block : blocks)
                if (block.mChanged)
                    block.mBits.EditsOver(scratch.mStored.data() + block.mStored, block.mStoredEnd - block.mStored,
                                          scratch.mBytes.data(), edit, block.mHeldKnown ? &block.mHeld : nullptr);
        }
        waiting.mLeafEnd = uint32_t(scratch.mWaitingLeaves.size());
        scratch.mWaiting.push_back(waiting);
        return;
    }
    ApplyWaiting(scratch);
    if (make && !list.SetAnchor(mTreePos, path) && !list.IsValid(true)) return;
    if (empty) {
        // The entry goes with its node, its emptied blocks unwritten (and the kind's node
        // may be left without entries).
        list.Invalidate();
        scratch.mListKind = -1;
        if (!mTreePos.Delete(path)) {
            // The node stayed: its entries go all the same.
            HBPosition left;
            if (left.GetAnchor(mTreePos, path)) left.DeleteBelow();
        }
        return;
    }
    // Blocks whose stored entries are known are written under one hold of the file, over
    // what they hold; others as a block's Store writes them.
    HBBulkWriter& writer = scratch.mWriter;
    const bool bound = known && writer.Grab(list);
    for (const Block& block : blocks) {
        if (!block.mChanged) continue;
        if (bound)
            block.mBits.StoreOver(writer, scratch.mStored.data() + block.mStored, block.mStoredEnd - block.mStored,
                                  scratch.mBytes.data(), block.mHeldKnown ? &block.mHeld : nullptr);
        else
            block.mBits.Store(list, created);
    }
    writer.Release();
}

void DBIndexTree::EndRun(ApplyScratch& scratch) {
    if (scratch.mHeldKind < 0) return;
    scratch.mHeldKind = -1;
    scratch.mHasNext = false;
    scratch.mReader.Release();
    mCacheMutex.Release();
}

void DBIndexTree::WaitCounts(ApplyScratch& scratch) {
    EndRun(scratch);
    MutexHolder hold(mCacheMutex);
    if (!mData->mCountsDirty) return;
    if (scratch.mWaiting.empty()) {
        FlushCounts(false);
        return;
    }
    if (!mTreePos.IsValid()) return;
    // Count records there already are written over in place, changing no page's shape:
    // they may wait behind the entries' page edits, each written before any entry after it
    // is written one by one. A record to be made is written now, after the entries before it.
    std::vector<unsigned char>& store = scratch.mWaitingBytes;
    const uint32_t at = uint32_t(store.size());
    for (int k = 0; k < kKinds; ++k) {
        store.push_back(mData->mHasKind[k] ? 1 : 0);
        unsigned char bytes[kCountRecordSize];
        PutBigEndian(bytes, mData->mPostingCount[k]);
        PutBigEndian(bytes + 8, mData->mEntryCount[k]);
        store.insert(store.end(), bytes, bytes + kCountRecordSize);
        if (!mData->mHasKind[k]) continue;
        unsigned char stored[kCountRecordSize + 1];
        uint32_t size = 0;
        if (mTreePos.Get(CountKey(k), stored, size, sizeof stored) != HBPosition::kValue || size != kCountRecordSize) {
            store.resize(at);
            ApplyWaiting(scratch);
            FlushCounts(false);
            return;
        }
    }
    ++mData->mCountWrites;
    mData->mCountsDirty = false;
    scratch.mWaiting.push_back({ApplyScratch::kCountsWaiting, HNodeEdit::kChange, at, 0, 0});
}

void DBIndexTree::ApplyWaiting(ApplyScratch& scratch) {
    EndRun(scratch);
    if (scratch.mWaiting.empty()) return;
    MutexHolder hold(mCacheMutex);
    const unsigned char* bytes = scratch.mWaitingBytes.data();
    // A list cached since its entry's changes were found would go stale: it goes first,
    // as ApplyEntry lets it go.
    if (mCachedPath.HasPath()) {
        for (const ApplyScratch::Waiting& waiting : scratch.mWaiting) {
            if (waiting.mKind == ApplyScratch::kCountsWaiting) continue;
            HBKey<255> path{std::in_place, 0};
            HBKey<255> entry{std::in_place, 0};
            entry = bytes + waiting.mEntry;
            if (path.Concat(KindKey(waiting.mKind), entry) && mCachedPath.GetBinPath() == path) {
                mCachedRidList.FlushCache();
                mCachedRidList.Abandon();
                mCachedPath.Free();
                break;
            }
        }
    }
    std::vector<HNodeEdit>& edits = scratch.mEdits;
    std::vector<HLeafEdit>& leaves = scratch.mLeafEdits;
    edits.clear();
    leaves.clear();
    // Made once at their size: a commit's waiting edits run to many thousands.
    edits.reserve(scratch.mWaiting.size());
    leaves.reserve(scratch.mWaitingLeaves.size());
    for (const ApplyScratch::WaitingLeaf& leaf : scratch.mWaitingLeaves)
        leaves.push_back({bytes + leaf.mKey + 1, bytes + leaf.mBytes, leaf.mLength, leaf.mDelete});
    // The entries' edits, and the count writes among them: each with the number of edits
    // before it.
    std::vector<const ApplyScratch::Waiting*>& entries = scratch.mEntries;
    std::vector<std::pair<size_t, uint32_t>>& counts = scratch.mCounts;
    entries.clear();
    counts.clear();
    entries.reserve(scratch.mWaiting.size());
    for (const ApplyScratch::Waiting& waiting : scratch.mWaiting) {
        if (waiting.mKind == ApplyScratch::kCountsWaiting) {
            counts.push_back({edits.size(), waiting.mEntry});
            continue;
        }
        entries.push_back(&waiting);
        edits.push_back({bytes + waiting.mEntry + 1, waiting.mWhat, leaves.data() + waiting.mFirstLeaf,
                         size_t(waiting.mLeafEnd - waiting.mFirstLeaf)});
    }
    // The count writes due once the edits before upTo are written, as FlushCounts writes them.
    size_t nextCount = 0;
    auto writeCounts = [&](size_t upTo) {
        for (; nextCount < counts.size() && counts[nextCount].first <= upTo; ++nextCount) {
            const unsigned char* records = bytes + counts[nextCount].second;
            for (int k = 0; k < kKinds; ++k, records += 1 + kCountRecordSize)
                if (records[0]) mTreePos.Put(CountKey(k), records + 1, kCountRecordSize);
        }
    };
    // An entry written one by one, as ApplyEntry writes it.
    auto oneByOne = [&](const ApplyScratch::Waiting& waiting) {
        HBKey<255> entry{std::in_place, 0};
        entry = bytes + waiting.mEntry;
        HBKey<255> path{std::in_place, 0};
        if (!path.Concat(KindKey(waiting.mKind), entry)) return;
        if (waiting.mWhat == HNodeEdit::kDelete) {
            if (!mTreePos.Delete(path)) {
                // The node stayed: its entries go all the same.
                HBPosition left;
                if (left.GetAnchor(mTreePos, path)) left.DeleteBelow();
            }
            return;
        }
        HBPosition& list = scratch.mEdit;
        if (waiting.mWhat == HNodeEdit::kMake)
            (void)list.SetAnchor(mTreePos, path);
        else if (!list.GetAnchor(mTreePos, path))
            return;
        if (!list.IsValid(true)) return;
        HBBulkWriter& writer = scratch.mWriter;
        const bool bound = writer.Grab(list);
        for (uint32_t l = waiting.mFirstLeaf; l < waiting.mLeafEnd; ++l) {
            const ApplyScratch::WaitingLeaf& leaf = scratch.mWaitingLeaves[l];
            HBKey<HBAbstractKey::kMaxLength> key;
            key = bytes + leaf.mKey;
            if (bound)
                (void)(leaf.mDelete ? writer.Delete(key) : writer.Put(key, bytes + leaf.mBytes, leaf.mLength));
            else
                (void)(leaf.mDelete ? list.Delete(key) : list.Put(key, bytes + leaf.mBytes, leaf.mLength));
        }
        writer.Release();
    };
    // Each kind's entries in turn; from each entry on, those its page takes together. A
    // count write waits at most until the entries' writes that come after it.
    writeCounts(0);
    for (size_t i = 0; i < edits.size();) {
        const uint8_t kind = entries[i]->mKind;
        size_t end = i + 1;
        while (end < edits.size() && entries[end]->mKind == kind) ++end;
        const HBKey<2> parent = KindKey(kind);
        while (i < end) {
            size_t done = 0;
            if (scratch.mEditor.Grab(mTreePos)) {
                done = scratch.mEditor.EditNodes(parent, edits.data() + i, end - i);
                scratch.mEditor.Release();
            }
            if (done == 0) {
                oneByOne(*entries[i]);
                done = 1;
            }
            i += done;
            writeCounts(i);
        }
    }
    writeCounts(SIZE_MAX);
    ++scratch.mWritten;
    scratch.mWaiting.clear();
    scratch.mWaitingLeaves.clear();
    scratch.mWaitingBytes.clear();
    // The lists kept from before stand on pages laid out anew: each is found again by key.
    scratch.mListKind = -1;
}

void DBIndexTree::DropCachedEntry() {
    HBKey<255> path{std::in_place, 0};
    path = mCachedPath.GetBinPath();
    mCachedRidList.Abandon();
    mCachedPath.Free();
    if (!mTreePos.Delete(path)) {
        // The node stayed: its entries go all the same.
        HBPosition left;
        if (left.GetAnchor(mTreePos, path)) left.DeleteBelow();
    }
}

DBIndexTree::CountsMark DBIndexTree::MarkCounts() const {
    CountsMark mark;
    MutexHolder hold(mCacheMutex);
    mark.mClean = !mData->mCountsDirty;
    mark.mWrites = mData->mCountWrites;
    for (int k = 0; k < kKinds; ++k) {
        mark.mHasKind[k] = mData->mHasKind[k];
        mark.mPostings[k] = mData->mPostingCount[k];
        mark.mEntries[k] = mData->mEntryCount[k];
    }
    return mark;
}

void DBIndexTree::KeepCleanWhenUnchanged(const CountsMark& mark) {
    MutexHolder hold(mCacheMutex);
    // The stored count records hold the marked counts while nothing wrote them since: an
    // update that left every kind and count where it found them need not write them again.
    if (!mark.mClean || !mData->mCountsDirty || mark.mWrites != mData->mCountWrites) return;
    for (int k = 0; k < kKinds; ++k)
        if (mark.mHasKind[k] != mData->mHasKind[k] || mark.mPostings[k] != mData->mPostingCount[k] ||
            mark.mEntries[k] != mData->mEntryCount[k])
            return;
    mData->mCountsDirty = false;
}

bool DBIndexTree::SetIndexCachedRidListWithCreate(const HBAbstractKey& entry, int kind, bool create,
                                                  bool& created) {
    created = false;
    HBKey<255> path{std::in_place, 0};
    if (!path.Concat(KindKey(kind), entry)) return false;
    if (mCachedPath.HasPath() && mCachedPath.GetBinPath() == path && mCachedRidList.LockedHasStorage()) return true;
    // Anchoring on the entry's node finds whether it is there (a failed anchoring leaves
    // the list without storage and forgets the path): one search for an entry that
    // exists. Only an addition makes a missing one, and a made node counts as a new entry.
    if (OpenList(path, false)) return true;
    if (!create || !OpenList(path, true)) return false;
    created = true;
    return true;
}

void DBIndexTree::AddToIndex(const HBAbstractKey& entry, int kind, const HBSerialKey<9>& rid) {
    const bool held = mLockHeld;
    if (!held) mCacheMutex.Grab();
    bool created = false;
    if (SetIndexCachedRidListWithCreate(entry, kind, true, created)) {
        const bool had = !created && mCachedRidList.IsSet(rid);
        if (!had && mCachedRidList.Add(rid) == 0 && entry < KEnd) {
            ++mData->mPostingCount[kind];
            if (created) ++mData->mEntryCount[kind];
            mData->mCountsDirty = true;
        }
        if (!held && mCachedRidList.LockedHasStorage()) mCachedRidList.FlushCache();
    }
    if (!held) mCacheMutex.Release();
}

void DBIndexTree::DeleteFromIndex(const HBAbstractKey& entry, int kind, const HBSerialKey<9>& rid) {
    const bool held = mLockHeld;
    if (!held) mCacheMutex.Grab();
    bool created = false;
    if (SetIndexCachedRidListWithCreate(entry, kind, false, created)) {
        const bool removed = mCachedRidList.Remove(rid);
        const bool empty = mCachedRidList.IsClear();
        if (removed && entry < KEnd) {
            --mData->mPostingCount[kind];
            if (empty) --mData->mEntryCount[kind];
            mData->mCountsDirty = true;
        }
        if (empty) {
            DropCachedEntry();
        } else if (!held) {
            mCachedRidList.FlushCache();
        }
    }
    if (!held) mCacheMutex.Release();
}

// ---- building and clearing ----

void DBIndexTree::InternalAdd(const DBCursor& cursor, DBRow& row) {
    if (cursor.SetupRowPos(true, false) == 0) {
        if (HBPosition* record = cursor.GetRowPos(); record && record->IsValid()) {
            DBIndexLock none;
            InternalIndexAddOrRemove(*record, cursor.GetRowKey(), none, true);
        }
    }
    row.FreePath();
}

void DBIndexTree::InternalPostAdd(bool bulk, const Path&, DBCursor*) { FlushCounts(bulk); }

int DBIndexTree::InternalBulkAdd(DBCursor& cursor, Task& task) {
    // A build of one kind keeps the other kinds' lists, which this pass would overwrite.
    if (mClearOnlyKind >= 0) return -1;
    // First every record's entries, in record-id order, then each entry's list written
    // once with its ids: what adding the records one by one leaves, without reopening a
    // list for each record.
    // Each distinct raw [kind, entry] path is a list, numbered as met: its bytes are kept
    // once, back to back, and found again through an open-addressed table of list numbers.
    struct List {
        uint32_t mOffset;  // of the raw path in paths
        uint32_t mHash;
        int mKind;
    };
    std::vector<unsigned char> paths;
    std::vector<List> made;
    // A slot holds a list's hash above its number, so that a probe reads the paths only
    // for a likely match.
    constexpr uint64_t kNoList = UINT64_MAX;
    std::vector<uint64_t> table(64, kNoList);
    auto place = [&](uint64_t slot) {
        const size_t mask = table.size() - 1;
        size_t at = (slot >> 32) & mask;
        while (table[at] != kNoList) at = (at + 1) & mask;
        table[at] = slot;
    };
    auto findOrAdd = [&](const unsigned char* raw, int kind) {
        const size_t size = size_t(raw[0]) + 1;
        const uint64_t wide = std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(raw), size));
        const uint32_t hash = uint32_t(wide ^ (wide >> 32));
        const size_t mask = table.size() - 1;
        for (size_t at = hash & mask; table[at] != kNoList; at = (at + 1) & mask) {
            if (uint32_t(table[at] >> 32) != hash) continue;
            const uint32_t list = uint32_t(table[at]);
            const unsigned char* known = paths.data() + made[list].mOffset;
            if (known[0] == raw[0] && std::memcmp(known, raw, size) == 0) return list;
        }
        const uint32_t list = uint32_t(made.size());
        made.push_back({uint32_t(paths.size()), hash, kind});
        paths.insert(paths.end(), raw, raw + size);
        if (made.size() * 2 > table.size()) {
            // Kept at most half full: every list is placed again in a table twice the size.
            table.assign(table.size() * 2, kNoList);
            for (uint32_t n = 0; n < made.size(); ++n) place(uint64_t(made[n].mHash) << 32 | n);
        } else {
            place(uint64_t(hash) << 32 | list);
        }
        return list;
    };
    std::vector<uint32_t> listOf;
    std::vector<uint64_t> rids;
    auto post = [&](int kind, const HBAbstractKey& key, uint64_t id) {
        HBKey<255> path{std::in_place, 0};
        if (!path.Concat(KindKey(kind), key)) return;
        listOf.push_back(findOrAdd(path.Bytes(), kind));
        rids.push_back(id);
    };
    // While the field asks for its value index alone, a record's value keys are posted
    // straight from its values as they are read, one value object serving every record:
    // the keys Parse gives that kind (a record's repeated key lands once in its list).
    const DBFileUser* user = mRowSet->GetFileUser();
    const International* language = TextLanguage();
    const DBDataType type = mField ? mField->GetDataType() : kDBNone;
    const HBSerialKey<5> tableKey = mRowSet->GetBaseTableKey();
    auto valuesOnly = [&](const bool (&kinds)[kKinds]) {
        return user && mField && language && kinds[kValueIndex] && !kinds[kWordIndex] &&
               !kinds[kRelaxedValueIndex] && !kinds[kRelaxedWordIndex] &&
               (type == kDBText || type == kDBNumber || type == kDBDate || type == kDBTime || type == kDBTimeStamp);
    };
    DBData data;
    HBKey<255> entry{std::in_place, 0};
    // The value keys of one stored value (bytes: the entry's, else loaded through the
    // record); false when it gives none.
    auto postValue = [&](HBPosition* record, const HBAbstractKey& valueKey, const unsigned char* bytes,
                         uint32_t size, uint64_t id) {
        if (type == kDBNumber && bytes && MakeStoredNumberKey(entry, bytes, size, *language)) {
            post(kValueIndex, entry, id);
            return true;
        }
        const DBError loaded = bytes ? LoadStoredBytes(data, *user, bytes, size, type)
                                     : data.Load(*user, *record, valueKey, type, 0, tableKey);
        if (loaded != 0 || data.IsEmpty()) return false;
        bool indexed = false;
        TextIterator values(data.GetAsText(), *language);
        while (values.GetNextValue()) {
            if (values.ValueEnd() == TextBuffer::kNoPosition || values.ValueEnd() <= values.ValueStart()) continue;
            if (!MakeSortIndexKey(entry, values, type, language, kValueKey, false, 0))
                post(kValueIndex,
                     type == kDBTimeStamp ? static_cast<const HBAbstractKey&>(KInvalidEntry)
                                          : static_cast<const HBAbstractKey&>(KTooLongEntry),
                     id);
            post(kValueIndex, entry, id);
            indexed = true;
        }
        return indexed;
    };
    auto postValues = [&](HBPosition& record, uint64_t id) {
        bool indexed = false;
        ForEachStoredRepetition(record, mFieldKey,
                                [&](const HBAbstractKey& valueKey, const unsigned char* bytes, uint32_t size) {
                                    indexed = postValue(&record, valueKey, bytes, size, id) || indexed;
                                });
        if (!indexed) post(kValueIndex, KNullEntry, id);
    };
    // A record whose field holds its one value whole in these bytes. The keys depend on the
    // stored bytes alone, so the lists a value's bytes were posted to are kept, and the same
    // bytes in a later record are posted to them again without being read and keyed. A
    // short value and its one list sit in the table's slot itself, found in one read.
    struct Known {
        uint32_t mHash = 0;
        uint32_t mLists = 0;   // the one list posted, or the offset of the lists in knownLists
        uint16_t mCount = 0;   // lists posted; 0: a free slot
        uint8_t mSize = 0;     // of the stored bytes
        uint8_t mInline = 0;   // whether the bytes are in mBytes, else at the offset it holds
        unsigned char mBytes[20] = {};
    };
    static_assert(sizeof(Known) == 32);
    std::vector<unsigned char> knownBytes;
    std::vector<uint32_t> knownLists;
    std::vector<Known> knownTable(1024);
    size_t knownCount = 0;
    constexpr size_t kKnownValues = size_t(1) << 20, kKnownBytes = size_t(32) << 20;
    auto knownBytesOf = [&](const Known& k) {
        if (k.mInline) return static_cast<const unsigned char*>(k.mBytes);
        uint32_t offset;
        std::memcpy(&offset, k.mBytes, sizeof offset);
        return static_cast<const unsigned char*>(knownBytes.data() + offset);
    };
    auto hashOf = [](const unsigned char* bytes, uint32_t size) {
        const uint64_t wide =
            std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(bytes), size));
        return uint32_t(wide ^ (wide >> 32));
    };
    auto postStored = [&](const unsigned char* bytes, uint32_t size, uint32_t hash, uint64_t id) {
        size_t mask = knownTable.size() - 1;
        size_t at = hash & mask;
        for (; knownTable[at].mCount != 0; at = (at + 1) & mask) {
            const Known& k = knownTable[at];
            if (k.mHash != hash || k.mSize != size || std::memcmp(knownBytesOf(k), bytes, size) != 0) continue;
            if (k.mCount == 1) {
                listOf.push_back(k.mLists);
            } else {
                listOf.insert(listOf.end(), knownLists.begin() + k.mLists, knownLists.begin() + k.mLists + k.mCount);
            }
            rids.insert(rids.end(), k.mCount, id);
            return;
        }
        const size_t mark = listOf.size();
        if (!postValue(nullptr, mFieldKey, bytes, size, id)) post(kValueIndex, KNullEntry, id);
        const size_t count = listOf.size() - mark;
        // Bounded: past that, values met for the first time are keyed each time they come.
        if (count == 0 || count > UINT16_MAX || knownCount >= kKnownValues ||
            (size > sizeof(Known::mBytes) && knownBytes.size() + size > kKnownBytes))
            return;
        Known& k = knownTable[at];
        k.mHash = hash;
        k.mCount = uint16_t(count);
        k.mSize = uint8_t(size);
        k.mInline = size <= sizeof k.mBytes;
        if (k.mInline) {
            std::memcpy(k.mBytes, bytes, size);
        } else {
            const uint32_t offset = uint32_t(knownBytes.size());
            std::memcpy(k.mBytes, &offset, sizeof offset);
            knownBytes.insert(knownBytes.end(), bytes, bytes + size);
        }
        if (count == 1) {
            k.mLists = listOf[mark];
        } else {
            k.mLists = uint32_t(knownLists.size());
            knownLists.insert(knownLists.end(), listOf.begin() + mark, listOf.end());
        }
        if (++knownCount * 2 > knownTable.size()) {
            // Kept at most half full: every value is placed again in a table twice the size.
            std::vector<Known> larger(knownTable.size() * 2);
            mask = larger.size() - 1;
            for (const Known& old : knownTable) {
                if (old.mCount == 0) continue;
                size_t slot = old.mHash & mask;
                while (larger[slot].mCount != 0) slot = (slot + 1) & mask;
                larger[slot] = old;
            }
            knownTable.swap(larger);
        }
    };
    // A record read the cursor's way: its values when the field asks for its value index
    // alone, else parsed for the kinds there are.
    auto readRecord = [&](DBCursor& at) {
        uint64_t id;
        HBPosition* record = at.SetupRowPos(true, false) == 0 ? at.GetRowPos() : nullptr;
        if (!record || !record->IsValid() || !DBBitmap::RidValue(at.GetRowKey(), id)) return;
        bool before[kKinds], after[kKinds];
        CurrentKinds(before);
        if (valuesOnly(before)) {
            const size_t mark = listOf.size();
            postValues(*record, id);
            CurrentKinds(after);
            if (std::equal(before, before + kKinds, after)) return;
            // A kind came or went meanwhile: the record is parsed for the kinds now.
            listOf.resize(mark);
            rids.resize(mark);
        }
        KeyBins bins(*this);
        for (;;) {
            Parse(*record, bins);
            bool kinds[kKinds];
            CurrentKinds(kinds);
            if (bins.SameKinds(kinds)) break;
            bins.Reset(kinds);
        }
        for (int k = 0; k < kKinds; ++k) {
            if (!bins.Enabled(k)) continue;
            for (const HBKey<255>& binKey : bins.Keys(k)) post(k, binKey, id);
        }
    };
    long long done = 0;
    cursor.SetPrefetchCount(5000);
    cursor.BeginIteration();
    DBFieldWalkReader direct(cursor);
    // The walk answers for a cursor that reads the file directly (no temporary copies, no
    // record access to ask) and reads a record where DBRecordCursor does.
    const bool walks = (cursor.GetAccessFlags() & DBCursor::kCursorDirectFileAccess) != 0 &&
                       (typeid(cursor) == typeid(DBRecordCursor) || typeid(cursor) == typeid(DBIndexCursor));
    if (!walks || !direct.IsUsable() || sBuildThroughCursor.load(std::memory_order_relaxed)) {
        while (cursor.GetNext()) {
            readRecord(cursor);
            if (!task.Continue(++done)) {
                cursor.EndIteration();
                return 1;
            }
        }
    } else {
        // The cursor reads the database file directly: a run of records is read under one
        // hold of the file's lock instead. The run's ids are taken from the walk first, as
        // the walk may read the file itself; a record the reader does not take whole is
        // read the cursor's way, through a cursor set on it.
        constexpr size_t kRecordsPerHold = 512;
        std::vector<HBSerialKey<9>> run;
        run.reserve(kRecordsPerHold);
        std::unique_ptr<DBCursor> single;
        auto readSingle = [&](const HBSerialKey<9>& rid) {
            if (!single) single = MakeOwnerCursor();
            if (!single) return;
            single->Set(rid);
            readRecord(*single);
        };
        unsigned char bytes[DBFieldWalkReader::kShort];
        // A record of the run as the reader found it: its field's bytes when it took them
        // whole (mWhole 1), or no entry of the field (2).
        struct RunRead {
            uint32_t mOffset;  // in runBytes
            uint32_t mSize;
            uint32_t mHash;
            uint32_t mWhole;
            uint64_t mId;
        };
        std::vector<RunRead> reads;
        std::vector<unsigned char> runBytes;
        reads.reserve(kRecordsPerHold);
        for (bool more = true; more;) {
            run.clear();
            while (run.size() < kRecordsPerHold && (more = cursor.GetNext())) run.push_back(cursor.GetRowKey());
            if (run.empty()) break;
            bool before[kKinds];
            CurrentKinds(before);
            const bool values = valuesOnly(before);
            const size_t mark = listOf.size();
            // First the run's values, under the hold; then their keys, in the same order,
            // each value's place in the table of known values fetched a few records ahead.
            reads.clear();
            runBytes.clear();
            if (values)
                for (const HBSerialKey<9>& rid : run) {
                    RunRead at{uint32_t(runBytes.size()), 0, 0, 0, 0};
                    if (!DBBitmap::RidValue(rid, at.mId)) {
                        reads.push_back(at);
                        continue;
                    }
                    const int found = direct.Read(rid, mFieldKey, bytes, at.mSize);
                    if (found == DBFieldWalkReader::kWhole) {
                        runBytes.insert(runBytes.end(), bytes, bytes + at.mSize);
                        at.mWhole = 1;
                    } else if (found == DBFieldWalkReader::kAbsent) {
                        at.mSize = 0;
                        at.mWhole = 2;
                    }
                    reads.push_back(at);
                }
            direct.Let();
            size_t walked = 0;
            for (const RunRead& at : reads) walked += at.mWhole != 0;
            sBuildWalkedReads.fetch_add(walked, std::memory_order_relaxed);
            for (RunRead& at : reads)
                if (at.mWhole == 1) at.mHash = hashOf(runBytes.data() + at.mOffset, at.mSize);
            bool read = false;  // whether any record was read under the hold
            constexpr size_t kAhead = 8;
            for (size_t i = 0; i < run.size(); ++i) {
                if (i < reads.size() && reads[i].mWhole == 1) {
                    if (i + kAhead < reads.size() && reads[i + kAhead].mWhole == 1)
                        __builtin_prefetch(&knownTable[reads[i + kAhead].mHash & (knownTable.size() - 1)]);
                    const RunRead& at = reads[i];
                    postStored(runBytes.data() + at.mOffset, at.mSize, at.mHash, at.mId);
                    read = true;
                    continue;
                }
                if (i < reads.size() && reads[i].mWhole == 2) {
                    // No value and no repetition: the record's place in the list of empty
                    // values, as its walk gives it.
                    post(kValueIndex, KNullEntry, reads[i].mId);
                    read = true;
                    continue;
                }
                readSingle(run[i]);
            }
            if (read) {
                bool after[kKinds];
                CurrentKinds(after);
                if (!std::equal(before, before + kKinds, after)) {
                    // A kind came or went meanwhile: the run is read again for the kinds now.
                    listOf.resize(mark);
                    rids.resize(mark);
                    for (const HBSerialKey<9>& rid : run) readSingle(rid);
                }
            }
            for (size_t n = 0; n < run.size(); ++n)
                if (!task.Continue(++done)) {
                    cursor.EndIteration();
                    return 1;
                }
        }
    }
    cursor.EndIteration();
    table = std::vector<uint64_t>();

    MutexHolder hold(mCacheMutex);
    mCachedRidList.Initialize(HBPosition(), KNull, false);
    mCachedPath.Free();
    // Written in key order, each list lands beside the one before it. The lists are
    // numbered again in that order, so that their ids are grouped, and then read, one list
    // after the other.
    std::vector<uint32_t> keyOrder(made.size());
    for (uint32_t n = 0; n < keyOrder.size(); ++n) keyOrder[n] = n;
    std::sort(keyOrder.begin(), keyOrder.end(), [&](uint32_t a, uint32_t b) {
        return HBAbstractKey::CompareRaw(paths.data() + made[a].mOffset, paths.data() + made[b].mOffset) < 0;
    });
    std::vector<List> ordered(made.size());
    {
        std::vector<uint32_t> rank(made.size());
        for (uint32_t i = 0; i < keyOrder.size(); ++i) {
            rank[keyOrder[i]] = i;
            ordered[i] = made[keyOrder[i]];
        }
        for (uint32_t& list : listOf) list = rank[list];
    }
    std::vector<uint32_t> starts(made.size() + 1, 0);
    for (uint32_t list : listOf) ++starts[list + 1];
    for (size_t i = 1; i < starts.size(); ++i) starts[i] += starts[i - 1];
    std::vector<uint64_t> grouped(rids.size());
    {
        std::vector<uint32_t> next(starts.begin(), starts.end() - 1);
        for (size_t r = 0; r < rids.size(); ++r) grouped[next[listOf[r]]++] = rids[r];
    }
    // Each kind's node is made first. A kind whose sub-tree holds nothing yet gets its
    // lists through one bulk writer on the index node, every block put in key order (the
    // list's node made with its first block); any other kind, and a file the writer
    // cannot bind, replace block by block through positions.
    bool kindNode[kKinds] = {}, kindEmpty[kKinds] = {};
    for (const List& list : ordered) {
        const int kind = list.mKind;
        if (kindNode[kind]) continue;
        kindNode[kind] = EnsureNode(KindKey(kind));
        HBPosition bin;
        if (kindNode[kind] && bin.GetAnchor(mTreePos, KindKey(kind))) {
            bin.GetBegin();
            HBKey<255> first{std::in_place, 0};
            unsigned char unused[1];
            uint32_t size = 0;
            kindEmpty[kind] = bin.GetNext(first, unused, size, 1) == HBPosition::kNoEntry;
        }
    }
    HBBulkWriter writer;
    // The lists of a kind whose sub-tree holds nothing yet are gathered into runs of
    // entries in key order, each run laid out through the writer page by page after the
    // entry before it. The writer holds the file's storage lock: it lets it go after each
    // run, so that other users of the file are not kept waiting for the whole build.
    constexpr long long kIdsPerRun = 16384;
    long long held = 0;
    std::vector<unsigned char> runKeys, runBytes;
    struct RunEntry {
        uint32_t mKey, mBytes, mLength;
    };
    std::vector<RunEntry> runEntries;
    std::vector<HBBulkWriter::Value> runValues;
    auto queue = [&](const HBAbstractKey& key, const unsigned char* bytes, uint32_t length) {
        runEntries.push_back({uint32_t(runKeys.size()), uint32_t(runBytes.size()), length});
        runKeys.insert(runKeys.end(), key.Bytes(), key.Bytes() + key.Length() + 1);
        runBytes.insert(runBytes.end(), bytes, bytes + length);
        return true;
    };
    // The kind's node is the first sub-key of every key of a run.
    auto flush = [&] {
        bool stored = true;
        if (!runEntries.empty()) {
            runValues.clear();
            for (const RunEntry& e : runEntries)
                runValues.push_back({runKeys.data() + e.mKey, runBytes.data() + e.mBytes, e.mLength});
            stored = writer.IsBound() && writer.PutRun(runValues.data(), runValues.size(), 1);
            runEntries.clear();
            runKeys.clear();
            runBytes.clear();
        }
        writer.Release();
        held = 0;
        return stored;
    };
    int runKind = -1;
    DBBitmap block;
    for (uint32_t n = 0; n < ordered.size(); ++n) {
        const int kind = ordered[n].mKind;
        if ((held >= kIdsPerRun || (runKind >= 0 && kind != runKind)) && !flush()) return 1;
        if (!kindNode[kind]) continue;
        HBKey<255> path{std::in_place, 0}, entry{std::in_place, 0};
        path = paths.data() + ordered[n].mOffset;
        path.ExtractLast(entry);
        const bool counted = entry < KEnd;
        long long postings = 0;
        block.mValid = false;  // each block is emptied as it begins
        if (kindEmpty[kind] && (writer.IsBound() || writer.Grab(mTreePos))) {
            runKind = kind;
            bool made = false;
            auto put = [&] {
                const size_t before = runEntries.size();
                (void)block.FreshEntries(path, queue);
                return runEntries.size() > before;
            };
            HBKey<HBAbstractKey::kMaxLength> single{std::in_place, 0};
            for (uint32_t r = starts[n], end = starts[n + 1]; r < end; ++r) {
                const uint64_t id = grouped[r];
                if (!block.Holds(id)) {
                    if (block.mValid) made = put() || made;
                    // An id alone in its block is its block's one entry, keyed at it and
                    // empty, as the block would store it.
                    uint32_t last = r;
                    while (last + 1 < end && grouped[last + 1] == id) ++last;
                    if (id != 0 &&
                        (last + 1 == end || DBBitmap::BlockOf(grouped[last + 1]) != DBBitmap::BlockOf(id))) {
                        block.mValid = false;
                        ++postings;
                        made = (single.Concat(path, HBSerialKey<9>(id)) && queue(single, nullptr, 0)) || made;
                        r = last;
                        continue;
                    }
                    block.Empty(id);
                }
                if (block.Set(id)) ++postings;
            }
            if (block.mValid) made = put() || made;
            held += starts[n + 1] - starts[n];
            // A list whose node could not be made is no entry, as below.
            if (!made) continue;
        } else {
            if (!flush()) return 1;
            runKind = -1;
            HBPosition list;
            // Made when missing, and then nothing of it needs replacing; the position tells.
            const bool fresh = list.SetAnchor(mTreePos, path);
            if (!list.IsValid()) continue;
            for (uint32_t r = starts[n]; r < starts[n + 1]; ++r) {
                const uint64_t id = grouped[r];
                if (!block.Holds(id)) {
                    if (block.mValid) block.Store(list, fresh);
                    block.Empty(id);
                }
                if (block.Set(id)) ++postings;
            }
            if (block.mValid) block.Store(list, fresh);
        }
        if (counted && postings > 0) {
            mData->mPostingCount[kind] += postings;
            ++mData->mEntryCount[kind];
            mData->mCountsDirty = true;
        }
    }
    if (!flush()) return 1;
    writer.Release();
    mIsEmpty = false;
    return 0;
}

void DBIndexTree::InternalDelete(DBRow& row, bool) {
    const DBFileUser* user = mRowSet->GetFileUser();
    HBFile* storage = user ? user->GetDatabaseStorage() : nullptr;
    HBPosition root, record;
    HBKey<31> path{std::in_place, 0};
    if (storage && root.SetAnchorToRoot(storage) && path.Concat(mRowSet->GetBaseTableKey(), KItems, row.mKey) &&
        record.GetAnchor(root, path)) {
        DBIndexLock none;
        InternalIndexAddOrRemove(record, row.mKey, none, false);
    }
    FlushCounts(false);
}

void DBIndexTree::InternalClear() {
    MutexHolder hold(mCacheMutex);
    if (mClearOnlyKind >= 0 && mClearOnlyKind < kKinds) {
        const int k = mClearOnlyKind;
        mTreePos.Delete(KindKey(k));
        mTreePos.Delete(CountKey(k));
        ++mData->mCountWrites;
        mData->mHasKind[k] = false;
        mData->mPostingCount[k] = mData->mEntryCount[k] = 0;
        return;
    }
    mTreePos.DeleteBelow();
    ++mData->mCountWrites;
    for (int k = 0; k < kKinds; ++k) {
        mData->mHasKind[k] = false;
        mData->mPostingCount[k] = mData->mEntryCount[k] = 0;
    }
    mData->mCountsDirty = false;
}

// ---- reading ----

void DBIndexTree::InternalBinOne(const DBRow& row, HBAbstractKey& bin) const {
    const int kind = row.mFlavor >= 0 && row.mFlavor < kKinds ? row.mFlavor : 0;
    bin = KindKey(kind);
}

bool DBIndexTree::IsRootBin(const HBAbstractKey& bin) const {
    for (int kind = 0; kind < kKinds; ++kind)
        if (bin == KindKey(kind)) return true;
    return false;
}

const DBAbstractRidList& DBIndexTree::GetEntryRidList(DBRow& row) const {
    if (!row.mPath.HasPath()) InternalFind(row, false);
    if (!mLockHeld) mCacheMutex.Grab();
    if (row.mPath.HasPath() && SetCachedRidList(row)) return mCachedRidList;
    return NoRidList();
}

void DBIndexTree::ReleaseEntryRidList() const {
    if (!mLockHeld) mCacheMutex.Release();
}

DBError DBIndexTree::GetRowKeyByEntryKey(const HBAbstractKey& entry, bool forward, DBRow& row) const {
    const uint16_t minLevel = row.mMinLevel, maxLevel = row.mMaxLevel;
    row.SetKey(DBRow::MakeKey(forward ? KBegin : KEnd));
    row.mMinLevel = 0;
    row.mMaxLevel = 0xFFFF;
    const int kind = row.mFlavor >= 0 && row.mFlavor < kKinds ? row.mFlavor : 0;
    DBError result = 101;
    HBKey<255> path{std::in_place, 0};
    bool opened = false;
    if (path.Concat(KindKey(kind), entry)) {
        // Anchoring on the entry's node is both the test that it is there and the opening
        // of its list, its first block read in the same hold: the step onto its first
        // record, and a walk of its ids from the start, then find both at hand.
        MutexHolder hold(mCacheMutex);
        opened = OpenListReadingFirst(path);
    }
    if (opened) {
        row.mPath.SetBinPath(path);
        if (GetRowKeyRelative(forward ? 1 : -1, row)) result = 0;
    } else {
        // The nearest entry in the direction.
        bool found = false;
        {
            MutexHolder hold(mCacheMutex);
            HBPosition bin;
            if (bin.GetAnchor(mTreePos, KindKey(kind))) {
                if (forward) bin.GetBegin();
                else bin.GetEnd();
                bin.Get(entry);
                HBKey<255> key{std::in_place, 0};
                unsigned char unused[1];
                uint32_t size = 0;
                for (;;) {
                    const int got = forward ? bin.GetNext(key, unused, size, 1) : bin.GetPrev(key, unused, size, 1);
                    if (got == HBPosition::kNoEntry) break;
                    if (forward ? key <= entry : key >= entry) continue;
                    if (key == KBegin || key >= KEnd) {
                        if (forward) break;
                        continue;
                    }
                    if (got != HBPosition::kNode) continue;
                    found = path.Concat(KindKey(kind), key);
                    break;
                }
            }
        }
        if (found) {
            row.mPath.SetBinPath(path);
            GetRowKeyRelative(forward ? 1 : -1, row);
        }
    }
    // The step counts from the edge of the entry, not of the set: the offset is not known.
    row.mOffset = 0;
    row.mMinLevel = minLevel;
    row.mMaxLevel = maxLevel;
    return result;
}

bool DBIndexTree::TopPathOf(const HBAbstractKey& path, HBAbstractKey& top) const {
    if (mTopPath == 0) {
        // The tree's node is the set's key below the top of its file, as the set anchors
        // it in the database file or, for a hosted one, in the temporary file: found so
        // once, or the entries are read from the node.
        mTopPath = -1;
        const HBAbstractKey& setKey = mRowSet->GetSetKey();
        HBPosition root, node;
        HBFile* file = mTreePos.GetFilePtr();
        if (setKey.IsValid() && setKey.SubKeyCount() == 3 && file && file->IsLocal() && mTreePos.IsValid(true) &&
            root.SetAnchorToRoot(file) && node.GetAnchor(root, setKey) && node.SameAnchor(mTreePos))
            mTopPath = 1;
    }
    return mTopPath > 0 && top.Concat(mRowSet->GetSetKey(), path);
}

bool DBIndexTree::HasEntry(int kind, const HBAbstractKey& entry, const HBPosition& excluded) const {
    if (kind < 0 || kind >= kKinds) kind = 0;
    HBKey<255> path{std::in_place, 0};
    if (!path.Concat(KindKey(kind), entry)) return false;
    MutexHolder hold(mCacheMutex);
    if (!excluded.IsValid() && !(mCachedPath.HasPath() && mCachedPath.GetBinPath() == path)) {
        // Any id will do: the entry's first block, read at once, tells. The kept list of
        // the entry (whose block may hold changes not yet written) answers below.
        uint64_t first = 0;
        HBKey<255> top{std::in_place, 0};
        const int read = TopPathOf(path, top) ? ReadFirstEntryIdFromTop(mTreePos.GetFilePtr(), top, first)
                                              : ReadFirstEntryId(mTreePos, path, first);
        if (read != 0) return read > 0;
    }
    // Anchoring on the entry's node is the one search; a missing entry fails it.
    if (!OpenList(path, false)) return false;
    HBSerialKey<9> rid;
    if (!excluded.IsValid()) return mCachedRidList.NextAfter(DBRow::MakeKey(KBegin), rid);
    HBPosition skip(excluded);
    DBRidListIter walk(&mCachedRidList, false, false);
    walk.GetBegin();
    while (walk.NextRid(rid))
        if (skip.Get(rid) == HBPosition::kNoEntry) return true;
    return false;
}

DBEntryProbe::DBEntryProbe() : mReader(std::make_unique<HBBulkPosition>()) { mReader->KeepDescentPath(); }

DBEntryProbe::~DBEntryProbe() = default;

int DBIndexTree::ReadEntryIds(int kind, const HBAbstractKey& entry, size_t most, std::vector<uint64_t>& ids,
                              DBEntryProbe* probe) const {
    ids.clear();
    if (kind < 0 || kind >= kKinds) kind = 0;
    HBKey<255> path{std::in_place, 0};
    if (!path.Concat(KindKey(kind), entry)) return -1;
    MutexHolder hold(mCacheMutex);
    if (!(mCachedPath.HasPath() && mCachedPath.GetBinPath() == path)) {
        // The entry's blocks, read at once after one search; the kept list of the entry
        // (whose block may hold changes not yet written) is walked below.
        const int read = ReadEntryIdsAt(mTreePos, path, most, ids, probe);
        if (read != 2) return read;
    }
    if (!OpenList(path, false)) return -1;
    DBRidListIter walk(&mCachedRidList, false, false);
    walk.GetBegin();
    HBSerialKey<9> rid;
    while (walk.NextRid(rid)) {
        if (ids.size() == most) return 1;
        ids.push_back(rid.GetSerialKeyValue());
    }
    return 0;
}

bool DBIndexTree::FirstIdPastEntry(int kind, const HBAbstractKey& entry, bool forward,
                                   const std::function<bool(const HBAbstractKey&)>& wanted,
                                   const std::function<bool()>& keepGoing, uint64_t& first) const {
    if (kind < 0 || kind >= kKinds) kind = 0;
    HBPosition bin;
    {
        MutexHolder hold(mCacheMutex);
        // The usual case, a neighbour with ids next to where the key stands, answered under
        // one hold; anything else walked step by step below.
        if (entry.Length() != 0 && HBAMSlot::IsSoundEntryKey(entry.Bytes()) &&
            FirstIdPastEntryInOneHold(kind, entry, forward, wanted, first) == 1)
            return true;
        // The kind's node anchored by one search from the top of the file where the tree's
        // node is its set's key there.
        HBKey<255> top{std::in_place, 0};
        HBPosition root;
        if (TopPathOf(KindKey(kind), top)) {
            if (!root.SetAnchorToRoot(mTreePos.GetFilePtr()) || !bin.GetAnchor(root, top)) return false;
        } else if (!bin.GetAnchor(mTreePos, KindKey(kind))) {
            return false;
        }
        // On a local file a sound key's search places the walk at the entry or where it
        // would stand; any other key starts it from the edge.
        if (!bin.IsValid(true) || entry.Length() == 0 || !HBAMSlot::IsSoundEntryKey(entry.Bytes())) {
            if (forward) bin.GetBegin();
            else bin.GetEnd();
        }
        bin.Get(entry);
    }
    HBKey<255> key{std::in_place, 0}, path{std::in_place, 0};
    unsigned char unused[1];
    uint32_t size = 0;
    for (;;) {
        {
            MutexHolder hold(mCacheMutex);
            const int got = forward ? bin.GetNext(key, unused, size, 1) : bin.GetPrev(key, unused, size, 1);
            if (got == HBPosition::kNoEntry) return false;
            if (forward ? key <= entry : key >= entry) continue;
            if (key == KBegin || key >= KEnd) {
                if (forward) return false;
                continue;
            }
            // A value in place of an entry's node holds no ids.
            if (got != HBPosition::kNode) continue;
            if (!wanted(key)) {
                // Asked outside the hold, below.
            } else if (!path.Concat(KindKey(kind), key)) {
                continue;
            } else {
                // The kept list of the entry (whose block may hold changes not yet written)
                // answers for it; any other entry's first block is read at once, anchored
                // from where the step stands rather than searched for from the tree's node.
                int read = 0;
                if (!(mCachedPath.HasPath() && mCachedPath.GetBinPath() == path))
                    read = ReadFirstEntryId(bin, key, first);
                if (read > 0) return true;
                HBSerialKey<9> rid;
                if (read == 0 && OpenList(path, false) && mCachedRidList.NextAfter(DBRow::MakeKey(KBegin), rid)) {
                    first = rid.GetSerialKeyValue();
                    return true;
                }
                // An entry left without ids is passed over as a step from record to record
                // passes it.
                continue;
            }
        }
        if (!keepGoing()) return false;
    }
}

int DBIndexTree::FirstIdPastEntryInOneHold(int kind, const HBAbstractKey& entry, bool forward,
                                           const std::function<bool(const HBAbstractKey&)>& wanted,
                                           uint64_t& first) const {
    HBFile* file = mTreePos.GetFilePtr();
    if (!file || !file->IsLocal() || !mTreePos.IsValid(true)) return 0;
    HBBulkPosition reader;
    // The kind's node as the walk anchors it: from the top of the file where the tree's node
    // is its set's key there, else from the tree's node.
    HBKey<255> top{std::in_place, 0};
    if (TopPathOf(KindKey(kind), top)) {
        if (!reader.GrabRoot(file) || !reader.Anchor(top)) return 0;
    } else if (!reader.GrabPlace(mTreePos) || !reader.Anchor(KindKey(kind))) {
        return 0;
    }
    BlobProxy none(nullptr, 0);
    // Placed at the key's entry or where it would stand, as a position's Get places itself;
    // the steps are those of the walk, under the one hold.
    (void)reader.Find(entry, none);
    HBKey<255> key{std::in_place, 0}, path{std::in_place, 0};
    for (;;) {
        const int got = forward ? reader.FindNext(key, none) : reader.FindPrev(key, none);
        if (got == HBPosition::kNoEntry) return 0;
        if (forward ? key <= entry : key >= entry) continue;
        if (key == KBegin || key >= KEnd) {
            if (forward) return 0;
            continue;
        }
        // A value in place of an entry's node holds no ids.
        if (got != HBPosition::kNode) continue;
        break;
    }
    // The kept list of the entry (whose block may hold changes not yet written) answers for
    // it through the walk, as does an entry whose first block holds no id.
    if (!wanted(key) || !path.Concat(KindKey(kind), key) ||
        (mCachedPath.HasPath() && mCachedPath.GetBinPath() == path))
        return 0;
    if (!reader.AnchorStepped(key) || !FirstIdOfEntry(reader, first)) return 0;
    return 1;
}

namespace {

// FirstIdOfEntry for a list whose views the reader gave (viewed of them; -1: none, the list
// read by steps).
bool FirstIdOfViewedEntry(HBBulkPosition& reader, const HBBulkPosition::ChildValue* views, int viewed,
                          uint64_t& first) {
    HBKey<HBAbstractKey::kMaxLength> key;
    unsigned char bytes[DBBitmap::kBlockBytes];
    uint32_t size = 0;
    // Made only once a block is built: a first entry of one id needs none.
    std::optional<DBBitmap> made;
    bool building = false;
    HBSerialKey<9> last;
    // The word of the block's first entry: the entries come in id order, and each sets
    // bits from its own word on, so no id lies below it.
    uint64_t startWord = 0;
    // A first entry of one id (no bytes) is the first record unless a run later in its
    // word replaces that word: it is held back until the next id shows which, and the
    // block is built only then.
    bool lone = false;
    uint64_t loneId = 0;
    // One entry of the list in its order: false once the first block is whole.
    auto take = [&](const HBAbstractKey& entry, const unsigned char* value, uint32_t length) {
        if ((building || lone) && entry > last) return false;
        uint64_t at;
        if (!DBBitmap::EntryValue(entry, at)) return true;
        if (lone) {
            const uint64_t base = DBBitmap::BlockOf(loneId);
            if ((at - base) / 32 != (loneId - base) / 32) return false;
            lone = false;
            DBBitmap& block = made.emplace();
            block.Empty(loneId);
            startWord = (loneId - block.First()) / 32;
            building = true;
            block.ApplyEntry(loneId, nullptr, 0);
            block.ApplyEntry(at, value, length);
            return true;
        }
        if (!building && length == 0 && at != 0) {
            lone = true;
            loneId = at;
            last = HBSerialKey<9>(DBBitmap::BlockOf(at) + DBBitmap::kBlockIds - 1);
            return true;
        }
        if (!building) {
            DBBitmap& block = made.emplace();
            block.Empty(at);
            last = HBSerialKey<9>(block.Last());
            startWord = (at - block.First()) / 32;
            building = true;
            block.ApplyEntry(at, value, length);
            // A whole block under its first id is all of it.
            return !(at == block.First() && length == DBBitmap::kBlockBytes);
        }
        made->ApplyEntry(at, value, length);
        return true;
    };
    if (viewed >= 0) {
        for (int i = 0; i < viewed; ++i) {
            const HBBulkPosition::ChildValue& view = views[i];
            // The view's sub-keys fit a key with their count byte, as a step's do.
            unsigned char* k = key.Bytes();
            k[0] = static_cast<unsigned char>(view.mKeyLength + 1);
            k[1] = static_cast<unsigned char>(view.mKeyLength);
            std::memcpy(k + 2, view.mKey, view.mKeyLength);
            if (!take(key, view.mValue, std::min<uint32_t>(view.mLength, DBBitmap::kBlockBytes))) break;
        }
    } else {
        while (reader.GetNext(key, bytes, size, DBBitmap::kBlockBytes))
            if (!take(key, bytes, size)) break;
    }
    if (lone) {
        first = loneId;
        return true;
    }
    if (!building) return false;
    DBBitmap& block = *made;
    // Id 0 is where a list begins, never a record, as a walk of the list skips it.
    if (startWord > 0) block.CursorAt(block.First() + 32 * startWord - 1);
    else if (block.First() == 0) block.CursorAt(0);
    else block.CursorBefore();
    return block.NextRid(first);
}

}  // namespace

bool LoneEntryId(const unsigned char* key, unsigned keyLength, uint64_t& first) {
    uint64_t at = 0;
    if (!DBBitmap::SubKeyValue(key, keyLength, at) || at == 0) return false;
    first = at;
    return true;
}

bool FirstIdOfEntry(HBBulkPosition& reader, uint64_t& first) {
    // A list of a few entries on one page (an entry of one id, most often) is read off the
    // page in place, each value as a step would hand it over, cut at a block's bytes: no
    // step of its own, and none to find that nothing follows a lone id.
    constexpr unsigned kViewRoom = 8;
    HBBulkPosition::ChildValue views[kViewRoom];
    const int viewed = reader.ViewChildValues(views, kViewRoom);
    // The list of an entry of one record: its one entry, an id without bytes, is the first
    // record, as the whole reading below finds it.
    if (viewed == 1 && views[0].mLength == 0 && views[0].mKeyLength >= 1 && views[0].mKeyLength <= 8 &&
        LoneEntryId(views[0].mKey, views[0].mKeyLength, first))
        return true;
    return FirstIdOfViewedEntry(reader, views, viewed, first);
}

void AppendEntryIds(HBBulkPosition& reader, DBBitmap& block, std::vector<uint64_t>& ids, size_t most) {
    // Each block read as DBBitmap::LoadFrom reads it: a block whose first entry is all of
    // it takes no later entry of its range. Entries without bytes, each its one id, are
    // taken as they are until their block meets one with bytes: its words are then filled
    // in the entries' order (a run's words replace what was set before) and scanned once
    // the block is done.
    HBKey<HBAbstractKey::kMaxLength> key;
    unsigned char bytes[DBBitmap::kBlockBytes];
    uint32_t size = 0;
    uint64_t current = 0;
    size_t mark = 0;  // the first id of the block taken as it is
    bool building = false, whole = false, filled = false;
    auto scan = [&]() {
        if (!filled) return;
        const uint64_t first = block.First();
        for (int w = 0; w < DBBitmap::kWords && ids.size() <= most; ++w) {
            const uint64_t base = first + 32u * unsigned(w);
            // Id 0 is where a list begins, never a record, as a walk of the list skips it.
            const uint32_t word = w == 0 && first == 0 ? block.mWords[0] & ~1u : block.mWords[w];
            for (uint32_t x = word; x; x &= x - 1) ids.push_back(base + unsigned(std::countr_zero(x)));
        }
        filled = false;
    };
    // A block is read whole before the count is checked: a later entry of it may replace
    // the words of ids taken as they are. False once the ids pass most.
    auto take = [&](const HBAbstractKey& entry, const unsigned char* value, uint32_t length) {
        uint64_t at;
        if (!DBBitmap::EntryValue(entry, at)) return true;
        const uint64_t first = DBBitmap::BlockOf(at);
        if (!building || current != first) {
            scan();
            if (ids.size() > most) return false;
            building = true;
            current = first;
            mark = ids.size();
            whole = at == first && length == DBBitmap::kBlockBytes;
        } else if (whole) {
            return true;
        }
        if (!filled && length == 0) {
            if (at != 0) ids.push_back(at);
            return true;
        }
        if (!filled) {
            block.Empty(current);
            for (size_t k = mark; k < ids.size(); ++k) block.ApplyEntry(ids[k], nullptr, 0);
            ids.resize(mark);
            filled = true;
        }
        block.ApplyEntry(at, value, length);
        return true;
    };
    // A list on one page (an entry of a few blocks) is read off the page in place, each
    // block as a step would hand it over: its value cut at a block's bytes.
    constexpr unsigned kViewRoom = 64;
    HBBulkPosition::ChildValue views[kViewRoom];
    const int viewed = reader.ViewChildValues(views, kViewRoom);
    // An entry of one record, most often: its lone id without bytes is all of it.
    uint64_t lone = 0;
    if (viewed == 1 && views[0].mLength == 0 && LoneEntryId(views[0].mKey, views[0].mKeyLength, lone)) {
        if (ids.size() <= most) ids.push_back(lone);
        return;
    }
    if (viewed >= 0) {
        for (int i = 0; i < viewed; ++i) {
            const HBBulkPosition::ChildValue& view = views[i];
            // A record id's sub-key is at most 8 bytes: any other names no block.
            if (view.mKeyLength > 8) continue;
            unsigned char* k = key.Bytes();
            k[0] = static_cast<unsigned char>(view.mKeyLength + 1);
            k[1] = static_cast<unsigned char>(view.mKeyLength);
            std::memcpy(k + 2, view.mKey, view.mKeyLength);
            const uint32_t length = std::min<uint32_t>(view.mLength, DBBitmap::kBlockBytes);
            if (!take(key, view.mValue, length)) break;
        }
    } else {
        while (reader.GetNext(key, bytes, size, DBBitmap::kBlockBytes))
            if (!take(key, bytes, size)) break;
    }
    scan();
}

int IdsOfEntry(HBBulkPosition& reader, size_t most, std::vector<uint64_t>& ids) {
    ids.clear();
    DBBitmap block;
    AppendEntryIds(reader, block, ids, most);
    if (ids.size() <= most) return 0;
    ids.resize(most);
    return 1;
}

int ReadEntryIdsAt(const HBPosition& index, const HBAbstractKey& key, size_t most, std::vector<uint64_t>& ids,
                   DBEntryProbe* probe) {
    ids.clear();
    if (!index.IsValid(true)) return 2;
    if (probe && probe->mReader && !probe->mReader->IsBound()) {
        // The kept reader starts where the index stands, and the entry's node is searched for
        // below it and its blocks read under the reader's one hold.
        HBBulkPosition& reader = *probe->mReader;
        if (!reader.GrabPlace(index)) return 2;
        if (!reader.Anchor(key)) {
            reader.Release();
            return -1;
        }
        const int read = IdsOfEntry(reader, most, ids);
        reader.Release();
        return read;
    }
    HBPosition entry;
    if (!entry.GetAnchor(index, key)) return -1;
    HBBulkPosition reader;
    if (!reader.Grab(entry)) return 2;
    const int read = IdsOfEntry(reader, most, ids);
    reader.Release();
    return read;
}

int ReadFirstEntryId(const HBPosition& index, const HBAbstractKey& key, uint64_t& first) {
    // A hosted file's entry is read through its list: there a failed anchoring may be the
    // connection's, not a missing entry.
    if (!index.IsValid(true)) return 0;
    HBPosition entry;
    // Anchoring leaves the place before the entry's first child, where the reader starts.
    if (!entry.GetAnchor(index, key)) return -1;
    HBBulkPosition reader;
    if (!reader.Grab(entry)) return 0;
    const bool found = FirstIdOfEntry(reader, first);
    reader.Release();
    return found ? 1 : 0;
}

int ReadFirstIndexEntryId(HBFile* storage, const HBSerialKey<5>& table, const HBSerialKey<5>& field, int kind,
                          const HBAbstractKey& key, uint64_t& first) {
    HBKey<255> path{std::in_place, 0};
    if (kind < 0 || kind >= DBIndexTree::kKinds || !storage ||
        !path.Concat(table, KIndex, field, DBIndexTree::KindKey(kind), key))
        return 0;
    return ReadFirstEntryIdFromTop(storage, path, first);
}

int ReadIndexEntryIds(HBFile* storage, const HBSerialKey<5>& table, const HBSerialKey<5>& field, int kind,
                      const HBAbstractKey& key, std::vector<uint64_t>& ids) {
    ids.clear();
    HBKey<255> path{std::in_place, 0};
    if (kind < 0 || kind >= DBIndexTree::kKinds || !storage || !storage->IsLocal() ||
        !path.Concat(table, KIndex, field, DBIndexTree::KindKey(kind), key))
        return 2;
    HBBulkPosition reader;
    if (!reader.GrabRoot(storage)) return 2;
    if (!reader.Anchor(path)) return -1;
    const int read = IdsOfEntry(reader, SIZE_MAX, ids);
    reader.Release();
    return read;
}

int ReadFirstOrNearestIndexEntryId(HBFile* storage, const HBSerialKey<5>& table, const HBSerialKey<5>& field,
                                   int kind, const HBAbstractKey& key, bool lower, uint64_t& first, bool& exact) {
    HBKey<255> node{std::in_place, 0}, path{std::in_place, 0};
    // The entry's whole path must make a key, as a read of the entry from the top needs.
    if (kind < 0 || kind >= DBIndexTree::kKinds || !storage || !storage->IsLocal() || key.SubKeyCount() != 1 ||
        !node.Concat(table, KIndex, field, DBIndexTree::KindKey(kind)) || !path.Concat(node, key))
        return 0;
    HBBulkPosition reader;
    if (!reader.GrabRoot(storage) || !reader.Anchor(node)) return 0;
    BlobProxy none(nullptr, 0);
    const int at = reader.Find(key, none);
    if (at == HBPosition::kNode) {
        if (!reader.Anchor(key) || !FirstIdOfEntry(reader, first)) return 0;
        exact = true;
        return 1;
    }
    if (at != HBPosition::kNoEntry) return 0;
    // From where key would be, as a position's step from its Get.
    HBKey<255> entry{std::in_place, 0};
    const int beside = lower ? reader.FindPrev(entry, none) : reader.FindNext(entry, none);
    if (beside != HBPosition::kNode || entry <= DBMetaTree::KNullEntry || entry >= DBMetaTree::KInvalidEntry ||
        !reader.Anchor(entry) || !FirstIdOfEntry(reader, first))
        return 0;
    exact = false;
    return 1;
}

int ReadFirstEntryIdFromTop(HBFile* storage, const HBAbstractKey& path, uint64_t& first) {
    // From the top of the file under one hold: the entry anchored and its first block
    // read without a position of its own.
    if (!storage || !storage->IsLocal()) return 0;
    HBBulkPosition reader;
    if (!reader.GrabRoot(storage)) return 0;
    if (!reader.Anchor(path)) return -1;
    const bool found = FirstIdOfEntry(reader, first);
    reader.Release();
    return found ? 1 : 0;
}

bool DBIndexTree::ReadEntryHeads(int kind, const HBAbstractKey& after, size_t most, std::vector<EntryHead>& heads,
                                 uint64_t& changeCount) const {
    heads.clear();
    size_t count = 0;
    return ReadEntryHeads(
        kind, after, most,
        [](void* to, const HBAbstractKey& entry, uint64_t first) {
            EntryHead& head = static_cast<std::vector<EntryHead>*>(to)->emplace_back();
            head.mEntry = entry;
            head.mFirst = first;
        },
        &heads, count, changeCount);
}

bool DBIndexTree::ReadEntryHeads(int kind, const HBAbstractKey& after, size_t most, HeadSink take, void* context,
                                 size_t& count, uint64_t& changeCount) const {
    count = 0;
    if (kind < 0 || kind >= kKinds) kind = 0;
    changeCount = TreeChangeCount();
    if (changeCount == ~uint64_t(0) || most == 0) return false;
    HBPosition bin;
    {
        MutexHolder hold(mCacheMutex);
        if (!bin.GetAnchor(mTreePos, KindKey(kind))) return false;
    }
    if (after == KBegin) {
        bin.GetBegin();
    } else if (bin.Get(after) != HBPosition::kNode) {
        return false;
    }
    // One walk along the entries under one hold: the first entry after the one asked for
    // found by a step, anchored on by one search, and each entry's first block read from
    // its anchor before the anchor steps on to the next entry.
    HBBulkPosition reader;
    if (!reader.Grab(bin)) return false;
    HBKey<255> key{std::in_place, 0};
    BlobProxy none(nullptr, 0);
    int got = HBPosition::kNoEntry;
    do {
        got = reader.FindNext(key, none);
    } while (got != HBPosition::kNoEntry && key == KBegin);
    // Before KEnd (the one sub-key 0xFF): a key whose first sub-key begins below 0xFF, as
    // an entry's does, tells so by that byte; any other is compared whole.
    auto beforeEnd = [](const HBAbstractKey& entry) {
        const unsigned char* k = entry.Bytes();
        return (k[0] >= 2 && k[1] >= 1 && k[2] < 0xFF) || entry < KEnd;
    };
    bool on = got == HBPosition::kNode && beforeEnd(key) && reader.Anchor(key);
    // The entries of one record beside the anchor on its page are taken off the page in a
    // run, as the steps to each and FirstIdOfEntry's reading of its lone id would take
    // them, and the anchor skipped on to the last of them: a step per entry cost more than
    // reading it. Anything else is read as ever.
    constexpr unsigned kRun = 64;
    HBBulkPosition::SiblingValue run[kRun];
    HBKey<255> last{std::in_place, 0}, found{std::in_place, 0};
    bool anchorTaken = false;  // the anchor's entry handed over by the run that skipped to it
    while (on && count < most) {
        if (!anchorTaken) {
            uint64_t first = 0;
            if (!FirstIdOfEntry(reader, first)) break;
            take(context, key, first);
            if (++count == most) break;
        }
        const int viewed = reader.ViewNextLoneValues(run, unsigned(std::min<size_t>(kRun, most - count)));
        int used = 0;
        for (; used < viewed; ++used) {
            const HBBulkPosition::SiblingValue& sibling = run[used];
            const HBBulkPosition::ChildValue& id = sibling.mChild;
            if (id.mLength != 0 || id.mKeyLength < 1 || id.mKeyLength > 8) break;
            uint64_t first = 0;
            if (!LoneEntryId(id.mKey, id.mKeyLength, first)) break;
            unsigned char* k = last.Bytes();
            k[0] = static_cast<unsigned char>(sibling.mKeyLength + 1u);
            k[1] = static_cast<unsigned char>(sibling.mKeyLength);
            std::memcpy(k + 2, sibling.mKey, sibling.mKeyLength);
            if (last == KBegin || !beforeEnd(last)) break;
            take(context, last, first);
            ++count;
        }
        if (used > 0) {
            // The skip lands on the last entry taken, nothing having changed under the hold;
            // where it cannot, the run ends there and the next read goes on from that entry.
            on = reader.StepAnchorOnPage(last, found) == 1 && found == last;
            if (on) key = last;
            anchorTaken = true;
            continue;
        }
        anchorTaken = false;
        on = reader.StepAnchorNext(key) == 1 && key != KBegin && beforeEnd(key);
    }
    reader.Release();
    return true;
}

DBError DBIndexTree::GetEntryKeyOffset(int kind, const HBAbstractKey& entry, long long& offset) const {
    offset = 0;
    if (kind < 0 || kind >= kKinds) return 107;
    HBPosition bin;
    if (!bin.GetAnchor(mTreePos, KindKey(kind))) return 107;
    DBError result = 101;
    bin.GetBegin();
    HBKey<255> key{std::in_place, 0};
    unsigned char unused[1];
    uint32_t size = 0;
    for (;;) {
        const int got = bin.GetNext(key, unused, size, 1);
        if (got == HBPosition::kNoEntry || key >= KEnd) break;
        if (got != HBPosition::kNode || key == KBegin) continue;
        if (key < entry) {
            ++offset;
            continue;
        }
        if (key == entry) {
            ++offset;
            result = 0;
        }
        break;
    }
    return result;
}

bool DBIndexTree::InternalFind(DBRow& row, bool) const {
    if (row.mKey == KBegin || row.mKey == KEnd || !mRowSet->HasRow(row.mKey)) return false;
    std::unique_ptr<DBCursor> cursor = mRowSet->MakeCursor();
    if (!cursor) return false;
    cursor->SetTraversalMode(true);
    if (mInDatabaseFile) cursor->SetAccessFlags(short(cursor->GetAccessFlags() | 0xF0));
    cursor->Set(row.mKey);
    const int kind = row.mFlavor >= 0 && row.mFlavor < kKinds ? row.mFlavor : 0;
    if (cursor->SetupRowPos(true, false) == 0) {
        if (HBPosition* record = cursor->GetRowPos(); record && record->IsValid()) {
            KeyBins bins(*this);
            Parse(*record, bins);
            if (bins.Enabled(kind)) {
                for (const HBKey<255>& key : bins.Keys(kind)) {
                    Path path;
                    HBKey<255> full{std::in_place, 0};
                    if (!full.Concat(KindKey(kind), key)) continue;
                    path.SetBinPath(full);
                    if (ListHolds(path, row.mKey)) {
                        row.mPath = path;
                        return true;
                    }
                }
            }
        }
    }
    // Not where its values say: the kind is scanned for it.
    Task task(133, 0, 0, InternalRowCount(row.mFlavor));
    task.Begin();
    DBRow scan(DBRow::MakeKey(KBegin), 0);
    scan.mFlavor = row.mFlavor;
    long long steps = 0;
    bool found = false;
    while (GetRowKeyRelative(1, scan)) {
        if (scan.mKey == row.mKey) {
            row.mOffset = scan.mOffset;
            row.mPath = scan.mPath;
            found = true;
            break;
        }
        if (!task.Continue(++steps)) break;
    }
    task.End();
    return found;
}

}  // namespace Quarn
