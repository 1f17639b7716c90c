#pragma once
// Shared by the mail tests: a temporary folder, JSON text and running a Python script.

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace Quarn::MailTest {

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qxmail.XXXXXX").string();
        if (mkdtemp(pattern.data())) mPath = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        if (!mPath.empty()) std::filesystem::remove_all(mPath, ignored);
    }
    const std::string& Path() const { return mPath; }
    std::string File(const std::string& name) const { return mPath + "/" + name; }

private:
    std::string mPath;
};

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A JSON string of UTF-8 text.
inline std::string Json(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char escape[8];
            snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

inline std::string SourceDir() {
    const char* dir = getenv("QX_SOURCE_DIR");
    return dir ? dir : ".";
}

// Runs /usr/bin/python3 on a script of the mail tests with the arguments; answers its
// exit status and fills output with what it printed.
inline int RunPython(const std::string& script, const std::string& arguments, std::string& output,
                     const std::string& outputFile) {
    std::string command = "/usr/bin/python3 " + SourceDir() + "/QXMail/tests/" + script + " " + arguments + " >" +
                          outputFile + " 2>&1";
    int status = std::system(command.c_str());
    output = ReadFile(outputFile);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace Quarn::MailTest
