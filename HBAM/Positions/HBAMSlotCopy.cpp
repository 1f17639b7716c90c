#include "HBAM/Positions/HBAMSlotCopy.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Pages/HPage.h"
#include "HBAM/Positions/HBAM.h"
#include "HBAM/Positions/HBAMSlot.h"
#include "HBAM/Positions/HBBulkWriter.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Tree/HPosInfo.h"
#include "HBAM/Tree/HTreeUtil.h"
#include "Support/Runtime/BlobProxy.h"

namespace Quarn {

using htree::kMaxNodeWithPath;
using htree::NodeSize;

namespace {

// A slot of its own for one step of a walk, given back on every way out.
class TempSlot {
public:
    explicit TempSlot(HBFile* file) : mId(file ? HBAM::GetNewHBAM(file) : 0) {}
    TempSlot(const TempSlot&) = delete;
    TempSlot& operator=(const TempSlot&) = delete;
    ~TempSlot() {
        if (mId) HBAM::FreeLocalID(mId);
    }
    uint32_t Id() const { return mId; }
    HBAMSlot* Get() const { return mId ? HBAM::SlotOf(mId) : nullptr; }

private:
    uint32_t mId;
};

// A new slot standing where the given one stands; null when none could be had.
HBAMSlot* CloneInto(TempSlot& temp, uint32_t from) {
    HBAMSlot* slot = temp.Get();
    if (!slot || !HBAM::CopyPtr(from, temp.Id(), true)) return nullptr;
    return slot;
}

// The entries of one level, read in key order a batch at a time through one scan of the
// level's slot: a batch is one hold of the page, where a step at a time found its place
// again after every write of the copy. Each entry's key below the level's anchor is a
// count byte and one length-prefixed sub-key.
class LevelReader final : public HBEntrySink {
public:
    struct Item {
        Item() {}  // the key bytes are written before they are read: none are cleared
        unsigned char key[256];
        size_t valueAt = 0;  // in the batch's value bytes
        unsigned valueLength = 0;
        bool isValue = false;
        bool hasChildren = false;
    };

    // Room for a record's few fields at first, in a block small enough for the allocator's
    // quick path; a wider level grows it once or twice.
    LevelReader(HBAMSlot& slot, bool wantValues) : mSlot(slot), mWantValues(wantValues) { mEntries.reserve(3); }

    // Whether an entry is left; reads the next batch when this one is used up.
    bool Has() {
        if (mAt == mCount && !mDone) Refill();
        return mAt < mCount;
    }
    const Item& Current() const { return mEntries[mAt]; }
    std::string_view CurrentValue() const {
        const Item& e = mEntries[mAt];
        return std::string_view(mValues).substr(e.valueAt, e.valueLength);
    }
    void Pop() { ++mAt; }

    bool Entry(const unsigned char* subkey, const unsigned char* value, unsigned length, bool isValue,
               bool hasChildren) override {
        // Every entry of a level names one sub-key below the anchor; anything else ends it.
        if (subkey[0] == 0 || subkey[0] > 254) {
            mDone = true;
            return false;
        }
        if (mCount == mEntries.size()) mEntries.emplace_back();
        LevelReader::Item& e = mEntries[mCount++];
        e.key[0] = static_cast<unsigned char>(subkey[0] + 1);
        std::memcpy(e.key + 1, subkey, subkey[0] + 1u);
        e.isValue = isValue;
        e.hasChildren = hasChildren;
        e.valueAt = mValues.size();
        e.valueLength = mWantValues && value ? length : 0;
        if (e.valueLength != 0) mValues.append(reinterpret_cast<const char*>(value), length);
        return mCount < kBatchEntries && mValues.size() < kBatchBytes;
    }

private:
    static constexpr size_t kBatchEntries = 64;
    static constexpr size_t kBatchBytes = 32 * 1024;

    void Refill() {
        mCount = 0;
        mAt = 0;
        mValues.clear();
        const int result = mSlot.S_Scan(*this, !mStarted, true);
        mStarted = true;
        // 1: the level's end was reached; -1: the slot has no place. Either way no more.
        if (result != 0) mDone = true;
    }

    HBAMSlot& mSlot;
    const bool mWantValues;
    std::vector<LevelReader::Item> mEntries;
    std::string mValues;
    size_t mCount = 0, mAt = 0;
    bool mStarted = false, mDone = false;
};

int CompareKeys(const unsigned char* a, const unsigned char* b) { return HPage::CompareSubKeys(a + 1, b + 1); }

bool PutValue(HBAMSlot& slot, const unsigned char* key, std::string_view value) {
    if (value.size() > 0xFFFF) return false;
    // The proxy is only read from.
    BlobProxy proxy(const_cast<char*>(value.data()), static_cast<uint32_t>(value.size()));
    return slot.S_Put(key, static_cast<unsigned short>(value.size()), proxy, true);
}

// A copy in progress: the task asked between steps, and whether it is still going.
struct CopyRun {
    Task* mTask = nullptr;
    bool mFailed = false;

    bool Continue() {
        if (!mFailed && mTask && !HPosInfo::ContinueTask(*mTask)) mFailed = true;
        return !mFailed;
    }
};

// Makes what lies below the destination's anchor equal to what lies below the source's: a
// merge of the two levels in key order. Entries only the destination holds are deleted,
// equal keys are overwritten unless the destination holds the same value already
// (hierarchies merged level by level), the rest is copied. The stepping slot of the
// destination is moved on before each change, so that it never stands on an entry that is
// changed under it. A destination level known to be empty (a node the copy just made) is
// not read at all: every source entry goes straight in. The source slot is the caller's
// own for this copy (a temporary one): its scan moves it.
bool MergeLevel(uint32_t source, uint32_t destination, CopyRun& run, bool destinationEmpty = false) {
    HBFile* sourceFile = HBAM::GetFilePtr(source);
    HBFile* destinationFile = HBAM::GetFilePtr(destination);
    TempSlot dTemp(destinationEmpty ? nullptr : destinationFile);
    HBAMSlot* s = HBAM::SlotOf(source);
    HBAMSlot* d2 = destinationEmpty ? nullptr : CloneInto(dTemp, destination);
    HBAMSlot* d = HBAM::SlotOf(destination);
    if (!s || (!d2 && !destinationEmpty) || !d) {
        run.mFailed = true;
        return false;
    }
    LevelReader from(*s, true);
    std::optional<LevelReader> to;
    if (d2) to.emplace(*d2, true);
    while (!run.mFailed) {
        const bool sHas = from.Has();
        const bool dHas = to && to->Has();
        if (!sHas && !dHas) break;
        const int order = !dHas ? -1 : !sHas ? 1 : CompareKeys(from.Current().key, to->Current().key);
        if (order > 0) {
            if (!d->S_Delete(to->Current().key, true)) run.mFailed = true;
            to->Pop();
        } else {
            const LevelReader::Item& se = from.Current();
            const bool destinationIsNode = order == 0 && !to->Current().isValue;
            // A plain value the destination holds already, byte for byte, is left as it is.
            const bool same = order == 0 && se.isValue && !se.hasChildren && !destinationIsNode &&
                              !to->Current().hasChildren && from.CurrentValue() == to->CurrentValue();
            if (order == 0) to->Pop();
            if (same) {
                // Nothing to write: the page keeps its bytes.
            } else if (se.isValue) {
                if (!PutValue(*d, se.key, from.CurrentValue())) run.mFailed = true;
            } else {
                // A node already there keeps its entries for the merge; anything else becomes
                // an empty node first.
                if (!destinationIsNode && !d->S_PutHierarchy(se.key, true)) run.mFailed = true;
                TempSlot sChild(sourceFile), dChild(destinationFile);
                if (!run.mFailed && (!sChild.Id() || !dChild.Id() || !s->S_GetPtr(se.key, sChild.Id(), true) ||
                                     !d->S_GetPtr(se.key, dChild.Id(), true)))
                    run.mFailed = true;
                // A node made here has nothing to merge with.
                if (!run.mFailed) MergeLevel(sChild.Id(), dChild.Id(), run, !destinationIsNode);
            }
            from.Pop();
        }
        run.Continue();
    }
    return !run.mFailed;
}

// The full key of a key below a slot's anchor; false when it would pass 255 bytes.
bool FullKey(const HBAMSlot& slot, const unsigned char* key, HBKey<255>& full) {
    HBKey<255> relative;
    relative = key;
    return full.Concat(slot.mAnchorKey, relative);
}

// Whether one key lies within the other (is it, or below it).
bool Overlap(const HBKey<255>& a, const HBKey<255>& b) { return a.Contains(b) || b.Contains(a); }

}  // namespace

int HBAMSlot::S_MakeCopy(const unsigned char* sourceKey, uint32_t destination, const unsigned char* destinationKey,
                         int mode, Task* task) {
    if (!IsSoundEntryKey(sourceKey) || !IsSoundEntryKey(destinationKey)) return 0;
    const uint32_t self = mLocalId.load();
    HBAMSlot* dest = HBAM::SlotOf(destination);
    if (!HBAM::IsLocalIdValid(self) || !HBAM::IsLocalIdValid(destination) || !dest) return 0;
    HBFile* sourceFile = mFile;
    HBFile* destinationFile = dest->mFile;
    if (!sourceFile || !destinationFile) return 0;

    // The lower address first; one lock when one file, or when one lock guards every file.
    HBFile* first = sourceFile < destinationFile ? sourceFile : destinationFile;
    HBFile* second = sourceFile < destinationFile ? destinationFile : sourceFile;
    HBEngine::StorageLock firstLock(first);
    std::optional<HBEngine::StorageLock> secondLock;
    if (second != first && HBEngine::sEngine && HBEngine::sEngine->mMultiThreaded) secondLock.emplace(second);
    if (!HBAM::IsLocalIdValid(self) || !HBAM::IsLocalIdValid(destination)) return 0;

    TempSlot sourceAt(sourceFile);
    if (!sourceAt.Id()) return 0;
    if (sourceKey[0] != 0) {
        HBAMSlot reader(*this);  // the read must not move this slot
        std::string value;
        StringProxy<char> proxy(value);
        bool isValue = false;
        if (!reader.S_Get(sourceKey, proxy, &isValue, true)) {
            if (destinationKey[0] == 0) return 1;
            if (mode & 1) return PutValue(*dest, destinationKey, std::string_view()) ? 1 : 0;
            dest->S_Delete(destinationKey, true);
            return 1;
        }
        if (isValue) return PutValue(*dest, destinationKey, value) ? 1 : 0;
    }
    // A sub-tree copied onto itself is done; one copied into its own sub-tree would never
    // end, and one copied onto a node above it would delete the source while reading it.
    if (sourceFile == destinationFile) {
        HBKey<255> from, to;
        if (!FullKey(*this, sourceKey, from) || !FullKey(*dest, destinationKey, to)) return 0;
        if (from == to) return 1;
        if (Overlap(from, to)) return 0;
    }
    if (sourceKey[0] != 0) {
        if (!S_GetPtr(sourceKey, sourceAt.Id(), true)) return 0;
    } else if (!HBAM::CopyPtr(self, sourceAt.Id(), true)) {
        return 0;
    }

    TempSlot destinationAt(destinationFile);
    if (!destinationAt.Id()) return 0;
    bool made = false;
    if (destinationKey[0] != 0) {
        // The destination entry becomes a node when it is missing or a value; a node there
        // keeps its entries for the merge.
        // A node made here (the entry was missing or a value) is empty.
        made = dest->S_SetToKeyPtr(destinationKey, destinationAt.Id(), true);
        if (!HBAM::IsLocalIdValid(destinationAt.Id())) return 0;
    } else if (!HBAM::CopyPtr(destination, destinationAt.Id(), true)) {
        return 0;
    }

    CopyRun run{task};
    if (!MergeLevel(sourceAt.Id(), destinationAt.Id(), run, made)) return 0;
    return !task || HPosInfo::ContinueTask(*task) ? 1 : 0;
}

// ---- the packed form ----

namespace {

constexpr unsigned char kBegin = HPage::kBeginMarker;
constexpr unsigned char kEnd = HPage::kEndMarker;
constexpr unsigned kFixedLength[6] = {0, 1, 2, 4, 6, 8};
// The record of one entry in the form a page stores it: the shortest sub-key and data forms.
void AppendRecord(std::string& out, const unsigned char* subkey, std::string_view value, bool node) {
    const unsigned n = subkey[0];
    const unsigned keyForm = n >= 1 && n <= 3 ? n - 1 : 3;
    const unsigned dataForm = HPage::DataFormFor(value.size());
    out += static_cast<char>(keyForm << 3 | dataForm | (node ? HPage::kHasChildren : 0));
    if (keyForm == 3) out += static_cast<char>(n);
    out.append(reinterpret_cast<const char*>(subkey + 1), n);
    if (dataForm == 6) out += static_cast<char>(value.size());
    if (dataForm == 7) {
        out += static_cast<char>(value.size() >> 8);
        out += static_cast<char>(value.size() & 0xFF);
    }
    out.append(value);
}

// One record of a run.
struct Record {
    enum Kind { kBeginRecord, kEndRecord, kEntryRecord } kind = kEntryRecord;
    unsigned char subkey[256] = {};  // length-prefixed
    std::string_view value;
    bool node = false;
};

// Reads the record at at; false when it is malformed or runs past the end.
bool ReadRecord(std::string_view in, size_t& at, Record& record) {
    if (at >= in.size()) return false;
    const unsigned char flags = static_cast<unsigned char>(in[at]);
    if (flags == kBegin || flags == kEnd) {
        record.kind = flags == kBegin ? Record::kBeginRecord : Record::kEndRecord;
        ++at;
        return true;
    }
    if (flags & HPage::kKindBits) return false;  // a marker with more bits, or none a page knows
    auto byte = [&](size_t i) { return static_cast<unsigned char>(in[i]); };
    size_t p = at + 1;
    const unsigned keyForm = (flags >> 3) & 3;
    unsigned n;
    if (keyForm < 3) {
        n = keyForm + 1;
    } else {
        if (p >= in.size()) return false;
        n = byte(p++);
        if (n == 0) return false;  // a marker's sub-key names no entry
    }
    if (in.size() - p < n) return false;
    record.subkey[0] = static_cast<unsigned char>(n);
    std::memcpy(record.subkey + 1, in.data() + p, n);
    p += n;
    const unsigned dataForm = flags & 7;
    size_t length;
    if (dataForm < 6) {
        length = kFixedLength[dataForm];
    } else if (dataForm == 6) {
        if (p >= in.size()) return false;
        length = byte(p++);
    } else {
        if (in.size() - p < 2) return false;
        length = static_cast<size_t>(byte(p)) << 8 | byte(p + 1);
        p += 2;
    }
    if (in.size() - p < length) return false;
    record.node = (flags & HPage::kHasChildren) != 0;
    if (record.node && length != 0) return false;  // a node's entries follow it; it has no value
    record.value = in.substr(p, length);
    record.kind = Record::kEntryRecord;
    at = p + length;
    return true;
}

// Room the nodes of a path take in a page (each node without value, with its markers).
unsigned PathRoom(const unsigned char* key) {
    unsigned room = 0;
    for (unsigned at = 1; at <= key[0];) {
        const unsigned n = key[at];
        room += NodeSize(key + at, 0) + 2;
        at += n == 0 ? 2 : 1 + n;
    }
    return room;
}

// What may stand below an anchor: keys within 255 bytes with the anchor's, each node
// fitting in a page beside its path, and no deeper than a page's slot tree (each sub-key
// takes a level; a value may stand on the last, a node needs one more for its entries).
class AnchorLimits {
public:
    explicit AnchorLimits(const unsigned char* anchorKey) : mKey(anchorKey), mRoom(PathRoom(anchorKey)) {
        for (unsigned at = 1; at <= anchorKey[0]; at += anchorKey[at] == 0 ? 2 : 1u + anchorKey[at]) ++mLevels;
    }
    // Whether the record fits under path (the open nodes below the anchor, taking
    // pathRoom in a page) as the depth-th sub-key below the anchor.
    bool Fits(const Record& record, const unsigned char* path, unsigned pathRoom, unsigned depth) const {
        const unsigned n = record.subkey[0];
        if (path[0] + 1u + n > 255 || mKey[0] + path[0] + 1u + n > 255) return false;
        if (NodeSize(record.subkey, static_cast<unsigned>(record.value.size())) + mRoom + pathRoom > kMaxNodeWithPath)
            return false;
        return mLevels + depth <= static_cast<unsigned>(HPage::kMaxLevels) - (record.node ? 1 : 0);
    }

private:
    const unsigned char* mKey;
    unsigned mRoom;
    unsigned mLevels = 0;
};

// Walks a whole run, checking it, and calls visit(record, key) for each entry with its
// key below the anchor (count byte first). The anchor's key sets the room left for keys
// and paths. False when the run is malformed, would not fit below that anchor, or visit
// refused.
template <class Visit>
bool WalkRun(std::string_view in, const unsigned char* anchorKey, Visit&& visit) {
    size_t at = 0;
    Record record;
    if (!ReadRecord(in, at, record) || record.kind != Record::kBeginRecord) return false;
    struct Level {
        unsigned char last[256];  // the last sibling sub-key seen
        bool any = false;
    };
    std::vector<Level> open(1);
    unsigned char path[256] = {0};  // the keys of the open nodes below the anchor
    const AnchorLimits limits(anchorKey);
    unsigned pathRoom = 0;
    std::vector<unsigned> pathLengths;
    bool wantBegin = false;
    while (!open.empty()) {
        if (!ReadRecord(in, at, record)) return false;
        if (wantBegin != (record.kind == Record::kBeginRecord)) return false;
        if (wantBegin) {
            wantBegin = false;
            open.emplace_back();
            continue;
        }
        if (record.kind == Record::kEndRecord) {
            open.pop_back();
            if (!open.empty()) {
                path[0] = static_cast<unsigned char>(pathLengths.back());
                pathLengths.pop_back();
                pathRoom = PathRoom(path);
            }
            continue;
        }
        Level& level = open.back();
        if (level.any && HPage::CompareSubKeys(level.last, record.subkey) >= 0) return false;  // out of order
        std::memcpy(level.last, record.subkey, record.subkey[0] + 1u);
        level.any = true;
        if (!limits.Fits(record, path, pathRoom, static_cast<unsigned>(open.size()))) return false;
        const unsigned n = record.subkey[0];
        unsigned char key[256];
        std::memcpy(key, path, path[0] + 1u);
        std::memcpy(key + 1 + key[0], record.subkey, n + 1u);
        key[0] = static_cast<unsigned char>(key[0] + 1 + n);
        if (!visit(record, key)) return false;
        if (record.node) {
            pathLengths.push_back(path[0]);
            std::memcpy(path, key, key[0] + 1u);
            pathRoom = PathRoom(path);
            wantBegin = true;
        }
    }
    return at == in.size();
}

// A slot with a place on an open local file, or null.
HBAMSlot* PlacedSlot(uint32_t id) { return HBAM::IsLocalIdValid(id) ? HBAM::SlotOf(id) : nullptr; }

// The walk of one chunk: the keys of the entries whose hierarchies are open, how many
// ends the run still owes, and whether it is complete.
struct ChunkState {
    HBKey<255> path{std::in_place, 0};
    int depth = 0;
    bool complete = false;
};

// An entry of a checked chunk, as it is to be stored: its key below the anchor, and its
// value (bytes of the chunk) or that it is a node.
struct ChunkEntry {
    HBKey<255> key;
    std::string_view value;
    bool node = false;
    bool there = false;  // a node: one is there already
};

// Walks the records of a chunk from state. With no writer it only checks them: whole
// records, no record after the run's end, sub-keys that are no markers, keys, levels and
// nodes that fit below the anchor in a page; entries, when given, receives each entry in
// order. With a writer it stores each entry below the writer's anchor (a node already there
// keeps its entries; fresh: nothing is there, and no node is looked for). False at the first
// fault. The path's room in a page is reckoned as nodes open and close, and each key is
// written once, where it is used: a run holds thousands of entries.
bool WalkChunk(std::string_view in, const unsigned char* anchorKey, ChunkState& state, HBAMSlot* writer,
               std::vector<ChunkEntry>* entries = nullptr, bool fresh = false) {
    const AnchorLimits limits(anchorKey);
    unsigned pathRoom = PathRoom(state.path.Bytes());
    // Most entries take a dozen bytes or more of a run: room for that many up to a few
    // thousand (a run of long values holds few), grown as needed.
    if (entries) entries->reserve(entries->size() + std::min<size_t>(in.size() / 12 + 1, 4096));
    size_t at = 0;
    Record record;
    unsigned char scratch[256];
    while (at < in.size()) {
        if (state.complete || !ReadRecord(in, at, record)) return false;
        if (record.kind == Record::kBeginRecord) continue;
        if (record.kind == Record::kEndRecord) {
            if (--state.depth < 0)
                state.complete = true;
            else {
                state.path.TruncateLast();
                pathRoom = PathRoom(state.path.Bytes());
            }
            continue;
        }
        const unsigned char* path = state.path.Bytes();
        if (!limits.Fits(record, path, pathRoom, static_cast<unsigned>(state.depth) + 1)) return false;
        // Fits kept the key within 255 bytes: the path and the record's sub-key.
        const unsigned n = record.subkey[0];
        unsigned char* key = scratch;
        if (entries) {
            ChunkEntry& entry = entries->emplace_back();
            entry.value = record.value;
            entry.node = record.node;
            key = entry.key.Bytes();
        }
        if (entries || writer) {
            std::memcpy(key, path, path[0] + 1u);
            std::memcpy(key + 1 + key[0], record.subkey, n + 1u);
            key[0] = static_cast<unsigned char>(key[0] + 1 + n);
        }
        if (writer) {
            if (record.node) {
                bool isNode = false;
                if (!fresh) {
                    HBAMSlot reader(*writer);
                    NullBlobProxy none;
                    bool isValue = true;
                    isNode = reader.S_Get(key, none, &isValue, true) && !isValue;
                }
                if (!isNode && !writer->S_PutHierarchy(key, true)) return false;
            } else if (!PutValue(*writer, key, record.value)) {
                return false;
            }
        }
        if (record.node) {
            unsigned char* p = state.path.Bytes();
            std::memcpy(p + 1 + p[0], record.subkey, n + 1u);
            p[0] = static_cast<unsigned char>(p[0] + 1 + n);
            pathRoom = PathRoom(p);
            ++state.depth;
        }
    }
    return true;
}

bool StoreChunk(std::string_view in, HBAMSlot& writer, ChunkState& state) {
    return WalkChunk(in, writer.mAnchorKey.Bytes(), state, &writer);
}

// Stores a checked chunk's entries below the destination's anchor as StoreChunk does, in
// their (ascending) order through a bulk writer: an entry that follows the last one on its
// page is built there without a search from the root. The nodes already there, which keep
// their entries, are looked up first under the caller's hold of the lock, which the writer
// then takes itself. A value above the file's big-value threshold is stored raw as it came,
// beside the writer. Answers 1 stored, 0 not stored (what the chunk stored so far stays), -1
// when no writer could bind (nothing stored).
int StoreInOrder(std::unique_ptr<HBEngine::StorageLock>& lock, uint32_t destination,
                 std::vector<ChunkEntry>& entries) {
    HBAMSlot* slot = PlacedSlot(destination);
    if (!slot) return -1;
    HBFile* file = slot->mFile;
    {
        HBAMSlot reader(*slot);
        NullBlobProxy none;
        for (ChunkEntry& entry : entries) {
            if (!entry.node) continue;
            bool isValue = true;
            entry.there = reader.S_Get(entry.key.Bytes(), none, &isValue, true) && !isValue;
        }
    }
    lock.reset();
    HBPosition at(destination);
    HBBulkWriter writer;
    if (!writer.Grab(at)) return -1;
    const uint32_t threshold = HBPosition::BigValueThreshold(*file);
    // An entry the writer would store otherwise (a value it would make a big value, a node
    // key with no room for its marker) goes as StoreChunk stores it, the writer let go for
    // the while.
    auto beside = [&](const ChunkEntry& entry) {
        writer.Release();
        TempSlot raw(file);
        HBAMSlot* w = CloneInto(raw, destination);
        bool stored = false;
        if (w && entry.node) {
            stored = w->S_PutHierarchy(entry.key.Bytes(), false);
        } else if (w && entry.value.size() <= 0xFFFF) {
            BlobProxy proxy(const_cast<char*>(entry.value.data()), static_cast<uint32_t>(entry.value.size()));
            stored = w->S_Put(entry.key.Bytes(), static_cast<unsigned short>(entry.value.size()), proxy, false);
        }
        return stored && writer.Grab(at);
    };
    for (ChunkEntry& entry : entries) {
        bool stored = true;
        if (entry.node) {
            if (entry.there) continue;
            // A trailing marker (an empty sub-key) makes a node at the key without it.
            if (entry.key.Length() + 2u > HBAbstractKey::kMaxLength) {
                stored = beside(entry);
            } else {
                HBKey<255> node = entry.key;
                unsigned char* k = node.Bytes();
                k[k[0] + 1] = 0;
                k[k[0] + 2] = HPage::kBeginMarker;
                k[0] = static_cast<unsigned char>(k[0] + 2);
                stored = writer.Put(node, nullptr, 0);
            }
        } else if (entry.value.size() <= threshold) {
            stored = writer.Put(entry.key, entry.value.data(), static_cast<uint32_t>(entry.value.size()));
        } else {
            stored = beside(entry);
        }
        if (!stored) return 0;
    }
    writer.Release();
    return 1;
}

// The offset of a raw key's last sub-key (its count byte), or 0 when it has none.
unsigned LastSubKeyAt(const unsigned char* key) {
    unsigned last = 0;
    for (unsigned at = 1; at <= key[0]; at += 1u + key[at]) last = at;
    return last;
}

// Stores a checked run's entries (ascending, each once) into a place that holds nothing,
// with the stored pages of WalkChunk's fresh store, whose puts it makes in the same order:
// each node with the values right below it that follow it, one node after another under
// one parent, is made as an edit of that parent through a bulk writer, as many together as
// lie on the page a descent reaches (the edit makes the node and puts its values as those
// puts do, and only where the page takes them as it is); every other entry, and an edit the
// page does not take, goes by those puts under the lock. The lock is let go while the
// writer holds the file, as it is for a staged chunk. False at the first entry not stored.
bool StoreFresh(std::optional<HBEngine::StorageLock>& lock, HBFile* file, uint32_t place,
                const std::vector<ChunkEntry>& entries) {
    const auto putOne = [&](const ChunkEntry& entry) {
        if (!lock) lock.emplace(file);
        HBAMSlot* at = PlacedSlot(place);
        if (!at) return false;
        return entry.node ? at->S_PutHierarchy(entry.key.Bytes(), true) : PutValue(*at, entry.key.Bytes(), entry.value);
    };
    std::vector<HNodeEdit> edits;
    std::vector<HLeafEdit> leaves;
    std::vector<size_t> firsts;                    // each edit's node entry
    std::vector<std::pair<size_t, size_t>> spans;    // each edit's leaves
    for (size_t i = 0; i < entries.size();) {
        // The edits of a run of nodes under one parent, each with the values right below it.
        edits.clear();
        leaves.clear();
        firsts.clear();
        spans.clear();
        HBKey<255> parent{std::in_place, 0};
        size_t next = i;
        while (next < entries.size() && entries[next].node) {
            const unsigned char* node = entries[next].key.Bytes();
            const unsigned last = LastSubKeyAt(node);
            if (last == 0) break;
            if (edits.empty()) {
                parent.Bytes()[0] = static_cast<unsigned char>(last - 1);
                std::memcpy(parent.Bytes() + 1, node + 1, last - 1u);
            } else if (last - 1u != parent.Length() || std::memcmp(node + 1, parent.Bytes() + 1, last - 1u) != 0) {
                break;
            }
            size_t end = next + 1;
            const size_t first = leaves.size();
            for (; end < entries.size() && !entries[end].node; ++end) {
                const unsigned char* leaf = entries[end].key.Bytes();
                if (leaf[0] <= node[0] || std::memcmp(leaf + 1, node + 1, node[0]) != 0 ||
                    1u + node[0] + leaf[1 + node[0]] != leaf[0] || leaf[1 + node[0]] == 0)
                    break;
                leaves.push_back({leaf + 1 + node[0], reinterpret_cast<const unsigned char*>(entries[end].value.data()),
                                  static_cast<uint32_t>(entries[end].value.size()), false});
            }
            if (leaves.size() == first) break;
            firsts.push_back(next);
            spans.emplace_back(first, leaves.size() - first);
            next = end;
        }
        if (firsts.empty()) {
            if (!putOne(entries[i])) return false;
            ++i;
            continue;
        }
        for (size_t k = 0; k < firsts.size(); ++k)
            edits.push_back({entries[firsts[k]].key.Bytes() + parent.Length() + 1, HNodeEdit::kMake,
                             leaves.data() + spans[k].first, spans[k].second});
        for (size_t e = 0; e < edits.size();) {
            size_t made = 0;
            {
                lock.reset();
                HBPosition at(place);
                HBBulkWriter writer;
                if (writer.Grab(at)) {
                    made = writer.EditNodes(parent, edits.data() + e, edits.size() - e);
                    writer.Release();
                }
            }
            if (made == 0) {
                // The node and its values one by one.
                const size_t from = firsts[e], to = e + 1 < firsts.size() ? firsts[e + 1] : next;
                for (size_t k = from; k < to; ++k)
                    if (!putOne(entries[k])) return false;
                made = 1;
            }
            e += made;
        }
        i = next;
    }
    return true;
}

// One chunk of a packing from where the slot stands, under the storage lock: the result of
// HBAMSlot::S_SlotPack. The walk works on a copy, so that a failure leaves the slot where
// it was. A slot placed exactly (placed) is looked for again only when its page changed.
int PackChunk(HBAMSlot& slot, unsigned char* buffer, short& offset, short capacity, short& depth,
              bool placed = false) {
    {
        HPosInfo refresh;
        if (placed)
            refresh.RefreshStalePosition(slot);
        else
            refresh.RefreshPosition(slot);
    }
    if (slot.mAnchorPos.IsNone()) return -HBAMSlotCopy::kNotStored;
    HBAMSlot work = slot;
    HPosInfo pos;
    if (!pos.RestorePosition(work)) return -HBAMSlotCopy::kNotStored;
    unsigned fill = static_cast<unsigned>(offset);
    int counter = depth;
    const int done = pos.PackRun(buffer, fill, static_cast<unsigned>(capacity), counter);
    if (done < 0) {
        pos.DontSavePosition();
        return done;
    }
    pos.SavePosition(slot);
    offset = static_cast<short>(fill);
    depth = static_cast<short>(counter);
    return done;
}

}  // namespace

Error HBAMSlotCopy::Pack(uint32_t source, std::string& packed) {
    packed.clear();
    HBAMSlot* slot = PlacedSlot(source);
    if (!slot) return kNoPlace;
    HBEngine::StorageLock lock(slot->mFile);
    TempSlot walker(slot->mFile);
    if (!PlacedSlot(source) || !CloneInto(walker, source)) return kNotStored;
    walker.Get()->S_GetBegin(true);
    unsigned char chunk[kChunkBytes];
    short depth = 0;
    for (;;) {
        short fill = 0;
        const int done = PackChunk(*walker.Get(), chunk, fill, kChunkBytes, depth);
        if (done < 0 || (done == 0 && fill == 0)) {
            packed.clear();
            return done == -kBadPacked ? kBadPacked : done == kNoPlace ? kNoPlace : kNotStored;
        }
        packed.append(reinterpret_cast<const char*>(chunk), static_cast<size_t>(fill));
        if (done == 1) return 0;
    }
}

Error HBAMSlotCopy::Unpack(std::string_view packed, uint32_t destination) {
    HBAMSlot* slot = PlacedSlot(destination);
    if (!slot) return kNoPlace;
    HBEngine::StorageLock lock(slot->mFile);
    if (!PlacedSlot(destination)) return kNoPlace;
    // The whole run is checked before the first write.
    if (!WalkRun(packed, slot->mAnchorKey.Bytes(), [](const Record&, const unsigned char*) { return true; }))
        return kBadPacked;
    TempSlot writer(slot->mFile);
    HBAMSlot* w = CloneInto(writer, destination);
    if (!w) return kNotStored;
    ChunkState state;
    return StoreChunk(packed, *w, state) && state.complete ? Error(0) : Error(kNotStored);
}

Error HBAMSlotCopy::Replace(std::string_view packed, uint32_t destination, const unsigned char* key) {
    if (!HBAMSlot::IsSoundEntryKey(key)) return kBadPacked;
    HBAMSlot* slot = PlacedSlot(destination);
    if (!slot) return kNoPlace;
    HBFile* file = slot->mFile;
    std::optional<HBEngine::StorageLock> lock(std::in_place, file);
    if (!(slot = PlacedSlot(destination))) return kNoPlace;
    // The whole run is checked against the place it goes to before anything there changes,
    // as the chunks of an unpacking are.
    HBKey<255> place;
    if (!FullKey(*slot, key, place)) return kBadPacked;
    ChunkState state;
    std::vector<ChunkEntry> entries;
    if (!WalkChunk(packed, place.Bytes(), state, nullptr, &entries) || !state.complete) return kBadPacked;
    // Only entries in ascending order, each once, as a packing writes them, are written
    // straight: in that order, as a copy writes them.
    for (size_t i = 1; i < entries.size(); ++i)
        if (!(entries[i - 1].key < entries[i].key)) return kNeedsMerge;

    // The place becomes a node, made when missing or a value; one that holds entries is
    // left to a merge.
    TempSlot target(file);
    HBAMSlot* at = target.Get();
    if (!at) return kNotStored;
    if (key[0] == 0) {
        if (!HBAM::CopyPtr(destination, target.Id(), true)) return kNotStored;
    } else {
        slot->S_SetToKeyPtr(key, target.Id(), true);  // true when it made the node
    }
    if (!(at->mAnchorKey == place)) return kNotStored;
    {
        HBAMSlot reader(*at);
        reader.S_GetBegin(true);
        unsigned char first[256];
        NullBlobProxy none;
        if (reader.S_Next(first, none, nullptr, true)) return kNeedsMerge;
    }
    at->S_GetBegin(true);
    // In the run's order, the puts a copy into the empty place makes. The keys are new
    // there, each once: no node is there.
    const bool stored = StoreFresh(lock, file, target.Id(), entries);
    if (!lock) lock.emplace(file);  // the place's slot goes back under it
    return stored ? Error(0) : Error(kNotStored);
}

int HBAMSlotCopy::CheckChunk(std::string_view chunk, const unsigned char* anchorKey, HBAbstractKey& keyPath) {
    if (!HBAMSlot::IsSoundEntryKey(keyPath.Bytes())) return -kBadPacked;
    ChunkState state;
    state.path = keyPath;
    state.depth = keyPath.SubKeyCount();
    if (!WalkChunk(chunk, anchorKey, state, nullptr)) return -kBadPacked;
    keyPath = state.path;
    return state.complete ? 1 : 0;
}

bool HBAMSlotCopy::Canonical(std::string_view packed, std::string& canonical) {
    canonical.clear();
    const unsigned char top[1] = {0};
    canonical += static_cast<char>(kBegin);
    size_t depth = 0;  // nodes whose hierarchies are open
    const bool sound = WalkRun(packed, top, [&](const Record& record, const unsigned char* key) {
        // Close the hierarchies the key has left: count its sub-keys.
        size_t subkeys = 0;
        for (unsigned at = 1; at <= key[0]; at += 1u + key[at]) ++subkeys;
        for (; depth + 1 > subkeys; --depth) canonical += static_cast<char>(kEnd);
        AppendRecord(canonical, record.subkey, record.node ? std::string_view() : record.value, record.node);
        if (record.node) {
            canonical += static_cast<char>(kBegin);
            ++depth;
        }
        return true;
    });
    if (!sound) {
        canonical.clear();
        return false;
    }
    for (; depth > 0; --depth) canonical += static_cast<char>(kEnd);
    canonical += static_cast<char>(kEnd);
    return true;
}

int HBAMSlot::S_SlotPack(unsigned char* buffer, short* offset, short capacity, short* depth, uint32_t source,
                         bool placed) {
    if (!buffer || !offset || !depth || *offset < 0 || capacity < *offset) return HBAMSlotCopy::kNoPlace;
    HBAMSlot* slot = PlacedSlot(source);
    if (!slot) return HBAMSlotCopy::kNoPlace;
    HBEngine::StorageLock lock(slot->mFile);
    if (!PlacedSlot(source)) return HBAMSlotCopy::kNoPlace;
    return PackChunk(*slot, buffer, *offset, capacity, *depth, placed);
}

int HBAMSlot::S_SlotUnpack(const unsigned char* buffer, short start, short end, HBAbstractKey& keyPath,
                           uint32_t destination) {
    if (start < 0 || end < start || (!buffer && end > start)) return HBAMSlotCopy::kNoPlace;
    HBAMSlot* slot = PlacedSlot(destination);
    if (!slot) return HBAMSlotCopy::kNoPlace;
    auto lock = std::make_unique<HBEngine::StorageLock>(slot->mFile);
    if (!PlacedSlot(destination)) return HBAMSlotCopy::kNoPlace;
    if (!IsSoundEntryKey(keyPath.Bytes())) return -HBAMSlotCopy::kBadPacked;
    const std::string_view in(reinterpret_cast<const char*>(buffer) + start, static_cast<size_t>(end - start));
    ChunkState state;
    state.path = keyPath;
    state.depth = keyPath.SubKeyCount();
    // The whole chunk is checked before the first write.
    ChunkState check = state;
    std::vector<ChunkEntry> entries;
    if (!WalkChunk(in, slot->mAnchorKey.Bytes(), check, nullptr, &entries)) return -HBAMSlotCopy::kBadPacked;
    if (entries.size() > 1) {
        const int stored = StoreInOrder(lock, destination, entries);
        if (stored == 0) return -HBAMSlotCopy::kNotStored;
        if (stored == 1) {
            keyPath = check.path;
            return check.complete ? 1 : 0;
        }
        // No writer could bind: the entries go one by one under the lock.
        if (!lock) {
            if (!(slot = PlacedSlot(destination))) return HBAMSlotCopy::kNoPlace;
            lock = std::make_unique<HBEngine::StorageLock>(slot->mFile);
            if (!(slot = PlacedSlot(destination))) return HBAMSlotCopy::kNoPlace;
        }
    }
    TempSlot writer(slot->mFile);
    HBAMSlot* w = CloneInto(writer, destination);
    if (!w || !StoreChunk(in, *w, state)) return -HBAMSlotCopy::kNotStored;
    keyPath = state.path;
    return state.complete ? 1 : 0;
}

}  // namespace Quarn
