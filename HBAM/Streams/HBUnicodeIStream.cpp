#include "HBAM/Streams/HBUnicodeIStream.h"

#include <limits>

namespace Quarn {

HBUnicodeIStreamBuffer::HBUnicodeIStreamBuffer(const HBPosition& position, const HBAbstractKey& key)
    : mBytes(position, key) {
    Restart();
}

void HBUnicodeIStreamBuffer::Restart() {
    mExpander.ReStart();
    mDelivered = 0;
    mRejected = false;
    setg(&mUnit, &mUnit + 1, &mUnit + 1);
}

void HBUnicodeIStreamBuffer::Reposition(const HBPosition& position, const HBAbstractKey& key) {
    mBytes.Reposition(position, key);
    mUnits = -1;
    Restart();
}

bool HBUnicodeIStreamBuffer::Decode() {
    // A stored count of units ends the text there.
    if (mBytes.HasItemCount() && mDelivered >= mBytes.ItemCount()) return false;
    if (mRejected) return false;
    std::streambuf* bytes = mBytes.rdbuf();
    uint16_t unit;
    while (!mExpander.GetUnichar(unit)) {
        const int c = bytes->sbumpc();
        if (c == std::char_traits<char>::eof()) return false;
        if (!mExpander.NextByte(static_cast<char>(c))) {
            mRejected = true;
            return false;
        }
    }
    mUnit = static_cast<char16_t>(unit);
    setg(&mUnit, &mUnit, &mUnit + 1);
    ++mDelivered;
    return true;
}

HBUnicodeIStreamBuffer::int_type HBUnicodeIStreamBuffer::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    return Decode() ? traits_type::to_int_type(*gptr()) : traits_type::eof();
}

HBUnicodeIStreamBuffer::pos_type HBUnicodeIStreamBuffer::seekoff(off_type offset, std::ios_base::seekdir direction,
                                                                 std::ios_base::openmode mode) {
    const pos_type invalid = pos_type(off_type(-1));
    if (!(mode & std::ios_base::in) || mBytes.Kind() == HBCharIStreamBuffer::kAbsent) return invalid;
    const bool held = gptr() < egptr();
    const off_type current = off_type(mDelivered) - (held ? 1 : 0);
    off_type base = current;
    if (direction == std::ios_base::beg) base = 0;
    else if (direction == std::ios_base::end) base = off_type(Units());
    if ((offset > 0 && base > std::numeric_limits<off_type>::max() - offset) ||
        (offset < 0 && base < std::numeric_limits<off_type>::min() - offset))
        return invalid;
    const off_type target = base + offset;
    if (target < 0) return invalid;
    if (target == current) return pos_type(target);
    if (!held && mDelivered > 0 && target == off_type(mDelivered) - 1) {
        setg(&mUnit, &mUnit, &mUnit + 1);  // the last unit, offered again
        return pos_type(target);
    }
    if (target < off_type(mDelivered)) {
        mBytes.clear();
        if (mBytes.rdbuf()->pubseekpos(0, std::ios_base::in) != 0) return invalid;
        Restart();
    }
    setg(&mUnit, &mUnit + 1, &mUnit + 1);
    while (off_type(mDelivered) < target)
        if (!Decode()) {
            setg(&mUnit, &mUnit + 1, &mUnit + 1);
            return invalid;
        }
    setg(&mUnit, &mUnit + 1, &mUnit + 1);
    return pos_type(target);
}

HBUnicodeIStreamBuffer::pos_type HBUnicodeIStreamBuffer::seekpos(pos_type position, std::ios_base::openmode mode) {
    return seekoff(off_type(position), std::ios_base::beg, mode);
}

uint64_t HBUnicodeIStreamBuffer::Units() {
    if (mBytes.Kind() == HBCharIStreamBuffer::kAbsent) return 0;
    if (mBytes.HasItemCount()) return mBytes.ItemCount();
    if (mUnits < 0) {
        // Decode to the end, then go back to where the reader was.
        const bool held = gptr() < egptr();
        const uint64_t here = mDelivered - (held ? 1 : 0);
        while (Decode()) {}
        mUnits = int64_t(mDelivered);
        seekoff(off_type(here), std::ios_base::beg, std::ios_base::in);
    }
    return uint64_t(mUnits);
}

bool HBUnicodeIStreamBuffer::EndsCleanly() {
    if (mRejected || mBytes.GetError()) return false;
    // Without a stored count the text ends where its bytes end: the bytes after the last
    // whole unit (a character cut short, a byte the expander refuses) are read too, or a
    // seek to the end that stopped at that unit would take them for a whole text.
    if (!mBytes.HasItemCount()) {
        std::streambuf* bytes = mBytes.rdbuf();
        for (int c = bytes->sbumpc(); c != std::char_traits<char>::eof(); c = bytes->sbumpc()) {
            if (!mExpander.NextByte(static_cast<char>(c))) {
                mRejected = true;
                return false;
            }
        }
    }
    // Finish refuses a text that stops inside a character; the place is kept by starting
    // over on the next seek before it.
    const bool whole = mExpander.Finish();
    if (!whole) mRejected = true;
    return whole;
}

HBUnicodeIStream::HBUnicodeIStream(const HBPosition& position, const HBAbstractKey& key)
    : IUnicodeStreamShim(nullptr), mStreamBuffer(position, key) {
    rdbuf(&mStreamBuffer);
    if (mStreamBuffer.Bytes().Kind() == HBCharIStreamBuffer::kAbsent || mStreamBuffer.Bytes().GetError())
        ForceFailure();
}

void HBUnicodeIStream::Reposition(const HBPosition& position, const HBAbstractKey& key) {
    clear();
    mStreamBuffer.Reposition(position, key);
    if (mStreamBuffer.Bytes().Kind() == HBCharIStreamBuffer::kAbsent || mStreamBuffer.Bytes().GetError())
        ForceFailure();
}

uint64_t HBUnicodeIStream::SizeOf() const { return const_cast<HBUnicodeIStreamBuffer&>(mStreamBuffer).Units(); }

void HBUnicodeIStream::ForceFailure() {
    setstate(failbit);
    mStreamBuffer.Bytes().ForceFailure();
}

bool HBUnicodeIStream::CheckStream() {
    seekg(0, std::ios_base::end);
    return good() && mStreamBuffer.EndsCleanly() && !GetError();
}

}  // namespace Quarn
