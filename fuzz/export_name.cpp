// A container's stored file name (its "FNAM" stream, record data) read as a path list and
// made the name of an exported file: never a separator, NUL or control character, never
// "." or "..", at most 255 bytes of valid UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/Saving/SaveActions.h"
#include "Support/Runtime/ByteBuffer.h"
#include "Support/Runtime/SwapStreams.h"

using namespace Quarn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    UniversalPathList names;
    // The stored bytes, or (first byte odd) the list's typed form, lines of "file:" names.
    if (data[0] & 1) {
        (void)UnistringToUniversalPathList(
            GetUnistringValue(std::string(reinterpret_cast<const char*>(data + 1), size - 1)), names,
            GetUnistringValue("\n"));
    } else {
        ByteBuffer buffer;
        if (buffer.Set(reinterpret_cast<const char*>(data + 1), uint32_t(size - 1)) != 0) return 0;
        ByteBufferToUniversalPathList(buffer, names);
    }
    const unistring fallback = GetUnistringValue("Field");
    for (const UniversalPath& path : names) {
        const std::string name = StringWithUnistring(SafeFileName(path.mName, fallback));
        if (name.empty() || name.size() > 255 || name == "." || name == "..") abort();
        for (unsigned char c : name)
            if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') abort();
    }
    return 0;
}
