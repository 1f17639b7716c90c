#pragma once
// A database file open in two sessions (the fixture's own and session 8), with the free
// space the engine sees set by the test, for lock tests on real key paths.

#include <cstdint>
#include <memory>

#include "DBEngine/Catalogs/tests/CatalogTestSupport.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "Support/Files/FreeSpaceProbe.h"

namespace Quarn::LockTest {

class TwoSessionFile : public CatalogTest::CatalogFile {
protected:
    void SetUp() override {
        CatalogTest::CatalogFile::SetUp();
        mOther = std::make_unique<DBFileUser>(Locale(Locale::kEnglish), &mOtherSession, mFile.get());
        sFree = DBSession::sMinDiskSpaceForWrites;
        mPreviousProbe = FreeSpaceProbe::Install(&Free);
    }
    void TearDown() override {
        FreeSpaceProbe::Install(mPreviousProbe);
        mOther.reset();
        CatalogTest::CatalogFile::TearDown();
    }
    static int64_t Free(const File&) { return sFree; }
    static inline int64_t sFree = 0;

    DBSession mOtherSession{8};
    std::unique_ptr<DBFileUser> mOther;
    FreeSpaceProbe::Probe mPreviousProbe = nullptr;
};

}  // namespace Quarn::LockTest
