// A file user's logins after it was opened.

#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sessions/RCLogin.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/File/HBFileHeader.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"

namespace Quarn {

Error DBFileUser::Relogin(const DBAuthenticationInfo& login, bool sessionChecks, short maxAttempts, bool fullAccess) {
    DBAuthenticationInfo candidate(login);
    candidate.SetPrivilegeExtension(GetAuthenticationInfo().GetPrivilegeExtension());
    HBKey<31> accountKey;
    accountKey = KNull;
    DBError result = 0;
    if (sessionChecks && mSession)
        result = mSession->UILogin(*this, candidate, DBSession::kAuthRetry | DBSession::kAuthRelogin, result,
                                   accountKey, maxAttempts);
    else
        result = RCLogin::Login(*this, candidate, accountKey, RCLogin::kLoginRelogin, 0, nullptr, nullptr);

    if (result == 0) {
        mAuthenticationInfo = candidate;
        SetPrivileges(accountKey, fullAccess);
        NotifyCatalogChange(KNull, false);
        // Cached access data of every table is rebuilt from the new privileges.
        std::vector<HBSerialKey<5>> tables;
        {
            MutexHolder hold(mProxyMutex);
            for (const DBTableProxy* proxy : mProxies) tables.push_back(proxy->GetTableKey());
        }
        HBPosition root;
        if (AnchorAtCacheRoot(root)) {
            for (const HBSerialKey<5>& table : tables) {
                HBKey<HBAbstractKey::kMaxLength> node;
                node.Concat(table, KAccess);
                (void)root.SafeDelete(node);
            }
        }
        root.Disassociate();
    } else if (int(result) == 212 || int(result) == 213) {
        DBSession::LoginDelay();
    }
    return Error(int(result));
}

}  // namespace Quarn
