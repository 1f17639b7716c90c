#pragma once
// What an external table is in its SQL database: its full name, its columns as the engine
// shows them, and the columns that identify a row (its key), chosen from the primary key,
// the row identifier, a unique index or the columns the user chose, in that order.

#include <cstdint>
#include <memory>
#include <vector>

#include "DBEngine/ODBC/KeyValues.h"
#include "DBEngine/ODBC/QXODBC.h"
#include "DBEngine/ODBC/SQLText.h"
#include "DBEngine/Values/DBData.h"
#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "Support/Text/unistring.h"

namespace Quarn {
class DBFieldCatalog;
class DBTable;
}

namespace Quarn::QXODBC {

class SQLRowKeyMap;

// One column.
struct FieldInfo {
    enum Flags : uint32_t {
        kLongText = 0x1,
        kUnicode = 0x4,
        kAutoUnique = 0x8,
        kNullable = 0x10,
        kSecondPrecision = 0x20,
        kGUID = 0x40,
        kShownAsDate = 0x80,
        kShownAsTime = 0x100,
        kDatetimeOffset = 0x200,
        kDatetime2 = 0x400,
    };
    unistring mName;
    DBDataType mShown = kDBText;
    DBDataType mStored = kDBText;
    int mSQLType = 0;
    uint32_t mWidth = 0;
    int mScale = 0;
    uint32_t mFlags = 0;
    bool mHasDefault = false;
    unistring mDefault;

    // The column at index of a column description; current: the data type of the field
    // now mapped to it (text for none).
    void Init(const ODBCQuery& description, int16_t column, int32_t dbmsType, DBDataType current);
    // Same name, SQL type, flags and default.
    bool operator==(const FieldInfo& other) const;
};

// What a column's SQL type is in the engine: the type shown and stored (starting from the
// field's current type), and what it adds to the column flags, the validation options
// and the maximum length (each may be null). False for a type with no field (byte strings
// and the unknown ones). timeKeepsValidation: a time column does not gain 0x4000.
bool GetQXFieldInfo(int sqlType, DBDataType current, DBDataType& shown, DBDataType& stored, uint32_t* columnFlags,
                    uint32_t* validation, uint32_t* maxLength, bool timeKeepsValidation);

class SQLTableInfo {
public:
    enum KeyKind : int { kNoKey = 0, kPrimaryKey = 1, kRowIdentifier = 2, kUniqueIndex = 3, kUserChosen = 4 };
    static constexpr int kTableMissing = 106;
    static constexpr int kNoUsableKey = 416;

    explicit SQLTableInfo(ODBCConnection& connection);
    ~SQLTableInfo();

    // Describes the table of the names and chooses its key; userKey: the columns the user
    // chose (tried last), checked to be unique when check is set. 106 when the table has no
    // column, 416 (with the table's name) when no key is found; the statements' errors
    // as they are.
    DBError Describe(const unistring& catalog, const unistring& schema, const unistring& table,
                     const std::vector<unistring>& userKey, bool check);

    // Describes the table the engine table's stored identity names (106 when it names none
    // of this source's), the user's key taken from the fields marked as key columns, the
    // fields' current types from the catalog.
    DBError Initialize(const HBSerialKey<5>& sourceKey, DBTable& table, DBFieldCatalog* catalog, bool check);
    // Describes the table again; keyChanged: whether the key columns differ now.
    DBError ReInitialize(const HBSerialKey<5>& sourceKey, DBTable& table, DBFieldCatalog* catalog, bool check,
                         bool* keyChanged);
    DBError GetInitError() const { return mInitError; }
    void SetInitError(const DBError& error) { mInitError = error; }

    // The quoted catalog, schema and table names joined by dots.
    const unistring& BuildFullName();
    // The table's rows by a count; the statement's error beside it (the count then 0).
    int64_t GetRowCount(DBError& error);

    KeyKind GetKeyKind() const { return mKeyKind; }
    const std::vector<FieldInfo>& GetKeyFields() const { return mKeyFields; }
    const std::vector<FieldInfo>& GetColumns() const { return mColumns; }
    // The key's columns as the row-key mapping takes them.
    std::vector<SQLKeyColumn> GetKeyColumns() const;
    const SQLText& GetText() const { return mText; }
    ODBCConnection& GetConnection() const { return mConnection; }

    // The record ids of the table's rows, made empty when first asked for.
    SQLRowKeyMap& GetRowKeyMap();
    const SQLRowKeyMap* PeekRowKeyMap() const { return mRowKeys.get(); }
    // Forgets every row's record id (the key changed, or the rows are to be read afresh).
    void ResetPKMapping();

    // A column the rows are read with, and the field of the engine table that shows it
    // (KNull for none).
    struct MappedColumn {
        FieldInfo mColumn;
        HBSerialKey<5> mField;
        DBDataType mShown = kDBText;
    };
    // The columns a data query selects: the key columns first, then every other column
    // shown by a field of the catalog. Empty until GenerateFieldList; a synchronisation
    // empties it.
    const std::vector<MappedColumn>& GetFullFieldList() const { return mFullFields; }
    void GenerateFieldList(const DBFieldCatalog& catalog);
    void ClearFullFieldList() { mFullFields.clear(); }
    // The quoted names of the columns joined by ",".
    void AppendFieldList(const std::vector<FieldInfo>& fields, unistring& out) const;
    void AppendFieldList(const std::vector<MappedColumn>& fields, unistring& out) const;

private:
    // The description's index of the column of that name, -1 for none.
    int IndexOfColumn(const unistring& name) const;
    // A key column may not be nullable without a default (unless it numbers itself) on
    // MySQL and Oracle, nor a date or timestamp on MySQL.
    bool RejectsKeyColumn(const FieldInfo& column) const;
    void FindPrimaryKeys();
    void FindRowIDColumn();
    void FindUniqueIndex();
    void FindUserDefined(const std::vector<unistring>& names, bool check);
    // Whether the statement runs and gives no row.
    bool GivesNoRow(const unistring& sql);

    ODBCConnection& mConnection;
    SQLText mText;
    unistring mCatalog, mSchema, mTable, mFullName;
    std::vector<FieldInfo> mColumns;
    std::vector<FieldInfo> mKeyFields;
    KeyKind mKeyKind = kNoKey;
    DBError mInitError = 0;
    DBFieldCatalog* mFieldCatalog = nullptr;  // while Initialize runs
    std::unique_ptr<SQLRowKeyMap> mRowKeys;
    std::vector<MappedColumn> mFullFields;
};

}  // namespace Quarn::QXODBC
