#include "Charting/Data/ChartRecordCursor.h"

#include <atomic>

#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/Values/DBDataBytes.h"
#include "HBAM/File/HBFile.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Text/Text.h"

namespace QXChart {

using namespace Quarn;

namespace {

std::atomic<bool> sTakeOffers{true};
// Counted by the thread that reads: a take, made at every record, adds no locked
// instruction, and a thread counts its own reads.
thread_local uint64_t tTakenOffers = 0;

// A stored field of the record's own, whose value a load reads from the record's entries.
bool IsStored(const DBField::FieldDefinition& definition) {
    return definition.mFieldType == DBField::kNormal &&
           (definition.mOptions & (DBField::kGlobal | DBField::kUnstored)) == 0;
}

// Whether a number holds the precision, guard digits and fraction words of a number made
// afresh at the least precision: a text read into it then reads as into a fresh number.
bool FreshShaped(const FixPt& number) {
    return number.GetPrecision() == FixPt::kMinPrecision &&
           number.GetExtraPrecision() == FixPt::kDefaultExtraPrecision &&
           number.GetFractUsed() == (number.GetTotalPrecision() + 8) / 9;
}

}  // namespace

void ChartRecordCursor::TakeOffers(bool take) { sTakeOffers.store(take, std::memory_order_relaxed); }

uint64_t ChartRecordCursor::TakenOffers() { return tTakenOffers; }

void ChartRecordCursor::NextRecord() const {
    if (mHeld != 0)
        for (Offered& offer : mOffers) offer.value = nullptr;
    mHeld = 0;
    if (mRecords <= kLearningRecords) ++mRecords;
}

void ChartRecordCursor::Withdraw(const DBFieldSpec& spec) const {
    for (Offered& offer : mOffers)
        if (offer.spec == &spec && offer.value) {
            offer.value = nullptr;
            --mHeld;
        }
}

bool ChartRecordCursor::SameState(const DBTableProxy& proxy) const {
    if (mOfferProxy != &proxy || mOfferAccess != short(GetAccessFlags() & ~kCursorAccessCache) ||
        mOfferChanges != proxy.GetChangeCount() || mOfferDataChanges != proxy.GetDataModCount())
        return false;
    // A commit of another session changes the file at once, before this session hears of
    // it: a read would then place the record again and read what the commit left.
    if (mRowPosFile != mOfferFile || (mOfferFile && mOfferFile->GetChangeCount() != mOfferFileChanges)) return false;
    // No move since the offers were made: the record and the occurrence are theirs.
    if (mOfferDrops == GetReadContextDrops()) return true;
    return mOfferRow == GetRowKey() && mOfferOccurrenceFile == GetTableAliasFile() &&
           mOfferOccurrence == GetTableAliasKey();
}

void ChartRecordCursor::TakeState(const DBTableProxy& proxy) const {
    mOfferProxy = &proxy;
    mOfferRow = GetRowKey();
    mOfferOccurrence = GetTableAliasKey();
    mOfferOccurrenceFile = GetTableAliasFile();
    mOfferDrops = GetReadContextDrops();
    mOfferFile = mRowPosFile;
    mOfferFileChanges = mOfferFile ? mOfferFile->GetChangeCount() : 0;
    mOfferAccess = short(GetAccessFlags() & ~kCursorAccessCache);
    mOfferChanges = proxy.GetChangeCount();
    mOfferDataChanges = proxy.GetDataModCount();
}

ChartRecordCursor::Offered* ChartRecordCursor::Place(const DBFieldSpec& spec, const DBField& field, bool& keep) const {
    keep = true;
    const bool learning = mRecords <= kLearningRecords;
    size_t at = 0;
    while (at < mOffers.size() && mOffers[at].spec != &spec) ++at;
    // Past the first records, only what some read took is offered: what is not taken by
    // then is never offered, so never taken, again.
    if (at < mOffers.size() ? !learning && !mOffers[at].taken : !learning) {
        keep = false;
        return nullptr;
    }
    const DBField::FieldDefinition& definition = field.GetFieldDefinition();
    const RecordReadContext& context = GetRecordReadContext();
    if (!IsStored(definition) || !context.proxy || !context.fileUser) return nullptr;
    // The field is the record's own, as the read found it: asked once for the field object
    // and the table's proxy (the series' occurrence is the cursor's whenever it offers).
    Offered* known = at < mOffers.size() ? &mOffers[at] : nullptr;
    if (!known || known->checkedField != &field || known->checkedProxy != context.proxy) {
        if (!IsSameTableAlias(context, spec, field)) return nullptr;
        if (known) {
            known->checkedField = &field;
            known->checkedProxy = context.proxy;
        }
    }
    if (mHeld == 0) {
        TakeState(*context.proxy);
    } else if (!SameState(*context.proxy)) {
        // The offers made so far were made under another state.
        for (Offered& offer : mOffers) offer.value = nullptr;
        mHeld = 0;
        TakeState(*context.proxy);
    }
    if (at == mOffers.size()) {
        Offered& made = mOffers.emplace_back();
        made.spec = &spec;
        made.checkedField = &field;
        made.checkedProxy = context.proxy;
    }
    return &mOffers[at];
}

bool ChartRecordCursor::Offer(const DBFieldSpec& spec, const DBField& field, unsigned long loadFlags,
                              unsigned short summaryOption, const DBData& value, const DBFileUser& fileUser,
                              const unsigned char* bytes, uint32_t size, const FixPt* number) const {
    if (!sTakeOffers.load(std::memory_order_relaxed)) return true;
    // Bytes decoded for the file user the reads are made for, which a load of them would
    // make a value in the file's locale and fonts.
    const RecordReadContext& context = GetRecordReadContext();
    bool keep = true;
    Offered* place = context.fileUser == &fileUser && size != 0 ? Place(spec, field, keep) : nullptr;
    if (!place) return keep;
    Offered& offer = *place;
    if (!offer.value) ++mHeld;
    offer.value = &value;
    offer.catalog = &field.GetFieldCatalog();
    offer.loadFlags = loadFlags;
    offer.summaryOption = summaryOption;
    offer.type = DBDataType(field.GetFieldDefinition().mDataType);
    offer.bytes.assign(reinterpret_cast<const char*>(bytes), size);
    offer.hasNumber = number != nullptr && offer.type == kDBNumber;
    if (offer.hasNumber) offer.number = *number;
    return true;
}

bool ChartRecordCursor::FreshNumber(const FixPt& number) { return FreshShaped(number); }

DBError ChartRecordCursor::GetData(DBData& data, const DBFieldSpec& spec, const DBField& field,
                                   unsigned long loadFlags, unsigned short summaryOption) const {
    if (mHeld == 0) return DBRecordCursor::GetData(data, spec, field, loadFlags, summaryOption);
    // A read for a number alone takes the whole value as well.
    const unsigned long wanted = loadFlags & ~kLoadNumberAlone;
    for (Offered& offer : mOffers) {
        if (!offer.value || offer.value == &data) continue;
        const DBFieldSpec& offered = *offer.spec;
        if (offered.GetFieldKey() != spec.GetFieldKey() || offered.GetTableKey() != spec.GetTableKey() ||
            offered.GetRepetition() != spec.GetRepetition() || offer.loadFlags != wanted ||
            offer.summaryOption != summaryOption || offer.catalog != &field.GetFieldCatalog())
            continue;
        const DBField::FieldDefinition& definition = field.GetFieldDefinition();
        const RecordReadContext& context = GetRecordReadContext();
        if (!IsStored(definition) || DBDataType(definition.mDataType) != offer.type || !context.proxy ||
            !context.fileUser || !SameState(*context.proxy) || !sTakeOffers.load(std::memory_order_relaxed))
            break;
        // The reader's own field object answers for the field's access, as its read would:
        // a field it may not see is read, and refused, the engine's way.
        // Under full access every field is at least readable: its level is not asked.
        if (!context.fileUser->HasGlobalAccess() && field.GetAccessLevel(false) == 1) break;
        // What the engine's read makes of the same entry, and the number read from it.
        const auto* bytes = reinterpret_cast<const unsigned char*>(offer.bytes.data());
        if (LoadStoredBytes(data, *context.fileUser, bytes, uint32_t(offer.bytes.size()), offer.type) != 0) break;
        if (offer.hasNumber && FreshShaped(data.mNumber)) {
            data.mNumber = offer.number;
            data.mNativeValid = true;
            data.mCurrentType = kDBNumber;
        }
        offer.taken = true;
        ++tTakenOffers;
        return 0;
    }
    return DBRecordCursor::GetData(data, spec, field, loadFlags, summaryOption);
}

}  // namespace QXChart
