#include "DBEngine/Tables/DBForeignDataSource.h"

#include <memory>

#include "DBEngine/Catalogs/DBCatalogIterator.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/ODBC/DBOdbcSource.h"
#include "DBEngine/ODBC/ODBCTableIdentity.h"
#include "DBEngine/Schema/DBFileRefCatalog.h"
#include "DBEngine/Schema/DBSchema.h"
#include "DBEngine/Schema/DBTableCatalog.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sessions/NetHostInternalFileUser.h"
#include "DBEngine/Sets/DBRidList.h"
#include "HBAM/Cache/HBEngine.h"
#include "Support/Files/UniversalPath.h"

namespace Quarn {

namespace {

// The login kind the session is asked for.
unsigned long LoginKind(DBForeignDataSource::DataSourceType type) {
    if (type == DBForeignDataSource::kODBCSource) return 11;
    if (type == DBForeignDataSource::kOtherSource) return 19;
    return 3;
}

// The errors after which a login is asked for again.
bool AsksForLogin(const DBError& error) {
    const int code = int(error);
    return code == 212 || code == 213 || code == 9 || code == 1408 || code == 1601;
}

}  // namespace

DBForeignDataSource::DBForeignDataSource(DataSourceType type, const DBFileUser* fileUser, const HBSerialKey<5>& key,
                                         const unistring& name)
    : mType(type), mDataSourceName(name), mFileUser(fileUser), mKey(key) {}

DBForeignDataSource* DBForeignDataSource::FactoryCreate(const DBFileReference& reference) {
    UniversalPath path;
    reference.GetFirstUniversalPath(path);
    const DBFileUser& owner = reference.GetFileRefCatalog().GetFileUser();
    // A host's own access and an engine of application type 2 serve no external source.
    const bool served = !(HBEngine::sEngine && HBEngine::sEngine->mApplicationType == 2) &&
                        dynamic_cast<const NetHostInternalFileUser*>(&owner) == nullptr;
    HBSerialKey<5> key{std::in_place, 0};
    key = reference.GetKey();
    if (served && path.mType == UniversalPath::kType_Odbc) return new DBOdbcSource(&owner, key, path.mName);
    return new DBDeadSource(&owner, key, path.mName, reference.Exists() ? kSourceUnusable : kReferenceMissing);
}

DBError DBForeignDataSource::Connect(DBSchema* schema) {
    if (mConnected) return 0;
    if (mConnectFailed) return kSourceUnusable;
    if (!mFileUser) return kSourceUnusable;
    const DBFileReference reference(*mFileUser, mKey);
    return Connect(reference, schema);
}

DBError DBForeignDataSource::Connect(const DBFileReference& reference, DBSchema* schema) {
    if (mConnected) return 0;
    const DBFileUser& owner = reference.GetFileRefCatalog().GetFileUser();
    DBSession* session = owner.GetSession();
    DBError error = 0;
    if (mConnectFailed || !reference.IsForeignReference()) {
        error = kSourceUnusable;
    } else {
        mConnectFailed = true;
        DBAuthenticationInfo account;
        GetSpecificAuthInfo(reference, account);
        mAuthInfo = account;
        error = OnConnect();
        if (AsksForLogin(error) && !(account.mFlags & DBAuthenticationInfo::kSingleSignOn) && session) {
            UniversalPath path;
            path.mType = UniversalPath::kType_Odbc;
            path.mName = reference.GetName();
            DBError last = 0;
            for (int attempt = 1;; ++attempt) {
                unistring* newPassword = nullptr;
                error = session->Authenticate(last, LoginKind(mType), path, account, newPassword);
                if (error == 0) {
                    mAuthInfo = account;
                    error = OnConnect();
                    if (error == 0) break;
                }
                if (attempt == kMaxLoginAttempts) error = kLoginGivenUp;
                if (!AsksForLogin(error)) break;
                last = error;
            }
        }
        mConnectFailed = error != 0;
    }
    if (error != 0) {
        if (session) {
            RefCountedObjPtr<DBFileUser> unused;
            (void)session->OpenFileUserFailed(error, mKey, owner, unused);
        }
        return kSourceUnusable;
    }
    mConnected = true;
    SyncAllTables(schema);
    return 0;
}

DBError DBForeignDataSource::Disconnect() {
    mConnectFailed = false;
    if (!mConnected) return 0;
    const DBError error = OnDisconnect();
    if (error == 0) {
        mAuthInfo.SetToPredefined(DBAuthenticationInfo::kAuthNone);
        mConnected = false;
        if (mFileUser) mFileUser->ResetForeignDataSourceTables(this, this);
    }
    return error;
}

DBError DBForeignDataSource::SyncTable(DBTable& table, unsigned long options) {
    if (!mConnected) return 0;
    return OnSyncTable(table, options);
}

void DBForeignDataSource::SyncAllTables(DBSchema* schema) {
    if (!mConnected || !mFileUser) return;
    DBTableCatalog* catalog = schema ? &schema->GetTableCatalog() : mFileUser->GetTableCatalog();
    if (!catalog) return;
    std::unique_ptr<DBMemberTypedIterator<DBTable>> tables(catalog->MakeTableIterator(DBCatalog::kKeyOrder, mKey));
    if (!tables) return;
    while (tables->Next(1)) {
        if (DBTable* table = tables->Current()) (void)OnSyncTable(*table, 4);
    }
}

DBError DBForeignDataSource::LoadMasterList(const HBSerialKey<5>& table, DBRidList& list) {
    const DBError connected = Connect();
    if (connected != 0) {
        list.Clear();
        return connected;
    }
    return OnLoadMasterList(list, table);
}

DBError DBForeignDataSource::LoadData(const HBSerialKey<5>& table, const DBAbstractRidList& rids) {
    if (const DBError connected = Connect(); connected != 0) return connected;
    return OnLoadData(table, rids);
}

DBError DBForeignDataSource::LoadData(const HBSerialKey<5>& table, const HBSerialKey<9>& rid) {
    if (const DBError connected = Connect(); connected != 0) return connected;
    return OnLoadData(table, rid);
}

DBError DBForeignDataSource::TouchRows(const HBSerialKey<5>& table, const DBAbstractRidList& rids) {
    if (const DBError connected = Connect(); connected != 0) return connected;
    return OnTouchRows(table, rids);
}

DBError DBForeignDataSource::GetUniqueIdForRowKey(const HBSerialKey<5>& table, const HBSerialKey<9>& rid,
                                                  unistring& text) {
    if (const DBError connected = Connect(); connected != 0) return connected;
    return OnGetUniqueIdForRowKey(table, rid, text);
}

DBError DBForeignDataSource::GetRowKeyForUniqueId(const HBSerialKey<5>& table, const unistring& text,
                                                  HBSerialKey<9>& rid) {
    if (const DBError connected = Connect(); connected != 0) return connected;
    return OnGetRowKeyForUniqueId(table, text, rid);
}

DBError DBForeignDataSource::RowExists(const HBSerialKey<5>& table, const HBSerialKey<9>& rid, bool& exists) {
    if (const DBError connected = Connect(); connected != 0) return connected;
    return OnRowExists(table, rid, exists);
}

DBError DBForeignDataSource::GetTableList(const QXODBC::TableListCriteria& criteria,
                                          std::vector<QXODBC::TableInfo>& out) {
    const DBError connected = Connect();
    if (connected != 0) {
        out.clear();
        return connected;
    }
    return OnGetTableList(criteria, out);
}

namespace {

// The identity of a table whose source is dead: it stores nothing and equals only the
// identities of the same dead source.
class DBDeadIdentity : public DBTableIdentity {
public:
    explicit DBDeadIdentity(const HBSerialKey<5>& key) : mKey(key) {}
    bool operator==(const DBTableIdentity& other) const override {
        const auto* dead = dynamic_cast<const DBDeadIdentity*>(&other);
        return dead && dead->mKey == mKey;
    }
    bool ReadFromStream(SwapIStream&) override { return true; }
    bool WriteToStream(SwapOStream&) const override { return true; }
    HBSerialKey<5> mKey;
};

}  // namespace

RefCountedObjPtr<DBTableIdentity> DBForeignDataSource::TableIdentityFactory() { return OnTableIdentityFactory(); }

RefCountedObjPtr<DBTableIdentity> DBForeignDataSource::OnTableIdentityFactory() { return nullptr; }

RefCountedObjPtr<DBTableIdentity> DBDeadSource::OnTableIdentityFactory() { return new DBDeadIdentity(mKey); }

DBError DBForeignDataSource::InvalidateShadowFields(DBFieldCatalog* catalog) {
    if (!catalog) return -1;
    const DBError opened = catalog->Open();
    if (opened != 0) return opened;
    std::vector<HBSerialKey<5>> keys;
    {
        std::unique_ptr<DBMemberTypedIterator<DBField>> fields(catalog->MakeFieldIterator(DBCatalog::kKeyOrder));
        while (fields && fields->Next(1)) {
            const DBField* field = fields->Current();
            if (field && field->IsShadow() && field->GetFieldType() == DBField::kNormal) {
                HBSerialKey<5> key{std::in_place, 0};
                key = field->GetKey();
                keys.push_back(key);
            }
        }
    }
    for (const HBSerialKey<5>& key : keys) {
        DBField field(*catalog, key);
        if (field.Open() != 0) continue;
        field.SetFieldType(DBField::kTypeNotSet);
        (void)field.Commit(true, nullptr);
    }
    return opened;
}

DBDeadSource::DBDeadSource(const DBFileUser* fileUser, const HBSerialKey<5>& key, const unistring& name, DBError error)
    : DBForeignDataSource(kDeadSource, fileUser, key, name), mError(error) {}

}  // namespace Quarn
