/*
 * Keeps a calculation's text together with the formula and wrapper compiled from it. SetText
 * compiles into the single temporary slot, while Read and Write replace those results with the
 * ones the iterator supplies. Copy and Clone share the compiled objects by reference instead of
 * compiling again for the new holder's use.
 */
#include "Charting/Calc/CalcModel.h"

#include "Charting/Utils/DBCalcWrapper.h"
#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "Support/Text/Text.h"
#include "XMLAbstractionLayer/QX_XML.h"
#include "XMLEngine/XMLCalc.h"

namespace QXChart {

using namespace Quarn;

CalcModel::CalcModel(const unistring& text, RefCountedObjPtr<DBCalcFormula> formula,
                     RefCountedObjPtr<DBCalcWrapper> wrapper, DBDataType type, const DBFileUser* fileUser,
                     const Locale& locale)
    : mText(text), mDataType(type), mFileUser(fileUser), mLocale(locale), mFormula(formula), mWrapper(wrapper) {
    // SetText compiles into index 0; without this slot SetAtIndex would refuse and the old formula
    // would remain.
    mTempCalcs.AllocateRoomFor(1);
}

CalcModel::~CalcModel() {
    mTempCalcs.DestroyAll();
    mWrapper = nullptr;
    mFormula = nullptr;
}

// Without a file user the text changes but formula and wrapper stay as they were. The data type is
// read at this moment, so a later SetDataType does not recompile.
void CalcModel::SetText(const unistring& text) {
    mText = text;
    if (!mFileUser) return;
    HBSerialKey<5> none;
    none = KUnknown;
    const unsigned long options = mDataType == kDBNumber ? 0ul : 1ul;
    // True means the slot was filled, not that the text compiled; after a failed compilation both
    // getters return null and clear the old results.
    if (mTempCalcs.SetAtIndex(mText, none, *mFileUser, GetLocale(), options, 0)) {
        mFormula = mTempCalcs.GetFromIndex(0);
        mWrapper = mTempCalcs.GetDBCalcWrapperFromIndex(0);
    }
}

void CalcModel::Copy(const IModel* other) {
    const ICalcModel* calc = dynamic_cast<const ICalcModel*>(other);
    if (!calc) return;
    // SetText comes first because it overwrites formula and wrapper, which are then replaced by
    // the other model's.
    SetText(calc->GetText());
    SetDataType(calc->GetDataType());
    mFormula = calc->GetFormula();
    mWrapper = calc->GetDBCalcWrapper();
    mFileUser = calc->GetFileUser();
    mLocale = calc->GetLocale();
}

IModel* CalcModel::Clone() const {
    return new CalcModel(GetText(), GetFormula(), GetDBCalcWrapper(), GetDataType(), GetFileUser(), GetLocale());
}

void CalcModel::Read(ICalcIterator& it) {
    Text text;
    unistring whole;
    if (!it.GetCalculation(text) || text.GetTextBuffer().Get(whole, 0, text.GetLength()) != 0) {
        it.Next();
        return;
    }
    SetText(whole);
    // The stored formula supersedes the temporary one SetText has just compiled.
    mFormula = it.GetFormula();
    mWrapper = it.GetDBCalcWrapper();
    it.Next();
}

void CalcModel::Write(ICalcIterator& it) const {
    const Text text(GetText());
    (void)it.SetCalculation(text, mDataType);
    // From here on the model evaluates what the iterator holds, not its temporary compilation.
    // Both must be fetched before Next, which leaves this calculation behind.
    mFormula = it.GetFormula();
    mWrapper = it.GetDBCalcWrapper();
    it.Next();
}

bool CalcModel::SaveAsXML(RefCountedObjPtr<QX_XML_Results>& tree, QX_XML_Result* node,
                          const LayoutObjectListIter& objects) const {
    if (mText.empty()) return true;
    const LayoutObjectList* list = objects.GetList();
    if (!list || !tree) return true;
    XMLCalc converter(list->GetFileUser(), tree);
    const Text text(mText);
    converter.GetNode(text, node, false);
    HBSerialKey<5> none;
    none = KUnknown;
    converter.GetChunkNodes(text, none, node);
    return true;
}

// The text is translated in place when the object list offers a table alias catalog; otherwise it
// is used as read. Either way SetText compiles it.
bool CalcModel::LoadFromXML(RefCountedObjPtr<QX_XML_Results>& tree, QX_XML_Result* node,
                            const LayoutObjectListIter& objects) {
    if (!node || !tree) return true;
    unistring text = tree->GetNodeValueWithoutCDATAIfPresent(node);
    const LayoutObjectList* list = objects.GetList();
    DBTableAliasCatalog* catalog = list ? list->GetFileUser().GetTableAliasCatalog() : nullptr;
    if (catalog) {
        HBSerialKey<5> none;
        none = KUnknown;
        XMLCalc::TranslateFromXML(text, *catalog, none, false, false, nullptr);
    }
    SetText(text);
    return true;
}

}  // namespace QXChart
