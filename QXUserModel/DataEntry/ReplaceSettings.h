#pragma once
// What a replace writes into the found set's field: the field's value in the current
// record, serial numbers counted up from a first value, or a calculation's result; set by
// the replace dialog or read from the stored parameters of the replace step.

#include <cstdint>
#include <memory>

#include "HBAM/Keys/HBKey.h"
#include "Support/Runtime/RefCountedObj.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class DBCalcFormula;
class DBCatalogItemList;
class ScriptStep;
class Text;

class ReplaceSettings {
public:
    enum Kind : uint32_t { kNothing = 0, kCurrentValue = 1, kSerialNumbers = 2, kCalculation = 3 };

    ReplaceSettings();
    ReplaceSettings(const ReplaceSettings&) = delete;
    ReplaceSettings& operator=(const ReplaceSettings&) = delete;
    ~ReplaceSettings();

    // Reads the step's stored items (nothing without a parameter key; a missing item
    // keeps its default) and, for a calculation, the step's calculation 0.
    void LoadSettings(const DBCatalogItemList& items, const ScriptStep& step);

    uint32_t mReplaceKind = kNothing;
    int32_t mSerialIncrement = 0;
    unistring mSerialInitialValue;
    RefCountedObjPtr<DBCalcFormula> mCalculation;
    std::unique_ptr<Text> mCalculationText;
    HBSerialKey<5> mCalcTableKey;
    bool mUpdateNextSerial = false;
    bool mUseEntryOptions = false;
};

// The serial-number defaults of a field.
struct ReplaceSerialNumType {
    bool mValid = true;
    int32_t mIncrement = 1;
    unistring mNextValue;
};

}  // namespace Quarn
