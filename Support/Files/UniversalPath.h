#pragma once
// A portable name of a file or folder: a type keyword, the directory part as a list of
// elements each ended by U+E000 (a parent step is the element U+E001), and the file
// name. It becomes the device's own POSIX path only when the file system is touched.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Support/Runtime/Errors.h"
#include "Support/Text/unistring.h"

namespace Quarn {

namespace Platform::Files {
struct FileError;
}

class ByteBuffer;
class SwapIStream;
class SwapOStream;

// The device path of a file-system path: an owned, zero-terminated UTF-8 POSIX path,
// or null while nothing has been made.
class FilePlatformSpec {
public:
    FilePlatformSpec() = default;
    explicit FilePlatformSpec(const char* path) { Assign(path); }
    FilePlatformSpec(const FilePlatformSpec&) = delete;
    FilePlatformSpec& operator=(const FilePlatformSpec&) = delete;

    // Replaces the text with a copy of path (null empties it).
    void Assign(const char* path);
    const char* c_str() const { return mPlatformPath.get(); }
    bool IsEmpty() const { return !mPlatformPath; }

private:
    std::unique_ptr<char[]> mPlatformPath;
};

class UniversalPath {
public:
    static const unsigned short kCharPathSeparator = 0xE000;
    static const unsigned short kCharParentDirectory = 0xE001;

    static const unistring kType_File;
    static const unistring kType_Image;
    static const unistring kType_Movie;
    static const unistring kType_Size;
    static const unistring kType_QXNet;
    static const unistring kType_Odbc;
    static const unistring kType_Ombrel;
    static const unistring kType_FilePlatform;
    static const unistring kType_ImagePlatform;
    static const unistring kType_MoviePlatform;

    UniversalPath() = default;
    UniversalPath(const UniversalPath& other) : mType(other.mType), mPath(other.mPath), mName(other.mName) {}
    explicit UniversalPath(const FilePlatformSpec& spec);
    UniversalPath& operator=(const UniversalPath& other) {
        Set(other);
        return *this;
    }
    ~UniversalPath() = default;

    void Set(const UniversalPath& other);
    Error Set(const FilePlatformSpec& spec);
    void Clear();

    // Elements of the directory part; element 0 of an absolute path is the root.
    unsigned long CountPathElements() const;
    unistring GetPathElement(unsigned long index) const;
    void SetPathElement(unsigned long index, const unistring& text);
    void SetToParent();
    bool IsAbsolute() const { return !mPath.empty() && mPath[0] == kCharPathSeparator; }
    bool IsRelative() const { return !IsAbsolute(); }

    // Names and extensions; an extension is at most 13 units, its full stop included.
    unistring GetBasename() const;
    unistring GetExtension() const;
    bool HasExtension() const;
    void SetExtension(const unistring& extension);
    void RemoveExtensionIfMatch(const unistring& extension);
    // Inserts suffix before the extension; answers whether a device path still fits.
    Error AppendToName(const unistring& suffix);

    bool IsValid() const;
    bool operator==(const UniversalPath& other) const;
    bool SameFile(const UniversalPath& other, const unistring& extension) const;

    // The text users type and see: "type:" and the slash-separated path, with "%" and
    // "/" inside names escaped.
    bool SetUserEntryFormat(const unistring& text);
    unistring GetUserEntryFormat() const;

    // The device's POSIX path; the flag does not change the outcome.
    Error MakePlatformSpec(FilePlatformSpec& spec, bool flag) const;
    Error GetPlatformStrings(unistring& type, unistring& path, unistring& name, const FilePlatformSpec& spec) const;
    static void TranslatePosixPath(unistring& path, unistring& name, const unistring& posixPath, bool isFolder);
    bool SetCommandLineFormat(const unistring& posixPath);
    // As above; with isFolder the last part of the text becomes a directory element.
    bool SetCommandLineFormat(const unistring& posixPath, bool isFolder);
    unistring GetCommandLineFormat() const;
    std::string GetOSCommandLineFormat() const;
    Error FreeSpaceOnVol(int64_t& freeBytes) const;

    // Whether a folder or a file is at the path; isFolder tells which.
    bool Exists(bool& isFolder) const;
    // Deletes the file or the folder with its contents at the path, never following a
    // symbolic link inside it; nothing there is no error.
    Error Delete() const;
    Error PlatformDelete() const;

    // Relative and absolute forms against a base folder.
    Error SetRelativeTo(const UniversalPath& base);
    Error SetAbsoluteFrom(const UniversalPath& base);

    unistring mType;
    unistring mPath;
    unistring mName;
    bool mStrictNameResolution = false;  // carried, never read
};

using UniversalPathList = std::vector<UniversalPath>;

extern const UniversalPath kSupport_EmptyUniversalPath;
extern const UniversalPathList kSupport_EmptyUniversalPathList;

// "%" and "/" as %25 and %2F, and back (every %XX escape).
unistring URLLightEncode(const unistring& text);
unistring URLLightDecode(const unistring& text);

// The Error for a structured platform file error (null: none).
Error ConvertNSError(const Platform::Files::FileError* error);

// Shortens the source's base name one character cluster at a time until the name with
// the suffix gives the destination a device path; false when none fits.
bool CutBaseToFit(const UniversalPath& source, const unistring& suffix, UniversalPath& destination);
// The series name+suffix, then name+suffix+" N": path ends on the last taken name,
// next on the first free one.
void GetLastDupFileName(UniversalPath& path, UniversalPath& next, const unistring& suffix);
void MakeDupFileName(UniversalPath& path, const unistring& suffix);

// Path lists as text (user-entry forms between separators) and in their stored form.
void UniversalPathListToUnistring(const UniversalPathList& list, unistring& text, const unistring& separator);
bool UnistringToUniversalPathList(const unistring& text, UniversalPathList& list, const unistring& separator);
void UniversalPathListToStream(const UniversalPathList& list, SwapOStream& stream);
void StreamToUniversalPathList(SwapIStream& stream, UniversalPathList& list);
void UniversalPathListToByteBuffer(const UniversalPathList& list, ByteBuffer& buffer);
void ByteBufferToUniversalPathList(const ByteBuffer& buffer, UniversalPathList& list);

}  // namespace Quarn
