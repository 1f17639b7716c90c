// A database file opened in a session whose stored bytes were changed where the open reads
// them: the status node (version, description, stored locale), the account catalog's
// automatic login, an account's name, password record, privilege set and checksum. The
// session's login and the first login the user is asked for come from the input too; the
// user then cancels, so no open waits out the pause after a wrong password. Whatever the
// bytes, the open answers without harm: a success leaves an open file user with a
// privilege set, a failure leaves no file user and no open file behind.
//
// Input: a selector word (bit n set: field n is left as made), then counted byte strings
// for the fields (a count byte whose value modulo the field's limit gives the length, then
// the bytes), then the session's account name and password, and the asked account name
// and password.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Schema/DBAuthFile.h"
#include "DBEngine/Schema/DBPrivilegeExtensions.h"
#include "DBEngine/Schema/DBPrivileges.h"
#include "DBEngine/Schema/DBUserAccount.h"
#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Runtime/BlobProxy.h"
#include "fuzz/CatalogFuzz.h"

using namespace Quarn;

namespace {

using CatalogFuzz::Bytes;
using CatalogFuzz::Check;
using CatalogFuzz::Join;

unistring Text(const std::string& bytes) {
    unistring text;
    for (unsigned char c : bytes) text.push_back(c);
    return text;
}

// Answers the first request with the input's account, then cancels.
class FuzzSession : public DBSession {
public:
    explicit FuzzSession(const DBAuthenticationInfo& login) : DBSession(login) {}
    DBError Authenticate(const DBError&, unsigned long, const UniversalPath&, DBAuthenticationInfo& login,
                         unistring*&) override {
        if (mAsked++ > 0) return 1;
        login = mAnswer;
        return 0;
    }
    DBAuthenticationInfo mAnswer;
    int mAsked = 0;
};

// The pristine file: the security catalogs with the account "alice" (password "pw") under
// the full-access set, format version 11, closed; each input works on a copy.
const std::string& Pristine() {
    static const std::string name = [] {
        const std::string made = "open_pristine.qx7";
        std::unique_ptr<HBFile> file = StorageFuzz::FreshFile(made);
        CatalogFuzz::GrantingLockManager* locks = new CatalogFuzz::GrantingLockManager;  // for the process
        DBLockManager::Install(locks);
        HBEngine::sEngine->mFileExtension = Text(".qx7");
        {
            HBPosition status(file.get(), KStatus);
            const unsigned char version[2] = {0, 11};
            Check(status.Put(KVersion, version, 2));
            status.Disassociate();
        }
        {
            DBFile database(file.get());
            DBSession maker(uint32_t(900000));
            // Made as a session makes a file user: the checksums take the seed an open gives.
            DBError made = 0;
            HBFile* cache = maker.InternalCreateTempFile(&database, DBSession::kFileJustOpened, made);
            if (made != 0) std::abort();
            DBFileUser user(&maker, &database, cache);
            user.SetPrivileges(KNull, true);
            Check(user.GetPrivilegesCatalogObject()->Create(nullptr) == 0);
            Check(user.GetPrivilegesCatalogObject()->Commit(true, nullptr) == 0);
            Check(user.GetPrivilegeExtensionsCatalog()->Create(nullptr) == 0);
            Check(user.GetPrivilegeExtensionsCatalog()->Commit(true, nullptr) == 0);
            Check(user.GetAuthFileCatalogObject()->Create(nullptr) == 0);
            Check(user.GetAuthFileCatalogObject()->Commit(true, nullptr) == 0);
            Check(user.GetUserAccountCatalog()->Create(nullptr, Text("secret")) == 0);
            Check(user.GetUserAccountCatalog()->Commit(true, nullptr) == 0);
            DBUserAccount account(*user.GetUserAccountCatalog(), KUnknown);
            Check(account.Create(nullptr) == 0);
            Check(account.SetName(Text("alice")) == 0);
            HBSerialKey<7> full{std::in_place, 0};
            full = KIndex;
            account.SetPrivilegesKey(full);
            Check(account.SetPassword(Text("pw"), false) == 0);
            Check(account.Commit(true, nullptr) == 0);
        }
        Check(file->Close());
        return made;
    }();
    return name;
}

void Store(HBFile& file, const HBAbstractKey& path, const HBAbstractKey& key, const std::string& bytes) {
    HBPosition root(&file, KNull);
    HBPosition node;
    node.SetAnchor(root, path);
    node.Put(key, bytes.data(), uint32_t(bytes.size()));
    node.Disassociate();
    root.Disassociate();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    unistring::SetupEncodingTable();
    const std::string& pristine = Pristine();
    StorageFuzz::Reader in{data, size};
    const uint32_t keep = in.Word();

    const std::string working = StorageFuzz::Folder() + "/open_working.qx7";
    std::filesystem::copy_file(StorageFuzz::Folder() + "/" + pristine, working,
                               std::filesystem::copy_options::overwrite_existing);
    const UniversalPath path = StorageFuzz::FilePath("open_working.qx7");
    {
        HBFile file(path);
        Check(file.Open(File::kReadWritePermission));
        const CatalogFuzz::Path catalogData = Join({&KUserAccounts, &KIndex});
        const CatalogFuzz::Path items = Join({&KUserAccounts, &KItems});
        // The account's key: the first below the catalog's items.
        HBKey<HBAbstractKey::kMaxLength> account;
        {
            HBPosition list(&file, items);
            NullBlobProxy nothing;
            list.GetBegin();
            list.GetNext(account, nothing);
            list.Disassociate();
        }
        const CatalogFuzz::Path accountPath = Join({&KUserAccounts, &KItems, &account});
        constexpr DBKeyWord kSetKey = MakeKeyWord(11);  // an account's privilege-set key
        const struct {
            const HBAbstractKey& path;
            const HBAbstractKey& key;
            int most;
        } fields[] = {
            {KStatus, KVersion, 5},         {KStatus, KDescription, 40}, {KStatus, KFormat, 200},
            {catalogData, KName, 20},       {catalogData, KRequests, 20}, {accountPath, KName, 20},
            {accountPath, KRequests, 120},  {accountPath, kSetKey, 10},    {accountPath, KCount, 20},
        };
        int n = 0;
        for (const auto& field : fields) {
            const std::string bytes = Bytes(in, field.most);
            if (!(keep & (1u << n++))) Store(file, field.path, field.key, bytes);
        }
        Check(file.Close());
    }
    DBAuthenticationInfo login;
    login.SetToUserNamePassword(Text(Bytes(in, 12)), Text(Bytes(in, 12)));
    FuzzSession session(login);
    session.mAnswer.SetToUserNamePassword(Text(Bytes(in, 12)), Text(Bytes(in, 12)));

    RefCountedObjPtr<DBFileUser> out;
    const DBError error = session.OpenFileUser(out, path, nullptr, DBAuthenticationInfo(), 0);
    if (error == 0) {
        Check(out && out->IsOpen() && bool(out->GetPrivileges()));
        Check(session.CloseFileUser(out) == 0);
    } else {
        Check(!out);
    }
    Check(session.CountFileUsers() == 0);
    Check(DBSession::sDBFileList.AtomicCountOfItems() == 0);
    return 0;
}
