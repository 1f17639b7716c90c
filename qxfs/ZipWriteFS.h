#pragma once
// The zip write back end ("zipw"): every path names a new member whose bytes collect in
// memory; when its stream is finished the member is deflated into the archive behind its
// local header, and when the file system goes the central directory and the end record
// follow. Members are written in the order their streams finish.
#include <cstdint>

#include "qxfs/ByteSoups.h"
#include "qxfs/CBasicPath.h"
#include "qxfs/CBasicStream.h"
#include "qxfs/ZipDirectory.h"

namespace qxfs_imp {

uint16_t MakeMsDosTimeStamp(unsigned short hour, unsigned short minute, unsigned short second);
// Years outside what the stamp can say (1980 to 2107) are held to its ends.
uint16_t MakeMsDosDateStamp(unsigned short year, unsigned short month, unsigned short day);

// The most members a classic archive's end record can count.
inline constexpr unsigned long kZipMaxMembers = 0xFFFF;

class CZipWOFileSystem : public CFileArchiveFileSystem {
public:
    explicit CZipWOFileSystem(IFileStream* archive);
    ~CZipWOFileSystem() override;

    IPath* CreatePath(unsigned int kind, void* data) override;
    unsigned long CopyPathToUTF8Bytes(IPath* path, unsigned long bufferSize, unsigned long* needed,
                                      void* buffer) const override;

    // Writes one member from its bytes; 0 when it is in the archive whole.
    int WriteLocalFile(IByteSoup* bytes, CZipEntry* entry);
    void EmitCentralDirectory();
    void EmitArchiveTrailer();

    CZipList* List() const { return fList; }
    // A new member of that name; null, with the error in `error`, for a name already
    // made, one that climbs out of its folder, or one member too many.
    IFileStream* MakeMember(std::string const& name, int& error);
    void SetStamps(uint16_t time, uint16_t date) {
        fArchiveTime = time;
        fArchiveDate = date;
    }

private:
    CZipList* fList = nullptr;
    uint32_t fDirectoryOffset = 0;
    uint32_t fDirectorySize = 0;
    uint16_t fEntryCount = 0;
    uint16_t fArchiveTime = 0;
    uint16_t fArchiveDate = 0;
    CBasicStream* fDirectory = nullptr;
};

class CZipWOLocalNamePath : public CBasicPath {
public:
    explicit CZipWOLocalNamePath(CZipWOFileSystem* fs);
    CZipWOLocalNamePath(const CZipWOLocalNamePath& other);
    ~CZipWOLocalNamePath() override { QXFSReleaseObject(fFS); }

    IPath* ClonePath() const override { return new CZipWOLocalNamePath(*this); }
    IFileSystem* GetFS() const override { return fFS; }
    IFileStream* OpenStream(char const* mode) override;
    IDirIterator* OpenDirectory() override { return fFS->List()->CreateIterator(this); }
    int RemoveFile() override { return 0; }
    int CreateDir(unsigned short) override { return 0; }
    int RemoveDir() override { return 0; }

private:
    CZipWOFileSystem* fFS;
};

// A member's bytes until they are written: the inner soup, the file system and the entry.
class CZipWOBytes : public IByteSoup {
public:
    CZipWOBytes(CChunkySoup* inner, CZipWOFileSystem* fs, CZipEntry* entry);
    ~CZipWOBytes() override { Finish(); }

    // Members hold less than 4 GiB: a write past that stores nothing.
    unsigned long ReadAt(long long offset, void* buffer, unsigned long length) override;
    unsigned long WriteAt(long long offset, void const* buffer, unsigned long length) override;
    int Flush() override { return fInner ? fInner->Flush() : 0; }
    void SetSize(long long size) override;
    long long GetSize() override { return fInner ? fInner->GetSize() : 0; }

    // Writes the member once and lets go of its parts; 0 when it is in the archive.
    int Finish();

private:
    CChunkySoup* fInner;
    CZipWOFileSystem* fFS;
    CZipEntry* fEntry;
    int fResult = 0;
};

class CZipWOFileStream : public CBasicStream {
public:
    explicit CZipWOFileStream(CZipWOBytes* bytes) : CBasicStream(bytes), fBytes(bytes) {}
    // Finishes the member: it goes into the archive now, and a failure to write it is told.
    int Close() override;

private:
    CZipWOBytes* fBytes;
};

IFileSystem* CreateFS_ZipWOFS(unsigned int code, void* data);

}  // namespace qxfs_imp
