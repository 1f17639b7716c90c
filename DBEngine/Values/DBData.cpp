#include "DBEngine/Values/DBData.h"

#include <cassert>
#include <memory>
#include <string>

#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Values/DBBinaryData.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Streams/HBCharStreams.h"
#include "Platform/Text/Normalizer.h"
#include "Support/Text/Text.h"
#include "Support/Text/unistring.h"

namespace Quarn {

namespace {
constexpr int kMalformedText = 4;
// The fraction digits a number keeps in its own words (three words of nine).
constexpr int kNumberDigitsInPlace = 27;
}  // namespace

const HBKey<3> DBData::KCharacterRunKey(std::in_place, 2, 1, 1);
const HBKey<3> DBData::KParagraphRunKey(std::in_place, 2, 1, 2);
LockableList<DBData> DBData::sTempBufferCache;
namespace {
// The pooled values go before the pool: its storage goes at the program's end, and values
// still in it would be lost with it.
struct TempBufferPoolEnd {
    ~TempBufferPoolEnd() { DBData::ClearCachedTempBuffers(); }
} sTempBufferPoolEnd;
}  // namespace

DBData::DBData() : mLocale(Locale::kSystem) {}

DBData::DBData(const DBFileUser& fileUser, Text* text, DBDataType type) : DBData(&fileUser, text, type) {}

DBData::DBData(const DBFileUser* fileUser, Text* text, DBDataType type)
    : mDataType(type),
      mFontFileUser(fileUser),
      mFileUser(fileUser),
      mLocale(fileUser ? fileUser->GetLocale() : Locale(Locale::kSystem)) {
    if (text) {
        mText = text;
        mOwnsText = false;
        mCurrentType = kDBText;
        mTextValid = true;
        mNativeValid = type == kDBText;
    }
}

DBData::DBData(const DBData& other)
    : mCurrentType(other.mCurrentType),
      mDataType(other.mDataType),
      mIsFindRequest(other.mIsFindRequest),
      mTextValid(other.mTextValid),
      mNativeValid(other.mNativeValid),
      mNumber(other.mNumber),
      mDate(other.mDate),
      mTime(other.mTime),
      mTimeStamp(other.mTimeStamp),
      mFontFileUser(other.mFontFileUser),
      mFileUser(other.mFileUser),
      mLocale(other.mLocale) {
    // Each copy owns its text, even when the original borrowed its own.
    std::unique_ptr<Text> text;
    if (other.mText) text = std::make_unique<Text>(*other.mText);
    if (other.mBinaryData) mBinaryData = new DBBinaryData(*other.mBinaryData);
    mText = text.release();
}

DBData::~DBData() {
    delete mTextStream;
    if (mBinaryData) {
        mBinaryData->RemoveAll();
        delete mBinaryData;
    }
    if (mOwnsText) delete mText;
}

DBData& DBData::operator=(const DBData& other) {
    if (this == &other) return *this;
    // Two values wrapping one Text: emptying ours would empty theirs before the copy.
    const bool sharedText = mText != nullptr && mText == other.mText;
    // Our own text, about to be set whole from the other's, is left as it is by the clear:
    // the set empties its tables and units itself.
    const bool textFollows = !sharedText && mText && mOwnsText && other.mTextValid && other.mText;
    if (sharedText) {
        mCurrentType = kDBNone;
        ResetBinaryDataIfFilled();
    } else if (textFollows) {
        mCurrentType = kDBNone;
        mTextValid = true;
        mNativeValid = mDataType == kDBText;
        ResetBinaryDataIfFilled();
    } else {
        Clear(kDBNone);
    }
    mTextValid = other.mTextValid;
    if (mTextValid && other.mText && !sharedText) MakeText().Set(*other.mText);
    CopyDataBuffer(other, other.mCurrentType);
    if (other.mNativeValid && other.mCurrentType != other.mDataType) CopyDataBuffer(other, other.mDataType);
    CopyDescriptionFrom(other);
    return *this;
}

void DBData::CopyDescriptionFrom(const DBData& other) {
    mFontFileUser = other.mFontFileUser;
    mFileUser = other.mFileUser;
    mLocale = other.mLocale;
    mCurrentType = other.mCurrentType;
    mDataType = other.mDataType;
    mIsFindRequest = other.mIsFindRequest;
    mNativeValid = other.mNativeValid;
}

DBData::DBData(DBData&& other)
    : mCurrentType(other.mCurrentType),
      mDataType(other.mDataType),
      mIsFindRequest(other.mIsFindRequest),
      mTextValid(other.mTextValid),
      mNativeValid(other.mNativeValid),
      mNumber(other.BorrowsText() ? FixPt(other.mNumber) : std::move(other.mNumber)),
      mDate(other.mDate),
      mTime(other.mTime),
      mTimeStamp(other.mTimeStamp),
      mFontFileUser(other.mFontFileUser),
      mFileUser(other.mFileUser),
      mLocale(other.mLocale) {
    if (other.BorrowsText()) {
        // As the copy: the new value owns a copy of the text, the other is left as it is.
        std::unique_ptr<Text> text = std::make_unique<Text>(*other.mText);
        if (other.mBinaryData) mBinaryData = new DBBinaryData(*other.mBinaryData);
        mText = text.release();
        return;
    }
    mText = other.mText;
    mTextClear = other.mTextClear;
    mBinaryData = other.mBinaryData;
    other.mText = nullptr;
    other.mBinaryData = nullptr;
    other.Clear(kDBNone);
}

DBData& DBData::operator=(DBData&& other) {
    if (this == &other) return *this;
    // A borrowed text of the other's, or one text wrapped by both, is copied as the copy
    // does, the other left as it is.
    const bool sharedText = mText != nullptr && mText == other.mText;
    if (sharedText || other.BorrowsText()) return *this = static_cast<const DBData&>(other);
    // Nothing to hand over (a number of few digits, a date, no text): the other's slots are
    // copied as the copy does, its number's words at once, and it keeps its value. Our text,
    // made not current, is emptied by the clear unless it already is.
    if (!(other.mTextValid && other.mText) && !other.mBinaryData &&
        other.mNumber.GetPrecision() <= kNumberDigitsInPlace) {
        Clear(kDBNone);
        mTextValid = other.mTextValid;
        if (other.mCurrentType == kDBNumber)
            mNumber = other.mNumber;
        else
            CopyDataBuffer(other, other.mCurrentType);
        if (other.mNativeValid && other.mCurrentType != other.mDataType) CopyDataBuffer(other, other.mDataType);
        CopyDescriptionFrom(other);
        return *this;
    }
    Clear(kDBNone);
    bool handedOver = false;
    mTextValid = other.mTextValid;
    if (mTextValid && other.mText) {
        if (mOwnsText || !mText) {
            // Both texts are their values' own: ours, emptied, goes to the other.
            std::swap(mText, other.mText);
            std::swap(mTextClear, other.mTextClear);
            mOwnsText = true;
            handedOver = true;
        } else {
            MakeText().Set(*other.mText);  // a borrowed text of ours is written in place
        }
    }
    handedOver |= MoveDataBuffer(other, other.mCurrentType);
    if (other.mNativeValid && other.mCurrentType != other.mDataType)
        handedOver |= MoveDataBuffer(other, other.mDataType);
    CopyDescriptionFrom(other);
    // Where nothing was handed over (a number of a few digits is copied, as cheap as moved)
    // the other keeps its value.
    if (handedOver) other.Clear(kDBNone);
    return *this;
}

bool DBData::MoveDataBuffer(DBData& other, DBDataType type) {
    switch (type) {
        case kDBNumber:
            // A number of more digits than a value holds in place keeps its digits elsewhere:
            // they are taken over.
            if (other.mNumber.GetPrecision() <= kNumberDigitsInPlace) break;
            mNumber = std::move(other.mNumber);
            return true;
        case kDBContainer:
            if (other.mBinaryData && mCurrentType != kDBContainer && !(mDataType == kDBContainer && mNativeValid)) {
                // Ours, emptied, goes to the other; the other's holds the value.
                std::swap(mBinaryData, other.mBinaryData);
                if (other.mBinaryData) other.mBinaryData->Reset(nullptr, KUnknown, KUnknown);
                mCurrentType = kDBContainer;
                return true;
            }
            break;
        default: break;
    }
    CopyDataBuffer(other, type);
    return false;
}

void DBData::CopyDataBuffer(const DBData& other, DBDataType type) {
    switch (type) {
        case kDBNumber: mNumber = other.mNumber; break;
        case kDBDate: mDate = other.mDate; break;
        case kDBTime: mTime = other.mTime; break;
        case kDBTimeStamp: mTimeStamp = other.mTimeStamp; break;
        case kDBContainer:
            if (other.mBinaryData) {
                PrepareBinaryData() = *other.mBinaryData;
            } else if (mBinaryData) {
                mBinaryData->Reset(nullptr, KUnknown, KUnknown);
            }
            break;
        default: break;
    }
}

Text& DBData::MakeText() const {
    mTextClear = false;
    if (!mText) {
        mText = new Text();
        mOwnsText = true;
    }
    return *mText;
}

DBBinaryData& DBData::PrepareBinaryData() const {
    if (mDataType == kDBContainer && mNativeValid) {
        if (!mBinaryData) mBinaryData = new DBBinaryData();
        mCurrentType = kDBContainer;
    } else if (mCurrentType != kDBContainer || !mBinaryData) {
        if (!mBinaryData)
            mBinaryData = new DBBinaryData();
        else
            mBinaryData->Reset(nullptr, KUnknown, KUnknown);
        mCurrentType = kDBContainer;
    }
    return *mBinaryData;
}

void DBData::ResetBinaryDataIfFilled() const {
    if (mBinaryData && mBinaryData->CountStreams() != 0) mBinaryData->Reset(nullptr, KUnknown, KUnknown);
}

void DBData::Clear(DBDataType type) {
    if (type != kDBNone) mDataType = type;
    mCurrentType = kDBNone;
    if (mText) {
        // An own text (always a plain one) already empty is left as it is: most values
        // cleared were cleared before, or never held a text since. One the last clear left
        // empty, and nothing has written since, is not even looked at.
        assert(!mTextClear || (mOwnsText && mText->IsClear()));
        if (!mOwnsText || (!mTextClear && !mText->IsClear())) mText->Reset(nullptr);
        mTextClear = mOwnsText;
        mTextValid = true;
        mNativeValid = mDataType == kDBText;
    } else {
        mTextClear = false;
        mTextValid = false;
        mNativeValid = false;
    }
    ResetBinaryDataIfFilled();
}

void DBData::SetLocale(const Locale& locale) {
    mLocale = locale;
    mFontFileUser = nullptr;
    mFileUser = nullptr;
}

namespace {
// The system locale a value without a file reads in, made apart from the usual way through
// a file user's locale.
[[gnu::noinline]] void SetSystemLocale(DBData& value) { value.SetLocale(Locale(Locale::kSystem)); }
}  // namespace

void DBData::SetTextState(const DBFileUser* fileUser, DBDataType type) {
    // The file user's locale is assigned in place, not through a temporary copy: a value
    // that holds it already is left as it is. The users are written below, so the locale
    // is assigned alone, not through SetLocale.
    if (fileUser)
        mLocale = fileUser->GetLocale();
    else
        SetSystemLocale(*this);
    mTextValid = true;
    mNativeValid = type == kDBText;
    mCurrentType = kDBText;
    mDataType = type;
    ResetBinaryDataIfFilled();
    mFontFileUser = fileUser;
    mFileUser = fileUser;
}

void DBData::SetTextPtr(Text* text, bool takeOwnership, const DBFileUser* fileUser, DBDataType type) {
    if (mOwnsText && mText != text) delete mText;
    mText = text;
    mTextClear = false;
    mOwnsText = takeOwnership;
    SetTextState(fileUser, type);
}

namespace {
// The state every successful SetAsText of a locale leaves.
void AfterLocaleText(DBData& value, const Locale& locale, DBDataType type) {
    value.SetLocale(locale);
    value.mTextValid = true;
    value.mNativeValid = type == kDBText;
    value.mCurrentType = kDBText;
    value.mDataType = type;
}
}  // namespace

DBError DBData::SetAsText(const unistring& text, const Locale& locale, DBDataType type) {
    return SetAsText(text.data(), text.size(), locale, type);
}

Error DBData::SetAsText(const Text& text, const Locale& locale, DBDataType type) {
    if (&text != mText) {
        Error error = MakeText().Set(text);
        if (error != 0) return error;
    }
    AfterLocaleText(*this, locale, type);
    ResetBinaryDataIfFilled();
    return 0;
}

namespace {
// Whether count units at units may lie in the buffer's window, told by address: an empty
// text lends none, and a text whole in place lends only what lies within its window's
// capacity on either side of where its units begin (the edit gap before them or after).
// Anything else may.
bool MayLieIn(const TextBuffer& buffer, const unsigned short* units, unsigned long count) {
    if (count == 0 || buffer.GetLength() == 0) return false;
    const unsigned short* in = buffer.UnitsInPlace();
    if (!in) return true;
    const uintptr_t capacity = buffer.GetWindowCapacity() * sizeof(unsigned short);
    const uintptr_t at = reinterpret_cast<uintptr_t>(units), begins = reinterpret_cast<uintptr_t>(in);
    const uintptr_t gap = capacity - buffer.GetLength() * sizeof(unsigned short);
    const uintptr_t from = begins > gap ? begins - gap : 0;
    return at < begins + capacity && at + count * sizeof(unsigned short) > from;
}
}  // namespace

DBError DBData::SetAsText(const unsigned short* units, unsigned long count, const Locale& locale, DBDataType type) {
    Text& own = MakeText();
    // The units may lie inside our own text's window, which replacing it may free: only
    // then are they copied out first.
    if (MayLieIn(own.GetTextBuffer(), units, count)) {
        const std::u16string copy(reinterpret_cast<const char16_t*>(units), count);
        Error error = own.Set(reinterpret_cast<const unsigned short*>(copy.data()), count);
        if (error != 0) return DBError(error.Code());
    } else {
        Error error = own.Set(units, count);
        if (error != 0) return DBError(error.Code());
    }
    AfterLocaleText(*this, locale, type);
    ResetBinaryDataIfFilled();
    return 0;
}

DBError DBData::SetAsText(const std::string& utf8, const Locale& locale, DBDataType type) {
    std::u16string units;
    if (!Platform::ComposedUTF16FromUTF8(utf8, units)) return kMalformedText;
    return SetAsText(reinterpret_cast<const unsigned short*>(units.data()), units.size(), locale, type);
}

DBError DBData::SetAsText(const Text& text, const DBFileUser* fileUser, DBDataType type) {
    if (&text != mText) {
        Error error = MakeText().Set(text);
        if (error != 0) return DBError(error.Code());
    }
    SetTextState(fileUser, type);
    return 0;
}

void DBData::SetAsNumber(const FixPt& number, DBDataType type) {
    Clear(type);  // leaves the number slot, which may be the number itself
    mNumber = number;
    mCurrentType = kDBNumber;
    mNativeValid = type == kDBNumber;
    mTextValid = false;
}

void DBData::SetAsNumber(FixPt&& number, DBDataType type) {
    Clear(type);  // leaves the number slot, which may be the number itself
    if (&number != &mNumber) mNumber = std::move(number);
    mCurrentType = kDBNumber;
    mNativeValid = type == kDBNumber;
    mTextValid = false;
}

void DBData::SetDateTime(const DateTime& value, DBDataType slotType, DBDataType type) {
    // Any slot type but date and time names the timestamp slot; the current type names the
    // slot actually filled, so that the value reads back what was set.
    const DBDataType slot = slotType == kDBDate || slotType == kDBTime ? slotType : kDBTimeStamp;
    const DateTime copy(value);
    Clear(type);
    mNativeValid = slot == type;
    mCurrentType = slot;
    mTextValid = false;
    (slot == kDBDate ? mDate : slot == kDBTime ? mTime : mTimeStamp) = copy;
}

const Text& DBData::GetAsText() const {
    if (!mTextValid) {
        ConvertToNative();
        ConvertToText();
    }
    return MakeText();
}

namespace {
bool IsNumberType(DBDataType type) { return type == kDBNumber || type == kDBNumber7; }
}  // namespace

void DBData::MakeCurrent(DBDataType type, void (DBData::*convert)() const) const {
    if (mCurrentType != type) {
        // A native conversion that ran made a value of its own type current: converting
        // it again would change nothing.
        const bool converts = !mNativeValid;
        ConvertToNative();
        if (!converts || mCurrentType != type) (this->*convert)();
    } else if (mDataType == type || (type == kDBNumber && IsNumberType(mDataType))) {
        mNativeValid = true;  // the slot holds the value in its own type
    }
}

const FixPt& DBData::GetAsNumber() const {
    if (mCurrentType == kDBText && mDataType == kDBNumber && !mNativeValid && mText) {
        // A number field's value as read from the file, its text current: read at once, as
        // the native conversion reads it. A text lying whole in one run is read where it
        // lies, as the text's own reading finds it.
        const TextBuffer& buffer = mText->GetTextBuffer();
        if (const unsigned short* units = buffer.UnitsInPlace())
            mNumber.Set(units, buffer.GetLength(), mLocale);
        else
            mNumber.Set(*mText, mLocale);
        mNativeValid = true;
        mCurrentType = kDBNumber;
        return mNumber;
    }
    MakeCurrent(kDBNumber, &DBData::ConvertToNumber);
    return mNumber;
}

const DateTime& DBData::GetAsDate() const {
    if (mCurrentType == kDBText && mDataType == kDBDate && !mNativeValid && mText) {
        // The same for a date field's value.
        ConvertToDate();
        mNativeValid = true;
        return mDate;
    }
    MakeCurrent(kDBDate, &DBData::ConvertToDate);
    return mDate;
}

const DateTime& DBData::GetAsTime() const {
    MakeCurrent(kDBTime, &DBData::ConvertToTime);
    return mTime;
}

const DateTime& DBData::GetAsTimeStamp() const {
    MakeCurrent(kDBTimeStamp, &DBData::ConvertToTimeStamp);
    return mTimeStamp;
}

const DateTime& DBData::GetAsDateType(DBDataType type) const {
    if (type == kDBDate) return GetAsDate();
    if (type == kDBTime) return GetAsTime();
    return GetAsTimeStamp();
}

void DBData::MakeTextCurrent() const {
    if (!mTextValid) {
        ConvertToNative();
        ConvertToText();
    }
    MakeText();
    mCurrentType = kDBText;
    mNativeValid = mDataType == kDBText;
}

Text* DBData::operator->() {
    MakeTextCurrent();
    return mText;
}

DBBinaryData* DBData::GetBinaryData(bool makeContainer) {
    PrepareBinaryData();
    if (makeContainer) {
        mDataType = kDBContainer;
        mNativeValid = true;
        mTextValid = false;
    }
    return mBinaryData;
}

DBBinaryData* DBData::GetBinaryData() const { return &PrepareBinaryData(); }

namespace {
bool TextIsEmpty(const Text& text) { return text.GetLength() == 0; }
}  // namespace

bool DBData::IsEmpty() const {
    auto containerEmpty = [this] { return !mBinaryData || PrepareBinaryData().CountStreams() == 0; };
    if (mTextValid) {
        if (!TextIsEmpty(MakeText())) return false;
        if (mCurrentType == kDBContainer) return containerEmpty();
        return true;
    }
    switch (mCurrentType) {
        case kDBText: return TextIsEmpty(MakeText());
        case kDBNumber:
        case kDBNumber7: return mNumber.IsEmpty();
        case kDBDate: return mDate.IsEmpty();
        case kDBTime: return mTime.IsEmpty();
        case kDBTimeStamp: return mTimeStamp.IsEmpty();
        default: break;
    }
    if (mDataType == kDBNone) return true;
    if (mDataType == kDBContainer) return containerEmpty();
    ConvertToNative();
    ConvertToText();
    return TextIsEmpty(MakeText());
}

bool DBData::GetAsBoolean() const {
    if (IsEmpty()) return false;
    if (mDataType == kDBContainer) return true;
    return !GetAsNumber().IsZero();
}

bool DBData::IsValid() const {
    ConvertToNative();
    switch (mDataType) {
        case kDBNone: return false;
        case kDBText: return true;
        case kDBNumber: return mNumber.GetLastParsingResults() != FixPt::kParseNoNumber;
        case kDBDate: return mDate.IsValidDate();
        case kDBTime: return mTime.IsValidTime();
        case kDBTimeStamp: return mTimeStamp.IsValidTimeStamp();
        default: return true;
    }
}

DBData* DBData::GrabTempBuffer() {
    if (DBData* value = sTempBufferCache.AtomicRemoveAnyItem(nullptr)) return value;
    return new DBData();
}

void DBData::ReleaseTempBuffer(DBData* value) {
    if (!value) return;
    if (!value->mOwnsText) {
        // The borrowed text belongs to someone else: neither empty nor delete it.
        value->mText = nullptr;
        value->mOwnsText = true;
    }
    value->Clear(kDBNone);
    value->SetLocale(Locale(Locale::kSystem));
    // A criterion flag left behind would make the next user's text a find request.
    value->mIsFindRequest = false;
    sTempBufferCache.Grab(nullptr);
    const bool room = sTempBufferCache.mItemCount < kMaxPooledValues;
    if (room) sTempBufferCache.AddBucketSetBit(value);
    sTempBufferCache.Release();
    if (!room) delete value;
}

void DBData::ClearCachedTempBuffers() {
    while (DBData* value = sTempBufferCache.AtomicRemoveAnyItem(nullptr)) delete value;
}

unsigned DBData::CountCachedTempBuffers() { return sTempBufferCache.AtomicCountOfItems(nullptr); }

}  // namespace Quarn
