#pragma once
// A database file with a portal: the user-model fixture's table (129) holds the parents,
// whose text field 1 is the match key; a second table (130) holds the children, with the
// key in text field 1 and a value in text field 2. An occurrence "Child" of the second
// table is related to the layout's occurrence by Main::1 = Child::1, and related records
// may be created through it when the test asks. The engine joins and creates the related
// records itself; the test builds the layout's objects on the opened file.

#include <map>
#include <string>
#include <utility>

#include "DBEngine/Schema/DBRelationCatalog.h"
#include "DBEngine/Schema/DBRelationJoinPred.h"
#include "DBEngine/Schema/tests/GraphTestSupport.h"
#include "QXUserModel/tests/UserModelFixture.h"

namespace Quarn::UserModelTest {

inline const HBSerialKey<5> kChildTable(130);
inline const HBSerialKey<5> kValueField(2);

struct PortalSpec {
    // Parent record id -> key.
    std::map<uint64_t, std::string> parents;
    // Child record id -> (key, value).
    std::map<uint64_t, std::pair<std::string, std::string>> children;
    // Related records may be created from the parent's side.
    bool canCreate = true;
    // Deleting a parent deletes its children.
    bool cascadeDelete = false;
    // The file opens without a login (a data-entry account).
    bool autoLogin = false;
};

struct MadePortalFile {
    MadeFile file;
    HBSerialKey<5> child{std::in_place, 0};
    HBSerialKey<5> relation{std::in_place, 0};
};

class PortalFiles : public UserModelFiles {
protected:
    MadePortalFile MakePortalFile(const std::string& name, const PortalSpec& spec) {
        MadePortalFile made;
        FileSpec base;
        base.autoLogin = spec.autoLogin;
        for (const auto& [id, key] : spec.parents) base.records.push_back(id);
        made.file = Make(name, base);
        const UniversalPath path = PathOf(name);
        HBFile storage(path);
        EXPECT_TRUE(storage.Open(File::kReadWritePermission));
        {
            HBPosition member(&storage, MakePath({&KTableCatalog, &KItems, &kChildTable}));
            member.Disassociate();
            HBPosition index(&storage, MakePath({&kChildTable, &KCatalog, &KIndex}));
            EXPECT_TRUE(index.Put(KModCount, HBSerialKey<5>(1)));
            index.Disassociate();
            for (const HBSerialKey<5>* key : {&kTextField, &kValueField}) {
                DBField::FieldDefinition definition;
                definition.mFieldType = DBField::kNormal;
                definition.mDataType = kDBText;
                uint8_t bytes[DBField::FieldDefinition::kSize];
                definition.Write(bytes);
                HBPosition field(&storage, MakePath({&kChildTable, &KCatalog, &KItems, key}));
                EXPECT_TRUE(field.Put(KType, bytes, uint32_t(sizeof bytes)));
                field.Disassociate();
            }
            DBRidList list(&storage, MakePath({&kChildTable, &KMasterList}), false);
            uint64_t highest = 0;
            for (const auto& [id, values] : spec.children) {
                const HBSerialKey<9> rid(id);
                HBPosition record(&storage, MakePath({&kChildTable, &KItems, &rid}));
                EXPECT_TRUE(record.Put(KModCount, HBSerialKey<9>(1)));
                record.Disassociate();
                list.Add(rid);
                highest = std::max(highest, id);
            }
            HBPosition items(&storage, MakePath({&kChildTable, &KItems}));
            EXPECT_TRUE(items.Put(KSerNum, HBSerialKey<9>(highest)));
            items.Disassociate();
        }
        {
            DBSession maker(uint32_t(910001));
            DBFile file(&storage);
            DBError error = 0;
            HBFile* cache = maker.InternalCreateTempFile(&file, DBSession::kFileJustOpened, error);
            EXPECT_EQ(int(error), 0);
            RefCountedObjPtr<DBFileUser> user(new DBFileUser(&maker, &file, cache));
            user->SetPrivileges(KNull, true);
            for (const auto& [id, key] : spec.parents) Put(*user, storage, kTable, id, kTextField, key);
            for (const auto& [id, values] : spec.children) {
                Put(*user, storage, kChildTable, id, kTextField, values.first);
                Put(*user, storage, kChildTable, id, kValueField, values.second);
            }
            {
                DBSchema schema(*user);
                DBTableAliasCatalog& occurrences = schema.GetTableAliasCatalog();
                EXPECT_EQ(int(occurrences.Open()), 0);
                DBTableAlias occurrence(occurrences, KNull);
                EXPECT_EQ(int(occurrence.Create(nullptr)), 0);
                EXPECT_EQ(int(occurrence.SetName(U("Child"))), 0);
                HBSerialKey<5> local{std::in_place, 0};
                local = KLocalToFile;
                occurrence.SetDefinition(local, kChildTable);
                EXPECT_EQ(int(occurrence.Commit(true, nullptr)), 0);
                made.child = occurrence.GetKey();
                EXPECT_EQ(int(schema.Commit(nullptr)), 0);
            }
            EXPECT_EQ(int(SchemaTest::MakeRelationship(*user, made.file.occurrences[0], made.child, made.relation)), 0);
            uint32_t options = 0;
            if (spec.canCreate) options |= DBRelation::kCreateRight;
            if (spec.cascadeDelete) options |= DBRelation::kDeleteRightWithLeft;
            EXPECT_TRUE(SchemaTest::StoreJoinPredicates(*user, &storage, made.relation,
                                                        {DBJoinPred(DBJoinPred::kEqual, kTextField, kTextField)}));
            if (options != 0) {
                EXPECT_TRUE(SchemaTest::StoreRelationOptions(*user, &storage, made.relation, options));
            }
            user->ClearAliasCache();
            user = nullptr;
        }
        EXPECT_TRUE(storage.Close());
        return made;
    }

    // A field's value written in its stored form (the file made, not yet open).
    static void Put(const DBFileUser& user, HBFile& storage, const HBSerialKey<5>& table, uint64_t id,
                    const HBSerialKey<5>& field, const std::string& text, DBDataType type = kDBText) {
        const HBSerialKey<9> rid(id);
        HBPosition record(&storage, MakePath({&table, &KItems, &rid}));
        DBData value;
        EXPECT_EQ(int(value.SetAsText(text, user.GetLocale(), type)), 0);
        HBKey<HBAbstractKey::kMaxLength> key;
        DBFieldSpec(table, field, 1).GetFieldRepetitionKey(key);
        EXPECT_EQ(int(value.Save(user, record, key, type, table)), 0);
        record.Disassociate();
    }
    // Names a field of the open file, for calculations that refer to it by name.
    static void NameField(DBFileUser& file, const HBSerialKey<5>& table, const HBSerialKey<5>& key, const char* name) {
        DBSchema schema(file);
        DBFieldCatalog* fields = schema.GetFieldCatalog(table, false);
        ASSERT_NE(fields, nullptr);
        if (!fields->IsOpen()) {
            ASSERT_EQ(int(fields->Open()), 0);
        }
        DBField field(*fields, key);
        ASSERT_EQ(int(field.Open()), 0);
        ASSERT_EQ(int(field.SetName(U(name))), 0);
        ASSERT_EQ(int(field.Commit(true, nullptr)), 0);
        ASSERT_EQ(int(schema.Commit(nullptr)), 0);
    }
};

}  // namespace Quarn::UserModelTest
