#pragma once
// The raw-deflate filters of zip members: a counted run of bytes moved from one stream to
// another, compressed or decompressed through zlib, whose memory comes from the installed
// routines. Each holds at most 2 x 512 bytes of its own.
#include "qxfs/QXFSInterfaces.h"

struct z_stream_s;

namespace qxfs_imp {

// Deflates `count` bytes from the input's position to the output's; answers the compressed
// bytes produced. A non-null `crc` (uint32_t*) receives the CRC-32 of the bytes read.
unsigned long StreamFilter_Compress_ZipDeflate(IFileStream* in, unsigned long count, IFileStream* out, void* crc);

// Inflates up to `count` compressed bytes to the output; answers the bytes produced, also
// after a data error or a stream that ends early (what was written stays written). A
// non-null `crc` receives the CRC-32 of the compressed bytes read.
unsigned long StreamFilter_Decompress_ZipDeflate(IFileStream* in, unsigned long count, IFileStream* out, void* crc);

// The same, telling also whether the deflate stream reached its end cleanly and how many
// compressed bytes it took.
struct InflateOutcome {
    unsigned long produced = 0;
    unsigned long consumed = 0;
    bool ended = false;
};
InflateOutcome InflateZipDeflate(IFileStream* in, unsigned long count, IFileStream* out, uint32_t* crc);

// Inflates up to `count` compressed bytes from the input straight into `capacity` bytes of
// memory, reading the input in 512-byte steps. `produced` goes past `capacity` (by one)
// when the stream holds more than that; nothing is ever written past it.
InflateOutcome InflateZipDeflateInto(IFileStream* in, unsigned long count, unsigned char* out, unsigned long capacity);

// zlib's allocation hooks over the installed routines; the opaque pointer is not used.
void* ZipMemAllocRoutine(void* opaque, unsigned int items, unsigned int size);
void ZipMemFreeRoutine(void* opaque, void* address);

// Reads the next chunk of input (the smaller of what remains and the chunk size) into the
// buffer and hands it to zlib, folding it into the running CRC when asked.
void ZipReadMoreInputData(unsigned long& remaining, unsigned long chunkSize, IFileStream* in, unsigned char* buffer,
                          z_stream_s& stream, bool withCRC, unsigned long& crc);

}  // namespace qxfs_imp
