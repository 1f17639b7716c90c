#pragma once
// A session of the engine, as far as its file users need it: its id, which the locks it
// holds carry, and the record transactions of the session that hold rows, which the
// table proxies consult before they drop a record's working copy.

#include <cstdint>
#include <vector>

#include "Support/Runtime/Mutex.h"

namespace Quarn {

class DBTransaction;

class DBSession {
public:
    // The free bytes a volume must keep for the working copies of edits (20 MiB).
    static constexpr int64_t sMinDiskSpaceForWrites = 20971520;

    explicit DBSession(uint32_t id);
    DBSession(const DBSession&) = delete;
    DBSession& operator=(const DBSession&) = delete;
    virtual ~DBSession();

    uint32_t GetID() const { return mID; }

    // ---- the transaction list ----
    // A transaction joins while it holds rows and leaves when it holds none.
    void AddTransaction(DBTransaction& transaction);
    void RemoveTransaction(DBTransaction& transaction);
    // Calls visit for each listed transaction, under the list's lock, until one answers
    // true; answers whether one did. visit must not join or leave the list.
    bool AnyTransaction(bool (*visit)(const DBTransaction&, const void*), const void* context) const;
    size_t GetTransactionCount() const;

private:
    uint32_t mID;
    mutable Mutex mTransactionsMutex;
    std::vector<DBTransaction*> mTransactions;  // guarded by mTransactionsMutex; not owned
};

}  // namespace Quarn
