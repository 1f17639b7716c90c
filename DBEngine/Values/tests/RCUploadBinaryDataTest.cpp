#include "DBEngine/Values/RCUploadBinaryData.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "DBEngine/Fields/tests/HostedCallTest.h"
#include "DBEngine/Schema/DBLibrary.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/NetHostInternalFileUser.h"
#include "DBEngine/Values/DBBinaryData.h"
#include "DBEngine/Values/DBContainerLibrary.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Positions/HBAMSlotCopy.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Runtime/ByteBuffer.h"
#include "Support/Runtime/SwapStreams.h"

namespace Quarn::FieldTest {
namespace {

using namespace WireBytes;
using CatalogTest::MakePath;

Bytes Of(const std::string& s) { return Bytes(s.begin(), s.end()); }

const Bytes kHeader = Cat({{0x01, 0x20}, Be32(kGuestSession)});
const Bytes kTableWire = {0x02, 0x80, 0x01, 0x03};  // 03 02 80 01: its bytes, then the count
const Bytes kNullWire = {0x00};
const Bytes kUnknownWire = {0x01, 0x00, 0x02};
const Bytes kFirstMemberWire = {0x01, 0x01, 0x02};  // the library's first member key, 02 01 01
// The base fields of a request or reply that ends a transfer: no chunk follows, no handle,
// no slot, the state and an empty key path.
Bytes FinalBase(uint16_t count, uint16_t state) { return Cat({Be16(count), Be32(0), Be32(1), Be16(state), {0}}); }
constexpr uint16_t kDone = 0xFFFF, kRefused = 0xFFFE;

QuadChar Q(const char* code) { return QuadChar(QuadChar::Pack(code[0], code[1], code[2], code[3])); }

std::string RandomBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = char(random());
    return bytes;
}

// A picture as a guest holds it in memory: its bytes and its size.
DBBinaryData Picture(const std::string& jpeg) {
    DBBinaryData picture;
    EXPECT_EQ(picture.Add(Q("JPEG"), jpeg.size(), jpeg.data()), 0);
    EXPECT_EQ(picture.Add(Q("SIZE"), 8, "\0\0\0\x20\0\0\0\x10"), 0);
    return picture;
}

std::string KeyText(const HBAbstractKey& key) { return std::string(reinterpret_cast<const char*>(key.Bytes()), key.Length() + 1); }

// A hosted file whose host takes containers by upload.
class UploadingHostedFile : public HBFile {
public:
    using HBFile::HBFile;
    uint32_t GetRemoteHostVersion() const override { return 7; }
};

// A guest whose host is this process, with the container library installed on both sides
// and the call registered on the host. The host's file user answers for the guest's
// privileges. Every exchange is counted and recorded; the one numbered mFailAt is lost.
class RCUploadBinaryDataTest : public HostedCallTest<RestrictedUserOn<NetHostInternalFileUser>, UploadingHostedFile> {
protected:
    void SetUp() override {
        mPreviousMaker = SetContainerLibraryMaker(nullptr);
        DBLibrary::InstallContainerLibrary();
        mPreviousUploader = DBBinaryData::SetUploader(nullptr);
        RCUploadBinaryData::InstallUploader();
        HostedCallTest::SetUp();
        RegisterUploadBinaryData(mHostMap);
    }
    void TearDown() override {
        HostedCallTest::TearDown();
        DBBinaryData::SetUploader(mPreviousUploader);
        SetContainerLibraryMaker(mPreviousMaker);
    }

    PeerOutcome Exchange(uint32_t capacity, Bytes& transaction) override {
        ++mExchanges;
        mRequests.push_back(transaction);
        mCapacities.push_back(capacity);
        if (mExchanges == mFailAt) return PeerOutcome{PeerOutcome::kFailed, {}};
        transaction = mCanned ? *mCanned : Dispatch(transaction, capacity);
        return PeerOutcome{};
    }

    DBError Upload(const DBBinaryData& container, HBSerialKey<5>& key) {
        return RCUploadBinaryData::UploadData(container, *mGuestUser, kTable, key);
    }

    // The packed run of a container's stored form, as a guest sends it.
    std::string Run(const DBBinaryData& container, void (*spoil)(HBPosition&) = nullptr) {
        HBTempPosition node(mStorage.get());
        EXPECT_EQ(container.Save(node), 0);
        if (spoil) spoil(node);
        HBPosition reader(node);
        reader.GetBegin();
        std::string run;
        EXPECT_EQ(HBAMSlotCopy::Pack(reader.mLocalId, run), 0);
        return run;
    }
    static Bytes Request(const std::string& run, const Bytes& tableWire, uint32_t fileId) {
        return Cat({kHeader, Of(run), FinalBase(uint16_t(run.size()), kDone), tableWire, Be32(fileId)});
    }

    bool HostHasLibrary() { return Stored(MakePath({&kTable, &KLibrary})) != HBPosition::kNoEntry; }
    int32_t HostCount(const HBAbstractKey& member) {
        DBLibrary library(*mHostUser, kTable);
        return DBLibraryMember(library, member).GetReferenceCount();
    }
    std::string HostBytes(const HBAbstractKey& member, const char* type) {
        DBLibrary library(*mHostUser, kTable);
        ByteBuffer buffer;
        if (DBLibraryMember(library, member).GetData(Q(type), buffer, false) != 0) return "<none>";
        std::string bytes(buffer.GetLength(), '\0');
        if (!bytes.empty() && buffer.Get(bytes.data(), 0, uint32_t(bytes.size())) != 0) return "<unreadable>";
        return bytes;
    }
    std::string HostDigest(const HBAbstractKey& member) {
        return StoredBytes(MakePath({&kTable, &KLibrary, &KItems, &member, &KCount}));
    }

    DBContainerLibraryMaker mPreviousMaker = nullptr;
    DBBinaryData::Uploader mPreviousUploader = nullptr;
    int mExchanges = 0;
    int mFailAt = 0;
    std::vector<Bytes> mRequests;
    std::vector<uint32_t> mCapacities;
};

// ---- the wire forms, typed from the call's tables ----

TEST_F(RCUploadBinaryDataTest, GuestRequestFollowsTheTransferAndDecodesEachReply) {
    EXPECT_EQ(mHostMap.GetTransactionName(288), "Upload Binary Data");
    const DBBinaryData picture = Picture("\xFF\xD8\xFF\xE0 small");
    const std::string run = Run(picture);
    const HBSerialKey<5> kept{std::in_place, 2, 1, 0x55};
    struct Case {
        const char* what;
        Bytes reply;
        int result;
        Bytes key;  // what the caller's key holds afterwards: its count byte, then its bytes
    };
    const Case cases[] = {
        {"stored", Cat({FinalBase(0, kDone), {0x01, 0x07, 0x02}, Be16(0)}), 0, {2, 1, 7}},
        {"shared", Cat({FinalBase(0, kDone), {0x01, 0x07, 0x02}, Be16(4102)}), 4102, {2, 1, 7}},
        {"refused with its error", Cat({FinalBase(0, kDone), kUnknownWire, Be16(8003)}), 8003, {2, 1, 0x55}},
        {"no answer in the reply", Cat({FinalBase(0, kRefused), kNullWire, Be16(0xFFFF)}), 14, {2, 1, 0x55}},
        {"stored, but the transfer refused", Cat({FinalBase(0, kRefused), {0x01, 0x07, 0x02}, Be16(0)}), 14,
         {2, 1, 0x55}},
        {"stored under no member's key", Cat({FinalBase(0, kDone), kNullWire, Be16(0)}), 14, {2, 1, 0x55}},
        {"a key beyond 5 bytes", Cat({FinalBase(0, kDone), {1, 2, 3, 4, 5, 6, 6}, Be16(0)}), 14, {2, 1, 0x55}},
        {"an empty reply", {}, 14, {2, 1, 0x55}},
    };
    for (const Case& c : cases) {
        mRequests.clear();
        mCapacities.clear();
        mCanned = &c.reply;
        HBSerialKey<5> key = kept;
        EXPECT_EQ(Upload(picture, key), c.result) << c.what;
        EXPECT_EQ(KeyText(key), std::string(c.key.begin(), c.key.end())) << c.what;
        // One request: the header, the packed run, the transfer's base fields, then the
        // table key and the file id.
        ASSERT_EQ(mRequests.size(), 1u) << c.what;
        EXPECT_EQ(mRequests[0], Request(run, kTableWire, mFileId)) << c.what;
        EXPECT_EQ(mCapacities[0], 16228u);
    }
}

TEST_F(RCUploadBinaryDataTest, HostAnswersTypedRequestsAndRefusesWithoutWriting) {
    const std::string run = Run(Picture("\xFF\xD8\xFF\xE0 typed"));
    // A stream list naming more bytes than the stream's entry holds.
    const std::string damaged = Run(Picture("\xFF\xD8 typed"), [](HBPosition& node) {
        const std::string list = std::string("\0\2JPEG\0\0\0\x50SIZE\0\0\0\x08", 18);
        ASSERT_TRUE(node.Put(KType, list.data(), uint32_t(list.size())));
    });
    const Bytes occurrence = {0x02, 0xD0, 0x01, 0x03};
    const Bytes missingTable = {0x02, 0x80, 0x09, 0x03};
    const Bytes longKey = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x06};
    struct Case {
        const char* what;
        Bytes request;
        bool loggedIn;
        int create, edit;  // the guest's record access
        Bytes reply;
    };
    const Case cases[] = {
        {"not logged in", Request(run, kTableWire, mFileId), false, 1, 1,
         Cat({FinalBase(0, kDone), kNullWire, Be16(18)})},
        {"no file with the id", Request(run, kTableWire, kNoSuchId), true, 1, 1,
         Cat({FinalBase(0, kDone), kNullWire, Be16(100)})},
        {"an id given to another connection", Request(run, kTableWire, mForeignId), true, 1, 1,
         Cat({FinalBase(0, kDone), kNullWire, Be16(100)})},
        {"an occurrence key", Request(run, occurrence, mFileId), true, 1, 1,
         Cat({FinalBase(0, kDone), kNullWire, Be16(106)})},
        {"no such table", Request(run, missingTable, mFileId), true, 1, 1,
         Cat({FinalBase(0, kDone), kNullWire, Be16(106)})},
        {"a 6-byte table key", Request(run, longKey, mFileId), true, 1, 1,
         Cat({FinalBase(0, kRefused), kNullWire, Be16(14)})},
        {"neither creating nor editing allowed", Request(run, kTableWire, mFileId), true, 0, 0,
         Cat({FinalBase(0, kDone), kNullWire, Be16(200)})},
        {"a damaged stream list", Request(damaged, kTableWire, mFileId), true, 1, 1,
         Cat({FinalBase(0, kDone), kUnknownWire, Be16(14)})},
    };
    for (const Case& c : cases) {
        if (c.loggedIn)
            Restore();
        else
            ActAs(Stranger::kNotLoggedIn);
        mHostUser->mPrivileges.mRowAccess[0] = c.create;
        mHostUser->mPrivileges.mRowAccess[2] = c.edit;
        EXPECT_EQ(Dispatch(c.request, RCUploadBinaryData::kCapacity), c.reply) << c.what;
        EXPECT_FALSE(HostHasLibrary()) << c.what;
    }

    // Allowed to edit but not to create: stored, then shared.
    mHostUser->mPrivileges.mRowAccess[0] = 0;
    mHostUser->mPrivileges.mRowAccess[2] = 1;
    EXPECT_EQ(Dispatch(Request(run, kTableWire, mFileId), RCUploadBinaryData::kCapacity),
              Cat({FinalBase(0, kDone), kFirstMemberWire, Be16(0)}));
    EXPECT_EQ(Dispatch(Request(run, kTableWire, mFileId), RCUploadBinaryData::kCapacity),
              Cat({FinalBase(0, kDone), kFirstMemberWire, Be16(4102)}));
    EXPECT_EQ(HostCount(HBSerialKey<5>{std::in_place, 2, 1, 1}), 2);
    EXPECT_EQ(mLocks.mHeld, 0);
}

// ---- guest and host together ----

TEST_F(RCUploadBinaryDataTest, OnePictureUploadedTwiceIsStoredOnceAndShared) {
    // Large enough to travel in several chunks.
    const std::string jpeg = RandomBytes(70000, 288);
    const DBBinaryData picture = Picture(jpeg);
    HBSerialKey<5> first{std::in_place, 0}, second{std::in_place, 0};
    EXPECT_EQ(Upload(picture, first), 0);
    EXPECT_GT(mExchanges, 2);
    EXPECT_EQ(Upload(Picture(jpeg), second), RCUploadBinaryData::kAlreadyStored);
    EXPECT_EQ(KeyText(second), KeyText(first));
    EXPECT_EQ(HostCount(first), 2);
    EXPECT_EQ(HostBytes(first, "JPEG"), jpeg);
    EXPECT_EQ(HostDigest(first), std::string(reinterpret_cast<const char*>(picture.GetCRC().mBytes), 16));

    // Stored as a record's value stores it: bound to the host's member.
    DBBinaryData third = Picture(jpeg);
    EXPECT_EQ(third.Save(*mGuestUser, kTable), 0);
    EXPECT_EQ(KeyText(third.GetLibraryKey()), KeyText(first));
    EXPECT_EQ(third.GetFileUser(), mGuestUser.get());
    EXPECT_EQ(HostCount(first), 3);

    // A container without streams is nothing to store.
    DBBinaryData empty;
    HBSerialKey<5> none{std::in_place, 0};
    EXPECT_EQ(Upload(empty, none), RCUploadBinaryData::kAlreadyStored);
    EXPECT_EQ(KeyText(none), KeyText(KUnknown));
    EXPECT_EQ(mLocks.mHeld, 0);
}

TEST_F(RCUploadBinaryDataTest, TheHostComputesTheDigestItselfAndFindsTheDataByIt) {
    const std::string jpeg = "\xFF\xD8\xFF\xE0 digest";
    const std::string forged = Run(Picture(jpeg), [](HBPosition& node) {
        ASSERT_TRUE(node.Put(KCount, std::string(16, 'x').data(), 16));
    });
    EXPECT_EQ(Dispatch(Request(forged, kTableWire, mFileId), RCUploadBinaryData::kCapacity),
              Cat({FinalBase(0, kDone), kFirstMemberWire, Be16(0)}));
    const HBSerialKey<5> member{std::in_place, 2, 1, 1};
    EXPECT_EQ(HostDigest(member), std::string(reinterpret_cast<const char*>(Picture(jpeg).GetCRC().mBytes), 16));
    HBSerialKey<5> key{std::in_place, 0};
    EXPECT_EQ(Upload(Picture(jpeg), key), RCUploadBinaryData::kAlreadyStored);
    EXPECT_EQ(KeyText(key), KeyText(member));
}

TEST_F(RCUploadBinaryDataTest, RefusedUploadsLeaveTheContainerUnboundAndTheHostUntouched) {
    const DBBinaryData picture = Picture("\xFF\xD8\xFF\xE0 refused");
    // A file id that names no file the host serves.
    mHosted->mRemoteMainFileId = kNoSuchId;
    DBBinaryData unknown = picture;
    EXPECT_EQ(unknown.Save(*mGuestUser, kTable), 100);
    EXPECT_FALSE(unknown.IsBound());

    // Callers the host does not act for: an id it gave another connection names no file
    // for this one; the others are not logged in.
    for (Stranger who : kStrangers) {
        SCOPED_TRACE(Describe(who));
        ActAs(who);
        DBBinaryData stranger = picture;
        EXPECT_EQ(stranger.Save(*mGuestUser, kTable), who == Stranger::kForeignId ? 100 : 18);
        EXPECT_FALSE(stranger.IsBound());
    }
    EXPECT_FALSE(HostHasLibrary());
}

TEST_F(RCUploadBinaryDataTest, NoAnswerGives20603AndLeavesTheKeyAlone) {
    const HBSerialKey<5> kept{std::in_place, 2, 1, 0x55};
    // The second exchange of a long upload is lost.
    mFailAt = 2;
    HBSerialKey<5> key = kept;
    EXPECT_EQ(Upload(Picture(RandomBytes(40000, 7)), key), 20603);
    EXPECT_EQ(KeyText(key), KeyText(kept));
    // Then the first of a short one.
    mExchanges = 0;
    mFailAt = 1;
    EXPECT_EQ(Upload(Picture("short"), key), 20603);
    EXPECT_EQ(KeyText(key), KeyText(kept));
    EXPECT_FALSE(HostHasLibrary());
}

// A second file on the device whose table's library holds a picture, as a container
// copied from one file into another finds it.
class FromAnotherFile : public RCUploadBinaryDataTest {
protected:
    void SetUp() override {
        RCUploadBinaryDataTest::SetUp();
        mSourceStorage = std::make_unique<HBFile>(PathOf("source.qx7"));
        ASSERT_TRUE(mSourceStorage->CreateOpen(nullptr));
        mSourceFile = std::make_unique<DBFile>(mSourceStorage.get());
        mSourceUser = std::make_unique<DBFileUser>(Locale(Locale::kEnglish), &mSourceSession, mSourceFile.get());
        DBBinaryData stored = Picture(mJpeg);
        ASSERT_EQ(stored.Save(*mSourceUser, kSourceTable), 0);
        mMember = stored.GetLibraryKey();
    }
    void TearDown() override {
        mSourceUser.reset();
        mSourceFile.reset();
        if (mSourceStorage->IsOpen()) mSourceStorage->Close();
        mSourceStorage.reset();
        RCUploadBinaryDataTest::TearDown();
    }

    const HBSerialKey<5> kSourceTable{std::in_place, 3, 2, 0x80, 0x02};
    const std::string mJpeg = RandomBytes(20000, 5);
    DBSession mSourceSession{9};
    std::unique_ptr<HBFile> mSourceStorage;
    std::unique_ptr<DBFile> mSourceFile;
    std::unique_ptr<DBFileUser> mSourceUser;
    HBSerialKey<5> mMember{std::in_place, 0};
};

TEST_F(FromAnotherFile, AMemberCopiesItselfIntoTheHostsLibrary) {
    DBBinaryData copied(mSourceUser.get(), kSourceTable, mMember);
    ASSERT_TRUE(copied.IsFullyUnloaded());
    EXPECT_EQ(copied.Save(*mGuestUser, kTable), 0);
    EXPECT_EQ(copied.GetFileUser(), mGuestUser.get());
    EXPECT_EQ(HostBytes(copied.GetLibraryKey(), "JPEG"), mJpeg);
    EXPECT_EQ(HostCount(copied.GetLibraryKey()), 1);
}

TEST_F(FromAnotherFile, AContainerWhoseBytesCannotAllBeLoadedIsNotUploaded) {
    DBBinaryData partly(mSourceUser.get(), kSourceTable, mMember);
    ByteBuffer* size = nullptr;
    ASSERT_EQ(partly.GetData(Q("SIZE"), size), 0);  // one stream in memory, one still in the library
    HBPosition root;
    ASSERT_TRUE(root.SetAnchorToRoot(mSourceStorage.get()));
    const HBKey<6> jpegKey = DBBinaryData::StreamKey(Q("JPEG"));
    ASSERT_TRUE(root.Delete(MakePath({&kSourceTable, &KLibrary, &KItems, &mMember, &jpegKey})));
    root.Disassociate();

    EXPECT_EQ(partly.Save(*mGuestUser, kTable), 10);
    EXPECT_EQ(KeyText(partly.GetLibraryKey()), KeyText(mMember));
    // Nothing went up: the only calls asked the host's file whether the table exists.
    for (const Bytes& request : mRequests)
        EXPECT_FALSE(request.size() >= 2 && request[0] == kHeader[0] && request[1] == kHeader[1]);
    EXPECT_FALSE(HostHasLibrary());
}

}  // namespace
}  // namespace Quarn::FieldTest
