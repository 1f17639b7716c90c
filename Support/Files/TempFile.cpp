// Temporary files: unique, unpredictable names in the user's private temporary folder,
// created exclusively and marked in use for the life of their File, and the once-per-
// process sweep of the files ended instances left behind. Also FindFile.

#include "Support/Files/TempFile.h"

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "Platform/Files/FileSystem.h"

namespace Quarn {

namespace {
unistring Ascii(const char* text) {
    unistring out;
    out.AppendAscii(text);
    return out;
}

constexpr int kMaxNameAttempts = 128;
constexpr unsigned kTemporaryFileMode = 0600;

// True until the first temporary File of the process claims the sweep.
std::atomic<bool> sCleanUp{true};
}  // namespace

const unistring File::kTempFilePrefix = Ascii("QXTEMPQX");
const unistring File::kTempFileExtension = Ascii(".tmp");

// A local static is made on first use, so a temporary File built during static initialization
// already finds its counter.
std::atomic<uint32_t>& TemporaryNameCounter() {
    static std::atomic<uint32_t> uniqueID{0};
    return uniqueID;
}

// Time 0x65a1b2c3, serial 0x12345, random 0xff and suffix .tmp give
// QXTEMPQX65a1b2c32345000000ff.tmp. At most 28 digits and the ending null are written, which fits
// the array.
unistring MakeTemporaryName(uint64_t time, uint32_t serial, uint32_t random, const unistring& suffix) {
    char digits[48];
    std::snprintf(digits, sizeof digits, "%08llx%04x%08x", static_cast<unsigned long long>(time),
                  static_cast<unsigned>(serial & 0xFFFF), static_cast<unsigned>(random));
    unistring name = File::kTempFilePrefix;
    name.AppendAscii(digits);
    name += suffix;
    return name;
}

File::File(const unistring& suffix) : mFreeSpace(sFreeSpaceForMinCheck), mFork(kDataFork) {
    PlatformInitialize();
    SetupTemporaryFile(suffix);
}

// Called from the constructor, which cannot return an error, so the outcome is left in mLastError
// and mFileKind.
void File::SetupTemporaryFile(const unistring& suffix) {
    const unistring& used = suffix.empty() ? kTempFileExtension : suffix;
    Directory* folder = Directory::GetTemporaryDirectory();
    if (!folder || folder->GetUniversalPath().mPath.empty()) {
        mLastError = Error(20405);  // no private temporary folder to be had
        return;
    }
    // exchange lets a single caller through, and the sweep runs before this object's own file
    // exists.
    if (sCleanUp.exchange(false)) SweepTemporaryFiles(*folder);

    Error result(-1);
    for (int attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
        uint32_t serial = TemporaryNameCounter().fetch_add(1) + 1;
        uint32_t random = 0;
        if (!Platform::Files::RandomBytes(&random, sizeof random)) {
            result = Error(-1);
            break;
        }
        mUniversalPath = folder->MakeUniversalPath(
            MakeTemporaryName(static_cast<uint64_t>(std::time(nullptr)), serial, random, used));
        FilePlatformSpec spec;
        if (Error error = mUniversalPath.MakePlatformSpec(spec, true); error != 0) {
            result = error;
            break;  // the folder's path is too long for any name
        }
        int hold = Platform::Files::CreateHeldFile(spec.c_str(), kTemporaryFileMode);
        if (hold >= 0) {
            mTemporaryHold = hold;
            result = Error(0);
            break;
        }
        // A taken name leaves result as it was, so 128 taken names end in -1. Another failure is
        // recorded, but the next name is still tried and a success replaces it.
        if (errno != EEXIST) result = ConvertUnixError(errno, 0);
    }
    mLastError = result;
    // Only a file this object made is deleted with it; a name that was taken stays.
    mFileKind = result == 0 ? 1 : 0;
}

bool QXTempFileCheckFunctor::operator()(const UniversalPath& entry) {
    mList.push_back(entry);
    return true;
}

// The tests of kind and name come first, so only a file with the prefix has its mark looked up on
// disk. A path that cannot be converted is not accepted.
bool QXTempFileCheckFunctor::operator()(const UniversalPath& entry, bool isFolder, bool isInvisible) {
    if (!ForEachFileFunctor::operator()(entry, isFolder, isInvisible)) return false;
    unistring base = entry.GetBasename();
    const unistring& prefix = File::kTempFilePrefix;
    if (base.size() < prefix.size() || base.compare(0, prefix.size(), prefix) != 0) return false;
    FilePlatformSpec spec;
    return entry.MakePlatformSpec(spec, true) == 0 && !Platform::Files::IsFileHeld(spec.c_str());
}

void QXTempFileCheckFunctor::DeleteFiles() {
    // Checked again as each goes: a file listed unheld may have become another live
    // instance's since.
    for (const UniversalPath& path : mList) {
        FilePlatformSpec spec;
        if (path.MakePlatformSpec(spec, true) == 0) (void)Platform::Files::RemoveUnheldFile(spec.c_str());
    }
}

// The list is complete before the first file is deleted, so the folder is not changed while it is
// walked; a failed walk deletes nothing.
void SweepTemporaryFiles(const Directory& folder) {
    QXTempFileCheckFunctor functor;
    if (folder.ProcessFiles(functor, 1) == 0) functor.DeleteFiles();
}

unistring StripPrefixPlatform(const unistring& tag) {
    if (tag.CaseInsensitiveEqual(UniversalPath::kType_FilePlatform)) return UniversalPath::kType_File;
    if (tag.CaseInsensitiveEqual(UniversalPath::kType_ImagePlatform)) return UniversalPath::kType_Image;
    if (tag.CaseInsensitiveEqual(UniversalPath::kType_MoviePlatform)) return UniversalPath::kType_Movie;
    return tag;
}

// found is overwritten while base and the candidates are still being read, so it must be a
// separate object. Only the candidate's type is reduced to its generic keyword; type itself must
// already be one, since filemac would match nothing.
bool FindFile(const UniversalPathList& candidates, const UniversalPath& base, UniversalPath& found, bool takeFirst,
              const unistring* type, const unistring* extension, FindFileTest test, void* context) {
    for (const UniversalPath& candidate : candidates) {
        if (type && !StripPrefixPlatform(candidate.mType).CaseInsensitiveEqual(*type)) continue;
        found = candidate;
        if (found.mPath.empty() || found.mPath[0] != UniversalPath::kCharPathSeparator) {
            // Fails when base is not absolute; the candidate is then passed over.
            if (found.SetAbsoluteFrom(base) != 0) continue;
        }
        if (takeFirst) return true;
        bool exists = File::Exists(found);
        // With the extension .jpg, photo is looked for first and then photo.jpg. found keeps the
        // longer name even when neither exists, and test sees that one.
        if (!exists && extension && !found.HasExtension()) {
            found.SetExtension(*extension);
            exists = File::Exists(found);
        }
        if (test) exists = test(found, context, exists);
        if (exists) return true;
    }
    found.Clear();
    return false;
}

}  // namespace Quarn
