// Value lists: stored definitions read byte by byte, the lazy load, custom text inside the
// edit cycle, the access and name rules, recovery of a name, and lists of other files
// followed through real files of one session.

#include "DBEngine/ValueLists/DBValueList.h"

#include <gtest/gtest.h>

#include <string>

#include "DBEngine/Catalogs/DBMemberName.h"
#include "DBEngine/Sessions/DBRecoverInfo.h"
#include "DBEngine/ValueLists/tests/ValueListTestSupport.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Runtime/Task.h"
#include "Support/Text/Text.h"

namespace Quarn::ValueListTest {
namespace {

std::string Bin(std::initializer_list<int> bytes) {
    std::string out;
    for (int b : bytes) out.push_back(char(b));
    return out;
}

std::string TextOf(const Text& text) {
    std::string out;
    const TextBuffer& buffer = text.GetTextBuffer();
    for (unsigned long i = 0; i < buffer.GetLength(); ++i) out.push_back(char(buffer.GetChar(i)));
    return out;
}

uint64_t SerialOf(const HBAbstractKey& key) { return key == KUnknown ? 0 : key.GetSerialKeyValue(); }

// ---- definitions ----

// The field list of the golden bytes: options 0x0001, first field (table 5, field 7,
// repetition 1), no second field, start table 5, a one-space separator (its SCSU byte
// exclusive-or 0x5A), no sort order.
const std::string kGoldenFieldList = Bin({0x01, 0x00, 0x01, 0x02, 0x01, 0x05, 0x02, 0x01, 0x07, 0x00, 0x01, 0x02,
                                          0x01, 0x00, 0x02, 0x01, 0x00, 0x00, 0x01, 0x02, 0x01, 0x05, 0x02, 0x01,
                                          0x00, 0x02, 0x01, 0x00}) +
                                     Bin({0x01, 0x7A, 0x00, 0x00, 0x00, 0x00});

struct Expected {
    uint8_t type;
    uint16_t options;
    uint64_t table, field, table2, field2, start, file, list;
    short repetition2;
    const char* separator;
};

void ExpectDefinition(const DBValueList::Definition& d, const Expected& e) {
    EXPECT_EQ(d.mValueListType, e.type);
    EXPECT_EQ(d.mOptionSet, e.options);
    EXPECT_EQ(SerialOf(d.mPrimaryFieldSpec.GetTableKey()), e.table);
    EXPECT_EQ(SerialOf(d.mPrimaryFieldSpec.GetFieldKey()), e.field);
    EXPECT_EQ(d.mPrimaryFieldSpec.GetRepetition(), 1);
    EXPECT_EQ(SerialOf(d.mSecondaryFieldSpec.GetTableKey()), e.table2);
    EXPECT_EQ(SerialOf(d.mSecondaryFieldSpec.GetFieldKey()), e.field2);
    EXPECT_EQ(d.mSecondaryFieldSpec.GetRepetition(), e.repetition2);
    EXPECT_EQ(SerialOf(d.mStartTable), e.start);
    EXPECT_EQ(SerialOf(d.mValueListFile), e.file);
    EXPECT_EQ(SerialOf(d.mValueListKey), e.list);
    EXPECT_EQ(Std(d.mSeparator), e.separator);
    EXPECT_TRUE(d.mSortSpec.mVector.empty());
}

TEST_F(ValueListFiles, StoredDefinitionsReadFieldByField) {
    OpenFile& open = MakeFile("Lists.qx7");
    const Expected defaults{0, 0, 0, 0, 0, 0, 0, 0, 0, 1, " "};
    DefinitionBytes second;
    second.type = 1;
    second.options = 0x0006;
    second.table = 5, second.field = 7, second.table2 = 5, second.field2 = 8, second.repetition2 = 2;
    second.separator = ", ";
    DefinitionBytes other;
    other.type = 2, other.file = 3, other.list = 4;
    const std::string toField5 = kGoldenFieldList.substr(0, 11);
    const std::string toField8 = kGoldenFieldList.substr(0, 19);
    const struct {
        const char* what;
        std::string bytes;  // empty: no KType
        Expected expected;
    } cases[] = {
        {"no definition: the default custom list", "", defaults},
        {"golden field list", kGoldenFieldList, {1, 1, 5, 7, 0, 0, 5, 0, 0, 1, " "}},
        {"second field, options 0x0006", second.Bytes(), {1, 6, 5, 7, 5, 8, 0, 0, 0, 2, ", "}},
        {"list of another file", other.Bytes(), {2, 0, 0, 0, 0, 0, 0, 3, 4, 1, " "}},
        {"first table key of 6 bytes", Bin({1, 0, 1, 6, 1, 2, 3, 4, 5, 6}) + kGoldenFieldList.substr(6), defaults},
        {"start table of 6 bytes", kGoldenFieldList.substr(0, 19) + Bin({6, 5, 1, 2, 3, 4, 5}) +
                                       kGoldenFieldList.substr(22),
         defaults},
        {"file key of 8 bytes", kGoldenFieldList.substr(0, 22) + Bin({8, 7, 1, 2, 3, 4, 5, 6, 7}) +
                                    kGoldenFieldList.substr(25),
         defaults},
        {"cut after the first field spec", toField5, defaults},
        {"cut after the second field spec: the rest keeps its defaults", toField8, {1, 1, 5, 7, 0, 0, 0, 0, 0, 1, " "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const HBSerialKey<7> key = AddList(*open.user, c.what, c.bytes);
        const DBValueList list(*open.user, key);
        ExpectDefinition(list.GetValueListDef(), c.expected);
        EXPECT_EQ(list.GetType(), c.expected.type);
    }
}

TEST_F(ValueListFiles, TheDefinitionIsReadOnceUntilItsCacheIsCleared) {
    OpenFile& open = MakeFile("Lists.qx7");
    const HBSerialKey<7> key = AddList(*open.user, "Cities", kGoldenFieldList);
    DBValueList list(*open.user, key);
    EXPECT_EQ(list.GetType(), DBValueList::kFieldValues);
    // Changed in the file behind the member's back: the member keeps what it read ...
    {
        Path path = CatalogTest::MakePath({&KValueLists, &KItems, &key});
        HBPosition node(open.storage.get(), path);
        ASSERT_TRUE(node.Put(KType, "\x02", 1));
        node.Disassociate();
    }
    EXPECT_EQ(list.GetType(), DBValueList::kFieldValues);
    // ... a copy reads again and finds the stub a failed read (the default custom list) ...
    const DBValueList copy(list);
    EXPECT_EQ(copy.GetType(), DBValueList::kCustomValues);
    EXPECT_EQ(Std(copy.GetSeparator()), " ");
    // ... and so does the member once its cache is cleared.
    list.ClearCachedData();
    EXPECT_EQ(list.GetType(), DBValueList::kCustomValues);
}

TEST_F(ValueListFiles, SecondFieldAsTheMaskAsks) {
    OpenFile& open = MakeFile("Lists.qx7");
    DefinitionBytes none, plain, bySecond;
    none.type = plain.type = bySecond.type = 1;
    plain.table2 = bySecond.table2 = 5, plain.field2 = bySecond.field2 = 8;
    bySecond.options = 0x0002;
    const struct {
        const char* name;
        std::string bytes;
        bool mask0, mask2;
    } cases[] = {
        {"none", none.Bytes(), false, false},
        {"plain", plain.Bytes(), true, false},
        {"ordered by the second", bySecond.Bytes(), true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DBValueList list(*open.user, AddList(*open.user, c.name, c.bytes));
        EXPECT_EQ(DBValueList::HasSecondaryField(list, 0), c.mask0);
        EXPECT_EQ(DBValueList::HasSecondaryField(list, DBValueList::kSortBySecond), c.mask2);
    }
}

// ---- custom text ----

TEST_F(ValueListFiles, CustomTextIsWrittenOnlyWhileOpenAndKeptByCommit) {
    OpenFile& open = MakeFile("Lists.qx7");
    const HBSerialKey<7> key = AddList(*open.user, "Sizes", "");
    Text read;
    {
        DBValueList list(*open.user, key);
        EXPECT_FALSE(list.GetCustomListData(read));  // no text stored yet
        // Not open: nothing is written.
        list.SetCustomListData(Text(U("S\rM\rL")));
        EXPECT_FALSE(list.GetCustomListData(read));

        ASSERT_EQ(list.OpenCustomListEdit(), 0);
        list.SetCustomListData(Text(U("S\rM\rL")));
        ASSERT_TRUE(list.GetCustomListData(read));
        EXPECT_EQ(TextOf(read), "S\rM\rL");
        ASSERT_EQ(list.Commit(true, nullptr), 0);

        ASSERT_EQ(list.Open(), 0);
        list.SetCustomListData(Text(U("XL")));
        list.Abort();
        ASSERT_TRUE(list.GetCustomListData(read));
        EXPECT_EQ(TextOf(read), "S\rM\rL");
        EXPECT_TRUE(list.IsCustomList());
    }
    Reopen(open);
    const DBValueList list(*open.user, key);
    Text again;
    ASSERT_TRUE(list.GetCustomListData(again));
    EXPECT_EQ(TextOf(again), "S\rM\rL");
}

// ---- access and names ----

TEST_F(ValueListAccess, OpeningEditingAndDeletingFollowTheListsLevel) {
    OpenFile& open = MakeFile("Lists.qx7");
    const HBSerialKey<7> none = AddList(*open.user, "None", "");
    const HBSerialKey<7> custom = AddList(*open.user, "Custom", "");
    const HBSerialKey<7> full = AddList(*open.user, "Full", "");
    Restrict(open, 0, {{none, 1}, {custom, 2}, {full, 3}});
    const struct {
        HBSerialKey<7> key;
        int open, edit, remove;
    } cases[] = {
        {none, 9, 9, 9},
        {custom, 9, 0, 9},
        {full, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key.GetSerialKeyValue());
        DBValueList list(*open.user, c.key);
        EXPECT_EQ(int(list.Open()), c.open);
        list.Abort();
        EXPECT_EQ(int(list.OpenCustomListEdit()), c.edit);
        list.Abort();
        EXPECT_EQ(int(list.Delete(nullptr)), c.remove);
    }
    // Without the option bit no list is made or copied; the level of the new key does
    // not matter.
    DBValueList fresh(*open.user, KUnknown);
    EXPECT_EQ(int(fresh.Create(nullptr)), 9);
    DBValueList source(*open.user, custom);
    DBValueList copy(*open.user, KUnknown);
    EXPECT_EQ(int(copy.Duplicate(source)), 9);
}

TEST_F(ValueListAccess, TheOptionBitAllowsNewListsAndGlobalAccessPassesAll) {
    OpenFile& open = MakeFile("Lists.qx7");
    const HBSerialKey<7> hidden = AddList(*open.user, "Hidden", "");
    Restrict(open, DBValueList::kNewValueListsOption, {{hidden, 1}});
    {
        DBValueList fresh(*open.user, KUnknown);
        EXPECT_EQ(int(fresh.Create(nullptr)), 0);
        fresh.Abort();
        DBValueList source(*open.user, hidden);
        DBValueList copy(*open.user, KUnknown);
        EXPECT_EQ(int(copy.Duplicate(source)), 0);
        copy.Abort();
        EXPECT_EQ(open.user->GetValueListCatalog()->GetValueListAccess(hidden), 1);
    }
    open.user->mSet = nullptr;
    DBValueList list(*open.user, hidden);
    EXPECT_EQ(open.user->GetValueListCatalog()->GetValueListAccess(hidden), 3);
    EXPECT_EQ(int(list.Open()), 0);
    list.Abort();
    EXPECT_EQ(int(list.OpenCustomListEdit()), 0);
    list.Abort();
    EXPECT_EQ(int(list.Delete(nullptr)), 0);
}

TEST_F(ValueListFiles, NamesWarnOfSpacesAndRefuseTakenNames) {
    OpenFile& open = MakeFile("Lists.qx7");
    AddList(*open.user, "Colours", "");
    const DBValueList list(*open.user, AddList(*open.user, "Sizes", ""));
    const struct {
        const char* name;
        int expected;
    } cases[] = {
        {"Shapes", 0},
        {"Sizes", 0},  // its own name
        {"Shapes ", DBMemberName::kLeadingTrailingSpaceWarning},
        {" Shapes", DBMemberName::kLeadingTrailingSpaceWarning},
        {"Colours", DBMemberName::kDuplicateName},
        {"colours", DBMemberName::kDuplicateName},  // the name index ignores letter case
        {"", 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(int(list.ValidateName(U(c.name))), c.expected);
    }
}

TEST_F(ValueListFiles, RecoveryGivesADamagedNameOneRepairCountedOnce) {
    OpenFile& open = MakeFile("Lists.qx7");
    const HBSerialKey<7> key = AddList(*open.user, "Sizes", "");
    AddList(*open.user, "Colours", "");
    auto recover = [&] {
        RecoverInfo info;
        Task task(0, 1, 0, 0, nullptr);
        EXPECT_TRUE(open.user->GetValueListCatalog()->Recover(task, 0, info));
        return info.mRepairedCount;
    };
    const uint64_t sound = recover();
    const uint64_t soundAgain = recover();
    EXPECT_EQ(sound, soundAgain);
    {
        Path path = CatalogTest::MakePath({&KValueLists, &KItems, &key});
        HBPosition node(open.storage.get(), path);
        ASSERT_TRUE(node.Delete(KName));
        node.Disassociate();
        open.user->NotifyCatalogChange(KNull, true);
    }
    EXPECT_EQ(recover(), sound + 1);
    const DBValueList list(*open.user, key);
    EXPECT_FALSE(list.GetName().empty());
    EXPECT_EQ(recover(), sound);  // repaired once: nothing left to count
}

// The file's recovery runs the value lists' own when asked (option 0x400), and only then.
TEST_F(ValueListFiles, FileRecoveryRepairsTheValueListsWhenAsked) {
    OpenFile& open = MakeFile("Recovered.qx7");
    const HBSerialKey<7> key = AddList(*open.user, "Sizes", "");
    {
        Path path = CatalogTest::MakePath({&KValueLists, &KItems, &key});
        HBPosition node(open.storage.get(), path);
        ASSERT_TRUE(node.Delete(KName));
        node.Disassociate();
        open.user->NotifyCatalogChange(KNull, true);
    }
    for (uint32_t options : {0u, 0x400u}) {
        SCOPED_TRACE(options);
        RecoverInfo info;
        info.mOptions = options;
        Task task(0, 1, 0, 0, nullptr);
        EXPECT_TRUE(open.user->Recover(task, info));
        open.user->NotifyCatalogChange(KNull, true);
        const DBValueList list(*open.user, key);
        EXPECT_EQ(list.GetName().empty(), options == 0);
        EXPECT_EQ(info.mRepairedCount != 0, options != 0);
    }
}

// ---- lists of other files ----

class ExternalLists : public ValueListFiles {
protected:
    void SetUp() override {
        ValueListFiles::SetUp();
        for (const char* name : {"A.qx7", "B.qx7", "C.qx7"}) MakeFile(name);
    }
    OpenFile& File(int n) { return *mFiles[size_t(n)]; }
    // A list of another file in file `from` pointing at the list `key` of file `to`.
    std::string Points(int from, int to, uint64_t key) {
        DefinitionBytes d;
        d.type = 2;
        const std::string name = "R" + std::to_string(++mReferences);
        d.file = SerialOf(AddReference(*File(from).user, name.c_str(), {PathOf(File(to).name)}));
        d.list = key;
        return d.Bytes();
    }
    // Stores a definition over the list's, committed.
    void Define(int file, const HBSerialKey<7>& key, const std::string& bytes) {
        DBValueList list(*File(file).user, key);
        ASSERT_EQ(list.Open(), 0);
        list.SetMemberData(KType, bytes.data(), bytes.size());
        ASSERT_EQ(list.Commit(true, nullptr), 0);
    }
    Error Resolve(int file, const HBSerialKey<7>& key, const DBFileUser*& user, HBSerialKey<7>& target) {
        const DBValueList list(*File(file).user, key);
        user = nullptr;
        return DBValueList::ResolveExternalValueList(list, user, target);
    }
    int mReferences = 0;
};

TEST_F(ExternalLists, AChainResolvesToTheFirstListThatIsNotOfAnotherFile) {
    DefinitionBytes field;
    field.type = 1, field.table = 5, field.field = 7;
    const HBSerialKey<7> l3 = AddList(*File(2).user, "L3", field.Bytes());
    const HBSerialKey<7> l2 = AddList(*File(1).user, "L2", Points(1, 2, SerialOf(l3)));
    const HBSerialKey<7> l1 = AddList(*File(0).user, "L1", Points(0, 1, SerialOf(l2)));
    const DBFileUser* user = nullptr;
    HBSerialKey<7> target;
    EXPECT_EQ(int(Resolve(0, l1, user, target)), 0);
    EXPECT_EQ(user, File(2).user.Get());
    EXPECT_EQ(SerialOf(target), SerialOf(l3));
    const DBValueList l1List(*File(0).user, l1);
    EXPECT_FALSE(l1List.IsCustomList());
    EXPECT_FALSE(DBValueList::HasSecondaryField(l1List, 0));
    EXPECT_EQ(mSession.mOpens, 0);
}

TEST_F(ExternalLists, LoopsMissingFilesAndMissingListsAreReported) {
    const struct {
        const char* what;
        int expected;
    } cases[] = {
        {"L1 -> L2 -> L1", 8205},
        {"L1 -> L2 -> L3 -> L2", 8205},
        {"L1 -> itself", 8205},
        {"missing reference", 100},
        {"missing list", 108},
        {"middle file cannot be opened", 802},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string what = c.what;
        const HBSerialKey<7> l1 = AddList(*File(0).user, ("L1 " + what).c_str(), "");
        const HBSerialKey<7> l2 = AddList(*File(1).user, ("L2 " + what).c_str(), "");
        const HBSerialKey<7> l3 = AddList(*File(2).user, ("L3 " + what).c_str(), "");
        if (what == "L1 -> L2 -> L1") {
            Define(0, l1, Points(0, 1, SerialOf(l2)));
            Define(1, l2, Points(1, 0, SerialOf(l1)));
        } else if (what == "L1 -> L2 -> L3 -> L2") {
            Define(0, l1, Points(0, 1, SerialOf(l2)));
            Define(1, l2, Points(1, 2, SerialOf(l3)));
            Define(2, l3, Points(2, 1, SerialOf(l2)));
        } else if (what == "L1 -> itself") {
            Define(0, l1, Points(0, 0, SerialOf(l1)));
        } else if (what == "missing reference") {
            DefinitionBytes d;
            d.type = 2, d.file = 999, d.list = SerialOf(l2);
            Define(0, l1, d.Bytes());
        } else if (what == "missing list") {
            Define(0, l1, Points(0, 1, 999));
        } else {
            Define(0, l1, Points(0, 1, SerialOf(l2)));
            DefinitionBytes d;
            d.type = 2, d.list = SerialOf(l3);
            d.file = SerialOf(AddReference(*File(1).user, "gone", {PathOf("Gone.qx7")}));
            Define(1, l2, d.Bytes());
        }
        const DBFileUser* user = nullptr;
        HBSerialKey<7> target;
        EXPECT_EQ(int(Resolve(0, l1, user, target)), c.expected);
        const DBValueList list(*File(0).user, l1);
        EXPECT_FALSE(list.IsCustomList());
        EXPECT_FALSE(DBValueList::HasSecondaryField(list, 0));
    }
}

}  // namespace
}  // namespace Quarn::ValueListTest
