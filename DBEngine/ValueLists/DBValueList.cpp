#include "DBEngine/ValueLists/DBValueList.h"

#include <atomic>

namespace Quarn {

namespace {

class RefusingEngine final : public DBValueListEngine {
public:
    DBError MakeIter(const DBValueList&, const DBCursor&, const HBSerialKey<5>&, DBDataType, const Locale&, bool, bool,
                     std::unique_ptr<DBValueListIter>& iter) override {
        iter.reset();
        return kUnavailable;
    }
};

RefusingEngine sRefusing;
std::atomic<DBValueListEngine*> sInstalled{nullptr};

}  // namespace

DBValueListEngine& DBValueListEngine::Get() {
    DBValueListEngine* engine = sInstalled.load();
    return engine ? *engine : sRefusing;
}

bool DBValueListEngine::HasValueList(const DBFileUser&, const HBSerialKey<5>&) const { return false; }

DBValueListEngine* DBValueListEngine::Install(DBValueListEngine* engine) { return sInstalled.exchange(engine); }

DBError DBValueListIterPtr::Setup(const DBValueList& list, const DBCursor& cursor, const HBSerialKey<5>& table,
                                  DBDataType type, const Locale& locale, bool first, bool second) {
    std::unique_ptr<DBValueListIter> iter;
    DBError error = DBValueListEngine::Get().MakeIter(list, cursor, table, type, locale, first, second, iter);
    if (error == 0 && !iter) error = DBValueListEngine::kUnavailable;  // an engine must give an iterator
    if (error != 0) iter.reset();
    reset(iter.release());
    return error;
}

bool DBValueListIter::NextValue(unistring&) { return false; }

}  // namespace Quarn
