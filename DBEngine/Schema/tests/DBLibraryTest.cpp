#include "DBEngine/Schema/DBLibrary.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "DBEngine/Catalogs/tests/CatalogTestSupport.h"
#include "DBEngine/Locks/tests/RunningLockMgr.h"
#include "DBEngine/Locks/tests/ScriptedLockManager.h"
#include "DBEngine/Values/DBBinaryData.h"
#include "DBEngine/Values/DBContainerLibrary.h"
#include "Support/Runtime/ByteBuffer.h"
#include "Support/Runtime/CRC.h"
#include "Support/Runtime/SwapStreams.h"

namespace Quarn {
namespace {

using namespace CatalogTest;
using LockTest::ScriptedLockManager;

using Streams = std::vector<std::pair<std::string, std::string>>;  // type, bytes

DBBinaryData Container(const Streams& streams) {
    DBBinaryData value;
    for (const auto& [type, bytes] : streams)
        EXPECT_EQ(value.Add(QuadChar(QuadChar::Pack(type[0], type[1], type[2], type[3])), bytes.size(), bytes.data()), 0);
    return value;
}

Streams Contents(const DBBinaryData& value) {
    Streams out;
    for (unsigned long i = 0; i < value.CountStreams(); ++i) {
        ByteBuffer* buffer = nullptr;
        std::string bytes;
        if (value.GetData(int(i), buffer) == 0 && buffer) {
            bytes.resize(buffer->GetLength());
            if (!bytes.empty()) {
                EXPECT_EQ(buffer->Get(bytes.data(), 0, uint32_t(bytes.size())), 0);
            }
        }
        out.emplace_back(value.GetType(int(i)).AsString(), bytes);
    }
    return out;
}

std::string Big32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

const std::string kJpeg("\xFF\xD8\xFF\xE0", 4);
const std::string kSize("\0\0\0\2\0\0\0\3", 8);

class DBLibraryTest : public CatalogFile {
protected:
    void SetUp() override {
        CatalogFile::SetUp();
        mPrevious = SetContainerLibraryMaker(nullptr);
        DBLibrary::InstallContainerLibrary();
    }
    void TearDown() override {
        SetContainerLibraryMaker(mPrevious);
        CatalogFile::TearDown();
    }

    // Saves a new container of the streams into the table's library as a stored value does.
    HBSerialKey<7> Store(const Streams& streams, DBError expected = DBError()) {
        DBBinaryData value = Container(streams);
        EXPECT_EQ(value.Save(*mUser, mTable), expected);
        HBSerialKey<7> key;
        key = value.GetLibraryKey();
        return key;
    }
    Path MemberPath(const HBAbstractKey& member) { return MakePath({&mTable, &KLibrary, &KItems, &member}); }
    Path MemberPath(const HBAbstractKey& member, const HBAbstractKey& sub) {
        return MakePath({&mTable, &KLibrary, &KItems, &member, &sub});
    }
    int32_t Count(const HBAbstractKey& member) {
        DBLibrary library(*mUser, mTable);
        return DBLibraryMember(library, member).GetReferenceCount();
    }
    void Write(const HBAbstractKey& path, const std::string& bytes) {
        HBPosition root;
        ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        ASSERT_TRUE(root.Put(path, bytes.data(), uint32_t(bytes.size())));
    }
    unsigned long Members() {
        DBLibrary library(*mUser, mTable);
        return library.GetMemberCount(false);
    }

    const HBSerialKey<5> mTable{200};
    DBContainerLibraryMaker mPrevious = nullptr;
};

TEST_F(DBLibraryTest, StoresTheStreamListStreamsDigestAndCountInTheMembersNode) {
    ScriptedLockManager locks;
    // Added out of order: the list is in type order.
    const HBSerialKey<7> key = Store({{"SIZE", kSize}, {"JPEG", kJpeg}});
    ASSERT_EQ(KeyBytes(key), KeyBytes(Serial(1)));
    const std::string list = std::string("\0\2", 2) + "JPEG" + Big32(4) + "SIZE" + Big32(8);
    EXPECT_EQ(StoredBytes(MemberPath(key, KType)), list);
    EXPECT_EQ(StoredBytes(MemberPath(key, DBBinaryData::StreamKey(QuadChar("JPEG")))), kJpeg);
    EXPECT_EQ(StoredBytes(MemberPath(key, DBBinaryData::StreamKey(QuadChar("SIZE")))), kSize);
    EXPECT_EQ(StoredBytes(MemberPath(key, KRefCount)), Big32(1));
    // hashlib.md5(b"JPEG" + jpeg + b"SIZE" + size) in Python.
    const std::string digest = StoredBytes(MemberPath(key, KCount));
    ASSERT_EQ(digest.size(), 16u);
    EXPECT_EQ(CRC::ConvertDataToBase16(reinterpret_cast<const unsigned char*>(digest.data()), 16),
              "FEBC104A6F75064942C0D53F23A8607D");
    // The digest index names the member under its digest.
    const Path digestKey = [&] {
        Path k{std::in_place, 0};
        unsigned char raw[18] = {17, 16};
        std::memcpy(raw + 2, digest.data(), 16);
        HBKey<18> d;
        d = raw;
        k.Append(d);
        return k;
    }();
    EXPECT_EQ(Stored(MakePath({&mTable, &KLibrary, &KIndex, &KGlobal, &digestKey, &key})), HBPosition::kValue);
    EXPECT_EQ(locks.mHeld, 0);
}

TEST_F(DBLibraryTest, TheFilesOwnLibraryLivesUnderLibraryAtTheRoot) {
    ScriptedLockManager locks;
    DBBinaryData value = Container({{"PNGf", "png"}});
    HBSerialKey<5> noTable;
    noTable = KUnknown;
    ASSERT_EQ(value.Save(*mUser, noTable), 0);
    const HBSerialKey<7> key = Serial(1);
    EXPECT_EQ(StoredBytes(MakePath({&KLibrary, &KItems, &key, &KRefCount})), Big32(1));
    EXPECT_EQ(Stored(MemberPath(key)), HBPosition::kNoEntry);
}

TEST_F(DBLibraryTest, OnePictureStoredTwiceSharesOneMemberWithCountTwo) {
    ScriptedLockManager locks;
    const HBSerialKey<7> first = Store({{"JPEG", kJpeg}, {"SIZE", kSize}});
    const HBSerialKey<7> second = Store({{"JPEG", kJpeg}, {"SIZE", kSize}});
    EXPECT_EQ(KeyBytes(first), KeyBytes(second));
    EXPECT_EQ(Count(first), 2);
    EXPECT_EQ(Members(), 1u);
    // The same bytes under another type, or one stream less, are other values.
    const HBSerialKey<7> other = Store({{"PNGf", kJpeg}, {"SIZE", kSize}});
    const HBSerialKey<7> fewer = Store({{"JPEG", kJpeg}});
    EXPECT_NE(KeyBytes(other), KeyBytes(first));
    EXPECT_NE(KeyBytes(fewer), KeyBytes(first));
    EXPECT_EQ(Members(), 3u);
    Reopen();
    DBLibrary library(*mUser, mTable);
    DBBinaryData loaded;
    ASSERT_EQ(DBLibraryMember(library, first).Get(loaded), 0);
    EXPECT_EQ(Contents(loaded), (Streams{{"JPEG", kJpeg}, {"SIZE", kSize}}));
    EXPECT_EQ(KeyBytes(loaded.GetLibraryKey()), KeyBytes(first));
}

TEST_F(DBLibraryTest, DroppingReferencesDeletesTheMemberAtZero) {
    struct Row {
        const char* what;
        int stores;
        std::vector<int32_t> deltas;
        std::vector<int32_t> counts;  // after each delta
    };
    const Row rows[] = {
        {"two references dropped one by one", 2, {-1, -1}, {1, 0}},
        {"a drop larger than the count stops at 0", 1, {-3}, {0}},
        {"references added then all dropped", 1, {+2, -3}, {3, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ScriptedLockManager locks;
        HBSerialKey<7> key;
        for (int i = 0; i < row.stores; ++i) key = Store({{"FNAM", row.what}});
        for (size_t i = 0; i < row.deltas.size(); ++i)
            EXPECT_EQ(DBLibrary::AdjustReferenceCount(*mUser, mTable, key, row.deltas[i]), row.counts[i]);
        EXPECT_EQ(Stored(MemberPath(key)), HBPosition::kNoEntry);
        // Each change went through an exclusive lock on the member's path, given back.
        EXPECT_EQ(locks.CountCalls("lock") - locks.CountCalls("unlock"), 0);
        bool exclusive = false;
        for (const auto& call : locks.mCalls)
            exclusive |= call.what == "lock" && call.type == DBLockManager::kExclusiveEdit &&
                         call.path == KeyBytes(MemberPath(key));
        EXPECT_TRUE(exclusive);
        // Nothing of the deleted member is left in the digest index: storing it again
        // makes a new member.
        const HBSerialKey<7> again = Store({{"FNAM", row.what}});
        EXPECT_NE(KeyBytes(again), KeyBytes(key));
        EXPECT_EQ(Count(again), 1);
    }
}

TEST_F(DBLibraryTest, EqualDigestsWithDifferentBytesStayApart) {
    ScriptedLockManager locks;
    const HBSerialKey<7> a = Store({{"JPEG", "first picture"}});
    // The index claims member a under the digest of another value.
    DBBinaryData b = Container({{"JPEG", "second picture"}});
    const CRC& digest = b.GetCRC();
    unsigned char raw[18] = {17, 16};
    std::memcpy(raw + 2, digest.mBytes, 16);
    HBKey<18> digestKey;
    digestKey = raw;
    Write(MakePath({&mTable, &KLibrary, &KIndex, &KGlobal, &digestKey, &a}), "");
    {
        DBLibrary library(*mUser, mTable);
        HBSerialKey<7> found;
        EXPECT_FALSE(library.Lookup(b, found));
    }
    const HBSerialKey<7> first = Store({{"JPEG", "second picture"}});
    EXPECT_NE(KeyBytes(first), KeyBytes(a));
    // Now two members stand under that digest; only the one with the bytes matches.
    const HBSerialKey<7> second = Store({{"JPEG", "second picture"}});
    EXPECT_EQ(KeyBytes(second), KeyBytes(first));
    EXPECT_EQ(Count(a), 1);
    EXPECT_EQ(Count(first), 2);
}

TEST_F(DBLibraryTest, ACountNeverPassesTheLargestSignedNumber) {
    ScriptedLockManager locks;
    const HBSerialKey<7> key = Store({{"TEXT", "x"}});
    struct Row {
        uint32_t stored;
        int32_t reads;
    };
    // A count stored beyond the largest (only a damaged file has one) reads as the largest.
    for (const Row row : {Row{0x7FFFFFFF, 0x7FFFFFFF}, Row{0x80000000u, 0x7FFFFFFF}, Row{0xFFFFFFFFu, 0x7FFFFFFF}}) {
        Write(MemberPath(key, KRefCount), Big32(row.stored));
        EXPECT_EQ(Count(key), row.reads);
        Store({{"TEXT", "x"}}, DBError(DBLibrary::kOutOfRange));
        EXPECT_EQ(StoredBytes(MemberPath(key, KRefCount)), Big32(row.stored));
        DBLibrary library(*mUser, mTable);
        DBLibraryMember member(library, key);
        EXPECT_EQ(member.AdjustReferenceCount(1), -1);
        EXPECT_EQ(member.AdjustReferenceCount(-1), 0x7FFFFFFE);
    }
    EXPECT_EQ(locks.mHeld, 0);
}

TEST_F(DBLibraryTest, MalformedCountsReadAsZero) {
    ScriptedLockManager locks;
    const HBSerialKey<7> key = Store({{"TEXT", "x"}});
    for (const std::string& bytes : {std::string(), std::string("\0\0\1", 3), std::string("\0\0\0\1\0", 5)}) {
        Write(MemberPath(key, KRefCount), bytes);
        EXPECT_EQ(Count(key), 0);
    }
}

// Two sessions changing one member's count at once under the process's lock manager: its
// exclusive lock makes each change wait for the other, so that none is lost.
TEST_F(DBLibraryTest, CountChangesOfTwoSessionsAtOnceAreNeverLost) {
    LockTest::RunningLockMgr running;
    const HBSerialKey<7> key = Store({{"TEXT", "x"}});
    ASSERT_EQ(Count(key), 1);
    DBSession otherSession{8};
    DBFileUser other(Locale(Locale::kEnglish), &otherSession, mFile.get());
    constexpr int kEach = 40;
    auto adjust = [&](const DBFileUser* user) {
        for (int i = 0; i < kEach; ++i) EXPECT_GT(DBLibrary::AdjustReferenceCount(*user, mTable, key, 1), 1);
    };
    std::thread first(adjust, mUser.get()), second(adjust, &other);
    first.join();
    second.join();
    EXPECT_EQ(Count(key), 1 + 2 * kEach);
    EXPECT_EQ(running.Get().CountIndexedLocks(), 0u);
}

TEST_F(DBLibraryTest, CountChangesWithoutALockManagerAreRefusedAndChangeNothing) {
    HBSerialKey<7> key;
    {
        ScriptedLockManager locks;
        key = Store({{"TEXT", "x"}});
    }
    // With no lock manager running every lock is refused.
    Store({{"TEXT", "x"}}, DBError(DBLockManager::kStopped));
    Store({{"TEXT", "new"}}, DBError(DBLockManager::kStopped));
    EXPECT_EQ(DBLibrary::AdjustReferenceCount(*mUser, mTable, key, 1), -1);
    EXPECT_EQ(DBLibrary::AdjustReferenceCount(*mUser, mTable, key, -1), -1);
    EXPECT_EQ(Count(key), 1);
    EXPECT_EQ(Members(), 1u);
}

TEST_F(DBLibraryTest, ALockConflictIsWaitedOut) {
    ScriptedLockManager locks;
    const HBSerialKey<7> key = Store({{"TEXT", "x"}});
    locks.mConflicts = 3;
    EXPECT_EQ(DBLibrary::AdjustReferenceCount(*mUser, mTable, key, 4), 5);
    EXPECT_EQ(locks.mHeld, 0);
    // Each change under the count lock raised the modification count.
    EXPECT_EQ(StoredBytes(MemberPath(key, KModCount)), KeyBytes(Serial(1)).substr(1));
}

TEST_F(DBLibraryTest, FilesThatCannotChangeACountSayWhy) {
    ScriptedLockManager locks;
    const HBSerialKey<7> key = Store({{"TEXT", "x"}});
    struct Row {
        const char* what;
        bool readOnly;
        bool noFile;
        int error;
    };
    const Row rows[] = {
        {"read-only file", true, false, 6},
        {"no database file", false, true, 100},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        mFile->SetReadOnly(row.readOnly);
        DBFileUser bare(Locale(Locale::kEnglish));
        const DBFileUser& user = row.noFile ? bare : *mUser;
        DBLibrary library(user, mTable);
        DBLibraryMember member(library, key);
        int32_t count = 7;
        EXPECT_EQ(member.AdjustReferenceCount(1, count), row.error);
        EXPECT_EQ(count, 0);
        mFile->SetReadOnly(false);
    }
    EXPECT_EQ(Count(key), 1);
}

TEST_F(DBLibraryTest, DamagedMembersAreNeverTakenForAMatch) {
    ScriptedLockManager locks;
    struct Row {
        const char* what;
        std::string list;
        std::string jpeg;  // the stored JPEG stream; "-" none
        int get;           // Get's answer: the list is read, the bytes only when asked
    };
    const Row rows[] = {
        {"list shorter than its count", std::string("\0", 1), kJpeg, 14},
        {"count beyond the entries", std::string("\0\2", 2) + "JPEG" + Big32(4), kJpeg, 14},
        {"entries beyond the count", std::string("\0\1", 2) + "JPEG" + Big32(4) + "JP", kJpeg, 14},
        {"one type twice", std::string("\0\2", 2) + "JPEG" + Big32(4) + "JPEG" + Big32(4), kJpeg, 14},
        {"size beyond the stored bytes", std::string("\0\1", 2) + "JPEG" + Big32(5), kJpeg, 0},
        {"size short of the stored bytes", std::string("\0\1", 2) + "JPEG" + Big32(3), kJpeg, 0},
        {"huge size", std::string("\0\1", 2) + "JPEG" + Big32(0xFFFFFFFF), kJpeg, 0},
        {"stored bytes differ", std::string("\0\1", 2) + "JPEG" + Big32(4), "\xFF\xD8\xFF\xE1", 0},
        {"stream entry missing", std::string("\0\1", 2) + "JPEG" + Big32(4), "-", 0},
    };
    const HBSerialKey<7> key = Store({{"JPEG", kJpeg}});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Write(MemberPath(key, KType), row.list);
        const Path stream = MemberPath(key, DBBinaryData::StreamKey(QuadChar("JPEG")));
        if (row.jpeg == "-") {
            HBPosition root;
            root.SetAnchorToRoot(mStorage.get());
            root.Delete(stream);
        } else {
            Write(stream, row.jpeg);
        }
        DBLibrary library(*mUser, mTable);
        DBLibraryMember member(library, key);
        DBBinaryData value;
        EXPECT_EQ(member.Get(value), row.get);
        HBSerialKey<7> found;
        EXPECT_FALSE(library.Lookup(Container({{"JPEG", kJpeg}}), found));
        // A new member is made rather than sharing the damaged one.
        const HBSerialKey<7> stored = Store({{"JPEG", kJpeg}});
        EXPECT_NE(KeyBytes(stored), KeyBytes(key));
        EXPECT_EQ(DBLibrary::AdjustReferenceCount(*mUser, mTable, stored, -1), 0);
    }
}

TEST_F(DBLibraryTest, GetDataGivesOneStreamOrDataMissing) {
    ScriptedLockManager locks;
    const HBSerialKey<7> key = Store({{"JPEG", kJpeg}, {"SIZE", kSize}});
    DBLibrary library(*mUser, mTable);
    DBLibraryMember member(library, key);
    ByteBuffer buffer;
    ASSERT_EQ(member.GetData(QuadChar("SIZE"), buffer, false), 0);
    std::string bytes(buffer.GetLength(), '\0');
    ASSERT_EQ(buffer.Get(bytes.data(), 0, uint32_t(bytes.size())), 0);
    EXPECT_EQ(bytes, kSize);
    // Attached only, the buffer reads the stored bytes as they are asked for.
    ASSERT_EQ(member.GetData(QuadChar("JPEG"), buffer, true), 0);
    EXPECT_TRUE(buffer.HasStream());
    char second[2];
    ASSERT_EQ(buffer.Get(second, 2, 2), 0);
    EXPECT_EQ(std::string(second, 2), kJpeg.substr(2));
    EXPECT_EQ(member.GetData(QuadChar("PNGf"), buffer, false), DBLibrary::kDataMissing);
    EXPECT_EQ(buffer.GetLength(), 0u);
    EXPECT_EQ(DBLibraryMember(library, Serial(9)).GetData(QuadChar("JPEG"), buffer, false), DBLibrary::kDataMissing);
}

TEST_F(DBLibraryTest, AnEmptyStreamIsReadBackAndShared) {
    ScriptedLockManager locks;
    const HBSerialKey<7> key = Store({{"FNAM", ""}, {"JPEG", kJpeg}});
    EXPECT_EQ(Stored(MemberPath(key, DBBinaryData::StreamKey(QuadChar("FNAM")))), HBPosition::kNoEntry);
    DBBinaryData bound(mUser.get(), mTable, key);
    ASSERT_EQ(bound.CountStreams(), 2u);
    ByteBuffer* buffer = nullptr;
    EXPECT_EQ(bound.GetData(QuadChar("FNAM"), buffer), 0);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->GetLength(), 0u);
    EXPECT_EQ(Contents(bound), (Streams{{"FNAM", ""}, {"JPEG", kJpeg}}));
    EXPECT_EQ(KeyBytes(Store({{"FNAM", ""}, {"JPEG", kJpeg}})), KeyBytes(key));
    EXPECT_EQ(Count(key), 2);
}

TEST_F(DBLibraryTest, AnEmptyContainerStoresNothing) {
    ScriptedLockManager locks;
    DBBinaryData empty;
    bool created = true;
    EXPECT_EQ(empty.Save(*mUser, mTable, DBBinaryData::kAccessLocal, created), 0);
    EXPECT_FALSE(created);
    EXPECT_EQ(KeyBytes(empty.GetLibraryKey()), KeyBytes(KUnknown));
    EXPECT_EQ(Members(), 0u);
}

TEST_F(DBLibraryTest, AMemberWithReferencesCannotBeDeleted) {
    ScriptedLockManager locks;
    const HBSerialKey<7> key = Store({{"TEXT", "x"}});
    DBLibrary library(*mUser, mTable);
    DBLibraryMember member(library, key);
    member.SetAccessMode(DBCatalogMember::kAccessDirect);
    EXPECT_EQ(member.Delete(nullptr), DBLibrary::kOutstandingReferences);
    EXPECT_EQ(Count(key), 1);
}

TEST_F(DBLibraryTest, OnlyKeyOrderIsWalked) {
    ScriptedLockManager locks;
    const HBSerialKey<7> a = Store({{"TEXT", "a"}});
    const HBSerialKey<7> b = Store({{"TEXT", "b"}});
    DBLibrary library(*mUser, mTable);
    EXPECT_EQ(library.MakeIterator(DBCatalog::kNameOrder), nullptr);
    std::unique_ptr<DBMemberTypedIterator<DBLibraryMember>> walk(library.MakeMemberIterator());
    std::vector<std::string> seen;
    while (walk->Next(1)) seen.push_back(KeyBytes(walk->Current()->GetKey()));
    EXPECT_EQ(seen, (std::vector<std::string>{KeyBytes(a), KeyBytes(b)}));
}

TEST_F(DBLibraryTest, RecoveryRecountsAndHandsOverStrandedMembers) {
    ScriptedLockManager locks;
    const HBSerialKey<7> counted = Store({{"JPEG", "counted"}});
    const HBSerialKey<7> right = Store({{"JPEG", "right"}});
    const HBSerialKey<7> stranded = Store({{"JPEG", "stranded"}, {"FNAM", "s.jpg"}});
    Write(MemberPath(counted, KRefCount), Big32(5));
    DBLibraryRecoverer recoverer(*mUser, mTable);
    for (int i = 0; i < 3; ++i) recoverer.AddReference(counted, 1);
    recoverer.AddReference(right, 1);
    unsigned long corrected = 0;
    ASSERT_EQ(recoverer.ApplyReferenceCountDeltas(corrected), 0);
    EXPECT_EQ(corrected, 1u);
    EXPECT_EQ(Count(counted), 3);
    EXPECT_EQ(Count(right), 1);
    ASSERT_EQ(recoverer.GetStranded().size(), 1u);
    EXPECT_EQ(recoverer.GetStranded()[0], std::basic_string<unsigned char>(MemberPath(stranded).Bytes(),
                                                                            MemberPath(stranded).Length() + 1));
    std::vector<Streams> handed;
    unsigned long moved = 0;
    uint64_t bytes = 0;
    ASSERT_EQ(recoverer.MoveStrandedObjects(
                  [&](const HBAbstractKey&, const DBBinaryData& value) {
                      handed.push_back(Contents(value));
                      return DBError();
                  },
                  moved, bytes),
              0);
    EXPECT_EQ(moved, 1u);
    EXPECT_EQ(bytes, 13u);
    EXPECT_EQ(handed, (std::vector<Streams>{{{"FNAM", "s.jpg"}, {"JPEG", "stranded"}}}));
    EXPECT_EQ(Stored(MemberPath(stranded)), HBPosition::kNoEntry);
    EXPECT_EQ(Stored(MemberPath(counted)), HBPosition::kNode);
    EXPECT_EQ(locks.mHeld, 0);
}

TEST_F(DBLibraryTest, AStrandedMemberTheRecoveryCannotTakeStays) {
    ScriptedLockManager locks;
    const HBSerialKey<7> stranded = Store({{"JPEG", "stranded"}});
    DBLibraryRecoverer recoverer(*mUser, mTable);
    unsigned long corrected = 0, moved = 0;
    uint64_t bytes = 0;
    ASSERT_EQ(recoverer.ApplyReferenceCountDeltas(corrected), 0);
    ASSERT_EQ(recoverer.MoveStrandedObjects([](const HBAbstractKey&, const DBBinaryData&) { return DBError(20410); },
                                            moved, bytes),
              0);
    EXPECT_EQ(moved, 0u);
    EXPECT_EQ(Count(stranded), 1);
}

// Random saves and drops against a model of counts per content: the library keeps one
// member per content alive, with the model's count.
TEST_F(DBLibraryTest, SavesAndDropsAgreeWithACountModel) {
    ScriptedLockManager locks;
    const unsigned seed = 20261216;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const Streams pool[] = {{{"JPEG", "a"}}, {{"JPEG", "b"}}, {{"PNGf", "a"}}, {{"JPEG", "a"}, {"SIZE", kSize}},
                            {{"FNAM", ""}}};
    std::map<int, int32_t> counts;
    std::map<int, std::string> keys;
    for (int step = 0; step < 120; ++step) {
        const int which = int(random() % std::size(pool));
        if (random() % 3 != 0 || counts[which] == 0) {
            const HBSerialKey<7> key = Store(pool[which]);
            if (counts[which] > 0) {
                EXPECT_EQ(KeyBytes(key), keys[which]);
            }
            keys[which] = KeyBytes(key);
            ++counts[which];
        } else {
            HBSerialKey<7> key;
            key = reinterpret_cast<const unsigned char*>(keys[which].data());
            const int32_t delta = -int32_t(1 + random() % 2);
            counts[which] = std::max(0, counts[which] + delta);
            EXPECT_EQ(DBLibrary::AdjustReferenceCount(*mUser, mTable, key, delta), counts[which]);
        }
    }
    unsigned long alive = 0;
    for (const auto& [which, count] : counts) {
        if (count == 0) continue;
        ++alive;
        HBSerialKey<7> key;
        key = reinterpret_cast<const unsigned char*>(keys[which].data());
        EXPECT_EQ(Count(key), count);
    }
    EXPECT_EQ(Members(), alive);
}

}  // namespace
}  // namespace Quarn
