#pragma once
// Checking and rewriting one find criterion without building a find: the translator
// writes a criterion typed in one locale in another's number and date formats; the
// validator checks a criterion as it is stored and keeps date and time criteria in their
// canonical text form; OverrideValidationErrors makes validation failures harmless.

#include "DBEngine/Find/DBFindParser.h"
#include "Support/Runtime/Errors.h"

namespace Quarn {

class DBRequestTranslator : public DBFindParser {
public:
    DBRequestTranslator(Text& text, const Locale& source, DBDataType type, const Locale& target)
        : DBFindParser(text, source, type), mTargetLocale(target) {}
    // Rewrites the criterion in place, or leaves it (cleaned) when it cannot be read.
    void Translate() const;
    DBError Process(const Text& operand, unsigned long start, Opcode op, bool relaxed, unsigned long& next,
                    unsigned long& end) const override;
    // The function the data values call for find-request text; registers it.
    static bool TranslateCriterion(Text& criterion, const Locale& from, DBDataType type, const Locale& to);
    static void Register();

private:
    const Locale& mTargetLocale;
};

class DBRequestValidator : public DBFindParser {
public:
    DBRequestValidator(Text& text, const Locale& locale, DBDataType type, bool strict, bool lenient)
        : DBFindParser(text, locale, type), mStrict(strict), mLenient(lenient) {}
    // 0, or the first validation error; the criterion may be rewritten in place.
    DBError Validate() const;
    DBError Process(const Text& operand, unsigned long start, Opcode op, bool relaxed, unsigned long& next,
                    unsigned long& end) const override;

private:
    bool mStrict;
    bool mLenient;
};

// Turns the invalid-criterion codes (500, 501, 502, 508) into success.
class OverrideValidationErrors : public InteractiveErrorHandler {
public:
    void Process(Error& error) override;
};

}  // namespace Quarn
