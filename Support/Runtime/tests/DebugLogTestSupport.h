#pragma once
// A temporary folder that also receives the debug log: file output on, synchronous, no
// time or thread prefix. Printable() narrows the printable categories; everything is put
// back afterwards.

#include <cstdint>
#include <initializer_list>
#include <string>

#include "Support/Files/tests/FilesTestSupport.h"
#include "Support/Runtime/Debug.h"

namespace Quarn::DebugLogTest {

class DebugLogFolder : public FilesTest::TempFolder {
protected:
    void SetUp() override {
        FilesTest::TempFolder::SetUp();
        mSavedMask = gDebugger.mCategoryMask.load();
        gDebugger.mLogFolder = PathOf("x");
        gDebugger.mLogFolder.mName.clear();
        gDebugger.mLogToFile = true;
        gDebugger.mSynchronous = true;
        gDebugger.mShowTime = false;
        gDebugger.mShowThread = false;
    }
    void TearDown() override {
        gDebugger.ShutdownDebugThread();
        gDebugger.mLogToFile = false;
        gDebugger.CloseLogFile();
        gDebugger.mSynchronous = false;
        gDebugger.mShowTime = true;
        gDebugger.mShowThread = true;
        gDebugger.mLogFolder = UniversalPath();
        gDebugger.mCategoryMask.store(mSavedMask);
        FilesTest::TempFolder::TearDown();
    }
    // Debug categories are numbered from 1.
    static void Printable(std::initializer_list<unsigned> categories) {
        uint64_t mask = 0;
        for (unsigned c : categories) mask |= uint64_t(1) << (c - 1);
        gDebugger.mCategoryMask.store(mask);
    }
    // What reached the log file so far, without its byte-order mark.
    std::string DebugLog() {
        gDebugger.CloseLogFile();
        std::string text = ReadFile("DBDebug.log");
        if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
        return text;
    }
    uint64_t mSavedMask = 0;
};

}  // namespace Quarn::DebugLogTest
