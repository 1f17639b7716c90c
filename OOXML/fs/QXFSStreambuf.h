#pragma once
// A standard stream buffer over a virtual-file-system stream, with no buffer of its own:
// every operation goes to the plain function interface.
#include <streambuf>

struct QXFS_PRIVATE_STRM;

namespace qxfs_adapt {

class streambuf : public std::streambuf {
public:
    // Takes over one reference to the stream, which may be null.
    explicit streambuf(QXFS_PRIVATE_STRM* stream = nullptr) : fStream(stream) {}
    streambuf(streambuf const&) = delete;
    streambuf& operator=(streambuf const&) = delete;
    ~streambuf() override;

protected:
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode mode) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode mode) override;
    int sync() override;
    std::streamsize xsgetn(char* s, std::streamsize n) override;
    int_type underflow() override;
    int_type uflow() override;
    // Steps back over the byte before the position when it is the one given; it never
    // writes into the stream, which may be a member of a package opened for reading.
    int_type pbackfail(int_type c) override;
    std::streamsize xsputn(char const* s, std::streamsize n) override;
    int_type overflow(int_type c) override;

private:
    QXFS_PRIVATE_STRM* fStream;
};

}  // namespace qxfs_adapt
