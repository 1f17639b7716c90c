#pragma once
// The stream most back ends hand out: a position over a byte soup. And the copy filter,
// which moves bytes from one stream to another.
#include "qxfs/QXFSInterfaces.h"

namespace qxfs_imp {

class CBasicStream : public IFileStream {
public:
    explicit CBasicStream(IByteSoup* soup);
    static CBasicStream* Create(IByteSoup* soup) { return new CBasicStream(soup); }
    ~CBasicStream() override { SetFileObject(nullptr); }

    // Attaches another soup (or none), keeping it while attached.
    void SetFileObject(IByteSoup* soup);

    int Fileno() override { return -1; }
    int Close() override;
    // A request of more than 2^32 - 1 bytes moves nothing.
    unsigned long Read(void* buffer, unsigned long size, unsigned long count) override;
    unsigned long Write(void const* buffer, unsigned long size, unsigned long count) override;
    void Rewind() override { fPosition = 0; }
    // Negative results are taken as 0; positions past the end are allowed.
    int Seek(long long offset, int whence) override;
    long long Tell() override { return fPosition; }
    int Eof() override { return fPosition >= Length() ? 1 : 0; }
    int Flush() override { return fSoup ? fSoup->Flush() : -1; }
    long long Length() override { return fSoup ? fSoup->GetSize() : 0; }
    IFileStream* CloneStream() override { return Create(fSoup); }
    IByteSoup* GetFileObject() override { return fSoup; }

private:
    long long fPosition = 0;
    IByteSoup* fSoup = nullptr;
};

// Copies up to `count` bytes from the source's position to the destination's, in chunks of
// at most 512 bytes; answers the bytes written. `context` is not used.
unsigned long StreamFilter_CopyData(IFileStream* source, unsigned long count, IFileStream* destination, void* context);

}  // namespace qxfs_imp
