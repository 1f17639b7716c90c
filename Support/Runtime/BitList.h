#pragma once
// A sparse set of 32-bit numbers (page numbers, mostly) kept as bits in chunks of 8192,
// allocating only the chunks that hold members.

#include <cstdint>
#include <memory>
#include <vector>

namespace Quarn {

struct BitChunk {
    static constexpr uint32_t kBits = 8192;
    static constexpr uint32_t kWords = kBits / 32;

    explicit BitChunk(uint32_t n) { Reset(n); }
    // Empties the chunk and moves it to cover n.
    void Reset(uint32_t n);
    bool Covers(uint32_t n) const { return n - mBase < kBits; }

    // Lowest or highest member at or above / at or below the given bit index (0..8191);
    // false when there is none. They leave the scan cursor on the member found.
    bool FindFrom(int bit, uint32_t& n);
    bool FindDownFrom(int bit, uint32_t& n);

    uint32_t mBase = 0;   // first number of the chunk, a multiple of 8192
    uint32_t mCount = 0;  // bits set
    uint32_t mWords[kWords];
    int16_t mWordIndex = 0;  // scan cursor: word of the last member found
    int16_t mBitIndex = -1;  // scan cursor: bit of the last member found
};

class BitList {
public:
    BitList() = default;
    BitList(const BitList& other) { *this = other; }
    BitList(BitList&&) noexcept = default;
    BitList& operator=(const BitList& other);
    BitList& operator=(BitList&&) noexcept = default;
    ~BitList() = default;

    // True when n was not a member before.
    bool Add(uint32_t n);
    // True when n was a member. A chunk left empty is dropped (kept as the spare if none).
    bool Remove(uint32_t n);
    bool IsSet(uint32_t n) const;
    uint64_t GetCount() const;
    // Drops every chunk; the spare stays for reuse.
    void Clear() { mChunks.clear(); }

    bool GetBegin(uint32_t& n);
    bool GetEnd(uint32_t& n);
    // Smallest member greater than after / largest member smaller than before.
    bool GetNext(uint32_t after, uint32_t& n);
    bool GetPrev(uint32_t before, uint32_t& n);

    // The chunk covering n, made (from the spare when there is one) when none does.
    BitChunk* GetChunk(uint32_t n);

    // Same chunks with the same bits (lists that differ only in spares compare equal).
    bool operator==(const BitList& other) const;

    size_t ChunkCount() const { return mChunks.size(); }

private:
    // Index of the first chunk whose base is greater than or equal to n's chunk base.
    size_t LowerBound(uint32_t n) const;

    std::vector<std::unique_ptr<BitChunk>> mChunks;  // sorted by base, none empty
    std::unique_ptr<BitChunk> mSpare;
};

}  // namespace Quarn
