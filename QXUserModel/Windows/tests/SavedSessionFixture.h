#pragma once
// A fixture whose saved session lives under the test's own folder. A test that saves in a
// child process hands the child its folder in the variable: the child works there, and
// only the parent clears what a save left.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "DBEngine/Sessions/DBSession.h"
#include "Support/Files/Directory.h"
#include "Support/Files/UniversalPath.h"

namespace Quarn::UserModelTest {

template <class Base, const char* kVariable>
class SavedSessionFixture : public Base {
protected:
    void SetUp() override {
        Base::SetUp();
        if (const char* folder = std::getenv(kVariable)) {
            mOwnFolder = this->mFolder;
            this->mFolder = folder;
        }
        Directory::SetDataRoot(UniversalPath(FilePlatformSpec((this->mFolder + "/root/x").c_str())));
        if (mOwnFolder.empty()) DBSession::DeleteHibernationState();
    }
    void TearDown() override {
        const bool child = !mOwnFolder.empty();
        if (child) this->mFolder = mOwnFolder;
        Base::TearDown();
        if (!child) DBSession::DeleteHibernationState();
        Directory::SetDataRoot(UniversalPath());
    }

    // Runs the named test of this program in a child process that works in this test's
    // folder (its output silenced); the facts it wrote there, or why it failed.
    ::testing::AssertionResult RunSavingChild(const std::string& test, std::string& facts) {
        const std::string filter = "--gtest_filter=" + test;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv(kVariable, this->mFolder.c_str(), 1);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::execl("/proc/self/exe", "child", filter.c_str(), nullptr);
            ::_exit(127);
        }
        if (pid <= 0) return ::testing::AssertionFailure() << "no child process";
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return ::testing::AssertionFailure() << "the child ended with status " << status;
        std::ifstream in(this->mFolder + "/facts");
        facts.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return ::testing::AssertionSuccess();
    }

    // Set in a saving child: the folder its own fixture made.
    std::string mOwnFolder;
};

}  // namespace Quarn::UserModelTest
