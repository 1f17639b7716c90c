// The device half of UniversalPath: POSIX paths, free space and platform file errors.

#include <cstring>

#include "Platform/Files/FileSystem.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Text/UnicodeSupport.h"

namespace Quarn {

namespace {
constexpr unsigned short kSep = UniversalPath::kCharPathSeparator;
constexpr unsigned short kParent = UniversalPath::kCharParentDirectory;
constexpr unsigned long kMaxDevicePath = 255;  // UTF-8 bytes, without the terminating zero
constexpr unsigned long kMaxCommandLine = 1023;

bool IsFileSystemType(const unistring& type) {
    return type == UniversalPath::kType_File || type == UniversalPath::kType_FilePlatform ||
           type == UniversalPath::kType_Image || type == UniversalPath::kType_ImagePlatform ||
           type == UniversalPath::kType_Movie || type == UniversalPath::kType_MoviePlatform;
}

// The UTF-8 form of text in buffer (room bytes before the terminating zero); false when
// it does not fit, cannot be converted, or holds a zero that would cut the path short.
bool ToUTF8(const unistring& text, char* buffer, unsigned long room) {
    if (text.find(static_cast<unsigned short>(0)) != unistring::npos) return false;
    unsigned long produced = room;
    if (Unicode::ConvertFromUTF16(buffer, &produced, text.data(), text.size(), Unicode::kEncoding_UTF8) != 0)
        return false;
    if (produced > room || std::memchr(buffer, 0, produced) != nullptr) return false;
    buffer[produced] = 0;
    return true;
}
// Appends the POSIX segment at start (length units) to the element encoding: "." adds
// nothing, ".." a parent step, any other text (also an empty one) an element.
void AppendPosixSegment(unistring& path, const unistring& posix, unistring::size_type start,
                        unistring::size_type length) {
    if (length == 1 && posix[start] == u'.') return;
    if (length == 2 && posix[start] == u'.' && posix[start + 1] == u'.')
        path.push_back(kParent);
    else
        path.append(posix, start, length);
    path.push_back(kSep);
}

bool IsDotName(const unistring& text) {
    return (text.size() == 1 && text[0] == u'.') || (text.size() == 2 && text[0] == u'.' && text[1] == u'.');
}

// Whether a run of path between separators is the text ".." (a parent step is the unit
// U+E001 instead).
bool HasDotDotElement(const unistring& path) {
    unistring::size_type start = 0;
    for (;;) {
        unistring::size_type sep = path.find(kSep, start);
        unistring::size_type end = sep == unistring::npos ? path.size() : sep;
        if (end - start == 2 && path[start] == u'.' && path[start + 1] == u'.') return true;
        if (sep == unistring::npos) return false;
        start = sep + 1;
    }
}
}  // namespace

void FilePlatformSpec::Assign(const char* path) {
    if (!path) {
        mPlatformPath.reset();
        return;
    }
    size_t length = std::strlen(path);
    std::unique_ptr<char[]> copy(new char[length + 1]);
    std::memcpy(copy.get(), path, length + 1);
    mPlatformPath = std::move(copy);
}

UniversalPath::UniversalPath(const FilePlatformSpec& spec) { Set(spec); }

Error UniversalPath::Set(const FilePlatformSpec& spec) { return GetPlatformStrings(mType, mPath, mName, spec); }

Error UniversalPath::MakePlatformSpec(FilePlatformSpec& spec, bool) const {
    if (!IsFileSystemType(mType)) return Error(20300);
    // A name or element of "." or ".." that is no parent step would name another folder on
    // the device than the path does.
    if (IsDotName(mName) || HasDotDotElement(mPath)) return Error(20301);
    unistring text;
    text.reserve(mPath.size() + mName.size() + 1);
    for (unsigned short ch : mPath) {
        if (ch == kParent)
            text.AppendAscii("..");
        else if (ch == kSep)
            text.push_back(u'/');
        else
            text.push_back(ch);
    }
    if (!text.empty() && text.back() != u'/') text.push_back(u'/');
    text += mName;
    char buffer[kMaxDevicePath + 1];
    if (!ToUTF8(text, buffer, kMaxDevicePath)) return Error(20301);
    spec.Assign(buffer);
    return Error(0);
}

Error UniversalPath::GetPlatformStrings(unistring& type, unistring& path, unistring& name,
                                        const FilePlatformSpec& spec) const {
    if (spec.IsEmpty()) return Error(20301);
    unistring posix;
    if (!posix.ConvertFromCString(spec.c_str(), Unicode::kEncoding_UTF8)) return Error(20301);
    // Names on disk that hold the separator or parent-step units cannot be told apart from
    // the structure of a portable path, so they are refused rather than read as such.
    if (posix.find(kSep) != unistring::npos || posix.find(kParent) != unistring::npos) return Error(20403);
    // Bytes that are not UTF-8 exactly (those the conversion mends or drops) would name
    // another file on the way back.
    size_t length = std::strlen(spec.c_str());
    std::unique_ptr<char[]> again(new char[length + 1]);
    if (!ToUTF8(posix, again.get(), static_cast<unsigned long>(length)) || std::strcmp(again.get(), spec.c_str()) != 0)
        return Error(20301);
    type = kType_FilePlatform;
    TranslatePosixPath(path, name, posix, false);
    return Error(0);
}

void UniversalPath::TranslatePosixPath(unistring& path, unistring& name, const unistring& posixPath,
                                       bool isFolder) {
    path.clear();
    unistring::size_type start = 0;
    for (unistring::size_type slash; (slash = posixPath.find(u'/', start)) != unistring::npos; start = slash + 1) {
        AppendPosixSegment(path, posixPath, start, slash - start);
    }
    unistring last = posixPath.substr(start);
    if (!isFolder) {
        name = last;
        return;
    }
    // The last segment of a folder is a segment like the others.
    if (!last.empty()) AppendPosixSegment(path, posixPath, start, last.size());
    name.clear();
}

bool UniversalPath::SetCommandLineFormat(const unistring& posixPath) {
    char buffer[kMaxCommandLine + 1];
    if (!ToUTF8(posixPath, buffer, kMaxCommandLine)) return false;
    FilePlatformSpec spec(buffer);
    return Set(spec) == 0;
}

bool UniversalPath::SetCommandLineFormat(const unistring& posixPath, bool isFolder) {
    if (!SetCommandLineFormat(posixPath)) return false;
    if (isFolder && !mName.empty()) {
        mPath += mName;
        mPath.push_back(kSep);
        mName.clear();
    }
    return true;
}

std::string UniversalPath::GetOSCommandLineFormat() const {
    FilePlatformSpec spec;
    if (MakePlatformSpec(spec, true) != 0) return std::string();
    return spec.c_str();
}

unistring UniversalPath::GetCommandLineFormat() const {
    FilePlatformSpec spec;
    unistring text;
    if (MakePlatformSpec(spec, true) != 0 || !text.ConvertFromCString(spec.c_str(), Unicode::kEncoding_UTF8))
        return unistring();
    return text;
}

Error UniversalPath::FreeSpaceOnVol(int64_t& freeBytes) const {
    FilePlatformSpec spec;
    if (Error error = MakePlatformSpec(spec, true); error != 0) return error;
    std::string folder = spec.c_str();
    if (!mName.empty()) {
        std::string::size_type slash = folder.rfind('/');
        if (slash == std::string::npos)
            folder.assign(1, '.');
        else
            folder.resize(slash == 0 ? 1 : slash);
    }
    int64_t bytes = 0;
    if (!Platform::Files::FreeSpace(folder, bytes)) bytes = 0;
    freeBytes = bytes;
    return Error(0);
}

Error ConvertNSError(const Platform::Files::FileError* error) {
    using namespace Platform::Files;
    if (!error) return Error(0);
    if (error->mDomain == kPOSIXErrorDomain) return ConvertUnixError(static_cast<int>(error->mCode));
    if (error->mDomain != kFileErrorDomain) return Error(-1);
    switch (error->mCode) {
        case 0: return Error(0);
        case kFileNoSuchFile:
        case kFileReadNoSuchFile: return Error(20405);
        case kFileLocking:
        case kFileReadNoPermission:
        case kFileWriteNoPermission: return Error(20402);
        case kFileRead:
        case kFileReadCorruptFile: return Error(20410);
        case kFileReadInvalidFileName:
        case kFileWriteInvalidFileName: return Error(20403);
        case kFileWrite: return Error(20409);
        case kFileWriteOutOfSpace: return Error(809);
        default: return Error(-1);
    }
}

}  // namespace Quarn
