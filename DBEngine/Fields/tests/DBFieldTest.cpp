/*
 * Checks how a DBField turns its stored record into answers about type, options, access,
 * repetitions and equality. The tests put a definition into the file under a field key, read it
 * back through a DBField built on the fixture's catalog, and compare the getters' results with
 * worked tables. Fields with the same key share what the catalog has cached, so a test that
 * changes stored bytes or the user's rights for a key already read calls ClearCachedData or makes
 * a new catalog first. The fixture's user, catalog and storage carry the state, and tests switch
 * user rights, locale and proxy on them before building the next field.
 */
#include "DBEngine/Fields/DBField.h"

#include <gtest/gtest.h>

#include "DBEngine/Fields/tests/FieldTestSupport.h"

namespace Quarn::FieldTest {
namespace {

using F = DBField;

// Adds nothing to FieldFile but the suite's name. GoogleTest builds a fresh fixture object for
// each TEST_F, so a test may replace mCatalog or alter the user's settings for its own purposes.
class DBFieldTest : public FieldFile {};

// The stored layout, typed byte by byte: most significant byte first, no padding.
TEST(DBFieldDefinition, StoredBytesAreBigEndianAndExactlyTwentySix) {
    // The members get differing values, and the wide ones differ from byte to byte, so a swapped
    // member or a reversed byte order shows up in the comparison. For example, 0x01020304 must
    // come out as 01 02 03 04 at offsets 4 to 7.
    F::FieldDefinition definition;
    definition.mFieldType = 2;
    definition.mDataType = 5;
    definition.mAccessLevel = 3;
    definition.mAutoEnterKind = 7;
    definition.mIndexLanguage = 0x01020304;
    definition.mOptions = 0xB8010203;
    definition.mValidationOptions = 0x00004411;
    definition.mSerialIncrement = 0x0000A0B0;
    definition.mMaxDataLength = 0x11223344;
    definition.mMaxRepetitions = 0x1234;
    uint8_t bytes[F::FieldDefinition::kSize];
    definition.Write(bytes);
    const uint8_t expected[] = {2,    5,    3,    7,    0x01, 0x02, 0x03, 0x04, 0xB8, 0x01, 0x02, 0x03, 0x00,
                                0x00, 0x44, 0x11, 0x00, 0x00, 0xA0, 0xB0, 0x11, 0x22, 0x33, 0x44, 0x12, 0x34};
    // The sizes are asserted first because memcmp takes its length from one array and would run
    // past the other if that were shorter.
    ASSERT_EQ(sizeof expected, sizeof bytes);
    EXPECT_EQ(0, std::memcmp(expected, bytes, sizeof bytes));

    // Read keeps the access byte as stored: the 3 has to survive Read and Write. The reset of that
    // byte belongs to loading a field through the catalog, not to this conversion.
    F::FieldDefinition back;
    ASSERT_TRUE(back.Read(bytes, sizeof bytes));
    uint8_t again[F::FieldDefinition::kSize];
    back.Write(again);
    EXPECT_EQ(0, std::memcmp(bytes, again, sizeof bytes));
    // Any length but 26 is refused before anything is filled in, so a failed Read leaves the type
    // at its initial 0. 25 and 27 sit just either side of the right size.
    for (unsigned long length : {0ul, 25ul, 27ul}) {
        F::FieldDefinition untouched;
        EXPECT_FALSE(untouched.Read(bytes, length)) << length;
        EXPECT_EQ(0, untouched.mFieldType) << length;
    }
}

// A record one byte short or long is not read in part: type, data type and repetitions fall back
// to not set, none and 1 instead of normal, number and 4.
TEST_F(DBFieldTest, WronglySizedDefinitionReadsAsTheDefault) {
    Definition number{F::kNormal, kDBNumber, F::kGlobal, 0, 4};
    const std::string stored = Bytes(number.Stored());
    struct Case {
        size_t length;
        bool read;
    };
    for (const Case& c : {Case{25, false}, Case{26, true}, Case{27, false}}) {
        std::string bytes = stored;
        // Resizing to 25 cuts off the last byte, to 27 appends one 0x7F, and to 26 leaves the
        // record as it was.
        bytes.resize(c.length, '\x7F');
        PutRaw(FieldKey(1), KType, bytes);
        F field(*mCatalog, FieldKey(1));
        EXPECT_EQ(c.read ? F::kNormal : F::kTypeNotSet, field.GetFieldType()) << c.length;
        EXPECT_EQ(c.read ? kDBNumber : kDBNone, field.GetDataType()) << c.length;
        EXPECT_EQ(c.read ? 4 : 1, field.GetMaxRepetitions()) << c.length;
        EXPECT_EQ(1u, field.GetSerialIncrement()) << c.length;
        // The next round reuses field key 1, so without this the catalog would answer from the
        // record it has just read.
        mCatalog->ClearCachedData();
    }
    // A missing field, too.
    F missing(*mCatalog, FieldKey(9));
    EXPECT_EQ(F::kTypeNotSet, missing.GetFieldType());
    EXPECT_EQ(1, missing.GetFieldDefinition().mAccessLevel);
}

// The access byte describes the current user, not the field, so the 2 written to the file must not
// come back. The pulling mark in the options is dropped on reading in the same way.
TEST_F(DBFieldTest, AccessByteIsResetOnReadAndTakesTheUsersAccess) {
    F::FieldDefinition stored = Definition{F::kNormal, kDBText, F::kPullingMark}.Stored();
    stored.mAccessLevel = 2;
    PutRaw(FieldKey(1), KType, Bytes(stored));
    {
        F field(*mCatalog, FieldKey(1));
        EXPECT_EQ(0, field.GetFieldDefinition().mAccessLevel);
        EXPECT_EQ(0u, field.GetOptions() & F::kPullingMark);
    }
    CountingPrivileges privileges;
    privileges.mAccess = 2;
    // The user stops being global here, so access is now taken from the privileges object. The
    // first half has shown the stored 2 is discarded, so the 2 expected below is the privilege's
    // answer.
    mTestUser->mGlobal = false;
    mTestUser->mPrivileges = &privileges;
    mCatalog->ClearCachedData();
    F field(*mCatalog, FieldKey(1));
    EXPECT_EQ(2, field.GetFieldDefinition().mAccessLevel);
    EXPECT_EQ(2, field.GetAccessLevel());
}

TEST_F(DBFieldTest, CatalogCacheServesFreshFieldObjectsUnlessTheUserIsSpoofed) {
    StoreField(1, {F::kNormal, kDBText});
    F first(*mCatalog, FieldKey(1));
    ASSERT_EQ(kDBText, first.GetDataType());
    // Behind the catalog's back: the cache still answers, a spoofed user reads the file.
    HBPosition root, node;
    // Anchors a position directly in the storage, so that the Put below changes the record without
    // the catalog noticing.
    ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
    ASSERT_TRUE(node.GetAnchor(root, NodePath(Table(), FieldKey(1))));
    const std::string number = Bytes(Definition{F::kNormal, kDBNumber}.Stored());
    node.Put(KType, number.data(), uint32_t(number.size()));
    node.Disassociate();
    // The field object is new but the answer is still text, which shows that the definition is
    // cached in the catalog and not in the DBField.
    EXPECT_EQ(kDBText, F(*mCatalog, FieldKey(1)).GetDataType());
    mTestUser->mSpoofed = true;
    EXPECT_EQ(kDBNumber, F(*mCatalog, FieldKey(1)).GetDataType());
}

// For text, a language of 0 takes the file's own: 0xA0000000 gives 2 in an English file and 1 in a
// Japanese one, while 31 gives 1 and 21 gives 2 in both. Adding the 0x18000000 bits gives 2 for
// Japanese as well. For numbers the language plays no part, and 0x80000000 alone already gives 2.
TEST_F(DBFieldTest, IndexingChoiceByFlagsTypeAndFileLanguage) {
    struct Case {
        DBDataType data;
        unsigned long options;
        uint32_t language;
        int english;
        int japanese;
    };
    const Case cases[] = {
        {kDBText, 0, 0, 0, 0},
        {kDBText, 0xA0000000, 0, 2, 1},
        {kDBText, 0xA0000000, 31, 1, 1},
        {kDBText, 0xA0000000, 21, 2, 2},
        {kDBText, 0xB8000000, 0, 2, 2},
        {kDBText, 0x20000000, 0, 1, 1},
        {kDBText, 0x80000000, 0, 1, 1},
        {kDBNumber, 0x80000000, 0, 2, 2},
        {kDBNumber, 0x20000000, 0, 1, 1},
        {kDBDate, 0xA0000000, 0, 2, 2},
    };
    for (Locale::Type locale : {Locale::kEnglish, Locale::kJapanese}) {
        UseLocale(locale);
        for (const Case& c : cases) {
            // The initialiser runs type, data type, options, validation, repetitions, auto-enter
            // kind, index language, so the 1 here is the repetition count.
            auto field = MakeField(1, {F::kNormal, c.data, c.options, 0, 1, 0, c.language});
            EXPECT_EQ(locale == Locale::kEnglish ? c.english : c.japanese, field->GetIndexingChoice())
                << std::hex << c.options << " type " << c.data << " language " << c.language << " file " << locale;
        }
    }
}

// A stored language of 0 means unset and is resolved against the file's locale when asked for; an
// explicit 21 is returned unchanged even in a Japanese file.
TEST_F(DBFieldTest, UnsetIndexLanguageIsTheFilesOwn) {
    EXPECT_EQ(uint32_t(Locale::kEnglish), MakeField(1, {F::kNormal, kDBText})->GetIndexLanguage());
    UseLocale(Locale::kJapanese);
    auto japanese = MakeField(1, {F::kNormal, kDBText});
    EXPECT_EQ(F::kJapanese, japanese->GetIndexLanguage());
    auto explicitLanguage = MakeField(2, {F::kNormal, kDBText, 0, 0, 1, 0, 21});
    EXPECT_EQ(21u, explicitLanguage->GetIndexLanguage());
}

// Each row gives the two words before and after. Validation 0x7000 shows the data type at work: a
// date keeps 0x2000, a time keeps 0x4000 and a container keeps nothing. The external flag matters
// too: 0x80000800 on normal text becomes 0x80000000 in a local table, but 0x00040800 in an
// external one.
TEST_F(DBFieldTest, NormalizeOptionsTable) {
    struct Case {
        F::FieldType type;
        DBDataType data;
        unsigned long options, validation;
        uint8_t kind;
        bool external;
        unsigned long wantOptions, wantValidation;
    };
    const Case cases[] = {
        // Text in a non-Japanese language loses the Japanese-only index kinds.
        {F::kNormal, kDBText, 0xB8000000, 0, 0, false, 0xA0000000, 0},
        {F::kNormal, kDBNumber, 0xB8000000, 0x1000, 0, false, 0x80000000, 0x1000},
        // Date: the auto-enter value is kept only for a kind the type accepts.
        {F::kNormal, kDBDate, 0x00000101, 0, 1, false, 0, 0},
        {F::kNormal, kDBDate, 0x00000101, 0, 5, false, 0x00000101, 0},
        {F::kNormal, kDBTime, 0x00000101, 0, 6, false, 0x00000101, 0},
        {F::kNormal, kDBTimeStamp, 0x00000101, 0, 0, false, 0, 0},
        {F::kNormal, kDBText, 0x00000101, 0, 9, false, 0x00000101, 0},
        {F::kNormal, kDBDate, 0x38000002, 0x00007000, 0, false, 0, 0x00002000},
        {F::kNormal, kDBTime, 0x00000002, 0x00007000, 0, false, 0, 0x00004000},
        {F::kNormal, kDBContainer, 0xF8000047, 0x00007170, 0, false, 0, 0},
        // A custom message stays only beside a check it belongs to.
        {F::kNormal, kDBText, 0, 0x00000080, 0, false, 0, 0},
        {F::kNormal, kDBText, 0, 0x00000088, 0, false, 0, 0x00000088},
        // Global or unstored fields are not indexed; global wins over unstored.
        {F::kNormal, kDBText, 0x80010000, 0, 0, false, 0x00010000, 0},
        {F::kCalculation, kDBNumber, 0x80030000, 0x19, 0, false, 0x00010000, 0},
        {F::kCalculation, kDBNumber, 0x01000D5F, 0x19, 0, false, 0, 0},
        {F::kCalculation, kDBNumber, 0, 0, 0, true, 0x01060000, 0},
        {F::kSummary, kDBNumber, 0xFFFFFFFF, 0x10, 0, false, 0x06FCF2A0, 0},
        {F::kSummary, kDBNumber, 0, 0, 0, true, 0x01040000, 0},
        // Normal fields: no evaluation flag without the auto-enter calculation.
        {F::kNormal, kDBText, 0x01020020, 0, 0, false, 0, 0},
        {F::kNormal, kDBText, 0x00000028, 0, 0, false, 0x00000028, 0},
        {F::kNormal, kDBText, 0x80000800, 0, 0, false, 0x80000000, 0},
        {F::kNormal, kDBText, 0x80000800, 0, 0, true, 0x00040800, 0},
        // A field of no type keeps its words, apart from the data-type rules.
        {F::kTypeNotSet, kDBNone, 0x01020D5F, 0x00000080, 0, false, 0x01020C5E, 0},
    };
    for (const Case& c : cases) {
        // Whether the table is external is fixed when the catalog is constructed, so each row
        // needs its own. The new catalog also starts without the previous row's cached definition
        // for key 1.
        mCatalog = new DBFieldCatalog(*mUser, Table(), c.external);
        auto field = MakeField(1, {c.type, c.data, c.options, c.validation, 1, c.kind});
        const bool changed = field->NormalizeOptions();
        EXPECT_EQ(c.wantOptions, field->GetOptions()) << std::hex << "options " << c.options << " type " << c.type;
        EXPECT_EQ(c.wantValidation, field->GetValidationOptions()) << std::hex << "options " << c.options;
        // The return value must be true exactly when one of the two words was altered, so callers
        // can tell whether there is something to store.
        EXPECT_EQ(changed, c.wantOptions != c.options || c.wantValidation != c.validation) << std::hex << c.options;
        EXPECT_FALSE(field->NormalizeOptions()) << "normalising twice changes nothing";
    }
}

TEST_F(DBFieldTest, IndexableAndShadow) {
    struct Case {
        F::FieldType type;
        DBDataType data;
        unsigned long options;
        bool indexable;
    };
    // Normal and calculation fields can be indexed until something rules it out: container data,
    // or the global, unstored or not-indexable option. A summary cannot be, even with no options
    // set.
    for (const Case& c : {Case{F::kNormal, kDBText, 0, true}, Case{F::kCalculation, kDBNumber, 0, true},
                          Case{F::kNormal, kDBContainer, 0, false}, Case{F::kSummary, kDBNumber, 0, false},
                          Case{F::kNormal, kDBText, F::kGlobal, false}, Case{F::kCalculation, kDBText, F::kUnstored, false},
                          Case{F::kNormal, kDBText, F::kNotIndexable, false}}) {
        EXPECT_EQ(c.indexable, MakeField(1, {c.type, c.data, c.options})->IsIndexable()) << std::hex << c.options;
    }
    EXPECT_FALSE(MakeField(1, {})->IsShadow());
    // Being a shadow comes from the external catalog, not from the field's record. The
    // supplemental option exempts a field that lives in such a catalog.
    mCatalog = new DBFieldCatalog(*mUser, Table(), true);
    EXPECT_TRUE(MakeField(1, {})->IsShadow());
    EXPECT_FALSE(MakeField(1, {F::kNormal, kDBText, F::kSupplemental})->IsShadow());
}

// A global user has level 3 whatever the privilege set says, as the rows with privilege 1 show.
// The external read-only option then lowers 3 to 2, for global and restricted users alike.
TEST_F(DBFieldTest, AccessLevelTable) {
    struct Case {
        bool global;
        int privilege;
        unsigned long options;
        int want;
    };
    const Case cases[] = {
        {true, 1, 0, 3},       {true, 1, F::kReadOnlyExternal, 2}, {false, 3, 0, 3},
        {false, 3, F::kReadOnlyExternal, 2}, {false, 2, 0, 2},  {false, 1, 0, 1},
    };
    CountingPrivileges privileges;
    mTestUser->mPrivileges = &privileges;
    for (const Case& c : cases) {
        privileges.mAccess = c.privilege;
        mTestUser->mGlobal = c.global;
        mCatalog->ClearCachedData();  // the shared cache holds one user's access
        auto field = MakeField(1, {F::kNormal, kDBText, c.options});
        EXPECT_EQ(c.want, field->GetAccessLevel()) << c.global << " " << c.privilege << " " << c.options;
    }
    // The answer is kept in the access byte: asked once.
    mTestUser->mGlobal = false;
    // The table above has already raised the counter, so it is zeroed to count just the two calls
    // that follow.
    privileges.mAsked = 0;
    mCatalog->ClearCachedData();
    auto field = MakeField(1, {});
    field->GetAccessLevel();
    field->GetAccessLevel();
    EXPECT_EQ(1, privileges.mAsked);
    // A restricted user no privilege set answers for gets no access.
    mTestUser->mPrivileges = nullptr;
    // Field 2 is used because field 1's access is already held in the cache and would hide the
    // loss of the privilege set.
    EXPECT_EQ(1, MakeField(2, {})->GetAccessLevel());
}

// Level 0 means there is no open file to ask, which differs from 1, a user without access. The
// error follows suit: 100 replaces the 509 passed in.
TEST_F(DBFieldTest, AccessLevelIsZeroWithoutAnOpenFile) {
    TestFileUser closed{Locale(Locale::kEnglish)};
    // The catalog is declared after the user it refers to, so it is released before that user is
    // destroyed.
    RefCountedObjPtr<DBFieldCatalog> catalog = new DBFieldCatalog(closed, Table(), false);
    F field(*catalog, FieldKey(1));
    EXPECT_EQ(0, field.GetAccessLevel());
    EXPECT_EQ(100, field.GetAccessError(509));
}

// The checks run in a fixed order: table, field, access, then the given error. The first row has
// an existing field and full access yet still yields 106, and the second has full access but
// yields 102.
TEST_F(DBFieldTest, AccessErrorTable) {
    StoreField(1, {});
    FixedTableProxy proxy(*mUser);
    CountingPrivileges privileges;
    struct Case {
        bool proxyGone;
        uint64_t field;
        int privilege;
        int given;
        int want;
    };
    const Case cases[] = {
        {true, 1, 3, 0, 106},    // a deleted table, even when the given error was 0
        {false, 2, 3, 509, 102}, // no such field
        {false, 1, 1, 509, 202}, // no access
        {false, 1, 2, 509, 509}, // view access: the given error stands
        {false, 1, 3, 0, 0},
    };
    for (const Case& c : cases) {
        // A proxy that names an unknown table stands for a deleted one, though field 1's record is
        // still in the file.
        proxy.mTable = c.proxyGone ? Unknown() : Table();
        mTestUser->mProxy = &proxy;
        mTestUser->mGlobal = false;
        mTestUser->mPrivileges = &privileges;
        privileges.mAccess = c.privilege;
        mCatalog->ClearCachedData();
        F field(*mCatalog, FieldKey(c.field));
        EXPECT_EQ(c.want, field.GetAccessError(c.given)) << c.field << " " << c.privilege;
    }
    // Without a proxy the table is there when its field catalog's node is.
    mTestUser->mProxy = nullptr;
    mTestUser->mGlobal = true;
    EXPECT_EQ(0, F(*mCatalog, FieldKey(1)).GetAccessError(0));
    // No field is stored for the other table in this test, so its catalog has no node and the
    // table counts as gone.
    RefCountedObjPtr<DBFieldCatalog> gone = new DBFieldCatalog(*mUser, OtherTable(), false);
    EXPECT_EQ(106, F(*gone, FieldKey(1)).GetAccessError(0));
}

// An empty name or one holding a tab is refused with 11; the other unsuitable names give the
// warning 8200. A space inside a name is accepted, one at either end is not. Field 1 is not stored
// here, so the check works from the text alone.
TEST_F(DBFieldTest, ValidateNameFollowsTheFormulaScanner) {
    struct Case {
        const char* name;
        int want;
    };
    // A name a formula cannot use unquoted is a warning, not a refusal.
    for (const Case& c : {Case{" Amount", 8200}, Case{"Amount ", 8200}, Case{"Amount", 0}, Case{"Unit Price", 0},
                          Case{"1st", 8200}, Case{"a::b", 8200}, Case{"", 11}, Case{"A\tB", 11}}) {
        EXPECT_EQ(c.want, F(*mCatalog, FieldKey(1)).ValidateName(Text(c.name))) << c.name;
    }
}

TEST_F(DBFieldTest, DataModCountCountsUpAsASerialKey) {
    StoreField(1, {});
    F field(*mCatalog, FieldKey(1));
    for (uint64_t expected = 1; expected <= 3; ++expected) {
        // The first call finds no count stored and must leave 1, not 0.
        field.IncrementDataModCount();
        HBKey<11> count;
        // Starting from null keeps the comparison below tied to what GetMemberData fetched.
        count = KNull;
        ASSERT_TRUE(field.GetMemberData(KDataModCount, count, 11));
        EXPECT_EQ(HBSerialKey<11>(expected), count) << expected;
    }
    // A missing field's node is not made.
    F missing(*mCatalog, FieldKey(5));
    missing.IncrementDataModCount();
    EXPECT_FALSE(missing.Exists());
}

// A summary reports the repetitions of the field it summarizes when the record's second byte has
// 0x02 set, and 1 otherwise. An unknown table in the record means the summary's own table. With
// field 1 holding 7 repetitions, the flag gives 7 and its absence gives 1.
TEST_F(DBFieldTest, SummaryRepetitionsFollowTheSummarizedFieldOfTheSameTable) {
    StoreField(1, {F::kNormal, kDBNumber, 0, 0, 7});
    // The summary's own count is 3, a value no case expects, so an answer taken from its
    // definition would be noticed.
    StoreField(2, {F::kSummary, kDBNumber, 0, 0, 3});
    StoreField(3, {F::kSummary, kDBNumber});
    // This field also has 7 repetitions, so the 1 expected for the other table proves that the
    // reference was not followed.
    StoreField(4, {F::kNormal, kDBNumber, 0, 0, 7}, OtherTable());
    struct Case {
        std::string record;
        uint16_t want;
    };
    const Case cases[] = {
        {SummaryBytes(1, 0x02, Unknown(), FieldKey(1), Unknown(), Unknown()), 7},
        {SummaryBytes(1, 0x00, Unknown(), FieldKey(1), Unknown(), Unknown()), 1},
        {SummaryBytes(1, 0x02, OtherTable(), FieldKey(4), Unknown(), Unknown()), 1},
        // Over a summary: 1, however the records point at each other.
        {SummaryBytes(1, 0x02, Unknown(), FieldKey(3), Unknown(), Unknown()), 1},
        {SummaryBytes(1, 0x02, Unknown(), FieldKey(2), Unknown(), Unknown()), 1},
        {SummaryBytes(1, 0x02, Unknown(), FieldKey(1), Unknown(), Unknown()).substr(0, 29), 1},
    };
    // Field 3 now summarizes field 2, so the case that points 2 at 3 forms a loop, and another
    // points 2 at itself. Both must end with 1 instead of recursing. The record cut to 29 bytes is
    // treated as unusable and also gives 1.
    PutRaw(FieldKey(3), KSummary, SummaryBytes(1, 0x02, Unknown(), FieldKey(2), Unknown(), Unknown()));
    for (const Case& c : cases) {
        PutRaw(FieldKey(2), KSummary, c.record);
        mCatalog->ClearCachedData();
        EXPECT_EQ(c.want, F(*mCatalog, FieldKey(2)).GetMaxRepetitions()) << c.record.size();
    }
}

TEST_F(DBFieldTest, EqualityIsKeyTableAndFileUser) {
    RefCountedObjPtr<DBFieldCatalog> other = new DBFieldCatalog(*mUser, OtherTable(), false);
    RefCountedObjPtr<DBFieldCatalog> second = new DBFieldCatalog(*mUser, Table(), false);
    const F field(*mCatalog, FieldKey(1));
    // Two catalog objects over the same table and user make equal fields: the table key is
    // compared, not the catalog's address.
    EXPECT_TRUE(field == F(*second, FieldKey(1)));
    EXPECT_TRUE(field == F(field));
    EXPECT_FALSE(field == F(*mCatalog, FieldKey(2)));
    EXPECT_FALSE(field == F(*other, FieldKey(1)));
    // Same table and field key, but another file user: the keys mean something only within one
    // file, so these fields are different.
    TestFileUser stranger{Locale(Locale::kEnglish)};
    RefCountedObjPtr<DBFieldCatalog> foreign = new DBFieldCatalog(stranger, Table(), false);
    EXPECT_FALSE(field == F(*foreign, FieldKey(1)));
}

TEST_F(DBFieldTest, CopyKeepsTheDefinition) {
    auto field = MakeField(1, {F::kCalculation, kDBDate, F::kUnstored, 0, 12});
    const F copy(*field);
    EXPECT_EQ(F::kCalculation, copy.GetFieldType());
    EXPECT_EQ(kDBDate, copy.GetDataType());
    EXPECT_EQ(12, copy.GetMaxRepetitions());
    // Compares the first 26 bytes of both definitions in memory, which also covers members the
    // getters above do not reach.
    EXPECT_EQ(0, std::memcmp(&copy.GetFieldDefinition(), &field->GetFieldDefinition(), F::FieldDefinition::kSize));
}

}  // namespace
}  // namespace Quarn::FieldTest
