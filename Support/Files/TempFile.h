#pragma once
// Temporary files and file lookup: the sweep of temporary files left behind by ended
// instances, the form of temporary names, and FindFile along a list of candidates.

#include <atomic>
#include <cstdint>
#include <vector>

#include "Support/Files/Directory.h"
#include "Support/Files/File.h"

namespace Quarn {

// Collects the temporary files of a folder that may go: visible files whose base name
// begins with File::kTempFilePrefix (case-sensitive) that no live instance marks as in
// use. DeleteFiles removes those still unmarked and not open exclusively elsewhere.
class QXTempFileCheckFunctor : public ForEachFileFunctor {
public:
    QXTempFileCheckFunctor() : ForEachFileFunctor(kFilesOnly, 0) {}
    using ForEachFileFunctor::operator();
    bool operator()(const UniversalPath& entry) override;
    bool operator()(const UniversalPath& entry, bool isFolder, bool isInvisible) override;
    // Deletes every file of mList still free to go; failures are ignored.
    void DeleteFiles();

    std::vector<UniversalPath> mList;
};

// Deletes the left-over temporary files among folder's own entries (not its subfolders).
void SweepTemporaryFiles(const Directory& folder);

// The name of a temporary file: the prefix, time in at least 8 hexadecimal digits, the
// low 16 bits of serial in 4, random in 8, then suffix.
unistring MakeTemporaryName(uint64_t time, uint32_t serial, uint32_t random, const unistring& suffix);

// The serial number of temporary names, advanced once per name.
std::atomic<uint32_t>& TemporaryNameCounter();

// A platform type keyword ("filemac", ...) as its generic one ("file", ...); any other
// text unchanged.
unistring StripPrefixPlatform(const unistring& tag);

using FindFileTest = bool (*)(const UniversalPath& path, void* context, bool exists);

// Chooses the first candidate (of type, when given) that exists, trying the default
// extension on names without one; relative candidates are taken against base. With
// takeFirst the first candidate of the right type is chosen without looking at the
// disk; test, when given, has the last word on each candidate. Clears found and
// answers false when none is chosen.
bool FindFile(const UniversalPathList& candidates, const UniversalPath& base, UniversalPath& found, bool takeFirst,
              const unistring* type, const unistring* extension, FindFileTest test, void* context);

}  // namespace Quarn
