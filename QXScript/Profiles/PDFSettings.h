#pragma once
// The options of a save-as-PDF step, gathered from the step that is running: three flags
// of its flags word and, when the step uses its stored settings, its option items and its
// calculations, evaluated on the spot. The PDF output and the print controller read them.

#include <cstdint>
#include <functional>

#include "DBEngine/Values/DBError.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class DBCatalogItemList;
class DBData;
class ScriptRuntimeBase;
class ScriptStep;

// Evaluates calculation i of the running step into the value, in the runtime's current
// window and record, repetition 1, untranslated.
using StepCalculation = std::function<DBError(DBData& value, short index)>;

// Calculation i as a whole number (cut to 32 bits), 0 when the evaluation fails.
int32_t PerformCalcOrdinal(const StepCalculation& solve, short index);
// Calculation i as text, all of it; empty when the evaluation fails.
unistring PerformCalcUnistring(const StepCalculation& solve, short index);

class PDFSettings {
public:
    static constexpr short kStepID = 144;
    // Bytes of a password that the 128-bit PDF security handler takes; the texts are kept
    // whole, the PDF output cuts their encoded form.
    static constexpr unsigned kMaxPasswordFieldSize = 32;

    PDFSettings() = default;

    // Fills the settings from the running step when it is a save-as-PDF step (enabled or
    // not) and answers true; answers false and changes nothing otherwise. Items is the
    // runtime's current step list, null when it has none.
    bool LoadFromScriptStep(const ScriptStep& step, const DBCatalogItemList* items, const StepCalculation& solve);
    // The same for the step the script runtime is running, its calculations solved in the
    // runtime's current window. Built with the runtime (the user model).
    bool LoadFromCurrentScriptStep(ScriptRuntimeBase& runtime);

    bool mOpenWhenDone = false;
    bool mEmailWhenDone = false;
    bool mFileOption100 = false;
    // Which records to output, as for the print step; taken with the document options.
    uint16_t mRecordRange = 0;
    unistring mTitle;
    unistring mSubject;
    unistring mAuthor;
    unistring mKeywords;
    int16_t mOption0 = 2;
    bool mAllPages = true;
    int32_t mNumberPagesFrom = 1;
    int32_t mFromPage = 1;
    int32_t mToPage = 999;
    bool mRequireOpenPassword = false;
    unistring mOpenPassword;  // the user password; never logged or shown
    bool mRequirePermissionsPassword = false;
    unistring mPermissionsPassword;  // the owner password; never logged or shown
    // Printing is allowed when greater than 0.
    int16_t mPrintingAllowed = 2;
    int16_t mOption5 = 4;
    bool mCopyingAllowed = true;
    bool mOption7 = true;
    int16_t mOption8 = 2;
    int16_t mOption9 = 1;
    int16_t mOption10 = 7;
};

}  // namespace Quarn
