// The input stored as the option items and attachment path list of a step in a scratch
// file: a run of records, each an item index byte, a length byte and that many bytes
// (index 255: the bytes are the path list below item 0). The step is loaded as a
// send-mail step and as a save-as-PDF step; every value stays in its range and nothing
// outside the stored bytes is read.
#include <cstdint>
#include <memory>

#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Catalogs/DBCatalogMember.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/Positions/HBPosition.h"
#include "QXScript/Profiles/PDFSettings.h"
#include "QXScript/Profiles/QXMailOptions.h"
#include "QXScript/Scripts/ScriptStepList.h"
#include "Support/Text/Text.h"
#include "fuzz/CatalogFuzz.h"

using namespace Quarn;
using CatalogFuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CatalogFuzz::Setting setting("step_options.qx7");
    DBFileUser user(Locale(Locale::kEnglish), &setting.session, &setting.database);
    CatalogFuzz::PlainCatalog catalog(user);
    static HBSerialKey<7> ownerKey;
    std::unique_ptr<DBCatalogMember> owner;
    if (ownerKey.IsEmpty()) {
        owner = std::make_unique<DBCatalogMember>(catalog, KNull);
        if (owner->Create(nullptr) == 0 && owner->Commit(true, nullptr) == 0) ownerKey = owner->GetKey();
    } else {
        owner = std::make_unique<DBCatalogMember>(catalog, ownerKey);
    }

    ScriptStepList list(*owner);
    list.SetLoaded();
    if (!list.Reserve(1)) return 0;
    ScriptStep& step = *list.GetStepPtr(0);
    step.SetStepID(63);
    step.SetTextData(list, unistring(), 20);  // gives the step its parameter key
    if (step.GetParamKey().IsEmpty()) return 0;
    HBPosition& items = list.GetDataPos();

    size_t at = 0;
    while (at + 2 <= size) {
        const uint8_t index = data[at];
        const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
        const uint8_t* bytes = data + at + 2;
        at += 2 + length;
        HBKey<HBAbstractKey::kMaxLength> key;
        if (index == 255) {
            key.Concat(step.GetParamKey(), HBInt16Key(0), KPathString);
        } else {
            key.Concat(step.GetParamKey(), HBInt16Key(index % 16), KUnique);
        }
        items.Put(key, bytes, uint32_t(length));
    }

    step.SetFlag(ScriptStep::kHasProfile | ScriptStep::kUseSettings, true);
    QXMailOptions mail;
    mail.LoadSettings(step, list);
    Check(mail.mSettingsLoaded);
    Check(mail.mAuthKind >= 1 && mail.mAuthKind <= 3);
    for (const RefCountedObjPtr<DBCalcFormula>& calc : mail.mCalcs) Check(!calc);
    for (const UniversalPath& path : mail.mAttachments) (void)path.GetUserEntryFormat();

    step.SetStepID(144);
    PDFSettings pdf;
    const StepCalculation none = [](DBData& value, short) {
        value.Clear();
        return DBError();
    };
    Check(pdf.LoadFromScriptStep(step, &list, none));
    Check(pdf.mTitle.empty() && pdf.mOpenPassword.empty() && pdf.mNumberPagesFrom == 0);

    list.DeleteExtendedData(KNull);
    return 0;
}
