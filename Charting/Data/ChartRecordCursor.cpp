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

[[gnu::always_inline]] inline bool ChartRecordCursor::SameState(const DBTableProxy& proxy) const {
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

[[gnu::always_inline]] inline ChartRecordCursor::Offered* ChartRecordCursor::Place(
    const DBFieldSpec& spec, const DBField& field, const DBField::FieldDefinition& definition,
    const RecordReadContext& context, bool& keep) const {
    keep = true;
    const bool learning = mRecords <= kLearningRecords;
    Offered* known = mOffers.data();
    Offered* const end = known + mOffers.size();
    while (known != end && known->spec != &spec) ++known;
    if (known == end) known = nullptr;
    // Past the first records, only what some read took is offered: what is not taken by
    // then is never offered, so never taken, again.
    if (known ? !learning && !known->taken : !learning) {
        keep = false;
        return nullptr;
    }
    if (!IsStored(definition) || !context.proxy || !context.fileUser) return nullptr;
    // The field is the record's own, as the read found it: asked once for the field object
    // and the table's proxy (the series' occurrence is the cursor's whenever it offers).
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
    if (known) return known;
    Offered& made = mOffers.emplace_back();
    made.spec = &spec;
    made.checkedField = &field;
    made.checkedProxy = context.proxy;
    return &made;
}

bool ChartRecordCursor::Offer(const DBFieldSpec& spec, const DBField& field, unsigned long loadFlags,
                              unsigned short summaryOption, const DBData& value, const DBFileUser& fileUser,
                              const unsigned char* bytes, uint32_t size, const FixPt* number) const {
    if (!sTakeOffers.load(std::memory_order_relaxed)) return true;
    // Bytes decoded for the file user the reads are made for, which a load of them would
    // make a value in the file's locale and fonts.
    const RecordReadContext& context = GetRecordReadContext();
    if (context.fileUser != &fileUser || size == 0) return true;
    const DBField::FieldDefinition& definition = field.GetFieldDefinition();
    bool keep = true;
    Offered* place = Place(spec, field, definition, context, keep);
    if (!place) return keep;
    Offered& offer = *place;
    if (!offer.value) ++mHeld;
    offer.value = &value;
    offer.catalog = &field.GetFieldCatalog();
    offer.loadFlags = loadFlags;
    offer.summaryOption = summaryOption;
    offer.type = DBDataType(definition.mDataType);
    offer.bytes.assign(reinterpret_cast<const char*>(bytes), size);
    offer.number = offer.type == kDBNumber ? number : nullptr;
    return true;
}

DBError ChartRecordCursor::GetData(DBData& data, const DBFieldSpec& spec, const DBField& field,
                                   unsigned long loadFlags, unsigned short summaryOption) const {
    if (mHeld == 0) return DBRecordCursor::GetData(data, spec, field, loadFlags, summaryOption);
    // A read for a number alone takes the whole value as well, or the number alone where
    // the engine's read would parse it alone from the same bytes.
    const unsigned long wanted = loadFlags & ~kLoadNumberAlone;
    const bool numberAlone = wanted != loadFlags;
    // The words first, the keys after them, and the field's catalog once a field matches.
    const DBFieldCatalog* catalog = nullptr;
    for (Offered& offer : mOffers) {
        if (!offer.value || offer.value == &data || offer.loadFlags != wanted || offer.summaryOption != summaryOption)
            continue;
        const DBFieldSpec& offered = *offer.spec;
        if (offered.GetRepetition() != spec.GetRepetition() ||
            !HBAbstractKey::SameKey(offered.GetFieldKey(), spec.GetFieldKey()) ||
            !HBAbstractKey::SameKey(offered.GetTableKey(), spec.GetTableKey()))
            continue;
        if (!catalog) catalog = &field.GetFieldCatalog();
        if (offer.catalog != catalog) continue;
        const DBField::FieldDefinition& definition = field.GetFieldDefinition();
        const RecordReadContext& context = GetRecordReadContext();
        if (!IsStored(definition) || DBDataType(definition.mDataType) != offer.type || !context.proxy ||
            !context.fileUser || !SameState(*context.proxy) || !sTakeOffers.load(std::memory_order_relaxed))
            break;
        // The reader's own field object answers for the field's access, as its read would:
        // a field it may not see is read, and refused, the engine's way.
        // Under full access every field is at least readable: its level is not asked.
        if (!context.fileUser->HasGlobalAccess() && field.GetAccessLevel(false) == 1) break;
        // What the engine's read makes of the same entry, and the number read from it. An
        // offered number was read from the bytes by LoadStoredNumber, which the engine's read
        // for the number alone leaves the value to: given into a number of a fresh one's
        // shape, it is what that read would parse.
        const bool fresh = offer.number && FreshNumber(data.mNumber);
        if (fresh && numberAlone) {
            LoadReadNumber(data, *context.fileUser, *offer.number);
            offer.taken = true;
            ++tTakenOffers;
            return 0;
        }
        const auto* bytes = reinterpret_cast<const unsigned char*>(offer.bytes.data());
        if (LoadStoredBytes(data, *context.fileUser, bytes, uint32_t(offer.bytes.size()), offer.type) != 0) break;
        if (fresh) {
            data.mNumber = *offer.number;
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
