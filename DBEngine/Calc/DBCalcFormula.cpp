#include "DBEngine/Calc/DBCalcFormula.h"

#include <atomic>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/CRC.h"
#include "Support/Text/Text.h"

namespace Quarn {

namespace {
std::atomic<DBCalcEngine*> sCalcEngine{nullptr};
}

DBCalcEngine* DBCalcEngine::Install(DBCalcEngine* engine) { return sCalcEngine.exchange(engine); }

DBCalcEngine* DBCalcEngine::Get() { return sCalcEngine.load(); }

void DBCalcFormula::UpdateCRC(CRCContext& context) const {
    context.Update(mContext.Bytes(), mContext.Length() + 1u);
    context.Update(mCompiled.data(), mCompiled.size());
}

DBError DBCalcFormula::Solve(DBData& result, const DBCursor& context, const DBField* field,
                             uint16_t repetition) const {
    DBCalcEngine* engine = DBCalcEngine::Get();
    if (!engine) return kNotImplemented;
    return engine->Solve(*this, result, context, field, repetition);
}

RefCountedObjPtr<DBCalcFormula> DBCalcFormula::Get(const DBFileUser&, const HBPosition&, const HBAbstractKey&) {
    return nullptr;
}

DBError DBCalcFormula::Get(const HBPosition&, const HBAbstractKey&, Text& text, HBSerialKey<5>& table,
                           DBTableAliasCatalog*, const Locale&) {
    text.Delete(0, text.GetLength());
    table = KNull;
    return kNoFormula;
}

DBError DBCalcFormula::Set(HBPosition&, const HBAbstractKey&, const Text&, const HBSerialKey<5>&,
                           DBTableAliasCatalog*, const Locale&, unsigned long) {
    return kNotImplemented;
}

DBCalcTree::DBCalcTree(const DBField& field, int selector) : mField(&field), mSelector(selector) {}

bool DBCalcTree::Load(const HBPosition& pos, const HBAbstractKey& key) {
    mLoaded = false;
    mAlias.clear();
    mText.clear();
    mPolish.clear();
    HBPosition node;
    if (key.IsEmpty() || !node.GetAnchor(pos, key)) {
        node.Disassociate();
        return false;
    }
    struct Part {
        const HBAbstractKey& key;
        std::basic_string<unsigned char>& bytes;
    };
    bool found = false;
    for (const Part& part : {Part{KAlias, mAlias}, Part{KFormula, mText}, Part{KPolish, mPolish}}) {
        StringProxy<unsigned char> into(part.bytes);
        if (node.Get(part.key, into) == HBPosition::kValue) {
            found = true;
        } else {
            part.bytes.clear();  // a part that cannot be read whole counts as absent
        }
    }
    node.Disassociate();
    mLoaded = found;
    return found;
}

bool DBCalcTree::operator==(const DBCalcTree& other) const {
    if (mLoaded != other.mLoaded) return false;
    return !mLoaded || (mAlias == other.mAlias && mText == other.mText && mPolish == other.mPolish);
}

}  // namespace Quarn
