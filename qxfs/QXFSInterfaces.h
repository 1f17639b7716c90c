#pragma once
// The six interfaces of the virtual file system. Results that are objects are new
// references the caller releases, unless said otherwise.
#include "qxfs/QXFSObject.h"

namespace qxfs_imp {

class IPath;
class IFileStream;
class IDirIterator;

class IFileSystem : public QXFSObject {
public:
    // A new path from a path kind and its data; null for a kind this file system does not
    // take or missing data.
    virtual IPath* CreatePath(unsigned int kind, void* data) = 0;
    // Writes the path as NUL-terminated UTF-8 text; answers the bytes written and, through
    // `needed`, the size the text needs. A null buffer only measures.
    virtual unsigned long CopyPathToUTF8Bytes(IPath* path, unsigned long bufferSize, unsigned long* needed,
                                              void* buffer) const = 0;
};

// An ordered list of UTF-8 components and a directory flag, bound to a file system.
class IPath : public QXFSObject {
public:
    virtual IPath* ClonePath() const = 0;
    virtual unsigned long CountPathComponents() const = 0;
    virtual char const* GetPathComponentAt(unsigned long index) const = 0;
    virtual unsigned long GetPathComponentLengthAt(unsigned long index) const = 0;
    virtual char const* GetLastPathComponent() const = 0;
    virtual void AppendPathComponent(char const* name) = 0;
    virtual void RemoveLastPathComponent() = 0;
    virtual bool IsDirectory() const = 0;
    virtual void SetIsDirectory(bool isDirectory) = 0;
    // The file system (not a new reference), null for a path bound to none.
    virtual IFileSystem* GetFS() const = 0;
    // Null on failure; the path's last error tells why.
    virtual IFileStream* OpenStream(char const* mode) = 0;
    virtual IDirIterator* OpenDirectory() = 0;
    virtual int RemoveFile() = 0;
    virtual int CreateDir(unsigned short mode) = 0;
    virtual int RemoveDir() = 0;
};

class IByteSoup;

// An open file with a position.
class IFileStream : public QXFSObject {
public:
    virtual int Fileno() = 0;
    virtual int Close() = 0;
    virtual unsigned long Read(void* buffer, unsigned long size, unsigned long count) = 0;
    virtual unsigned long Write(void const* buffer, unsigned long size, unsigned long count) = 0;
    virtual void Rewind() = 0;
    virtual int Seek(long long offset, int whence) = 0;
    virtual long long Tell() = 0;
    virtual int Eof() = 0;
    virtual int Flush() = 0;
    virtual long long Length() = 0;
    virtual IFileStream* CloneStream() = 0;
    // The soup under the stream (not a new reference), or null.
    virtual IByteSoup* GetFileObject() = 0;
};

class IDirEntry;

class IDirIterator : public QXFSObject {
public:
    virtual int Close() = 0;
    virtual IDirEntry* Read() = 0;
    virtual void Rewind() = 0;
    virtual void Seek(long position) = 0;
    virtual long Tell() const = 0;
    virtual IPath* CreateSubPath(char const* name) const = 0;
};

class IDirEntry : public QXFSObject {
public:
    virtual uint32_t GetIno() const = 0;
    virtual uint8_t GetType() const = 0;
    virtual char const* GetName() const = 0;
};

// Random-access bytes with a size.
class IByteSoup : public QXFSObject {
public:
    virtual unsigned long ReadAt(long long offset, void* buffer, unsigned long length) = 0;
    virtual unsigned long WriteAt(long long offset, void const* buffer, unsigned long length) = 0;
    virtual int Flush() = 0;
    virtual void SetSize(long long size) = 0;
    virtual long long GetSize() = 0;
};

// The base of the file systems that live inside an archive stream; it keeps the stream.
class CFileArchiveFileSystem : public IFileSystem {
public:
    explicit CFileArchiveFileSystem(IFileStream* archive) : fArchive(archive) {
        if (fArchive)
            fArchive->Retain();
    }
    ~CFileArchiveFileSystem() override { QXFSReleaseObject(fArchive); }

protected:
    IFileStream* fArchive;
};

}  // namespace qxfs_imp
