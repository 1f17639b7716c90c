#include "Support/Files/DiskCache.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "Support/Files/tests/FilesTestSupport.h"

using namespace Quarn;

namespace {

unistring Text(const std::string& text) {
    unistring result;
    result.ConvertFromStdString(text, 1);
    return result;
}

void* Block(const std::string& bytes) {
    void* block = std::malloc(bytes.size() + 1);
    std::memcpy(block, bytes.data(), bytes.size());
    return block;
}

constexpr uint64_t kNoLimit = std::numeric_limits<uint64_t>::max();

class DiskCacheTest : public FilesTest::TempFolder {
protected:
    std::unique_ptr<DiskCache> Make(unsigned long memory, uint64_t disk, bool persistent = true) {
        return std::make_unique<DiskCache>(memory, disk, 0, persistent, Text(mFolder + "/cache"));
    }
    // Adds bytes under name and lets go of the item; answers the name used.
    std::string Add(DiskCache& cache, const std::string& name, const std::string& bytes) {
        CacheItem* item = nullptr;
        void* block = Block(bytes);
        Error error = cache.AddObject(block, bytes.size(), unistring(), unistring(), Text(name), &item);
        if (error != 0) {
            std::free(block);
            ADD_FAILURE() << "add failed: " << int(error);
            return {};
        }
        std::string used = item->mObjectName.ConvertToPlatformString();
        delete item;
        return used;
    }
    std::unique_ptr<CacheItem> Get(DiskCache& cache, const std::string& name, Error* error = nullptr,
                                   const unistring& digest = unistring()) {
        CacheItem* item = nullptr;
        Error result = cache.GetObject(unistring(), unistring(), Text(name), digest, &item);
        if (error) *error = result;
        return std::unique_ptr<CacheItem>(item);
    }
    bool OnDisk(const std::string& name) { return std::filesystem::exists(FullName("cache/" + name)); }
};

}  // namespace

TEST_F(DiskCacheTest, RootIsPrivateAndRepeatedNamesAreNumbered) {
    auto cache = Make(1000000, kNoLimit);
    struct stat info;
    ASSERT_EQ(::stat(FullName("cache").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    CacheItem* item = reinterpret_cast<CacheItem*>(1);
    EXPECT_EQ(cache->AddObject(nullptr, 3, unistring(), unistring(), Text("a.png"), &item), -1);
    EXPECT_EQ(item, nullptr);
    EXPECT_EQ(cache->EntryCount(), 0u);

    EXPECT_EQ(Add(*cache, "a.png", "one"), "a.png");
    EXPECT_EQ(Add(*cache, "a.png", "two"), "a_1.png");
    EXPECT_EQ(Add(*cache, "a.png", "three"), "a_2.png");
    EXPECT_EQ(ReadFile("cache/a_1.png"), "two");
    // A file left by an earlier run that no entry names also pushes the number on.
    WriteFile("cache/b.png", "old");
    EXPECT_EQ(Add(*cache, "b.png", "new"), "b_1.png");
    EXPECT_EQ(ReadFile("cache/b.png"), "old");
    // The first key part is ignored under a root folder.
    auto got = std::unique_ptr<CacheItem>();
    CacheItem* raw = nullptr;
    ASSERT_EQ(cache->GetObject(Text("/elsewhere/"), unistring(), Text("a_2.png"), unistring(), &raw), 0);
    got.reset(raw);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(got->mData), got->mSize), "three");
}

TEST_F(DiskCacheTest, KeysThatCouldLeaveTheRootAreRefused) {
    auto cache = Make(1000000, kNoLimit);
    const std::pair<std::string, std::string> refused[] = {
        {"../", "escape.png"}, {"a/../../", "x"}, {"", "sub/name"}, {"..", "/x"}, {".", "."},
        {"", std::string("nul\0.png", 8)},
    };
    for (const auto& [subpath, name] : refused) {
        void* block = Block("x");
        CacheItem* item = nullptr;
        unistring nameText;
        for (char c : name) nameText += static_cast<unsigned short>(static_cast<unsigned char>(c));
        EXPECT_EQ(cache->AddObject(block, 1, unistring(), Text(subpath), nameText, &item), -1) << subpath << name;
        EXPECT_EQ(item, nullptr);
        std::free(block);
        cache->RemoveObject(unistring(), Text(subpath), nameText);
    }
    EXPECT_FALSE(std::filesystem::exists(FullName("escape.png")));
    EXPECT_EQ(cache->EntryCount(), 0u);
    // Folders within the root are fine.
    CacheItem* item = nullptr;
    ASSERT_EQ(cache->AddObject(Block("ok"), 2, unistring(), Text("pages/shots/"), Text("s.png"), &item), 0);
    EXPECT_EQ(item->mObjectName, Text("s.png"));
    delete item;
    EXPECT_EQ(ReadFile("cache/pages/shots/s.png"), "ok");
    cache->RemoveObject(unistring(), Text("pages/shots/"), Text("s.png"));
    EXPECT_FALSE(std::filesystem::exists(FullName("cache/pages")));
    EXPECT_TRUE(std::filesystem::exists(FullName("cache")));
}

TEST_F(DiskCacheTest, ObjectsAreReadBackAfterARestartWithDigestChecks) {
    unistring digest;
    {
        auto cache = Make(1000000, kNoLimit);
        ASSERT_EQ(Add(*cache, "shot.png", "snapshot"), "shot.png");
        auto item = Get(*cache, "shot.png");
        ASSERT_NE(item, nullptr);
        digest = DigestText(item->mData, item->mSize);
    }
    auto cache = Make(1000000, kNoLimit);
    Error error(1);
    EXPECT_EQ(Get(*cache, "nothing.png", &error), nullptr);
    EXPECT_EQ(error, 0);

    unistring wrong = digest;
    wrong[0] = wrong[0] == '0' ? '1' : '0';
    EXPECT_EQ(Get(*cache, "shot.png", &error, wrong), nullptr);
    EXPECT_EQ(error, 824);
    EXPECT_EQ(cache->DiskCount(), 1u);  // still on disk, newest

    auto item = Get(*cache, "shot.png", &error, digest);
    EXPECT_EQ(error, 0);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(item->mData), item->mSize), "snapshot");
    EXPECT_EQ(cache->MemoryCount(), 1u);
    EXPECT_EQ(cache->DiskBytes(), 8u);
    item.reset();

    // A file that vanished behind the cache's back fails the read-back until removed.
    cache->PurgeCacheEntries();
    auto spill = Make(0, kNoLimit);
    ASSERT_EQ(Add(*spill, "v.png", "vanish"), "v.png");
    spill->PurgeCacheEntries();
    EXPECT_EQ(spill->DiskCount(), 1u);
    std::filesystem::remove(FullName("cache/v.png"));
    EXPECT_EQ(Get(*spill, "v.png", &error), nullptr);
    EXPECT_EQ(error, 20405);
    spill->RemoveObject(unistring(), unistring(), Text("v.png"));
    EXPECT_EQ(spill->EntryCount(), 0u);

    // Removing a name known only from disk deletes its file.
    cache->RemoveObject(unistring(), unistring(), Text("shot.png"));
    EXPECT_FALSE(OnDisk("shot.png"));
    auto fresh = Make(1000000, kNoLimit);
    WriteFile("cache/left.png", "left");
    fresh->RemoveObject(unistring(), unistring(), Text("left.png"));
    EXPECT_FALSE(OnDisk("left.png"));
}

TEST_F(DiskCacheTest, RemovalWhileHeldWaitsForTheLastRelease) {
    auto cache = Make(1000000, kNoLimit);
    CacheItem* item = nullptr;
    ASSERT_EQ(cache->AddObject(Block("held"), 4, unistring(), unistring(), Text("h.png"), &item), 0);
    auto second = Get(*cache, "h.png");
    ASSERT_NE(second, nullptr);
    cache->RemoveObject(unistring(), unistring(), Text("h.png"));
    EXPECT_TRUE(OnDisk("h.png"));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(item->mData), 4), "held");
    delete item;
    EXPECT_TRUE(OnDisk("h.png"));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(second->mData), 4), "held");
    second.reset();
    EXPECT_FALSE(OnDisk("h.png"));
    EXPECT_EQ(cache->EntryCount(), 0u);
    EXPECT_EQ(cache->DiskBytes(), 0u);
    EXPECT_EQ(cache->MemoryBytes(), 0u);
}

TEST_F(DiskCacheTest, MemoryBudgetsSpillTheOldestFreeObjects) {
    // Budget 1: of two free objects the older is spilled, written first when it has no file.
    auto cache = Make(1, kNoLimit, false);
    Add(*cache, "old.png", "older");
    EXPECT_FALSE(OnDisk("old.png"));
    CacheItem* item = nullptr;
    ASSERT_EQ(cache->AddObject(Block("newer"), 5, unistring(), unistring(), Text("new.png"), &item), 0);
    EXPECT_TRUE(OnDisk("old.png"));
    EXPECT_FALSE(OnDisk("new.png"));
    EXPECT_EQ(cache->MemoryCount(), 1u);
    EXPECT_EQ(cache->DiskCount(), 1u);
    EXPECT_EQ(cache->DiskBytes(), 5u);
    // A held object is never spilled, even with budget 0.
    auto zero = Make(0, kNoLimit, false);
    CacheItem* held = nullptr;
    ASSERT_EQ(zero->AddObject(Block("kept"), 4, unistring(), unistring(), Text("k.png"), &held), 0);
    Add(*zero, "z.png", "zzz");
    zero->PurgeCacheEntries();
    EXPECT_EQ(zero->MemoryCount(), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(held->mData), 4), "kept");
    delete held;
    delete item;
    // Budget 0 spills every free object.
    zero->PurgeCacheEntries();
    EXPECT_EQ(zero->MemoryCount(), 0u);
    EXPECT_EQ(zero->DiskCount(), 2u);
    EXPECT_EQ(zero->MemoryBytes(), 0u);
    auto back = Get(*zero, "k.png");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back->mData), 4), "kept");
}

TEST_F(DiskCacheTest, DiskBudgetsOfZeroAndTheMaximum) {
    // The maximum: no file is ever deleted, however little space is free.
    {
        DiskCache cache(0, kNoLimit, kNoLimit, true, Text(mFolder + "/cache"));
        Add(cache, "m1.png", "1");
        Add(cache, "m2.png", "2");
        cache.PurgeCacheEntries();
        EXPECT_TRUE(OnDisk("m1.png"));
        EXPECT_TRUE(OnDisk("m2.png"));
    }
    // Zero: no write-through, and a purge deletes every free file.
    auto cache = Make(1000000, 0, true);
    Add(cache.operator*(), "d.png", "ddd");
    EXPECT_FALSE(OnDisk("d.png"));
    EXPECT_EQ(cache->DiskBytes(), 0u);
    WriteFile("cache/m1.png", "1");  // still there from above
    auto left = Get(*cache, "m1.png");
    ASSERT_NE(left, nullptr);
    left.reset();
    cache->PurgeCacheEntries();
    EXPECT_FALSE(OnDisk("m1.png"));  // its file is deleted; the object stays in memory
    EXPECT_EQ(cache->DiskBytes(), 0u);
    EXPECT_EQ(cache->MemoryCount(), 2u);
    auto still = Get(*cache, "m1.png");
    ASSERT_NE(still, nullptr);
    // Objects only on disk are removed.
    auto spilling = Make(0, 0, false);
    Add(*spilling, "s.png", "sss");
    spilling->PurgeCacheEntries();
    EXPECT_FALSE(OnDisk("s.png"));
    EXPECT_EQ(spilling->EntryCount(), 0u);
    EXPECT_EQ(spilling->DiskBytes(), 0u);
}

TEST_F(DiskCacheTest, ConcurrentUseKeepsTheBookkeepingWhole) {
    auto cache = Make(64, 256);
    const int kThreads = 6, kSteps = 300;
    std::vector<std::thread> threads;
    std::vector<std::vector<unistring>> added(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(1234 + t);
            std::vector<std::unique_ptr<CacheItem>> held;
            for (int step = 0; step < kSteps; ++step) {
                std::string name = "o" + std::to_string(random() % 12) + ".bin";
                // Now and then a numbered name that an earlier add was given.
                if (random() % 3 == 0) name = "o" + std::to_string(random() % 12) + "_1.bin";
                switch (random() % 4) {
                    case 0: {
                        std::string bytes(1 + random() % 40, char('a' + random() % 26));
                        void* block = Block(bytes);
                        CacheItem* item = nullptr;
                        if (cache->AddObject(block, bytes.size(), unistring(), unistring(), Text(name), &item) != 0) {
                            std::free(block);
                        } else {
                            ASSERT_EQ(std::memcmp(item->mData, bytes.data(), bytes.size()), 0);
                            added[t].push_back(item->mObjectName);
                            held.emplace_back(item);
                        }
                        break;
                    }
                    case 1: {
                        CacheItem* item = nullptr;
                        cache->GetObject(unistring(), unistring(), Text(name), unistring(), &item);
                        if (item) {
                            // The bytes stay whole while the item lives.
                            for (uint32_t i = 1; i < item->mSize; ++i) ASSERT_EQ(item->mData[i], item->mData[0]);
                            held.emplace_back(item);
                        }
                        break;
                    }
                    case 2:
                        cache->RemoveObject(unistring(), unistring(), Text(name));
                        break;
                    default:
                        if (!held.empty()) held.erase(held.begin() + long(random() % held.size()));
                        break;
                }
                if (held.size() > 4) held.erase(held.begin());
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // With every item gone, everything can be removed and the totals come back to zero.
    for (const auto& names : added)
        for (const auto& name : names) cache->RemoveObject(unistring(), unistring(), name);
    EXPECT_EQ(cache->EntryCount(), 0u);
    EXPECT_EQ(cache->MemoryBytes(), 0u);
    EXPECT_EQ(cache->MemoryCount(), 0u);
    EXPECT_EQ(cache->DiskCount(), 0u);
    EXPECT_EQ(cache->DiskBytes(), 0u);
}
