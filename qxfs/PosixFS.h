#pragma once
// The POSIX back end ("macx", "base"): slash-separated UTF-8 paths opened as buffered
// platform streams, files mapped into memory, directory listings.
#include <cstdint>
#include <cstdio>

#include "qxfs/ByteSoups.h"
#include "qxfs/CBasicPath.h"
#include "qxfs/QXFS.h"

struct dirent;
struct __dirstream;

namespace qxfs_imp {

class CPosixFileSystem : public IFileSystem {
public:
    IPath* CreatePath(unsigned int kind, void* data) override;
    unsigned long CopyPathToUTF8Bytes(IPath* path, unsigned long bufferSize, unsigned long* needed,
                                      void* buffer) const override;
};

// A path that keeps its file system.
class CPosixPath : public CBasicPath {
public:
    explicit CPosixPath(CPosixFileSystem* fs);
    CPosixPath(const CPosixPath& other);
    ~CPosixPath() override { QXFSReleaseObject(fFS); }

    IPath* ClonePath() const override { return new CPosixPath(*this); }
    IFileSystem* GetFS() const override { return fFS; }
    // The path's last error takes the open's result, 0 included.
    IFileStream* OpenStream(char const* mode) override;
    IDirIterator* OpenDirectory() override;
    int RemoveFile() override;
    int CreateDir(unsigned short mode) override;
    int RemoveDir() override;

private:
    CPosixFileSystem* fFS;
};

// A path whose stream reads (and writes) the file through a memory mapping.
class CPosixMmapPath : public CPosixPath {
public:
    CPosixMmapPath(CPosixFileSystem* fs, const QXFSMmapSpec& spec);

    IPath* ClonePath() const override { return new CPosixMmapPath(*this); }
    IFileStream* OpenStream(char const* mode) override;

private:
    CPosixMmapPath(const CPosixMmapPath&) = default;

    uint32_t fLength;
    int32_t fProtection;
    int64_t fOffset;
};

// Positioned reads and writes on a descriptor.
class CPosixFileSoup : public IByteSoup {
public:
    CPosixFileSoup(int descriptor, bool owns) : fDescriptor(descriptor), fOwns(owns) {}
    static CPosixFileSoup* Create(int descriptor, bool owns) { return new CPosixFileSoup(descriptor, owns); }
    ~CPosixFileSoup() override;

    unsigned long ReadAt(long long offset, void* buffer, unsigned long length) override;
    unsigned long WriteAt(long long offset, void const* buffer, unsigned long length) override;
    int Flush() override;
    void SetSize(long long size) override;
    long long GetSize() override;

    // The descriptor was closed by its owner: later transfers report 9.
    void ForgetDescriptor() { fDescriptor = -1; }

private:
    int fDescriptor;
    bool fOwns;
};

class CPosixFileStream : public IFileStream {
public:
    CPosixFileStream(IPath* path, char const* mode);
    // Answers the stream's last error (12 when no object could be made); hands out null
    // when the file did not open.
    static int Create(IPath* path, char const* mode, CPosixFileStream** out);
    ~CPosixFileStream() override;

    int Fileno() override;
    int Close() override;
    unsigned long Read(void* buffer, unsigned long size, unsigned long count) override;
    unsigned long Write(void const* buffer, unsigned long size, unsigned long count) override;
    void Rewind() override;
    int Seek(long long offset, int whence) override;
    long long Tell() override;
    int Eof() override;
    int Flush() override;
    long long Length() override;
    // A stream of its own position over the same descriptor, from offset 0.
    IFileStream* CloneStream() override;
    IByteSoup* GetFileObject() override { return fFileSoup; }

private:
    bool NotOpen();

    FILE* fFile = nullptr;
    CPosixFileSoup* fFileSoup = nullptr;
};

// A file mapped into memory; it keeps the file stream it was mapped from.
class CPosixMmapSoup : public CMemorySoup {
public:
    CPosixMmapSoup(CPosixFileStream* stream, unsigned long length, int protection, long long offset);
    static int Create(CPosixFileStream* stream, unsigned long length, int protection, long long offset,
                      CPosixMmapSoup** out);
    ~CPosixMmapSoup() override;

    int Flush() override;

protected:
    // A mapping without write access refuses writes with 13 instead of faulting.
    bool CanWrite() override;

private:
    CPosixFileStream* fStream;
    bool fWritable = false;
};

class CPosixDirIterator : public IDirIterator {
public:
    explicit CPosixDirIterator(IPath* path);
    ~CPosixDirIterator() override;

    int Close() override;
    IDirEntry* Read() override;
    void Rewind() override;
    void Seek(long position) override;
    long Tell() const override;
    IPath* CreateSubPath(char const* name) const override;

private:
    IPath* fPath;
    __dirstream* fDir = nullptr;
};

// Valid only until its iterator reads, rewinds, seeks or closes.
class CPosixDirent : public IDirEntry {
public:
    explicit CPosixDirent(struct dirent* entry) : fEntry(entry) {}

    uint32_t GetIno() const override;
    uint8_t GetType() const override;
    char const* GetName() const override;

private:
    struct dirent* fEntry;
};

IFileSystem* CreateFS_PosixFS(unsigned int code, void* data);

}  // namespace qxfs_imp
