/*
 * Carries 16-bit units between a standard stream and a File, converting them on output and reading
 * raw UTF-16 only. One array serves as put area or get area, depending on mWriting. usefile()
 * attaches a file and settles the encoding; from then on overflow() sends units through
 * EncodeUnits() and Put(), while underflow() and uflow() fetch them with ReadUnit().
 * BeginWriting() and EndWriting() change direction and carry the logical position across, since
 * the file may stand ahead of the reader or still hold unwritten bytes.
 */
#include "Support/Files/unifilestream.h"

#include <vector>

#include "Support/Files/File.h"

namespace Quarn {

namespace {

// These units are the first half of a pair and mean nothing to a converter without the second.
bool IsHighSurrogate(unsigned short unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

}  // namespace

unifilestreambuffer::unifilestreambuffer() { setg(mUnits, mUnits, mUnits); }

// The attached File is used here, so it must outlive the buffer unless usefile() has replaced it.
unifilestreambuffer::~unifilestreambuffer() { Detach(); }

// Pending units go out before the flush, and the flush comes before the close. Failures are not
// reported from here; a caller that needs to know calls pubsync() first.
void unifilestreambuffer::Detach() {
    if (!mFile) return;
    if (mWriting) {
        WritePending();
        if (mPendingHigh != 0) {
            // A lone high surrogate at the end is still written rather than lost.
            unsigned short lone = mPendingHigh;
            mPendingHigh = 0;
            EncodeUnits(&lone, 1);
        }
    }
    if (mFile->IsOpen()) {
        mFile->Flush();
        // A file that was already open when it was attached belongs to the caller and stays open.
        if (!mFileWasOpen) mFile->Close();
    }
    mFile = nullptr;
    mWriting = false;
    mPendingHigh = 0;
    setp(nullptr, nullptr);
    setg(mUnits, mUnits, mUnits);
}

// A null file just detaches and counts as success. If Open() fails nothing is attached, whereas a
// later failure returns false with the file still attached.
bool unifilestreambuffer::usefile(File* file, std::ios_base::openmode mode, Unicode::Encoding encoding,
                                  bool append) {
    Detach();  // pending units go out in the encoding they were written for
    mEncoding = encoding;
    if (!file) return true;

    const bool output = (mode & std::ios_base::out) != 0;
    File::Permission permission = output ? (append ? File::kReadWriteNoLockPermission : File::kReadWritePermission)
                                         : File::kReadPermission;
    // Noted before Open(), since afterwards nothing would show who opened the file.
    mFileWasOpen = file->IsOpen();
    if (!mFileWasOpen && !file->Open(permission)) return false;
    mFile = file;

    // For input the position stays as it is and a mark is not looked at, so it reads as an
    // ordinary unit.
    if (!output) return true;
    // Bytes the file buffered for someone else go out before the position moves.
    if (file->mWriteBufferCount > 0) file->Flush();
    int64_t length = 0;
    if (Error error = file->PlatformGetEOF(&length); error != 0) {
        file->mLastError = error;
        return false;
    }
    bool result = true;
    // Appending UTF-8 to a file that starts with FF FE would mix two encodings, so the file's own
    // one wins.
    if (length >= 2 && mEncoding == Unicode::kEncoding_UTF8) {
        unsigned char mark[2] = {0, 0};
        uint32_t got = 0;
        if (file->Read(mark, 2, 0, got) != 0 || got != 2)
            result = false;
        else if (mark[0] == 0xFF && mark[1] == 0xFE)
            mEncoding = static_cast<Unicode::Encoding>(kUTF16Units);
    }
    // The mark check read from the start, so the file is moved to its end again. mWriteBufferPos
    // is set to match because EndWriting() later takes it as the place where writing stopped.
    file->PlatformSetSeek(0, File::kSeekFromEnd);
    file->mWriteBufferPos = length;
    // No put area exists yet. The first unit therefore enters overflow(), where WritePending()
    // sets one up.
    mWriting = true;
    if (length == 0) {
        if (mEncoding == Unicode::kEncoding_UTF8) {
            static const unsigned char kMark[3] = {0xEF, 0xBB, 0xBF};
            file->BufferedWrite(kMark, 3);
        } else if (mEncoding == kUTF16Units) {
            static const unsigned char kMark[2] = {0xFF, 0xFE};
            file->BufferedWrite(kMark, 2);
        }
    }
    return result;
}

// May hold back a final high surrogate in mPendingHigh and still return true; the next call puts
// it in front of its units. So 0xD83D in one call and 0xDE00 in the next become one four-byte
// UTF-8 character.
bool unifilestreambuffer::EncodeUnits(const unsigned short* units, size_t count) {
    if (count == 0 && mPendingHigh == 0) return true;
    if (mEncoding == kUTF16Units) {
        std::vector<unsigned char> bytes(count * 2);
        for (size_t i = 0; i < count; ++i) {
            // Low byte first whatever the machine's own order: 0x00E9 becomes E9 00.
            bytes[2 * i] = static_cast<unsigned char>(units[i] & 0xFF);
            bytes[2 * i + 1] = static_cast<unsigned char>(units[i] >> 8);
        }
        return Put(bytes.data(), bytes.size());
    }
    // Whole runs are converted so that a surrogate pair becomes one character.
    std::vector<unsigned short> run;
    run.reserve(count + 1);
    if (mPendingHigh != 0) run.push_back(mPendingHigh);
    mPendingHigh = 0;
    run.insert(run.end(), units, units + count);
    if (!run.empty() && IsHighSurrogate(run.back())) {
        mPendingHigh = run.back();
        run.pop_back();
    }
    if (run.empty()) return true;
    // UTF-8 needs at most three bytes for a UTF-16 unit, so four per unit leave room to spare. The
    // converter takes the capacity in room and hands back the length used.
    std::vector<char> bytes(run.size() * 4 + 4);
    unsigned long room = bytes.size();
    if (Unicode::ConvertFromUTF16(bytes.data(), &room, run.data(), run.size(), mEncoding) != 0) {
        // A run the converter refuses (a stray surrogate) goes one unit at a time, each
        // refused unit as a space.
        room = 0;
        for (unsigned short unit : run) {
            unsigned long one = bytes.size() - room;
            if (Unicode::ConvertFromUTF16(bytes.data() + room, &one, &unit, 1, mEncoding) != 0) {
                bytes[room] = ' ';
                one = 1;
            }
            room += one;
        }
    }
    return Put(bytes.data(), room);
}

bool unifilestreambuffer::Put(const void* bytes, size_t count) {
    // The file's error may still tell of an earlier read; only this write's outcome counts.
    mFile->mLastError = Error(0);
    mFile->BufferedWrite(bytes, static_cast<uint32_t>(count));
    return mFile->mLastError == 0;
}

bool unifilestreambuffer::ReadUnit(unsigned short& unit) {
    int64_t position = 0;
    // The read starts at the file's own position, so callers must have ended writing first.
    if (mFile->PlatformGetSeek(position) != 0) return false;
    unsigned char bytes[2];
    uint32_t got = 0;
    mFile->Read(bytes, 2, position, got);
    if (got != 2) {
        // A short read leaves the file past the end; the logical position stays where the
        // last whole unit ended, for a write that follows.
        mFile->PlatformSetSeek(position, File::kSeekFromStart);
        return false;
    }
    // The first byte is the low one: FF FE gives 0xFEFF.
    unit = static_cast<unsigned short>(bytes[0] | (bytes[1] << 8));
    return true;
}

// The area is emptied even when encoding fails, so failed units are not sent twice. In unbuffered
// mode it is left null, which makes each later unit call overflow().
bool unifilestreambuffer::WritePending() {
    bool ok = true;
    if (pbase() != nullptr && pptr() > pbase()) ok = EncodeUnits(pbase(), static_cast<size_t>(pptr() - pbase()));
    if (mBuffered && mWriting)
        setp(mUnits, mUnits + kUnitCount);
    else
        setp(nullptr, nullptr);
    return ok;
}

// After a failure the remaining steps still run, so the buffer ends up in the reading state either
// way. The put area is cleared again because WritePending() may have just set it up.
bool unifilestreambuffer::EndWriting() {
    if (!mWriting) return true;
    bool ok = WritePending();
    setp(nullptr, nullptr);
    mWriting = false;
    if (mFile->mWriteBufferCount > 0 && !mFile->Flush()) ok = false;
    if (mFile->PlatformSetSeek(mFile->mWriteBufferPos, File::kSeekFromStart) != 0) ok = false;
    setg(mUnits, mUnits, mUnits);
    return ok;
}

bool unifilestreambuffer::BeginWriting() {
    if (mWriting) return true;
    int64_t position = 0;
    if (mFile->PlatformGetSeek(position) != 0) return false;
    // Units read ahead but not taken don't count as consumed: with the file at byte 4 and one unit
    // unread, writing starts at 2. This must be worked out before setg() empties the area.
    position -= 2 * static_cast<int64_t>(egptr() - gptr());
    if (mFile->mWriteBufferCount > 0 && !mFile->Flush()) return false;
    mFile->mWriteBufferPos = position;
    setg(mUnits, mUnits, mUnits);
    mWriting = true;
    if (mBuffered) setp(mUnits, mUnits + kUnitCount);
    return true;
}

// The caller's array is ignored; only a zero or non-zero size matters. Pending units go out first
// because setp() would drop them.
unifilestreambuffer::Base* unifilestreambuffer::setbuf(unsigned short*, std::streamsize size) {
    if (mWriting) WritePending();
    mBuffered = size != 0;
    if (mWriting && mBuffered)
        setp(mUnits, mUnits + kUnitCount);
    else
        setp(nullptr, nullptr);
    return this;
}

int unifilestreambuffer::sync() {
    if (!mFile) return -1;
    // A high surrogate held back stays held, as its other half may still come.
    bool ok = !mWriting || WritePending();
    if (!mFile->Flush()) ok = false;
    return ok ? 0 : -1;
}

// Counts the units already in the get area, not what remains in the file.
std::streamsize unifilestreambuffer::showmanyc() { return egptr() - gptr(); }

unifilestreambuffer::int_type unifilestreambuffer::overflow(int_type unit) {
    const int_type eof = traits_type::eof();
    if (!mFile) return eof;
    if (!mWriting && !BeginWriting()) return eof;
    if (!WritePending()) return eof;
    // An eof argument asks only for the area to be emptied. Returning it would signal failure, so
    // 0 stands for success.
    if (traits_type::eq_int_type(unit, eof)) return 0;
    unsigned short one = traits_type::to_char_type(unit);
    // The unit that found the area full is encoded directly, behind those just sent, and is not
    // stored in the emptied area.
    if (!EncodeUnits(&one, 1)) return eof;
    return unit;
}

unifilestreambuffer::int_type unifilestreambuffer::underflow() {
    const int_type eof = traits_type::eof();
    if (!mFile) return eof;
    if (mWriting && !EndWriting()) return eof;
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (mEncoding != kUTF16Units) return eof;
    unsigned short unit = 0;
    if (!ReadUnit(unit)) return eof;
    if (!mBuffered) {
        // Peeking must not consume, so the file steps back over the two bytes just read.
        if (mFile->PlatformSetSeek(-2, File::kSeekFromCurrent) != 0) return eof;
        return traits_type::to_int_type(unit);
    }
    // The units read before stay in the area so that they can be put back.
    long kept = egptr() - eback();
    // When the area is full, its last two units move to the front and the new one goes to index 2,
    // so at least two can still be put back. One unit is fetched at a time, which keeps the file
    // position exactly at egptr(); the position sums in BeginWriting() and seekoff() need that.
    if (kept >= kUnitCount) {
        mUnits[0] = mUnits[kUnitCount - 2];
        mUnits[1] = mUnits[kUnitCount - 1];
        kept = 2;
    }
    mUnits[kept] = unit;
    setg(mUnits, mUnits + kept, mUnits + kept + 1);
    return traits_type::to_int_type(unit);
}

unifilestreambuffer::int_type unifilestreambuffer::uflow() {
    const int_type eof = traits_type::eof();
    if (mBuffered) {
        int_type unit = underflow();
        if (!traits_type::eq_int_type(unit, eof)) gbump(1);
        return unit;
    }
    // Unbuffered, the unit is consumed by leaving the file behind it. Going through underflow()
    // would step back and return the same unit again.
    if (!mFile || mEncoding != kUTF16Units) return eof;
    if (mWriting && !EndWriting()) return eof;
    unsigned short unit = 0;
    if (!ReadUnit(unit)) return eof;
    return static_cast<int_type>(unit);
}

// Steps back within the area only and fails at its start. A different unit replaces the old one in
// memory, and the file keeps its bytes.
unifilestreambuffer::int_type unifilestreambuffer::pbackfail(int_type unit) {
    const int_type eof = traits_type::eof();
    if (!mFile || mWriting || gptr() <= eback()) return eof;
    gbump(-1);
    if (traits_type::eq_int_type(unit, eof)) return 0;
    *gptr() = traits_type::to_char_type(unit);
    return unit;
}

// Offsets and results are bytes, not units. Reading and writing share one position, so the seek
// ends writing first and leaves the reading state; a later write starts again through
// BeginWriting().
unifilestreambuffer::pos_type unifilestreambuffer::seekoff(off_type offset, std::ios_base::seekdir direction,
                                                           std::ios_base::openmode mode) {
    const pos_type invalid(off_type(-1));
    if (!mFile || mEncoding != kUTF16Units) return invalid;
    if (mWriting && !EndWriting()) return invalid;
    File::SeekMode seekMode;
    if (direction == std::ios_base::beg) {
        seekMode = File::kSeekFromStart;
    } else if (direction == std::ios_base::end) {
        seekMode = File::kSeekFromEnd;
    } else if (direction == std::ios_base::cur) {
        seekMode = File::kSeekFromCurrent;
        // The file is ahead of the reader by the unread units. At byte 40 with three unread, an
        // offset of 0 becomes -6 and lands on 34.
        if (mode & std::ios_base::in) offset -= 2 * static_cast<off_type>(egptr() - gptr());
    } else {
        return invalid;
    }
    if (mFile->PlatformSetSeek(offset, seekMode) != 0) return invalid;
    // The area holds units from the old position, and keeping them would make the next read ignore
    // the seek.
    setg(mUnits, mUnits, mUnits);
    setp(nullptr, nullptr);
    mWriting = false;
    int64_t position = 0;
    if (mFile->PlatformGetSeek(position) != 0) return invalid;
    return pos_type(off_type(position));
}

unifilestreambuffer::pos_type unifilestreambuffer::seekpos(pos_type position, std::ios_base::openmode mode) {
    if ((mode & (std::ios_base::in | std::ios_base::out)) == 0) return pos_type(off_type(-1));
    return seekoff(off_type(position), std::ios_base::beg, mode);
}

// Base receives the address before mBuffer is constructed, so nothing may go through it until the
// members exist.
unifileostream::unifileostream() : Base(&mBuffer) {}

unifileostream::~unifileostream() = default;

// Sends the unit itself. The standard stream operator for unsigned short would write it as a
// decimal number, 65 for 0x41.
unifileostream& unifileostream::operator<<(unsigned short unit) {
    put(unit);
    return *this;
}

unifileostream& unifileostream::operator<<(const unistring& text) {
    // Writes by length, so zero units inside the text are kept.
    write(text.data(), static_cast<std::streamsize>(text.size()));
    return *this;
}

}  // namespace Quarn
