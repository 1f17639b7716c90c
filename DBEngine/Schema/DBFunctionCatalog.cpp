/*
 * Serves a file's catalog of named functions: iteration in several orders, name checks, the stored
 * arity and availability, the compiled body as a stream, and repair. Each function keeps one body
 * stream and the position it reads through; GetBody sets them up, ReleaseBody lets the node go,
 * and ClearCachedData makes the next GetBody position the stream anew. The catalog remembers the
 * last order that gave an iterator, for callers that ask for the current one.
 */
#include "DBEngine/Schema/DBFunctionCatalog.h"

#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Catalogs/DBMemberName.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBRecoverInfo.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Streams/HBCharStreams.h"

namespace Quarn {

namespace {

using Iterator = DBMemberTypedIterator<DBFunction>;
using AnyKey = HBKey<HBAbstractKey::kMaxLength>;

// Result is the iterator base or the typed iterator, so both factory methods below share one
// switch and support the same orders.
template <class Result>
Result* NewIterator(DBFunctionCatalog& catalog, DBCatalog::OrderingID ordering) {
    using Catalog = DBFunctionCatalog;
    using Member = DBFunction;
    constexpr auto kBeginning = DBCatalog::DBMemberIterator::kBeginning;
    switch (ordering) {
    case DBCatalog::kKeyOrder:
        return new DBKeyIterator<Catalog, Member>(new Member(catalog, KUnknown), kBeginning);
    case DBCatalog::kNameOrder:
        return new DBNameIterator<Catalog, Member>(new Member(catalog, KUnknown), kBeginning);
    case DBCatalog::kCustomOrder:
        return new DBCustomOrderIterator<Catalog, Member>(new Member(catalog, KUnknown), kBeginning);
    default:
        return nullptr;
    }
}

}  // namespace

// ---- DBFunctionCatalog ----

DBFunctionCatalog::DBFunctionCatalog(const DBFileUser& fileUser, const Locale& locale)
    : DBCatalog(fileUser, KGlobalFunctions, kFetchCatalogFirst), M_DBNameList(static_cast<DBCatalog&>(*this)),
      M_DBCustomList(static_cast<DBCatalog&>(*this)), mLocale(locale) {}

DBFunctionCatalog::~DBFunctionCatalog() { LeaveFileUser(); }

void DBFunctionCatalog::GetCatalogKeyPath(HBAbstractKey& path) const { path = KGlobalFunctions; }

DBCatalogMember* DBFunctionCatalog::MakeMember(const HBAbstractKey& key) { return new DBFunction(*this, key); }

DBCatalog::DBMemberIterator* DBFunctionCatalog::MakeIterator(OrderingID ordering) {
    // Both of these orders stand for the last one that worked: after a name-order iterator,
    // kCurrentOrder gives name order again. An unsupported order returns null and leaves mOrdering
    // alone.
    if (ordering == kFieldTypeOrder || ordering == kCurrentOrder) ordering = mOrdering;
    DBMemberIterator* iterator = NewIterator<DBMemberIterator>(*this, ordering);
    if (iterator) mOrdering = ordering;
    return iterator;
}

Iterator* DBFunctionCatalog::MakeFunctionIterator(OrderingID ordering) {
    if (ordering == kFieldTypeOrder || ordering == kCurrentOrder) ordering = mOrdering;
    Iterator* iterator = NewIterator<Iterator>(*this, ordering);
    if (iterator) mOrdering = ordering;
    return iterator;
}

// ---- DBFunction ----

DBFunction::DBFunction(DBFunctionCatalog& catalog, const HBAbstractKey& key) : DBCatalogMember(catalog, key) {}

DBFunction::DBFunction(const DBFileUser& fileUser, const HBAbstractKey& key)
    : DBCatalogMember(*fileUser.GetFunctionCatalog(), key) {}

DBFunction::~DBFunction() {
    // The stream reads through mBodyPos, so it is destroyed before the position is disassociated.
    LeaveCatalog();
    mBody.reset();
    mBodyPos.Disassociate();
}

uint16_t DBFunction::GetArity() const {
    HBKey<8> arity;
    if (!GetMemberData(KArity, arity, 8)) return 0;
    const unsigned char* bytes = arity.Bytes();
    // 03 02 00 02 reads as 2 parameters. A value of any other shape gives 0, the same as a missing
    // one.
    if (bytes[0] != 3 || bytes[1] != 2) return 0;
    return static_cast<uint16_t>(bytes[2] << 8 | bytes[3]);
}

bool DBFunction::GetIsAvailableToUser() const {
    unsigned char flag[2] = {1, 1};
    unsigned long length = 0;
    if (!GetMemberData(KAvailable, flag, length, sizeof flag)) return true;
    // Only a single stored zero byte hides the function. The buffer has room for two bytes so that
    // a longer value shows in length and is not mistaken for that flag.
    return !(length == 1 && flag[0] == 0);
}

// The function owns the stream, so callers must not delete it. After a non-null result, call
// ReleaseBody when done reading; after null there is nothing to release.
HBCharIStream* DBFunction::GetBody() {
    if (!SetupNodePos(mBodyPos, GetDataPosKey())) return nullptr;
    AnyKey body;
    body.Concat(KFunction, KPolish);
    if (!mBody) {
        mBody = std::make_unique<HBCharIStream>(mBodyPos, body);
    } else if (!mBodyPositioned) {
        mBody->Reposition(mBodyPos, body);
    } else {
        // A stream read to its end still has its state bits set; they are cleared first because
        // seekg does not move a stream in a failed state.
        mBody->clear();
        mBody->seekg(0);
    }
    mBodyPositioned = true;
    return mBody.get();
}

void DBFunction::ReleaseBody() {
    mBodyPos.Disassociate();
    Release();
}

DBError DBFunction::SetName(const unistring& name) {
    DBError error = ValidateName(name);
    // Stores the name only on 0. Any other result is returned without storing, even one that
    // IsStorableName accepts.
    if (error == 0) return DBCatalogMember::SetName(name);
    return error;
}

DBError DBFunction::ValidateName(const unistring& name) const {
    DBError result = DBMemberName::NameHasLeadingTrailingSpaces(name);
    if (result == 0) result = DBCatalogMember::ValidateName(name);
    // A nonzero result can still be storable. It is kept through the checks below and returned at
    // the end unless one of them gives a harder error.
    if (!DBMemberName::IsStorableName(result)) return result;
    // The scanner's own names (built-in functions, Get parameters, zero-argument
    // functions, plug-in functions) are among those it does not take unquoted.
    if (!DBCalcScan::IsValidName(name)) return kInvalidCalculationName;
    const DBCalcScan scanner(GetFunctionCatalog().GetLocale(), nullptr, nullptr);
    if (scanner.IsBuiltinFunctionName(name) || scanner.HasZeroArgFunctionName(name, false))
        return kInvalidCalculationName;
    // Passing the function's own key keeps its present name from counting as a duplicate of
    // itself.
    if (!static_cast<const M_DBNameList&>(GetFunctionCatalog()).IsNameUnique(name, GetKey()))
        return DBMemberName::kDuplicateName;
    return result;
}

DBError DBFunction::DoDeleteProcessing(InteractiveErrorHandler*) {
    // The scanner lists the functions afresh each time it is made: nothing to drop here.
    return 0;
}

void DBFunction::ClearCachedData() const {
    // Without this the next GetBody would merely rewind the stream, which may still be placed on
    // the body as it was before the cache was cleared.
    mBodyPositioned = false;
    DBCatalogMember::ClearCachedData();
}

bool DBFunction::DoRecover(Task& task, RecoverInfo& info) {
    // Each repair has its own result, so a change made by one does not keep the later ones from
    // running.
    const bool counted = DBCatalogMember::DoRecover(task, info);
    const bool named = RecoverName(info, &static_cast<M_DBNameList&>(GetFunctionCatalog()));
    bool body = false;
    HBPosition node;
    if (SetupNodePos(node, GetDataPosKey())) {
        body = DBCalcFormula::Recover(node, KFunction, info);
        node.Disassociate();
        Release();
    }
    const bool changed = counted || named || body;
    // One function adds at most one here: with name and body both repaired the count rises by 1,
    // and when the member's own repair reported a change nothing is added.
    if (changed && !counted) ++info.mRepairedCount;
    return changed;
}

}  // namespace Quarn
