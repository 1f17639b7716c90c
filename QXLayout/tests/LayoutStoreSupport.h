#pragma once
// A database file with a committed owner member and its item list, the node a layout's
// object list keeps its objects' extras in; and a way to put and read bytes there.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "DBEngine/Catalogs/DBCatalogItemList.h"
#include "DBEngine/Catalogs/tests/CatalogTestSupport.h"
#include "DBEngine/Locks/tests/ScriptedLockManager.h"

namespace Quarn::LayoutTest {

using Path = HBKey<HBAbstractKey::kMaxLength>;

class ItemStore : public CatalogTest::CatalogFile {
protected:
    void SetUp() override {
        CatalogTest::CatalogFile::SetUp();
        mCatalog = std::make_unique<CatalogTest::PlainCatalog>(*mUser, 0);
        mOwner = std::make_unique<DBCatalogMember>(*mCatalog, KNull);
        ASSERT_EQ(mOwner->Create(nullptr), 0);
        ASSERT_EQ(mOwner->Commit(true, nullptr), 0);
        mList = std::make_unique<DBCatalogItemList>(*mOwner);
        ASSERT_TRUE(mList->GetDataPos().IsValid(false));
    }
    void TearDown() override {
        mList.reset();
        mOwner.reset();
        mCatalog.reset();
        CatalogTest::CatalogFile::TearDown();
    }

    HBPosition& Items() { return mList->GetDataPos(); }
    void Put(const HBAbstractKey& key, const std::string& bytes) {
        ASSERT_TRUE(Items().Put(key, bytes.data(), static_cast<uint32_t>(bytes.size())));
    }
    std::string Get(const HBAbstractKey& key) {
        unsigned char buffer[4096];
        uint32_t size = 0;
        if (Items().Get(key, buffer, size, sizeof buffer) != HBPosition::kValue) return "<none>";
        return std::string(reinterpret_cast<char*>(buffer), size);
    }
    static Path Join(std::initializer_list<const HBAbstractKey*> parts) { return CatalogTest::MakePath(parts); }

    LockTest::ScriptedLockManager mLocks;
    std::unique_ptr<CatalogTest::PlainCatalog> mCatalog;
    std::unique_ptr<DBCatalogMember> mOwner;
    std::unique_ptr<DBCatalogItemList> mList;
};

}  // namespace Quarn::LayoutTest
