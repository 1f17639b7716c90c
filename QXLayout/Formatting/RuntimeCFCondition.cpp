#include "QXLayout/Formatting/RuntimeCFCondition.h"

#include "DBEngine/Calc/DBCalcFormula.h"
#include "Support/Runtime/SwapStreams.h"

namespace Quarn {

RuntimeCFCondition::RuntimeCFCondition() {
    mTextStyle.mFont = 0;
    mTextStyle.mSize = 12;
    mTextStyle.mFace = 0;
    mTextStyle.mColor = CharacterStyle::Color{CharacterStyle::kColor_Black};
    mTextStyle.mDirection = 0;
    mTextStyle.mMask.mBits = 0;
}

RuntimeCFCondition::~RuntimeCFCondition() = default;

void RuntimeCFCondition::SetCalculation(const RefCountedObjPtr<DBCalcFormula>& calc) { mCalc = calc; }

bool RuntimeCFCondition::Read(SwapIStream& stream) {
    if (!stream.GetIStream()) return false;
    stream.GetSwapped(mOptions);
    if (!mTextStyle.Read(stream)) return false;
    stream.GetSwapped(mByte);
    return mFill.Read(stream);
}

bool RuntimeCFCondition::Write(SwapOStream& stream) const {
    stream.PutSwapped(mOptions);
    if (!mTextStyle.Write(stream)) return false;
    stream.PutSwapped(mByte);
    mFill.Write(stream);
    return bool(stream.GetOStream());
}

void RuntimeCFCondition::ApplyTo(CharacterStyle& style, DrawStyle& draw) const {
    style.mFace = static_cast<uint16_t>(style.mFace | mTextStyle.mFace);
    style.mMask.mBits |= CharacterStyle::kMaskFace;
    if (mOptions & kApplyFont) {
        style.mFont = mTextStyle.mFont;
        style.mMask.mBits |= CharacterStyle::kMaskFont;
    }
    if (mOptions & kApplySize) {
        style.mSize = mTextStyle.mSize;
        if (mTextStyle.mSize == 0) {
            style.mMask.mBits &= static_cast<uint16_t>(~CharacterStyle::kMaskSize);
        } else {
            style.mMask.mBits |= CharacterStyle::kMaskSize;
        }
    }
    if (mOptions & kApplyTextColor) {
        style.mColor = mTextStyle.mColor;
        style.mMask.mBits |= CharacterStyle::kMaskColor;
    }
    if (mOptions & kApplyFillColor) {
        draw.fillColor = mFill.fillColor;
        if (draw.fillPat == kPatternNone) draw.fillPat = kPatternSolid;
    }
}

}  // namespace Quarn
