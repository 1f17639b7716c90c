#pragma once
// The shared path: a list of UTF-8 components and a directory flag; and the routines that
// turn UTF-8 text into a path and a path back into text.
#include <string>
#include <vector>

#include "qxfs/QXFSInterfaces.h"

namespace qxfs_imp {

class CBasicPath : public IPath {
public:
    CBasicPath() = default;
    CBasicPath(const CBasicPath& other) : IPath(), fComponents(other.fComponents), fIsDirectory(other.fIsDirectory) {}

    unsigned long CountPathComponents() const override { return fComponents.size(); }
    char const* GetPathComponentAt(unsigned long index) const override;
    unsigned long GetPathComponentLengthAt(unsigned long index) const override;
    char const* GetLastPathComponent() const override;
    void AppendPathComponent(char const* name) override;
    // Whatever remains names a directory.
    void RemoveLastPathComponent() override;
    bool IsDirectory() const override { return fIsDirectory; }
    void SetIsDirectory(bool isDirectory) override { fIsDirectory = isDirectory; }

    // The components joined by the separator, and one more separator for a directory.
    std::string CopyPathToUTF8Bytes(char separator) const;

private:
    std::vector<std::string> fComponents;
    bool fIsDirectory = false;
};

// A path bound to no file system, for taking names apart.
class CBasicStringPath : public CBasicPath {
public:
    CBasicStringPath(char const* text, char separator);
    static CBasicStringPath* Create(char const* text, char separator) { return new CBasicStringPath(text, separator); }

    IPath* ClonePath() const override { return new CBasicStringPath(*this); }
    IFileSystem* GetFS() const override { return nullptr; }
    IFileStream* OpenStream(char const*) override { return nullptr; }
    IDirIterator* OpenDirectory() override { return nullptr; }
    int RemoveFile() override { return 0; }
    int CreateDir(unsigned short) override { return 0; }
    int RemoveDir() override { return 0; }

private:
    CBasicStringPath(const CBasicStringPath&) = default;
};

// Appends the components of the text to the path and sets its directory flag: a text that
// is empty or ends with the separator names a directory.
void InitBasicPathFromUTF8Bytes(IPath* path, char const* text, char separator);

// Measures (through `needed`) and writes the path's text, never past `bufferSize` bytes;
// answers the bytes written, terminator included.
unsigned long BasicCopyPathToUTF8Bytes(IPath* path, unsigned long bufferSize, unsigned long* needed, void* buffer,
                                       char separator);

// The path's text as written by its file system, in a buffer from the allocate-zeroed
// routine that the caller gives back with QXFSFree; null for no file system or no text,
// and null with the path's last error 12 when no buffer can be had.
char* CreateUTF8PathBuffer(IPath* path);

}  // namespace qxfs_imp
