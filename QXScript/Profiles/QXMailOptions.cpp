#include "QXScript/Profiles/QXMailOptions.h"

#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Catalogs/DBCatalogItemList.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "QXScript/Scripts/ScriptStep.h"

namespace Quarn {

QXMailOptions::QXMailOptions() : mLocale(int32_t(1)) {
    for (HBSerialKey<5>& table : mCalcTables) table = KUnknown;
}

QXMailOptions::~QXMailOptions() = default;

void QXMailOptions::LoadSettings(const ScriptStep& step, const DBCatalogItemList& items) {
    mLocale = items.GetLocale();
    for (short i = 0; i < short(mSendFlags.size()); ++i) {
        uint8_t byte = 0;
        step.GetOptionByte(items, i, byte);
        mSendFlags[size_t(i)] = byte != 0;
    }
    mSmtpOption = 0;
    step.GetOptionByte(items, 5, mSmtpOption);
    int16_t auth = 0;
    step.GetOptionNumber(items, 6, auth);
    mAuthKind = auth >= kAuthNone && auth <= kAuthCRAMMD5 ? auth : int16_t(kAuthNone);

    mAttachments.clear();
    step.GetUniversalPathList(items, mAttachments, 0, false);

    for (short i = 0; i < kCalcCount; ++i) {
        const size_t at = size_t(i);
        HBSerialKey<5> table;
        table = KUnknown;
        Text text;
        (void)step.GetCalculationText(items, table, text, i);
        mCalcTexts[at].Set(text);
        mCalcTables[at] = table;
        mCalcs[at] = step.GetCalculation(items, i);
    }
    mSettingsLoaded = true;
}

}  // namespace Quarn
