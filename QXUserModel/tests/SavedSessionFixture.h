#pragma once
// A fixture whose saved session lives under the test's own folder. A test that saves in a
// child process hands the child its folder in the variable: the child works there, and
// only the parent clears what a save left.

#include <cstdlib>
#include <string>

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

    // Set in a saving child: the folder its own fixture made.
    std::string mOwnFolder;
};

}  // namespace Quarn::UserModelTest
