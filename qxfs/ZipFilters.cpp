/*
 * Moves raw deflate data through zlib in small steps, compressing from stream to stream and
 * inflating either to a stream or into a caller's buffer. The loops refill their input through
 * ZipReadMoreInputData, and zlib draws its memory from the library's installed routines. Reading
 * stops at the given count or where the input ends, whichever comes first. For inflating, the
 * outcome's ended flag tells whether the final block was reached; the byte counts alone do not.
 */
#include "qxfs/ZipFilters.h"

#include <zlib.h>

namespace qxfs_imp {

namespace {

constexpr unsigned long kChunk = 512;

// The filters' buffer: input in the first half, output in the second.
class FilterBuffer {
public:
    // One allocation serves both halves. It may fail, so Valid must be asked before In or Out is
    // used. A count of 100 gives two halves of 100 bytes, a count of 5000 two of 512.
    explicit FilterBuffer(unsigned long half)
        : fBytes(static_cast<unsigned char*>(QXFSAllocateZeroed(2 * half, 1))), fHalf(half) {}
    ~FilterBuffer() { QXFSFree(fBytes); }
    FilterBuffer(const FilterBuffer&) = delete;
    FilterBuffer& operator=(const FilterBuffer&) = delete;
    bool Valid() const { return fBytes != nullptr; }
    unsigned char* In() const { return fBytes; }
    unsigned char* Out() const { return fBytes + fHalf; }

private:
    unsigned char* fBytes;
    unsigned long fHalf;
};

// Must run before deflateInit2 or inflateInit2, which already allocate through these hooks.
// Clearing the struct also sets avail_in to 0, which makes the inflating loops read first.
void InitStream(z_stream& stream) {
    stream = z_stream{};
    stream.zalloc = ZipMemAllocRoutine;
    stream.zfree = ZipMemFreeRoutine;
    stream.opaque = nullptr;
}

// A null pointer means the caller wants no checksum. Exactly 32 bits are written, whatever the
// width of unsigned long.
void StoreCRC(void* crc, unsigned long value) {
    if (crc)
        *static_cast<uint32_t*>(crc) = static_cast<uint32_t>(value);
}

}  // namespace

// A null result makes zlib report a memory error, which the filters treat as failure.
void* ZipMemAllocRoutine(void*, unsigned int items, unsigned int size) { return QXFSAllocateZeroed(items, size); }

void ZipMemFreeRoutine(void*, void* address) { QXFSFree(address); }

// Overwrites the buffer and the stream's input fields, so the previous input must be used up
// before the call. With 1000 bytes remaining and chunks of 512, full reads take 512 and then 488.
// The checksum covers the bytes read: plain data when compressing, compressed data when inflating,
// which is why ScanEntries takes its CRC from the sink.
void ZipReadMoreInputData(unsigned long& remaining, unsigned long chunkSize, IFileStream* in, unsigned char* buffer,
                          z_stream_s& stream, bool withCRC, unsigned long& crc) {
    unsigned long want = remaining < chunkSize ? remaining : chunkSize;
    unsigned long got = in->Read(buffer, 1, want);
    if (got > want)
        got = want;
    stream.next_in = buffer;
    stream.avail_in = static_cast<uInt>(got);
    remaining -= got;
    if (withCRC && got > 0)
        crc = crc32(crc, buffer, static_cast<uInt>(got));
}

unsigned long StreamFilter_Compress_ZipDeflate(IFileStream* in, unsigned long count, IFileStream* out, void* crcOut) {
    if (!in || !out || count == 0)
        return 0;
    unsigned long half = count < kChunk ? count : kChunk;
    FilterBuffer buffer(half);
    unsigned long crc = crc32(0, nullptr, 0);
    if (!buffer.Valid()) {
        StoreCRC(crcOut, crc);
        return 0;
    }
    z_stream stream;
    InitStream(stream);
    // Negative window bits select raw deflate without zlib's header and trailer, the form zip
    // members are stored in; 15 stands for a 32 KB window.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        StoreCRC(crcOut, crc);
        return 0;
    }
    unsigned long remaining = count;
    bool failed = false;
    int flush = Z_NO_FLUSH;
    while (!failed && flush != Z_FINISH) {
        if (remaining > 0) {
            ZipReadMoreInputData(remaining, half, in, buffer.In(), stream, crcOut != nullptr, crc);
            // An input that ends before the count is finished where it ends: no step
            // could make progress after it.
            if (stream.avail_in == 0)
                remaining = 0;
        }
        // Z_FINISH is passed in the round that has the last input, and that round also ends the
        // outer loop.
        flush = remaining == 0 ? Z_FINISH : Z_NO_FLUSH;
        // A full output half means deflate may hold more, so it is called again with the same
        // input. Leaving with room to spare means the input was used up and the next read may
        // overwrite it.
        do {
            stream.next_out = buffer.Out();
            stream.avail_out = static_cast<uInt>(half);
            int result = deflate(&stream, flush);
            // Z_BUF_ERROR is no failure here: it only says that a call had nothing to do, as when
            // the previous one filled the output exactly.
            if (result == Z_STREAM_ERROR) {
                failed = true;
                break;
            }
            unsigned long produced = half - stream.avail_out;
            if (produced > 0 && out->Write(buffer.Out(), 1, produced) != produced)
                failed = true;
        } while (!failed && stream.avail_out == 0);
    }
    unsigned long total = stream.total_out;
    deflateEnd(&stream);
    StoreCRC(crcOut, crc);
    return total;
}

InflateOutcome InflateZipDeflate(IFileStream* in, unsigned long count, IFileStream* out, uint32_t* crcOut) {
    InflateOutcome outcome;
    if (!in || !out || count == 0)
        return outcome;
    unsigned long half = count < kChunk ? count : kChunk;
    FilterBuffer buffer(half);
    unsigned long crc = crc32(0, nullptr, 0);
    if (!buffer.Valid()) {
        StoreCRC(crcOut, crc);
        return outcome;
    }
    z_stream stream;
    InitStream(stream);
    if (inflateInit2(&stream, -15) != Z_OK) {
        StoreCRC(crcOut, crc);
        return outcome;
    }
    unsigned long remaining = count;
    bool failed = false;
    while (!failed && !outcome.ended) {
        // Refilling waits until zlib has taken the whole chunk, since a read would overwrite what
        // is left of it.
        if (remaining > 0 && stream.avail_in == 0)
            ZipReadMoreInputData(remaining, half, in, buffer.In(), stream, crcOut != nullptr, crc);
        if (stream.avail_in == 0)
            remaining = 0;  // the input ended before the count
        do {
            stream.next_out = buffer.Out();
            stream.avail_out = static_cast<uInt>(half);
            // Kept to recognise a stalled step. A step that stalls with the input empty but more
            // remaining is not an error; the outer loop then reads the next chunk.
            uInt inBefore = stream.avail_in;
            int result = inflate(&stream, Z_NO_FLUSH);
            if (result == Z_MEM_ERROR || result == Z_DATA_ERROR || result == Z_NEED_DICT ||
                result == Z_STREAM_ERROR) {
                failed = true;
                break;
            }
            unsigned long produced = half - stream.avail_out;
            if (produced > 0 && out->Write(buffer.Out(), 1, produced) != produced)
                failed = true;
            if (result == Z_STREAM_END) {
                outcome.ended = true;
                break;
            }
            // A step that takes nothing and gives nothing would repeat for ever: the
            // compressed data ended before its final block.
            if (produced == 0 && stream.avail_in == inBefore && (remaining == 0 || stream.avail_in > 0))
                failed = true;
        } while (!failed && stream.avail_out == 0);
    }
    outcome.produced = stream.total_out;
    // Bytes read beyond the final block are not counted in total_in, so this is the exact
    // compressed length. ScanEntries relies on it to find the data descriptor.
    outcome.consumed = stream.total_in;
    inflateEnd(&stream);
    StoreCRC(crcOut, crc);
    return outcome;
}

// Inflates straight into the caller's memory, so only the input passes through the filter's
// buffer. At most capacity bytes are written there.
InflateOutcome InflateZipDeflateInto(IFileStream* in, unsigned long count, unsigned char* out, unsigned long capacity) {
    InflateOutcome outcome;
    if (!in || count == 0)
        return outcome;
    unsigned long half = count < kChunk ? count : kChunk;
    FilterBuffer buffer(half);
    if (!buffer.Valid())
        return outcome;
    z_stream stream;
    InitStream(stream);
    if (inflateInit2(&stream, -15) != Z_OK)
        return outcome;
    unsigned long remaining = count;
    // Needed only to satisfy the helper's signature; no checksum is computed here.
    unsigned long crc = 0;
    unsigned char spare = 0;  // takes the first byte beyond the capacity, which fails
    stream.next_out = out;
    stream.avail_out = static_cast<uInt>(capacity);
    for (;;) {
        if (stream.avail_in == 0 && remaining > 0)
            ZipReadMoreInputData(remaining, half, in, buffer.In(), stream, false, crc);
        // With the output full, the end of the stream may still lie ahead, so inflate gets one
        // spare byte to go on with. For a capacity of 10, data of 10 bytes ends without touching
        // it, while longer data fills it and makes produced 11.
        if (stream.avail_out == 0) {
            if (stream.total_out > capacity)
                break;
            stream.next_out = &spare;
            stream.avail_out = 1;
        }
        uInt inBefore = stream.avail_in;
        uLong outBefore = stream.total_out;
        int result = inflate(&stream, Z_NO_FLUSH);
        if (result == Z_STREAM_END) {
            outcome.ended = true;
            break;
        }
        // Z_BUF_ERROR only says that this call could not progress, and the next test decides
        // whether more input can help. Other codes leave the loop with ended still false.
        if (result != Z_OK && result != Z_BUF_ERROR)
            break;
        // Nothing taken and nothing given: the data ended before its final block.
        if (stream.total_out == outBefore && stream.avail_in == inBefore && (remaining == 0 || stream.avail_in > 0))
            break;
    }
    outcome.produced = stream.total_out;
    outcome.consumed = stream.total_in;
    inflateEnd(&stream);
    return outcome;
}

// Passes on only the number of bytes produced, so a caller cannot tell from it whether the data
// was complete.
unsigned long StreamFilter_Decompress_ZipDeflate(IFileStream* in, unsigned long count, IFileStream* out, void* crc) {
    return InflateZipDeflate(in, count, out, static_cast<uint32_t*>(crc)).produced;
}

}  // namespace qxfs_imp
