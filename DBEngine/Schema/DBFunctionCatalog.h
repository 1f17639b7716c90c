#pragma once
// A file's custom functions: named calculations with a fixed number of parameters whose
// body is a stored formula. The calculation scanner registers them by name, key and arity
// (only those offered to users without full access, for such a user), and the solver
// reads a function's compiled body when a formula calls it.
//
// Under a function's node:
//   KName       the name
//   KArity      the parameter count, 03 02 hi lo; absent means 0
//   KParamList  the parameters (the formula engine's)
//   KFunction   the body, a stored formula; its compiled stream under KPolish
//   KAvailable  one byte: 0 keeps the function from users without full access; any other
//               byte, a value of another length or none offers it

#include <atomic>
#include <cstdint>
#include <memory>

#include "DBEngine/Catalogs/DBCatalog.h"
#include "DBEngine/Catalogs/DBCatalogIterator.h"
#include "DBEngine/Catalogs/DBCatalogOrdering.h"
#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Locale/Locale.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class DBFileUser;
class DBFunction;
class HBCharIStream;

class DBFunctionCatalog : public DBCatalog, public M_DBNameList, public M_DBCustomList {
public:
    DBFunctionCatalog(const DBFileUser& fileUser, const Locale& locale);
    ~DBFunctionCatalog() override;

    // Key, name or custom order, which becomes the current ordering; kFieldTypeOrder and
    // kCurrentOrder ask for the current one. Null for any other, the current kept.
    static constexpr OrderingID kCurrentOrder = OrderingID(5);
    DBMemberIterator* MakeIterator(OrderingID ordering) override;
    DBMemberTypedIterator<DBFunction>* MakeFunctionIterator(OrderingID ordering);
    DBCatalogMember* MakeMember(const HBAbstractKey& key) override;
    void GetCatalogKeyPath(HBAbstractKey& path) const override;

    const Locale& GetLocale() const { return mLocale; }
    OrderingID GetCurrentOrdering() const { return mOrdering; }

private:
    Locale mLocale;
    OrderingID mOrdering = kKeyOrder;
};

class DBFunction : public DBCatalogMember {
public:
    // A name a formula cannot use as a function's name.
    static constexpr int kInvalidCalculationName = 1300;

    DBFunction(DBFunctionCatalog& catalog, const HBAbstractKey& key);
    // A function of the file user's catalog.
    DBFunction(const DBFileUser& fileUser, const HBAbstractKey& key);
    ~DBFunction() override;

    DBFunctionCatalog& GetFunctionCatalog() const { return static_cast<DBFunctionCatalog&>(GetCatalog()); }

    uint16_t GetArity() const;
    bool GetIsAvailableToUser() const;
    // The compiled body's stream, at its start; null when the function has no node. Each
    // stream handed out is let go with ReleaseBody; the stream object stays the function's.
    HBCharIStream* GetBody();
    void ReleaseBody();

    // Stores the name only when it validates without any error or warning; the error
    // either way.
    DBError SetName(const unistring& name) override;
    // The member rules (the space warning 8200 is kept and answered when all else
    // passes); 1300 for a name a formula cannot use unquoted; 12 for another function's name.
    DBError ValidateName(const unistring& name) const override;
    DBError DoDeleteProcessing(InteractiveErrorHandler* handler) override;
    // The next GetBody finds the body again.
    void ClearCachedData() const override;
    // The member's repair and its name's.
    bool DoRecover(Task& task, RecoverInfo& info) override;

private:
    HBPosition mBodyPos;
    std::unique_ptr<HBCharIStream> mBody;
    mutable std::atomic<bool> mBodyPositioned{false};  // cleared by change notices
};

}  // namespace Quarn
