#pragma once
// The memory back end ("memo"): a block of memory named by its address and size, read and
// written as a file; a path with no address opens a fresh private buffer instead.
#include <cstdint>

#include "qxfs/QXFSInterfaces.h"

namespace qxfs_imp {

class CMemoryFileSystem : public IFileSystem {
public:
    IPath* CreatePath(unsigned int kind, void* data) override;
    unsigned long CopyPathToUTF8Bytes(IPath* path, unsigned long bufferSize, unsigned long* needed,
                                      void* buffer) const override;
};

// "__mem", "ptr32" and the address in upper-case hexadecimal (at least 8 digits, all of a
// 64-bit address); never a directory. It does not keep its file system.
class CMemLocal32Path : public IPath {
public:
    CMemLocal32Path(IFileSystem* fs, void* data, uint32_t size);

    IPath* ClonePath() const override { return new CMemLocal32Path(fFS, fData, fSize); }
    unsigned long CountPathComponents() const override { return 3; }
    char const* GetPathComponentAt(unsigned long index) const override;
    unsigned long GetPathComponentLengthAt(unsigned long index) const override;
    char const* GetLastPathComponent() const override { return fPointerText; }
    void AppendPathComponent(char const*) override {}
    void RemoveLastPathComponent() override {}
    bool IsDirectory() const override { return false; }
    void SetIsDirectory(bool) override {}
    IFileSystem* GetFS() const override { return fFS; }
    IFileStream* OpenStream(char const* mode) override;
    IDirIterator* OpenDirectory() override { return nullptr; }
    int RemoveFile() override { return 0; }
    int CreateDir(unsigned short) override { return 0; }
    int RemoveDir() override { return 0; }

private:
    IFileSystem* fFS;
    uint32_t fSize;
    void* fData;
    char fPointerText[17];
    unsigned long fPointerLength;
};

IFileSystem* CreateFS_MemoryFS(unsigned int code, void* data);

}  // namespace qxfs_imp
