// The guest's cache of a hosted file against a real host process on loopback: catalog
// members downloaded on first read and uploaded on commit, a cached member deleted on the
// host dropped by the currency check, library counts changed and members deleted on the
// host, record ids, serial numbers, index builds and containers done by the host for its
// guests, records fetched in one list, and the host's file sound after all of it.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Catalogs/DBCatalogMember.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Catalogs/tests/CatalogTestSupport.h"
#include "DBEngine/Cursors/RCCreateRecord.h"
#include "DBEngine/Cursors/RCDownloadList.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/RCFieldCalls.h"
#include "DBEngine/Schema/RCAdjustReferenceCount.h"
#include "DBEngine/Values/DBData.h"
#include "DBEngine/Values/RCUploadBinaryData.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/tests/HostedFileFixture.h"
#include "DBEngine/Sessions/tests/TreeDump.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Tree/HBChecker.h"
#include "Support/Text/Text.h"

namespace Quarn {
namespace {

using CatalogTest::MakePath;
using CatalogTest::PlainCatalog;
using CatalogTest::Serial;
using CatalogTest::Std;
using CatalogTest::Text;
using HostedTest::HostedFileFixture;
using TransferTest::Path;

class HostedFileCacheTest : public HostedFileFixture {
protected:
    struct Guest {
        std::unique_ptr<DBSession> session;
        RefCountedObjPtr<DBFileUser> user;
    };

    // A guest of its own session logged in to the first file the host at port shares.
    void Join(Guest& guest, uint16_t port) {
        std::vector<UniversalPath> list;
        ASSERT_EQ(int(RCGetFileList::GetRemoteFileList(Address(port), SecureFile::U("qxapp"), nullptr, &list, nullptr,
                                                       nullptr)),
                  0);
        ASSERT_FALSE(list.empty());
        guest.session = std::make_unique<DBSession>(Login("alice", "pw"));
        ASSERT_EQ(int(guest.session->OpenFileUser(guest.user, list[0], nullptr, Login("alice", "pw"), 0)), 0);
        ASSERT_TRUE(guest.user);
    }
    void Leave(Guest& guest) {
        if (guest.user) {
            EXPECT_EQ(int(guest.session->CloseFileUser(guest.user)), 0);
        }
        guest.user = nullptr;
        guest.session.reset();
    }
    void TearDown() override {
        for (Guest* guest : mGuests) Leave(*guest);
        HostedFileFixture::TearDown();
    }

    // What a guest's working file holds at a path: 0 nothing, 1 a value, 2 a node.
    static int Cached(const Guest& guest, const HBAbstractKey& path) {
        HBPosition root;
        if (!root.SetAnchorToRoot(guest.user->GetWorkingFile())) return -1;
        const int found = root.Get(path);
        root.Disassociate();
        return found;
    }
    static Path ItemPath(const HBAbstractKey& key) { return MakePath({&KValueLists, &KItems, &key}); }

    // The first host's copy of the first file, once the host is stopped.
    std::filesystem::path HostCopy() const { return std::filesystem::path(mFolder) / "host0" / "Contacts.qx7"; }
    UniversalPath HostCopyPath() const {
        UniversalPath path;
        path.SetCommandLineFormat(SecureFile::U(HostCopy().string()));
        return path;
    }
    // Stops the host and runs the storage checker over its copy of the file; what lies at
    // path in it (0 nothing, 1 a value, 2 a node).
    int StopAndCheckHostCopy(const HBAbstractKey& path) {
        for (Guest* guest : mGuests) Leave(*guest);
        mHosts[0]->Stop();
        EXPECT_EQ(mHosts[0]->status, 0);
        HBFile storage(HostCopyPath());
        EXPECT_TRUE(storage.Open(File::kReadPermission));
        EXPECT_EQ(HBChecker::VerifyAllPages(&storage, nullptr), 0) << "the host's file after the guests' changes";
        HBPosition root;
        EXPECT_TRUE(root.SetAnchorToRoot(&storage));
        const int found = root.Get(path);
        root.Disassociate();
        storage.Close();
        return found;
    }

    // Writes, into the file the hosts are given copies of, a base table with `records`
    // records (a value "record N" each) and a field catalog with one serial field whose
    // next value is "9".
    void MakeTable(uint32_t records) {
        HBFile storage(PathOf("Contacts.qx7"));
        ASSERT_TRUE(storage.Open(File::kReadWritePermission));
        HBPosition root, node;
        ASSERT_TRUE(root.SetAnchorToRoot(&storage));
        ASSERT_TRUE(root.PutNode(MakePath({&kTable})) && root.PutNode(Items()));
        ASSERT_TRUE(node.GetAnchor(root, Items()));
        for (uint32_t n = 1; n <= records; ++n) {
            HBSerialKey<9> rid;
            ASSERT_TRUE(rid.GenerateSerialKey(node));
            ASSERT_TRUE(node.PutNode(rid));
            HBPosition record;
            ASSERT_TRUE(record.GetAnchor(node, rid));
            const std::string text = "record " + std::to_string(n);
            ASSERT_TRUE(record.Put(kField, text.data(), uint32_t(text.size())));
        }
        node.Disassociate();
        ASSERT_TRUE(root.PutNode(MakePath({&kTable, &KCatalog})) &&
                    root.PutNode(MakePath({&kTable, &KCatalog, &KIndex})) &&
                    root.Put(MakePath({&kTable, &KCatalog, &KIndex, &KCount}), "\0\0\0\1", 4) &&
                    root.PutNode(MakePath({&kTable, &KCatalog, &KItems})) && root.PutNode(FieldPath()));
        DBField::FieldDefinition definition;
        definition.mFieldType = DBField::kNormal;
        definition.mDataType = uint8_t(kDBText);
        definition.mOptions = DBField::kAutoEnterSerial;
        definition.mIndexLanguage = 21;  // English
        uint8_t bytes[DBField::FieldDefinition::kSize];
        definition.Write(bytes);
        ASSERT_TRUE(node.GetAnchor(root, FieldPath()));
        ASSERT_TRUE(node.Put(KType, bytes, sizeof bytes));
        ASSERT_TRUE(node.Put(KSerialValue, Text("9")));
        node.Disassociate();
        root.Disassociate();
        ASSERT_TRUE(storage.Close());
    }
    static Path Items() { return MakePath({&kTable, &KItems}); }
    static Path FieldPath() { return MakePath({&kTable, &KCatalog, &KItems, &kField}); }

    static inline const HBSerialKey<5> kTable{std::in_place, 3, 2, 0x80, 0x01};
    static inline const HBSerialKey<5> kField{std::in_place, 2, 1, 5};

    Guest mFirst, mSecond;
    std::vector<Guest*> mGuests{&mFirst, &mSecond};
};

// One guest makes, changes and deletes a member; the other reads it from the host on its
// first read, then from its cache, and drops its copy once the host deleted it.
TEST_F(HostedFileCacheTest, MembersTravelBetweenTwoGuestsThroughTheHost) {
    const uint16_t port = StartHost();
    ASSERT_NO_FATAL_FAILURE(Join(mFirst, port));
    ASSERT_NO_FATAL_FAILURE(Join(mSecond, port));
    ASSERT_NE(mFirst.user->GetWorkingFile(), mSecond.user->GetWorkingFile()) << "each guest has a cache of its own";

    HBSerialKey<7> key;
    {
        PlainCatalog catalog(*mFirst.user, 0);
        DBCatalogMember member(catalog, KNull);
        ASSERT_EQ(member.Create(nullptr), 0);
        ASSERT_EQ(member.SetName(Text("Alpha")), 0);
        ASSERT_EQ(member.Commit(true, nullptr), 0);  // uploaded to the host
        key = member.GetKey();
    }
    ASSERT_EQ(Cached(mSecond, ItemPath(key)), HBPosition::kNoEntry);
    {
        PlainCatalog catalog(*mSecond.user, 0);
        DBCatalogMember member(catalog, key);
        EXPECT_EQ(Std(member.GetName()), "Alpha");
        EXPECT_EQ(Cached(mSecond, ItemPath(key)), HBPosition::kNode) << "downloaded on the first read";
    }
    {
        // A rename by the first guest reaches the second once its copy is found stale.
        PlainCatalog catalog(*mFirst.user, 0);
        DBCatalogMember member(catalog, key);
        ASSERT_EQ(member.Open(), 0);
        ASSERT_EQ(member.SetName(Text("Beta")), 0);
        ASSERT_EQ(member.Commit(true, nullptr), 0);
    }
    HBPosition working;
    ASSERT_TRUE(working.SetAnchorToRoot(mSecond.user->GetWorkingFile()));
    HBFile* hosted = mSecond.user->GetDatabaseStorage();
    {
        PlainCatalog catalog(*mSecond.user, 0);
        DBCatalogMember member(catalog, key);
        EXPECT_FALSE(member.IsCurrent(hosted, working, ItemPath(key), nullptr)) << "the host's count moved on";
    }
    {
        PlainCatalog catalog(*mFirst.user, 0);
        DBCatalogMember member(catalog, key);
        ASSERT_EQ(member.Delete(nullptr), 0);
    }
    {
        PlainCatalog catalog(*mSecond.user, 0);
        DBCatalogMember member(catalog, key);
        EXPECT_TRUE(member.IsCurrent(hosted, working, ItemPath(key), nullptr));
        EXPECT_EQ(working.Get(ItemPath(key)), HBPosition::kNoEntry) << "the deleted member's copy is dropped";
    }
    working.Disassociate();
    EXPECT_EQ(StopAndCheckHostCopy(ItemPath(key)), HBPosition::kNoEntry);
}

// A formula one guest enters in a member's data reaches the other through the host: shown
// with the same text and evaluated to the same value.
TEST_F(HostedFileCacheTest, AFormulaEnteredByOneGuestIsShownAndEvaluatedAlikeByAnother) {
    const uint16_t port = StartHost();
    ASSERT_NO_FATAL_FAILURE(Join(mFirst, port));
    ASSERT_NO_FATAL_FAILURE(Join(mSecond, port));
    const HBSerialKey<5> formulaKey(9);
    HBSerialKey<5> none;
    none = KUnknown;
    const std::string typed = "( 2 + 3 ) * 4 - 1  // sure";
    auto plain = [](const Quarn::Text& text) {
        unistring units;
        text.GetTextBuffer().Get(units, 0, text.GetLength());
        return Std(units);
    };
    HBSerialKey<7> key;
    {
        PlainCatalog catalog(*mFirst.user, 0);
        DBCatalogMember member(catalog, KNull);
        ASSERT_EQ(member.Create(nullptr), 0);
        ASSERT_EQ(member.SetName(Text("Calc")), 0);
        HBPosition data;
        ASSERT_TRUE(member.GetDataPos(data, KIndex, true));
        ASSERT_EQ(int(DBCalcFormula::Set(data, formulaKey, Quarn::Text(Text(typed.c_str())), none, nullptr,
                                         mFirst.user->GetLocale(), 0)),
                  0);
        data.Disassociate();
        member.Release();
        ASSERT_EQ(member.Commit(true, nullptr), 0);  // uploaded to the host
        key = member.GetKey();
    }
    std::string shown[2], value[2];
    int errors[2] = {-2, -2};
    for (int g = 0; g < 2; ++g) {
        Guest& guest = g == 0 ? mFirst : mSecond;
        PlainCatalog catalog(*guest.user, 0);
        DBCatalogMember member(catalog, key);
        HBPosition data;
        ASSERT_TRUE(member.GetDataPos(data, KIndex, false)) << g;
        Quarn::Text text;
        HBSerialKey<5> table;
        EXPECT_EQ(int(DBCalcFormula::Get(data, formulaKey, text, table, nullptr, guest.user->GetLocale())), 0);
        shown[g] = plain(text);
        RefCountedObjPtr<DBCalcFormula> formula = DBCalcFormula::Get(*guest.user, data, formulaKey);
        data.Disassociate();
        member.Release();
        ASSERT_TRUE(formula) << g;
        DBData result;
        errors[g] = int(formula->Solve(result, nullptr, nullptr, nullptr, nullptr, nullptr, 65535));
        value[g] = plain(result.GetAsText());
    }
    EXPECT_EQ(shown[0], typed);
    EXPECT_EQ(shown[1], shown[0]);
    EXPECT_EQ(errors[0], 0);
    EXPECT_EQ(errors[1], 0);
    EXPECT_EQ(value[0], "19");
    EXPECT_EQ(value[1], "19");
}

// A member of the file's library with two references: the guest's changes of its count
// happen on the host, and the last reference given back deletes it there.
TEST_F(HostedFileCacheTest, TheHostDeletesALibraryMemberWhoseLastReferenceGoes) {
    const HBSerialKey<5> member(5);
    const Path path = MakePath({&KLibrary, &KItems, &member});
    {
        HBFile storage(PathOf("Contacts.qx7"));
        ASSERT_TRUE(storage.Open(File::kReadWritePermission));
        HBPosition root;
        ASSERT_TRUE(root.SetAnchorToRoot(&storage));
        // The library lists the member, as the libraries of stored containers do.
        ASSERT_TRUE(root.PutNode(MakePath({&KLibrary})) && root.PutNode(MakePath({&KLibrary, &KItems})) &&
                    root.PutNode(path) && root.PutNode(MakePath({&KLibrary, &KIndex})) &&
                    root.PutNode(MakePath({&KLibrary, &KIndex, &KList})) &&
                    root.Put(MakePath({&KLibrary, &KIndex, &KList, &member}), nullptr, 0));
        const unsigned char two[4] = {0, 0, 0, 2};
        ASSERT_TRUE(root.Put(MakePath({&path, &KRefCount}), two, 4));
        root.Disassociate();
        ASSERT_TRUE(storage.Close());
    }
    const uint16_t port = StartHost();
    ASSERT_NO_FATAL_FAILURE(Join(mFirst, port));
    EXPECT_EQ(RCAdjustReferenceCount::Call(*mFirst.user, path, 1), 3);
    EXPECT_EQ(RCAdjustReferenceCount::Call(*mFirst.user, path, -1), 2);
    EXPECT_EQ(RCAdjustReferenceCount::Call(*mFirst.user, path, -2), 0);
    EXPECT_EQ(RCAdjustReferenceCount::Call(*mFirst.user, path, 1), -1) << "the member is gone";
    EXPECT_EQ(StopAndCheckHostCopy(path), HBPosition::kNoEntry);
}

// Two guests draw record ids and serial numbers from the host's counters, and fetch the
// host's records in one list.
TEST_F(HostedFileCacheTest, GuestsDrawFromTheHostsCountersAndFetchRecordsInOneList) {
    constexpr uint32_t kRecords = 25;
    MakeTable(kRecords);
    const uint16_t port = StartHost();
    ASSERT_NO_FATAL_FAILURE(Join(mFirst, port));
    ASSERT_NO_FATAL_FAILURE(Join(mSecond, port));

    std::vector<uint64_t> issued;
    for (Guest* guest : {&mFirst, &mSecond, &mFirst}) {
        HBSerialKey<9> rid;
        std::unique_ptr<DBLock> lock;
        ASSERT_EQ(int(RCCreateRecord::CreateRecord(*guest->user, kTable, 7, rid, lock)), 0);
        EXPECT_FALSE(lock) << "the host keeps the new record's lock";
        issued.push_back(rid.GetSerialKeyValue());
    }
    EXPECT_EQ(issued, (std::vector<uint64_t>{kRecords + 1, kRecords + 2, kRecords + 3}));

    std::vector<std::string> serials;
    for (Guest* guest : {&mFirst, &mSecond, &mFirst}) {
        unistring text;
        ASSERT_EQ(int(RCSerialize::SerialValue(*guest->user, kTable, kField, text, 1, RCSerialize::kAdvance)), 0);
        serials.push_back(Std(text));
    }
    EXPECT_EQ(serials, (std::vector<std::string>{"9", "10", "11"}));

    {
        // The records as one list, into a private tree of the second guest.
        HBTempPosition list(mSecond.user->GetTempFile());
        HBTempPosition into(mSecond.user->GetTempFile());
        ASSERT_TRUE(into.PutNode(MakePath({&kTable})) && into.PutNode(Items()));
        for (uint64_t n = 1; n <= kRecords; ++n) {
            ASSERT_TRUE(list.Put(HBSerialKey<9>(n), nullptr, 0));
        }
        ASSERT_EQ(int(RCDownloadList::Call(*mSecond.user, Items(), list, Items(), into, false)), 0);
        for (uint64_t n = 1; n <= kRecords; ++n) {
            const HBSerialKey<9> rid(n);
            std::string value;
            StringProxy<char> proxy(value);
            HBPosition record;
            ASSERT_TRUE(record.GetAnchor(into, MakePath({&kTable, &KItems, &rid}))) << n;
            EXPECT_EQ(record.Get(kField, proxy), HBPosition::kValue);
            EXPECT_EQ(value, "record " + std::to_string(n));
            record.Disassociate();
        }
    }

    EXPECT_EQ(StopAndCheckHostCopy(FieldPath()), HBPosition::kNode);
    HBFile storage(HostCopyPath());
    ASSERT_TRUE(storage.Open(File::kReadPermission));
    HBPosition root, field;
    ASSERT_TRUE(root.SetAnchorToRoot(&storage) && field.GetAnchor(root, FieldPath()));
    unistring next;
    EXPECT_EQ(field.Get(KSerialValue, next), HBPosition::kValue);
    EXPECT_EQ(Std(next), "12");
    field.Disassociate();
    root.Disassociate();
    storage.Close();
}

// A guest has the host build an index its field lacks; the host's field gains the flag.
TEST_F(HostedFileCacheTest, TheHostBuildsAnIndexForAGuest) {
    MakeTable(3);
    const uint16_t port = StartHost();
    ASSERT_NO_FATAL_FAILURE(Join(mFirst, port));
    {
        DBField field(*mFirst.user, kTable, kField);
        ASSERT_EQ(int(RCBuildIndex::BuildIndex(field, DBField::kIndexKind0)), 0);
    }
    EXPECT_EQ(StopAndCheckHostCopy(FieldPath()), HBPosition::kNode);
    HBFile storage(HostCopyPath());
    ASSERT_TRUE(storage.Open(File::kReadPermission));
    HBPosition root, field;
    ASSERT_TRUE(root.SetAnchorToRoot(&storage) && field.GetAnchor(root, FieldPath()));
    uint8_t bytes[DBField::FieldDefinition::kSize + 1];
    uint32_t size = 0;
    DBField::FieldDefinition definition;
    ASSERT_EQ(field.Get(KType, bytes, size, sizeof bytes), HBPosition::kValue);
    ASSERT_TRUE(definition.Read(bytes, size));
    EXPECT_EQ(definition.mOptions & DBField::kIndexKind0, uint32_t(DBField::kIndexKind0));
    field.Disassociate();
    root.Disassociate();
    storage.Close();
}

// A container a guest stores goes to the table's library on the host, an identical one
// shares its member, and the member goes once the guest gives back both references.
TEST_F(HostedFileCacheTest, AContainerUploadedToTheHostIsSharedAndDeletedThere) {
    MakeTable(1);
    const uint16_t port = StartHost();
    ASSERT_NO_FATAL_FAILURE(Join(mFirst, port));
    DBBinaryData picture;
    const std::string jpeg = "\xFF\xD8\xFF\xE0 a picture";
    ASSERT_EQ(int(picture.Add(QuadChar(QuadChar::Pack('J', 'P', 'E', 'G')), jpeg.size(), jpeg.data())), 0);
    HBSerialKey<5> stored{std::in_place, 0}, shared{std::in_place, 0};
    ASSERT_EQ(int(RCUploadBinaryData::UploadData(picture, *mFirst.user, kTable, stored)), 0);
    EXPECT_EQ(int(RCUploadBinaryData::UploadData(picture, *mFirst.user, kTable, shared)),
              RCUploadBinaryData::kAlreadyStored);
    EXPECT_EQ(TransferTest::Bytes(shared), TransferTest::Bytes(stored));
    const Path member = MakePath({&kTable, &KLibrary, &KItems, &stored});
    EXPECT_EQ(RCAdjustReferenceCount::Call(*mFirst.user, member, -1), 1);
    EXPECT_EQ(RCAdjustReferenceCount::Call(*mFirst.user, member, -1), 0);
    EXPECT_EQ(StopAndCheckHostCopy(member), HBPosition::kNoEntry);
}

}  // namespace
}  // namespace Quarn
