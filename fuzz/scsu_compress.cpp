// SCSU compression of any units, surrogates unpaired or not: buffer-wise compression, into
// buffers of changing size, gives the bytes, count and flag of byte-wise compression, from
// an array source and from a text buffer alike, and the bytes expand to the same units.
// The first input byte chooses the buffer sizes; the rest are the units, low byte first.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Support/Text/SCSUCompress.h"
#include "Support/Text/SCSUExpand.h"
#include "Support/Text/TextBuffer.h"
#include "Support/Text/unistring.h"

using namespace Quarn;

namespace {

std::string BufferWise(SCSUCompress& compress, uint32_t seed) {
    std::string bytes;
    char buffer[300];
    bool more = true;
    while (more) {
        seed = seed * 1103515245u + 12345u;
        const size_t size = 1 + (seed >> 16) % sizeof buffer;
        size_t written = 0;
        more = compress.NextBytes(buffer, size, written);
        if (written > size || more != (written == size)) std::abort();
        bytes.append(buffer, written);
    }
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint32_t seed = data[0];
    std::vector<uint16_t> units((size - 1) / 2);
    for (size_t i = 0; i < units.size(); ++i) units[i] = uint16_t(data[1 + 2 * i] | (data[2 + 2 * i] << 8));
    const uint32_t count = uint32_t(units.size());

    SCSUCompressFromUnicharString single(units.data(), count);
    std::string byteWise;
    char b;
    while (single.NextByte(b)) byteWise.push_back(b);
    if (single.GetBytesProduced() != byteWise.size()) std::abort();

    SCSUCompressFromUnicharString runs(units.data(), count);
    if (BufferWise(runs, seed) != byteWise) std::abort();
    if (runs.IsComplex() != single.IsComplex() || runs.GetBytesProduced() != byteWise.size()) std::abort();

    // A text buffer is read unit by unit, through the slower paths.
    TextBuffer text;
    if (count && text.Append(units.data(), count) != 0) std::abort();
    SCSUCompressFromText fromText(text);
    if (BufferWise(fromText, seed ^ 0x5A5A) != byteWise || fromText.IsComplex() != single.IsComplex()) std::abort();

    unistring back;
    SCSUExpandToUnistring expand(back);
    expand.ReStart();
    expand.SetSizeExpected(count);
    if (!expand.NextBytes(byteWise.data(), byteWise.size()) || !expand.Finish()) std::abort();
    const unistring& cback = back;
    if (cback.length() != count) std::abort();
    for (uint32_t i = 0; i < count; ++i)
        if (cback[i] != units[i]) std::abort();
    return 0;
}
