// The file user's external SQL sources: one per file reference, made on first use and
// kept until the file user goes or the reference names another source.

#include <utility>
#include <vector>

#include "DBEngine/Schema/DBFileRefCatalog.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Tables/DBForeignDataSource.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "Support/Runtime/Task.h"

namespace Quarn {

namespace {

std::basic_string<unsigned char> SourceId(const HBAbstractKey& reference) {
    return std::basic_string<unsigned char>(reference.Bytes(), reference.Length() + 1u);
}

}  // namespace

DBForeignDataSource* DBFileUser::GetForeignDataSource(const HBSerialKey<5>& reference, bool create) const {
    const std::basic_string<unsigned char> id = SourceId(reference);
    {
        MutexHolder hold(mSourceMutex);
        if (const auto found = mSources.find(id); found != mSources.end()) return found->second.Get();
        if (!create) return nullptr;
    }
    // Made outside the mutex: reading the reference reaches the catalogs.
    const DBFileReference fileReference(*this, reference);
    RefCountedObjPtr<DBForeignDataSource> made(DBForeignDataSource::FactoryCreate(fileReference));
    MutexHolder hold(mSourceMutex);
    // Another thread may have made one meanwhile: the first stays.
    auto& slot = mSources[id];
    if (!slot) slot = made;
    return slot.Get();
}

void DBFileUser::ResetForeignDataSourceTables(DBForeignDataSource* oldSource, DBForeignDataSource* newSource) const {
    std::vector<DBTableProxy*> proxies;
    {
        MutexHolder hold(mProxyMutex);
        proxies = mProxies;
    }
    Task task(0, 1, 0, 0, nullptr);
    for (const DBTableProxy* proxy : proxies) {
        if (proxy->GetForeignDataSource() == oldSource) proxy->ResetForeignDataSource(task, newSource, false);
    }
}

void DBFileUser::SyncAllDataSources() const {
    std::vector<RefCountedObjPtr<DBForeignDataSource>> sources;
    {
        MutexHolder hold(mSourceMutex);
        for (const auto& [id, source] : mSources) sources.push_back(source);
    }
    for (const RefCountedObjPtr<DBForeignDataSource>& source : sources) source->SyncAllTables(nullptr);
}

void DBFileUser::RefreshForeignDataSourceList() const {
    std::vector<std::pair<std::basic_string<unsigned char>, RefCountedObjPtr<DBForeignDataSource>>> sources;
    {
        MutexHolder hold(mSourceMutex);
        for (const auto& entry : mSources) sources.push_back(entry);
    }
    for (auto& [id, old] : sources) {
        const DBFileReference reference(*this, old->GetKey());
        if (old->GetType() == DBForeignDataSource::kDeadSource) {
            // A dead source is made anew only once its reference names an external source.
            if (!reference.IsForeignReference()) continue;
        } else {
            unistring dsn;
            reference.GetDsn(dsn);
            if (dsn == old->GetDataSourceName()) continue;
        }
        RefCountedObjPtr<DBForeignDataSource> made(DBForeignDataSource::FactoryCreate(reference));
        {
            MutexHolder hold(mSourceMutex);
            const auto found = mSources.find(id);
            if (found == mSources.end() || found->second.Get() != old.Get()) continue;  // replaced meanwhile
            found->second = made;
        }
        (void)made->Connect();
        ResetForeignDataSourceTables(old.Get(), made.Get());
    }
}

}  // namespace Quarn
