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
std::atomic<uint64_t> sTakenOffers{0};

bool HasStyles(const Text& text) {
    return text.GetCharacterStyleBuffer().GetRunCount() != 0 || text.GetCharacterStyleBuffer().GetStyleCount() != 0 ||
           text.GetParagraphStyleBuffer().GetRunCount() != 0 || text.GetParagraphStyleBuffer().GetStyleCount() != 0 ||
           text.GetSpellingStyleBuffer().GetRunCount() != 0 || text.GetSpellingStyleBuffer().GetStyleCount() != 0;
}

// A stored field of the record's own, whose value a load reads from the record's entries.
bool IsStored(const DBField::FieldDefinition& definition) {
    return definition.mFieldType == DBField::kNormal &&
           (definition.mOptions & (DBField::kGlobal | DBField::kUnstored)) == 0;
}

// Whether a read left the value as a load of a stored text leaves it: a text of its own,
// current and alone (no container, no runs, not a find request), not empty, in the file
// user's locale and fonts, of the field's type. A load sets every one of these parts
// whatever the value held before, and leaves the others as they were.
bool LoadShaped(const DBData& value, const DBFileUser& fileUser, DBDataType type) {
    if (!value.mText || !value.mTextValid || value.mCurrentType != kDBText || value.mDataType != type ||
        value.mNativeValid != (type == kDBText) || value.mBinaryData || value.mIsFindRequest ||
        value.mFileUser != &fileUser || value.mFontFileUser != &fileUser || value.mText->GetLength() == 0)
        return false;
    const Locale& locale = fileUser.GetLocale();
    if (!value.mLocale.IsSet() || value.mLocale.GetVariation() != locale.GetVariation() ||
        value.mLocale.operator->() != locale.operator->())
        return false;
    return !HasStyles(*value.mText);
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

uint64_t ChartRecordCursor::TakenOffers() { return sTakenOffers.load(std::memory_order_relaxed); }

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

bool ChartRecordCursor::Offer(const DBFieldSpec& spec, const DBField& field, unsigned long loadFlags,
                              unsigned short summaryOption, const DBData& value) const {
    if (!sTakeOffers.load(std::memory_order_relaxed)) return true;
    const bool learning = mRecords <= kLearningRecords;
    size_t at = 0;
    while (at < mOffers.size() && mOffers[at].spec != &spec) ++at;
    // Past the first records, only what some read took is offered: what is not taken by
    // then is never offered, so never taken, again.
    if (at < mOffers.size() ? !learning && !mOffers[at].taken : !learning) return false;
    const DBField::FieldDefinition& definition = field.GetFieldDefinition();
    const DBDataType type = DBDataType(definition.mDataType);
    const RecordReadContext& context = GetRecordReadContext();
    if (!IsStored(definition) || !context.proxy || !context.fileUser || !LoadShaped(value, *context.fileUser, type))
        return true;
    // The field is the record's own, as the read found it: asked once for the field object
    // and the table's proxy (the series' occurrence is the cursor's whenever it offers).
    Offered* known = at < mOffers.size() ? &mOffers[at] : nullptr;
    if (!known || known->checkedField != &field || known->checkedProxy != context.proxy) {
        if (!IsSameTableAlias(context, spec, field)) return true;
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
    Offered& offer = mOffers[at];
    if (!offer.value) ++mHeld;
    offer.value = &value;
    offer.catalog = &field.GetFieldCatalog();
    offer.loadFlags = loadFlags;
    offer.summaryOption = summaryOption;
    offer.type = type;
    // A number field's text is read as a number into the value afterwards, mostly: that
    // number is the read's too, when both are read into numbers of the same shape.
    offer.freshNumber = type == kDBNumber && FreshShaped(value.mNumber);
    return true;
}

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
        const TextBuffer& from = offer.value->mText->GetTextBuffer();
        const unsigned long length = from.GetLength();
        const unsigned short* units = from.UnitsInPlace();
        if (!units) units = from.GetPointer(0, length);
        if (!units) break;
        // What the load of the stored text does to the value; a value that cannot be
        // given so is loaded over, which sets all of this again.
        data.SetTextState(context.fileUser, offer.type);
        data.mIsFindRequest = false;
        Text* text = data.operator->();
        if (HasStyles(*text)) text->ResetAllStyleBuffers();
        if (text->GetTextBuffer().Set(units, length) != 0) break;
        const DBData& given = *offer.value;
        if (offer.freshNumber && given.mNativeValid && given.mCurrentType == kDBNumber && FreshShaped(data.mNumber)) {
            // As the value's first reading of its number leaves it.
            data.mNumber = given.mNumber;
            data.mNativeValid = true;
            data.mCurrentType = kDBNumber;
        }
        offer.taken = true;
        sTakenOffers.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    return DBRecordCursor::GetData(data, spec, field, loadFlags, summaryOption);
}

}  // namespace QXChart
