#pragma once
// The zip read back end ("zipr"): an archive stream seen as a read-only file system.
// Members are found by name or by the offset of their local header and open through their
// central record: stored ones as a window onto the archive, deflated ones inflated into
// memory, both checked against their size and CRC-32 before the stream is handed out.
#include <cstdint>

#include "qxfs/CBasicPath.h"
#include "qxfs/CBasicStream.h"
#include "qxfs/ZipDirectory.h"

namespace qxfs_imp {

// Members larger than this are refused rather than inflated into memory.
inline constexpr uint32_t kZipMaxMemberSize = 1u << 30;

class CZipROFileSystem : public CFileArchiveFileSystem {
public:
    explicit CZipROFileSystem(IFileStream* archive);
    ~CZipROFileSystem() override { delete fList; }

    IPath* CreatePath(unsigned int kind, void* data) override;
    unsigned long CopyPathToUTF8Bytes(IPath* path, unsigned long bufferSize, unsigned long* needed,
                                      void* buffer) const override;

    CZipList* List() const { return fList; }
    IFileStream* Archive() const { return fArchive; }
    // Opens the member; null with the error number in `error` when it cannot be read whole.
    IFileStream* OpenMember(CZipEntry* entry, int& error);

private:
    CZipList* fList = nullptr;
};

class CZipROLocalNamePath : public CBasicPath {
public:
    explicit CZipROLocalNamePath(CZipROFileSystem* fs);
    CZipROLocalNamePath(const CZipROLocalNamePath& other);
    static CZipROLocalNamePath* Create(CZipROFileSystem* fs) { return new CZipROLocalNamePath(fs); }
    ~CZipROLocalNamePath() override { QXFSReleaseObject(fFS); }

    IPath* ClonePath() const override { return new CZipROLocalNamePath(*this); }
    IFileSystem* GetFS() const override { return fFS; }
    IFileStream* OpenStream(char const* mode) override;
    IDirIterator* OpenDirectory() override;
    int RemoveFile() override { return 0; }
    int CreateDir(unsigned short) override { return 0; }
    int RemoveDir() override { return 0; }

private:
    CZipROFileSystem* fFS;
};

// A member named by its local header offset: "__zip", "offset32" and eight upper-case
// hexadecimal digits. It keeps its file system, so that it never points at a freed one.
class CZipROLocal32Path : public IPath {
public:
    CZipROLocal32Path(CZipROFileSystem* fs, int32_t offset);
    ~CZipROLocal32Path() override { QXFSReleaseObject(fFS); }
    static CZipROLocal32Path* Create(CZipROFileSystem* fs, int32_t offset) { return new CZipROLocal32Path(fs, offset); }

    IPath* ClonePath() const override { return new CZipROLocal32Path(fFS, fOffset); }
    unsigned long CountPathComponents() const override { return 3; }
    char const* GetPathComponentAt(unsigned long index) const override;
    unsigned long GetPathComponentLengthAt(unsigned long index) const override;
    char const* GetLastPathComponent() const override { return fOffsetText; }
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
    CZipROFileSystem* fFS;
    int32_t fOffset;
    char fOffsetText[9];
};

class CZipROFileStream : public CBasicStream {
public:
    CZipROFileStream(IFileStream* archive, IByteSoup* soup, int32_t localHeaderOffset, int32_t dataOffset);
    ~CZipROFileStream() override { QXFSReleaseObject(fArchive); }

    // The local header offset, so that a "long" path can name the member again.
    int Fileno() override { return fLocalHeaderOffset; }
    // Detaches the member's bytes; the archive stays open for the other members.
    int Close() override { return CBasicStream::Close(); }
    IFileStream* CloneStream() override;

private:
    IFileStream* fArchive;
    int32_t fLocalHeaderOffset;
    int32_t fDataOffset;
};

IFileSystem* CreateFS_ZipROFS(unsigned int code, void* data);

}  // namespace qxfs_imp
