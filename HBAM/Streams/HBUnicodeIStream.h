#pragma once
// A stream of UTF-16 units over a stored text: the value under a key holds the text's
// SCSU bytes (plain or as a big value), decoded as they are read, with seeking in units.
// A big value's header may give the number of units; the stream then ends there.

#include <cstdint>
#include <streambuf>

#include "HBAM/Streams/HBCharStreams.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/SCSUExpand.h"

namespace Quarn {

class HBUnicodeIStreamBuffer : public UTF16UnitStreamBuffer {
public:
    HBUnicodeIStreamBuffer(const HBPosition& position, const HBAbstractKey& key);

    // Restarts on the text under key below position's anchor.
    void Reposition(const HBPosition& position, const HBAbstractKey& key);
    HBCharIStream& Bytes() { return mBytes; }
    // The units of the text: the stored count when the writer gave one, else counted by
    // decoding (the place in the stream is kept).
    uint64_t Units();
    // Whether the bytes read so far end on a whole character and were all accepted.
    bool EndsCleanly();

protected:
    int_type underflow() override;
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode mode) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode mode) override;

private:
    // Decodes the next unit into the get area; false at the end or on bad bytes.
    bool Decode();
    void Restart();

    SCSUExpandToStream mExpander;
    HBCharIStream mBytes;
    uint64_t mDelivered = 0;  // units decoded, the one in the get area included
    char16_t mUnit = 0;
    bool mRejected = false;   // the expander refused a byte
    int64_t mUnits = -1;      // counted units, once known
};

class HBUnicodeIStream : public IUnicodeStreamShim {
public:
    // The text under key below position's anchor; fails when the key holds nothing.
    HBUnicodeIStream(const HBPosition& position, const HBAbstractKey& key);
    HBUnicodeIStream(const HBUnicodeIStream&) = delete;
    HBUnicodeIStream& operator=(const HBUnicodeIStream&) = delete;

    void Reposition(const HBPosition& position, const HBAbstractKey& key);
    uint64_t SizeOf() const override;
    void ForceFailure() override;
    // Moves to the end: true when the stream is still good there and the text ends on a
    // whole character.
    bool CheckStream();
    // 0, or 805 once the stored value turned out damaged.
    int GetError() const { return const_cast<HBUnicodeIStreamBuffer&>(mStreamBuffer).Bytes().GetError(); }

private:
    HBUnicodeIStreamBuffer mStreamBuffer;
};

}  // namespace Quarn
