/*
 * Gives a test its input file and turns a translator's output into one string that can be compared
 * whole. A test makes a Folder, puts a file in it with Write or has a Python program create one,
 * and hands the resulting path to a translator. ReadAll then drains that translator through TextOf
 * and UTF8. Failed steps in Folder are reported as test failures and do not stop the test, so
 * later calls still run and return something.
 */
#pragma once
// Files of the import tests: a private folder, files written byte by byte or by Python
// (csv, codecs, Debian's dBASE modules), and what a translator reads, as UTF-8 text.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "DBEngine/Values/DBData.h"
#include "QXImportExport/Translators/QXImportTranslator.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Text/Text.h"
#include "Support/Text/UnicodeSupport.h"
#include "Support/Text/unistring.h"

namespace Quarn::ImportTest {

// The converted buffer belongs to the caller and is released with delete[] after being copied. A
// failed conversion yields a visible marker, so a comparison fails with readable text instead of a
// null pointer being copied.
inline std::string UTF8(const unistring& text) {
    if (text.empty()) return {};
    char* bytes = Unicode::GetCString(text.data(), text.size(), Unicode::kEncoding_UTF8);
    std::string out = bytes ? bytes : "<unconvertible>";
    delete[] bytes;
    return out;
}

inline unistring FromUTF8(const std::string& bytes) {
    unistring text;
    text.ConvertFromCString(bytes.c_str(), Unicode::kEncoding_UTF8);
    return text;
}

inline std::string TextOf(const DBData& data) {
    unistring text;
    const Text& value = data.GetAsText();
    value.GetTextBuffer().Get(text, 0, value.GetLength());
    return UTF8(text);
}

class Folder {
public:
    Folder() {
        // mkdtemp writes the unique suffix into this array, so it has to be a writable local and
        // not a pointer to a literal.
        char pattern[] = "/tmp/qximporttest.XXXXXX";
        const char* made = mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        mPath = made ? made : "/tmp";
    }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(mPath, ignored);
    }
    std::string Path(const std::string& name) const { return mPath + "/" + name; }
    UniversalPath Universal(const std::string& name) const {
        UniversalPath path;
        EXPECT_TRUE(path.SetCommandLineFormat(FromUTF8(Path(name))));
        return path;
    }
    UniversalPath Write(const std::string& name, const std::string& bytes) const {
        // The stream is a temporary, destroyed at the end of this statement, which flushes and
        // closes the file before its path is handed out.
        std::ofstream(Path(name), std::ios::binary) << bytes;
        return Universal(name);
    }
    std::string Read(const std::string& name) const {
        std::ifstream in(Path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Runs the Python program in the folder; its standard output.
    std::string Python(const std::string& program) const {
        const std::string script = Path("script.py");
        std::ofstream(script) << program;
        // The program runs with the folder as working directory, so it can open the test's files
        // by bare name.
        const std::string command = "cd '" + mPath + "' && " QX_PYTHON " -W ignore '" + script + "'";
        std::string out;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[4096];
            size_t got;
            while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
            // A non-zero exit status fails the test and prints the program, yet whatever it wrote
            // before is still returned.
            EXPECT_EQ(pclose(pipe), 0) << program;
        } else {
            ADD_FAILURE() << "no python";
        }
        return out;
    }

private:
    std::string mPath;
};

// Decodes the hexadecimal text Python prints.
inline std::string Unhex(const std::string& hex) {
    std::string out;
    // Digits are taken in pairs, and a last unpaired character is ignored: "4142" followed by the
    // newline of a print has five characters, gives "AB" and stops at index 4.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Every record, fields joined by 01, repetitions by 1D, records ended by 02.
inline std::string ReadAll(QXImportTranslator& translator) {
    std::string out;
    DBData value;
    while (translator.GetNextRecord()) {
        // A flag is needed because an empty first field leaves the text unchanged. A record of "a"
        // and a field repeating "b", "c" becomes a 01 b 1D c 02.
        bool firstField = true;
        while (translator.GetNextField(&value)) {
            if (!firstField) out += '\x01';
            firstField = false;
            out += TextOf(value);
            while (translator.GetNextRepetition(&value)) out += '\x1d' + TextOf(value);
        }
        out += '\x02';
    }
    return out;
}

}  // namespace Quarn::ImportTest
