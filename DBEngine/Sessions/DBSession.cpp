#include "DBEngine/Sessions/DBSession.h"

#include <algorithm>

namespace Quarn {

DBSession::DBSession(uint32_t id) : mID(id) {}

DBSession::~DBSession() = default;

void DBSession::AddTransaction(DBTransaction& transaction) {
    MutexHolder hold(mTransactionsMutex);
    if (std::find(mTransactions.begin(), mTransactions.end(), &transaction) == mTransactions.end())
        mTransactions.push_back(&transaction);
}

void DBSession::RemoveTransaction(DBTransaction& transaction) {
    MutexHolder hold(mTransactionsMutex);
    mTransactions.erase(std::remove(mTransactions.begin(), mTransactions.end(), &transaction), mTransactions.end());
}

bool DBSession::AnyTransaction(bool (*visit)(const DBTransaction&, const void*), const void* context) const {
    MutexHolder hold(mTransactionsMutex);
    for (const DBTransaction* transaction : mTransactions)
        if (visit(*transaction, context)) return true;
    return false;
}

size_t DBSession::GetTransactionCount() const {
    MutexHolder hold(mTransactionsMutex);
    return mTransactions.size();
}

}  // namespace Quarn
