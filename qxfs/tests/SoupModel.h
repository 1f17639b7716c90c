/*
 * Runs a real stream and a simple prediction of it side by side and stops at the first point where
 * they differ. SoupRun holds both: the stream under test, and the size, position and bytes it
 * ought to show. Each step decodes one operation from a ByteSource, applies it to both sides and
 * compares the results, after which CheckState compares position, length and end. ModelCount
 * carries the size rules and must run before the model's bytes are set or its position moves,
 * since a write may first grow the model. Caller memory is compared once, after the last step.
 */
#pragma once
// A model of the in-memory byte soups and the basic stream over them: sparse pages of bytes
// (a vector each) with the soups' size rules. A byte string drives a run: every step takes
// its operation and arguments from the bytes, does it on the real stream and on the model,
// and compares results, positions, sizes and the bytes read. Shared by the model tests and
// the qxfs_ops fuzz target.
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qxfs/ByteSoups.h"
#include "qxfs/CBasicStream.h"
#include "qxfs/QXFS.h"
#include "qxfs/QXFSHandles.h"

namespace qxfs_model {

enum class SoupKind { kMalloc, kChunky, kByteRange, kMemory, kMemoryFS, kMemoryFSPrivate };
// Lists the kinds for loops over them. A new kind must be added here, in SoupKindName and in the
// SoupRun constructor.
inline constexpr SoupKind kAllSoupKinds[] = {SoupKind::kMalloc, SoupKind::kChunky,   SoupKind::kByteRange,
                                             SoupKind::kMemory, SoupKind::kMemoryFS, SoupKind::kMemoryFSPrivate};

inline const char* SoupKindName(SoupKind kind) {
    switch (kind) {
    case SoupKind::kMalloc: return "malloc";
    case SoupKind::kChunky: return "chunky";
    case SoupKind::kByteRange: return "byte range";
    case SoupKind::kMemory: return "memory";
    case SoupKind::kMemoryFS: return "memory file";
    case SoupKind::kMemoryFSPrivate: return "private memory file";
    }
    return "?";
}

// The operation bytes, read in order; zeros once they run out.
class ByteSource {
public:
    // Keeps the pointer and copies nothing, so the bytes must outlive the source.
    ByteSource(const uint8_t* data, size_t size) : fData(data), fSize(size) {}
    bool More() const { return fAt < fSize; }
    uint8_t Byte() { return fAt < fSize ? fData[fAt++] : 0; }
    // The first byte read is the highest: 01 02 gives 258. If the input ends after 01, the missing
    // byte counts as zero and the result is 256.
    uint32_t Number(int bytes) {
        uint32_t value = 0;
        for (int i = 0; i < bytes; ++i)
            value = value << 8 | Byte();
        return value;
    }

private:
    const uint8_t* fData;
    size_t fSize;
    size_t fAt = 0;
};

// Bytes at any offset: pages never written are zeros; for a malloc soup a byte may also be
// unknown (not initialised).
class SparseBytes {
public:
    static constexpr long long kPage = 4096;

    // The offset must not be negative, as the remainder would then be a negative index. ModelCount
    // gives 0 bytes for such offsets, so no caller gets here with one.
    void Set(long long at, uint8_t byte) {
        Page& page = fPages[at / kPage];
        page.bytes[at % kPage] = byte;
        page.known[at % kPage] = 1;
    }
    // Whether the byte is known, and its value in `byte`.
    bool Get(long long at, uint8_t& byte) const {
        // Looks up without inserting, so reading far-off offsets adds no pages.
        auto found = fPages.find(at / kPage);
        if (found == fPages.end()) {
            byte = 0;
            return fZeroFill;
        }
        byte = found->second.bytes[at % kPage];
        return found->second.known[at % kPage] != 0;
    }
    // Forgets [from, to): zeros or unknown bytes, as the soup's new bytes are.
    void Forget(long long from, long long to) {
        // Starts at the page that holds `from` and visits only pages that exist. Forget(5000,
        // 9000) touches page 1 from byte 904 on and page 2 up to byte 807.
        for (auto it = fPages.lower_bound(from / kPage); it != fPages.end() && it->first * kPage < to;) {
            long long start = it->first * kPage;
            for (long long i = 0; i < kPage; ++i)
                if (start + i >= from && start + i < to) {
                    it->second.bytes[i] = 0;
                    it->second.known[i] = fZeroFill;
                }
            ++it;
        }
        // With zero fill no page is added, which keeps a resize to the far end of the chunky soup
        // cheap.
        if (!fZeroFill)
            for (long long p = from / kPage; p * kPage < to; ++p)
                if (!fPages.count(p))
                    fPages.emplace(p, Page());
    }
    void SetZeroFill(bool zeroFill) { fZeroFill = zeroFill; }

private:
    struct Page {
        // Both vectors start as zeros, so a byte of a new page is unknown until it is set.
        std::vector<uint8_t> bytes = std::vector<uint8_t>(kPage);
        std::vector<uint8_t> known = std::vector<uint8_t>(kPage);
    };
    std::map<long long, Page> fPages;
    bool fZeroFill = true;
};

// A deleter that gives back one reference; the object itself goes only when no one else holds it.
class ReleaseObject {
public:
    void operator()(qxfs_imp::QXFSObject* object) const {
        if (object)
            object->Release();
    }
};

// One run: the stream under test, its soup, and the model. Call qxfs_startup first.
class SoupRun {
public:
    // Each case sets the size to what the real soup should report and puts the model into the
    // matching first state.
    explicit SoupRun(SoupKind kind) : fKind(kind) {
        using namespace qxfs_imp;
        switch (kind) {
        case SoupKind::kMalloc:
            fSize = 100;
            // Must come before Forget, which marks bytes as known or unknown by this flag. The 100
            // bytes from malloc have no defined value, so they are not compared until written.
            fModel.SetZeroFill(false);
            fModel.Forget(0, fSize);
            Attach(CMallocSoup::Create(fSize));
            break;
        case SoupKind::kChunky:
            fSize = 5000;
            Attach(CChunkySoup::Create(fSize));
            break;
        case SoupKind::kByteRange:
            // A window of 3000 bytes from 1000 into 3500 bytes of caller memory: its last
            // 500 bytes are outside the parent.
            fCaller.assign(3500, 0);
            fSize = 3000;
            fStart = 1000;
            fParentSize = 3500;
            // Only the 2500 bytes that the parent really has are set.
            for (long long i = 0; i < fParentSize - fStart; ++i)
                fModel.Set(i, 0);
            {
                CMemorySoup* parent = CMemorySoup::Create(fCaller.data(), fCaller.size());
                Attach(CByteRangeSoup::Create(parent, fStart, fSize));
                // The window keeps its own reference to the parent, so the one from Create is
                // given back here.
                parent->Release();
            }
            break;
        case SoupKind::kMemory:
            fCaller.assign(2000, 0);
            fSize = 2000;
            Attach(CMemorySoup::Create(fCaller.data(), fCaller.size()));
            break;
        case SoupKind::kMemoryFS:
        case SoupKind::kMemoryFSPrivate: {
            fCaller.assign(1500, 0);
            fSize = 1500;
            bool privateBuffer = kind == SoupKind::kMemoryFSPrivate;
            if (privateBuffer) {
                fModel.SetZeroFill(false);
                fModel.Forget(0, fSize);
            }
            QXFSMemorySpec spec = {privateBuffer ? nullptr : fCaller.data(), static_cast<uint32_t>(fSize)};
            fFS = qxfs_create_fs(kQXFSCode_Memory, nullptr);
            fPath = qxfs_create_path_internal(fFS, kQXFSPathKind_Memo, &spec);
            // Takes over the reference from the open call. If the open fails the pointer stays
            // null, and Run answers "no stream".
            fStream.reset(ToStream(qxfs_fopen(fPath, "r")));
            break;
        }
        }
    }
    // The stream goes first, then the path and the file system it was opened from. The last two
    // stay null for kinds that do not use them.
    ~SoupRun() {
        fStream.reset();
        qxfs_release(fPath);
        qxfs_release(fFS);
    }
    // A copy would release the same path and file system a second time.
    SoupRun(const SoupRun&) = delete;
    SoupRun& operator=(const SoupRun&) = delete;

    // Runs the steps the bytes spell; answers the first difference, or "" for none.
    std::string Run(ByteSource& source, int maxSteps) {
        if (!fStream)
            return "no stream";
        // Stops when the bytes run out, because the zeros that follow would otherwise go on as
        // read steps up to maxSteps.
        for (int step = 0; step < maxSteps && source.More() && fFailure.empty(); ++step) {
            Step(source);
            if (fFailure.empty())
                CheckState();
            if (!fFailure.empty())
                fFailure = std::string(SoupKindName(fKind)) + ", step " + std::to_string(step) + ": " + fFailure;
        }
        if (fFailure.empty())
            CheckCallerMemory();
        return fFailure;
    }

private:
    bool Growable() const { return fKind == SoupKind::kMalloc || fKind == SoupKind::kChunky || Private(); }
    bool Private() const { return fKind == SoupKind::kMemoryFSPrivate; }
    bool ZeroFill() const { return fKind != SoupKind::kMalloc && !Private(); }

    // Takes over the caller's reference: the stream adds one and the caller's is released, so the
    // soup lives exactly as long as its streams.
    void Attach(qxfs_imp::IByteSoup* soup) {
        fStream.reset(qxfs_imp::CBasicStream::Create(soup));
        soup->Release();
    }

    // An offset the soup kind can take without using much memory: mostly near the data,
    // for the chunky soup also in its indirect trees and at the end of its range.
    long long PickOffset(ByteSource& source) {
        uint8_t how = source.Byte();
        // Reaches up to 599 bytes past the end, so steps also start outside the data. The sum is
        // at least 600, so an empty soup does not divide by zero.
        long long near = static_cast<long long>(source.Number(2)) % (fSize + 600);
        if (fKind != SoupKind::kChunky)
            return how == 255 ? -static_cast<long long>(near) - 1 : near;
        // The middle bases lie 100 bytes before blocks 13, 1037 (13 + 1024) and 1049613 (1037 +
        // 1024 * 1024). With up to 4999 added, offsets fall on both sides of each boundary. The
        // last base is 3000 bytes before the limit, so some offsets pass it.
        static constexpr long long kBases[] = {0, 13 * 4096 - 100, 1037LL * 4096 - 100, 1049613LL * 4096 - 100,
                                               qxfs_imp::CChunkySoup::kBlockLimit * 4096LL - 3000};
        // Remainders 0 to 4 pick a base and 5 to 7 stay near the data.
        return how % 8 < 5 ? kBases[how % 8] + source.Number(2) % 5000 : near;
    }

    // The count the model soup moves at `offset`, writing first growing it.
    unsigned long ModelCount(long long offset, unsigned long length, bool write) {
        if (length == 0 || offset < 0)
            return 0;
        // Both the window and its parent cut the count. At offset 2400 a request for 300 bytes
        // fits the window, but the parent has 3500 - 3400 = 100 left, so 100 move. At 2600 nothing
        // is left.
        if (fKind == SoupKind::kByteRange) {
            if (offset >= fSize)
                return 0;
            unsigned long long count = std::min<unsigned long long>(length, fSize - offset);
            long long parentLeft = fParentSize - (fStart + offset);
            return parentLeft <= 0 ? 0 : static_cast<unsigned long>(std::min<unsigned long long>(count, parentLeft));
        }
        // A write that crosses the limit is shortened to what fits, and one that starts at or past
        // it moves nothing and leaves the size alone.
        if (write && fKind == SoupKind::kChunky) {
            long long limit = static_cast<long long>(qxfs_imp::CChunkySoup::kBlockLimit) * 4096;
            if (offset >= limit)
                return 0;
            length = static_cast<unsigned long>(std::min<long long>(length, limit - offset));
        }
        // Writing 30 bytes at offset 90 of a 100-byte soup makes it 120 long. A write that starts
        // past the end also turns the gap into new bytes.
        if (write && Growable() && offset + static_cast<long long>(length) > fSize)
            ModelSetSize(offset + static_cast<long long>(length));
        // Stays after the growth: a read past the end stops here, as does a write to a soup that
        // cannot grow.
        if (offset >= fSize)
            return 0;
        return static_cast<unsigned long>(std::min<long long>(length, fSize - offset));
    }

    void ModelSetSize(long long size) {
        if (!Growable() || size < 0)
            return;
        // The growable kinds other than chunky stop at the largest 32-bit size.
        if (fKind != SoupKind::kChunky && size > 0xFFFFFFFFLL)
            size = 0xFFFFFFFFLL;
        // Shrinking forgets the cut tail, so old bytes cannot come back when the soup grows again.
        // Growing forgets the added range, which then reads as zeros or unknown.
        if (size < fSize)
            fModel.Forget(size, fSize);
        else
            fModel.Forget(fSize, size);
        fSize = size;
    }

    // got[0] belongs to offset `at`. Bytes the model does not know are passed over, since any
    // value is right there.
    void CompareRead(const std::vector<uint8_t>& got, long long at, unsigned long count) {
        for (unsigned long i = 0; i < count && fFailure.empty(); ++i) {
            uint8_t expected;
            if (fModel.Get(at + i, expected) && got[i] != expected)
                fFailure = "byte at " + std::to_string(at + i) + " is " + std::to_string(got[i]) + ", model " +
                           std::to_string(expected);
        }
    }

    // Keeps only the first difference, as later ones may merely follow from it.
    void Expect(long long got, long long expected, const char* what) {
        if (got != expected && fFailure.empty())
            fFailure = std::string(what) + " " + std::to_string(got) + ", model " + std::to_string(expected);
    }

    void Step(ByteSource& source) {
        using namespace qxfs_imp;
        // Reads and writes own two of the eight values each, so they come up twice as often as the
        // other operations.
        uint8_t op = source.Byte() % 8;
        switch (op) {
        case 0:
        case 1: {  // read items through the stream
            unsigned long size = source.Byte() % 8 + 1;
            unsigned long count = source.Number(2) % 700;
            // The spare byte keeps the vector from being empty, so data() is a real pointer even
            // for a count of 0.
            std::vector<uint8_t> buffer(size * count + 1);
            long long at = fPosition;
            unsigned long bytes = ModelCount(at, size * count, false);
            unsigned long items = fStream->Read(buffer.data(), size, count);
            // Items round down while the position moves by every byte. With 75 bytes left, 10
            // items of 8 give 9 items and move the position by 75.
            Expect(items, bytes / size, "items read");
            fPosition += bytes;
            CompareRead(buffer, at, bytes);
            break;
        }
        case 2:
        case 3: {  // write items through the stream
            unsigned long size = source.Byte() % 8 + 1;
            unsigned long count = source.Number(2) % 700;
            uint8_t fill = source.Byte();
            std::vector<uint8_t> buffer(size * count + 1);
            // Neighbouring bytes differ, so data written at a shifted offset is noticed.
            for (size_t i = 0; i < buffer.size(); ++i)
                buffer[i] = static_cast<uint8_t>(fill + i);
            long long at = fPosition;
            unsigned long bytes = ModelCount(at, size * count, true);
            // Comes after ModelCount, whose growth forgets the new range and would wipe bytes set
            // earlier.
            for (unsigned long i = 0; i < bytes; ++i)
                fModel.Set(at + i, buffer[i]);
            unsigned long items = fStream->Write(buffer.data(), size, count);
            Expect(items, bytes / size, "items written");
            fPosition += bytes;
            break;
        }
        case 4: {  // seek, any whence
            // 3 is not a valid whence: the seek must answer -1 and leave the position where it
            // was.
            int whence = source.Byte() % 4;
            long long offset = PickOffset(source);
            if (source.Byte() & 1)
                offset = -offset;
            long long base = whence == 0 ? 0 : whence == 1 ? fPosition : fSize;
            int result = fStream->Seek(offset, whence);
            Expect(result, whence == 3 ? -1 : 0, "seek");
            // A target before the start is clamped and still succeeds: from position 50, moving by
            // -80 gives 0.
            if (whence != 3)
                fPosition = base + offset < 0 ? 0 : base + offset;
            break;
        }
        case 5: {  // resize the soup
            long long size = PickOffset(source);
            // Offsets for the chunky soup are often huge, so half of the time a size below 65536
            // is taken to make it shrink. The extra byte is read for this kind only.
            if (fKind == SoupKind::kChunky && (source.Byte() & 1))
                size = source.Number(2);
            // The position does not follow the size, so after a shrink it may lie past the end.
            fStream->GetFileObject()->SetSize(size);
            ModelSetSize(size);
            break;
        }
        case 6: {  // a clone reads from 0
            // Reading through the clone must not move the original, which CheckState confirms
            // after the step.
            std::unique_ptr<IFileStream, ReleaseObject> clone(fStream->CloneStream());
            unsigned long count = source.Number(2) % 3000;
            std::vector<uint8_t> buffer(count + 1);
            unsigned long bytes = ModelCount(0, count, false);
            Expect(clone->Read(buffer.data(), 1, count), bytes, "clone read");
            CompareRead(buffer, 0, bytes);
            break;
        }
        case 7: {  // copy into a growable soup from the position
            unsigned long count = source.Number(2) % 3000;
            std::unique_ptr<IFileStream, ReleaseObject> copy;
            {
                IByteSoup* soup = CreateGrowableByteSoupInMemory(source.Byte() & 1 ? 5000 : 0);
                copy.reset(CBasicStream::Create(soup));
                soup->Release();
            }
            long long at = fPosition;
            unsigned long bytes = ModelCount(at, count, false);
            Expect(StreamFilter_CopyData(fStream.get(), count, copy.get(), nullptr), bytes, "bytes copied");
            fPosition += bytes;
            std::vector<uint8_t> buffer(bytes + 1);
            // Copying leaves the new stream behind its last byte, so it goes back to the start for
            // the read.
            copy->Rewind();
            Expect(copy->Read(buffer.data(), 1, bytes), bytes, "copy read back");
            // The copy holds the bytes from its offset 0, but they are compared with the model at
            // the offset they came from.
            CompareRead(buffer, at, bytes);
            break;
        }
        }
    }

    void CheckState() {
        Expect(fStream->Tell(), fPosition, "position");
        Expect(fStream->Length(), fSize, "length");
        // The position may be beyond the size, and that counts as the end too.
        Expect(fStream->Eof() != 0, fPosition >= fSize, "end of file");
    }

    // Caller memory holds what the model says.
    void CheckCallerMemory() {
        // The other kinds keep their bytes in memory of their own, which cannot be looked at from
        // here.
        if (fKind != SoupKind::kMemory && fKind != SoupKind::kMemoryFS && fKind != SoupKind::kByteRange)
            return;
        // For the window, caller byte 1000 is model offset 0 and byte 3499 is offset 2499.
        long long offset = fKind == SoupKind::kByteRange ? fStart : 0;
        for (long long i = offset; i < static_cast<long long>(fCaller.size()) && fFailure.empty(); ++i) {
            uint8_t expected;
            // The result is not needed, because a byte never written comes back as 0 and caller
            // memory started as zeros.
            fModel.Get(i - offset, expected);
            if (fCaller[i] != expected)
                fFailure = "caller byte " + std::to_string(i) + " is " + std::to_string(fCaller[i]) + ", model " +
                           std::to_string(expected);
        }
    }

    SoupKind fKind;
    // Must not change size once a soup is attached, since the soup works directly on this storage.
    std::vector<uint8_t> fCaller;
    std::unique_ptr<qxfs_imp::IFileStream, ReleaseObject> fStream;
    QXFS_PRIVATE_FS* fFS = nullptr;
    QXFS_PRIVATE_PATH* fPath = nullptr;
    SparseBytes fModel;
    long long fSize = 0;
    long long fStart = 0;
    long long fParentSize = 0;
    // Where the stream should be; it is never negative but may be larger than fSize.
    long long fPosition = 0;
    std::string fFailure;
};

}  // namespace qxfs_model
