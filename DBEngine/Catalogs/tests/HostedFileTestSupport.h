#pragma once
// A database file hosted by a host in this process: the host's file user on the real
// storage file, and a guest's file user on the hosted file with its own working file.

#include <memory>

#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "HBAM/Remote/tests/InProcessHostTest.h"
#include "Support/Locale/Locale.h"
#include "Support/Text/unistring.h"

namespace Quarn::CatalogTest {

class HostedFileTest : public TreeTest::InProcessHostTest {
protected:
    void SetUp() override {
        unistring::SetupEncodingTable();
        InProcessHostTest::SetUp();
        // The host's own view of its file.
        mHostFile = std::make_unique<DBFile>(mFile.get());
        mHostUser = std::make_unique<DBFileUser>(Locale(Locale::kEnglish), &mHostSession, mHostFile.get());
        mHosted = MakeHostedFile();
        ASSERT_EQ(mHosted->mHBType, kHBHosted);
        MakeGuest();
    }
    void TearDown() override {
        mGuestUser.reset();
        mGuestFile.reset();
        mHostUser.reset();
        mHostFile.reset();
        mHosted.reset();
        InProcessHostTest::TearDown();
    }
    // A new guest file user: a new, empty working file.
    void MakeGuest() {
        mGuestUser.reset();
        mGuestFile = std::make_unique<DBFile>(mHosted.get());
        ASSERT_TRUE(mGuestFile->IsConnected());
        mGuestUser = std::make_unique<DBFileUser>(Locale(Locale::kEnglish), &mGuestSession, mGuestFile.get());
    }

    DBSession mHostSession{1}, mGuestSession{2};
    std::unique_ptr<DBFile> mHostFile, mGuestFile;
    std::unique_ptr<DBFileUser> mHostUser, mGuestUser;
    std::unique_ptr<HBFile> mHosted;
};

}  // namespace Quarn::CatalogTest
