// The basic stream over the in-memory soups, the chunky soup's block tree, the copy filter,
// and random operations on every soup kind against a byte model.
#include <algorithm>
#include <climits>
#include <cstring>
#include <random>
#include <vector>

#include "qxfs/ByteSoups.h"
#include "qxfs/CBasicStream.h"
#include "qxfs/tests/QXFSTestSupport.h"

using namespace qxfs_imp;
using namespace qxfs_test;

namespace {

// A chunky soup that counts the blocks it takes and can be told to run out of them.
class CountedChunkySoup : public CChunkySoup {
public:
    CountedChunkySoup() : CChunkySoup(0) {}
    // A blocksLeft of -1 means no limit, since counting down from it moves away from 0. Index
    // blocks do not come through here: the tests expect a count of 1 after a write that also needs
    // an index.
    void* AllocateBlock() override {
        if (blocksLeft == 0)
            return nullptr;
        --blocksLeft;
        ++dataBlocks;
        return CChunkySoup::AllocateBlock();
    }
    void FreeBlock(void* block) override {
        // The comparison subtracts 1 for a real block and 0 for null, so freeing nothing leaves
        // the count right.
        dataBlocks -= block != nullptr;
        CChunkySoup::FreeBlock(block);
    }
    int dataBlocks = 0;
    int blocksLeft = -1;
};

// A stream that hands out at most 512 bytes a read and records each request.
class RecordingStream : public CBasicStream {
public:
    explicit RecordingStream(IByteSoup* soup) : CBasicStream(soup) {}
    unsigned long Read(void* buffer, unsigned long size, unsigned long count) override {
        // Records size times count before the read, so a request made at the end of the data shows
        // up too.
        reads.push_back(size * count);
        return CBasicStream::Read(buffer, size, count);
    }
    std::vector<unsigned long> reads;
};

}  // namespace

TEST_F(Started, StreamReadsWholeItemsAndAdvancesByEveryByte) {
    uint8_t data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    Ref<IByteSoup> soup(CMemorySoup::Create(data, sizeof data));
    Ref<IFileStream> stream(CBasicStream::Create(soup.get()));
    uint8_t buffer[12] = {};
    // Ten bytes hold two whole items of four. The other two bytes are still copied and passed
    // over, so the position is 10 and not 8.
    EXPECT_EQ(stream->Read(buffer, 4, 3), 2u);
    EXPECT_EQ(stream->Tell(), 10);
    EXPECT_EQ(std::memcmp(buffer, data, 10), 0);
    EXPECT_TRUE(stream->Eof());
    EXPECT_EQ(stream->Read(buffer, 1, 1), 0u);
    // Requests that move nothing.
    stream->Rewind();
    EXPECT_EQ(stream->Read(nullptr, 1, 1), 0u);
    EXPECT_EQ(stream->Read(buffer, 0, 1), 0u);
    EXPECT_EQ(stream->Read(buffer, 1, 0), 0u);
    // The product is exactly 2^32, one more than the largest request taken.
    EXPECT_EQ(stream->Read(buffer, 1UL << 16, 1UL << 16), 0u) << "a request over 2^32 - 1 bytes";
    // Here the product is 2^64, which wraps to 0 in 64 bits, so a check on the product alone would
    // see an empty request.
    EXPECT_EQ(stream->Read(buffer, 1UL << 63, 2), 0u);
    // The buffer has only 12 bytes, so the size must be refused before any byte of it is read.
    EXPECT_EQ(stream->Write(buffer, 1UL << 32, 1), 0u);
    EXPECT_EQ(stream->Tell(), 0);
}

TEST_F(Started, SeekTakesNegativeResultsAsZeroAndRefusesAnUnknownWhence) {
    Ref<IByteSoup> soup(CMallocSoup::Create(50));
    Ref<IFileStream> stream(CBasicStream::Create(soup.get()));
    struct Case {
        long long offset;
        int whence;
        int result;
        long long position;
    };
    // The steps build on each other, each starting where the last one stopped. From 20, going back
    // 100 gives 0; from the end at 50, -1 gives 49 and +100 gives 150, as a seek past the end is
    // allowed. The last three fail and must leave 150 in place; LLONG_MAX from there would
    // overflow.
    const Case steps[] = {{-5, 0, 0, 0},       {30, 0, 0, 30},   {-10, 1, 0, 20},
                          {-100, 1, 0, 0},     {-1, 2, 0, 49},   {100, 2, 0, 150},
                          {0, 3, -1, 150},     {5, -1, -1, 150}, {LLONG_MAX, 1, -1, 150}};
    for (const Case& c : steps) {
        SCOPED_TRACE(std::to_string(c.offset) + " from " + std::to_string(c.whence));
        EXPECT_EQ(stream->Seek(c.offset, c.whence), c.result);
        EXPECT_EQ(stream->Tell(), c.position);
    }
    EXPECT_TRUE(stream->Eof());
    // A clone shares the soup but not the position: it starts at 0 while the original stands at
    // 150.
    Ref<IFileStream> clone(stream->CloneStream());
    EXPECT_EQ(clone->Tell(), 0);
    EXPECT_EQ(clone->GetFileObject(), soup.get());
    Ref<IByteSoup> empty(CMallocSoup::Create(0));
    Ref<IFileStream> onEmpty(CBasicStream::Create(empty.get()));
    EXPECT_TRUE(onEmpty->Eof()) << "before any read";
    // Closing detaches the soup; after that Flush fails and the length reads as 0, without a
    // crash.
    EXPECT_EQ(onEmpty->Close(), 0);
    EXPECT_EQ(onEmpty->GetFileObject(), nullptr);
    EXPECT_EQ(onEmpty->Flush(), -1);
    EXPECT_EQ(onEmpty->Length(), 0);
}

TEST_F(Started, SoupTransfersAreCutAtTheSizeOfSoupsThatCannotGrow) {
    std::vector<uint8_t> caller(50, 0);
    std::vector<uint8_t> parent(200, 0);
    Ref<IByteSoup> memory(CMemorySoup::Create(caller.data(), caller.size()));
    Ref<IByteSoup> parentSoup(CMemorySoup::Create(parent.data(), parent.size()));
    Ref<IByteSoup> window(CByteRangeSoup::Create(parentSoup.get(), 150, 80));  // 30 bytes past the parent
    Ref<IByteSoup> malloc(CMallocSoup::Create(50));
    const char ten[] = "0123456789";
    struct Case {
        IByteSoup* soup;
        const char* name;
        long long offset;
        unsigned long written;
        long long sizeAfter;
    };
    // The window starts at 150 of a parent of 200 bytes, so offset 45 is parent byte 195 and five
    // bytes fit, while 75 is already outside. Its size stays the declared 80 throughout. Only the
    // malloc soup grows, from 50 to 110.
    const Case cases[] = {
        {memory.get(), "memory at 100", 100, 0, 50}, {memory.get(), "memory at 45", 45, 5, 50},
        {memory.get(), "memory at -1", -1, 0, 50},   {window.get(), "window at 45", 45, 5, 80},
        {window.get(), "window at 75", 75, 0, 80},   {window.get(), "window at -3", -3, 0, 80},
        {malloc.get(), "malloc at 100", 100, 10, 110}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.soup->WriteAt(c.offset, ten, 10), c.written);
        EXPECT_EQ(c.soup->GetSize(), c.sizeAfter);
        EXPECT_EQ(c.soup->WriteAt(0, nullptr, 10), 0u);
        EXPECT_EQ(c.soup->WriteAt(0, ten, 0), 0u);
    }
    EXPECT_EQ(std::memcmp(caller.data() + 45, "01234", 5), 0);
    EXPECT_EQ(std::memcmp(parent.data() + 195, "01234", 5), 0);
    char buffer[20] = {};
    // Window offset 40 is parent byte 190.
    EXPECT_EQ(window->ReadAt(40, buffer, 20), 10u) << "the parent ends 10 bytes on";
    // The soup now ends at 110, so five of the twenty bytes asked for exist, the second half of
    // the digits written at 100.
    EXPECT_EQ(malloc->ReadAt(105, buffer, 20), 5u);
    EXPECT_EQ(std::memcmp(buffer, "56789", 5), 0);
    malloc->SetSize(0);
    EXPECT_EQ(malloc->ReadAt(0, buffer, 1), 0u);
    Ref<IByteSoup> orphan(CByteRangeSoup::Create(nullptr, 0, 10));
    EXPECT_EQ(orphan->ReadAt(0, buffer, 1), 0u);
    EXPECT_EQ(orphan->WriteAt(0, buffer, 1), 0u);
}

TEST_F(Started, ChunkySoupPlacesBlocksInItsTreeAndReadsMissingOnesAsZeros) {
    Ref<CountedChunkySoup> soup(new CountedChunkySoup);
    // Byte 100000 lies in block 24, which starts at 98304. One data block is enough; the 24 before
    // it stay missing.
    EXPECT_EQ(soup->WriteAt(100000, "x", 1), 1u);
    EXPECT_EQ(soup->GetSize(), 100001);
    EXPECT_EQ(soup->dataBlocks, 1);
    EXPECT_NE(soup->FindBlock(24, CChunkySoup::kLookUp), nullptr) << "block 24, in the single-indirect index";
    EXPECT_EQ(soup->FindBlock(23, CChunkySoup::kLookUp), nullptr);
    uint8_t buffer[8192];
    // The buffer is filled with a value other than zero, so the zeros found later must come from
    // the read itself.
    std::memset(buffer, 0xAA, sizeof buffer);
    EXPECT_EQ(soup->ReadAt(0, buffer, 4096), 4096u);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[4095], 0);
    // Where each block number lives.
    for (unsigned long block : {0UL, 12UL, 13UL, 1036UL, 1037UL, 1049612UL, 1049613UL, 1074791436UL}) {
        SCOPED_TRACE(block);
        EXPECT_EQ(soup->FindBlock(block, CChunkySoup::kLookUp), nullptr);
        void* made = soup->FindBlock(block, CChunkySoup::kLookUpOrCreate);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(soup->FindBlock(block, CChunkySoup::kLookUp), made);
        // Freeing answers null, like a lookup of a missing block, so the next lookup proves that
        // the block is gone.
        EXPECT_EQ(soup->FindBlock(block, CChunkySoup::kFreeBlock), nullptr);
        EXPECT_EQ(soup->FindBlock(block, CChunkySoup::kLookUp), nullptr);
    }
    EXPECT_EQ(soup->FindBlock(1074791437UL, CChunkySoup::kLookUpOrCreate), nullptr) << "past the triple index";
    // Each block made in the loop was freed again, which leaves the one holding byte 100000.
    EXPECT_EQ(soup->dataBlocks, 1);
    // Across a block edge: 6 bytes from one block, 14 from the next.
    uint8_t twenty[20];
    for (int i = 0; i < 20; ++i)
        twenty[i] = uint8_t(i + 1);
    EXPECT_EQ(soup->WriteAt(4090, twenty, 20), 20u);
    // The write began at 4090, so the bytes before it in the new block must be zeros and not
    // whatever the memory held.
    EXPECT_EQ(std::memcmp(soup->FindBlock(0, CChunkySoup::kLookUp), std::vector<uint8_t>(4090, 0).data(), 4090), 0);
    EXPECT_EQ(std::memcmp(static_cast<uint8_t*>(soup->FindBlock(0, CChunkySoup::kLookUp)) + 4090, twenty, 6), 0);
    EXPECT_EQ(std::memcmp(soup->FindBlock(1, CChunkySoup::kLookUp), twenty + 6, 14), 0);
    std::memset(buffer, 0, sizeof buffer);
    EXPECT_EQ(soup->ReadAt(4090, buffer, 20), 20u);
    EXPECT_EQ(std::memcmp(buffer, twenty, 20), 0);
}

TEST_F(Started, ChunkySoupEdgesOfItsRangeMemoryAndSize) {
    Ref<CountedChunkySoup> soup(new CountedChunkySoup);
    const long long limit = static_cast<long long>(CChunkySoup::kBlockLimit) * 4096;
    EXPECT_EQ(soup->WriteAt(limit, "x", 1), 0u) << "past the triple index nothing is stored";
    EXPECT_EQ(soup->GetSize(), 0);
    // Only the three bytes below the limit are stored, yet the size jumps to the limit, with a
    // single data block behind it.
    EXPECT_EQ(soup->WriteAt(limit - 3, "abcdef", 6), 3u);
    EXPECT_EQ(soup->GetSize(), limit);
    // Out of blocks: the bytes stored so far, the rest reads as zeros.
    std::vector<uint8_t> big(3 * 4096, 7);
    // The write needs three blocks and gets two, so it reports 8192 bytes. The size does not
    // change, as it already stood at the limit.
    soup->blocksLeft = 2;
    EXPECT_EQ(soup->WriteAt(0, big.data(), big.size()), 2 * 4096u);
    EXPECT_EQ(soup->GetSize(), limit);
    // A smaller size gives back the blocks past it; growing again reads zeros there.
    soup->blocksLeft = -1;
    EXPECT_EQ(soup->WriteAt(0, big.data(), big.size()), big.size());
    // Byte 4999 is in block 1, so blocks 0 and 1 stay, while block 2 and the one at the end of the
    // range are given back.
    soup->SetSize(5000);
    EXPECT_EQ(soup->dataBlocks, 2);
    soup->SetSize(20000);
    std::vector<uint8_t> back(12288, 0xAA);
    EXPECT_EQ(soup->ReadAt(0, back.data(), back.size()), back.size());
    EXPECT_TRUE(std::all_of(back.begin(), back.begin() + 5000, [](uint8_t b) { return b == 7; }));
    // Two cases in one check: bytes 5000 to 8191 lie in the block that was kept and must have been
    // cleared, while those from 8192 on belong to a missing block.
    EXPECT_TRUE(std::all_of(back.begin() + 5000, back.end(), [](uint8_t b) { return b == 0; }));
    // A negative size is ignored, not taken as 0.
    soup->SetSize(-1);
    EXPECT_EQ(soup->GetSize(), 20000);
}

TEST_F(Started, GrowableSoupsAreContiguousUpTo4096Bytes) {
    struct Case {
        long long size;
        bool chunky;
    };
    // The sizes 4096 and 4097 sit on both sides of the switch. The size of 2^40 bytes is practical
    // because a chunky soup takes no blocks for bytes never written.
    for (Case c : {Case{0, false}, Case{4096, false}, Case{4097, true}, Case{1LL << 40, true}}) {
        Ref<IByteSoup> soup(CreateGrowableByteSoupInMemory(c.size));
        EXPECT_EQ(dynamic_cast<CChunkySoup*>(soup.get()) != nullptr, c.chunky) << c.size;
        EXPECT_EQ(dynamic_cast<CMallocSoup*>(soup.get()) != nullptr, !c.chunky) << c.size;
        EXPECT_EQ(soup->GetSize(), c.size);
    }
}

TEST_F(Started, CopyFilterMovesDataInChunksOf512Bytes) {
    std::vector<uint8_t> data(2000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 7);
    Ref<IByteSoup> from(CMemorySoup::Create(data.data(), data.size()));
    Ref<RecordingStream> source(new RecordingStream(from.get()));
    Ref<IByteSoup> to(CreateGrowableByteSoupInMemory(0));
    Ref<IFileStream> destination(CBasicStream::Create(to.get()));
    // 1300 bytes go as two full chunks and a last one of 276, so the filter must not read past the
    // count. That leaves the source at 1300 for the next copy.
    EXPECT_EQ(StreamFilter_CopyData(source.get(), 1300, destination.get(), nullptr), 1300u);
    EXPECT_EQ(source->reads, (std::vector<unsigned long>{512, 512, 276}));
    EXPECT_EQ(to->GetSize(), 1300);
    std::vector<uint8_t> copied(1300);
    EXPECT_EQ(to->ReadAt(0, copied.data(), copied.size()), 1300u);
    EXPECT_TRUE(std::equal(copied.begin(), copied.end(), data.begin()));
    // The source ends first: 700 bytes are left of 2000.
    source->reads.clear();
    EXPECT_EQ(StreamFilter_CopyData(source.get(), 5000, destination.get(), nullptr), 700u);
    EXPECT_EQ(source->reads, (std::vector<unsigned long>{512, 512, 512})) << "512, then 188, then the end";
    EXPECT_EQ(StreamFilter_CopyData(source.get(), 0, destination.get(), nullptr), 0u);
    // A null stream on either side copies nothing and answers 0.
    EXPECT_EQ(StreamFilter_CopyData(nullptr, 10, destination.get(), nullptr), 0u);
    EXPECT_EQ(StreamFilter_CopyData(source.get(), 10, nullptr, nullptr), 0u);
}

TEST_F(Started, RandomOperationsOnEverySoupKindMatchTheModel) {
    // The seed differs from run to run. A failure prints it with the round, and putting that value
    // here repeats the same sequence.
    const unsigned seed = std::random_device{}();
    for (qxfs_model::SoupKind kind : qxfs_model::kAllSoupKinds) {
        for (int round = 0; round < 10; ++round) {
            // Round and kind both enter the seed, so the rounds and soup kinds do not all replay
            // one sequence.
            std::mt19937 random(seed + round * 7919 + static_cast<unsigned>(kind));
            std::vector<uint8_t> bytes(4000);
            for (uint8_t& b : bytes)
                b = static_cast<uint8_t>(random());
            qxfs_model::ByteSource source(bytes.data(), bytes.size());
            qxfs_model::SoupRun run(kind);
            std::string failure = run.Run(source, 400);
            // An empty text means that soup and model agreed; otherwise the text says what
            // differed, and the assertion ends the test at the first such round.
            ASSERT_EQ(failure, "") << "seed " << seed << ", round " << round;
        }
    }
}
