#pragma once
// Text files of UTF-16 units: a stream buffer over a File that writes UTF-16 (least
// significant byte first) or an 8-bit encoding, and reads UTF-16 back. Output always
// appends; a new file gets a byte-order mark.

#include <ios>
#include <ostream>
#include <streambuf>

#include "Support/Text/UnicodeSupport.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class File;

class unifilestreambuffer : public std::basic_streambuf<unsigned short, UniCharTraits> {
public:
    using Base = std::basic_streambuf<unsigned short, UniCharTraits>;
    using int_type = UniCharTraits::int_type;
    using pos_type = UniCharTraits::pos_type;
    using off_type = UniCharTraits::off_type;

    // The encoding number that means UTF-16 units stored least significant byte first.
    static constexpr int kUTF16Units = 39;
    static constexpr int kUnitCount = 16;

    unifilestreambuffer();
    unifilestreambuffer(const unifilestreambuffer&) = delete;
    unifilestreambuffer& operator=(const unifilestreambuffer&) = delete;
    ~unifilestreambuffer() override;

    // Attaches a file (or, with none, just detaches). Output appends at the end; an
    // existing UTF-16 file asked for in UTF-8 stays UTF-16.
    bool usefile(File* file, std::ios_base::openmode mode, Unicode::Encoding encoding, bool append);

    File* mFile = nullptr;
    bool mFileWasOpen = false;
    Unicode::Encoding mEncoding = static_cast<Unicode::Encoding>(kUTF16Units);
    unsigned short mUnits[kUnitCount] = {};
    bool mWriting = false;
    bool mBuffered = true;

protected:
    Base* setbuf(unsigned short* buffer, std::streamsize size) override;
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode mode) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode mode) override;
    int sync() override;
    std::streamsize showmanyc() override;
    int_type underflow() override;
    int_type uflow() override;
    int_type pbackfail(int_type unit) override;
    int_type overflow(int_type unit) override;

private:
    // Encodes units into the file's write buffer; false when the file refused them.
    bool EncodeUnits(const unsigned short* units, size_t count);
    // Hands bytes to the file's write buffer; false when the file refused them.
    bool Put(const void* bytes, size_t count);
    // Reads the unit at the file's position; on a short read the position stays.
    bool ReadUnit(unsigned short& unit);
    // Writes the put area's units and empties it.
    bool WritePending();
    // Moves from writing to reading: everything written reaches the file and the read
    // position is where writing stopped.
    bool EndWriting();
    // Moves from reading to writing at the logical position.
    bool BeginWriting();
    void Detach();
    // A high surrogate held back until its partner arrives, so that a pair crossing
    // the put area's end is encoded as one character.
    unsigned short mPendingHigh = 0;
};

class unifileostream : public std::basic_ostream<unsigned short, UniCharTraits> {
public:
    using Base = std::basic_ostream<unsigned short, UniCharTraits>;
    unifileostream();
    ~unifileostream() override;
    unifilestreambuffer* rdbuf() { return &mBuffer; }
    using Base::operator<<;
    unifileostream& operator<<(unsigned short unit);
    unifileostream& operator<<(const unistring& text);

private:
    unifilestreambuffer mBuffer;
};

}  // namespace Quarn
