// Names read from disk becoming portable paths: a device path made of arbitrary names is
// either refused or read into elements that are exactly those names, never a separator or
// a parent step, and that give back the same device path.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Support/Files/UniversalPath.h"
#include "Support/Text/UnicodeSupport.h"
#include "Support/Text/unistring.h"

using namespace Quarn;

namespace {
// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF) into UTF-16;
// false for anything else.
bool DecodeUTF8(const std::string& bytes, unistring& out) {
    out.clear();
    for (size_t i = 0; i < bytes.size();) {
        unsigned char lead = static_cast<unsigned char>(bytes[i]);
        uint32_t code;
        size_t extra;
        if (lead < 0x80) {
            code = lead, extra = 0;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            code = lead & 0x1F, extra = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            code = lead & 0x0F, extra = 2;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            code = lead & 0x07, extra = 3;
        } else {
            return false;
        }
        if (i + extra >= bytes.size()) return false;
        for (size_t k = 1; k <= extra; ++k) {
            unsigned char next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        if ((extra == 2 && code < 0x800) || (extra == 3 && (code < 0x10000 || code > 0x10FFFF))) return false;
        if (code >= 0xD800 && code <= 0xDFFF) return false;
        if (code >= 0x10000) {
            out.push_back(static_cast<unsigned short>(0xD800 + ((code - 0x10000) >> 10)));
            out.push_back(static_cast<unsigned short>(0xDC00 + ((code - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<unsigned short>(code));
        }
        i += extra + 1;
    }
    return true;
}
}  // namespace

// Device paths are UTF-8 only once the encodings are set up, as at the program's start.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Unicode::SetupEncodings();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The input is a list of names separated by "/" or zero bytes; "." and ".." are the
    // device's own steps, never names on disk, and empty names are skipped.
    std::vector<std::string> names;
    std::string name;
    for (size_t i = 0; i <= size; ++i) {
        if (i == size || data[i] == '/' || data[i] == 0) {
            if (!name.empty() && name != "." && name != "..") names.push_back(name);
            name.clear();
        } else {
            name.push_back(static_cast<char>(data[i]));
        }
    }
    if (names.empty()) return 0;

    std::string device = "/r";
    bool expected = true;
    std::vector<unistring> texts;
    for (const std::string& each : names) {
        device += "/" + each;
        unistring text;
        if (!DecodeUTF8(each, text) || text.find(UniversalPath::kCharPathSeparator) != unistring::npos ||
            text.find(UniversalPath::kCharParentDirectory) != unistring::npos)
            expected = false;
        texts.push_back(text);
    }

    for (bool asFolder : {false, true}) {
        std::string form = asFolder ? device + "/" : device;
        UniversalPath path;
        path.mName.AppendAscii("untouched");
        FilePlatformSpec spec(form.c_str());
        Error result = path.Set(spec);
        if ((result == 0) != expected) std::abort();
        if (result != 0) {
            // A refused name leaves the path as it was.
            if (!path.mType.empty() || !path.mPath.empty() || path.mName != unistring(L"untouched")) std::abort();
            continue;
        }
        // Elements: the root, "r", then the names; a file's last name is its name.
        size_t folders = asFolder ? names.size() : names.size() - 1;
        if (path.CountPathElements() != 2 + folders) std::abort();
        for (size_t i = 0; i < folders; ++i) {
            unistring element = path.GetPathElement(static_cast<unsigned long>(2 + i));
            if (element != texts[i]) std::abort();
            if (element.find(UniversalPath::kCharParentDirectory) != unistring::npos) std::abort();
        }
        if (asFolder ? !path.mName.empty() : path.mName != texts.back()) std::abort();

        // Back to the device: the same bytes, or refused when longer than a device path.
        FilePlatformSpec back;
        Error made = path.MakePlatformSpec(back, true);
        if (form.size() <= 255) {
            if (made != 0 || form != back.c_str()) std::abort();
        } else if (made != 20301) {
            std::abort();
        }
    }
    return 0;
}
