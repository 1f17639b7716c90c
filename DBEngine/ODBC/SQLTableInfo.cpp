#include "DBEngine/ODBC/SQLTableInfo.h"

#include <algorithm>
#include <cstdlib>

#include "DBEngine/Catalogs/DBCatalogIterator.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/ODBC/ODBCTableIdentity.h"
#include "DBEngine/ODBC/SQLRowKeyMap.h"
#include "DBEngine/Schema/DBTableCatalog.h"
#include "Support/Runtime/ErrorString.h"

namespace Quarn::QXODBC {

namespace {

unistring U(const char* ascii) {
    unistring out;
    for (const char* c = ascii; *c; ++c) out.push_back(static_cast<unsigned short>(*c));
    return out;
}

long ToNumber(const unistring& text) {
    std::string ascii;
    for (unsigned short unit : text) ascii.push_back(unit < 0x80 ? char(unit) : '?');
    return std::strtol(ascii.c_str(), nullptr, 10);
}

bool IsDateOrTimestamp(int sqlType) { return sqlType == 9 || sqlType == 11 || sqlType == 91 || sqlType == 93; }

// One unique index: its columns' description indexes in ordinal order, and its TYPE.
struct IndexInfo {
    std::vector<int> columns;
    int type = 0;
};

}  // namespace

bool GetQXFieldInfo(int sqlType, DBDataType current, DBDataType& shown, DBDataType& stored, uint32_t* columnFlags,
                    uint32_t* validation, uint32_t* maxLength, bool timeKeepsValidation) {
    shown = stored = current;
    switch (sqlType) {
    case -11: case -9: case -8: case 1: case 12:
        shown = stored = kDBText;
        return true;
    case -10: case -1:
        shown = stored = kDBText;
        if (columnFlags) *columnFlags |= FieldInfo::kLongText;
        return true;
    case -7: case -6: case -5: case 2: case 3: case 4: case 5: case 6: case 7: case 8:
        shown = stored = kDBNumber;
        if (validation) *validation |= 0x1000;
        if (maxLength) *maxLength = 0;
        return true;
    case 9: case 91:
        shown = stored = kDBDate;
        if (maxLength) *maxLength = 0;
        return true;
    case 10: case 92:
        shown = stored = kDBTime;
        if (validation && !timeKeepsValidation) *validation |= 0x4000;
        if (maxLength) *maxLength = 0;
        return true;
    case 11: case 93:
        shown = (current == kDBDate || current == kDBTime || current == kDBTimeStamp) ? current : kDBTimeStamp;
        stored = kDBTimeStamp;
        if (validation) *validation = shown == kDBTime ? (*validation | 0x4000) : (*validation & ~0x4000u);
        if (columnFlags) {
            if (shown == kDBTime) *columnFlags = (*columnFlags | FieldInfo::kShownAsTime) & ~uint32_t(FieldInfo::kShownAsDate);
            if (shown == kDBDate) *columnFlags = (*columnFlags | FieldInfo::kShownAsDate) & ~uint32_t(FieldInfo::kShownAsTime);
        }
        if (maxLength) *maxLength = 0;
        return true;
    default:
        shown = stored = kDBText;
        if (maxLength) *maxLength = 0;
        return false;
    }
}

void FieldInfo::Init(const ODBCQuery& description, int16_t column, int32_t, DBDataType current) {
    mName = description.GetColumnName(column);
    mSQLType = description.GetColumnType(column);
    mWidth = description.GetColumnWidth(column);
    mScale = description.GetColumnScale(column);
    mFlags = 0;
    if (description.GetColumnHasFlag(column, BatchColumn::kUnicode)) mFlags |= kUnicode;
    if (description.GetColumnHasFlag(column, BatchColumn::kAutoUnique)) mFlags |= kAutoUnique;
    if (description.GetColumnNullable(column)) mFlags |= kNullable;
    if (description.GetColumnHasFlag(column, BatchColumn::kSecondPrecision)) mFlags |= kSecondPrecision;
    if (description.GetColumnHasFlag(column, BatchColumn::kGUID)) mFlags |= kGUID;
    if (description.GetColumnHasFlag(column, BatchColumn::kDatetimeOffset)) mFlags |= kDatetimeOffset;
    if (description.GetColumnHasFlag(column, BatchColumn::kDatetime2)) mFlags |= kDatetime2;
    (void)GetQXFieldInfo(mSQLType, current, mShown, mStored, &mFlags, nullptr, nullptr, false);
    mDefault.clear();
    mHasDefault = description.GetColumnDefaultValue(column, mDefault);
}

bool FieldInfo::operator==(const FieldInfo& other) const {
    return mHasDefault == other.mHasDefault && (!mHasDefault || mDefault == other.mDefault) && mName == other.mName &&
           mSQLType == other.mSQLType && mFlags == other.mFlags;
}

SQLTableInfo::SQLTableInfo(ODBCConnection& connection)
    : mConnection(connection),
      mText(connection.GetDBMSType(), connection.GetQuoteCharacter(), connection.GetServerVersion()) {}

SQLTableInfo::~SQLTableInfo() = default;

SQLRowKeyMap& SQLTableInfo::GetRowKeyMap() {
    if (!mRowKeys) mRowKeys = std::make_unique<SQLRowKeyMap>(nullptr, mKeyFields.size());
    return *mRowKeys;
}

void SQLTableInfo::ResetPKMapping() { mRowKeys.reset(); }

void SQLTableInfo::GenerateFieldList(const DBFieldCatalog& catalog) {
    mFullFields.clear();
    // The shadow fields that show a column, by column name.
    std::vector<std::pair<unistring, MappedColumn>> shown;
    {
        std::unique_ptr<DBMemberTypedIterator<DBField>> fields(
            const_cast<DBFieldCatalog&>(catalog).MakeFieldIterator(DBCatalog::kKeyOrder));
        while (fields && fields->Next(1)) {
            const DBField* field = fields->Current();
            if (!field || !field->IsShadow() || field->GetFieldType() != DBField::kNormal) continue;
            MappedColumn mapped;
            mapped.mField = field->GetKey();
            mapped.mShown = field->GetDataType();
            shown.emplace_back(field->GetMemberData(KSchemaName), mapped);
        }
    }
    auto add = [&](const FieldInfo& column, bool always) {
        for (const auto& [name, mapped] : shown) {
            if (name != column.mName) continue;
            MappedColumn entry = mapped;
            entry.mColumn = column;
            mFullFields.push_back(entry);
            return;
        }
        if (!always) return;
        MappedColumn entry;
        entry.mColumn = column;
        entry.mField = KNull;
        entry.mShown = column.mShown;
        mFullFields.push_back(entry);
    };
    for (const FieldInfo& key : mKeyFields) add(key, true);
    for (const FieldInfo& column : mColumns) {
        bool isKey = false;
        for (const FieldInfo& key : mKeyFields) isKey = isKey || key.mName == column.mName;
        if (!isKey) add(column, false);
    }
}

void SQLTableInfo::AppendFieldList(const std::vector<MappedColumn>& fields, unistring& out) const {
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i) out += U(",");
        out += mText.QuoteName(fields[i].mColumn.mName);
    }
}

const unistring& SQLTableInfo::BuildFullName() {
    if (!mFullName.empty()) return mFullName;
    if (!mCatalog.empty()) mFullName += mText.QuoteName(mCatalog) + U(".");
    if (!mSchema.empty()) mFullName += mText.QuoteName(mSchema) + U(".");
    mFullName += mText.QuoteName(mTable);
    return mFullName;
}

int64_t SQLTableInfo::GetRowCount(DBError& error) {
    auto query = mConnection.NewQuery(false);
    error = query->ExecuteDirect(U("SELECT COUNT(*) FROM ") + BuildFullName(), -1);
    if (error != 0) return 0;
    if (!query->NextRow()) {
        error = kTableMissing;
        return 0;
    }
    bool null = false;
    const unistring count = query->GetColumnUnistringData(0, &null);
    std::string ascii;
    for (unsigned short unit : count) ascii.push_back(unit < 0x80 ? char(unit) : '?');
    return null ? 0 : std::strtoll(ascii.c_str(), nullptr, 10);
}

int SQLTableInfo::IndexOfColumn(const unistring& name) const {
    for (size_t i = 0; i < mColumns.size(); ++i)
        if (mColumns[i].mName == name) return int(i);
    return -1;
}

bool SQLTableInfo::RejectsKeyColumn(const FieldInfo& column) const {
    const int32_t dbms = mConnection.GetDBMSType();
    const bool mysql = dbms == ODBCConnection::kMySQL;
    if ((mysql || dbms == ODBCConnection::kOracle) && (column.mFlags & FieldInfo::kNullable) && !column.mHasDefault &&
        !(column.mFlags & FieldInfo::kAutoUnique))
        return true;
    return mysql && IsDateOrTimestamp(column.mSQLType);
}

DBError SQLTableInfo::Describe(const unistring& catalog, const unistring& schema, const unistring& table,
                               const std::vector<unistring>& userKey, bool check) {
    mCatalog = catalog;
    mSchema = schema;
    mTable = table;
    mFullName.clear();
    mColumns.clear();
    mKeyFields.clear();
    mKeyKind = kNoKey;
    auto description = mConnection.NewQuery(false);
    DBError error = description->ColumnInfoOnly(catalog, schema, table);
    if (error != 0 || description->GetColumnCount() <= 0) {
        // Some drivers describe a table only once a statement has touched it.
        auto count = mConnection.NewQuery(false);
        error = count->ExecuteDirect(U("SELECT COUNT(*) FROM ") + BuildFullName(), -1);
        if (error != 0) return error;
        (void)count->NextRow();
        error = description->ColumnInfoOnly(catalog, schema, table);
        if (error != 0) return error;
        if (description->GetColumnCount() <= 0) return kTableMissing;
    }
    for (int16_t column = 0; column < description->GetColumnCount(); ++column) {
        FieldInfo info;
        DBDataType current = kDBText;
        if (mFieldCatalog) {
            HBKey<HBAbstractKey::kMaxLength> key{std::in_place, 0};
            if (mFieldCatalog->GetKeyByName(description->GetColumnName(column), key, true))
                current = DBField(*mFieldCatalog, key).GetDataType();
        }
        info.Init(*description, column, mConnection.GetDBMSType(), current);
        mColumns.push_back(info);
    }
    FindPrimaryKeys();
    if (mKeyKind == kNoKey) FindRowIDColumn();
    if (mKeyKind == kNoKey) FindUniqueIndex();
    if (mKeyKind == kNoKey) FindUserDefined(userKey, check);
    if (mKeyKind == kNoKey) {
        DBError missing;
        missing.Set(ErrorString(kNoUsableKey, table));
        return missing;
    }
    return 0;
}

DBError SQLTableInfo::Initialize(const HBSerialKey<5>& sourceKey, DBTable& table, DBFieldCatalog* catalog,
                                 bool check) {
    mFullName.clear();
    if (mKeyKind != kNoKey) return 0;
    RefCountedObjPtr<DBTableIdentity> identity = table.GetTableIdentity();
    const auto* odbc = dynamic_cast<const ODBCTableIdentity*>(identity.Get());
    if (!odbc || odbc->mFileRefKey != sourceKey) return kTableMissing;
    // The user's key: the columns of the fields marked as its part, in key order.
    std::vector<unistring> userKey;
    if (catalog) {
        std::unique_ptr<DBMemberTypedIterator<DBField>> fields(catalog->MakeFieldIterator(DBCatalog::kKeyOrder));
        while (fields && fields->Next(1)) {
            const DBField* field = fields->Current();
            if (field && (field->GetOptions() & 0x100000)) userKey.push_back(field->GetMemberData(KSchemaName));
        }
    }
    mFieldCatalog = catalog;
    const DBError error = Describe(odbc->mCatalog, odbc->mSchema, odbc->mTable, userKey, check);
    mFieldCatalog = nullptr;
    return error;
}

DBError SQLTableInfo::ReInitialize(const HBSerialKey<5>& sourceKey, DBTable& table, DBFieldCatalog* catalog,
                                   bool check, bool* keyChanged) {
    const std::vector<FieldInfo> before = mKeyFields;
    mKeyFields.clear();
    mKeyKind = kNoKey;
    const DBError error = Initialize(sourceKey, table, catalog, check);
    const bool changed = !(mKeyFields == before);
    // Record ids name rows by their key values: a new key makes them meaningless.
    if (changed) ResetPKMapping();
    if (keyChanged) *keyChanged = changed;
    return error;
}

void SQLTableInfo::FindPrimaryKeys() {
    auto query = mConnection.NewQuery(false);
    if (query->PrimaryKeys(mCatalog, mSchema, mTable) != 0) return;
    std::vector<FieldInfo> key;
    while (query->NextRow()) {
        const int column = IndexOfColumn(query->GetColumnUnistringData(3, nullptr));
        if (column < 0) continue;
        const FieldInfo& info = mColumns[size_t(column)];
        if (RejectsKeyColumn(info)) return;
        if (ToNumber(query->GetColumnUnistringData(4, nullptr)) == 1 && !key.empty()) break;
        key.push_back(info);
    }
    if (key.empty()) return;
    mKeyFields = key;
    mKeyKind = kPrimaryKey;
}

void SQLTableInfo::FindRowIDColumn() {
    if (mConnection.GetDBMSType() == ODBCConnection::kMySQL) return;
    auto query = mConnection.NewQuery(false);
    if (query->SpecialColumns(1, mCatalog, mSchema, mTable, 2, 1) != 0) return;
    while (query->NextRow()) {
        const int column = IndexOfColumn(query->GetColumnUnistringData(1, nullptr));
        if (column < 0) continue;
        mKeyFields.push_back(mColumns[size_t(column)]);
        mKeyKind = kRowIdentifier;
    }
}

void SQLTableInfo::FindUniqueIndex() {
    auto query = mConnection.NewQuery(false);
    if (query->Statistics(mCatalog, mSchema, mTable, 0, 0) != 0) return;
    std::vector<IndexInfo> indexes;
    while (query->NextRow()) {
        bool nonUniqueNull = false;
        const unistring nonUnique = query->GetColumnUnistringData(3, &nonUniqueNull);
        const long type = ToNumber(query->GetColumnUnistringData(6, nullptr));
        const int column = IndexOfColumn(query->GetColumnUnistringData(8, nullptr));
        if (nonUniqueNull || ToNumber(nonUnique) != 0 || type == 0 || column < 0) continue;
        if (ToNumber(query->GetColumnUnistringData(7, nullptr)) == 1) {
            indexes.push_back({{column}, int(type)});
        } else if (!indexes.empty()) {
            indexes.back().columns.push_back(column);
        }
    }
    indexes.erase(std::remove_if(indexes.begin(), indexes.end(),
                                 [this](const IndexInfo& index) {
                                     for (int column : index.columns)
                                         if (RejectsKeyColumn(mColumns[size_t(column)])) return true;
                                     return false;
                                 }),
                  indexes.end());
    std::stable_sort(indexes.begin(), indexes.end(), [](const IndexInfo& a, const IndexInfo& b) {
        if (a.columns.size() != b.columns.size()) return a.columns.size() < b.columns.size();
        if ((a.type == 1) != (b.type == 1)) return a.type == 1;
        return a.type < b.type;
    });
    for (const IndexInfo& index : indexes) {
        if (index.columns.size() == 1) {
            const FieldInfo& info = mColumns[size_t(index.columns[0])];
            if (mKeyFields.size() != 1)
                mKeyFields.push_back(info);
            else
                mKeyFields[0] = info;
            mKeyKind = kUniqueIndex;
            if (info.mShown == kDBNumber) break;
        } else {
            mKeyFields.clear();
            for (int column : index.columns) mKeyFields.push_back(mColumns[size_t(column)]);
            mKeyKind = kUniqueIndex;
            break;
        }
    }
}

bool SQLTableInfo::GivesNoRow(const unistring& sql) {
    auto query = mConnection.NewQuery(false);
    return query->ExecuteDirect(sql, -1) == 0 && !query->NextRow();
}

void SQLTableInfo::AppendFieldList(const std::vector<FieldInfo>& fields, unistring& out) const {
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i) out += U(",");
        out += mText.QuoteName(fields[i].mName);
    }
}

void SQLTableInfo::FindUserDefined(const std::vector<unistring>& names, bool check) {
    for (const unistring& name : names) {
        const int column = IndexOfColumn(name);
        if (column < 0) continue;
        mKeyFields.push_back(mColumns[size_t(column)]);
        mKeyKind = kUserChosen;
    }
    if (!check || mKeyKind == kNoKey) return;
    unistring duplicates = U("SELECT COUNT(*) FROM ") + BuildFullName() + U(" GROUP BY ");
    AppendFieldList(mKeyFields, duplicates);
    duplicates += U(" HAVING COUNT(*) > 1");
    bool unique = GivesNoRow(duplicates);
    if (unique && mConnection.GetDBMSType() == ODBCConnection::kMySQL) {
        // Zero dates read as no date: two of them would be one key.
        unistring zeros = U("SELECT COUNT(*) FROM ") + BuildFullName() + U(" WHERE ");
        bool any = false;
        for (const FieldInfo& field : mKeyFields) {
            if (!IsDateOrTimestamp(field.mSQLType)) continue;
            if (any) zeros += U(" OR ");
            any = true;
            zeros += mText.QuoteName(field.mName);
            zeros += (field.mSQLType == 11 || field.mSQLType == 93) ? U("='0000-00-00 00:00:00'") : U("='0000-00-00'");
        }
        if (any) {
            zeros += U(" HAVING COUNT(*) > 0");
            unique = GivesNoRow(zeros);
        }
    }
    if (!unique) {
        mKeyFields.clear();
        mKeyKind = kNoKey;
    }
}

std::vector<SQLKeyColumn> SQLTableInfo::GetKeyColumns() const {
    std::vector<SQLKeyColumn> columns;
    for (const FieldInfo& field : mKeyFields) columns.push_back({field.mName, field.mSQLType, field.mFlags});
    return columns;
}

}  // namespace Quarn::QXODBC
