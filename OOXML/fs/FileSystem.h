#pragma once
// A workbook package seen as a small tree of directories and files: the package file is
// opened through the POSIX back end (mapped when it can be), compound documents are
// refused, and the zip back end is mounted on it. Directories and files are only paths;
// a missing part shows when its path is opened.
#include <cstdint>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>

#include "OOXML/fs/QXFSStreambuf.h"

struct QXFS_PRIVATE_PATH;
struct QXFS_PRIVATE_STRM;
struct QXFS_PRIVATE_FS;

namespace fs {

class Exception : public std::runtime_error {
public:
    Exception(std::string const& message, int32_t code) : std::runtime_error(message), fCode(code) {}
    int32_t code() const { return fCode; }

private:
    int32_t fCode;
};

// Caught by their own names only: a handler for Exception does not take them.
class FileSystemException : private Exception {
public:
    FileSystemException(std::string const& message, int32_t code) : Exception(message, code) {}
    using Exception::code;
    using Exception::what;
};

class UnsupportedFileException : private Exception {
public:
    UnsupportedFileException(std::string const& message, int32_t code) : Exception(message, code) {}
    using Exception::code;
    using Exception::what;
};

class File;

class Dir {
public:
    // Takes over one reference to the path, which may be null.
    explicit Dir(QXFS_PRIVATE_PATH* path) : fPath(path) {}
    Dir(Dir const& other);
    Dir& operator=(Dir const&) = delete;
    ~Dir();

    Dir getSubdir(std::string const& name) const;
    File getFile(std::string const& name) const;
    QXFS_PRIVATE_PATH* getQXFSPath() const { return fPath; }

private:
    QXFS_PRIVATE_PATH* fPath;
};

class File {
public:
    explicit File(QXFS_PRIVATE_PATH* path);
    File(File const& other);
    File& operator=(File const&) = delete;
    ~File();

    // Not a new reference.
    QXFS_PRIVATE_PATH* getQXFSPath() const;
    Dir getParentDir() const;

private:
    struct Record;
    Record* fRecord;
};

class FileSystem {
public:
    // Throws FileSystemException when the package cannot be opened and
    // UnsupportedFileException for a compound document (code 1 under a ".xlsx" name, else 2).
    FileSystem(std::string const& path, bool write);
    FileSystem(FileSystem const&) = delete;
    FileSystem& operator=(FileSystem const&) = delete;
    ~FileSystem();

    Dir getRoot() const;

    struct Impl;

private:
    std::unique_ptr<Impl> fImpl;
};

// Whether the stream begins, at its position, with the compound-document signature and a
// zero byte.
bool StreamHasBIFFHeaderHere(QXFS_PRIVATE_STRM* stream);

}  // namespace fs
