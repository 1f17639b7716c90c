#pragma once
// A database file holding one table's field catalog with fields written byte by byte (their
// definitions and next serial values), a scripted lock manager, and file users that may be
// restricted by a privilege set, for the serial-number and index-build tests.

#include <gtest/gtest.h>

#include <string>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Catalogs/tests/CatalogTestSupport.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Locks/tests/ScriptedLockManager.h"
#include "DBEngine/Schema/DBPrivileges.h"
#include "DBEngine/Sessions/DBFileUser.h"

namespace Quarn::FieldTest {

using CatalogTest::Path;

// The access a privilege set grants: to every field, and to records by selector.
class FixedPrivileges : public DBPrivileges {
public:
    int GetFieldAccess(const HBSerialKey<5>&, const HBAbstractKey&) const override { return mFieldAccess; }
    int GetRowAccessLevel(const HBSerialKey<5>&, int selector) const override {
        return selector >= 0 && selector < 4 ? mRowAccess[selector] : 0;
    }
    int mFieldAccess = 3;
    int mRowAccess[4] = {1, 1, 1, 1};
};

// A file user whose access a privilege set restricts; Base is the kind of file user it is.
template <class Base = DBFileUser>
class RestrictedUserOn : public Base {
public:
    using Base::Base;
    bool HasGlobalAccess() const override { return false; }
    DBPrivilegesRef GetPrivileges() const override { return &mPrivileges; }
    FixedPrivileges mPrivileges;
};
using RestrictedUser = RestrictedUserOn<>;

inline const HBSerialKey<5> kTable{std::in_place, 3, 2, 0x80, 0x01};
inline const HBSerialKey<5> kTempTable{std::in_place, 3, 2, 0xE0, 0x01};

inline HBSerialKey<5> FieldKey(uint8_t n) { return HBSerialKey<5>{std::in_place, 2, 1, n}; }

inline Path FieldPath(const HBAbstractKey& table, const HBAbstractKey& field) {
    Path path{std::in_place, 0};
    path.Concat(table, KCatalog, KItems, field);
    return path;
}

class SerialFieldFile : public CatalogTest::CatalogFile {
protected:
    void SetUp() override {
        CatalogTest::CatalogFile::SetUp();
        MakeCatalog(kTable);
        MakeCatalog(kTempTable);
    }

    void MakeCatalog(const HBSerialKey<5>& table) {
        HBPosition root;
        ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        Path node{std::in_place, 0};
        node.Concat(table, KCatalog, KIndex);
        ASSERT_TRUE(root.PutNode(node));
        HBPosition index;
        ASSERT_TRUE(index.GetAnchor(root, node));
        ASSERT_TRUE(index.Put(KCount, "\0\0\0\0", 4));  // a catalog exists once its index holds anything
        node = Path{std::in_place, 0};
        node.Concat(table, KCatalog, KItems);
        ASSERT_TRUE(root.PutNode(node));
    }

    // A field of the table with a definition; serial, when given, is its next serial value.
    void MakeField(const HBSerialKey<5>& field, DBDataType type, unsigned long options, uint32_t increment = 1,
                   const char* serial = nullptr, const HBSerialKey<5>& table = kTable,
                   DBField::FieldType kind = DBField::kNormal) {
        DBField::FieldDefinition definition;
        definition.mFieldType = kind;
        definition.mDataType = uint8_t(type);
        definition.mOptions = uint32_t(options);
        definition.mSerialIncrement = increment;
        definition.mIndexLanguage = 21;  // English
        uint8_t bytes[DBField::FieldDefinition::kSize];
        definition.Write(bytes);
        HBPosition root, node;
        ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        ASSERT_TRUE(root.PutNode(FieldPath(table, field)));
        ASSERT_TRUE(node.GetAnchor(root, FieldPath(table, field)));
        ASSERT_TRUE(node.Put(KType, bytes, sizeof bytes));
        if (serial) {
            ASSERT_TRUE(node.Put(KSerialValue, CatalogTest::Text(serial)));
        }
    }

    // The stored next serial value; "<none>" when there is none.
    std::string StoredSerial(const HBSerialKey<5>& field, const HBSerialKey<5>& table = kTable) {
        HBPosition root, node;
        root.SetAnchorToRoot(mStorage.get());
        if (!node.GetAnchor(root, FieldPath(table, field))) return "<no field>";
        unistring text;
        if (!node.IsWholeValue(node.Get(KSerialValue, text))) return "<none>";
        return CatalogTest::Std(text);
    }

    // The options word stored in the field's definition.
    uint32_t StoredOptions(const HBSerialKey<5>& field, const HBSerialKey<5>& table = kTable) {
        HBPosition root, node;
        root.SetAnchorToRoot(mStorage.get());
        uint8_t bytes[DBField::FieldDefinition::kSize + 1];
        uint32_t size = 0;
        DBField::FieldDefinition definition;
        if (!node.GetAnchor(root, FieldPath(table, field)) ||
            node.Get(KType, bytes, size, sizeof bytes) != HBPosition::kValue || !definition.Read(bytes, size))
            return 0;
        return definition.mOptions;
    }

    std::string LockCalls() const {
        std::string out;
        for (const auto& call : mLocks.mCalls) out += call.what + " " + std::to_string(call.type) + "; ";
        return out;
    }

    LockTest::ScriptedLockManager mLocks;
};

}  // namespace Quarn::FieldTest
