#include "DBEngine/Sessions/NetHostGuard.h"

#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Runtime/BlobProxy.h"

namespace Quarn {

namespace {

using PathKey = HBKey<HBAbstractKey::kMaxLength>;

// The automatic-login password: KRequests in the account catalog's own data node.
PathKey AutoLoginPassword() {
    PathKey path{std::in_place, 0};
    path.Concat(KUserAccounts, KIndex, KRequests);
    return path;
}

// The nodes of the accounts, each of which keeps its password record under KRequests: the
// committed ones, and the copies of an open edit of the catalog.
PathKey AccountNodes(const HBAbstractKey& where) {
    PathKey path{std::in_place, 0};
    path.Concat(KUserAccounts, where);
    return path;
}
const HBAbstractKey* const kAccountPlaces[] = {&KItems, &KModified};

// The part of path below its first n sub-keys (path itself for 0).
PathKey Below(const HBAbstractKey& path, int n) {
    PathKey rest{std::in_place, 0};
    const int count = path.SubKeyCount();
    for (int i = n + 1; i <= count; ++i) {
        PathKey step{std::in_place, 0};
        path.Extract(step, i);
        rest.Append(step);
    }
    return rest;
}

// Deletes what lies at target, given relative to the copy of the node at path; nothing
// when target is not below path.
bool DeleteIn(HBPosition& copy, const HBAbstractKey& path, const HBAbstractKey& target) {
    if (!target.Contains(path)) return true;
    const PathKey rest = Below(target, path.SubKeyCount());
    if (rest.IsEmpty()) return true;  // the copy itself: IsSecret keeps it from being made
    if (copy.Get(rest) == HBPosition::kNoEntry) return true;
    return copy.Delete(rest);
}

}  // namespace

bool NetHostGuard::IsSecret(const HBAbstractKey& path) {
    if (path.Contains(AutoLoginPassword())) return true;
    for (const HBAbstractKey* where : kAccountPlaces) {
        const PathKey accounts = AccountNodes(*where);
        // The accounts, an account, KRequests.
        if (!path.Contains(accounts) || path.SubKeyCount() < accounts.SubKeyCount() + 2) continue;
        PathKey word{std::in_place, 0};
        path.Extract(word, accounts.SubKeyCount() + 2);
        if (word == KRequests) return true;
    }
    return false;
}

bool NetHostGuard::ScrubSecrets(HBPosition& copy, const HBAbstractKey& path) {
    bool scrubbed = DeleteIn(copy, path, AutoLoginPassword());
    for (const HBAbstractKey* where : kAccountPlaces) {
        const PathKey items = AccountNodes(*where);
        if (items.Contains(path)) {
            // The copy holds the accounts: each loses its password record.
            const PathKey rest = Below(items, path.SubKeyCount());
            HBPosition accounts(copy);
            if (rest.IsEmpty() || accounts.GetAnchor(copy, rest)) {
                std::vector<PathKey> keys;
                PathKey key{std::in_place, 0};
                NullBlobProxy nothing;
                accounts.GetBegin();
                while (accounts.GetNext(key, nothing) != HBPosition::kNoEntry) keys.push_back(key);
                for (const PathKey& account : keys) {
                    PathKey record{std::in_place, 0};
                    if (!record.Concat(account, KRequests)) continue;
                    if (accounts.Get(record) != HBPosition::kNoEntry && !accounts.Delete(record)) scrubbed = false;
                }
            }
            accounts.Disassociate();
        } else if (path.Contains(items) && path.SubKeyCount() == items.SubKeyCount() + 1) {
            // One account's node.
            if (copy.Get(KRequests) != HBPosition::kNoEntry && !copy.Delete(KRequests)) scrubbed = false;
        }
    }
    return scrubbed;
}

bool NetHostGuard::MayHoldSecrets(const HBAbstractKey& path) {
    if (AutoLoginPassword().Contains(path)) return true;
    for (const HBAbstractKey* where : kAccountPlaces) {
        const PathKey items = AccountNodes(*where);
        if (items.Contains(path) || path.Contains(items)) return true;
    }
    return false;
}

bool NetHostGuard::IsGuardedTarget(const HBAbstractKey& path) {
    if (path.IsEmpty()) return true;
    PathKey first{std::in_place, 0};
    path.Extract(first, 1);
    if (first == KAccess || first == KCatalog) return true;
    if (!DBTableAlias::IsBaseTable(first)) return false;
    if (path.SubKeyCount() == 1) return true;  // the table's node holds its field catalog
    PathKey second{std::in_place, 0};
    path.Extract(second, 2);
    return second == KCatalog;
}

}  // namespace Quarn
