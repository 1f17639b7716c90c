#pragma once
// Record ids held in memory: containers of the ids that share their high bits (id >> 16),
// each as a sorted array of low halves (up to 4096 ids), a bitmap of 65536 bits, or runs of
// consecutive ids, whichever is smallest. Union, intersection and difference go container
// by container, and the stored list form (blocks of 3968 ids) is read and written block by
// block, so a list built in memory is written once when it must be stored.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Quarn {

class DBBitmap;

class DBMemoryRids {
public:
    enum Kind : uint8_t { kArray, kBitmap, kRun };
    static constexpr uint32_t kArrayMost = 4096;  // an array of more is bigger than a bitmap
    static constexpr int kBitmapWords = 1024;

    struct Container {
        uint64_t high = 0;
        Kind kind = kArray;
        uint32_t card = 0;
        // Array: the low halves in order. Runs: pairs of first low half and length - 1.
        std::vector<uint16_t> values;
        std::unique_ptr<uint64_t[]> bits;  // bitmap: bit k of word w is low half 64·w + k

        Container() = default;
        Container(Container&&) noexcept = default;
        Container& operator=(Container&&) noexcept = default;
        Container Clone() const;
        size_t Bytes() const;
    };

    DBMemoryRids() : mChanges(NewEpoch()) {}
    DBMemoryRids(DBMemoryRids&& other) noexcept;
    DBMemoryRids& operator=(DBMemoryRids&& other) noexcept;
    DBMemoryRids(const DBMemoryRids&) = delete;
    DBMemoryRids& operator=(const DBMemoryRids&) = delete;
    DBMemoryRids Clone() const;

    // True when the id was newly added (removed).
    bool Add(uint64_t id);
    bool Remove(uint64_t id);
    bool Contains(uint64_t id) const;
    // Adds the ids first .. first + count - 1; answers the number newly added.
    uint64_t AddRange(uint64_t first, uint64_t count);
    uint64_t Count() const { return mCount; }
    bool IsEmpty() const { return mCount == 0; }
    void Clear();
    // Memory held by the ids, for a budget.
    size_t Bytes() const { return mBytes; }

    // The smallest id at or after from; the greatest at or before upTo.
    bool NextFrom(uint64_t from, uint64_t& id) const;
    bool PrevUpTo(uint64_t upTo, uint64_t& id) const;
    // The number of ids up to and including id.
    uint64_t Rank(uint64_t id) const;
    // The n-th id in order (1-based); false past the last.
    bool Select(uint64_t n, uint64_t& id) const;

    // Stored-form blocks: the block that holds first (its first id), filled with its ids;
    // true when it holds any. The first block with ids from first on, the last one whose
    // first id is below before.
    bool FillBlock(uint64_t first, DBBitmap& block) const;
    bool NextBlockFrom(uint64_t first, uint64_t& blockFirst) const;
    bool PrevBlockBefore(uint64_t before, uint64_t& blockFirst) const;
    // Adds a block's ids.
    void AddBlock(const DBBitmap& block);

    // Adds blocks given in id order, each above every id held, a container at a time.
    class Appender {
    public:
        explicit Appender(DBMemoryRids& rids) : mRids(rids) {}
        Appender(const Appender&) = delete;
        Appender& operator=(const Appender&) = delete;
        ~Appender() { Finish(); }
        void Add(const DBBitmap& block);
        // The container being gathered joins the ids.
        void Finish();

    private:
        // The container's bits from the low halves gathered so far.
        void ToWords();

        DBMemoryRids& mRids;
        // A container's ids go into mLows, in order, while they fit an array; past that,
        // or when one comes out of order, into the bits of mWords.
        std::vector<uint16_t> mLows;
        std::unique_ptr<uint64_t[]> mWords;
        uint64_t mHigh = 0;
        bool mAny = false;
        bool mSparse = false;
    };

    // out becomes a ∪ b, a ∩ b or a − b (out is neither operand).
    static void Or(const DBMemoryRids& a, const DBMemoryRids& b, DBMemoryRids& out);
    static void And(const DBMemoryRids& a, const DBMemoryRids& b, DBMemoryRids& out);
    static void AndNot(const DBMemoryRids& a, const DBMemoryRids& b, DBMemoryRids& out);

    const std::vector<Container>& Containers() const { return mContainers; }

    // Moves on every change, from an epoch of its own for each object and each content
    // moved in (2^32 changes apart), so that no value comes back: a walk that kept a
    // place checks it is still good.
    uint64_t Changes() const { return mChanges; }

    // A place in a walk of the ids in order: the walk stands at low half `low` of container
    // `container`, with `index` the array value or run at or after it. Good while Changes()
    // stands where it stood when the place was made.
    struct Place {
        size_t container = 0;
        uint32_t index = 0;
        uint32_t low = 0;
    };
    // The place of the first id at or after id.
    Place Seek(uint64_t id) const;
    // The ids of the first stored-form block holding an id at or after place, written to
    // offsets as their distances from the block's first id, blockFirst; count becomes their
    // number (never 0) and place stands after the block. False, place at the end, when no
    // id is left. The walk must not stand inside that block past its first id held.
    bool NextBlockIds(Place& place, uint64_t& blockFirst, uint16_t* offsets, uint32_t& count) const;

    // Appends a whole container above every held one (card > 0), as the algebra and the
    // block reader build their results.
    void Append(Container&& c);

private:
    // The index of the container of high, or where it would go.
    size_t Find(uint64_t high) const;
    Container& Make(size_t at, uint64_t high);
    void Drop(size_t at);
    // Runs become an array or a bitmap, for edits of single ids.
    static void Unrun(Container& c);
    void Resized(size_t before, const Container& c) { mBytes = mBytes - before + c.Bytes(); }

    static uint64_t NewEpoch();
    void Changed() { ++mChanges; }

    std::vector<Container> mContainers;
    uint64_t mChanges;
    uint64_t mCount = 0;
    size_t mBytes = 0;
};

}  // namespace Quarn
