/*
 * Gives each test a folder of its own, plus helpers that build paths inside it and move whole
 * files in and out as raw bytes. A derived fixture that overrides SetUp or TearDown has to call
 * the base version too, since mFolder is empty until SetUp has run. The file helpers report no
 * errors of their own.
 */
#pragma once
// A fresh folder under the system's temporary folder for each test, removed afterwards.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Support/Files/UniversalPath.h"

namespace Quarn::FilesTest {

class TempFolder : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "qxfilesXXXXXX").string();
        // mkdtemp replaces the six X's in place, so pattern holds the real name only after the
        // call.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        mFolder = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(mFolder, ignored);
    }

    // The path of name inside the folder.
    UniversalPath PathOf(const std::string& name) const {
        UniversalPath path;
        unistring posix;
        posix.ConvertFromStdString(mFolder + "/" + name, 1);
        path.SetCommandLineFormat(posix);
        return path;
    }
    std::string FullName(const std::string& name) const { return mFolder + "/" + name; }
    void WriteFile(const std::string& name, const std::string& bytes) const {
        std::ofstream(FullName(name), std::ios::binary) << bytes;
    }
    std::string ReadFile(const std::string& name) const {
        // A missing file reads as an empty string.
        std::ifstream in(FullName(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::string mFolder;
};

}  // namespace Quarn::FilesTest
