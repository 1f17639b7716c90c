/*
 * Passes stream buffer calls straight to the qxfs functions on one stream. No get or put area is
 * set, so the stream's own position serves both reading and writing, and a look ahead or a step
 * back has to move it and then put it right.
 */
#include "OOXML/fs/QXFSStreambuf.h"

#include <cstdint>

#include "qxfs/QXFS.h"

namespace qxfs_adapt {

streambuf::~streambuf() { qxfs_release(fStream); }

// The open mode is ignored, as both directions share one position.
streambuf::pos_type streambuf::seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode) {
    int whence = direction == std::ios_base::cur ? 1 : direction == std::ios_base::end ? 2 : 0;
    long low = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(offset)));
    if (qxfs_fseek(fStream, low, whence) != 0)
        return pos_type(off_type(-1));
    return pos_type(off_type(qxfs_ftell(fStream)));
}

streambuf::pos_type streambuf::seekpos(pos_type position, std::ios_base::openmode mode) {
    return seekoff(off_type(position), std::ios_base::beg, mode);
}

int streambuf::sync() { return qxfs_fflush(fStream); }

std::streamsize streambuf::xsgetn(char* s, std::streamsize n) {
    if (n <= 0)
        return 0;
    return static_cast<std::streamsize>(qxfs_fread(s, 1, static_cast<unsigned long>(n), fStream));
}

// Must leave the byte unread, so the position is set back after the read; uflow keeps the step.
streambuf::int_type streambuf::underflow() {
    long position = qxfs_ftell(fStream);
    int c = qxfs_fgetc(fStream);
    if (c == -1)
        return traits_type::eof();
    qxfs_fseek(fStream, position, 0);
    return c;
}

streambuf::int_type streambuf::uflow() {
    int c = qxfs_fgetc(fStream);
    return c == -1 ? traits_type::eof() : c;
}

streambuf::int_type streambuf::pbackfail(int_type c) {
    // eof names no byte to compare with, so this is refused before anything moves.
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::eof();
    long before = qxfs_ftell(fStream);
    qxfs_fseek(fStream, -1, 1);
    long back = qxfs_ftell(fStream);
    if (before == back || back < 0)
        return traits_type::eof();
    int previous = qxfs_fgetc(fStream);
    // The read has moved past the byte again, so both outcomes seek. From position 5 the byte at 4
    // is read: a match ends at 4, a mismatch at 5.
    if (previous != (c & 0xFF)) {
        qxfs_fseek(fStream, before, 0);
        return traits_type::eof();
    }
    qxfs_fseek(fStream, back, 0);
    return c;
}

std::streamsize streambuf::xsputn(char const* s, std::streamsize n) {
    if (n <= 0)
        return 0;
    return static_cast<std::streamsize>(qxfs_fwrite(s, 1, static_cast<unsigned long>(n), fStream));
}

streambuf::int_type streambuf::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::eof();
    int put = qxfs_fputc(c, fStream);
    return put == -1 ? traits_type::eof() : put;
}

}  // namespace qxfs_adapt
