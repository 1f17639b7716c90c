/*
 * Connects a file reference to a SQL database and keeps the descriptions of its tables in step
 * with the fields that show their columns. Connecting comes first: until mConnection is set,
 * syncing and lookups do nothing, and listing tables fails. A sync fills mTables, or mPending
 * inside a schema edit, and gives the column settings to the fields; lookups then answer from
 * those maps without asking the server. The descriptions are built on the connection, so
 * disconnecting drops them along with the open transactions.
 */
#include "DBEngine/ODBC/DBOdbcSource.h"

#include <algorithm>
#include <vector>

#include "DBEngine/Catalogs/DBCatalogIterator.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Catalogs/DBMemberName.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/ODBC/ODBCTableIdentity.h"
#include "DBEngine/ODBC/QXODBC.h"
#include "DBEngine/ODBC/SQLTableInfo.h"
#include "DBEngine/Schema/DBSchema.h"
#include "DBEngine/Schema/DBTableCatalog.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "Support/Runtime/ErrorString.h"
#include "Support/Runtime/Task.h"
#include "DBEngine/Schema/DBFileRefCatalog.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"

namespace Quarn {

using QXODBC::ODBCConnection;
using QXODBC::SQLTableInfo;

namespace {

// An owned copy of the key's bytes, one more than Length() says, so that it can order the maps and
// outlive the key. OnSyncTable uses it for field keys as well, to compare them in its list of seen
// fields.
std::basic_string<unsigned char> TableId(const HBAbstractKey& table) {
    return std::basic_string<unsigned char>(table.Bytes(), table.Length() + 1u);
}

// A stored 4-byte big-endian word of a member, 0 when absent.
uint32_t ReadFlags(const DBCatalogMember& member) {
    // An entry of any length other than 4 reads as 0, the same as a missing one.
    unsigned char bytes[4] = {};
    unsigned long length = 0;
    if (!member.GetMemberData(KODBCFlags, bytes, length, sizeof bytes) || length != 4) return 0;
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}

// Stores the word when it differs (the entry dropped for 0); whether it did.
bool WriteFlags(DBCatalogMember& member, uint32_t flags) {
    // Comparing first leaves an unchanged member untouched. Since a missing entry reads as 0,
    // writing 0 where there is none changes nothing.
    if (ReadFlags(member) == flags) return false;
    if (flags == 0) {
        member.SetMemberData(KODBCFlags, nullptr, 0);
    } else {
        // Highest byte first, matching the shifts in ReadFlags: 0x00000102 is stored as 00 00 01
        // 02.
        const unsigned char bytes[4] = {static_cast<unsigned char>(flags >> 24), static_cast<unsigned char>(flags >> 16),
                                        static_cast<unsigned char>(flags >> 8), static_cast<unsigned char>(flags)};
        member.SetMemberData(KODBCFlags, bytes, 4);
    }
    return true;
}

}  // namespace

DBOdbcSource::DBOdbcSource(const DBFileUser* fileUser, const HBSerialKey<5>& key, const unistring& dataSourceName)
    : DBSQLDataSource(kODBCSource, fileUser, key, dataSourceName) {}

// A virtual call made in a destructor runs this class's own version, so the transactions and the
// connection are released here and not by a derived override.
DBOdbcSource::~DBOdbcSource() { (void)OnDisconnect(); }

RefCountedObjPtr<DBTableIdentity> DBOdbcSource::OnTableIdentityFactory() {
    return new QXODBC::ODBCTableIdentity(mKey, unistring(), unistring(), unistring());
}

DBError DBOdbcSource::OnGetTableList(const QXODBC::TableListCriteria& criteria, std::vector<QXODBC::TableInfo>& out) {
    // Emptied before the connection is checked, so a refused call leaves no entries from an
    // earlier list.
    out.clear();
    if (!mConnection) return kSourceUnusable;
    return QXODBC::GetTableList(*mConnection, mKey, criteria, out);
}

// Answers from the table's description: the synchronised one, or a temporary one built from the
// open schema edit. types is 0 whenever the result is false.
bool DBOdbcSource::OnCanChangeDatatype(const HBSerialKey<5>& table, const unistring& column, uint32_t& types,
                                       DBSchema* schema) {
    types = 0;
    if (!mConnection || mConnection->GetDBMSType() != ODBCConnection::kSQLServer) return false;
    SQLTableInfo* info = nullptr;
    DBError error = GetSQLTableInfo(table, info);
    // Owns the description that info may point to, so it has to live until the columns have been
    // searched.
    std::unique_ptr<SQLTableInfo> temporary;
    if (error == SQLTableInfo::kTableMissing && schema) {
        // A table of the open schema edit the source has not described yet.
        DBTable edited(schema->GetTableCatalog(), table);
        if (!edited.Exists()) return false;
        temporary = std::make_unique<SQLTableInfo>(*mConnection);
        error = temporary->Initialize(mKey, edited, schema->GetFieldCatalog(table, false), false);
        info = temporary.get();
    }
    // Any remaining error refuses the change, including the one for a table that has a description
    // but no usable key.
    if (error != 0 || !info) return false;
    for (const QXODBC::FieldInfo& described : info->GetColumns()) {
        if (described.mName != column) continue;
        if (described.mStored != kDBTimeStamp ||
            (described.mShown != kDBDate && described.mShown != kDBTime && described.mShown != kDBTimeStamp))
            return false;
        // Three bits, 0x08, 0x10 and 0x20, one for each of the three types.
        types = 0x38;
        return true;
    }
    return false;
}

// Searches only mTables, so descriptions made inside a schema edit are not found here. When a
// description exists, info is set even if an error is returned; callers have to test the error and
// not just the pointer.
DBError DBOdbcSource::GetSQLTableInfo(const HBSerialKey<5>& table, SQLTableInfo*& info) const {
    const auto found = mTables.find(TableId(table));
    info = found == mTables.end() ? nullptr : found->second.get();
    if (!info) return SQLTableInfo::kTableMissing;
    if (info->GetInitError() != 0) return info->GetInitError();
    return info->GetKeyKind() == SQLTableInfo::kNoKey ? DBError(SQLTableInfo::kNoUsableKey) : DBError(0);
}

// Starts from the field's present settings, adjusts them by the column's description and writes
// back only those that differ. A column type without a field type still runs to the end: the field
// is left as text with its type not set, and kUnavailable is returned.
DBError DBOdbcSource::SetFieldProperties(SQLTableInfo& info, long column, DBField& field) const {
    uint32_t options = field.GetOptions();
    uint32_t validation = uint32_t(field.GetValidationOptions());
    uint32_t maxLength = uint32_t(field.GetValidMaxDataLength());
    uint32_t columnFlags = 0;
    DBField::FieldType fieldType = DBField::kNormal;
    DBError result = 0;
    const int kind = info.GetKeyKind();
    // With a key taken from the SQL table itself the bit is cleared; with a user-chosen key or
    // none it stays as the field had it.
    if (kind == SQLTableInfo::kPrimaryKey || kind == SQLTableInfo::kRowIdentifier || kind == SQLTableInfo::kUniqueIndex)
        options &= ~0x100000u;
    const QXODBC::FieldInfo& described = info.GetColumns()[size_t(column)];
    uint32_t length = described.mWidth;
    // An auto-unique column replaces the field's whole validation, while other columns build on
    // what is there. Of the two option bits set here, only 0x800 is cleared again for other
    // columns; 0x100 keeps its earlier state.
    if (described.mFlags & QXODBC::FieldInfo::kAutoUnique) {
        validation = 4;
        options |= 0x900;
    } else {
        options &= ~0x800u;
    }
    // A column that refuses null, has no default and is not filled by the server needs a value
    // from the user.
    if (!(described.mFlags & (QXODBC::FieldInfo::kNullable | QXODBC::FieldInfo::kAutoUnique)) && !described.mHasDefault)
        validation |= 0x8;
    columnFlags |= described.mFlags & (QXODBC::FieldInfo::kUnicode | QXODBC::FieldInfo::kSecondPrecision |
                                       QXODBC::FieldInfo::kGUID | QXODBC::FieldInfo::kDatetimeOffset |
                                       QXODBC::FieldInfo::kDatetime2);
    // The field takes its column's type before its validation is worked out: whether a
    // time column keeps its validation depends on the field being a time field.
    DBDataType shown = kDBText, stored = kDBText;
    // This first call only finds the shown type; the null pointers keep it from touching flags,
    // validation or length. The second call below adjusts those three.
    const bool typed = QXODBC::GetQXFieldInfo(described.mSQLType, field.GetDataType(), shown, stored, nullptr, nullptr,
                                              nullptr, false);
    if (typed && field.GetDataType() != shown) field.SetDataType(shown);
    uint32_t timeOptions = 0;
    const bool keepsTime = OnGetValidationOptions(field, timeOptions) && (timeOptions & 0x4000);
    if (!QXODBC::GetQXFieldInfo(described.mSQLType, field.GetDataType(), shown, stored, &columnFlags, &validation,
                                &length, keepsTime)) {
        result = kUnavailable;
        fieldType = DBField::kTypeNotSet;
        shown = kDBText;
        length = 0;
    }
    options |= 0x40c00000u;
    // Tested after the second call, which receives columnFlags by pointer and may change it.
    if (columnFlags & QXODBC::FieldInfo::kLongText) options |= 0x2000000u;
    // A length of 50 gives a maximum of 50 with bit 0x200 set. A length of 0 clears the bit and
    // leaves the stored maximum as it was, now without effect through that bit.
    if (length != 0) {
        maxLength = length;
        validation |= 0x200;
    } else {
        validation &= ~0x200u;
    }
    if (field.GetFieldType() != fieldType) field.SetFieldType(fieldType);
    if (field.GetDataType() != shown) field.SetDataType(shown);
    if (field.GetOptions() != options) field.SetOptions(options);
    if (field.GetValidationOptions() != validation) field.SetValidationOptions(validation);
    if (field.GetValidMaxDataLength() != maxLength) field.SetValidMaxDataLength(maxLength);
    (void)WriteFlags(field, columnFlags);
    return result;
}

bool DBOdbcSource::OnGetValidationOptions(const DBField& field, uint32_t& options) const {
    options = 0;
    if (!mConnection || mConnection->GetDBMSType() != ODBCConnection::kMySQL) return false;
    if (!field.Exists() || field.GetDataType() != kDBTime) return false;
    options = 0x4000;
    return true;
}

// Describes the SQL table, then matches its columns to fields by name, makes or updates those
// fields, and detaches fields whose columns are gone. result holds a failure that undoes the work;
// remembered holds a condition to report although the work is kept, such as a missing key or a
// name clash.
DBError DBOdbcSource::OnSyncTable(DBTable& table, unsigned long options) {
    if (!mConnection) return 0;
    DBError result = 0, remembered = 0;
    Task task(0, 1, 0, 0, nullptr);
    HBSerialKey<5> tableKey{std::in_place, 0};
    tableKey = table.GetKey();
    DBSchema* schema = table.GetSchemaPtr();
    DBFieldCatalog* catalog = nullptr;
    std::unique_ptr<DBFieldCatalog> own;
    TableMap* map = &mTables;
    // Inside a schema edit the edit's own catalog is used and the description goes to mPending, so
    // mTables keeps describing the committed schema. Without one, a catalog is opened here, and
    // descriptions left from edits are dropped.
    if (schema) {
        catalog = schema->GetFieldCatalog(tableKey, false);
        map = &mPending;
    } else {
        own = std::make_unique<DBFieldCatalog>(*mFileUser, tableKey, true);
        if (!own->Exists()) return SQLTableInfo::kTableMissing;
        // The file user's own description of the table, written in place in its working file.
        own->SetAccessMode(DBCatalogMember::kAccessTemporary);
        catalog = own.get();
        mPending.clear();
    }
    const auto found = map->find(TableId(tableKey));
    // Holds a new description until the sync has succeeded; one that is already in the map is
    // updated in place.
    std::unique_ptr<SQLTableInfo> made;
    SQLTableInfo* info = found == map->end() ? nullptr : found->second.get();
    if (!info) {
        made = std::make_unique<SQLTableInfo>(*mConnection);
        info = made.get();
    }
    const bool check = (options & kSyncCheckKey) != 0;
    // A description that already has a key is refreshed, which also tells whether the key changed.
    // A changed key forces a proxy reset, but not during a schema edit.
    if (info->GetKeyKind() != SQLTableInfo::kNoKey) {
        bool keyChanged = false;
        result = info->ReInitialize(mKey, table, catalog, check, &keyChanged);
        if (keyChanged && !schema) options |= kSyncResetProxy;
    } else {
        result = info->Initialize(mKey, table, catalog, check);
    }
    // The fields may show other columns now: the data queries' columns are worked out again.
    info->ClearFullFieldList();
    // A table without a usable key still gets its fields. The error is set aside and returned at
    // the end, and later lookups derive it again from the key kind.
    if (result == SQLTableInfo::kNoUsableKey) {
        remembered = result;
        result = 0;
    }
    info->SetInitError(result);
    bool added = false;
    if (result != 0) {
        // Only a table that has no columns loses its fields' columns; a failed connection
        // or driver leaves them as they are.
        if (result == SQLTableInfo::kTableMissing) (void)InvalidateShadowFields(catalog);
    } else if ((result = catalog->Open()) == 0) {
        // Bit 0x1 is worked out afresh, set for a table with no usable key or a user-chosen one;
        // the other bits of the word are kept.
        uint32_t tableFlags = ReadFlags(*catalog) & ~0x1u;
        if (remembered == SQLTableInfo::kNoUsableKey || info->GetKeyKind() == SQLTableInfo::kUserChosen) tableFlags |= 0x1;
        (void)WriteFlags(*catalog, tableFlags);
        std::vector<std::basic_string<unsigned char>> seen;
        HBSerialKey<5> candidate{std::in_place, 0};
        candidate = KBegin;
        const auto& columns = info->GetColumns();
        for (size_t column = 0; column < columns.size(); ++column) {
            (void)task.Continue(task.mCurrent);
            const unistring& columnName = columns[column].mName;
            unistring name = columnName;
            DBField probe(*catalog, KUnknown);
            // Code 8200 counts as acceptable, here and after SetName below. For any other refusal
            // the field gets a cleaned name, while columnName keeps the server's spelling for
            // KSchemaName.
            if (probe.ValidateName(name) != 0 && probe.ValidateName(name) != 8200)
                (void)DBMemberName::CleanNameForConversion(name, true);
            HBKey<HBAbstractKey::kMaxLength> key{std::in_place, 0};
            const bool exists = catalog->GetKeyByName(name, key, true);
            DBError error = 0;
            bool createdHere = false;
            std::unique_ptr<DBField> field;
            if (exists) {
                field = std::make_unique<DBField>(*catalog, key);
                // An ordinary field already has this name, so the column is skipped and the others
                // go on. The clash is reported only when fields were to be created, and a later
                // one replaces an earlier one.
                if (!field->IsShadow()) {
                    if (options & kSyncCreateFields) {
                        DBError clash;
                        clash.Set(ErrorString(kNameClash, name));
                        remembered = clash;
                    }
                    continue;
                }
                error = field->Open();
            } else {
                // Without this option only fields that already exist are refreshed.
                if (!(options & kSyncCreateFields)) continue;
                // A column of a type with no field gets none (its field would be dropped).
                DBDataType shown = kDBText, stored = kDBText;
                if (!QXODBC::GetQXFieldInfo(columns[column].mSQLType, kDBText, shown, stored, nullptr, nullptr, nullptr,
                                            false))
                    continue;
                // The candidate only moves forward, so each new field goes on from the last id
                // tried: at 2, with ids 3 and 4 taken, the next field gets 5.
                do {
                    candidate.IncrementSerialKey(1);
                } while (DBField(*catalog, candidate).Exists());
                field = std::make_unique<DBField>(*catalog, KUnknown);
                error = field->Create(&candidate);
                if (error == 0) {
                    added = createdHere = true;
                    const DBError named = field->SetName(name);
                    if (named != 0 && named != 8200) error = named;
                    // A starting value for SetFieldProperties, which keeps these bits and adds to
                    // them, or replaces them for an auto-unique column.
                    if (error == 0) field->SetValidationOptions(0x404);
                }
            }
            if (error == 0) {
                if (field->GetMemberData(KSchemaName) != columnName) field->SetMemberData(KSchemaName, columnName);
                // Recorded before the properties are set, so an existing field whose column type
                // is unsupported still counts as having a column. A field just created for such a
                // column is given up and taken off the list again.
                seen.push_back(TableId(field->GetKey()));
                const DBError props = SetFieldProperties(*info, long(column), *field);
                if (props != 0 && createdHere) {
                    field->Abort();
                    seen.pop_back();
                    continue;
                }
                error = field->Commit(false, nullptr);
                if (error != 0) result = error;
            }
            if (error != 0) {
                field->Abort();
                if (added) result = 0;
                else result = error;
            }
        }
        // Columns gone: their fields keep no column.
        if (result == 0) {
            // The keys are collected first and the fields changed only after the iterator is gone,
            // so nothing is committed during the walk.
            std::vector<HBSerialKey<5>> gone;
            {
                std::unique_ptr<DBMemberTypedIterator<DBField>> fields(catalog->MakeFieldIterator(DBCatalog::kKeyOrder));
                while (fields && fields->Next(1)) {
                    const DBField* field = fields->Current();
                    // Ordinary fields are left alone, and fields already without a column need no
                    // further commit.
                    if (!field || !field->IsShadow() || field->GetFieldType() == DBField::kTypeNotSet) continue;
                    if (std::find(seen.begin(), seen.end(), TableId(field->GetKey())) != seen.end()) continue;
                    HBSerialKey<5> fieldKey{std::in_place, 0};
                    fieldKey = field->GetKey();
                    gone.push_back(fieldKey);
                }
            }
            for (const HBSerialKey<5>& fieldKey : gone) {
                DBField field(*catalog, fieldKey);
                if (field.Open() != 0) continue;
                field.SetFieldType(DBField::kTypeNotSet);
                (void)field.Commit(true, nullptr);
            }
        }
        // Undoes the catalog's changes as a whole; with added cleared, no proxy is reset on
        // account of fields that were dropped.
        if (result != 0) {
            catalog->Abort();
            added = false;
        }
    }
    // A new description is kept only after success. One that was already in the map stays there
    // after a failure, with its stored error for GetSQLTableInfo to return.
    if (made && result == 0) (*map)[TableId(tableKey)] = std::move(made);
    // Only a catalog opened here is committed here; the changes in a schema edit's catalog are
    // left for the edit to commit.
    if (own) {
        if (result != 0) {
            own->Abort();
        } else {
            (void)own->Commit(true, nullptr);
        }
        own.reset();
    }
    // New fields also reset the proxy, but the last argument is true only when a reset was asked
    // for or the key changed.
    if ((options & kSyncResetProxy) || added) {
        struct Found {
            const HBSerialKey<5>* key;
            const DBTableProxy* proxy;
        } found{&tableKey, nullptr};
        // The callback is a plain function without captures, so the wanted key and the result
        // travel through the context pointer. The first matching proxy is kept.
        mFileUser->ForEachTableProxy(
            [](const DBTableProxy& proxy, void* context) {
                auto* wanted = static_cast<Found*>(context);
                if (!wanted->proxy && proxy.GetTableKey() == *wanted->key) wanted->proxy = &proxy;
            },
            &found);
        if (found.proxy) found.proxy->ResetForeignDataSource(task, this, (options & kSyncResetProxy) != 0);
    }
    // A real failure outranks a remembered condition. A table without a key thus returns 416 even
    // though its fields were committed.
    return result == 0 ? remembered : result;
}

bool DBOdbcSource::IsSupportedServer(int32_t dbmsType, unsigned short quote) {
    const bool server =
        dbmsType == ODBCConnection::kOracle || dbmsType == ODBCConnection::kSQLServer || dbmsType == ODBCConnection::kMySQL;
    // Names are quoted by doubling the quote character inside them: only these two quote
    // characters are known to work so.
    return server && (quote == '"' || quote == '`');
}

DBError DBOdbcSource::OnConnect() {
    if (mConnection) return 0;
    if (const DBFile* file = mFileUser ? mFileUser->GetDatabaseFile() : nullptr;
        file && file->IsHosted() && file->GetRemoteHostVersion() <= kOldestHostVersion)
        return kUnavailable;
    // Kept local until the server has been accepted, so a failed attempt leaves the source
    // unconnected and a later call tries again.
    auto connection = std::make_unique<ODBCConnection>();
    QXODBC::Authentication login;
    login.mAccount = mAuthInfo.GetUserName();
    login.mPassword = mAuthInfo.GetPassword();
    DBError error = connection->Connect(mFileUser, mDataSourceName, login, false, true);
    if (error != 0) return error;
    if (!IsSupportedServer(connection->GetDBMSType(), connection->GetQuoteCharacter())) {
        (void)connection->Disconnect(true, false);
        return kUnsupportedServer;
    }
    mAlwaysQuote = connection->GetDBMSType() == ODBCConnection::kOracle;
    mConnection = std::move(connection);
    return 0;
}

DBError DBOdbcSource::OnDisconnect() {
    // Open transactions lose their connections: nothing of theirs is committed.
    mTransactions.clear();
    // Both transaction maps are emptied even when the source has no connection, since each context
    // holds a connection of its own.
    mCreatedInTransaction.clear();
    if (!mConnection) return 0;
    (void)mConnection->Disconnect(true, false);
    // The descriptions were built on this connection, so they are destroyed before it.
    mTables.clear();
    mPending.clear();
    mConnection.reset();
    return 0;
}

DBError DBOdbcSource::OnLookupTable(const HBSerialKey<5>& table, DBSchema* schema) {
    if (!mConnection) return 0;
    if (schema) {
        // Inside an edit the pending description wins over the committed one and is judged by its
        // key kind alone; a table the edit has not synchronised falls back to mTables.
        const auto found = mPending.find(TableId(table));
        if (found != mPending.end())
            return found->second->GetKeyKind() == SQLTableInfo::kNoKey ? DBError(SQLTableInfo::kNoUsableKey) : DBError(0);
    }
    SQLTableInfo* info = nullptr;
    return GetSQLTableInfo(table, info);
}

void DBOdbcSource::GetSpecificAuthInfo(const DBFileReference& reference, DBAuthenticationInfo& info) const {
    reference.GetOdbcAuthentication(info);
}

}  // namespace Quarn
