// Big values: values longer than one entry holds, stored as a node of chunks.

#include <cstring>
#include <memory>
#include <new>

#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBBigValue.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Runtime/BlobProxy.h"

namespace Quarn {

namespace HBBigValue {

// The largest chunk for the position's file, or for the engine's temp file when the position has
// none. Zero means no file at all, and both Read and PutBig give up on it.
uint32_t ChunkLimit(const HBPosition& position) {
    HBFile* file = position.GetFilePtr();
    if (!file && HBEngine::sEngine) file = HBEngine::sEngine->mTempFile.get();
    return file ? HBPosition::BigValueThreshold(*file) : 0;
}

// Walks the sub-keys behind the count byte. A zero length byte is a marker and takes two bytes in
// all, so for the bytes 2, 0, 1 the walk steps from 1 to 3 and answers true.
bool EndsWithMarker(const HBAbstractKey& key) {
    const unsigned char* k = key.Bytes();
    const unsigned length = k[0];
    bool marker = false;
    for (unsigned at = 1; at <= length;) {
        marker = k[at] == 0;
        at += marker ? 2u : 1u + k[at];
    }
    return marker;
}

Outcome ReadHeader(HBPosition& node, Header& header) {
    header = Header{};
    // One byte more than the longest header, so that a longer value shows as a size over 12.
    unsigned char bytes[13];
    BlobProxy proxy(bytes, sizeof bytes);
    const int found = node.Get(KBegin, proxy, true);
    if (found == HBPosition::kNoEntry) return Outcome::kNoHeader;
    const uint32_t size = proxy.GetPosition();
    if (found != HBPosition::kValue || size == 0 || size > 12 || size % 4 != 0) return Outcome::kDamaged;
    uint32_t words[3] = {0, 0, 0};
    // Words are stored high byte first: 00 00 4E 20 gives 20000. Words that are absent stay 0, and
    // mItems then falls back to the length.
    for (uint32_t i = 0; i < size; ++i) words[i / 4] = words[i / 4] << 8 | bytes[i];
    header.mLength = words[0];
    header.mItems = words[1] ? words[1] : words[0];
    header.mFlags = words[2];
    header.mWords = size / 4;
    return Outcome::kSound;
}

// Steps to the next entry and demands that it is chunk number serial. Here kNoHeader means the
// entries have run out; a gap in the serials, a foreign key, a nested node or an overlong chunk is
// kDamaged.
Outcome NextChunk(HBPosition& node, uint64_t serial, BlobProxy& chunk, uint32_t limit, uint32_t& length) {
    HBKey<255> key;
    chunk.SetPosition(0);
    const int found = node.GetNext(key, chunk);
    if (found == HBPosition::kNoEntry) return Outcome::kNoHeader;
    length = chunk.GetPosition();
    if (found != HBPosition::kValue || length > limit) return Outcome::kDamaged;
    const HBSerialKey<11> expected(serial);
    return !expected.IsEmpty() && key == expected ? Outcome::kSound : Outcome::kDamaged;
}

Outcome Read(const HBPosition& from, const HBAbstractKey& key, BlobProxy& data, Header& header) {
    HBPosition node;
    if (!node.GetAnchor(from, key)) return Outcome::kNoHeader;
    const Outcome headed = ReadHeader(node, header);
    if (headed != Outcome::kSound) return headed;
    const uint32_t limit = ChunkLimit(node);
    // The spare byte lets NextChunk see a chunk longer than the limit.
    std::unique_ptr<unsigned char[]> scratch(new (std::nothrow) unsigned char[limit + 1u]);
    if (!scratch || limit == 0) return Outcome::kDamaged;
    BlobProxy chunk(scratch.get(), limit + 1u);

    const uint32_t start = data.GetPosition(), startSize = data.GetSize();
    // Only the second pass has touched the sink, so only then are its size and position put back.
    auto damaged = [&](int pass) {
        if (pass == 1) {
            if (data.GetSize() != startSize) data.SetSize(startSize);
            data.SetPosition(start);
        }
        return Outcome::kDamaged;
    };
    // First the chunks are checked against the header, so that the sink grows once, by
    // a length the stored chunks bear out; then they are copied.
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            // Stands on the header again, so that the next step yields chunk 1, as ReadHeader left
            // it for the first pass.
            if (node.Get(KBegin) != HBPosition::kValue) return damaged(pass);
            data.Reserve(header.mLength);  // a caller's smaller buffer takes what fits
        }
        uint64_t total = 0;
        for (uint64_t serial = 1;; ++serial) {
            uint32_t length = 0;
            const Outcome step = NextChunk(node, serial, chunk, limit, length);
            if (step == Outcome::kNoHeader) break;
            // The 64-bit total keeps the sum from wrapping before it is compared with the 32-bit
            // length.
            if (step == Outcome::kDamaged || total + length > header.mLength) return damaged(pass);
            if (pass == 1) data.Write(scratch.get(), length);
            total += length;
        }
        // Chunks missing at the tail leave no gap in the serials; only the sum shows them.
        if (total != header.mLength) return damaged(pass);
    }
    return Outcome::kSound;
}

// Saves the key's present value so that Restore can put it back. An entry that cannot be read
// whole, or for which memory runs out, is not kept.
void Keeper::Take(HBPosition& position, const HBAbstractKey& key) {
    mKept = false;
    mBytes.clear();
    try {
        StringProxy<char> proxy(mBytes);
        const int found = position.Get(key, proxy, true);
        if (found == HBPosition::kValue) {
            mKept = true;
            mBig = false;
        } else if (found == HBPosition::kNode) {
            Header header;
            // The size is compared as well, because Read lets a sink that did not grow take only
            // what fits.
            mKept = Read(position, key, proxy, header) == Outcome::kSound && mBytes.size() == header.mLength;
            mBig = true;
        }
    } catch (const std::bad_alloc&) {
        mKept = false;
    }
    // Swapping with an empty string gives the memory back, which clear() need not do.
    if (!mKept) std::string().swap(mBytes);
}

void Keeper::Restore(HBPosition& position, const HBAbstractKey& key) {
    // Deleting comes first, to remove whatever the failed store left; with nothing kept, the key
    // ends up absent.
    position.Delete(key);
    if (!mKept) return;
    BlobProxy proxy(mBytes.data(), static_cast<uint32_t>(mBytes.size()));
    position.Put(key, proxy, mBig);
}

}  // namespace HBBigValue

// Answers kNode for a sound value. A missing and a damaged one both give kNoEntry.
int HBPosition::GetBig(const HBAbstractKey& key, BlobProxy& data) {
    HBBigValue::Header header;
    return HBBigValue::Read(*this, key, data, header) == HBBigValue::Outcome::kSound ? kNode : kNoEntry;
}

bool HBPosition::PutBig(const HBAbstractKey& key, BlobProxy& data, uint32_t length) {
    if (!IsLocal()) return false;
    // A key that names a node to make carries no value.
    if (HBBigValue::EndsWithMarker(key)) return PutNode(key) || Get(key) == kNode;
    const uint32_t limit = HBBigValue::ChunkLimit(*this);
    const uint32_t start = data.GetPosition();
    // Size is compared with start first, so the unsigned subtraction cannot wrap.
    if (limit == 0 || data.GetSize() < start || data.GetSize() - start < length) return false;

    HBBigValue::Keeper old;
    // Must come before PutAnchor, while the old value can still be read.
    old.Take(*this, key);
    // The header goes last: a value cut short by a crash has none and never reads as whole.
    HBPosition node;
    bool stored = node.PutAnchor(*this, key);
    // With a limit of 3000, 20000 bytes become six chunks of 3000 and one of 2000, under serials 1
    // to 7. A length of 0 stores no chunk, just a header of zero, which Read accepts.
    for (uint32_t done = 0, serial = 1; stored && done < length; ++serial) {
        const uint32_t size = length - done < limit ? length - done : limit;
        stored = data.SetPosition(start + done) && node.Put(HBSerialKey<11>(serial), data, false, size);
        done += size;
    }
    if (stored) {
        const unsigned char header[4] = {static_cast<unsigned char>(length >> 24), static_cast<unsigned char>(length >> 16),
                                         static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)};
        stored = node.Put(KBegin, header, sizeof header);
    }
    // The node lets go of its place before Restore may delete it.
    node.Disassociate();
    if (stored) {
        data.SetPosition(start + length);
        return true;
    }
    // Nothing half-written stays: the chunks go, and a value that was there comes back.
    old.Restore(*this, key);
    // On failure the caller's data stands where it began; on success it stands just past the
    // stored bytes.
    data.SetPosition(start);
    return false;
}

}  // namespace Quarn
