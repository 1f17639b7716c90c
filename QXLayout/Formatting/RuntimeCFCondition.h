#pragma once
// One conditional format of a layout object: a calculation and the text and fill changes
// it makes while it evaluates to true. Shared by reference: the conditions an object
// hands out stay valid after the object drops its caches.

#include <cstdint>

#include "QXLayout/Layouts/LayoutTypes.h"
#include "Support/Runtime/RefCountedObj.h"
#include "Support/Text/TextStyle.h"

namespace Quarn {

class DBCalcFormula;
class SwapIStream;
class SwapOStream;

class RuntimeCFCondition : public RefCountedObj {
public:
    // Option bits.
    static constexpr uint16_t kActive = 0x0001;
    static constexpr uint16_t kApplyTextColor = 0x0002;
    static constexpr uint16_t kApplyFillColor = 0x0004;
    static constexpr uint16_t kApplyFont = 0x0008;
    static constexpr uint16_t kApplySize = 0x0010;  // a size of 0 removes the size

    // Options 0, a text style of size 12 in black, no calculation.
    RuntimeCFCondition();
    RuntimeCFCondition(const RuntimeCFCondition&) = delete;
    RuntimeCFCondition& operator=(const RuntimeCFCondition&) = delete;
    ~RuntimeCFCondition() override;

    // The stored record: options, text style, the condition byte, the fill as held. Read
    // is true when the stream is good afterwards and reads nothing from a failed stream.
    bool Read(SwapIStream& stream);
    bool Write(SwapOStream& stream) const;

    DBCalcFormula* GetCalculation() const { return mCalc.Get(); }
    void SetCalculation(const RefCountedObjPtr<DBCalcFormula>& calc);

    // Merges the changes of a condition that holds into the style and draw style an object
    // is drawn with.
    void ApplyTo(CharacterStyle& style, DrawStyle& draw) const;

    uint16_t mOptions = 0;
    CharacterStyle mTextStyle;
    uint8_t mByte = 0;
    DrawStyle mFill;

private:
    RefCountedObjPtr<DBCalcFormula> mCalc;
};

}  // namespace Quarn
