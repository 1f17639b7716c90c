#pragma once
// Helpers of the XML tests: texts both ways, a folder of their own, and Python's parsers
// as the reference reading of a file.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "Support/Text/UnicodeSupport.h"
#include "Support/Text/unistring.h"

namespace Quarn::XMLTest {

inline unistring U(const std::string& utf8) {
    unistring out;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        char32_t cp;
        int extra;
        if (c < 0x80) { cp = c; extra = 0; }
        else if (c < 0xE0) { cp = c & 0x1F; extra = 1; }
        else if (c < 0xF0) { cp = c & 0x0F; extra = 2; }
        else { cp = c & 0x07; extra = 3; }
        ++i;
        for (int k = 0; k < extra && i < utf8.size(); ++k, ++i) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i]) & 0x3F);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<unsigned short>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<unsigned short>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<unsigned short>(cp));
        }
    }
    return out;
}

// UTF-8 of a text whose surrogates are all paired.
inline std::string Utf8(const unistring& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

inline std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// What a value reads back as once written and parsed again: characters XML cannot carry
// are "?" (NUL a space), closed CDATA sections give their content (a carriage return there
// is a line end, read as a line feed).
inline unistring ReadBack(const unistring& value, bool attribute) {
    unistring out;
    auto unit = [&](size_t& i, bool cdata) {
        const unsigned short c = value[i];
        if (c == 0) out.push_back(' ');
        else if (cdata && c == 0x0D) out.push_back(0x0A);
        else if (c < 0x20 && c != 9 && c != 10 && c != 13) out.push_back('?');
        else if (c >= 0xFFFC) out.push_back('?');
        else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < value.size() && value[i + 1] >= 0xDC00 && value[i + 1] <= 0xDFFF) {
            out.push_back(c);
            out.push_back(value[++i]);
        } else if (c >= 0xD800 && c <= 0xF8FF) out.push_back('?');
        else out.push_back(c);
    };
    const unistring begin(L"<![CDATA["), end(L"]]>");
    size_t i = 0;
    while (i < value.size()) {
        const size_t b = attribute ? unistring::npos : value.find(begin, i);
        const size_t e = b == unistring::npos ? unistring::npos : value.find(end, b + 9);
        if (e == unistring::npos) break;
        for (; i < b; ++i) unit(i, false);
        for (i = b + 9; i < e; ++i) unit(i, true);
        i = e + 3;
    }
    for (; i < value.size(); ++i) unit(i, false);
    return out;
}

inline std::string SourceDir() {
    const char* dir = getenv("QX_SOURCE_DIR");
    return dir ? dir : ".";
}

// A folder of the test's own, removed with everything in it.
class Folder {
public:
    Folder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qxxml-XXXXXX").string();
        if (::mkdtemp(pattern.data())) mPath = pattern;
    }
    ~Folder() {
        std::error_code ignored;
        if (!mPath.empty()) std::filesystem::remove_all(mPath, ignored);
    }
    std::string Path(const std::string& name) const { return mPath + "/" + name; }
    std::string Write(const std::string& name, const std::string& bytes) const {
        std::ofstream(Path(name), std::ios::binary) << bytes;
        return Path(name);
    }

private:
    std::string mPath;
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Python's reading of the file ("events" or "tree", see xml_reference.py); its exit status
// (3 for a parse error).
inline int Reference(const std::string& mode, const std::string& file, std::string& output) {
    const std::string command = "/usr/bin/python3 " + SourceDir() + "/XMLAbstractionLayer/tests/xml_reference.py " +
                                mode + " '" + file + "' 2>/dev/null";
    output.clear();
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return -1;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    const int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace Quarn::XMLTest
