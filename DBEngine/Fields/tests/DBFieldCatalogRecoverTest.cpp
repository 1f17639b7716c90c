/*
 * Damages a table's stored records, field definitions and library counts, runs the field catalog's
 * recovery over them, and checks what came back. The tests add fields through an open catalog edit
 * and commit it, store values straight into record nodes, then write broken bytes beneath the
 * engine's own checks. Recover runs the pass, commits it and sets shared access again, after which
 * the stored tree, the definitions, the master record list and the log are compared with what was
 * expected. The index tests use a second fixture with three indexed fields and call the index
 * rebuild directly, stopping builds through the thread's task handler. The storage and the catalog
 * are shared by the helpers, so edits have to be committed before stored bytes are patched.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "DBEngine/Catalogs/tests/RecoverTestSupport.h"
#include "DBEngine/Fields/DBIndexStatsSnapshot.h"
#include "DBEngine/Fields/tests/FieldCatalogTestSupport.h"
#include "DBEngine/Schema/DBLibrary.h"
#include "DBEngine/Sessions/DBRecoverInfo.h"
#include "DBEngine/Sessions/DBResource.h"
#include "DBEngine/Sets/DBIndexSet.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/Values/DBBinaryData.h"
#include "DBEngine/Values/DBContainerLibrary.h"
#include "HBAM/Streams/HBUnicodeIStream.h"
#include "HBAM/Tree/HBChecker.h"
#include "Support/Runtime/Task.h"
#include "Support/Runtime/Thread.h"
#include "Support/Text/SCSU.h"

namespace Quarn {
namespace {

using namespace FieldCatalogTest;
using CatalogTest::Serial;
using CatalogTest::Std;
using CatalogTest::Text;

using RecoverTest::Dump;
using RecoverTest::Hex;
using RecoverTest::Tree;

// The key is built empty and then given its value, so the same call serves for ids of real records
// and for 0, which the damage test uses as an id that no record has.
HBSerialKey<9> Record(uint64_t id) {
    HBSerialKey<9> key{std::in_place, 0};
    key.SetSerialKeyValue(id);
    return key;
}

class StoppingHandler : public TaskHandler {
public:
    explicit StoppingHandler(int goOnFor) : mLeft(goOnFor) {}
    // Counts down on each call: made with 2, it answers true twice and false from the third call
    // on. Each task that reports to this handler uses up the same count, so the number a test
    // passes depends on the calls made before the walk it wants to stop.
    bool Continue(Task&) override { return mLeft-- > 0; }
    int mLeft;
};

// Counts the index builds (task 131) and stops them from the given one on, at their first
// step.
class BuildStopper : public TaskHandler {
public:
    void Begin(Task& task, const unistring*) override {
        if (task.mTaskID == DBIndexSet::kBuildTaskId) ++mBuilds;
    }
    // Other tasks go on in any case. A build goes on while fewer than mStopAt have begun, so with
    // 1 the first build is already counted when it asks and is told to stop; a limit above the
    // number of builds turns the handler into a plain counter.
    bool Continue(Task& task) override { return task.mTaskID != DBIndexSet::kBuildTaskId || mBuilds < mStopAt; }
    int mStopAt = 1;
    int mBuilds = 0;
};

// Fixture for a file on the test storage with one table, kTable. Its helpers work at two levels:
// Add and CommitCatalog go through the catalog, while Node, Store and PatchDefinition reach the
// stored nodes directly.
class DBFieldCatalogRecoverTest : public FieldCatalogFile {
protected:
    void SetUp() override {
        FieldCatalogFile::SetUp();
        ASSERT_TRUE(DBResource::OpenResource());
    }
    void TearDown() override {
        // Closed before the base fixture takes the file down, the reverse of the order in SetUp.
        DBResource::CloseResource();
        FieldCatalogFile::TearDown();
    }

    // Needs the catalog open for an edit, which a later CommitCatalog ends. A step that fails
    // gives 0, which no test here expects as a field's key.
    uint64_t Add(const char* name, uint16_t repetitions, unsigned long options = 0) {
        DBField field(*mCatalog, KNull);
        if (field.Create(nullptr) != 0) return 0;
        field.SetName(Text(name));
        field.SetFieldType(DBField::kNormal);
        field.SetDataType(kDBText);
        field.SetOptions(options);
        field.SetMaxRepetitions(repetitions);
        if (field.Commit(true, nullptr) != 0) return 0;
        return field.GetKey().GetSerialKeyValue();
    }
    Path TablePath(std::initializer_list<const HBAbstractKey*> rest) {
        Path path{std::in_place, 0};
        const HBSerialKey<5> table = Key5(kTable);
        path.Append(table);
        for (const HBAbstractKey* key : rest) path.Append(*key);
        return path;
    }
    // The path starts at the storage's root, so it has to begin with the table key, as the paths
    // from TablePath do.
    HBPosition Node(const Path& path) {
        HBPosition root;
        root.SetAnchorToRoot(mStorage.get());
        return HBPosition(root, path);
    }
    // Gives the key of one repetition below a record. The occurrence is KUnknown, since a value in
    // its record is found by field and repetition alone.
    static HBKey<HBAbstractKey::kMaxLength> ValueKey(uint64_t field, short repetition) {
        HBKey<HBAbstractKey::kMaxLength> key;
        HBSerialKey<5> unknown;
        unknown = KUnknown;
        DBFieldSpec(unknown, Key5(field), repetition).GetFieldRepetitionKey(key);
        return key;
    }
    // A failed assertion returns from this helper and marks the test as failed, but the calling
    // test carries on.
    void Store(HBPosition& record, uint64_t field, short repetition, const std::string& text) {
        DBData value;
        ASSERT_EQ(0, value.SetAsText(text, mUser->GetLocale(), kDBText));
        ASSERT_EQ(0, value.Save(*mUser, record, ValueKey(field, repetition), kDBText, Key5(kTable)));
    }
    void StoreIn(uint64_t id, uint64_t field, short repetition, const std::string& text) {
        const HBSerialKey<9> rid = Record(id);
        HBPosition record = Node(TablePath({&KItems, &rid}));
        Store(record, field, repetition, text);
    }
    // The records and the global record.
    Tree Records() {
        // Keyed by path, so two snapshots can be compared entry by entry. The catalog and the
        // master list stay out of it, because recovery is expected to change those; they are
        // checked on their own.
        Tree tree;
        for (const HBAbstractKey* word : {static_cast<const HBAbstractKey*>(&KItems), static_cast<const HBAbstractKey*>(&KGlobal)}) {
            HBPosition node = Node(TablePath({word}));
            Dump(node, "/" + Hex(*word), tree);
        }
        return tree;
    }
    // Commits the catalog's edit. The table update that follows finds no table proxy for
    // this file user (3) and keeps its list for the next open: the records here need no
    // pass, so the list goes.
    void CommitCatalog() {
        const DBError error = mCatalog->Commit(false, nullptr);
        ASSERT_TRUE(error == 0 || error == 3) << error;
        ASSERT_FALSE(mCatalog->IsOpen());
        const Path deferred = TablePath({&KCatalog, &KIndex, &KDeferred});
        HBPosition root;
        root.SetAnchorToRoot(mStorage.get());
        root.Delete(deferred);
    }
    // The recover pass over the field catalog, then its commit, as the schema's owner does.
    void Recover(Task& task, RecoverInfo& info) {
        // The pass leaves its repairs in the catalog's open edit, so the commit has to follow
        // before a test reads definitions or stored bytes.
        ASSERT_TRUE(mCatalog->Recover(task, Text("Fields"), info));
        CommitCatalog();
        mCatalog->SetAccessMode(DBCatalogMember::kAccessShared);
    }
    // Changes a field's stored definition bytes, past what an edit would accept.
    void PatchDefinition(uint64_t field, unsigned offset, std::initializer_list<unsigned char> bytes) {
        // Overwrites bytes of the stored definition from offset on and leaves the others as they
        // were. The caller keeps offset plus the number of bytes within the definition's size. The
        // field has to be committed already, since the bytes are read from the file and not from
        // an open edit.
        const HBSerialKey<7> key = Serial(field);
        const Path path = TablePath({&KCatalog, &KItems, &key});
        HBPosition node = Node(path);
        unsigned char definition[DBField::FieldDefinition::kSize];
        uint32_t size = 0;
        ASSERT_EQ(node.Get(KType, definition, size, sizeof definition), HBPosition::kValue);
        ASSERT_EQ(size, sizeof definition);
        for (unsigned char byte : bytes) definition[offset++] = byte;
        ASSERT_TRUE(node.Put(KType, definition, size));
        // The write went past the catalog, so it has to be told; otherwise a definition it has
        // cached could still be the answer to the next Field call.
        mUser->NotifyCatalogChange(path, true);
    }
    // A stored text cut inside a character: a quote of a unit missing its second byte.
    static void PutBrokenText(HBPosition& record, const HBAbstractKey& key) {
        std::string bytes;
        // 0x0E is the SCSU tag that takes the next two bytes as one UTF-16 unit, and here a single
        // 0x00 follows it. The XOR puts the bytes into the masked form in which text is stored.
        for (int b : {0x61, 0x62, 0x0E, 0x00}) bytes.push_back(char(b ^ kSCSUStorageMask));
        ASSERT_TRUE(record.Put(key, bytes.data(), uint32_t(bytes.size())));
        HBUnicodeIStream stream(record, key);
        // Makes sure that the stream itself finds the text broken; a readable value would stay in
        // the record and the counts of dropped values would be off.
        ASSERT_FALSE(stream.CheckStream());
    }
    // The ids of the table's master record list.
    std::vector<uint64_t> MasterList() {
        HBPosition table = Node(TablePath({}));
        DBRidList list(table, KMasterList, false);
        std::vector<uint64_t> ids;
        HBSerialKey<9> rid = Record(0);
        // The walk hands each id found back in as the place to go on from, so it has to start from
        // the key before the first id.
        rid = KBegin;
        while (list.NextAfter(rid, rid)) ids.push_back(rid.GetSerialKeyValue());
        return ids;
    }
    // Lets a test match the number of log lines of one kind with the counts kept in RecoverInfo.
    static size_t Logged(const RecoverInfo& info, unsigned long long id) {
        size_t n = 0;
        for (const DBLogger::Line& line : info.mLog.GetLines()) n += line.id == id;
        return n;
    }
};

// Records written by the engine, damaged in a random choice of ways, come back with every
// undamaged record and value as written; definitions follow the data found.
TEST_F(DBFieldCatalogRecoverTest, DamagedRecordsComeBackWithEveryUndamagedValue) {
    // Each seed gives the same choices on every run, since the standard fixes the sequence of
    // mt19937 and the values are cut down with a plain remainder. A failure can be repeated from
    // the seed in its trace. The order of the random calls is part of this: a new one in the
    // middle changes all the later choices of that seed.
    for (unsigned seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        auto chance = [&] { return random() % 2 == 0; };
        HBPosition root;
        ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        // Each round starts without the table that the last one left, and OpenCatalog follows so
        // that no catalog state from that round is used.
        root.Delete(Key5(kTable));
        OpenCatalog(false);
        const uint64_t a = Add("A", 3), c = Add("C", 1), d = Add("D", 3);
        CommitCatalog();

        const uint64_t count = 1 + random() % 20;
        std::vector<uint64_t> ids;
        for (uint64_t id = 1; id <= count; ++id) {
            if (random() % 4 == 0) continue;  // gaps in the ids
            // Every id kept here must be in the master list after recovery, whether or not the
            // record is given values.
            ids.push_back(id);
            // The text names its place: record 12, repetition 3 of field A holds "a123". A value
            // that came back under another key therefore shows up as a difference.
            for (short repetition = 1; repetition <= 3; ++repetition)
                if (chance()) StoreIn(id, a, repetition, "a" + std::to_string(id * 10 + repetition));
            if (chance()) StoreIn(id, c, 1, "c" + std::to_string(id));
            // Touched records hold a node even without values.
            const HBSerialKey<9> rid = Record(id);
            Node(TablePath({&KItems, &rid}));
        }
        // What must stay: data beyond a definition's repetitions, data of a field that has no
        // definition, in a record and in the global record.
        const bool wide = chance(), orphan = chance(), globalOrphan = chance();
        // C allows 1 repetition and gets one at 32000, the highest that is kept; D allows 3 and
        // gets one at 7. Recovery has to raise the definitions and keep the data.
        if (wide) {
            StoreIn(ids.front(), c, 32000, "far");
            StoreIn(ids.back(), d, 1, "d1");
            StoreIn(ids.back(), d, 2, "d2");
            StoreIn(ids.back(), d, 7, "d7");
        }
        // No definition has key 40. The highest repetition stored, 4, is what the recreated field
        // must allow, although 2 and 3 are absent.
        if (orphan) {
            StoreIn(ids.front(), 40, 1, "lost 1");
            StoreIn(ids.front(), 40, 4, "lost 4");
        }
        if (globalOrphan) {
            HBPosition global = Node(TablePath({&KGlobal}));
            Store(global, 41, 1, "global");
        }
        // Taken after the last sound value and before the first damage, so it is exactly what must
        // be left at the end. Sound data added below this line would be reported as left over.
        const Tree expected = Records();

        // The damage.
        uint64_t records = 0, values = 0;
        HBPosition items = Node(TablePath({&KItems}));
        if (chance()) {
            HBPosition bad(items, HBKey<4>(std::in_place, 2, 1, 0x80));
            Store(bad, a, 1, "in a record with a bad key");
            ++records;
        }
        if (chance()) {
            // A plain value stands where a record's node belongs. The id lies past count, so it
            // can't meet a record written above; the list below uses count + 7 to stay clear of
            // this one too.
            items.Put(Record(count + 5), "plain", 5);
            ++records;
        }
        if (chance()) {  // the id that stands before the first record
            HBPosition before(items, Record(0));
            Store(before, a, 1, "no record has this id");
            ++records;
        }
        if (chance()) {  // a list naming records that are not there, and missing some
            HBPosition table = Node(TablePath({}));
            DBRidList master(table, KMasterList, true);
            master.Add(Record(count + 7));
            master.Remove(Record(ids.front()));
        }
        const HBSerialKey<9> first = Record(ids.front());
        HBPosition record(items, first);
        // Both values have to go while the rest of the record stays, so they count as values and
        // not as a record.
        if (chance()) {  // no serial key; the key no member has
            record.Put(HBKey<3>(std::in_place, 2, 1, 0xFF), "bad field key", 13);
            Store(record, 0, 2, "under KUnknown");
            values += 2;
        }
        if (chance()) {
            // One past the highest repetition allowed. The value is dropped, and A must still
            // allow 3 afterwards, so it must not raise the definition either.
            Store(record, a, 32001, "too far");
            ++values;
        }
        // A value dropped as unreadable still shows how many repetitions the field had.
        const bool broken = chance();
        if (broken) {
            // Repetition 5 is used by no sound value of C, so the broken text replaces nothing
            // that the snapshot expects.
            PutBrokenText(record, ValueKey(c, 5));
            ++values;
        }

        RecoverInfo info;
        Task task(0, 1, 0, 0, nullptr);
        Recover(task, info);

        const Tree recovered = Records();
        // This loop finds values lost or changed, the next one finds damage that stayed. Both are
        // needed, since a pass that removed nothing would satisfy the first and one that removed
        // everything the second.
        for (const auto& [path, value] : expected) {
            auto found = recovered.find(path);
            if (found == recovered.end()) ADD_FAILURE() << "lost " << path;
            else EXPECT_EQ(found->second, value) << path;
        }
        for (const auto& [path, value] : recovered)
            if (!expected.count(path)) ADD_FAILURE() << "left " << path;
        EXPECT_EQ(HBChecker::VerifyAllPages(mStorage.get(), nullptr), 0);
        // The ids were gathered in ascending order, so this checks the list's order along with its
        // content: the made-up id is gone and the removed one is back.
        EXPECT_EQ(MasterList(), ids);

        EXPECT_EQ(info.mDeletedRecordCount, records);
        EXPECT_EQ(info.mDeletedValueCount, values);
        EXPECT_EQ(Logged(info, 62), records);
        EXPECT_EQ(Logged(info, 63), values);
        EXPECT_EQ(Logged(info, 98), 1u);
        EXPECT_EQ(info.mRecreatedFieldCount, uint64_t(orphan) + uint64_t(globalOrphan));
        EXPECT_EQ(Logged(info, 87), info.mRecreatedFieldCount);
        // One line for each field whose repetitions were raised. With wide that is C to 32000 and
        // D to 7, so 2; with just the broken value it is C to 5, so 1. With both it stays 2,
        // because C is raised once, to the higher of 5 and 32000.
        EXPECT_EQ(Logged(info, 100), wide ? 2u : broken ? 1u : 0u);

        EXPECT_EQ(Field(c).GetMaxRepetitions(), wide ? 32000 : broken ? 5 : 1);
        EXPECT_EQ(Field(d).GetMaxRepetitions(), wide ? 7 : 3);
        EXPECT_EQ(Field(a).GetMaxRepetitions(), 3);
        DBField lost = Field(40);
        EXPECT_EQ(lost.Exists(), orphan);
        if (orphan) {
            EXPECT_EQ(lost.GetDataType(), kDBText);
            EXPECT_EQ(lost.GetFieldType(), DBField::kNormal);
            EXPECT_EQ(lost.GetMaxRepetitions(), 4);
            EXPECT_FALSE(lost.IsGlobal());
            EXPECT_EQ(Std(lost.GetName()), "Recovered");
        }
        DBField global = Field(41);
        EXPECT_EQ(global.Exists(), globalOrphan);
        if (globalOrphan) {
            EXPECT_TRUE(global.IsGlobal());
            // The two recreated fields must not share a name. Field 40 takes the plain one if it
            // was recreated, and 41 then gets the number; without 40 the plain name is free for
            // 41.
            EXPECT_EQ(Std(global.GetName()), orphan ? "Recovered 2" : "Recovered");
        }
    }
}

TEST_F(DBFieldCatalogRecoverTest, AStopEndsTheRecordRepairsButListsEveryRecord) {
    const uint64_t a = Add("A", 1);
    CommitCatalog();
    for (uint64_t id = 1; id <= 6; ++id) StoreIn(id, a, 1, "v");
    // The first and the last record are damaged, so that a stop between them leaves one repaired
    // and the other not.
    for (uint64_t id : {1, 6}) {
        const HBSerialKey<9> rid = Record(id);
        HBPosition record = Node(TablePath({&KItems, &rid}));
        PutBrokenText(record, ValueKey(a, 2));
    }
    StoppingHandler handler(2);  // the record walk's first call goes on, its second stops
    Task task(0, 1, 0, 0, &handler);
    task.Begin();
    RecoverInfo info;
    Recover(task, info);
    task.End();
    EXPECT_EQ(MasterList(), (std::vector<uint64_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(info.mDeletedValueCount, 1u);  // record 1's, not record 6's
    const HBSerialKey<9> six = Record(6);
    // The broken value is still in record 6, which shows that the stop ended the repairs and not
    // just their counting.
    EXPECT_EQ(Node(TablePath({&KItems, &six})).Get(ValueKey(a, 2)), HBPosition::kValue);
}

// The library's counts follow the references the records hold, once the walk is whole.
TEST_F(DBFieldCatalogRecoverTest, ContainerReferencesAreCountedAgain) {
    // Keeps the maker that was set, so that the end of the test can put it back for the tests that
    // run later.
    const DBContainerLibraryMaker previous = SetContainerLibraryMaker(nullptr);
    DBLibrary::InstallContainerLibrary();
    DBField pictures(*mCatalog, KNull);
    ASSERT_EQ(pictures.Create(nullptr), 0);
    pictures.SetName(Text("Pictures"));
    pictures.SetFieldType(DBField::kNormal);
    pictures.SetDataType(kDBContainer);
    ASSERT_EQ(pictures.Commit(true, nullptr), 0);
    const uint64_t field = pictures.GetKey().GetSerialKeyValue();
    CommitCatalog();

    DBBinaryData picture;
    ASSERT_EQ(picture.Add(QuadChar(QuadChar::Pack('J', 'P', 'E', 'G')), 4, "\xFF\xD8\xFF\xE0"), 0);
    ASSERT_EQ(picture.Save(*mUser, Key5(kTable)), 0);
    const HBSerialKey<5> member = picture.GetLibraryKey();
    // A record refers to a library member by the member's key as text followed by the unit 0xE000.
    // It is stored as text, although the field is a container.
    unistring reference;
    member.InternalKeyToText(reference);
    reference.append(1, 0xE000);
    for (uint64_t id : {1, 2, 3}) {  // three records show it, as a stored container reads
        const HBSerialKey<9> rid = Record(id);
        HBPosition record = Node(TablePath({&KItems, &rid}));
        DBData value;
        ASSERT_EQ(value.SetAsText(reference, mUser->GetLocale(), kDBText), 0);
        ASSERT_EQ(value.Save(*mUser, record, ValueKey(field, 1), kDBText, Key5(kTable)), 0);
    }
    auto count = [&] {
        // Makes a new library object on each call, so the count comes from the state after the
        // last change and not from an object made before it.
        DBLibrary library(*mUser, Key5(kTable));
        return DBLibraryMember(library, member).GetReferenceCount();
    };
    auto store = [&](uint32_t n) {
        const HBSerialKey<7> key = Serial(member.GetSerialKeyValue());
        const Path path = TablePath({&KLibrary, &KItems, &key});
        // Four bytes, most significant first, with just the last one filled, so n has to stay
        // below 256.
        const unsigned char bytes[4] = {0, 0, 0, static_cast<unsigned char>(n)};
        ASSERT_TRUE(Node(path).Put(KRefCount, bytes, 4));
        mUser->NotifyCatalogChange(path, true);
    };
    // The right count is stored before the pass that is cut short. If that pass wrote the
    // references it saw, the count would fall from 3 to 1 and the check would catch it.
    store(3);
    ASSERT_EQ(count(), 3);
    {
        StoppingHandler handler(1);  // a walk cut short saw one reference: it corrects nothing
        Task task(0, 1, 0, 0, &handler);
        task.Begin();
        RecoverInfo info;
        Recover(task, info);
        task.End();
        EXPECT_EQ(count(), 3);
    }
    // Now a wrong count and a whole walk: 7 must come down to the three references in the records.
    store(7);
    RecoverInfo info;
    Task task(0, 1, 0, 0, nullptr);
    Recover(task, info);
    EXPECT_EQ(count(), 3);
    SetContainerLibraryMaker(previous);
}

TEST_F(DBFieldCatalogRecoverTest, AFieldSetsRightItsDefinitionAndRules) {
    const uint64_t wide = Add("Wide", 1), untyped = Add("Untyped", 1), lookup = Add("Lookup", 1),
                   listed = Add("Listed", 1), plain = Add("Plain", 1);
    {
        DBField field = Field(lookup);
        ASSERT_EQ(field.Open(), 0);
        DBField::LookupDef def;
        HBSerialKey<5> base = Key5(kTable);  // a table key where an occurrence key belongs
        // The source names a field that exists, while both occurrence keys are wrong. The repair
        // has to tell them apart: the source field stays and mFromOccurrence becomes KUnknown.
        def.mSource = DBFieldSpec(base, Key5(plain), 1);
        def.mFromOccurrence = base;
        def.mType = DBField::LookupDef::kNextLower;
        field.SetMemberData(KLookup, &def, sizeof def);
        ASSERT_EQ(field.Commit(true, nullptr), 0);
        // The same object is moved on to the next field, which may happen only after the commit
        // above has ended its edit.
        field.SetKey(Serial(listed));
        ASSERT_EQ(field.Open(), 0);
        HBSerialKey<5> notSerial{std::in_place, 2, 1, 0x80};
        field.SetValidValueListKey(notSerial);
        ASSERT_EQ(field.Commit(true, nullptr), 0);
    }
    CommitCatalog();
    // 40000 is 0x9C40, written as 0x9C and 0x40, most significant byte first. It is above the
    // limit of 32000, to which the pass must bring it down.
    PatchDefinition(wide, 24, {40000 >> 8, 40000 & 0xFF});
    PatchDefinition(untyped, 0, {0, 0});
    // Shows that the patched bytes are what the catalog now reads, so the values checked after the
    // pass come from its repair.
    ASSERT_EQ(Field(wide).GetMaxRepetitions(), 40000);
    ASSERT_EQ(Field(untyped).GetDataType(), 0);
    RecoverInfo info;
    Task task(0, 1, 0, 0, nullptr);
    Recover(task, info);

    EXPECT_EQ(Field(wide).GetMaxRepetitions(), 32000);
    EXPECT_EQ(Field(untyped).GetDataType(), kDBText);
    EXPECT_EQ(Field(untyped).GetFieldType(), DBField::kNormal);
    DBField::LookupDef def;
    ASSERT_TRUE(Field(lookup).GetLookupDef(def));
    EXPECT_EQ(def.mFromOccurrence, KUnknown);
    EXPECT_EQ(def.mType, DBField::LookupDef::kNextLower);
    EXPECT_EQ(def.mSource.GetFieldKey(), Key5(plain)) << "a sound source stays";
    HBSerialKey<5> list;
    EXPECT_FALSE(Field(listed).GetValidValueListKey(list));
    EXPECT_EQ(list, KUnknown);
    EXPECT_EQ(Logged(info, 119), 1u);
    EXPECT_EQ(Logged(info, 118), 1u);
    EXPECT_EQ(Logged(info, 123), 1u);
    EXPECT_EQ(Logged(info, 120), 1u);
    // The four are wide, untyped, lookup and listed. The field "plain" was sound and must not be
    // committed again.
    EXPECT_EQ(Logged(info, 96), 4u);  // each repaired field committed
    EXPECT_EQ(info.mRepairedCount, 4u);
}

// Adds three fields with an index and one without to the recovery fixture, and looks at an index
// from two sides: whether it is built in the file and whether the field's options still ask for
// one. The two can differ, for instance before the first rebuild.
class DBFieldIndexRecoverTest : public DBFieldCatalogRecoverTest {
protected:
    void SetUp() override {
        DBFieldCatalogRecoverTest::SetUp();
        // Three records, so that a build takes steps.
        HBPosition root;
        ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        CatalogTest::Path path{std::in_place, 0};
        path.Concat(Key5(kTable), KMasterList);
        {
            DBRidList records(root, path, false);
            for (uint64_t id : {1, 2, 3}) records.Add(HBSerialKey<9>(id));
            // The list must be in the file before the builds read it; the ids may still be in the
            // list's cache until then.
            records.FlushCache();
        }
        for (const char* name : {"one", "two", "three"}) mIndexed.push_back(Add(name, 1, DBField::kIndexKind0));
        mPlain = Add("plain", 1);
        CommitCatalog();
    }
    void TearDown() override {
        // The index sets held by the table's proxy are let go while the file is still there,
        // before the base fixture takes it down. Without a proxy there is nothing to clear.
        if (const DBTableProxy* proxy = mUser->GetTableProxy(Key5(kTable))) proxy->ClearIndexSets();
        DBFieldCatalogRecoverTest::TearDown();
    }
    // Which indexed fields have a built value index (its count record).
    std::vector<bool> Built() {
        std::vector<bool> built;
        HBPosition root;
        EXPECT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        for (uint64_t key : mIndexed) {
            CatalogTest::Path path{std::in_place, 0};
            // The count record of kind 0 is the sign that a build got through to its end; a build
            // stopped at its first step leaves none.
            path.Concat(Key5(kTable), KIndex, Key5(key), DBIndexTree::CountKey(0));
            built.push_back(root.Get(path) == HBPosition::kValue);
        }
        return built;
    }
    // The builds ask the handler of the thread they run on. A caller keeps the former handler and
    // sets it again before its own goes out of scope, or the thread would be left with a dangling
    // pointer.
    void StopBuilds(TaskHandler* handler) { Thread::CurrentThread()->mTaskHandler = handler; }
    std::vector<bool> Indexed() {
        std::vector<bool> indexed;
        for (uint64_t key : mIndexed) indexed.push_back((Field(key).GetOptions() & DBField::kIndexFlags) != 0);
        return indexed;
    }
    std::vector<std::string> Dropped(const RecoverInfo& info) {
        std::vector<std::string> names;
        for (const DBLogger::Line& line : info.mLog.GetLines())
            if (line.id == 95) names.push_back(Std(line.text));
        return names;
    }

    std::vector<uint64_t> mIndexed;
    uint64_t mPlain = 0;
};

TEST_F(DBFieldIndexRecoverTest, EveryIndexedFieldIsRebuilt) {
    RecoverInfo info;
    EXPECT_EQ(mCatalog->RebuildAllIndexes(info), 0);
    EXPECT_EQ(Built(), (std::vector<bool>{true, true, true}));
    EXPECT_EQ(Indexed(), (std::vector<bool>{true, true, true}));
}

TEST_F(DBFieldIndexRecoverTest, WithoutRebuildingEveryIndexLosesItsOptions) {
    RecoverInfo info;
    // With this option no build runs, and each field also loses its index flags, so that no field
    // claims an index the file doesn't have.
    info.mOptions = RecoverInfo::kSkipIndexRebuild;
    EXPECT_EQ(mCatalog->RebuildAllIndexes(info), 0);
    EXPECT_EQ(Built(), (std::vector<bool>{false, false, false}));
    EXPECT_EQ(Indexed(), (std::vector<bool>{false, false, false}));
    EXPECT_EQ(Dropped(info), (std::vector<std::string>{"Deleted the index of field \"one\" without rebuilding it",
                                                       "Deleted the index of field \"two\" without rebuilding it",
                                                       "Deleted the index of field \"three\" without rebuilding it"}));
}

TEST_F(DBFieldIndexRecoverTest, AStopSkipsTheRestAndTheNextPassBuildsEveryIndex) {
    TaskHandler* before = Thread::CurrentThread()->mTaskHandler;
    {
        BuildStopper stopper;  // the user stops the first build
        StopBuilds(&stopper);
        RecoverInfo info;
        // A stop by the user is no error: the rebuild answers 0 and shows the outcome through the
        // options and the log instead.
        EXPECT_EQ(mCatalog->RebuildAllIndexes(info), 0);
        StopBuilds(before);
        // The second and third builds were never begun, yet all three fields lose their index
        // options below.
        EXPECT_EQ(stopper.mBuilds, 1);
        EXPECT_EQ(Built(), (std::vector<bool>{false, false, false}));
        EXPECT_EQ(Indexed(), (std::vector<bool>{false, false, false}));
        EXPECT_EQ(Dropped(info).size(), 2u);  // not for the field being built
    }
    for (uint64_t key : mIndexed) {
        DBField field = Field(key);
        // Gives back the options that the stopped pass took away; without them the next pass would
        // find no indexed field and build nothing.
        field.OverrideOptions(field.GetOptions() | DBField::kIndexKind0, true);
    }
    // The next pass, not stopped, builds every index again.
    BuildStopper counter;
    counter.mStopAt = 1000;
    StopBuilds(&counter);
    RecoverInfo info;
    EXPECT_EQ(mCatalog->RebuildAllIndexes(info), 0);
    StopBuilds(before);
    EXPECT_EQ(counter.mBuilds, 3);
    EXPECT_EQ(Built(), (std::vector<bool>{true, true, true}));
    EXPECT_EQ(Indexed(), (std::vector<bool>{true, true, true}));
}

TEST_F(DBFieldCatalogRecoverTest, IndexStatisticsShowOnlyKindsCountedBeforeAndAfter) {
    const uint64_t key = Add("Name", 1);
    DBIndexStatsSnapshot before, after;
    // The rows stand for index kinds, and slot 0 is reported as the first index, slot 3 as the
    // fourth. A line gives the rows after the rebuild and the difference: 5 to 7 reads "7 rows, 2
    // more".
    before.mRows[0] = 5;
    after.mRows[0] = 7;
    after.mRows[1] = 9;  // nothing before: no line
    before.mRows[3] = 4;
    // A loss keeps the same wording with a negative number: 1 less 4 gives "-3 more than before".
    after.mRows[3] = 1;
    RecoverInfo info;
    before.LogStatsForRecovery(Field(key), after, info);
    std::vector<std::string> lines;
    for (const DBLogger::Line& line : info.mLog.GetLines()) lines.push_back(Std(line.text));
    EXPECT_EQ(lines, (std::vector<std::string>{"Rebuilt the first index of field \"Name\": 7 rows, 2 more than before",
                                               "Rebuilt the fourth index of field \"Name\": 1 rows, -3 more than before"}));
}

}  // namespace
}  // namespace Quarn
