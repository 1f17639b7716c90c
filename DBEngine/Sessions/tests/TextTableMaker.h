#pragma once
// The table that qxdbguest's commands work on, written into a file before a host takes its
// copy: base table 0x8001 whose field 5 is a text indexed in English, empty or with records
// holding "r000001", "r000002", … and the field's index built. Shared by the tests of real
// hosts and by the benchmarks that load one.
#include <cstdint>
#include <cstdio>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Text/unistring.h"

namespace Quarn::TextTableFile {

inline const HBSerialKey<5>& Table() {
    static const HBSerialKey<5> table{std::in_place, 3, 2, 0x80, 0x01};
    return table;
}
inline const HBSerialKey<5>& Field() {
    static const HBSerialKey<5> key{std::in_place, 2, 1, 5};
    return key;
}

// The empty table, written straight into the file's storage; false when a step failed.
inline bool MakeEmpty(const UniversalPath& file) {
    using Path = HBKey<HBAbstractKey::kMaxLength>;
    const HBSerialKey<5>& table = Table();
    const HBSerialKey<5>& key = Field();
    auto path = [](std::initializer_list<const HBAbstractKey*> parts) {
        Path out{std::in_place, 0};
        for (const HBAbstractKey* part : parts) out.Append(*part);
        return out;
    };
    HBFile storage(file);
    if (!storage.Open(File::kReadWritePermission)) return false;
    HBPosition root, node;
    const Path field = path({&table, &KCatalog, &KItems, &key});
    bool made = root.SetAnchorToRoot(&storage) && root.PutNode(path({&table})) &&
                root.PutNode(path({&table, &KItems})) && root.PutNode(path({&table, &KCatalog})) &&
                root.PutNode(path({&table, &KCatalog, &KIndex})) &&
                root.Put(path({&table, &KCatalog, &KIndex, &KCount}), "\0\0\0\1", 4) &&
                root.PutNode(path({&table, &KCatalog, &KItems})) && root.PutNode(field);
    if (made) {
        DBField::FieldDefinition definition;
        definition.mFieldType = DBField::kNormal;
        definition.mDataType = uint8_t(kDBText);
        definition.mIndexLanguage = 21;  // English
        uint8_t bytes[DBField::FieldDefinition::kSize];
        definition.Write(bytes);
        made = node.GetAnchor(root, field) && node.Put(KType, bytes, sizeof bytes);
    }
    node.Disassociate();
    root.Disassociate();
    return storage.Close() && made;
}

// The table with records 1 to count and the field's index, written through a session of
// the login given; false when a step failed.
inline bool Make(const UniversalPath& file, uint32_t count, const DBAuthenticationInfo& login) {
    if (!MakeEmpty(file)) return false;
    const HBSerialKey<5>& table = Table();
    const HBSerialKey<5>& key = Field();
    DBSession session(login);
    RefCountedObjPtr<DBFileUser> user;
    if (session.OpenFileUser(user, file, nullptr, login, 0) != 0 || !user) return false;
    bool made = true;
    {
        DBTransaction transaction;
        const DBField field(*user, table, key);
        for (uint32_t i = 1; made && i <= count; ++i) {
            char text[16];
            std::snprintf(text, sizeof text, "r%06u", unsigned(i));
            unistring units;
            units.AppendAscii(text);
            DBRecordCursor cursor(*user, table, DBRow::MakeKey(KEnd));
            DBData value;
            made = cursor.Create(transaction, nullptr, true) == 0 &&
                   value.SetAsText(units, user->GetLocale(), field.GetDataType()) == 0 &&
                   cursor.PutData(transaction, value, DBFieldSpec(table, key, 1), field, nullptr, false) == 0;
            if (made && (i % 5000 == 0 || i == count)) made = transaction.Commit(nullptr, false, false) == 0;
        }
        if (made) made = field.BuildIndexIfMissing(DBField::kIndexKind0) == 0;
    }
    return session.CloseFileUser(user) == 0 && made;
}

}  // namespace Quarn::TextTableFile
