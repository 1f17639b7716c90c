// The validation alerts of data entry: the message of each failure code, its parameters,
// the accept and revert choices, and the result of the user's answer.
#include "QXUserModel/DataEntry/DataEntryValidation.h"

#include <string>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldError.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBResource.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Positions/HBPosition.h"
#include "QXUserModel/ActiveObjects/ActiveObjectBase.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "QXUserModel/Windows/QXSession.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "QXUserModel/Scripts/EngineScriptRuntime.h"
#include "Support/Locale/Locale.h"
#include "Support/Numbers/DateTime.h"
#include "Support/Text/StringUtilities.h"

namespace Quarn {

namespace {

// Validation option bits of a field definition.
constexpr uint32_t kNoOverride = 0x4;
// The field's own message text then replaces the resource text, unless the failure was already
// accepted because the field is not on the layout.
constexpr uint32_t kOwnMessage = 0x80;
// Picks the odd id of a date or timestamp pair, so a date field gets 9 instead of 8.
constexpr uint32_t kSecondDateMessage = 0x2000;
constexpr uint32_t kSecondTimeMessage = 0x4000;
// The file option that lets a user accept a value failing validation.
constexpr unsigned short kOverrideValidation = 0x400;
// Tested against the field's general options, not the validation options the bits above belong to.
constexpr uint32_t kGlobalStorage = 0x10000;

// Message ids of group 153.
enum : int {
    // Lies below the ids because 0 is a real message, the one for a required value.
    kNoMessage = -1,
    // Most failures own two neighbouring ids: the even or first one when the value must be
    // corrected, the next when the user may accept it.
    kRequiredMessage = 0,
    kUniqueMessage = 2,
    kExistingMessage = 4,
    kNumberMessage = 6,
    kDateMessage = 8,
    kTimeMessage = 10,
    kTimestampMessage = 12,
    kAcceptHint = 14,
    kRejectHint = 15,
    kRangeMessage = 16,
    kNotOnLayoutMessage = 18,
    kListOrCalcMessage = 19,
    kFindMessage = 21,
    kLengthMessage = 22,
    kOverridableMessage = 24,
};

// Goes through the shared cacher when one exists and reads the resource directly otherwise, so it
// also works before or without a cacher.
unistring ResourceText(unsigned long group, unsigned long long id) {
    if (DBResourceCacher* cache = DBResourceCacher::sDefaultResourceCacher)
        return cache->GetResourceString(group, id, 1);
    return DBResource::GetResourceString(group, id, 1);
}

// Builds the text through std::string, so the number carries no locale grouping: 1000 becomes
// "1000".
unistring Decimal(unsigned long value) {
    const std::string digits = std::to_string(value);
    return unistring(digits.begin(), digits.end());
}

// The sample date and time, cut to the part the failure is about, written in the locale.
unistring SampleValue(int code, DBDataType type, const Locale& locale) {
    // The sample is stored as English text, so it is parsed with the English locale whatever the
    // user's is; only the output below follows the user's locale.
    DateTime sample;
    (void)sample.Set(ResourceText(DataEntryValidationHandler::kSampleGroup, DataEntryValidationHandler::kSampleId),
                     Locale(Locale::kEnglish));
    // The field type decides first, and the code counts only for types other than date, time and
    // timestamp. A text field failing with 501 gets a time sample, while a date field gets a date
    // sample for either code.
    const bool date = type == kDBDate || (type != kDBTime && type != kDBTimeStamp && code == 500);
    const bool time = type == kDBTime || (type != kDBDate && type != kDBTimeStamp && code == 501);
    DateTime part;
    if (date || type == kDBTimeStamp) part.SetDate(sample.mMonth, sample.mDay, sample.mYear, true);
    if (time || type == kDBTimeStamp) {
        part.SetTime(sample.mHour, sample.mMinute, sample.mSec, 0, true);
        // Written in the form it was read in (a 12-hour time stays one).
        part.mTimeStyle = sample.mTimeStyle;
    }
    unistring text;
    part.GetText(text, locale);
    return text;
}

}  // namespace

// The window is kept as a plain pointer and may be null; it is not owned, so it has to outlive its
// use here or be replaced through Reset. The position for accepted fields is made once and reused.
DataEntryValidationHandler::DataEntryValidationHandler(bool allowRevert, bool rejectSilently, bool recordLevel,
                                                       bool skipLayoutCheck, QXWindowModel* window)
    : mWindow(window),
      mAcceptedFields(std::make_unique<HBTempPosition>()),
      mAllowRevert(allowRevert),
      mRejectSilently(rejectSilently),
      mRecordLevel(recordLevel),
      mSkipLayoutCheck(skipLayoutCheck) {}

// Defined here because the header only forward-declares HBTempPosition, and unique_ptr needs the
// complete type to delete it.
DataEntryValidationHandler::~DataEntryValidationHandler() = default;

void DataEntryValidationHandler::Reset(bool allowRevert, bool rejectSilently, bool recordLevel, bool skipLayoutCheck,
                                       QXWindowModel* window) {
    mAllowRevert = allowRevert;
    mRejectSilently = rejectSilently;
    mRecordLevel = recordLevel;
    mSkipLayoutCheck = skipLayoutCheck;
    mWindow = window;
    // The flag spares touching the position when nothing was accepted. Without the deletion, a
    // global field accepted earlier would keep passing unasked after the reset.
    if (mHasAcceptedFields) {
        (void)mAcceptedFields->DeleteBelow();
        mHasAcceptedFields = false;
    }
}

// A runtime of another type makes the cast yield null, which counts as allowed. Alerts are held
// back only when error capture is on, the runtime is running and what it runs is a script.
bool DataEntryValidationHandler::AllowErrorMessage() const {
    if (!mWindow) return true;
    // Only the stepping runtime runs scripts; a script that captures errors sees them itself.
    const auto* runtime = dynamic_cast<const EngineScriptRuntime*>(&mWindow->GetSession().GetScriptRuntime());
    return !(runtime && runtime->GetErrorCapture() && runtime->IsRunning() && runtime->IsScript());
}

// 0 is neither accept nor revert, so without an override Process leaves the error as it stands
// after its own checks.
short DataEntryValidationHandler::PostAlert(const unistring&, bool, bool) { return 0; }

DataEntryValidationHandler* ActiveObjectBase::GetValidationHandler(bool, bool) const { return nullptr; }

// Settles one failure in stages: silent rejection, capture by a script, fields accepted before,
// then the choice of message and the alert. The error is both input and result, so each early
// return leaves it in the state the caller acts on.
void DataEntryValidationHandler::Process(Error& error) {
    if (mRejectSilently) {
        // A silent rejection becomes a cancel without any alert; an error of 0 stays 0.
        if (error.Code() != 0) error = Error(1);
        return;
    }
    // The error keeps its original code here, so a script capturing errors can still see which
    // validation failed.
    if (!AllowErrorMessage()) return;
    DBFieldError info(0);
    if (!info.Retrieve(error) || !info.GetFileUser()) return;
    if (mWindow) mWindow->ShowWindow();

    const DBFileUser& fileUser = *info.GetFileUser();
    const DBFieldSpec& spec = info.GetFieldSpec();
    const DBField field(fileUser, spec);
    const DBField::FieldDefinition& definition = field.GetFieldDefinition();
    const DBDataType type = DBDataType(definition.mDataType);
    const uint32_t validation = definition.mValidationOptions;
    const bool global = (definition.mOptions & kGlobalStorage) != 0;
    // Accepting takes both the user's file access and a field that does not forbid overriding.
    // Some failure codes below change this again.
    bool acceptAllowed = fileUser.HasAccess(kOverrideValidation) && !(validation & kNoOverride);
    bool offerRevert = mAllowRevert && !(mRecordLevel && global);

    HBKey<15> key;
    spec.GetFieldSpecKey(key);
    // A global field accepted earlier passes without a second alert until Reset empties the
    // position.
    if (mHasAcceptedFields && mAcceptedFields->Get(key) != HBPosition::kNoEntry) {
        error = Error();
        return;
    }

    // Taken before the layout check, which may overwrite the error with 0 or 1.
    const int code = error.Code();
    int message = kNoMessage;
    bool acceptVariant = false;
    bool layoutCheck = false;
    bool ownTextAllowed = true;
    unistring second, third;
    switch (code) {
        case 500:
        case 501: {
            const bool dateCode = code == 500;
            if (type == kDBDate) message = (validation & kSecondDateMessage) ? kDateMessage + 1 : kDateMessage;
            else if (type == kDBTime) message = (validation & kSecondTimeMessage) ? kTimeMessage + 1 : kTimeMessage;
            else if (type == kDBTimeStamp)
                message = (validation & kSecondDateMessage) ? kTimestampMessage + 1 : kTimestampMessage;
            else message = dateCode ? kDateMessage + 1 : kTimeMessage + 1;
            // A value that is no date, time or timestamp can't be accepted into a field of that
            // type. This must precede the choice of hint below, which depends on acceptAllowed.
            if (type == kDBDate || type == kDBTime || type == kDBTimeStamp) acceptAllowed = false;
            const Locale& locale = mWindow ? mWindow->GetFileUser().GetLocale() : fileUser.GetLocale();
            second = SampleValue(code, type, locale);
            third = ResourceText(kMessageGroup, acceptAllowed ? kAcceptHint : kRejectHint);
            break;
        }
        case 502: message = kNumberMessage; acceptVariant = true; break;
        case 503:
            message = kRangeMessage;
            acceptVariant = true;
            // The range limits fill the message's second and third parameters, after the field
            // name.
            second = field.GetMemberData(KMinValue);
            third = field.GetMemberData(KMaxValue);
            break;
        case 504: message = kUniqueMessage; acceptVariant = true; layoutCheck = true; break;
        case 505: message = kExistingMessage; acceptVariant = true; layoutCheck = true; break;
        case 506: message = kListOrCalcMessage; acceptVariant = true; break;
        case 507: message = kListOrCalcMessage; acceptVariant = true; layoutCheck = true; break;
        case 508: message = kFindMessage; break;
        case 509:
            message = kRequiredMessage;
            acceptVariant = true;
            layoutCheck = true;
            // A required value that may not be left empty gets an alert with neither accept nor
            // revert.
            if (!acceptAllowed) offerRevert = false;
            break;
        case 511:
            message = kLengthMessage;
            acceptVariant = true;
            second = Decimal(definition.mMaxDataLength);
            break;
        case 512:
            // Overrides the rights worked out above: this failure can be accepted even by a user
            // without the file access. Its message has no accept variant, so id 24 is used as it
            // is.
            message = kOverridableMessage;
            acceptAllowed = true;
            offerRevert = true;
            break;
        default: break;
    }

    if (layoutCheck) {
        if (!mWindow) {
            // Without a window the field can't be looked up, so no standard message is shown; only
            // the field's own message can still lead to an alert.
            message = kNoMessage;
        } else if (!mSkipLayoutCheck) {
            short object = -1;
            if (mWindow->GetDataEntryModel().FindField(fileUser, spec, object, -1) != 0 || object < 0) {
                // A field the user cannot reach cannot be mended: accepted at once where
                // the user may accept, else cancelled.
                message = kNotOnLayoutMessage;
                // Message 18 has no accept variant; adding one would select 19, the text for list
                // and calculation failures.
                acceptVariant = false;
                if (acceptAllowed) {
                    error = Error();
                    ownTextAllowed = false;
                    acceptAllowed = false;
                } else {
                    error = Error(1);
                }
            }
        }
    }

    unistring text;
    bool ownText = false;
    // The error is tested again because the layout check may have accepted the value already, and
    // a failure text would then be out of place.
    if (error.Code() != 0 && ownTextAllowed && (validation & kOwnMessage)) {
        text = field.GetMemberData(KMessage);
        ownText = true;
    }
    if (message == kNoMessage && !ownText) return;
    if (!ownText) {
        // For code 503 with accepting allowed, 16 becomes 17; without it, 16 stays.
        if (acceptAllowed && acceptVariant) ++message;
        text = ResourceText(kMessageGroup, (unsigned long long)message);
    }
    (void)Unicode::ParamText(text, field.GetMemberData(KName), second, third, unistring());

    switch (PostAlert(text, offerRevert, acceptAllowed)) {
        case kAnswerAccept:
            // Accept is only an answer where it was offered.
            if (!acceptAllowed) break;
            // Only global fields are remembered. An accepted value in an ordinary field is asked
            // about again the next time it fails.
            error = Error();
            if (global) {
                (void)mAcceptedFields->Put(key, nullptr, 0);
                mHasAcceptedFields = true;
            }
            break;
        case kAnswerRevert:
            if (offerRevert) error = Error(1);
            break;
        default: break;
    }
}

}  // namespace Quarn
