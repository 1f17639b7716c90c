// The conversions between a value's representations, the change of its own type and the
// translation of its text between locales and files.

#include <atomic>
#include <memory>

#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Values/DBBinaryData.h"
#include "DBEngine/Values/DBData.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextStyle.h"
#include "Support/Text/unistring.h"

namespace Quarn {

namespace {

// The calendar of dates: 0001-01-01 (day 1) to 4000-12-31.
constexpr long long kLastDay = 365LL * 3999 + 3999 / 4 - 3999 / 100 + 3999 / 400 + 366;
constexpr long long kSecondsPerDay = 86400;

// Translate loads this once per call and tests it for null. With none set, a find request's text
// stays as it is, but the value still moves to the target locale.
std::atomic<DBData::FindRequestTranslator> sFindRequestTranslator{nullptr};

// Both bounds are included, and a number that is not a number lies in no range. With bounds 1 and
// 1460970, a whole 1460970 passes and 1460970.5 does not.
bool Within(const FixPt& number, long long low, long long high) {
    if (number.IsNaN()) return false;
    constexpr long long kTwoWords = 1000000000000000000LL;  // 10^18: what two integer words hold
    // The short way relies on a low bound of zero or more and a high bound below 10^18: a digit
    // set in the third integer word or above then puts the number past high, whatever the other
    // words hold.
    if (!number.IsNegative() && !number.IsEmpty() && low >= 0 && high < kTwoWords) {
        // Compared by its words, without building the bounds: the integer part decides,
        // and at the upper bound itself so does any fraction word.
        for (int i = 2; i < number.GetWholeUsed(); ++i)
            if (number.GetDigit(i) != 0) return false;
        // Only the two lowest integer words can still be set here, so the value fits a long long.
        const long long whole = number.AsLongLong();
        if (whole < low || whole > high) return false;
        // Below high, a fraction cannot reach the bound, and it can only move the number further
        // from low.
        if (whole < high) return true;
        for (int k = 1; k <= number.GetFractUsed(); ++k)
            if (number.GetDigit(-k) != 0) return false;
        return true;
    }
    // Negative and empty numbers and wider bounds come here. Writing both tests as a negated "less
    // than" keeps the bounds included.
    return !(number < FixPt(low, FixPt::kMinPrecision)) && !(FixPt(high, FixPt::kMinPrecision) < number);
}

// The day of a day number; a number outside the calendar gives an invalid date.
void SetDay(DateTime& date, const FixPt& day) {
    // An empty number has to be caught before the range check: it stands for an empty date, while
    // a plain 0 is outside the calendar and gives an invalid one.
    if (day.IsEmpty()) {
        date.Reset();
        return;
    }
    // The fraction goes before the range check, so 1460970.9 still falls on the last day, 1460970,
    // while 0.5 becomes 0 and is refused.
    FixPt whole(day);
    whole.Truncate(0);
    if (!Within(whole, 1, kLastDay)) {
        date.Invalidate();
        return;
    }
    date.SetDaysSinceEpoch(whole.AsLongLong());
}

// A number with the empty flag of the slot it was made from.
void SetNumberFrom(FixPt& number, const FixPt& value, bool empty) {
    // The slot holds zero under the empty flag, so arithmetic finds a defined number there and the
    // flag alone tells it from a real 0.
    if (empty) {
        number = FixPt::kZero;
        number.SetEmpty(true);
    } else {
        number = value;
    }
}

}  // namespace

void DBData::SetFindRequestTranslator(FindRequestTranslator translator) { sFindRequestTranslator = translator; }

// Fills the slot of the value's own type from whichever representation is current. A text that
// does not read is remembered as well: the slot then holds the invalid result and is not parsed
// again until mNativeValid is cleared.
void DBData::ConvertToNative() const {
    if (!mNativeValid) {
        switch (mDataType) {
            case kDBText: ConvertToText(); break;
            case kDBNumber:
            case kDBNumber7: ConvertToNumber(); break;
            case kDBDate: ConvertToDate(); break;
            case kDBTime: ConvertToTime(); break;
            case kDBTimeStamp: ConvertToTimeStamp(); break;
            case kDBContainer: PrepareBinaryData(); break;
            default: break;
        }
        mNativeValid = true;
    }
    // Set even when nothing was converted: the text may have been current while the native slot
    // was still good, and then changing the current type is all that is needed.
    mCurrentType = mDataType;
}

// Writes the text from the current representation in the value's locale. Unlike the other
// conversions it leaves the current type alone, so a number stays current with its text valid
// beside it; only an unknown type falls back to text.
void DBData::ConvertToText() const {
    switch (mCurrentType) {
        case kDBText: MakeText(); break;
        case kDBNumber:
        case kDBNumber7: mNumber.GetText(MakeText(), mLocale); break;
        case kDBDate: mDate.GetText(MakeText(), mLocale); break;
        case kDBTime: mTime.GetText(MakeText(), mLocale); break;
        case kDBTimeStamp: mTimeStamp.GetText(MakeText(), mLocale); break;
        case kDBContainer: {
            Text& text = MakeText();
            // Emptied first, so that each way out below that finds no name leaves an empty text
            // and not the previous one.
            text.Reset(nullptr);
            if (!mBinaryData) break;
            DBBinaryData& container = PrepareBinaryData();
            // A container that is neither bound nor holds a stream shows the empty text.
            if (!container.IsBound() && container.CountStreams() == 0) break;
            ByteBuffer* names = nullptr;
            if (container.GetData(QuadChar::kType_FNAM, names) != 0 || names == nullptr) {
                // A container that has content but no name stream shows a question mark, which
                // keeps it apart from an empty one.
                const unsigned short unknown = '?';
                text.Set(&unknown, 1);
                break;
            }
            UniversalPathList paths;
            ByteBufferToUniversalPathList(*names, paths);
            // Only the first path names the container; an empty list leaves the text empty.
            if (!paths.empty()) text.Set(paths.front().mName.data(), paths.front().mName.size());
            break;
        }
        default:
            MakeText().Reset(nullptr);
            mCurrentType = kDBText;
            break;
    }
    mTextValid = true;
}

// Fills the number slot from the current representation: a date gives its day number (0001-01-02
// is 2), a time its seconds since midnight and a timestamp its seconds since the epoch.
void DBData::ConvertToNumber() const {
    switch (mCurrentType) {
        case kDBText: mNumber.Set(MakeText(), mLocale); break;
        case kDBNumber:
        case kDBNumber7: break;
        case kDBDate: SetNumberFrom(mNumber, FixPt(mDate.GetDaysSinceEpoch(), FixPt::kMinPrecision), mDate.IsEmpty()); break;
        case kDBTime: SetNumberFrom(mNumber, mTime.GetSecsSinceMidnight(), mTime.IsEmpty()); break;
        case kDBTimeStamp:
            // Empty and unreadable must stay apart: the first gives an empty number, the second
            // not a number, which sorts after all others.
            if (mTimeStamp.IsEmpty()) {
                SetNumberFrom(mNumber, FixPt::kZero, true);
            } else if (!mTimeStamp.IsValidTimeStamp()) {
                mNumber.SetNaN();
            } else {
                mNumber = mTimeStamp.GetSecondsSinceEpoch();
            }
            break;
        case kDBContainer:
            // A container has no numeric value: with streams it is a 0 that is not empty, without
            // any it is an empty number.
            SetNumberFrom(mNumber, FixPt::kZero, !mBinaryData || PrepareBinaryData().CountStreams() == 0);
            break;
        default: SetNumberFrom(mNumber, FixPt::kZero, true); break;
    }
    // Both number types share this slot, so kDBNumber marks it current for either.
    mCurrentType = kDBNumber;
}

void DBData::ConvertToDate() const {
    switch (mCurrentType) {
        case kDBText: mDate.Set(MakeText(), mLocale); break;
        case kDBNumber: SetDay(mDate, mNumber); break;
        case kDBDate: break;
        case kDBTime:
            if (mTime.IsEmpty()) {
                mDate.Reset();
            } else {
                FixPt seconds = mTime.GetSecondsSinceEpoch();
                FixPt days(FixPt::kMinPrecision);
                // The lack of a number is passed on to SetDay, whose range check refuses it, so
                // the date comes out invalid rather than empty.
                if (seconds.IsNaN()) {
                    days.SetNaN();
                } else {
                    seconds.Truncate(0);
                    days = seconds.AsLongLong() / kSecondsPerDay;
                }
                SetDay(mDate, days);
            }
            break;
        // Copies the time of day too, which the lines after the switch clear.
        case kDBTimeStamp: mDate = mTimeStamp; break;
        default: mDate.Reset(); break;
    }
    // A date has no time of day: midnight, no time style, state kept (what SetTime(0, 0,
    // 0, 0, false) leaves, with the style it sets cleared).
    mDate.mHour = 0;
    mDate.mMinute = 0;
    mDate.mSec = 0;
    mDate.mMicroSec = 0;
    mDate.mTimeStyle = 0;
    mCurrentType = kDBDate;
}

void DBData::ConvertToTime() const {
    switch (mCurrentType) {
        case kDBText: mTime.Set(MakeText(), mLocale); break;
        case kDBNumber:
            if (mNumber.IsEmpty()) {
                mTime.Reset();
            } else {
                // The order matters: Reset drops what the slot held before, and Invalidate comes
                // last so that setting the seconds cannot hide that the number was unreadable.
                mTime.Reset();
                mTime.SetSecsSinceMidnight(mNumber);
                if (mNumber.IsNaN()) mTime.Invalidate();
            }
            break;
        case kDBDate:
            if (mDate.IsEmpty()) {
                mTime.Reset();
            } else {
                mTime.Reset();
                FixPt seconds = mDate.GetSecondsSinceEpoch();
                mTime.SetSecsSinceMidnight(seconds);
                if (seconds.IsNaN()) mTime.Invalidate();
            }
            break;
        case kDBTime: break;
        case kDBTimeStamp: mTime = mTimeStamp; break;
        default: mTime.Reset(); break;
    }
    // A timestamp copied above brings its date along. The date style must end at 0, since
    // ConvertToTimeStamp takes that as the sign of a time without a date.
    mTime.mMonth = mTime.mDay = mTime.mYear = 0;
    mTime.mDateStyle = 0;
    mTime.mSepChar = 0;
    mCurrentType = kDBTime;
}

void DBData::ConvertToTimeStamp() const {
    switch (mCurrentType) {
        case kDBText: {
            // An empty or invalid result is kept as Set left it; giving it a date or a time style
            // would make it look like a moment.
            const int result = mTimeStamp.Set(MakeText(), mLocale);
            if (result != DateTime::kEmpty && result != DateTime::kInvalid) {
                // A time without a date falls on 0001-01-01 as a time value does: a negative
                // time is no moment, and hours past a day move on to the next days.
                if (mTimeStamp.mDateStyle == 0) {
                    if (mTimeStamp.IsNegative()) {
                        mTimeStamp.Invalidate();
                        // Leaves the switch, not just the block: the time style is not set, but
                        // the timestamp still becomes the current representation.
                        break;
                    }
                    // The date must be there before the hours are carried over: 30:00 becomes
                    // 0001-01-02 at 06:00.
                    mTimeStamp.SetDate(1, 1, 1, true);
                    mTimeStamp.NormalizeAsDate();
                }
                mTimeStamp.mTimeStyle = 3;
            }
            break;
        }
        case kDBNumber:
            // An empty number leaves the reset, empty timestamp. The upper bound itself is
            // excluded: 1460970 days of 86400 seconds make 126227808000, so 126227807999.5 is
            // still accepted and 126227808000 is not.
            mTimeStamp.Reset();
            if (!mNumber.IsEmpty()) {
                // Seconds before 0001-01-01 or after 4000-12-31 give an invalid timestamp.
                if (!mNumber.IsNaN() && !mNumber.IsNegative() &&
                    mNumber < FixPt(kLastDay * kSecondsPerDay, FixPt::kMinPrecision))
                    mTimeStamp.SetSecondsSinceEpoch(mNumber);
                else
                    mTimeStamp.Invalidate();
            }
            break;
        case kDBDate:
            mTimeStamp = mDate;
            mTimeStamp.mTimeStyle = 3;
            break;
        case kDBTime:
            if (mTime.IsNegative()) {
                mTimeStamp.Invalidate();
            } else {
                mTimeStamp = mTime;
                if (mTimeStamp.mDateStyle == 0) {
                    mTimeStamp.SetDate(1, 1, 1, true);
                    mTimeStamp.mDateStyle = 1;
                    // The empty flag is taken from the time again after the date is set, so an
                    // empty time gives an empty timestamp and not the first midnight of the
                    // calendar.
                    mTimeStamp.mIsEmpty = mTime.mIsEmpty;
                    if (!mTimeStamp.mIsEmpty) mTimeStamp.NormalizeAsDate();
                }
            }
            break;
        case kDBTimeStamp: break;
        default: mTimeStamp.Reset(); break;
    }
    mCurrentType = kDBTimeStamp;
}

// Changes the value's own type, keeping its content as far as the new type can hold it. The
// getters run while the old type still stands, and the type is switched once the new slot is
// filled.
void DBData::ConvertData(DBDataType type) {
    if (mNativeValid && mDataType == type) return;
    const DBDataType oldType = mDataType;
    switch (type) {
        case kDBText: GetAsText(); break;
        case kDBNumber:
            GetAsNumber();
            // A text turned into a number keeps its text as typed. A text made from a date or
            // another type is dropped, because it shows the old type's form and must be written
            // anew from the number.
            if (oldType != kDBText) mTextValid = false;
            break;
        case kDBDate:
            GetAsDate();
            // Dates, times and timestamps drop even a typed text, so the next one is made from the
            // slot in the type's own form.
            mTextValid = false;
            break;
        case kDBTime:
            GetAsTime();
            mTextValid = false;
            break;
        case kDBTimeStamp:
            GetAsTimeStamp();
            mTextValid = false;
            break;
        case kDBContainer:
            GetAsText();
            GetBinaryData(true);
            break;
        default: break;
    }
    mDataType = type;
    mNativeValid = true;
}

// A file's locale takes precedence over the target, which counts only when no file is given.
void DBData::Translate(const DBFileUser* fileUser, DBDataType type, Locale::Type target) {
    if (fileUser)
        Translate(fileUser, type, fileUser->GetLocale());
    else
        Translate(fileUser, type, Locale(target));
}

// Moves the value to another locale and file. A text that is valid is rewritten in the target's
// notation; a value without one needs just the new locale, since its text is written in that
// locale when next asked for.
void DBData::Translate(const DBFileUser* fileUser, DBDataType type, const Locale& targetLocale) {
    mTextClear = false;  // the text may be written in place
    // A value already belonging to this file is in its language, so only the fonts may need work.
    if (fileUser && fileUser == mFileUser) {
        TranslateFonts(*fileUser);
        return;
    }
    // Containers keep their locale and file user here; only the fonts of their text move.
    if (mCurrentType == kDBContainer || type == kDBContainer) {
        if (fileUser) TranslateFonts(*fileUser);
        return;
    }
    const Locale target(targetLocale);  // the argument may be our own locale
    // Plain text read as text has no notation to translate and passes unchanged.
    if (mTextValid && !(type == kDBText && mCurrentType == kDBText)) {
        // A find request is translated whenever the locales differ at all, while other values are
        // left alone if the two are equivalent.
        if (mIsFindRequest && !(mLocale == target)) {
            MakeTextCurrent();
            if (FindRequestTranslator translator = sFindRequestTranslator.load())
                translator(*mText, mLocale, type, target);
            mCurrentType = kDBText;
            mDataType = type;
        } else if (!mLocale.Equivalent(target)) {
            switch (type) {
                case kDBNumber:
                case kDBNumber7:
                    MakeTextCurrent();
                    // The text is rewritten in place without going through the number slot.
                    FixPt::Translate(*mText, mLocale, target);
                    break;
                case kDBDate: {
                    // Parsing the source text fills the date slot, so it counts as valid for the
                    // type set below, even when the outcome is an invalid date.
                    mNativeValid = true;
                    const int result = mDate.Set(MakeText(), mLocale);
                    // A text that does not read as a date stays as it was typed instead of being
                    // replaced.
                    if (result != DateTime::kInvalid && mDate.mDateStyle != 0) {
                        // The separator read from the source text must not carry over into the
                        // target's form.
                        mDate.mSepChar = 0;
                        mDate.GetText(*mText, target);
                    }
                    break;
                }
                case kDBTime: {
                    mNativeValid = true;
                    const int result = mTime.Set(MakeText(), mLocale);
                    if (result != DateTime::kInvalid && mTime.mTimeStyle != 0) mTime.GetText(*mText, target);
                    break;
                }
                case kDBTimeStamp: {
                    mNativeValid = true;
                    const int result = mTimeStamp.Set(MakeText(), mLocale);
                    if (result != DateTime::kInvalid) {
                        mTimeStamp.mSepChar = 0;
                        mTimeStamp.GetText(*mText, target);
                    }
                    break;
                }
                default: break;
            }
            // The rewritten text is now the current representation, and the type it was read as
            // becomes the value's own.
            mCurrentType = kDBText;
            mDataType = type;
        }
    }
    // Done last, since the parsing above still needs the old locale. It also runs when no text was
    // rewritten.
    mLocale = target;
    mFileUser = fileUser;
    if (fileUser) TranslateFonts(*fileUser);
}

// The same rewriting for a loose text with no value behind it. Texts and containers pass
// unchanged.
void DBData::TranslateToLocale(Text& text, const Locale& source, const Locale& target, DBDataType type) {
    switch (type) {
        case kDBNumber:
        case kDBNumber7: FixPt::Translate(text, source, target); break;
        case kDBDate:
        case kDBTime:
        case kDBTimeStamp: DateTime::Translate(text, text, source, target); break;
        default: break;
    }
}

// Maps the style runs' fonts from the file they were last expressed in to this one. With no text
// or no earlier file there is nothing to map, and the file is just noted.
void DBData::TranslateFonts(const DBFileUser& fileUser) {
    mTextClear = false;
    if (&fileUser == mFontFileUser) return;
    if (mText && mFontFileUser) {
        if (std::unique_ptr<StyleTranslator> translator = mFontFileUser->MakeFontTranslator(fileUser))
            mText->TranslateCharacterStyles(*translator);
    }
    // Noted even when no translator was made. The pointer is not owned and is used again by the
    // next translation to a different file, so the file user has to live until then.
    mFontFileUser = &fileUser;
}

}  // namespace Quarn
