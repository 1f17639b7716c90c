// Translating and validating find criteria: date and time criteria through the date and
// time parser and its text form, the rest operand by operand through the find parser.

#include "DBEngine/Find/DBRequestValidator.h"

#include "DBEngine/Find/DBTimeParser.h"
#include "DBEngine/Values/DBData.h"
#include "Support/Locale/Locale.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextBuffer.h"
#include "Support/Text/UnicodeFolding.h"

namespace Quarn {

namespace {

bool IsDateTimeType(DBDataType type) { return type == kDBDate || type == kDBTime || type == kDBTimeStamp; }

// Fullwidth forms, ideographic stops and dashes made plain, the change announced to the
// text's bookkeeping.
void Clean(Text& text) {
    const unsigned long length = text.GetLength();
    if (length == 0) return;
    TextBuffer copy(text.GetTextBuffer());
    if (copy.NumberDateTimeCleaner(true, 0, copy.GetLength()) && !(copy == text.GetTextBuffer())) {
        text.Replace_Begin(0, length, length);
        text.Set(copy);
        text.Replace_End(0, length, text.GetLength());
    }
}

}  // namespace

void DBRequestTranslator::Translate() const {
    if (mText.GetLength() > kMaxCriterionLength) return;
    if (IsDateTimeType(mDataType)) {
        Clean(mText);
        DBTimeParser parser(mLocale, false, false);
        if (parser.Parse(mText.GetTextBuffer(), mDataType, true) != 0) return;
        Text out;
        parser.GetAsText(out, mTargetLocale);
        mText.Set(out);
        return;
    }
    (void)ParsePredicate();
}

DBError DBRequestTranslator::Process(const Text& operand, unsigned long start, Opcode, bool, unsigned long& next,
                                     unsigned long& end) const {
    if (mDataType == kDBText) return 0;
    const unsigned long count = operand.GetLength();
    if (count == 0 || start + count > mText.GetLength()) return 0;
    if (count == 2 && Unicode::ConvertToASCII(At(start)) == '/' && Unicode::ConvertToASCII(At(start + 1)) == '/')
        return 0;
    Text range(mText, start, count);
    DBData::TranslateToLocale(range, mLocale, mTargetLocale, mDataType);
    return Substitute(range, start, count, next, end);
}

bool DBRequestTranslator::TranslateCriterion(Text& criterion, const Locale& from, DBDataType type, const Locale& to) {
    DBRequestTranslator translator(criterion, from, type, to);
    translator.Translate();
    return true;
}

void DBRequestTranslator::Register() { DBData::SetFindRequestTranslator(&DBRequestTranslator::TranslateCriterion); }

namespace {
// Find-request values moving between locales are translated wherever the find code is part
// of the program.
const bool sRegistered = (DBRequestTranslator::Register(), true);
}  // namespace

DBError DBRequestValidator::Validate() const {
    if (mText.GetLength() > kMaxCriterionLength) return 508;
    if (IsDateTimeType(mDataType)) {
        Clean(mText);
        DBTimeParser parser(mLocale, mStrict, mLenient);
        DBError error = parser.Parse(mText.GetTextBuffer(), mDataType, true);
        if (error != 0) return error;
        Text out;
        parser.GetAsText(out, mLocale);
        return mText.Set(out);
    }
    return ParsePredicate();
}

DBError DBRequestValidator::Process(const Text& operand, unsigned long start, Opcode, bool, unsigned long& next,
                                    unsigned long& end) const {
    if (!mStrict && mDataType == kDBNumber) return 0;
    const unsigned long count = operand.GetLength();
    if (count == 0) return 0;
    Text value(operand);
    DBError error = DBData::Validate(value, mLocale, mDataType, mStrict, mLenient);
    if (error != 0) return error;
    // The operand may hold escapes the criterion spells out: only a change in length is
    // written back, over the criterion's own units of the operand.
    if (value.GetLength() != count && start + count <= mText.GetLength())
        return Substitute(value, start, count, next, end);
    return 0;
}

void OverrideValidationErrors::Process(Error& error) {
    const int code = error.Code();
    if (code == 500 || code == 501 || code == 502 || code == 508) {
        error.mErrorCode = 0;
        if (error.Index() != 0) error.SetErrorIndexInternal(0);
    }
}

}  // namespace Quarn
