#include "Support/Runtime/BitList.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace Quarn {

void BitChunk::Reset(uint32_t n) {
    mBase = n & ~(kBits - 1);
    mCount = 0;
    std::memset(mWords, 0, sizeof mWords);
    mWordIndex = 0;
    mBitIndex = -1;
}

bool BitChunk::FindFrom(int bit, uint32_t& n) {
    if (mCount == 0 || bit >= int(kBits)) return false;
    int w = bit >> 5;
    uint32_t word = mWords[w] & (~0u << (bit & 31));
    while (word == 0) {
        if (++w == int(kWords)) return false;
        word = mWords[w];
    }
    mWordIndex = int16_t(w);
    mBitIndex = int16_t(std::countr_zero(word));
    n = mBase + uint32_t(w) * 32 + uint32_t(mBitIndex);
    return true;
}

bool BitChunk::FindDownFrom(int bit, uint32_t& n) {
    if (mCount == 0 || bit < 0) return false;
    int w = bit >> 5;
    uint32_t word = mWords[w] & (~0u >> (31 - (bit & 31)));
    while (word == 0) {
        if (--w < 0) return false;
        word = mWords[w];
    }
    mWordIndex = int16_t(w);
    mBitIndex = int16_t(31 - std::countl_zero(word));
    n = mBase + uint32_t(w) * 32 + uint32_t(mBitIndex);
    return true;
}

BitList& BitList::operator=(const BitList& other) {
    if (this == &other) return *this;
    Clear();
    mChunks.reserve(other.mChunks.size());
    for (const auto& c : other.mChunks) mChunks.push_back(std::make_unique<BitChunk>(*c));
    return *this;
}

size_t BitList::LowerBound(uint32_t n) const {
    uint32_t base = n & ~(BitChunk::kBits - 1);
    auto it = std::lower_bound(mChunks.begin(), mChunks.end(), base,
                               [](const std::unique_ptr<BitChunk>& c, uint32_t b) { return c->mBase < b; });
    return size_t(it - mChunks.begin());
}

BitChunk* BitList::GetChunk(uint32_t n) {
    size_t i = LowerBound(n);
    if (i < mChunks.size() && mChunks[i]->Covers(n)) return mChunks[i].get();
    std::unique_ptr<BitChunk> chunk;
    if (mSpare) {
        chunk = std::move(mSpare);
        chunk->Reset(n);
    } else {
        chunk = std::make_unique<BitChunk>(n);
    }
    return mChunks.insert(mChunks.begin() + ptrdiff_t(i), std::move(chunk))->get();
}

bool BitList::Add(uint32_t n) {
    BitChunk* c = GetChunk(n);
    uint32_t bit = n - c->mBase;
    uint32_t mask = 1u << (bit & 31);
    uint32_t& word = c->mWords[bit >> 5];
    if (word & mask) return false;
    word |= mask;
    ++c->mCount;
    return true;
}

bool BitList::Remove(uint32_t n) {
    size_t i = LowerBound(n);
    if (i == mChunks.size() || !mChunks[i]->Covers(n)) return false;
    BitChunk* c = mChunks[i].get();
    uint32_t bit = n - c->mBase;
    uint32_t mask = 1u << (bit & 31);
    uint32_t& word = c->mWords[bit >> 5];
    if (!(word & mask)) return false;
    word &= ~mask;
    if (--c->mCount == 0) {
        if (!mSpare) mSpare = std::move(mChunks[i]);
        mChunks.erase(mChunks.begin() + ptrdiff_t(i));
    }
    return true;
}

bool BitList::IsSet(uint32_t n) const {
    size_t i = LowerBound(n);
    if (i == mChunks.size() || !mChunks[i]->Covers(n)) return false;
    uint32_t bit = n - mChunks[i]->mBase;
    return (mChunks[i]->mWords[bit >> 5] >> (bit & 31)) & 1;
}

uint64_t BitList::GetCount() const {
    uint64_t total = 0;
    for (const auto& c : mChunks) total += c->mCount;
    return total;
}

bool BitList::GetBegin(uint32_t& n) {
    for (auto& c : mChunks)
        if (c->FindFrom(0, n)) return true;
    return false;
}

bool BitList::GetEnd(uint32_t& n) {
    for (size_t i = mChunks.size(); i-- > 0;)
        if (mChunks[i]->FindDownFrom(int(BitChunk::kBits) - 1, n)) return true;
    return false;
}

bool BitList::GetNext(uint32_t after, uint32_t& n) {
    size_t i = LowerBound(after);
    if (i < mChunks.size() && mChunks[i]->Covers(after)) {
        if (mChunks[i]->FindFrom(int(after - mChunks[i]->mBase) + 1, n)) return true;
        ++i;
    }
    for (; i < mChunks.size(); ++i)
        if (mChunks[i]->FindFrom(0, n)) return true;
    return false;
}

bool BitList::GetPrev(uint32_t before, uint32_t& n) {
    size_t i = LowerBound(before);
    if (i < mChunks.size() && mChunks[i]->Covers(before) &&
        mChunks[i]->FindDownFrom(int(before - mChunks[i]->mBase) - 1, n))
        return true;
    while (i-- > 0)
        if (mChunks[i]->FindDownFrom(int(BitChunk::kBits) - 1, n)) return true;
    return false;
}

bool BitList::operator==(const BitList& other) const {
    if (mChunks.size() != other.mChunks.size()) return false;
    for (size_t i = 0; i < mChunks.size(); ++i) {
        const BitChunk& a = *mChunks[i];
        const BitChunk& b = *other.mChunks[i];
        if (a.mBase != b.mBase || std::memcmp(a.mWords, b.mWords, sizeof a.mWords) != 0) return false;
    }
    return true;
}

}  // namespace Quarn
