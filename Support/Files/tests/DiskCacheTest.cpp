/*
 * Tests a cache that keeps named byte blocks in memory and as files below a root folder, within a
 * budget for each. Objects go in as malloc'ed blocks and come back as CacheItem handles; while a
 * handle lives, its object can be neither spilled nor removed. The tests check entry counts, byte
 * totals and returned codes, and compare them with what is really on disk. Several aim at keys,
 * links and root folders that could lead file access outside the root. The last ones run random
 * calls, from several threads or against a model, and expect the totals to return to zero.
 */
#include "Support/Files/DiskCache.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string_view>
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

// The cache takes over the block when an add succeeds; when it fails the caller still owns it and
// must call free, hence malloc and not new. The spare byte keeps the allocation non-empty for
// empty text and is not part of the size passed on.
void* Block(const std::string& bytes) {
    void* block = std::malloc(bytes.size() + 1);
    std::memcpy(block, bytes.data(), bytes.size());
    return block;
}

// As a budget, the largest value stands for no limit.
constexpr uint64_t kNoLimit = std::numeric_limits<uint64_t>::max();

// Fixture whose caches share one root, "cache" in the temporary folder, so a second cache made in
// the same test finds the files of the first.
class DiskCacheTest : public FilesTest::TempFolder {
protected:
    // With persistent set, an object is written to disk as it is added, provided the disk budget
    // isn't 0; without it, a file appears only when the object is spilled from memory.
    std::unique_ptr<DiskCache> Make(unsigned long memory, uint64_t disk, bool persistent = true) {
        return std::make_unique<DiskCache>(memory, disk, 0, persistent, Text(mFolder + "/cache"));
    }
    // Adds bytes under name and lets go of the item; answers the name used.
    std::string Add(DiskCache& cache, const std::string& name, const std::string& bytes) {
        // On failure the block is freed here and the empty answer makes the caller's comparison
        // fail too.
        CacheItem* item = nullptr;
        void* block = Block(bytes);
        Error error = cache.AddObject(block, bytes.size(), unistring(), unistring(), Text(name), &item);
        if (error != 0) {
            std::free(block);
            ADD_FAILURE() << "add failed: " << int(error);
            return {};
        }
        // Copied out first, because the name belongs to the item deleted next. It can differ from
        // the name asked for when that was taken.
        std::string used = item->mObjectName.ConvertToPlatformString();
        delete item;
        return used;
    }
    // Wraps the handle so that its use is given back when the pointer goes out of scope. Null
    // means either a miss, with error 0, or a failure, with a code; pass error to tell them apart.
    std::unique_ptr<CacheItem> Get(DiskCache& cache, const std::string& name, Error* error = nullptr,
                                   const unistring& digest = unistring()) {
        CacheItem* item = nullptr;
        Error result = cache.GetObject(unistring(), unistring(), Text(name), digest, &item);
        if (error) *error = result;
        return std::unique_ptr<CacheItem>(item);
    }
    // exists follows links, so a dangling link counts as not on disk.
    bool OnDisk(const std::string& name) { return std::filesystem::exists(FullName("cache/" + name)); }
};

}  // namespace

TEST_F(DiskCacheTest, RootIsPrivateAndRepeatedNamesAreNumbered) {
    auto cache = Make(1000000, kNoLimit);
    struct stat info;
    ASSERT_EQ(::stat(FullName("cache").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A non-null junk value proves that AddObject itself sets the pointer to null when it fails.
    CacheItem* item = reinterpret_cast<CacheItem*>(1);
    EXPECT_EQ(cache->AddObject(nullptr, 3, unistring(), unistring(), Text("a.png"), &item), -1);
    EXPECT_EQ(item, nullptr);
    EXPECT_EQ(cache->EntryCount(), 0u);

    EXPECT_EQ(Add(*cache, "a.png", "one"), "a.png");
    // The number goes before the extension and counts up until a name is free: a.png, a_1.png,
    // a_2.png. The earlier objects keep their content, as the read of a_1.png confirms.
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
    // Parent steps, a slash inside the name, elements that are just dots, and a NUL. The explicit
    // length 8 is needed because a plain literal would end at the NUL and give "nul".
    const std::pair<std::string, std::string> refused[] = {
        {"../", "escape.png"}, {"a/../../", "x"}, {"", "sub/name"}, {"..", "/x"}, {".", "."},
        {"", std::string("nul\0.png", 8)},
    };
    for (const auto& [subpath, name] : refused) {
        void* block = Block("x");
        CacheItem* item = nullptr;
        unistring nameText;
        // Copied character by character so the NUL survives; the step through unsigned char
        // prevents sign extension of bytes from 0x80 up.
        for (char c : name) nameText += static_cast<unsigned short>(static_cast<unsigned char>(c));
        EXPECT_EQ(cache->AddObject(block, 1, unistring(), Text(subpath), nameText, &item), -1) << subpath << name;
        EXPECT_EQ(item, nullptr);
        std::free(block);
        // Removal takes the same keys and must be just as harmless with them.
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
    // Removing the last object of a folder also removes the folders this leaves empty, here shots/
    // and then pages/, but stops at the root.
    cache->RemoveObject(unistring(), Text("pages/shots/"), Text("s.png"));
    EXPECT_FALSE(std::filesystem::exists(FullName("cache/pages")));
    EXPECT_TRUE(std::filesystem::exists(FullName("cache")));
}

TEST_F(DiskCacheTest, ObjectsAreReadBackAfterARestartWithDigestChecks) {
    unistring digest;
    {
        // Lives only in this block; destroying it stands in for a program exit, with the file left
        // behind for the next cache to find.
        auto cache = Make(1000000, kNoLimit);
        ASSERT_EQ(Add(*cache, "shot.png", "snapshot"), "shot.png");
        auto item = Get(*cache, "shot.png");
        ASSERT_NE(item, nullptr);
        digest = DigestText(item->mData, item->mSize);
    }
    auto cache = Make(1000000, kNoLimit);
    // Starts at 1 to prove it gets written: a name that is simply unknown is a miss with error 0,
    // not a failure.
    Error error(1);
    EXPECT_EQ(Get(*cache, "nothing.png", &error), nullptr);
    EXPECT_EQ(error, 0);

    unistring wrong = digest;
    // Changes one character to something certain to differ: '0' becomes '1', anything else becomes
    // '0'.
    wrong[0] = wrong[0] == '0' ? '1' : '0';
    EXPECT_EQ(Get(*cache, "shot.png", &error, wrong), nullptr);
    // With a wrong digest the object is withheld and 824 reported, but not thrown away: the right
    // digest below still gets it.
    EXPECT_EQ(error, 824);
    EXPECT_EQ(cache->DiskCount(), 1u);  // still on disk, newest

    auto item = Get(*cache, "shot.png", &error, digest);
    EXPECT_EQ(error, 0);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(item->mData), item->mSize), "snapshot");
    EXPECT_EQ(cache->MemoryCount(), 1u);
    // Eight is the length of "snapshot".
    EXPECT_EQ(cache->DiskBytes(), 8u);
    item.reset();

    // A file that vanished behind the cache's back fails the read-back until removed.
    cache->PurgeCacheEntries();
    // With a memory budget of 0, a purge drops the released object from memory and leaves only its
    // file, so the next Get has to read the disk.
    auto spill = Make(0, kNoLimit);
    ASSERT_EQ(Add(*spill, "v.png", "vanish"), "v.png");
    spill->PurgeCacheEntries();
    EXPECT_EQ(spill->DiskCount(), 1u);
    std::filesystem::remove(FullName("cache/v.png"));
    EXPECT_EQ(Get(*spill, "v.png", &error), nullptr);
    // The cache still lists this object, so the lost file is an error here and not a miss. The
    // entry stays until it is removed by name.
    EXPECT_EQ(error, 20405);
    spill->RemoveObject(unistring(), unistring(), Text("v.png"));
    EXPECT_EQ(spill->EntryCount(), 0u);

    // Removing a name known only from disk deletes its file.
    cache->RemoveObject(unistring(), unistring(), Text("shot.png"));
    EXPECT_FALSE(OnDisk("shot.png"));
    // A new cache has no entry for left.png, so the removal has to work from the file alone.
    auto fresh = Make(1000000, kNoLimit);
    WriteFile("cache/left.png", "left");
    fresh->RemoveObject(unistring(), unistring(), Text("left.png"));
    EXPECT_FALSE(OnDisk("left.png"));
}

TEST_F(DiskCacheTest, RemovalWhileHeldWaitsForTheLastRelease) {
    auto cache = Make(1000000, kNoLimit);
    CacheItem* item = nullptr;
    ASSERT_EQ(cache->AddObject(Block("held"), 4, unistring(), unistring(), Text("h.png"), &item), 0);
    // A second handle on the same object: the removal must outlast the release of the first and
    // take effect at the second.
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
    // Entry, file and both byte totals must go together once the last handle is released.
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
    // Two five-byte objects exceed the budget of 1. The add spills old.png, which nobody holds,
    // and so writes its file; new.png is held by item and stays in memory only.
    ASSERT_EQ(cache->AddObject(Block("newer"), 5, unistring(), unistring(), Text("new.png"), &item), 0);
    EXPECT_TRUE(OnDisk("old.png"));
    EXPECT_FALSE(OnDisk("new.png"));
    EXPECT_EQ(cache->MemoryCount(), 1u);
    EXPECT_EQ(cache->DiskCount(), 1u);
    // Just the five bytes of "older".
    EXPECT_EQ(cache->DiskBytes(), 5u);
    // A held object is never spilled, even with budget 0.
    auto zero = Make(0, kNoLimit, false);
    CacheItem* held = nullptr;
    ASSERT_EQ(zero->AddObject(Block("kept"), 4, unistring(), unistring(), Text("k.png"), &held), 0);
    Add(*zero, "z.png", "zzz");
    // z.png is free and leaves memory, while k.png is held and has to stay, so one object remains.
    zero->PurgeCacheEntries();
    EXPECT_EQ(zero->MemoryCount(), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(held->mData), 4), "kept");
    delete held;
    delete item;
    // Budget 0 spills every free object.
    zero->PurgeCacheEntries();
    EXPECT_EQ(zero->MemoryCount(), 0u);
    // Now k.png, released above, has been written as well and joins z.png on disk.
    EXPECT_EQ(zero->DiskCount(), 2u);
    EXPECT_EQ(zero->MemoryBytes(), 0u);
    // Nothing is left in memory, so these bytes come from the file.
    auto back = Get(*zero, "k.png");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back->mData), 4), "kept");
}

TEST_F(DiskCacheTest, DiskBudgetsOfZeroAndTheMaximum) {
    // The maximum: no file is ever deleted, however little space is free.
    {
        // Both the disk budget and the free-space argument are at the maximum. The latter could
        // never be met by deleting files, so the test shows that the unlimited budget takes
        // precedence.
        DiskCache cache(0, kNoLimit, kNoLimit, true, Text(mFolder + "/cache"));
        Add(cache, "m1.png", "1");
        Add(cache, "m2.png", "2");
        cache.PurgeCacheEntries();
        EXPECT_TRUE(OnDisk("m1.png"));
        EXPECT_TRUE(OnDisk("m2.png"));
    }
    // Zero: no write-through, and a purge deletes every free file.
    auto cache = Make(1000000, 0, true);
    // The cache is persistent, yet the disk budget of 0 suppresses the write.
    Add(cache.operator*(), "d.png", "ddd");
    EXPECT_FALSE(OnDisk("d.png"));
    EXPECT_EQ(cache->DiskBytes(), 0u);
    WriteFile("cache/m1.png", "1");  // still there from above
    auto left = Get(*cache, "m1.png");
    ASSERT_NE(left, nullptr);
    // Releases the object first, since the purge deletes only files of objects that nobody holds.
    left.reset();
    cache->PurgeCacheEntries();
    EXPECT_FALSE(OnDisk("m1.png"));  // its file is deleted; the object stays in memory
    EXPECT_EQ(cache->DiskBytes(), 0u);
    // Both d.png and m1.png; losing a file costs an object nothing while it is in memory.
    EXPECT_EQ(cache->MemoryCount(), 2u);
    auto still = Get(*cache, "m1.png");
    ASSERT_NE(still, nullptr);
    // Objects only on disk are removed.
    auto spilling = Make(0, 0, false);
    // With no room in memory or on disk, a released object has nowhere to go and the purge drops
    // it entirely.
    Add(*spilling, "s.png", "sss");
    spilling->PurgeCacheEntries();
    EXPECT_FALSE(OnDisk("s.png"));
    EXPECT_EQ(spilling->EntryCount(), 0u);
    EXPECT_EQ(spilling->DiskBytes(), 0u);
}

TEST_F(DiskCacheTest, ConcurrentUseKeepsTheBookkeepingWhole) {
    // 64 bytes of memory and 256 of disk are small against blocks of up to 40 bytes under a dozen
    // base names, so the threads keep running into spills and file deletions.
    auto cache = Make(64, 256);
    const int kThreads = 6, kSteps = 300;
    std::vector<std::thread> threads;
    // Sized before the threads start, and thread t touches only added[t], so this needs no lock.
    std::vector<std::vector<unistring>> added(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // A fixed seed for each thread repeats its choices from run to run, though not how the
            // threads interleave.
            std::mt19937 random(1234 + t);
            // Local to the thread, so its handles are released by the time join returns.
            std::vector<std::unique_ptr<CacheItem>> held;
            for (int step = 0; step < kSteps; ++step) {
                std::string name = "o" + std::to_string(random() % 12) + ".bin";
                // Now and then a numbered name that an earlier add was given.
                if (random() % 3 == 0) name = "o" + std::to_string(random() % 12) + "_1.bin";
                switch (random() % 4) {
                    case 0: {
                        // One letter repeated 1 to 40 times. A reader can then check an object
                        // without knowing who added it: bytes that differ mean blocks were mixed
                        // or freed.
                        std::string bytes(1 + random() % 40, char('a' + random() % 26));
                        void* block = Block(bytes);
                        CacheItem* item = nullptr;
                        if (cache->AddObject(block, bytes.size(), unistring(), unistring(), Text(name), &item) != 0) {
                            std::free(block);
                        } else {
                            // A failed ASSERT returns from this lambda, so it ends this thread and
                            // not the whole test.
                            ASSERT_EQ(std::memcmp(item->mData, bytes.data(), bytes.size()), 0);
                            // The name actually given is recorded, because a taken name is
                            // numbered and the cleanup below has to remove the real one.
                            added[t].push_back(item->mObjectName);
                            held.emplace_back(item);
                        }
                        break;
                    }
                    case 1: {
                        CacheItem* item = nullptr;
                        // The code is ignored on purpose: another thread may remove the object at
                        // any moment, so a null item is a normal outcome.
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
                // Held objects can't be spilled or removed; dropping the oldest beyond four keeps
                // the budgets and removals at work.
                if (held.size() > 4) held.erase(held.begin());
            }
        });
    }
    // The cleanup needs the handles gone, as removing a held object would only be deferred and the
    // totals would not reach zero. A name may occur more than once in the lists, and removing it
    // again does no harm.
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

namespace {

// Copies UTF-16 units as they are, so NULs and unpaired surrogates reach the cache unchanged.
unistring Units(std::u16string_view text) {
    unistring result;
    for (char16_t unit : text) result += static_cast<unsigned short>(unit);
    return result;
}

// Every file and folder below folder, as paths relative to it.
std::set<std::string> Listing(const std::string& folder) {
    std::set<std::string> names;
    // Using error codes keeps a missing folder from throwing; the result is then empty. Links to
    // folders are listed but not entered, which is the iterator's default.
    std::error_code ignored;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
        names.insert(std::filesystem::relative(it->path(), folder).string());
    return names;
}

}  // namespace

TEST_F(DiskCacheTest, KeyPartsNeverBecomeSeparatorsParentStepsOrStrayNames) {
    // Lies beside the cache folder, where one parent step from the root would lead.
    WriteFile("victim", "keep");
    auto cache = Make(1000000, kNoLimit);
    struct Key {
        std::u16string folder, subpath, name;
    };
    // Together these spell out the rule for a key: a non-empty subpath ends with a slash, its
    // elements are neither empty nor dots only by way of "." or "..", and no part contains the two
    // structural units, a NUL or text that can't be converted.
    const Key refused[] = {
        {u"", u"\uE001/", u"victim"},         // a parent step
        {u"", u"\uE001/\uE001/", u"x"},       // two of them
        {u"", u"a\uE000/", u"x"},             // a separator inside an element
        {u"", u"", u"a\uE000b"},              // a separator inside the name
        {u"", u"", u"\uE001"},                // a parent step as the name
        {u"\uE001/", u"", u"x"},              // the first part is checked even when ignored
        {u"", u"./", u"x"},                   // an element that names its own folder
        {u"", u"", u".."},                    // a name that names the parent
        {u"", u"", u"."},
        {u"", u"", u""},                      // no name at all
        {u"", u"/", u"x"},                    // an empty element
        {u"", u"a//", u"x"},
        {u"", u"sub", u"x"},                  // the name would extend the last folder's name
        {u"", std::u16string(u"a\0b/", 4), u"x"},  // a NUL would end the device path
        {u"", u"", u"\xD800.png"},            // an unpaired surrogate has no device form
        {u"", u"", u"x\xDC00"},
    };
    for (const Key& key : refused) {
        unistring folder = Units(key.folder), subpath = Units(key.subpath), name = Units(key.name);
        SCOPED_TRACE(testing::Message() << "subpath " << subpath.ConvertToPlatformString() << " name "
                                        << name.ConvertToPlatformString());
        // The path builder answers a refused key with an empty string, and the calls below must
        // all treat such a key as unusable.
        EXPECT_EQ(cache->ValidateAndConcatenatePaths(folder, subpath, name), unistring());
        void* block = Block("x");
        CacheItem* item = reinterpret_cast<CacheItem*>(1);
        EXPECT_EQ(cache->AddObject(block, 1, folder, subpath, name, &item), -1);
        EXPECT_EQ(item, nullptr);
        std::free(block);
        // Looking up a refused key is an ordinary miss with code 0, whereas adding under it fails
        // with -1.
        EXPECT_EQ(cache->GetObject(folder, subpath, name, unistring(), &item), 0);
        EXPECT_EQ(item, nullptr);
        cache->RemoveObject(folder, subpath, name);
    }
    EXPECT_EQ(ReadFile("victim"), "keep");
    // The exact listing also catches a half-finished add that left an empty folder behind.
    EXPECT_EQ(Listing(mFolder), (std::set<std::string>{"cache", "victim"}));
    EXPECT_EQ(cache->EntryCount(), 0u);

    // Names that only look odd are the caller's to use.
    const Key accepted[] = {
        {u"", u"", u"...png"}, {u"", u"", u".hidden"}, {u"", u"a.b/..c/", u"x"}, {u"", u"", u"\u00E9\U0001F600.png"},
        {u"", u"", u"back\\slash"},
    };
    for (const Key& key : accepted) {
        unistring subpath = Units(key.subpath), name = Units(key.name);
        CacheItem* item = nullptr;
        ASSERT_EQ(cache->AddObject(Block("ok"), 2, unistring(), subpath, name, &item), 0)
            << name.ConvertToPlatformString();
        // The name must come back unit for unit, with nothing cleaned up or replaced.
        EXPECT_EQ(item->mObjectName, name);
        delete item;
        ASSERT_EQ(cache->GetObject(unistring(), subpath, name, unistring(), &item), 0);
        std::unique_ptr<CacheItem> back(item);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(back->mData), back->mSize), "ok");
        // Released before the removal, which would otherwise be deferred and leave the entry and
        // file in place.
        back.reset();
        cache->RemoveObject(unistring(), subpath, name);
    }
    EXPECT_EQ(cache->EntryCount(), 0u);
    EXPECT_EQ(Listing(mFolder), (std::set<std::string>{"cache", "victim"}));
}

TEST_F(DiskCacheTest, WithoutARootTheFirstPartIsAFolderThatRemovalsNeverClimbOutOf) {
    std::filesystem::create_directories(FullName("base"));
    // An empty root switches to keys whose first part is the folder to work in; with a root, that
    // part is ignored.
    DiskCache cache(1000000, kNoLimit, 0, true, unistring());
    // The first part without a trailing slash, the second with a leading one.
    CacheItem* item = nullptr;
    // The slash that joins the two parts comes from the second one, giving base/sub/deeper/o.png.
    ASSERT_EQ(cache.AddObject(Block("b"), 1, Text(FullName("base")), Text("/sub/deeper/"), Text("o.png"), &item), 0);
    delete item;
    EXPECT_EQ(ReadFile("base/sub/deeper/o.png"), "b");
    cache.RemoveObject(Text(FullName("base")), Text("/sub/deeper/"), Text("o.png"));
    // The removal clears deeper/ and sub/ once they are empty but halts at the first part,
    // although base/ is by then empty too.
    EXPECT_FALSE(std::filesystem::exists(FullName("base/sub")));
    EXPECT_TRUE(std::filesystem::is_directory(FullName("base")));

    // With the trailing slash, the same.
    ASSERT_EQ(cache.AddObject(Block("c"), 1, Text(FullName("base") + "/"), Text("s/"), Text("o.png"), &item), 0);
    delete item;
    cache.RemoveObject(Text(FullName("base") + "/"), Text("s/"), Text("o.png"));
    EXPECT_TRUE(std::filesystem::is_directory(FullName("base")));
    EXPECT_EQ(Listing(FullName("base")), std::set<std::string>{});

    // Parts that would put the file beside the folder rather than in it, or have no folder.
    const std::pair<std::string, std::string> refused[] = {
        {FullName("base"), ""}, {FullName("base"), "sub/"}, {"", FullName("nofolder") + "/"},
        {FullName("base") + "/../", ""},
    };
    for (const auto& [folder, subpath] : refused) {
        void* block = Block("x");
        EXPECT_EQ(cache.AddObject(block, 1, Text(folder), Text(subpath), Text("o.png"), &item), -1) << folder << subpath;
        std::free(block);
    }
    // No add may have created nofolder/ or a file next to base/.
    EXPECT_EQ(Listing(mFolder), std::set<std::string>{"base"});
}

TEST_F(DiskCacheTest, AnExistingRootIsMadePrivateOrRefused) {
    struct stat info;
    // The user's own folder loses the access of others.
    std::filesystem::create_directories(FullName("open"));
    ::chmod(FullName("open").c_str(), 0755);
    {
        // Making the cache is enough to tighten the folder from 0755 to 0700; no object is needed.
        DiskCache cache(1000000, kNoLimit, 0, true, Text(FullName("open")));
        ASSERT_EQ(::stat(FullName("open").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        EXPECT_EQ(Add(cache, "a.png", "a"), "a.png");
        // Opened up again behind the cache's back: closed again at the next use.
        ::chmod(FullName("open").c_str(), 0777);
        EXPECT_EQ(Add(cache, "b.png", "b"), "b.png");
        ASSERT_EQ(::stat(FullName("open").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
    }

    // Roots the cache refuses: a link to a folder, a folder of another user, a shared
    // folder, a file. Nothing is written, read or removed through them, and their modes stay.
    std::filesystem::create_directories(FullName("target"));
    ::chmod(FullName("target").c_str(), 0755);
    // Something to find: a cache that went through one of these roots would hand out or delete
    // this file.
    WriteFile("target/old.png", "secret");
    std::filesystem::create_directory_symlink(FullName("target"), FullName("link"));
    std::filesystem::create_directories(FullName("shared"));
    ::chmod(FullName("shared").c_str(), 01777);
    WriteFile("shared/old.png", "secret");
    WriteFile("plain", "");
    // The spelling "link/" matters because a trailing slash makes the system resolve the link, so
    // a check for links on that path would see the folder behind it.
    std::vector<std::string> refused = {"link", "link/", "shared", "plain"};
    // Giving a folder to another user needs root rights, so this case runs only then.
    if (::geteuid() == 0) {
        std::filesystem::create_directories(FullName("theirs"));
        ::chmod(FullName("theirs").c_str(), 0755);
        ASSERT_EQ(::chown(FullName("theirs").c_str(), 65534, 65534), 0);
        WriteFile("theirs/old.png", "secret");
        refused.push_back("theirs");
    } else {
        std::cout << "[ SKIPPED ] a root of another user needs a test run as root\n";
    }
    for (const std::string& root : refused) {
        SCOPED_TRACE(root);
        // Modes are noted before the cache is made, because the constructor is itself a place that
        // changes them. The mask 07777 includes the sticky bit that shared/ carries; theirs/ is
        // left out when it wasn't created.
        std::map<std::string, unsigned> modes;
        for (const char* folder : {"target", "shared", "theirs"})
            if (::stat(FullName(folder).c_str(), &info) == 0) modes[folder] = info.st_mode & 07777;
        DiskCache cache(1000000, kNoLimit, 0, true, Text(FullName(root)));
        void* block = Block("x");
        CacheItem* item = nullptr;
        EXPECT_EQ(cache.AddObject(block, 1, unistring(), unistring(), Text("new.png"), &item), -1);
        std::free(block);
        Error error = cache.GetObject(unistring(), unistring(), Text("old.png"), unistring(), &item);
        EXPECT_EQ(item, nullptr);
        // An unusable root is reported as an error, unlike a refused key, which is a miss with
        // code 0.
        EXPECT_NE(error, 0);
        cache.RemoveObject(unistring(), unistring(), Text("old.png"));
        // Checks the folders after each root, whichever one was tried, so damage through the wrong
        // path is noticed as well.
        for (const auto& [folder, mode] : modes) {
            ASSERT_EQ(::stat(FullName(folder).c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, mode) << folder;
            EXPECT_EQ(ReadFile(folder + "/old.png"), "secret");
            EXPECT_FALSE(std::filesystem::exists(FullName(folder + "/new.png")));
        }
    }

    // A root replaced by a link after the cache was made is refused from then on.
    std::filesystem::create_directories(FullName("swapped"));
    DiskCache cache(1000000, kNoLimit, 0, true, Text(FullName("swapped")));
    // Proves the root was accepted at first, so the refusal below can only come from the swap.
    EXPECT_EQ(Add(cache, "first.png", "1"), "first.png");
    std::filesystem::rename(FullName("swapped"), FullName("moved"));
    std::filesystem::create_directory_symlink(FullName("target"), FullName("swapped"));
    void* block = Block("x");
    CacheItem* item = nullptr;
    // The root has to be checked again on use: its path is the same as before, but now leads to
    // target/.
    EXPECT_EQ(cache.AddObject(block, 1, unistring(), unistring(), Text("second.png"), &item), -1);
    std::free(block);
    EXPECT_FALSE(std::filesystem::exists(FullName("target/second.png")));
    cache.RemoveObject(unistring(), unistring(), Text("old.png"));
    EXPECT_EQ(ReadFile("target/old.png"), "secret");
}

TEST_F(DiskCacheTest, PlantedLinksNeverRedirectAFile) {
    auto cache = Make(1000000, kNoLimit);
    WriteFile("secret", "secret");
    std::filesystem::create_directories(FullName("elsewhere"));
    // A dangling link where the object's file would go: the add takes the next name.
    std::filesystem::create_symlink(FullName("outside.png"), FullName("cache/a.png"));
    // An existence check that follows links would see nothing at a.png, and a write there would
    // create outside.png. The link has to count as a taken name, which moves the object to
    // a_1.png.
    EXPECT_EQ(Add(*cache, "a.png", "aaa"), "a_1.png");
    EXPECT_FALSE(std::filesystem::exists(FullName("outside.png")));
    EXPECT_EQ(ReadFile("cache/a_1.png"), "aaa");
    // A link to a file of the user is no object of the cache: not read, and removing the
    // name removes at most the link.
    std::filesystem::create_symlink(FullName("secret"), FullName("cache/s.png"));
    Error error(1);
    EXPECT_EQ(Get(*cache, "s.png", &error), nullptr);
    cache->RemoveObject(unistring(), unistring(), Text("s.png"));
    EXPECT_EQ(ReadFile("secret"), "secret");
    // A link in place of a folder of the key: nothing is written, read or removed through it.
    std::filesystem::create_directory_symlink(FullName("elsewhere"), FullName("cache/dir"));
    void* block = Block("x");
    CacheItem* item = nullptr;
    // The refusal must not depend on the file: elsewhere/ exists and is writable, so only the link
    // in the path stands in the way.
    EXPECT_NE(cache->AddObject(block, 1, unistring(), Text("dir/"), Text("x.png"), &item), 0);
    std::free(block);
    EXPECT_EQ(item, nullptr);
    WriteFile("elsewhere/y.png", "y");
    // Nothing was ever added under this key, so the file behind the link is reported as a miss and
    // not as an error.
    EXPECT_EQ(cache->GetObject(unistring(), Text("dir/"), Text("y.png"), unistring(), &item), 0);
    EXPECT_EQ(item, nullptr);
    cache->RemoveObject(unistring(), Text("dir/"), Text("y.png"));
    EXPECT_EQ(Listing(FullName("elsewhere")), std::set<std::string>{"y.png"});
    // A link swapped in for a spilled object's file after it was written.
    auto spill = Make(0, kNoLimit, false);
    EXPECT_EQ(Add(*spill, "spilled.png", "mine"), "spilled.png");
    // Writes spilled.png and drops the object from memory, so the next Get depends on the file
    // that is swapped here.
    spill->PurgeCacheEntries();
    std::filesystem::remove(FullName("cache/spilled.png"));
    std::filesystem::create_symlink(FullName("secret"), FullName("cache/spilled.png"));
    EXPECT_EQ(Get(*spill, "spilled.png", &error), nullptr);
    // An error rather than a miss, as the cache has an entry for this object and can't read it
    // back.
    EXPECT_NE(error, 0);
    EXPECT_EQ(ReadFile("secret"), "secret");
}

TEST_F(DiskCacheTest, HandlesNeverGiveBackUsesTheyDidNotTake) {
    auto cache = Make(1000000, kNoLimit);
    // A handle made before its object exists holds nothing, and gives nothing back.
    auto early = std::make_unique<CacheItem>(cache.get(), unistring(), unistring(), Text("e.png"), nullptr, 0);
    CacheItem* item = nullptr;
    // The object now has one use, taken by item. If early gave back a use it never took, the
    // object would count as free while item still points to its bytes.
    ASSERT_EQ(cache->AddObject(Block("early"), 5, unistring(), unistring(), Text("e.png"), &item), 0);
    early.reset();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(item->mData), 5), "early");
    // Releases without retains change nothing either.
    for (int i = 0; i < 4; ++i) cache->ReleaseObject(unistring(), unistring(), Text("e.png"));
    // The surplus releases above must not have used up the item's hold, or this removal would free
    // the bytes read on the next line.
    cache->RemoveObject(unistring(), unistring(), Text("e.png"));  // held: deferred
    EXPECT_EQ(std::string(reinterpret_cast<char*>(item->mData), 5), "early");
    // An object waiting for removal can still be fetched, and the new handle prolongs its life
    // past the deletion of item.
    auto again = Get(*cache, "e.png");
    ASSERT_NE(again, nullptr);
    delete item;
    again.reset();
    EXPECT_EQ(cache->EntryCount(), 0u);
    EXPECT_FALSE(OnDisk("e.png"));

    // Retains and releases by parts pair up; the last release ends a deferred removal.
    EXPECT_EQ(Add(*cache, "r.png", "r"), "r.png");
    // Two uses follow: this retain, and the handle made below while the removal is already
    // pending. The first release gives back the retain. The second finds none left and is ignored,
    // since the handle's use can be given back only by the handle. So the file lasts until
    // handle.reset().
    cache->RetainObject(unistring(), unistring(), Text("r.png"));
    cache->RemoveObject(unistring(), unistring(), Text("r.png"));
    EXPECT_TRUE(OnDisk("r.png"));
    auto handle = std::make_unique<CacheItem>(cache.get(), unistring(), unistring(), Text("r.png"), nullptr, 0);
    cache->ReleaseObject(unistring(), unistring(), Text("r.png"));
    cache->ReleaseObject(unistring(), unistring(), Text("r.png"));
    EXPECT_TRUE(OnDisk("r.png"));
    handle.reset();
    EXPECT_FALSE(OnDisk("r.png"));
    EXPECT_EQ(cache->EntryCount(), 0u);
    EXPECT_EQ(cache->MemoryBytes(), 0u);
    EXPECT_EQ(cache->DiskBytes(), 0u);
}

// Random sequences of the public calls against a model of what each name holds: every
// handed-out item has the bytes last added under its name, and nothing is freed while
// the cache still lists it (the sanitizers see to that).
TEST_F(DiskCacheTest, PublicCallsInAnyOrderKeepObjectsWhole) {
    // Fixed, so a failing sequence can be repeated; the trace prints it with a failure.
    const unsigned seed = 20261216;
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    for (int round = 0; round < 6; ++round) {
        // Starts each round with an empty folder, because files from the last round would be found
        // by the cache but be missing from the new model.
        std::filesystem::remove_all(FullName("cache"));
        // Mixes memory budgets of 0 and 16 bytes, disk budgets of 40 bytes and no limit, and both
        // ways of writing, against objects of 1 to 12 bytes.
        auto cache = Make(random() % 3 == 0 ? 0 : 16, random() % 2 ? kNoLimit : 40, random() % 2 == 0);
        std::map<std::string, std::string> model;  // name -> bytes of its last add
        // Declared after the cache, so when a failed ASSERT leaves the test early the handles are
        // destroyed first, while the cache they release to still exists.
        std::vector<std::unique_ptr<CacheItem>> held;
        // Counts the retains made by parts, which no handle gives back; the end of the round has
        // to balance them.
        std::map<std::string, int> retains;
        // Four base names, a third of the time with "_1", so that calls also hit names the cache
        // made up itself for repeated adds.
        auto name = [&] { return "n" + std::to_string(random() % 4) + (random() % 3 ? "" : "_1") + ".bin"; };
        for (int step = 0; step < 400; ++step) {
            std::string key = name();
            switch (random() % 8) {
                case 0: {
                    std::string bytes(1 + random() % 12, char('a' + random() % 26));
                    CacheItem* item = nullptr;
                    void* block = Block(bytes);
                    if (cache->AddObject(block, bytes.size(), unistring(), unistring(), Text(key), &item) != 0) {
                        std::free(block);
                        break;
                    }
                    // Stored under the name given back, not the one asked for. Overwriting is
                    // right: the cache hands out a name again only once its earlier object is
                    // gone.
                    model[item->mObjectName.ConvertToPlatformString()] = bytes;
                    if (random() % 2) held.emplace_back(item);
                    else delete item;
                    break;
                }
                case 1: {
                    auto item = Get(*cache, key);
                    // A miss proves nothing, since the model isn't told of removals and purges.
                    // The check works one way: whatever the cache does return must be known and
                    // have the latest bytes.
                    if (!item) break;
                    ASSERT_TRUE(model.count(key)) << key;
                    ASSERT_EQ(std::string(reinterpret_cast<char*>(item->mData), item->mSize), model[key]) << key;
                    if (random() % 2) held.push_back(std::move(item));
                    break;
                }
                case 2: cache->RemoveObject(unistring(), unistring(), Text(key)); break;
                case 3:
                    // Made for a random name that may have no object; such a handle holds nothing,
                    // and its null mData makes the check below skip it.
                    held.push_back(std::make_unique<CacheItem>(cache.get(), unistring(), unistring(), Text(key),
                                                               nullptr, 0));
                    break;
                case 4:
                    cache->RetainObject(unistring(), unistring(), Text(key));
                    ++retains[key];
                    break;
                // Often has no matching retain. That is intended: it must not take away a use that
                // belongs to a handle.
                case 5: cache->ReleaseObject(unistring(), unistring(), Text(key)); break;
                case 6: cache->PurgeCacheEntries(); break;
                default:
                    if (!held.empty()) held.erase(held.begin() + long(random() % held.size()));
                    break;
            }
            for (const auto& item : held) {
                // Run after every step, so damage to held bytes is caught near the call that
                // caused it. The comparison holds because a name in use is not given to another
                // object.
                if (item->mData && model.count(item->mObjectName.ConvertToPlatformString())) {
                    ASSERT_EQ(std::string(reinterpret_cast<char*>(item->mData), item->mSize),
                              model[item->mObjectName.ConvertToPlatformString()]);
                }
            }
        }
        // The order matters: handles go first, then the remaining retains, then the removals,
        // since a removal with uses outstanding would be deferred and the totals would stay above
        // zero.
        held.clear();
        // Some of these retains may already have been given back by the random releases; the extra
        // ones are ignored.
        for (const auto& [key, count] : retains)
            for (int i = 0; i < count; ++i) cache->ReleaseObject(unistring(), unistring(), Text(key));
        for (const auto& [key, bytes] : model) cache->RemoveObject(unistring(), unistring(), Text(key));
        EXPECT_EQ(cache->EntryCount(), 0u);
        EXPECT_EQ(cache->MemoryBytes(), 0u);
        EXPECT_EQ(cache->DiskBytes(), 0u);
    }
}
