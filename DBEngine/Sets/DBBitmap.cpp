#include "DBEngine/Sets/DBBitmap.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "DBEngine/Sets/DBRowSet.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBBulkPosition.h"
#include "HBAM/Positions/HBBulkWriter.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Runtime/BlobProxy.h"

namespace Quarn {

namespace {

// The largest value whose serial form fits a record-id key (8 bytes of serial form).
uint64_t MaxSerialValue() {
    uint64_t low = 0, high = ~uint64_t(0);
    if (HBSerialKey<9>(high).Length() != 0) return high;
    while (low + 1 < high) {
        const uint64_t mid = low + (high - low) / 2;
        (HBSerialKey<9>(mid).Length() != 0 ? low : high) = mid;
    }
    return low;
}

uint32_t ReadWord(const unsigned char* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void WriteWord(unsigned char* p, uint32_t w) {
    p[0] = static_cast<unsigned char>(w >> 24);
    p[1] = static_cast<unsigned char>(w >> 16);
    p[2] = static_cast<unsigned char>(w >> 8);
    p[3] = static_cast<unsigned char>(w);
}

// Ones at bits from..to of a word (0 <= from <= to <= 31).
uint32_t BitRange(int from, int to) {
    const uint32_t high = to == 31 ? ~0u : (1u << (to + 1)) - 1;
    return high & ~((1u << from) - 1);
}

// Population counts over a block's words: of a alone, of a & b, or of a & ~b. The machine's
// population count instruction when it has one: the portable form costs a call per word.
enum CountKind { kPlain, kBoth, kNotIn };
static_assert(DBBitmap::kWords % 2 == 0);

template <CountKind kind>
[[gnu::always_inline]] inline long long CountLoop(const uint32_t* a, const uint32_t* b) {
    // Two words at a time: one count instruction for both.
    long long sum = 0;
    for (int w = 0; w < DBBitmap::kWords; w += 2) {
        uint64_t x = a[w] | uint64_t(a[w + 1]) << 32;
        if constexpr (kind == kBoth) x &= b[w] | uint64_t(b[w + 1]) << 32;
        if constexpr (kind == kNotIn) x &= ~(b[w] | uint64_t(b[w + 1]) << 32);
        sum += __builtin_popcountll(x);
    }
    return sum;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The same loop built for the CPU's count instruction.
template <CountKind kind>
[[gnu::target("popcnt")]] long long CountLoopPopcnt(const uint32_t* a, const uint32_t* b) {
    return CountLoop<kind>(a, b);
}

bool HasPopcnt() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("popcnt") != 0;
    }();
    return has;
}
#endif

long long CountWords(const uint32_t* a, const uint32_t* b, CountKind kind) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (HasPopcnt()) {
        switch (kind) {
            case kPlain: return CountLoopPopcnt<kPlain>(a, b);
            case kBoth: return CountLoopPopcnt<kBoth>(a, b);
            case kNotIn: return CountLoopPopcnt<kNotIn>(a, b);
        }
    }
#endif
    switch (kind) {
        case kPlain: return CountLoop<kPlain>(a, b);
        case kBoth: return CountLoop<kBoth>(a, b);
        case kNotIn: return CountLoop<kNotIn>(a, b);
    }
    return 0;
}

}  // namespace

const uint64_t DBBitmap::kMaxRid = MaxSerialValue();

bool DBBitmap::EntryValue(const HBAbstractKey& key, uint64_t& id) {
    // As IsValidSerialKey and GetSerialKeyValue read it, in one pass: every stored entry
    // of a walk is read so.
    const unsigned char* k = key.Bytes();
    const unsigned length = k[0];
    if (length < 2 || length > 9 || k[1] != length - 1) return false;
    return SubKeyValue(k + 2, length - 1, id);
}

bool DBBitmap::SubKeyValue(const unsigned char* subkey, unsigned n, uint64_t& id) {
    if (n < 1 || n > 8) return false;
    const unsigned char lead = subkey[0];
    if (lead < HBAbstractKey::sSerialBaseValues[n - 1] || lead >= HBAbstractKey::sSerialBaseValues[n]) return false;
    uint64_t v = lead & static_cast<unsigned char>(~HBAbstractKey::sSerialBaseValues[n - 1]);
    for (unsigned i = 1; i < n; ++i) v = v << 8 | subkey[i];
    id = v + HBAbstractKey::sSerialOffsets[n - 1];
    return true;
}

bool DBBitmap::RidValue(const HBAbstractKey& key, uint64_t& id) { return EntryValue(key, id) && id != 0; }

bool DBBitmap::Holds(const HBAbstractKey& rid) const {
    uint64_t id;
    return RidValue(rid, id) && Holds(id);
}

void DBBitmap::Reset() {
    mFirst = 0;
    std::memset(mWords, 0, sizeof mWords);
    mValid = mDirty = mLastBlock = false;
    mCursorWord = mCursorBit = 0;
}

void DBBitmap::Empty(uint64_t id) {
    Reset();
    mFirst = BlockOf(id);
    mValid = true;
}

bool DBBitmap::Load(HBPosition& position, const HBAbstractKey& rid) {
    uint64_t id = 0;
    if (rid != KBegin && !RidValue(rid, id)) id = 0;
    return Load(position, id);
}

void DBBitmap::ApplyEntry(uint64_t at, const unsigned char* bytes, uint32_t size) {
    if (!(at >= mFirst && at - mFirst < kBlockIds)) return;
    const uint64_t bit = at - mFirst;
    if (size == 0) {
        mWords[bit / 32] |= 1u << (bit % 32);
        return;
    }
    // A run is copied from its word on, cut at the block's end and its last whole word.
    const uint32_t word = static_cast<uint32_t>(bit / 32);
    for (uint32_t w = 0; w < size / 4 && word + w < kWords; ++w) mWords[word + w] = ReadWord(bytes + 4 * w);
}

bool DBBitmap::Load(HBPosition& position, uint64_t id) {
    const bool wasValid = mValid;
    Reset();
    mValid = wasValid;
    mFirst = BlockOf(id);
    mDirty = true;
    if (!position.IsValid()) return false;
    unsigned char bytes[kBlockBytes];
    uint32_t size = 0;
    bool found = false;
    // The entry at the first id is read on its own (the walk then goes on from its
    // place): an empty value there is a member.
    if (position.Get(HBSerialKey<9>(mFirst), bytes, size, kBlockBytes) == HBPosition::kValue) {
        found = true;
        if (size == 0) mWords[0] = 1;
        for (uint32_t w = 0; w < size / 4; ++w) mWords[w] = ReadWord(bytes + 4 * w);
    }
    if (!(found && size == kBlockBytes)) found = ReadOn(position, false) || found;
    mCursorWord = mCursorBit = 0;
    if (!found) return false;
    mDirty = false;
    mValid = true;
    return true;
}

bool DBBitmap::LoadFrom(HBPosition& position, uint64_t first) {
    Reset();
    mFirst = BlockOf(first);
    if (!position.IsValid()) return false;
    unsigned char bytes[kBlockBytes];
    uint32_t size = 0;
    bool found = false;
    if (position.Get(HBSerialKey<9>(mFirst), bytes, size, kBlockBytes) == HBPosition::kValue) {
        found = true;
        ApplyEntry(mFirst, bytes, size);
    }
    if (!(found && size == kBlockBytes)) found = ReadOn(position, !found) || found;
    mCursorWord = mCursorBit = 0;
    mDirty = false;  // as stored
    if (!found) return false;
    mValid = true;
    return true;
}

bool DBBitmap::ReadOn(HBPosition& position, bool seek) {
    // One binding of the file's lock for the rest of the block; a position the reader
    // cannot bind to walks on its own.
    HBBulkPosition reader;
    const bool bulk = reader.Grab(position);
    const bool found = ReadWith(bulk ? &reader : nullptr, &position, seek);
    if (bulk) reader.Release();
    return found;
}

bool DBBitmap::LoadFirst(HBBulkPosition& reader, Following* following) {
    Reset();
    if (following) following->mHave = false;
    const bool found = ReadWith(&reader, nullptr, true, following);
    mCursorWord = mCursorBit = 0;
    mDirty = false;  // as stored
    if (!found) return false;
    mValid = true;
    return true;
}

bool DBBitmap::LoadFirst(EntrySource& source, Following* following) {
    Reset();
    if (following) following->mHave = false;
    const bool found = ReadWith(nullptr, nullptr, true, following, &source);
    mCursorWord = mCursorBit = 0;
    mDirty = false;  // as stored
    if (!found) return false;
    mValid = true;
    return true;
}

bool DBBitmap::ReadWith(HBBulkPosition* reader, HBPosition* position, bool seek, Following* following,
                        EntrySource* source) {
    unsigned char own[kBlockBytes];
    unsigned char* bytes = following && following->mBytes ? following->mBytes : own;
    uint32_t size = 0;
    HBKey<HBAbstractKey::kMaxLength> key;
    HBSerialKey<9> last = LastRid();
    bool found = false;
    bool more = false;
    // The block's single-id entries while it is made of a few of them alone.
    int few = following ? 0 : -1;
    for (;;) {
        if (reader) {
            more = reader->GetNext(key, bytes, size, kBlockBytes);
        } else if (source) {
            more = source->Next(key, bytes, size, kBlockBytes);
        } else {
            size = 0;
            more = position->GetNext(key, bytes, size, kBlockBytes) != HBPosition::kNoEntry;
        }
        if (!more) break;
        if (!seek && key > last) {
            if (following) {
                following->mHave = EntryValue(key, following->mId);
                following->mSize = size;
            }
            break;
        }
        // A key that is no id is passed over: the ids after it stay readable.
        uint64_t at;
        if (!EntryValue(key, at) || at < mFirst) continue;
        if (seek) {
            // The block of the first id found is the one read; a whole block under its
            // first id is all of it, as Load reads it.
            mFirst = BlockOf(at);
            last = LastRid();
            seek = false;
            if (at == mFirst && size == kBlockBytes) {
                ApplyEntry(at, bytes, size);
                found = true;
                few = -1;
                break;
            }
        }
        found = true;
        ApplyEntry(at, bytes, size);
        if (few >= 0) {
            const uint64_t offset = at - mFirst;
            // Only ids of the block, each above the one before, as a well-formed list keeps them.
            if (size == 0 && few < Following::kFew && offset < kBlockIds &&
                (few == 0 || offset > following->mFew[few - 1]))
                following->mFew[few++] = static_cast<uint16_t>(offset);
            else
                few = -1;
        }
    }
    mLastBlock = !more;
    if (following) following->mFewCount = found ? few : -1;
    return found;
}

namespace {

// The entries a block is made of, in key order: key and run length in words (0: a
// single-id entry).
struct BlockEntry {
    uint64_t id;
    int words;
};

// The first word from w on that holds an id (kWords when none does): runs of empty words,
// most of a sparse block, passed eight at a time.
int NextHeldWord(const uint32_t* words, int w) {
    while (w + 8 <= DBBitmap::kWords) {
        uint64_t pairs[4];
        std::memcpy(pairs, words + w, sizeof pairs);
        if ((pairs[0] | pairs[1] | pairs[2] | pairs[3]) != 0) break;
        w += 8;
    }
    while (w < DBBitmap::kWords && words[w] == 0) ++w;
    return w;
}

int CanonicalEntries(const DBBitmap& block, BlockEntry* entries) {
    const uint32_t* words = block.mWords;
    int count = 0;
    int w = 0;
    while (w < DBBitmap::kWords) {
        if (words[w] == 0) {
            w = NextHeldWord(words, w + 1);
            continue;
        }
        int end = w + 1;  // one past the run's last non-zero word
        for (int next = end; next < DBBitmap::kWords && next - end < 4; ++next)
            if (words[next] != 0) end = next + 1;
        if (end - w == 1 && std::has_single_bit(words[w]))
            entries[count++] = {block.mFirst + 32u * w + static_cast<unsigned>(std::countr_zero(words[w])), 0};
        else
            entries[count++] = {block.mFirst + 32u * w, end - w};
        w = end;
    }
    return count;
}

// CanonicalEntries over a block whose ids lie in the held words alone.
int CanonicalEntriesIn(const DBBitmap& block, const DBBitmap::HeldWords& held, BlockEntry* entries) {
    const uint32_t* words = block.mWords;
    int count = 0;
    int from = -1, end = -1;  // the run being made: its first word and one past its last non-zero one
    auto close = [&] {
        if (end - from == 1 && std::has_single_bit(words[from]))
            entries[count++] = {block.mFirst + 32u * from + static_cast<unsigned>(std::countr_zero(words[from])), 0};
        else
            entries[count++] = {block.mFirst + 32u * from, end - from};
    };
    for (int half = 0; half < 2; ++half) {
        for (uint64_t bits = held.mBits[half]; bits != 0; bits &= bits - 1) {
            const int w = 64 * half + std::countr_zero(bits);
            if (w >= DBBitmap::kWords) break;
            if (words[w] == 0) continue;
            // Fewer than 4 zero words between them: the word goes on the run.
            if (from >= 0 && w - end < 4) {
                end = w + 1;
                continue;
            }
            if (from >= 0) close();
            from = w;
            end = w + 1;
        }
    }
    if (from >= 0) close();
    return count;
}

}  // namespace

void DBBitmap::HeldWords::MarkWords(int word, int count) {
    for (int w = std::max(word, 0); w < word + count && w < kWords; ++w) mBits[w / 64] |= uint64_t(1) << (w % 64);
}

bool DBBitmap::StoreFresh(HBBulkWriter& writer, const HBAbstractKey& list, bool* some) const {
    BlockEntry entries[kWords];
    const int count = CanonicalEntries(*this, entries);
    unsigned char bytes[kBlockBytes];
    HBKey<HBAbstractKey::kMaxLength> key{std::in_place, 0};
    if (some) *some = false;
    mDirty = false;
    for (int e = 0; e < count; ++e) {
        const int first = static_cast<int>((entries[e].id - mFirst) / 32);
        for (int i = 0; i < entries[e].words; ++i) WriteWord(bytes + 4 * i, mWords[first + i]);
        if (!key.Concat(list, HBSerialKey<9>(entries[e].id)) ||
            !writer.Put(key, bytes, static_cast<uint32_t>(entries[e].words) * 4))
            return false;
        if (some) *some = true;
    }
    return true;
}

bool DBBitmap::FreshEntries(
    const HBAbstractKey& list,
    const std::function<bool(const HBAbstractKey&, const unsigned char*, uint32_t)>& put) const {
    BlockEntry entries[kWords];
    const int count = CanonicalEntries(*this, entries);
    unsigned char bytes[kBlockBytes];
    HBKey<HBAbstractKey::kMaxLength> key{std::in_place, 0};
    mDirty = false;
    for (int e = 0; e < count; ++e) {
        const int first = static_cast<int>((entries[e].id - mFirst) / 32);
        for (int i = 0; i < entries[e].words; ++i) WriteWord(bytes + 4 * i, mWords[first + i]);
        if (!key.Concat(list, HBSerialKey<9>(entries[e].id)) ||
            !put(key, bytes, static_cast<uint32_t>(entries[e].words) * 4))
            return false;
    }
    return true;
}

void DBBitmap::Store(HBPosition& position, bool fresh) const {
    BlockEntry entries[kWords];
    const int count = CanonicalEntries(*this, entries);

    // Every stored entry of the block's range that is not one of these goes.
    std::vector<uint64_t> stale;
    if (!fresh) {
        HBKey<HBAbstractKey::kMaxLength> key;
        NullBlobProxy nothing;
        int e = 0;
        auto consider = [&](uint64_t id) {
            while (e < count && entries[e].id < id) ++e;
            if (e == count || entries[e].id != id) stale.push_back(id);
        };
        const HBSerialKey<9> last = LastRid();
        if (position.Get(HBSerialKey<9>(mFirst)) != HBPosition::kNoEntry) consider(mFirst);
        for (;;) {
            if (position.GetNext(key, nothing) == HBPosition::kNoEntry || key > last) break;
            // Keys that are no ids are not the block's to delete.
            uint64_t id;
            if (EntryValue(key, id) && id >= mFirst) consider(id);
        }
    }
    for (uint64_t id : stale) position.Delete(HBSerialKey<9>(id));
    unsigned char bytes[kBlockBytes];
    for (int e = 0; e < count; ++e) {
        const HBSerialKey<9> key(entries[e].id);
        if (entries[e].words == 0) {
            position.Put(key, nullptr, 0);
            continue;
        }
        const int first = static_cast<int>((entries[e].id - mFirst) / 32);
        for (int i = 0; i < entries[e].words; ++i) WriteWord(bytes + 4 * i, mWords[first + i]);
        position.Put(key, bytes, static_cast<uint32_t>(entries[e].words) * 4);
    }
    mDirty = false;
}

void DBBitmap::StoreOver(HBBulkWriter& writer, const Stored* stored, size_t count, const unsigned char* bytes,
                         const HeldWords* held) const {
    EditsOver(
        stored, count, bytes,
        [&writer](uint64_t id, const unsigned char* out, uint32_t size, bool remove) {
            if (remove)
                (void)writer.Delete(HBSerialKey<9>(id));
            else
                (void)writer.Put(HBSerialKey<9>(id), out, size);
        },
        held);
}

void DBBitmap::EditsOver(
    const Stored* stored, size_t count, const unsigned char* bytes,
    const std::function<void(uint64_t id, const unsigned char* bytes, uint32_t size, bool remove)>& edit,
    const HeldWords* held) const {
    BlockEntry entries[kWords];
    const int made = held ? CanonicalEntriesIn(*this, *held, entries) : CanonicalEntries(*this, entries);
    int e = 0;
    for (size_t s = 0; s < count; ++s) {
        while (e < made && entries[e].id < stored[s].mId) ++e;
        // The stale entries first, as Store deletes them before it puts.
        if (e == made || entries[e].id != stored[s].mId) edit(stored[s].mId, nullptr, 0, true);
    }
    unsigned char out[kBlockBytes];
    size_t s = 0;
    for (e = 0; e < made; ++e) {
        const int first = static_cast<int>((entries[e].id - mFirst) / 32);
        const uint32_t size = static_cast<uint32_t>(entries[e].words) * 4;
        for (int i = 0; i < entries[e].words; ++i) WriteWord(out + 4 * i, mWords[first + i]);
        while (s < count && stored[s].mId < entries[e].id) ++s;
        // A value stored with these very bytes stays as it is.
        if (s < count && stored[s].mId == entries[e].id && stored[s].mValue && stored[s].mSize == size &&
            (size == 0 || std::memcmp(bytes + stored[s].mOffset, out, size) == 0))
            continue;
        edit(entries[e].id, out, size, false);
    }
    mDirty = false;
}

void DBBitmap::Flush(HBPosition& position) const {
    if (mDirty && mValid) Store(position);
}

bool DBBitmap::Test(HBPosition& position, const HBAbstractKey& rid) {
    // The block as Load reads it, so that membership from storage never disagrees with a
    // block read, whatever the stored entries hold.
    uint64_t id;
    if (!RidValue(rid, id)) return false;
    DBBitmap block;
    return block.Load(position, id) && block.IsSet(id);
}

bool DBBitmap::Set(const HBAbstractKey& rid) {
    uint64_t id;
    return RidValue(rid, id) && Set(id);
}

bool DBBitmap::Set(uint64_t id) {
    if (!(id >= mFirst && id - mFirst < kBlockIds) || id == 0) return false;
    const uint64_t bit = id - mFirst;
    uint32_t& word = mWords[bit / 32];
    const uint32_t mask = 1u << (bit % 32);
    if (word & mask) return false;
    word |= mask;
    mDirty = true;
    return true;
}

bool DBBitmap::Clear(uint64_t id) {
    if (!(id >= mFirst && id - mFirst < kBlockIds)) return false;
    const uint64_t bit = id - mFirst;
    uint32_t& word = mWords[bit / 32];
    const uint32_t mask = 1u << (bit % 32);
    if (!(word & mask)) return false;
    word &= ~mask;
    mDirty = true;
    return true;
}

bool DBBitmap::IsSet(uint64_t id) const {
    if (!(id >= mFirst && id - mFirst < kBlockIds)) return false;
    const uint64_t bit = id - mFirst;
    return (mWords[bit / 32] >> (bit % 32)) & 1u;
}

uint32_t DBBitmap::SetBits(HBSerialKey<9>& rid, long long& left, bool tally) {
    uint64_t id;
    if (!RidValue(rid, id)) {
        left = 0;
        return 0;
    }
    const uint32_t set = SetBits(id, left, tally);
    rid = HBSerialKey<9>(id);
    return set;
}

uint32_t DBBitmap::SetBits(uint64_t& id, long long& left, bool tally) {
    if (left <= 0 || !(id >= mFirst && id - mFirst < kBlockIds)) return 0;
    const uint64_t from = id - mFirst;
    const uint64_t room = kBlockIds - from;
    const uint64_t covered = static_cast<uint64_t>(left) < room ? static_cast<uint64_t>(left) : room;
    const uint64_t to = from + covered - 1;
    uint32_t added = 0;
    for (uint64_t w = from / 32; w <= to / 32; ++w) {
        const int lo = w == from / 32 ? static_cast<int>(from % 32) : 0;
        const int hi = w == to / 32 ? static_cast<int>(to % 32) : 31;
        const uint32_t mask = BitRange(lo, hi);
        added += static_cast<uint32_t>(std::popcount(mask & ~mWords[w]));
        mWords[w] |= mask;
    }
    if (added != 0 || !tally) mDirty = true;
    left -= static_cast<long long>(covered);
    id = mFirst + kBlockIds;
    return tally ? added : 0;
}

void DBBitmap::CursorAt(uint64_t id) {
    const uint64_t bit = id - mFirst;
    mCursorWord = static_cast<int16_t>(bit / 32);
    mCursorBit = static_cast<int16_t>(bit % 32);
}

namespace {

// The first word from w on that holds a bit (count when none): eight clear words are passed
// over at a time, as sparse blocks are mostly clear.
int NextSetWord(const uint32_t* words, int w, int count) {
    while (w + 8 <= count && (words[w] | words[w + 1] | words[w + 2] | words[w + 3] | words[w + 4] | words[w + 5] |
                               words[w + 6] | words[w + 7]) == 0)
        w += 8;
    while (w < count && words[w] == 0) ++w;
    return w;
}

// The last word from w back that holds a bit (-1 when none).
int PrevSetWord(const uint32_t* words, int w) {
    while (w >= 7 && (words[w] | words[w - 1] | words[w - 2] | words[w - 3] | words[w - 4] | words[w - 5] |
                      words[w - 6] | words[w - 7]) == 0)
        w -= 8;
    while (w >= 0 && words[w] == 0) --w;
    return w;
}

}  // namespace

bool DBBitmap::NextRid(uint64_t& id) {
    if (mCursorWord < 0) mCursorWord = 0, mCursorBit = -1;
    int w = mCursorWord, b = mCursorBit;
    if (b >= 31) ++w, b = -1;
    if (w < kWords) {
        uint32_t above = b < 0 ? mWords[w] : mWords[w] & ~BitRange(0, b);
        if (above == 0) {
            w = NextSetWord(mWords, w + 1, kWords);
            if (w < kWords) above = mWords[w];
        }
        if (above != 0) {
            mCursorWord = static_cast<int16_t>(w);
            mCursorBit = static_cast<int16_t>(std::countr_zero(above));
            id = mFirst + 32u * w + static_cast<unsigned>(mCursorBit);
            return true;
        }
    }
    mCursorWord = kWords, mCursorBit = -1;
    return false;
}

bool DBBitmap::PrevRid(uint64_t& id) {
    if (mCursorWord >= kWords) mCursorWord = kWords - 1, mCursorBit = 32;
    int w = mCursorWord, b = mCursorBit;
    if (b <= 0) --w, b = 32;
    if (w >= 0) {
        uint32_t below = b >= 32 ? mWords[w] : mWords[w] & BitRange(0, b - 1);
        if (below == 0) {
            w = PrevSetWord(mWords, w - 1);
            if (w >= 0) below = mWords[w];
        }
        if (below != 0) {
            mCursorWord = static_cast<int16_t>(w);
            mCursorBit = static_cast<int16_t>(31 - std::countl_zero(below));
            id = mFirst + 32u * w + static_cast<unsigned>(mCursorBit);
            return true;
        }
    }
    mCursorWord = -1, mCursorBit = 32;
    return false;
}

bool DBBitmap::NextRid(HBSerialKey<9>& rid) {
    uint64_t id;
    if (!NextRid(id)) return false;
    rid = HBSerialKey<9>(id);
    return true;
}

bool DBBitmap::PrevRid(HBSerialKey<9>& rid) {
    uint64_t id;
    if (!PrevRid(id)) return false;
    rid = HBSerialKey<9>(id);
    return true;
}

bool DBBitmap::GetRowOffset(DBRow& row) const {
    uint64_t id;
    if (!RidValue(row.mKey, id) || !(id >= mFirst && id - mFirst < kBlockIds)) return false;
    const uint64_t bit = id - mFirst;
    long long sum = 0;
    for (uint64_t w = 0; w < bit / 32; ++w) sum += std::popcount(mWords[w]);
    sum += std::popcount(mWords[bit / 32] & BitRange(0, static_cast<int>(bit % 32)));
    row.mOffset += sum;
    return IsSet(id);
}

long long DBBitmap::Count() const { return CountWords(mWords, nullptr, kPlain); }

long long DBBitmap::CountUpTo(long long limit) const {
    long long sum = 0;
    for (uint32_t word : mWords)
        if ((sum += std::popcount(word)) >= limit) break;
    return sum;
}

long long DBBitmap::Unite(const DBBitmap& other) {
    const long long added = CountWords(other.mWords, mWords, kNotIn);
    for (int w = 0; w < kWords; ++w) mWords[w] |= other.mWords[w];
    if (added != 0) mDirty = true;
    return added;
}

long long DBBitmap::Intersect(const DBBitmap& other) {
    const long long removed = CountWords(mWords, other.mWords, kNotIn);
    for (int w = 0; w < kWords; ++w) mWords[w] &= other.mWords[w];
    if (removed != 0) mDirty = true;
    return removed;
}

long long DBBitmap::Subtract(const DBBitmap& other) {
    const long long removed = CountWords(mWords, other.mWords, kBoth);
    for (int w = 0; w < kWords; ++w) mWords[w] &= ~other.mWords[w];
    if (removed != 0) mDirty = true;
    return removed;
}

long long DBBitmap::Overlap(const DBBitmap& other) const { return CountWords(mWords, other.mWords, kBoth); }

bool DBBitmap::IsEmpty() const {
    // The block is read whole either way: compared with an empty one, many words at a time.
    static constexpr uint32_t kNoIds[kWords] = {};
    return std::memcmp(mWords, kNoIds, sizeof mWords) == 0;
}

}  // namespace Quarn
