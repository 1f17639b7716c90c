// Texts stored under a key in their compressed form, written and read through the value
// streams: a long text becomes a big value like any other, and its header keeps the
// number of UTF-16 units when that differs from the number of bytes, so that a reader
// can make room for the text before it expands it.

#include <algorithm>
#include <new>

#include "HBAM/File/HBFileHeader.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Streams/HBCharStreams.h"
#include "Support/Text/SCSUCompress.h"
#include "Support/Text/SCSUExpand.h"
#include "Support/Text/TextBuffer.h"
#include "Support/Text/unistring.h"

namespace Quarn {

namespace {
// Room reserved ahead of reading: never more than the stored bytes can expand to (two
// units a byte at most), nor more than a first slice of a very long text.
constexpr uint64_t kMostReserved = 1u << 20;
}  // namespace

bool HBPosition::Put(const HBAbstractKey& key, const unistring& text) {
    if (mHBType == kHBHosted) return RefuseRemote();
    if (!IsLocal()) return false;
    try {
        HBCharOStream out(*this, key);
        SCSUCompressFromUnistring compressor(text);
        char chunk[512];
        size_t written = 0;
        for (bool more = true; more && out.good();) {
            more = compressor.NextBytes(chunk, sizeof chunk, written);
            out.write(chunk, static_cast<std::streamsize>(written));
        }
        out.SetItemCount(static_cast<uint32_t>(text.length()));
        return out.good() && out.Flush();
    } catch (const std::bad_alloc&) {
        return false;
    }
}

int HBPosition::Get(const HBAbstractKey& key, TextBuffer& text) {
    if (mHBType == kHBHosted) {
        RefuseRemote();
        return kNoEntry;
    }
    if (!IsLocal()) return kNoEntry;
    try {
        HBCharIStream in(*this, key);
        if (in.Kind() == HBCharIStreamBuffer::kAbsent) return kNoEntry;  // the text stays as it was
        const uint64_t units = in.HasItemCount() ? in.ItemCount() : in.SizeOf();
        SCSUExpandToText expander(text);
        expander.SetSizeExpected(static_cast<uint32_t>(std::min({units, 2 * in.SizeOf(), kMostReserved})));
        char chunk[4096];
        bool sound = true;
        while (sound && in.good()) {
            in.read(chunk, sizeof chunk);
            const std::streamsize got = in.gcount();
            if (got > 0) sound = expander.NextBytes(chunk, static_cast<size_t>(got));
        }
        if (sound) sound = in.GetError() == 0 && expander.Finish() && !expander.HasFailed();
        if (!sound) {
            text.Reset(0ul);
            return kNoEntry;
        }
        return in.Kind() == HBCharIStreamBuffer::kChunked ? kNode : kValue;
    } catch (const std::bad_alloc&) {
        text.Reset(0ul);
        return kNoEntry;
    }
}

}  // namespace Quarn
