// Field indexes kept in step with records: a random run of inserts, updates and deletes
// compared after each batch with a brute-force index of the records and with a build from
// scratch, also after the file is reopened; the cases of word and value kinds; count
// records that were damaged.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <random>
#include <vector>

#include "DBEngine/Locks/DBLockManager.h"
#include "DBEngine/Sets/DBBitmap.h"
#include "DBEngine/Sets/DBIndexSet.h"
#include "DBEngine/Sets/DBIndexTree.h"
#include "DBEngine/Sets/tests/IndexTestSupport.h"
#include "HBAM/Tree/HRunLayout.h"
#include "HBAM/Tree/HTreeCheck.h"
#include "HBAM/Tree/HBChecker.h"
#include "Support/Runtime/tests/TestSeed.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextStyle.h"

namespace Quarn::IndexTest {
namespace {

struct ValueFields {
    struct Kind {
        DBDataType type;
        std::vector<std::u16string> pool;
    };
    std::vector<Kind> kinds;
    std::vector<uint64_t> ids;
    int maxRepetitions;
};

class IndexTrees : public IndexFile {
protected:
    void ExpectValueBuildEqualsOneByOne(const ValueFields& shape, std::mt19937& rng);
    void Insert(uint64_t id, const std::u16string (&values)[kColumns]) {
        Write(id, values);
        HBPosition record = RecordPos(id);
        const DBLockUser holder(*mUser, 0);
        for (int c = 0; c < kColumns; ++c) Set(c)->IndexAddOrRemove(record, Rid(id), holder, true);
    }
    void Update(uint64_t id, const std::u16string (&values)[kColumns]) {
        std::u16string old[kColumns];
        for (int c = 0; c < kColumns; ++c) old[c] = mValues[id][c];
        Write(id, old, true);
        Write(id, values);
        HBPosition before = RecordPos(id, true), after = RecordPos(id);
        for (int c = 0; c < kColumns; ++c) Set(c)->IndexUpdate(before, after, Rid(id), nullptr);
    }
    void Remove(uint64_t id) {
        HBPosition record = RecordPos(id);
        const DBLockUser holder(*mUser, 0);
        for (int c = 0; c < kColumns; ++c) Set(c)->IndexAddOrRemove(record, Rid(id), holder, false);
        Drop(id);
    }
    // A new empty index of every column with the fields' kinds.
    void BuildEmpty() {
        for (int c = 0; c < kColumns; ++c) {
            ASSERT_TRUE(Set(c));
            Set(c)->StartRebuildIndex();
            ASSERT_EQ(0, int(Set(c)->FinishRebuildIndex()));
        }
    }
};

// Silences the lock manager: every index lock is refused, and maintenance goes on.
class RefusingLocks : public DBLockManager {
public:
    RefusingLocks() { mBefore = Install(this); }
    ~RefusingLocks() override { Install(mBefore); }
    DBError Lock(DBLockType, const DBFileUser&, const HBAbstractKey&, unsigned long, HBAbstractKey*,
                 std::unique_ptr<DBLock>&) override {
        ++mRefused;
        return kConflict;
    }
    DBError Upgrade(DBLock&, DBLockType, unsigned long) override { return kConflict; }
    DBError Unlock(DBLock&, unsigned long) override {
        ++mUnlocked;
        return 0;
    }
    int mRefused = 0;
    int mUnlocked = 0;
    DBLockManager* mBefore;
};

std::u16string ToU16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

std::u16string RandomText(std::mt19937& rng) {
    static const std::u16string words[] = {u"red",  u"blue",   u"Red",    u"green", u"caf\u00E9", u"cafe",
                                           u"Blue", u"yellow", u"r\u00E9d", u"a",   u"b"};
    std::uniform_int_distribution<int> shape(0, 9), count(1, 5), pick(0, 10);
    switch (shape(rng)) {
    case 0: return u"";
    case 1: return std::u16string(240, u'x') + u"y";  // cut: too long
    default: break;
    }
    std::u16string text;
    for (int n = count(rng); n > 0; --n) {
        if (!text.empty()) text += shape(rng) == 0 ? u"\r" : u" ";
        text += words[pick(rng)];
    }
    return text;
}

std::u16string RandomNumber(std::mt19937& rng) {
    std::uniform_int_distribution<int> shape(0, 9), value(-50, 50);
    switch (shape(rng)) {
    case 0: return u"";
    case 1: return u"abc";  // no number
    case 2: return u"3\r4";
    case 3: {  // the usual stored digits: signs, zeros and places, some longer than a key takes directly
        auto digits = [&](int most) {
            std::u16string d;
            for (int n = 1 + int(rng() % unsigned(most)); n > 0; --n) {
                const bool zero = rng() % 3 == 0;
                d += char16_t(u'0' + (zero ? 0 : rng() % 10));
            }
            return d;
        };
        std::u16string text = rng() % 3 == 0 ? u"-" : u"";
        text += digits(20);
        if (rng() % 2 == 0) text += u"." + digits(20);
        return text;
    }
    case 4: {  // numbers read from their text
        static const std::u16string odd[] = {u"-0", u"1e3", u" 5", u"5 ", u"1,5", u"+5", u".5", u"5.", u"-", u"1.2.3"};
        return odd[rng() % std::size(odd)];
    }
    default: break;
    }
    const std::string digits = std::to_string(value(rng) % 10);
    return std::u16string(digits.begin(), digits.end());
}

std::u16string RandomStamp(std::mt19937& rng) {
    static const std::u16string stamps[] = {u"",          u"3/15/2024 12:30:45", u"3/15/2024",
                                            u"12:30:45",  u"1/2/2020 1:00:00",   u"not a date"};
    std::uniform_int_distribution<int> pick(0, 5);
    return stamps[pick(rng)];
}

// Every stored entry below a field's value-kind lists, key and bytes, in order.
std::string RawValueIndex(HBFile* storage, const HBSerialKey<5>& table, const HBSerialKey<5>& field) {
    std::string out;
    HBPosition root, bin;
    Path path{std::in_place, 0};
    path.Concat(table, KIndex, field, DBIndexTree::KindKey(DBIndexTree::kValueIndex));
    if (!root.SetAnchorToRoot(storage) || !bin.GetAnchor(root, path)) return out;
    bin.GetBegin();
    HBKey<255> key{std::in_place, 0}, id{std::in_place, 0};
    unsigned char bytes[600];
    uint32_t size = 0;
    for (int got; (got = bin.GetNext(key, bytes, size, 1)) != HBPosition::kNoEntry;) {
        out += KeyBytes(key) + (got == HBPosition::kNode ? "{" : "=");
        HBPosition list;
        if (got != HBPosition::kNode || !list.GetAnchor(bin, key)) continue;
        list.GetBegin();
        while (list.GetNext(id, bytes, size, sizeof bytes) != HBPosition::kNoEntry)
            out += KeyBytes(id) + std::to_string(size) + ":" + std::string(reinterpret_cast<char*>(bytes), size);
        out += "}";
    }
    return out;
}

TEST_F(IndexTrees, MaintenanceAgreesWithABruteForceIndexAndABuildFromScratch) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    BuildEmpty();
    uint64_t next = 1;
    std::uniform_int_distribution<int> op(0, 5);
    for (int batch = 0; batch < 8; ++batch) {
        for (int step = 0; step < 25; ++step) {
            const int what = mValues.empty() ? 0 : op(rng);
            if (what <= 2) {
                const std::u16string values[kColumns] = {RandomText(rng), RandomNumber(rng), RandomStamp(rng)};
                Insert(next++, values);
                continue;
            }
            auto it = mValues.begin();
            std::advance(it, std::uniform_int_distribution<size_t>(0, mValues.size() - 1)(rng));
            const uint64_t id = it->first;
            if (what == 5) {
                Remove(id);
            } else {
                const std::u16string values[kColumns] = {RandomText(rng), RandomNumber(rng), RandomStamp(rng)};
                Update(id, values);
            }
        }
        for (int c = 0; c < kColumns; ++c) ExpectAgrees(c, "batch " + std::to_string(batch));
        if (HasFailure()) return;
    }

    // The run made entries of every kind, the special ones among them.
    for (int k = 0; k < DBIndexTree::kKinds; ++k) EXPECT_GT(Stored(kText, k).size(), 3u) << k;
    EXPECT_EQ(Stored(kText, 0).count(KeyBytes(DBMetaTree::KTooLongEntry)), 1u);
    EXPECT_EQ(Stored(kStamp, 0).count(KeyBytes(DBMetaTree::KInvalidEntry)), 1u);

    // A build from scratch stores the same index.
    Entries maintained[kColumns][DBIndexTree::kKinds];
    for (int c = 0; c < kColumns; ++c)
        for (int k = 0; k < DBIndexTree::kKinds; ++k) maintained[c][k] = Stored(c, k);
    for (int c = 0; c < kColumns; ++c) {
        const DBField field(*mUser, Table(), mFields[c]);
        ASSERT_EQ(0, int(Set(c)->IndexAll(field.GetOptions())));
        for (int k = 0; k < DBIndexTree::kKinds; ++k) EXPECT_EQ(Stored(c, k), maintained[c][k]) << c << " " << k;
        ExpectAgrees(c, "built");
    }

    // And the file reopened reads the same counts and kinds.
    DropSets();
    mTestUser->mProxy = nullptr;
    mProxy.reset();
    mCatalog = nullptr;
    DropUser();
    ASSERT_TRUE(mStorage->Close());
    mStorage = std::make_unique<HBFile>(PathOf("catalog.qx7"));
    ASSERT_TRUE(mStorage->Open(File::kReadWritePermission));
    UseLocale(Locale::kEnglish);
    mUser->AddReference();
    mProxy = std::make_unique<SetTest::StoredTableProxy>(*mUser, Table());
    mTestUser->mProxy = mProxy.get();
    for (const auto& [id, values] : mValues) mProxy->mMaster->Add(Rid(id));
    for (int c = 0; c < kColumns; ++c) ExpectAgrees(c, "reopened");
    // Maintenance goes on after reopening.
    const std::u16string values[kColumns] = {u"red blue", u"7", u"3/15/2024 12:30:45"};
    Insert(next++, values);
    Remove(mValues.begin()->first);
    for (int c = 0; c < kColumns; ++c) ExpectAgrees(c, "after reopening");
}

// Many distinct entries, some shared by several records: the build from scratch stores
// what adding the records one by one stores, and agrees with the brute-force index.
TEST_F(IndexTrees, ABuildOfManyDistinctEntriesAgreesWithOneByOneAndBruteForce) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    BuildEmpty();
    std::uniform_int_distribution<int> number(0, 250), word(0, 900);
    for (uint64_t id = 1; id <= 400; ++id) {
        const std::string n = std::to_string(number(rng)), w = "w" + std::to_string(word(rng));
        const std::string t = w + " x" + std::to_string(word(rng) % 40);
        const std::u16string values[kColumns] = {std::u16string(t.begin(), t.end()),
                                                 std::u16string(n.begin(), n.end()), RandomStamp(rng)};
        Insert(id, values);
    }
    for (int c = 0; c < kColumns; ++c) {
        Entries added[DBIndexTree::kKinds];
        for (int k = 0; k < DBIndexTree::kKinds; ++k) added[k] = Stored(c, k);
        const DBField field(*mUser, Table(), mFields[c]);
        ASSERT_EQ(0, int(Set(c)->IndexAll(field.GetOptions())));
        for (int k = 0; k < DBIndexTree::kKinds; ++k) EXPECT_EQ(Stored(c, k), added[k]) << c << " " << k;
        ExpectAgrees(c, "built");
    }
    EXPECT_GT(Stored(kText, 0).size(), 300u);
}

// Fields indexed by value alone, one of each type, each value drawn from its type's pool,
// in up to maxRepetitions repetitions (some records skipping the first), some texts styled:
// the build from scratch stores the entries, lists, counts and count records that adding
// the records one by one stores.
void IndexTrees::ExpectValueBuildEqualsOneByOne(const ValueFields& shape, std::mt19937& rng) {
    const auto& kinds = shape.kinds;
    const int fieldCount = int(kinds.size());
    std::vector<HBSerialKey<5>> fields;
    for (int f = 0; f < fieldCount; ++f) {
        FieldTest::Definition definition{DBField::kNormal, kinds[size_t(f)].type, 0x80000000ul};
        definition.mRepetitions = 3;
        fields.push_back(StoreField(uint64_t(4 + f), definition));
    }
    std::uniform_int_distribution<int> reps(0, shape.maxRepetitions);
    for (uint64_t id : shape.ids) {
        HBPosition record = RecordPos(id);
        for (int f = 0; f < fieldCount; ++f) {
            const ValueFields::Kind& kind = kinds[size_t(f)];
            std::uniform_int_distribution<size_t> pick(0, kind.pool.size() - 1);
            const int count = reps(rng);
            for (int r = 1; r <= 3; ++r) {
                // Some records skip the first repetition and hold only later ones.
                if (r > count || (r == 1 && count == 3 && pick(rng) == 0)) continue;
                const std::u16string& text = kind.pool[pick(rng)];
                if (text.empty()) continue;
                HBKey<HBAbstractKey::kMaxLength> key;
                DBFieldSpec(Table(), fields[size_t(f)], short(r)).GetFieldRepetitionKey(key);
                DBData value;
                if (kind.type == kDBText && pick(rng) == 0) {
                    // A styled text: stored as a node, its style runs beside its characters.
                    Text styled;
                    ASSERT_EQ(0, int(styled.Set(reinterpret_cast<const unsigned short*>(text.data()), text.size())));
                    CharacterStyle bold;
                    bold.mFace = CharacterStyle::kFaceBold;
                    bold.mMask.mBits = CharacterStyle::kMaskBold;
                    styled.SetStyle(bold, 0, 0, 2);
                    ASSERT_EQ(0, int(value.SetAsText(styled, mUser.get(), kDBText)));
                } else {
                    ASSERT_EQ(0, int(value.SetAsText(Utf8(text), mUser->GetLocale(), kind.type)));
                }
                ASSERT_EQ(0, int(value.Save(*mUser, record, key, kind.type, Table())));
            }
        }
        mProxy->mMaster->Add(Rid(id));
    }
    HBFile* storage = mStorage.get();
    auto stored = [&](const HBSerialKey<5>& field) {
        Entries out;
        HBPosition root, bin;
        Path path{std::in_place, 0};
        path.Concat(Table(), KIndex, field, DBIndexTree::KindKey(DBIndexTree::kValueIndex));
        if (!root.SetAnchorToRoot(storage) || !bin.GetAnchor(root, path)) return out;
        bin.GetBegin();
        HBKey<255> key{std::in_place, 0};
        unsigned char unused[1];
        uint32_t size = 0;
        for (int got; (got = bin.GetNext(key, unused, size, 1)) != HBPosition::kNoEntry;) {
            std::set<uint64_t>& ids = out[KeyBytes(key)];
            if (got == HBPosition::kNode) ids = SetTest::Ids(std::make_unique<DBRidList>(bin, key, false).get());
        }
        return out;
    };
    auto raw = [&](const HBSerialKey<5>& field) { return RawValueIndex(storage, Table(), field); };
    auto countRecord = [&](const HBSerialKey<5>& field) {
        HBPosition root, node;
        Path path{std::in_place, 0};
        path.Concat(Table(), KIndex, field);
        unsigned char bytes[17];
        uint32_t size = 0;
        if (!root.SetAnchorToRoot(storage) || !node.GetAnchor(root, path) ||
            node.Get(DBIndexTree::CountKey(DBIndexTree::kValueIndex), bytes, size, sizeof bytes) !=
                HBPosition::kValue)
            return std::string();
        return std::string(reinterpret_cast<const char*>(bytes), size);
    };
    const DBLockUser holder(*mUser, 0);
    for (int f = 0; f < fieldCount; ++f) {
        SCOPED_TRACE("type " + std::to_string(int(kinds[size_t(f)].type)));
        DBIndexSetPtr set;
        (void)set.Reset(*mUser, Table(), fields[size_t(f)]);  // no index node yet: the rebuild makes it
        ASSERT_TRUE(set);
        set->StartRebuildIndex();
        ASSERT_EQ(0, int(set->FinishRebuildIndex()));
        for (uint64_t id : shape.ids) {
            HBPosition record = RecordPos(id);
            set->IndexAddOrRemove(record, Rid(id), holder, true);
        }
        const Entries added = stored(fields[size_t(f)]);
        const std::string addedBytes = raw(fields[size_t(f)]);
        const std::string addedCounts = countRecord(fields[size_t(f)]);
        long long addedPostings = 0, addedEntries = 0;
        set->GetIndexTree()->GetCounts(DBIndexTree::kValueIndex, addedPostings, addedEntries);
        ASSERT_EQ(addedCounts.size(), 16u);
        EXPECT_GT(added.size(), 3u);

        const DBField field(*mUser, Table(), fields[size_t(f)]);
        const unsigned long runs = gRunsLaidOut.load();
        ASSERT_EQ(0, int(set->IndexAll(field.GetOptions())));
        // The build laid its lists out page by page, into a sound tree.
        EXPECT_GT(gRunsLaidOut.load(), runs);
        std::string why;
        EXPECT_TRUE(CheckTree(*storage, why, nullptr)) << why;
        EXPECT_EQ(stored(fields[size_t(f)]), added);
        EXPECT_TRUE(raw(fields[size_t(f)]) == addedBytes) << "the stored list entries differ";
        EXPECT_EQ(countRecord(fields[size_t(f)]), addedCounts);
        long long postings = 0, entries = 0;
        set->GetIndexTree()->GetCounts(DBIndexTree::kValueIndex, postings, entries);
        EXPECT_EQ(postings, addedPostings);
        EXPECT_EQ(entries, addedEntries);

        // Upkeep over the laid-out pages: every third record taken out and put back.
        for (size_t i = 0; i < shape.ids.size(); i += 3) {
            HBPosition record = RecordPos(shape.ids[i]);
            set->IndexAddOrRemove(record, Rid(shape.ids[i]), holder, false);
        }
        EXPECT_TRUE(CheckTree(*storage, why, nullptr)) << why;
        for (size_t i = 0; i < shape.ids.size(); i += 3) {
            HBPosition record = RecordPos(shape.ids[i]);
            set->IndexAddOrRemove(record, Rid(shape.ids[i]), holder, true);
        }
        EXPECT_TRUE(CheckTree(*storage, why, nullptr)) << why;
        EXPECT_EQ(stored(fields[size_t(f)]), added);
        set->GetIndexTree()->GetCounts(DBIndexTree::kValueIndex, postings, entries);
        EXPECT_EQ(postings, addedPostings);
        EXPECT_EQ(entries, addedEntries);
    }
}

// A value-index build walks the table's records along the pages, taking the field from
// each record's entries as the walk passes it: what it stores, list entry for list entry,
// is what a build reading every record through its cursor stores. The table holds records
// deleted from the file, ids it lists with no record and records it does not list, ids of
// every serial length, empty fields, later repetitions alone, styled texts and texts too
// long for the short form, values long enough to be stored in chunks, records too large
// for one page, and copies in the temporary file (where a transaction keeps the records it
// edits) that neither build reads.
TEST_F(IndexTrees, AValueIndexBuildWalkingTheRecordsEqualsOneReadThroughTheCursorPerRecord) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    HBFile* storage = mStorage.get();
    const std::u16string longText = std::u16string(300, u'x') + u"y";
    const std::u16string chunked = std::u16string(HBPosition::BigValueThreshold(*storage) + 40, u'q');
    const struct {
        DBDataType type;
        std::vector<std::u16string> pool;
    } kinds[] = {
        {kDBText, {u"red", u"Red", u"blue green", u"a\rb", u"", longText, chunked, u"caf\u00E9", u" red", u"red"}},
        {kDBNumber, {u"1", u"2", u"-3", u"abc", u"3\r4", u"", u"1.50", u"01", u"2"}},
        {kDBDate, {u"3/15/2024", u"1/2/2020", u"not a date", u"", u"3/15/2024\r1/2/2020"}},
        {kDBTimeStamp, {u"3/15/2024 12:30:45", u"3/15/2024", u"", u"1/2/2020 1:00:00", u"x"}},
    };
    constexpr int kFieldCount = 4;
    std::vector<HBSerialKey<5>> fields;
    for (int f = 0; f < kFieldCount; ++f) {
        FieldTest::Definition definition{DBField::kNormal, kinds[f].type, 0x80000000ul};
        definition.mRepetitions = 3;
        fields.push_back(StoreField(uint64_t(4 + f), definition));
    }
    // A field no index reads, whose values make some records larger than a page.
    const HBSerialKey<5> bulk = StoreField(9, FieldTest::Definition{DBField::kNormal, kDBText, 0});

    std::vector<uint64_t> ids;
    for (uint64_t id = 1; id <= 260; ++id) ids.push_back(id);
    for (uint64_t i = 0; i < 60; ++i) ids.push_back(1000 + i * 337);
    for (uint64_t id : {uint64_t(65535), uint64_t(65536), uint64_t(1) << 20, (uint64_t(1) << 32) + 3,
                        (uint64_t(1) << 40) + 11, (uint64_t(1) << 48) + 5})
        ids.push_back(id);
    std::uniform_int_distribution<int> reps(0, 3), one(0, 9);
    auto save = [&](HBPosition& record, const HBSerialKey<5>& field, int r, DBDataType type,
                    const std::u16string& text, bool styled) {
        HBKey<HBAbstractKey::kMaxLength> key;
        DBFieldSpec(Table(), field, short(r)).GetFieldRepetitionKey(key);
        DBData value;
        if (styled) {
            Text runs;
            ASSERT_EQ(0, int(runs.Set(reinterpret_cast<const unsigned short*>(text.data()), text.size())));
            CharacterStyle bold;
            bold.mFace = CharacterStyle::kFaceBold;
            bold.mMask.mBits = CharacterStyle::kMaskBold;
            runs.SetStyle(bold, 0, 0, 1);
            ASSERT_EQ(0, int(value.SetAsText(runs, mUser.get(), kDBText)));
        } else {
            ASSERT_EQ(0, int(value.SetAsText(Utf8(text), mUser->GetLocale(), type)));
        }
        ASSERT_EQ(0, int(value.Save(*mUser, record, key, type, Table())));
    };
    for (uint64_t id : ids) {
        HBPosition record = RecordPos(id);
        for (int f = 0; f < kFieldCount; ++f) {
            std::uniform_int_distribution<size_t> pick(0, kinds[f].pool.size() - 1);
            // Mostly the one value; now and then none, or later repetitions, some alone.
            const int count = one(rng) < 7 ? 1 : reps(rng);
            for (int r = 1; r <= count; ++r) {
                if (r == 1 && count > 1 && one(rng) < 3) continue;
                const std::u16string& text = kinds[f].pool[pick(rng)];
                if (text.empty()) continue;
                save(record, fields[size_t(f)], r, kinds[f].type, text, kinds[f].type == kDBText && one(rng) == 0);
            }
        }
        if (one(rng) == 0) save(record, bulk, 1, kDBText, std::u16string(1500 + id % 500, u'b'), false);
        if (HasFailure()) return;
        mProxy->mMaster->Add(Rid(id));
    }
    // Records deleted, ids listed without a record, records not listed.
    for (size_t i = 3; i < ids.size(); i += 7) Drop(ids[i]);
    for (uint64_t id : {uint64_t(261), uint64_t(1000 + 337 * 60), uint64_t(1) << 36}) mProxy->mMaster->Add(Rid(id));
    for (size_t i = 5; i < ids.size(); i += 11) mProxy->mMaster->Remove(Rid(ids[i]));
    // Copies of some records in the temporary file, with other values.
    {
        HBPosition tempRoot;
        ASSERT_TRUE(tempRoot.SetAnchorToRoot(mUser->GetTempFile()));
        for (size_t i = 0; i < ids.size(); i += 9) {
            Path path{std::in_place, 0};
            path.Concat(Table(), KItems, Rid(ids[i]));
            HBPosition copy(tempRoot, path);
            for (int f = 0; f < kFieldCount; ++f) save(copy, fields[size_t(f)], 1, kinds[f].type, u"7", false);
        }
    }
    std::string why;
    ASSERT_TRUE(CheckTree(*storage, why, nullptr)) << why;

    auto raw = [&](const HBSerialKey<5>& field) { return RawValueIndex(storage, Table(), field); };
    struct Through {
        Through() { DBIndexTree::sBuildThroughCursor = true; }
        ~Through() { DBIndexTree::sBuildThroughCursor = false; }
    };
    for (int f = 0; f < kFieldCount; ++f) {
        SCOPED_TRACE("type " + std::to_string(int(kinds[f].type)));
        DBIndexSetPtr set;
        (void)set.Reset(*mUser, Table(), fields[size_t(f)]);
        ASSERT_TRUE(set);
        const DBField field(*mUser, Table(), fields[size_t(f)]);
        std::string read;
        long long readPostings = 0, readEntries = 0;
        {
            const Through through;
            const unsigned long walked = DBIndexTree::sBuildWalkedReads.load();
            ASSERT_EQ(0, int(set->IndexAll(field.GetOptions())));
            EXPECT_EQ(DBIndexTree::sBuildWalkedReads.load(), walked);
            read = raw(fields[size_t(f)]);
            set->GetIndexTree()->GetCounts(DBIndexTree::kValueIndex, readPostings, readEntries);
        }
        EXPECT_GT(readEntries, 3);
        const unsigned long walked = DBIndexTree::sBuildWalkedReads.load();
        ASSERT_EQ(0, int(set->IndexAll(field.GetOptions())));
        // Many records came from the walk; the rest through the cursor.
        EXPECT_GT(DBIndexTree::sBuildWalkedReads.load() - walked, ids.size() / 3);
        EXPECT_TRUE(raw(fields[size_t(f)]) == read) << "the stored list entries differ";
        long long postings = 0, entries = 0;
        set->GetIndexTree()->GetCounts(DBIndexTree::kValueIndex, postings, entries);
        EXPECT_EQ(postings, readPostings);
        EXPECT_EQ(entries, readEntries);
        EXPECT_TRUE(CheckTree(*storage, why, nullptr)) << why;
    }
}

// Repeated, empty, unreadable, cut, styled and several-valued values in up to three
// repetitions.
TEST_F(IndexTrees, AValueIndexBuildEqualsOneByOneOverRepetitions) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const std::u16string longText = std::u16string(240, u'x') + u"y";
    ValueFields shape{{
                          {kDBText, {u"red", u"Red", u"blue green", u"a\rb", u"", longText, u"caf\u00E9", u" red"}},
                          {kDBNumber, {u"1", u"2", u"-3", u"abc", u"3\r4", u"", u"1.50", u"01"}},
                          {kDBDate, {u"3/15/2024", u"1/2/2020", u"not a date", u"", u"12:30:45", u"3/15/2024\r1/2/2020"}},
                          {kDBTimeStamp, {u"3/15/2024 12:30:45", u"3/15/2024", u"12:30:45", u"", u"1/2/2020 1:00:00", u"x"}},
                      },
                      {},
                      3};
    // Dense ids (runs of words) and ids far apart (single-id entries over several blocks).
    for (uint64_t i = 1; i <= 300; ++i) shape.ids.push_back(i <= 150 ? i : 5000 + (i - 150) * 97);
    ExpectValueBuildEqualsOneByOne(shape, rng);
}

// Thousands of records over many pages, mostly one value each, read in runs: values that
// repeat from record to record (the same stored bytes), non-ASCII and full-width texts,
// texts either side of the short stored form's limit, styled and several-valued ones, an
// occasional later repetition or empty field among them, and ids both dense and far apart.
TEST_F(IndexTrees, AValueIndexBuildOfManyRecordsEqualsOneByOneAcrossPages) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::vector<std::u16string> texts = {u"red",          u"Red",    u"r\u00E9d",  u"\uFF52\uFF45\uFF44",
                                         u"\u00DF\u00E9", u"a\rb",   u"",          u"blue green",
                                         u"\u4E2D\u6587", u"caf\u00E9"};
    for (size_t n : {100, 126, 127, 128, 129, 200, 255, 256}) {
        texts.push_back(std::u16string(n, u'k'));
        texts.push_back(std::u16string(n / 2, u'\u00E9'));
    }
    std::vector<std::u16string> numbers = {u"", u"abc", u"3\r4", u"-0", u"1e3", u"12345678901234567890"};
    for (int n = 0; n < 40; ++n) numbers.push_back(std::u16string(1, char16_t(u'0' + n % 10)) + u"." + char16_t(u'0' + n / 10));
    ValueFields shape{{
                          {kDBText, texts},
                          {kDBNumber, numbers},
                          {kDBDate, {u"3/15/2024", u"1/2/2020", u"not a date", u"", u"2/29/2000", u"12/31/1999"}},
                          {kDBTime, {u"12:30:45", u"1:00", u"", u"23:59:59", u"x"}},
                          {kDBTimeStamp, {u"3/15/2024 12:30:45", u"3/15/2024", u"", u"1/2/2020 1:00:00", u"x"}},
                      },
                      {},
                      1};
    std::uniform_int_distribution<uint64_t> gap(1, 9000);
    uint64_t id = 0;
    for (int i = 0; i < 2400; ++i) shape.ids.push_back(id += i % 600 < 450 ? 1 : gap(rng));
    ExpectValueBuildEqualsOneByOne(shape, rng);
}

// Entries read ahead a batch at a time, from the first and on from entries along the way,
// against the entries a cursor steps to one by one, each with its first record: entries of
// one record (most, in runs over many pages), of several and of a thinned list, keys of a
// few bytes to a hundred, in a tree grown insert by insert, so that its pages split, and
// thinned by removals between the rounds.
TEST_F(IndexTrees, EntryHeadsReadInBatchesAreTheEntriesACursorStepsTo) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    BuildEmpty();
    std::vector<uint64_t> live;
    uint64_t id = 0;
    auto text = [&] {
        const unsigned pick = rng() % 10;
        std::string t;
        if (pick < 7) t = "u" + std::to_string(id);  // of one record
        else if (pick < 9) t = "shared" + std::to_string(rng() % 6);
        else t = std::string(1 + rng() % 45, char('a' + rng() % 26)) + std::to_string(id);
        return std::u16string(t.begin(), t.end());
    };
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (int i = 0; i < 900; ++i) {
            id += 1 + (rng() % 8 == 0 ? rng() % 50 : 0);
            const std::u16string values[kColumns] = {text(), u"", u""};
            Insert(id, values);
            live.push_back(id);
        }
        for (int i = 0; i < 200; ++i) {
            const size_t at = rng() % live.size();
            Remove(live[at]);
            live.erase(live.begin() + long(at));
        }
        std::vector<HBKey<255>> keys;
        std::vector<std::pair<std::string, uint64_t>> stepped;
        {
            DBIndexCursor entries(Set(kText));
            entries.SetEntrySteps(true);
            while (entries.GetNext()) {
                HBKey<255> key{std::in_place, 0};
                ASSERT_EQ(0, int(entries.GetEntryAsKey(key)));
                keys.push_back(key);
                stepped.emplace_back(KeyBytes(key), entries.GetRowKey().GetSerialKeyValue());
            }
        }
        ASSERT_GT(stepped.size(), 500u);
        const DBIndexTree& tree = *Set(kText)->GetIndexTree();
        std::vector<DBIndexTree::EntryHead> batch;
        uint64_t count = 0;
        for (const size_t most : {size_t(1), size_t(2), size_t(7), size_t(64), size_t(65), size_t(5000)}) {
            SCOPED_TRACE("batches of " + std::to_string(most));
            std::vector<std::pair<std::string, uint64_t>> read;
            HBKey<255> after{std::in_place, 0};
            after = KBegin;
            while (tree.ReadEntryHeads(0, after, most, batch, count) && !batch.empty()) {
                ASSERT_LE(batch.size(), most);
                for (const auto& head : batch) read.emplace_back(KeyBytes(head.mEntry), head.mFirst);
                after = batch.back().mEntry;
            }
            EXPECT_EQ(read, stepped);
        }
        for (int probe = 0; probe < 40; ++probe) {
            const size_t from = rng() % stepped.size();
            const size_t most = 1 + rng() % 200;
            SCOPED_TRACE("after entry " + std::to_string(from));
            ASSERT_TRUE(tree.ReadEntryHeads(0, keys[from], most, batch, count));
            const size_t expected = std::min(most, stepped.size() - from - 1);
            ASSERT_EQ(batch.size(), expected);
            for (size_t k = 0; k < batch.size(); ++k) {
                EXPECT_EQ(KeyBytes(batch[k].mEntry), stepped[from + 1 + k].first) << k;
                EXPECT_EQ(batch[k].mFirst, stepped[from + 1 + k].second) << k;
            }
        }
    }
}

// The stored forms of several fields made in one walk of a record's entries are those of
// a walk for each field alone: records of random keys (fields' values, their repetitions,
// keys of two sub-keys, keys of other bytes, serial numbers of every length) and values
// (empty, short, too long to be kept whole), for random lists of fields in any order and
// repeated, among them fields absent from the record and one that is not a serial number
// alone.
TEST_F(IndexTrees, StoredFormsMadeInOneWalkAreThoseOfAWalkForEachField) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays it)");
    std::mt19937 rng(seed);
    const uint64_t serials[] = {1, 2, 3, 5, 127, 128, 129, 255, 300, 16383, 16384, 70000, 1u << 21, 1u << 24};
    auto serial = [&] { return HBSerialKey<5>(serials[rng() % std::size(serials)]); };
    auto key = [&] {
        HBKey<255> out{std::in_place, 0};
        switch (rng() % 6) {
        case 0:
        case 1: out = serial(); break;
        case 2: DBFieldSpec(Table(), serial(), short(2 + rng() % 300)).GetFieldRepetitionKey(out); break;
        case 3: out.Concat(serial(), HBSerialKey<5>(uint64_t(1 + rng() % 9))); break;
        case 4: {  // a sub-key of other bytes
            unsigned char raw[8];
            const unsigned n = 1 + rng() % 6;
            raw[0] = static_cast<unsigned char>(n + 1);
            raw[1] = static_cast<unsigned char>(n);
            for (unsigned i = 0; i < n; ++i) raw[2 + i] = static_cast<unsigned char>(rng());
            out = raw;
            break;
        }
        default: {  // a serial number with bytes after it in the same sub-key
            DBFieldSpec(Table(), serial(), 2).GetFieldRepetitionKey(out);
            const unsigned char extra = static_cast<unsigned char>(rng());
            unsigned char raw[255];
            std::memcpy(raw, out.Bytes(), out.Length() + 1u);
            raw[raw[0] + 1] = extra;
            ++raw[0];
            ++raw[1];
            out = raw;
            break;
        }
        }
        return out;
    };
    const unsigned char notSerial[] = {3, 2, 0x05, 0x07};  // a serial number with a byte after it

    HBPosition root;
    ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
    Path itemsPath{std::in_place, 0};
    itemsPath.Concat(OtherTable(), KItems);
    size_t compared = 0, partial = 0;
    for (uint64_t id = 1; id <= 400; ++id) {
        {
            HBPosition record = RecordPos(id, true);
            for (int n = int(rng() % 10); n > 0; --n) {
                const uint32_t size = rng() % 5 == 0 ? 250 + rng() % 20 : rng() % 12;
                const std::string value(size, char('a' + rng() % 26));
                ASSERT_TRUE(record.Put(key(), value.data(), size));
            }
        }
        HBPosition records(root, itemsPath);
        DBRecordEntries entries;
        if (!entries.Read(records, Rid(id))) continue;
        std::vector<HBSerialKey<5>> fields;
        for (int n = 1 + int(rng() % 5); n > 0; --n) fields.push_back(serial());
        if (rng() % 2) fields.push_back(fields[rng() % fields.size()]);
        if (rng() % 4 == 0) {
            HBSerialKey<5> odd;
            odd = notSerial;
            fields.push_back(odd);
        }
        DBStoredForms forms;
        forms.SetFields(fields);
        forms.Make(entries);
        for (size_t f = 0; f < fields.size(); ++f) {
            SCOPED_TRACE("record " + std::to_string(id) + " field " + KeyBytes(fields[f]));
            std::string alone;
            const bool whole = DBStoredForms::MakeOne(entries, fields[f], alone);
            const std::string* made = forms.Form(f);
            ASSERT_EQ(whole, made != nullptr);
            if (made) {
                EXPECT_EQ(*made, alone);
            }
            compared += whole && !alone.empty();
            partial += !whole;
        }
    }
    // The random records held both kinds of field.
    EXPECT_GT(compared, 100u);
    EXPECT_GT(partial, 10u);
}

TEST_F(IndexTrees, ValueChangesTouchOnlyTheDifference) {
    BuildEmpty();
    // Entries named by the text whose key they are.
    const International& english = *Locale::FixedInternationals(Locale::kEnglish);
    auto word = [&](const std::u16string& text) {
        const TextBuffer buffer = Buffer(text);
        TextIterator it(buffer, english);
        it.GetNextValue();
        it.GetNextWord();
        HBKey<255> key{std::in_place, 0};
        DBMetaTree::MakeSortIndexKey(key, it, kDBText, &english, DBMetaTree::kWordKey, false, 0);
        return KeyBytes(key);
    };
    const std::u16string none[kColumns] = {u"", u"", u""};
    const std::u16string redBlue[kColumns] = {u"red blue", u"", u""};
    const std::u16string blueGreen[kColumns] = {u"blue green", u"", u""};
    Insert(1, redBlue);
    Insert(2, none);
    const std::string blueKey = word(u"blue");
    Update(1, blueGreen);
    const Entries words = Stored(kText, DBIndexTree::kWordIndex);
    EXPECT_EQ(words, (Entries{{blueKey, {1}}, {word(u"green"), {1}}}));
    // An empty record has the null entry of the value kind and nothing else.
    const Entries values = Stored(kText, DBIndexTree::kValueIndex);
    EXPECT_EQ(values.at(KeyBytes(DBMetaTree::KNullEntry)), (std::set<uint64_t>{2}));
    for (int c = 0; c < kColumns; ++c) ExpectAgrees(c, "red blue to blue green");

    // The same word twice is one posting.
    const std::u16string twice[kColumns] = {u"red red", u"", u""};
    Insert(3, twice);
    long long postings = 0, entries = 0;
    Set(kText)->GetIndexTree()->GetCounts(DBIndexTree::kWordIndex, postings, entries);
    EXPECT_EQ(postings, 3);
    EXPECT_EQ(entries, 3);
    ExpectAgrees(kText, "twice");
}

TEST_F(IndexTrees, ARewrittenValueMovesNothingAndAChangedRepetitionMovesItsEntries) {
    BuildEmpty();
    const International& english = *Locale::FixedInternationals(Locale::kEnglish);
    auto word = [&](const std::u16string& text) {
        const TextBuffer buffer = Buffer(text);
        TextIterator it(buffer, english);
        it.GetNextValue();
        it.GetNextWord();
        HBKey<255> key{std::in_place, 0};
        DBMetaTree::MakeSortIndexKey(key, it, kDBText, &english, DBMetaTree::kWordKey, false, 0);
        return KeyBytes(key);
    };
    // The text's value at a repetition of record 1, in its earlier copy or in the record.
    auto put = [&](bool old, int repetition, const std::u16string& text) {
        HBPosition record = RecordPos(1, old);
        HBKey<HBAbstractKey::kMaxLength> key;
        DBFieldSpec(Table(), mFields[kText], repetition).GetFieldRepetitionKey(key);
        if (text.empty()) {
            record.Delete(key);
            return;
        }
        DBData value;
        ASSERT_EQ(0, int(value.SetAsText(Utf8(text), mUser->GetLocale(), kDBText)));
        ASSERT_EQ(0, int(value.Save(*mUser, record, key, kDBText, Table())));
    };
    auto update = [&] {
        HBPosition before = RecordPos(1, true), after = RecordPos(1);
        Set(kText)->IndexUpdate(before, after, Rid(1), nullptr);
    };
    const std::u16string red[kColumns] = {u"red", u"", u""};
    Insert(1, red);
    const std::string redKey = word(u"red"), blueKey = word(u"blue"), greenKey = word(u"green");

    // The same value written again keeps the entries, their counts and the count record.
    Update(1, red);
    EXPECT_EQ(Stored(kText, DBIndexTree::kWordIndex), (Entries{{redKey, {1}}}));
    ExpectAgrees(kText, "rewritten");

    // The first repetition the same, the second new, changed, the same, then gone: the
    // entries follow the second alone.
    const struct {
        const char16_t* before;
        const char16_t* after;
        Entries words;
    } cases[] = {
        {u"", u"blue", {{redKey, {1}}, {blueKey, {1}}}},
        {u"blue", u"green", {{redKey, {1}}, {greenKey, {1}}}},
        {u"green", u"green", {{redKey, {1}}, {greenKey, {1}}}},
        {u"green", u"", {{redKey, {1}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8(c.before) + " to " + Utf8(c.after));
        put(true, 1, u"red");
        put(true, 2, c.before);
        put(false, 2, c.after);
        update();
        EXPECT_EQ(Stored(kText, DBIndexTree::kWordIndex), c.words);
        long long postings = 0, entries = 0;
        Set(kText)->GetIndexTree()->GetCounts(DBIndexTree::kWordIndex, postings, entries);
        EXPECT_EQ(entries, (long long)c.words.size());
        EXPECT_EQ(CountRecord(kText, DBIndexTree::kWordIndex), std::make_pair(postings, entries));
    }
}

TEST_F(IndexTrees, CutKeysAndIncompleteTimestampsGetTheirSpecialEntries) {
    BuildEmpty();
    const std::u16string values[kColumns] = {std::u16string(300, u'q'), u"", u"3/15/2024"};
    Insert(1, values);
    const Entries text = Stored(kText, DBIndexTree::kValueIndex);
    ASSERT_EQ(text.size(), 2u);
    EXPECT_EQ(text.count(KeyBytes(DBMetaTree::KTooLongEntry)), 1u);
    const Entries stamp = Stored(kStamp, DBIndexTree::kValueIndex);
    ASSERT_EQ(stamp.size(), 2u);
    EXPECT_EQ(stamp.count(KeyBytes(DBMetaTree::KInvalidEntry)), 1u);
    // The entry past KEnd is counted in neither count; the invalid entry is a value.
    long long postings = 0, entries = 0;
    Set(kText)->GetIndexTree()->GetCounts(DBIndexTree::kValueIndex, postings, entries);
    EXPECT_EQ(std::make_pair(postings, entries), std::make_pair(1LL, 1LL));
    Set(kStamp)->GetIndexTree()->GetCounts(DBIndexTree::kValueIndex, postings, entries);
    EXPECT_EQ(std::make_pair(postings, entries), std::make_pair(2LL, 2LL));
    for (int c = 0; c < kColumns; ++c) ExpectAgrees(c, "special");
    Remove(1);
    EXPECT_TRUE(Stored(kText, DBIndexTree::kValueIndex).empty());
    for (int c = 0; c < kColumns; ++c) ExpectAgrees(c, "removed");
}

TEST_F(IndexTrees, DamagedOrMissingCountRecordsAreCountedAgain) {
    BuildEmpty();
    for (uint64_t id = 1; id <= 3; ++id) {
        const std::u16string values[kColumns] = {id == 3 ? u"red" : u"red blue", u"", u""};
        Insert(id, values);
    }
    DropSets();
    struct Case {
        const char* what;
        std::string record;  // "" deletes it
    };
    const Case cases[] = {
        {"short", std::string(15, '\0')},
        {"long", std::string(17, '\0')},
        {"negative", std::string(8, '\xFF') + std::string(8, '\0')},
        {"missing", ""},
    };
    for (const Case& c : cases) {
        HBPosition node = IndexNode(kText);
        if (c.record.empty())
            node.Delete(DBIndexTree::CountKey(DBIndexTree::kWordIndex));
        else
            node.Put(DBIndexTree::CountKey(DBIndexTree::kWordIndex), c.record.data(), uint32_t(c.record.size()));
        ExpectAgrees(kText, c.what);
        EXPECT_EQ(CountRecord(kText, DBIndexTree::kWordIndex), std::make_pair(5LL, 2LL)) << c.what;
        DropSets();
    }
}

// The entries directly below a node: key, kind (value or node) and value bytes.
using RawEntries = std::vector<std::tuple<std::string, int, std::string>>;

RawEntries RawBelow(HBPosition& node) {
    RawEntries out;
    node.GetBegin();
    HBKey<HBAbstractKey::kMaxLength> key;
    unsigned char bytes[DBBitmap::kBlockBytes + 64];
    uint32_t size = 0;
    for (int found; (found = node.GetNext(key, bytes, size, sizeof bytes)) != HBPosition::kNoEntry;)
        out.emplace_back(KeyBytes(key), found,
                         found == HBPosition::kValue ? std::string(reinterpret_cast<const char*>(bytes), size) : "");
    return out;
}

// Gathered changes over lists that hold stray entries beside their ids (keys that are no
// ids, runs of zero words, overlapping runs, a node or a run longer than a block at a
// block's first id, ids of untouched blocks): each list ends as block-by-block upkeep
// leaves a copy of it, each touched block read with Load, changed and written with Store,
// and goes only when no block of it holds an id.
TEST_F(IndexTrees, GatheredChangesOverStrayEntriesLeaveWhatBlockByBlockUpkeepLeaves) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays it)");
    std::mt19937 rng(seed);
    auto pick = [&](size_t n) { return size_t(rng() % n); };
    std::vector<uint64_t> ids = {1, 2, 3};
    for (uint64_t edge : {DBBitmap::kBlockIds, 2 * DBBitmap::kBlockIds})
        for (uint64_t id = edge - 3; id <= edge + 3; ++id) ids.push_back(id);
    auto number = [&] { return pick(6) == 0 ? std::u16string() : std::u16string(1, char16_t(u'1' + pick(4))); };
    BuildEmpty();
    for (uint64_t id : ids) {
        const std::u16string values[kColumns] = {u"", number(), u""};
        Insert(id, values);
    }
    const HBSerialKey<9> refKey(999999);
    HBPosition root;
    ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
    auto keyOf = [](const std::string& bytes) {
        HBKey<255> key{std::in_place, 0};
        key = reinterpret_cast<const unsigned char*>(bytes.data());
        return key;
    };
    const DBLockUser holder(*mUser, 0);
    int strays = 0, emptied = 0;
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        HBPosition node = IndexNode(kNumber), bin;
        ASSERT_TRUE(node.IsValid() && bin.GetAnchor(node, DBIndexTree::KindKey(0)));
        Entries before[DBIndexTree::kKinds];
        Expected(kNumber, before);
        // Strays into some lists, at random blocks of the ids' range.
        for (const auto& [entry, held] : before[0]) {
            HBPosition list;
            ASSERT_TRUE(list.GetAnchor(bin, keyOf(entry)));
            for (size_t n = pick(3); n > 0; --n, ++strays) {
                const uint64_t block = DBBitmap::BlockOf(ids[pick(ids.size())]);
                const uint64_t at = block + 32 * pick(DBBitmap::kWords);
                unsigned char run[DBBitmap::kBlockBytes + 8] = {};
                switch (pick(6)) {
                    case 0: {  // a key that is no id
                        HBKey<HBAbstractKey::kMaxLength> odd{std::in_place, 0};
                        const HBSerialKey<9> near(at + 1);
                        unsigned char raw[16];
                        std::memcpy(raw, near.Bytes(), near.Length() + 1u);
                        raw[raw[0] + 1] = 0x7F;
                        ++raw[0];
                        ++raw[1];
                        odd = raw;
                        uint64_t id;
                        ASSERT_FALSE(DBBitmap::EntryValue(odd, id));
                        ASSERT_TRUE(list.Put(odd, "x", 1));
                        break;
                    }
                    case 1:  // a run of zero words
                        ASSERT_TRUE(list.Put(HBSerialKey<9>(at), run, 4 * uint32_t(1 + pick(3))));
                        break;
                    case 2:  // a run over whatever is there
                        for (int b = 0; b < 8; ++b) run[b] = static_cast<unsigned char>(rng());
                        ASSERT_TRUE(list.Put(HBSerialKey<9>(at), run, 8));
                        break;
                    case 3:  // a single id
                        ASSERT_TRUE(list.Put(HBSerialKey<9>(std::max<uint64_t>(1, at + pick(32))), nullptr, 0));
                        break;
                    case 4: {  // a node at the block's first id
                        if (list.Get(HBSerialKey<9>(block)) != HBPosition::kNoEntry) break;
                        HBPosition below;
                        (void)below.SetAnchor(list, HBSerialKey<9>(block));
                        ASSERT_TRUE(below.IsValid() && below.Put(HBSerialKey<9>(1), "x", 1));
                        break;
                    }
                    default:  // more than a whole block at its first id
                        run[3] = 0x0F;
                        ASSERT_TRUE(list.Put(HBSerialKey<9>(block), run, DBBitmap::kBlockBytes + 4));
                        break;
                }
            }
        }
        // Some records change their numbers; the index changes are gathered and applied.
        DBIndexChanges changes;
        for (uint64_t id : ids) {
            if (pick(2) != 0) continue;
            std::u16string old[kColumns], next[kColumns];
            for (int c = 0; c < kColumns; ++c) old[c] = next[c] = mValues[id][c];
            next[kNumber] = number();
            Write(id, old, true);
            Write(id, next);
            HBPosition was = RecordPos(id, true), is = RecordPos(id);
            Set(kNumber)->GatherUpdate(was, is, Rid(id), changes);
        }
        Entries after[DBIndexTree::kKinds];
        Expected(kNumber, after);
        // What block-by-block upkeep makes of a copy of each list the changes touch.
        std::map<std::string, RawEntries> expected;
        std::set<std::string> gone;
        std::set<std::string> keys;
        for (const auto& [entry, held] : before[0]) keys.insert(entry);
        for (const auto& [entry, held] : after[0]) keys.insert(entry);
        for (const std::string& entry : keys) {
            const std::set<uint64_t> was = before[0].count(entry) ? before[0].at(entry) : std::set<uint64_t>();
            const std::set<uint64_t> is = after[0].count(entry) ? after[0].at(entry) : std::set<uint64_t>();
            if (was == is) continue;
            (void)root.Delete(refKey);
            const bool existed = bin.Get(keyOf(entry)) == HBPosition::kNode;
            if (existed) {
                ASSERT_NE(0, root.CopyFrom(bin, keyOf(entry), refKey, 0, nullptr));
            }
            HBPosition copy;
            (void)copy.SetAnchor(root, refKey);
            ASSERT_TRUE(copy.IsValid());
            std::map<uint64_t, DBBitmap> blocks;
            std::set<uint64_t> changed;  // blocks a change went into
            bool removes = false;
            for (uint64_t id : ids) {
                const bool out = was.count(id) && !is.count(id), in = !was.count(id) && is.count(id);
                if (!out && !in) continue;
                removes = removes || out;
                const uint64_t first = DBBitmap::BlockOf(id);
                if (!blocks.count(first)) {
                    DBBitmap& block = blocks[first];
                    if (!existed || !block.Load(copy, first)) block.Empty(first);
                }
                DBBitmap& block = blocks.at(first);
                if ((out && block.Clear(id)) || (in && block.Set(id))) changed.insert(first);
            }
            bool empty = removes;
            for (const auto& [first, block] : blocks) empty = empty && block.IsEmpty();
            for (uint64_t first = 0; empty && first <= 2 * DBBitmap::kBlockIds; first += DBBitmap::kBlockIds) {
                DBBitmap other;
                if (!blocks.count(first) && other.Load(copy, first) && !other.IsEmpty()) empty = false;
            }
            if (empty) {
                gone.insert(entry);
                ++emptied;
                continue;
            }
            for (auto& [first, block] : blocks)
                if (changed.count(first)) block.Store(copy, !existed);
            expected[entry] = RawBelow(copy);
        }
        (void)root.Delete(refKey);
        Set(kNumber)->ApplyChanges(changes, holder);
        for (const auto& [entry, raw] : expected) {
            HBPosition list;
            ASSERT_TRUE(list.GetAnchor(bin, keyOf(entry))) << "entry " << entry.size();
            EXPECT_EQ(RawBelow(list), raw);
        }
        for (const std::string& entry : gone) EXPECT_EQ(HBPosition::kNoEntry, bin.Get(keyOf(entry)));
        if (HasFailure()) return;
    }
    EXPECT_GT(strays, 10);
    EXPECT_EQ(0, HBChecker::VerifyAllPages(mStorage.get(), nullptr));
    std::printf("seed %u: %d strays, %d lists emptied\n", seed, strays, emptied);
}

// Commits of many records at once over more than a thousand entries spread across many
// index pages: each commit's gathered changes, applied entry after entry in key order
// (each reached from the one before), leave the index a brute-force index of the records
// holds, and every page sound.
TEST_F(IndexTrees, CommitsOverManyEntriesAcrossPagesAgreeWithABruteForceIndex) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays it)");
    std::mt19937 rng(seed);
    auto pick = [&](size_t n) { return size_t(rng() % n); };
    auto word = [&] { return u"w" + std::u16string(1, char16_t(u'a' + pick(26))) + ToU16(std::to_string(pick(1200))); };
    auto values = [&](std::u16string (&out)[kColumns]) {
        out[kText] = pick(8) == 0 ? std::u16string() : word() + (pick(3) == 0 ? u" " + word() : u"");
        out[kNumber] = pick(8) == 0 ? std::u16string() : ToU16(std::to_string(pick(6000)));
        out[kStamp] = u"";
    };
    BuildEmpty();
    const DBLockUser holder(*mUser, 0);
    uint64_t next = 1;
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        DBIndexChanges changes[kColumns];
        std::set<uint64_t> touched;
        std::vector<uint64_t> dropped;
        const int records = round < 3 ? 600 : 150;
        for (int n = 0; n < records; ++n) {
            const size_t what = mValues.size() < 50 || round < 3 ? 0 : pick(3);
            if (what == 0) {  // made
                std::u16string made[kColumns];
                values(made);
                const uint64_t id = next++;
                Write(id, made);
                touched.insert(id);
                HBPosition record = RecordPos(id);
                for (int c = 0; c < kColumns; ++c) Set(c)->GatherAddOrRemove(record, Rid(id), true, changes[c]);
                continue;
            }
            auto it = mValues.begin();
            std::advance(it, pick(mValues.size()));
            const uint64_t id = it->first;
            if (!touched.insert(id).second) continue;  // a commit holds a record once
            if (what == 1) {  // changed
                std::u16string old[kColumns], is[kColumns];
                for (int c = 0; c < kColumns; ++c) old[c] = mValues[id][c];
                values(is);
                Write(id, old, true);
                Write(id, is);
                HBPosition was = RecordPos(id, true), now = RecordPos(id);
                for (int c = 0; c < kColumns; ++c) Set(c)->GatherUpdate(was, now, Rid(id), changes[c]);
            } else {  // dropped
                HBPosition record = RecordPos(id);
                for (int c = 0; c < kColumns; ++c) Set(c)->GatherAddOrRemove(record, Rid(id), false, changes[c]);
                dropped.push_back(id);
            }
        }
        for (uint64_t id : dropped) Drop(id);
        for (int c = 0; c < kColumns; ++c) Set(c)->ApplyChanges(changes[c], holder);
        for (int c = 0; c < kColumns; ++c) ExpectAgrees(c, "round " + std::to_string(round));
        ASSERT_EQ(0, HBChecker::VerifyAllPages(mStorage.get(), nullptr));
        if (HasFailure()) return;
    }
    // The run reached the sizes it is about: many entries, over many pages of the index.
    EXPECT_GT(Stored(kNumber, 0).size(), 1000u);
    EXPECT_GT(Stored(kText, 0).size(), 1000u);
}

// The order gathered changes are applied in, against a plain sort of the same changes by
// kind, entry key (as keys compare), record id and place: entries of one sub-key that share
// long beginnings, end early, hold zero and high bytes or are each other's beginnings,
// beside entries of several sub-keys, over kinds and repeated ids; and many changes at once,
// some rounds of them all of entries of one sub-key.
TEST(IndexChangeOrder, AgreesWithASortByKindKeyIdAndPlace) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays it)");
    std::mt19937 rng(seed);
    const unsigned char alphabet[] = {0x00, 0x01, 'a', 'b', 0x7F, 0xFE, 0xFF};
    auto bytes = [&](size_t n) {
        std::string out;
        for (size_t i = 0; i < n; ++i) out += char(alphabet[rng() % sizeof alphabet]);
        return out;
    };
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Some rounds give every entry the same long beginning, some none.
        const std::string shared = round % 3 == 0 ? std::string() : bytes(rng() % 14 + 1);
        DBIndexChanges changes;
        std::vector<std::tuple<int, HBKey<255>, uint64_t>> gathered;
        const bool many = round % 5 == 4;
        const bool single = many && round % 10 == 9;
        const int count = many ? int(rng() % 2000) + 600 : int(rng() % 300) + 1;
        for (int n = 0; n < count; ++n) {
            HBKey<255> key{std::in_place, 0};
            const int parts = !single && rng() % 6 == 0 ? 2 : 1;
            for (int part = 0; part < parts; ++part) {
                std::string sub = (part == 0 && rng() % 4 != 0 ? shared : std::string()) + bytes(rng() % 12);
                if (sub.empty()) sub = bytes(1);
                ASSERT_TRUE(key.Append(reinterpret_cast<const unsigned char*>(sub.data()), int(sub.size())));
            }
            const int kind = int(rng() % 3);
            const uint64_t rid = rng() % 40 + 1;
            changes.Add(uint8_t(kind), key.Bytes(), rid, rng() % 2 == 0);
            gathered.emplace_back(kind, key, rid);
        }
        std::vector<uint32_t> expected(gathered.size());
        for (uint32_t n = 0; n < expected.size(); ++n) expected[n] = n;
        std::sort(expected.begin(), expected.end(), [&](uint32_t a, uint32_t b) {
            const auto& [ka, keyA, ridA] = gathered[a];
            const auto& [kb, keyB, ridB] = gathered[b];
            if (ka != kb) return ka < kb;
            if (const int c = HBAbstractKey::CompareRaw(keyA.Bytes(), keyB.Bytes()); c != 0) return c < 0;
            if (ridA != ridB) return ridA < ridB;
            return a < b;
        });
        EXPECT_EQ(changes.Order(), expected);
        // A change told apart from the one before it is of another kind or entry, and the
        // first always is.
        std::vector<uint8_t> apart;
        EXPECT_EQ(changes.Order(&apart), expected);
        ASSERT_EQ(apart.size(), expected.size());
        for (size_t n = 1; n < apart.size(); ++n) {
            const auto& [ka, keyA, ridA] = gathered[expected[n - 1]];
            const auto& [kb, keyB, ridB] = gathered[expected[n]];
            EXPECT_TRUE(!apart[n] || ka != kb || HBAbstractKey::CompareRaw(keyA.Bytes(), keyB.Bytes()) != 0)
                << "place " << n;
        }
        EXPECT_TRUE(apart.empty() || apart[0]);
        if (HasFailure()) return;
    }
}

// One commit empties every entry of a kind before it adds others (its node goes with the
// last one and comes again with the next), and then empties a kind without adding: the
// indexes agree with the records and the tree stays sound.
TEST_F(IndexTrees, ACommitThatEmptiesAKindBeforeAddingBuildsItsNodeAgain) {
    BuildEmpty();
    const DBLockUser holder(*mUser, 0);
    const std::u16string first[][kColumns] = {{u"apple", u"1", u""}, {u"berry", u"2", u""}};
    for (uint64_t id = 1; id <= 2; ++id) Insert(id, first[id - 1]);
    struct Round {
        const char* what;
        std::u16string values[2][kColumns];
    };
    const Round rounds[] = {
        {"values above the old ones", {{u"yew", u"8", u""}, {u"zest", u"9", u""}}},
        {"values below the old ones", {{u"ash", u"3", u""}, {u"bay", u"4", u""}}},
        {"every value emptied", {{u"", u"", u""}, {u"", u"", u""}}},
        {"values again", {{u"fig", u"6", u""}, {u"fig", u"6", u""}}},
    };
    for (const Round& round : rounds) {
        SCOPED_TRACE(round.what);
        DBIndexChanges changes[kColumns];
        for (uint64_t id = 1; id <= 2; ++id) {
            std::u16string old[kColumns];
            for (int c = 0; c < kColumns; ++c) old[c] = mValues[id][c];
            Write(id, old, true);
            Write(id, round.values[id - 1]);
            HBPosition was = RecordPos(id, true), now = RecordPos(id);
            for (int c = 0; c < kColumns; ++c) Set(c)->GatherUpdate(was, now, Rid(id), changes[c]);
        }
        for (int c = 0; c < kColumns; ++c) Set(c)->ApplyChanges(changes[c], holder);
        for (int c = 0; c < kColumns; ++c) ExpectAgrees(c, round.what);
        ASSERT_EQ(0, HBChecker::VerifyAllPages(mStorage.get(), nullptr));
    }
}

TEST_F(IndexTrees, MaintenanceWithoutTheIndexLockGoesOnAndReleasesNothing) {
    BuildEmpty();
    RefusingLocks locks;
    const std::u16string values[kColumns] = {u"red", u"1", u""};
    Insert(1, values);
    EXPECT_GT(locks.mRefused, 0);
    EXPECT_EQ(locks.mUnlocked, 0);
    for (int c = 0; c < kColumns; ++c) ExpectAgrees(c, "refused");
}


// The kept keys' table against a map, over forms whose hashes are drawn from few values, so
// that searches run past places of other forms: of the same hash, of the same seven bits
// kept beside a place, and of other bits. Forms are kept, found and missed, the table grown
// one place at a time and made room for at once, emptied small and large, and swapped, the
// early asks made on the way (they change nothing found).
TEST(KeptKeysTable, FindsWhatAMapOfTheKeptFormsHolds) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays it)");
    std::mt19937 rng(seed);
    using Kept = DBIndexTree::KeptKeys;
    struct Model {
        std::map<std::string, std::string> keys;
    };
    // A form's hash: some of few low halves, so that forms share their start and their seven bits.
    std::map<std::string, size_t> hashOf;
    auto hash = [&](const std::string& form) {
        auto [it, made] = hashOf.try_emplace(form, 0);
        if (made) {
            const unsigned pick = rng() % 8;
            const uint32_t low = pick == 0   ? uint32_t(rng() % 4)
                                 : pick == 1 ? uint32_t(rng() % 2048) << 21 | (rng() % 64)
                                             : uint32_t(rng());
            it->second = size_t(rng()) << 32 | low;
        }
        return it->second;
    };
    auto form = [&] {
        std::string f(1 + rng() % 12, '\0');
        for (char& c : f) c = char('a' + rng() % 4);
        return f;
    };
    Kept a, b;
    Model ma, mb;
    auto expectAgrees = [&](const Kept& kept, const Model& model, const std::string& f) {
        uint32_t length = 0;
        const char* found = kept.Find(f, hash(f), length);
        const auto it = model.keys.find(f);
        if (it == model.keys.end()) {
            EXPECT_EQ(found, nullptr) << f;
        } else {
            ASSERT_NE(found, nullptr) << f;
            EXPECT_EQ(std::string(found, length), it->second) << f;
        }
    };
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int steps = round % 3 == 0 ? 3000 : 400;
        for (int step = 0; step < steps; ++step) {
            const std::string f = form();
            a.Prefetch(hash(f));
            uint32_t length = 0;
            if (!a.Find(f, hash(f), length)) {
                ASSERT_EQ(ma.keys.count(f), 0u) << f;
                const std::string keys = f.size() % 5 == 0 ? std::string() : std::string(1 + rng() % 40, char(rng()));
                if (step % 997 == 0) a.Reserve(a.Count() * 3 + 10, a.Bytes() * 3);
                a.Add(f, hash(f), keys);
                ma.keys[f] = keys;
            }
            expectAgrees(a, ma, f);
            if (step % 50 == 0) expectAgrees(a, ma, form());
        }
        EXPECT_EQ(a.Count(), ma.keys.size());
        for (const auto& [f, keys] : ma.keys) expectAgrees(a, ma, f);
        // The commit's kept keys become the earlier ones; the earlier ones, emptied, are
        // kept into next.
        b.Clear();
        mb = Model();
        a.Swap(b);
        std::swap(ma, mb);
        for (const auto& [f, keys] : mb.keys) expectAgrees(b, mb, f);
        for (int n = 0; n < 100; ++n) expectAgrees(a, ma, form());
    }
}

}  // namespace
}  // namespace Quarn::IndexTest
