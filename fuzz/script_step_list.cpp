// The input stored as a script's step list in a scratch file. Loading takes the whole
// records it holds, at most the signed 16-bit count; every accessor of every step answers
// without fault, recovery leaves only valid keys behind, and the list saves and loads back
// to the same steps.
#include <cstdint>
#include <memory>
#include <string>

#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Catalogs/DBCatalogMember.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBRecoverInfo.h"
#include "HBAM/Positions/HBPosition.h"
#include "QXScript/Profiles/PrintSettingsCommon.h"
#include "QXScript/Scripts/ScriptStepList.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Runtime/Task.h"
#include "Support/Text/Text.h"
#include "fuzz/CatalogFuzz.h"

using namespace Quarn;
using CatalogFuzz::Check;

namespace {

// Joins the written form of the steps in list order, so two lists can be compared as plain strings
// without a field-by-field equality test.
std::string Saved(const ScriptStepList& list) {
    StringSwapStream out;
    for (short i = 0; i < list.GetStepCount(); ++i) Check(list.GetStepPtr(i)->Write(out));
    return out.str();
}

// Results are dropped because only the calls matter: each accessor runs on every step whatever the
// step's id, so a record whose id and data disagree still reaches all of them.
void Touch(ScriptStepList& list) {
    for (short i = 0; i < list.GetStepCount(); ++i) {
        ScriptStep& step = *list.GetStepPtr(i);
        DBFieldSpec spec;
        for (short k = 0; k <= 2; ++k) step.GetFieldSpec(list, spec, k);
        (void)step.GetTextData(list, 1);
        (void)step.GetCalculation(list, 1);
        unistring text;
        (void)step.GetCalculationString(list, text, 1);
        (void)step.GetTableAliasKey(list, 1);
        (void)step.GetFileReferenceKey(list);
        PrintSettingsCommon print;
        step.GetPrintSpec(list, print);
        PageFormatCommon page;
        step.GetPageFormatSpec(list, page);
        (void)step.HasAnyProperty(list);
        (void)step.HasProperty(list, KFormula);
        (void)step.GetApplicableOptions();
        uint16_t type = 0;
        step.GetDocPrintType(type);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The setting and the owner's key outlive one input, while the user, catalog and owner object
    // are built anew for each.
    static CatalogFuzz::Setting setting("script_step_list.qx7");
    DBFileUser user(Locale(Locale::kEnglish), &setting.session, &setting.database);
    CatalogFuzz::PlainCatalog catalog(user);
    static HBSerialKey<7> ownerKey;
    std::unique_ptr<DBCatalogMember> owner;
    // The key is kept only once both create and commit return 0. After a failure it stays empty,
    // and the next input tries again.
    if (ownerKey.IsEmpty()) {
        owner = std::make_unique<DBCatalogMember>(catalog, KNull);
        if (owner->Create(nullptr) == 0 && owner->Commit(true, nullptr) == 0) ownerKey = owner->GetKey();
    } else {
        owner = std::make_unique<DBCatalogMember>(catalog, ownerKey);
    }

    ScriptStepList list(*owner);
    HBPosition node;
    if (!list.GrabOwnerPos(node)) return 0;
    Check(node.Put(KStepList, data, uint32_t(size)));
    list.Load(node, KStepList);
    Check(list.IsLoaded());
    // A trailing part of a record is not counted: 57 bytes give 2 steps, 27 bytes give none.
    Check(list.GetStepCount() == short(std::min<size_t>(size / 28, ScriptStepList::kMaxSteps)));
    Touch(list);

    Task task(0, 0, 0, 0);
    RecoverInfo info;
    list.DoRecover(task, info);
    // Recovery may have changed the steps, so the accessors run again on what it left.
    Touch(list);
    for (short i = 0; i < list.GetStepCount(); ++i) {
        const ScriptStep& step = *list.GetStepPtr(i);
        // An empty key passes too, since a step need not have a parameter.
        Check(step.GetParamKey().IsEmpty() || step.GetParamKey().IsValidSerialKey());
    }

    // Taken after recovery, so the round trip is measured against the recovered steps and not the
    // input bytes.
    const std::string once = Saved(list);
    Check(list.Save(node, KStepList));
    ScriptStepList back(*owner);
    back.Load(node, KStepList);
    Check(Saved(back) == once);
    // The owner is reused by later inputs, so the stored list is removed while the position is
    // still held.
    node.Delete(KStepList);
    list.ReleaseOwnerPos(node);
    list.DeleteExtendedData(KNull);
    return 0;
}
