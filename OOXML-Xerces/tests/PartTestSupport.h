#pragma once
// What the adapter tests share: temporary folders, packages zipped by Python's zipfile or
// written by public spreadsheet writers, Python's readings of their parts, and a handler
// that records events in the reference's line form.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "OOXML/OOXMLParsing/OOXMLEventHandler.h"
#include "OOXML/fs/FileSystem.h"

namespace PartTest {

inline std::string SourceDir() {
    const char* root = std::getenv("QX_SOURCE_DIR");
    return root ? root : ".";
}

inline std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

// The standard output of a command; empty when it fails.
inline std::string Run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    if (::pclose(pipe) != 0) out.clear();
    return out;
}

class Folder {
public:
    Folder() {
        char pattern[] = "/tmp/ooxml-xml-XXXXXX";
        if (::mkdtemp(pattern)) fPath = pattern;
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder() {
        std::error_code ignored;
        if (!fPath.empty()) std::filesystem::remove_all(fPath, ignored);
    }
    std::string Path(const std::string& name) const { return fPath + "/" + name; }
    std::string Write(const std::string& name, const std::string& bytes) const {
        const std::string path = Path(name);
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

private:
    std::string fPath;
};

// A deflated package of the members, zipped by Python's zipfile.
inline std::string Zip(const Folder& folder, const std::string& name,
                       const std::vector<std::pair<std::string, std::string>>& members) {
    std::string command =
        "/usr/bin/python3 -c 'import sys,zipfile\n"
        "z=zipfile.ZipFile(sys.argv[1],\"w\",zipfile.ZIP_DEFLATED)\n"
        "[z.write(f,arcname=a) for a,f in zip(sys.argv[2::2],sys.argv[3::2])]\n"
        "z.close()' " +
        folder.Path(name);
    int i = 0;
    for (const auto& [member, bytes] : members)
        command += " '" + member + "' " + folder.Write("member" + std::to_string(i++), bytes);
    EXPECT_EQ(std::system(command.c_str()), 0);
    return folder.Path(name);
}

// The fixture workbooks of the public writers, made once per test program.
inline const std::vector<std::string>& Workbooks() {
    static Folder folder;
    static std::vector<std::string> books = [] {
        std::vector<std::string> out;
        const std::string dir = folder.Path("books");
        if (std::system(("/usr/bin/python3 " + SourceDir() + "/tools/sheetfixtures/make_workbooks.py " + dir +
                         " 60 openpyxl xlsxwriter gnumeric")
                            .c_str()) != 0)
            return out;
        for (const char* name : {"openpyxl.xlsx", "xlsxwriter.xlsx", "xlsxwriter-constant.xlsx", "gnumeric.xlsx"})
            out.push_back(dir + "/" + name);
        return out;
    }();
    return books;
}

// Python's reading of each XML member of a package: member name to its lines.
inline std::map<std::string, std::string> Reference(const std::string& mode, const std::string& package) {
    const std::string out = Run("/usr/bin/python3 " + SourceDir() + "/OOXML-Xerces/tests/xml_part_reference.py " +
                                mode + " " + package);
    std::map<std::string, std::string> parts;
    std::istringstream lines(out);
    std::string line;
    std::string* current = nullptr;
    while (std::getline(lines, line)) {
        if (line.rfind("== ", 0) == 0)
            current = &parts[line.substr(3)];
        else if (current)
            *current += line + "\n";
    }
    return parts;
}

// Events in the reference's line form, and the order of the framing calls.
class Recorder : public OOXMLDefaultEventHandler {
public:
    std::string lines;
    std::string frame;  // P startParsing, D startDocument, d endDocument, p endParsing
    int starts = 0;

    void startParsing(OOXMLTokenService* service) override {
        OOXMLDefaultEventHandler::startParsing(service);
        frame += 'P';
    }
    void endParsing() override {
        Flush();
        frame += 'p';
        OOXMLDefaultEventHandler::endParsing();
    }
    void startDocument() override { frame += 'D'; }
    void endDocument() override { frame += 'd'; }
    void startElement(OpaqueTextToken* name, OpaqueTextTokenList* attributes) override {
        Flush();
        ++starts;
        lines += "S " + std::string(fTokenService->GetUTF8CStr(name)) + "\n";
        const unsigned long count = fTokenService->CountItemsInList(attributes);
        for (unsigned long i = 0; i + 1 < count; i += 2)
            lines += "A " + std::string(fTokenService->GetUTF8CStrFromItemAtIndex(attributes, i)) + "=" +
                     Hex(fTokenService->GetUTF8CStrFromItemAtIndex(attributes, i + 1)) + "\n";
    }
    void endElement(OpaqueTextToken* name) override {
        Flush();
        lines += "E " + std::string(fTokenService->GetUTF8CStr(name)) + "\n";
    }
    void characters(OpaqueTextToken* text) override {
        // Copied out as a reader keeps text: measured, then into a buffer of that size.
        const unsigned long size = fTokenService->CopyText(text, kOOXMLTextKindUTF8, nullptr, 0);
        std::string buffer(size, '\0');
        fTokenService->CopyText(text, kOOXMLTextKindUTF8, buffer.data(), size);
        fText += buffer.c_str();
    }

private:
    void Flush() {
        if (!fText.empty()) lines += "C " + Hex(fText) + "\n";
        fText.clear();
    }
    std::string fText;
};

}  // namespace PartTest
