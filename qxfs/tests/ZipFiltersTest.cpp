// The deflate and inflate filters against zlib's own raw deflate and CRC-32.
#include <zlib.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "qxfs/ByteSoups.h"
#include "qxfs/CBasicStream.h"
#include "qxfs/ZipFilters.h"
#include "qxfs/tests/QXFSTestSupport.h"

using namespace qxfs_imp;
using namespace qxfs_test;

namespace {

using Bytes = std::vector<unsigned char>;

// A stream over a fresh growable soup holding the bytes, positioned at 0.
Ref<IFileStream> StreamOf(Bytes const& bytes) {
    Ref<IByteSoup> soup(CreateGrowableByteSoupInMemory(0));
    Ref<IFileStream> stream(CBasicStream::Create(soup.get()));
    // An empty vector may answer null from data(), so nothing is written and the soup keeps its
    // length of 0.
    if (!bytes.empty())
        stream->Write(bytes.data(), 1, bytes.size());
    stream->Rewind();
    return stream;
}

// Reads the whole stream wherever it stood and leaves it at its end, so a caller that wants to
// read the same stream again must rewind it first. A short read fails the test, and the bytes not
// delivered stay 0.
Bytes Contents(IFileStream* stream) {
    Bytes bytes(static_cast<size_t>(stream->Length()));
    stream->Rewind();
    if (!bytes.empty()) {
        EXPECT_EQ(stream->Read(bytes.data(), 1, bytes.size()), bytes.size());
    }
    return bytes;
}

// The reference codec, run in a single call each way. Window bits of -15 select raw deflate,
// without zlib's own header and checksum, which is the form zip members hold.
Bytes ZlibRaw(Bytes const& input, bool compress, size_t outputLimit = 0) {
    z_stream stream{};
    int init = compress ? deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY)
                        : inflateInit2(&stream, -15);
    EXPECT_EQ(init, Z_OK);
    // When compressing, deflateBound sizes the buffer and outputLimit is ignored. When inflating,
    // outputLimit must be at least the inflated size: with less room, inflate cannot reach
    // Z_STREAM_END and the expectation below fails.
    Bytes out(compress ? deflateBound(&stream, input.size()) : outputLimit);
    stream.next_in = const_cast<Bytef*>(input.data());
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    int result = compress ? deflate(&stream, Z_FINISH) : inflate(&stream, Z_FINISH);
    EXPECT_EQ(result, Z_STREAM_END);
    out.resize(stream.total_out);
    compress ? deflateEnd(&stream) : inflateEnd(&stream);
    return out;
}

class ZipFilters : public Started {};

TEST_F(ZipFilters, CompressesAbcWithItsStandardCRC) {
    Bytes abc = {'a', 'b', 'c'};
    Ref<IFileStream> in = StreamOf(abc);
    Ref<IFileStream> packed = StreamOf({});
    uint32_t crc = 0;
    unsigned long produced = StreamFilter_Compress_ZipDeflate(in.get(), 3, packed.get(), &crc);
    // The CRC covers the three plain bytes, not the deflated ones.
    EXPECT_EQ(crc, 0x352441C2u);
    Bytes deflated = Contents(packed.get());
    EXPECT_EQ(produced, deflated.size());
    EXPECT_EQ(ZlibRaw(deflated, false, 16), abc);

    // Contents left the stream at its end; without this the filter would find nothing to inflate.
    packed->Rewind();
    Ref<IFileStream> unpacked = StreamOf({});
    EXPECT_EQ(StreamFilter_Decompress_ZipDeflate(packed.get(), deflated.size(), unpacked.get(), nullptr), 3u);
    EXPECT_EQ(Contents(unpacked.get()), abc);
}

TEST_F(ZipFilters, NothingToMoveLeavesTheCRCAlone) {
    Ref<IFileStream> in = StreamOf({'x'});
    Ref<IFileStream> out = StreamOf({});
    // A start value other than 0 shows up a filter that resets the CRC as well as one that
    // computes it.
    uint32_t crc = 0xDEADBEEF;
    // Four calls with nothing to do: a count of 0 each way, then a null input and a null output
    // with a count of 1. Each must answer 0 before it touches the CRC or the output.
    EXPECT_EQ(StreamFilter_Compress_ZipDeflate(in.get(), 0, out.get(), &crc), 0u);
    EXPECT_EQ(StreamFilter_Decompress_ZipDeflate(in.get(), 0, out.get(), &crc), 0u);
    EXPECT_EQ(StreamFilter_Compress_ZipDeflate(nullptr, 1, out.get(), &crc), 0u);
    EXPECT_EQ(StreamFilter_Decompress_ZipDeflate(in.get(), 1, nullptr, &crc), 0u);
    EXPECT_EQ(crc, 0xDEADBEEFu);
    EXPECT_EQ(out->Length(), 0);
}

// Random runs of every shape up to 1 MiB: ours inflates zlib's deflate and zlib inflates
// ours, with the CRC of the input equal to zlib's.
TEST_F(ZipFilters, AgreesWithZlibBothWays) {
    // The seed differs from run to run, and the trace prints it with a failure. To repeat that
    // run, put the printed number here.
    unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    for (size_t size : {size_t{1}, size_t{511}, size_t{512}, size_t{513}, size_t{4096}, size_t{70000},
                        size_t{1} << 20}) {
        SCOPED_TRACE("size " + std::to_string(size));
        // Bytes 0 to 999 rise by one after each 37 bytes, bytes 1000 to 1999 are random, and so on
        // in turn. The sizes up to 513 therefore hold no random bytes at all.
        Bytes data(size);
        // Half random bytes, half runs, so both stored and compressed blocks occur.
        for (size_t i = 0; i < size; ++i)
            data[i] = (i / 1000) % 2 ? static_cast<unsigned char>(random()) : static_cast<unsigned char>(i / 37);
        uint32_t expectedCRC = static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(size)));

        Ref<IFileStream> in = StreamOf(data);
        Ref<IFileStream> packed = StreamOf({});
        uint32_t crc = 0;
        unsigned long produced = StreamFilter_Compress_ZipDeflate(in.get(), size, packed.get(), &crc);
        EXPECT_EQ(crc, expectedCRC);
        Bytes ours = Contents(packed.get());
        ASSERT_EQ(produced, ours.size());
        // One spare byte of room lets an output that is one byte too long finish and show as a
        // difference in the comparison.
        EXPECT_EQ(ZlibRaw(ours, false, size + 1), data);

        Bytes theirs = ZlibRaw(data, true);
        Ref<IFileStream> zin = StreamOf(theirs);
        Ref<IFileStream> unpacked = StreamOf({});
        uint32_t compressedCRC = 0;
        EXPECT_EQ(StreamFilter_Decompress_ZipDeflate(zin.get(), theirs.size(), unpacked.get(), &compressedCRC), size);
        // When inflating, the filter's CRC runs over the compressed bytes it took in, not over its
        // output. It is therefore compared with the CRC of zlib's stream, and differs in meaning
        // from the CRC a zip record states.
        EXPECT_EQ(compressedCRC, static_cast<uint32_t>(crc32(0, theirs.data(), static_cast<uInt>(theirs.size()))));
        EXPECT_TRUE(Contents(unpacked.get()) == data);
    }
}

// Data that ends early, a count beyond the input and bytes that are not deflate all stop
// the filter with what it made so far.
TEST_F(ZipFilters, BrokenInputStops) {
    Bytes data(100000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>((i * 7919) >> 5);
    Bytes deflated = ZlibRaw(data, true);
    struct Case {
        char const* what;
        Bytes input;
        unsigned long count;
        // Whether the filter is expected to meet the end of the deflate stream. A count that is
        // too large does not prevent that, while a single missing byte does.
        bool ends;
    } cases[] = {
        {"cut in half", Bytes(deflated.begin(), deflated.begin() + deflated.size() / 2), 0, false},
        {"count past the input", deflated, 0, true},
        {"not deflate", Bytes(3000, 0xFF), 0, false},
        {"last byte missing", Bytes(deflated.begin(), deflated.end() - 1), 0, false},
    };
    // The counts depend on the inputs' lengths, so they are filled in once the array exists. Only
    // the second goes beyond its input, at three times the length.
    cases[0].count = static_cast<unsigned long>(cases[0].input.size());
    cases[1].count = static_cast<unsigned long>(deflated.size() * 3);
    cases[2].count = 3000;
    cases[3].count = static_cast<unsigned long>(cases[3].input.size());
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Ref<IFileStream> in = StreamOf(c.input);
        Ref<IFileStream> out = StreamOf({});
        InflateOutcome outcome = InflateZipDeflate(in.get(), c.count, out.get(), nullptr);
        Bytes made = Contents(out.get());
        EXPECT_EQ(outcome.produced, made.size());
        // Whatever came out before the stop must be a correct beginning of the data. The 0xFF
        // bytes open with a block type that deflate reserves, so that case makes nothing and the
        // empty range compares equal.
        EXPECT_TRUE(std::equal(made.begin(), made.end(), data.begin()));
        EXPECT_EQ(outcome.ended, c.ends);
        if (c.ends) {
            // The count allowed three times as much, so consumed has to tell where the deflate
            // stream really ended, not how much was offered.
            EXPECT_EQ(outcome.consumed, deflated.size());
        }
    }
}

}  // namespace
