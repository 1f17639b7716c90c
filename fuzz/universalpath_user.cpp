// Portable paths from user text: whatever a user types is read into a path, and that path
// comes back unchanged through its user-entry text and through its stored form. Escaped
// full stops never become parent steps, and a path read without parent steps names a
// device path that stays below its folder.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Support/Files/UniversalPath.h"
#include "Support/Runtime/ByteBuffer.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/UnicodeSupport.h"
#include "Support/Text/unistring.h"

using namespace Quarn;

namespace {
bool Same(const UniversalPath& a, const UniversalPath& b) {
    return a.mType == b.mType && a.mPath == b.mPath && a.mName == b.mName;
}
}  // namespace

// Device paths are UTF-8 only once the encodings are set up, as at the program's start.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Unicode::SetupEncodings();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The input as units: each byte is the unit of its value, except FC and FD (the
    // parent-step and separator units) and FE, which takes the next two bytes as any unit,
    // least significant first. Seeds stay plain ASCII text.
    unistring text;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFC) {
            text.push_back(UniversalPath::kCharParentDirectory);
        } else if (data[i] == 0xFD) {
            text.push_back(UniversalPath::kCharPathSeparator);
        } else if (data[i] == 0xFE && i + 2 < size) {
            text.push_back(static_cast<unsigned short>(data[i + 1] | (data[i + 2] << 8)));
            i += 2;
        } else {
            text.push_back(data[i]);
        }
    }

    UniversalPath path;
    bool valid = path.SetUserEntryFormat(text);
    if (valid != path.IsValid()) std::abort();

    // Written and read back, the path is the same.
    UniversalPath again;
    bool validAgain = again.SetUserEntryFormat(path.GetUserEntryFormat());
    if (!Same(again, path) || validAgain != valid) std::abort();
    if (again.GetUserEntryFormat() != path.GetUserEntryFormat()) std::abort();

    // Through the stored form of path lists, too.
    UniversalPathList list{path, again};
    ByteBuffer buffer;
    UniversalPathListToByteBuffer(list, buffer);
    UniversalPathList back;
    ByteBufferToUniversalPathList(buffer, back);
    if (back.size() != 2 || !Same(back[0], path) || !Same(back[1], path)) std::abort();

    // Parent steps come only from ".." typed before a slash or a parent-step unit typed as
    // such: escaped full stops stay characters.
    static const unistring kUpStep(L"../");
    bool typedUp = text.find(kUpStep) != unistring::npos ||
                   text.find(static_cast<unsigned short>(UniversalPath::kCharParentDirectory)) != unistring::npos;
    if (!typedUp && path.mPath.find(static_cast<unsigned short>(UniversalPath::kCharParentDirectory)) != unistring::npos)
        std::abort();

    // A path without parent steps gives a device path without a ".." segment: nothing in
    // it climbs above its folder.
    if (!typedUp) {
        FilePlatformSpec spec;
        UniversalPath file(path);
        file.mType = UniversalPath::kType_File;
        if (file.MakePlatformSpec(spec, true) == 0) {
            const char* device = spec.c_str();
            size_t length = std::strlen(device);
            for (size_t i = 0; i + 1 < length; ++i) {
                bool segmentStart = i == 0 || device[i - 1] == '/';
                if (segmentStart && device[i] == '.' && device[i + 1] == '.' && (i + 2 == length || device[i + 2] == '/'))
                    std::abort();
            }
        }
    }
    return 0;
}
