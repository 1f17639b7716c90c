/*
 * Supplies a file system whose paths, streams and directory iterators hold no data.
 * CNullFileSystem makes the paths, and a path opens streams and iterators that are empty from the
 * start. The directory flag is the one setting of a path that a caller can change; appended
 * components are dropped.
 */
#pragma once
// The null back end ("null"): every operation is accepted and does nothing.
#include "qxfs/QXFSInterfaces.h"

namespace qxfs_imp {

class CNullFileSystem : public IFileSystem {
public:
    IPath* CreatePath(unsigned int kind, void* data) override;
    unsigned long CopyPathToUTF8Bytes(IPath* path, unsigned long bufferSize, unsigned long* needed,
                                      void* buffer) const override;
};

// A path of no components; it does not keep its file system.
class CNullFSPath : public IPath {
public:
    // The file system is borrowed, so it must outlive the path and the path's clones, which copy
    // the same pointer.
    explicit CNullFSPath(IFileSystem* fs) : fFS(fs) {}

    IPath* ClonePath() const override;
    unsigned long CountPathComponents() const override { return 0; }
    char const* GetPathComponentAt(unsigned long) const override { return nullptr; }
    unsigned long GetPathComponentLengthAt(unsigned long) const override { return 0; }
    char const* GetLastPathComponent() const override { return nullptr; }
    void AppendPathComponent(char const*) override {}
    void RemoveLastPathComponent() override {}
    bool IsDirectory() const override { return fIsDirectory; }
    void SetIsDirectory(bool isDirectory) override { fIsDirectory = isDirectory; }
    IFileSystem* GetFS() const override { return fFS; }
    IFileStream* OpenStream(char const* mode) override;
    IDirIterator* OpenDirectory() override;
    int RemoveFile() override { return 0; }
    int CreateDir(unsigned short) override { return 0; }
    int RemoveDir() override { return 0; }

private:
    IFileSystem* fFS;
    bool fIsDirectory = false;
};

// Read answers 0 while Eof also answers 0, so a reader has to stop on the zero count, as
// StreamFilter_CopyData does; a loop waiting for Eof would not end.
class CNullFileStream : public IFileStream {
public:
    int Fileno() override { return -1; }
    int Close() override { return 0; }
    unsigned long Read(void*, unsigned long, unsigned long) override { return 0; }
    unsigned long Write(void const*, unsigned long, unsigned long) override { return 0; }
    void Rewind() override {}
    int Seek(long long, int) override { return 0; }
    long long Tell() override { return 0; }
    int Eof() override { return 0; }
    int Flush() override { return 0; }
    long long Length() override { return 0; }
    // The same stream, one more reference.
    IFileStream* CloneStream() override {
        // Sharing works because the stream has no position to keep apart; the added reference lets
        // each holder release its own.
        Retain();
        return this;
    }
    IByteSoup* GetFileObject() override { return nullptr; }
};

class CNullDirIterator : public IDirIterator {
public:
    int Close() override { return 0; }
    // The first null already means the end, so a directory reads as empty.
    IDirEntry* Read() override { return nullptr; }
    void Rewind() override {}
    void Seek(long) override {}
    long Tell() const override { return 0; }
    IPath* CreateSubPath(char const*) const override { return nullptr; }
};

IFileSystem* CreateFS_NullFS(unsigned int code, void* data);

}  // namespace qxfs_imp
