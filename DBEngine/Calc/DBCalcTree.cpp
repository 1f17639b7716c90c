/*
 * Loads one formula of a field into an owned calculation node, compares such formulas, and records
 * what a formula depends on. The constructor hands the tree to the field, which looks up the code
 * for the selector; Load then fills in the context and the calculation. During WriteDependencies
 * the calculation gets the tree itself, and GetDependPos opens the record position under the
 * current root on first use. That root is borrowed for the length of the call, while the field is
 * held by pointer and must outlive the tree.
 */
#include "DBEngine/Calc/DBCalc.h"
#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "HBAM/Positions/HBPosition.h"

namespace Quarn {

DBCalcTree::DBCalcTree(const DBField& field, int selector) : mField(&field), mSelector(selector) {
    // Set before the field is asked for its code, because that call receives this object and can
    // change it.
    mContext = KUnknown;
    field.GetCalculationCode(DBField::CalculationSelector(selector), *this);
}

DBCalcTree::~DBCalcTree() {
    delete mCalc;
    if (mDependPos) mDependPos->Disassociate();
}

// Drops the previous calculation and context first, so a failed load leaves an empty tree. True
// means that the node for the key was found.
bool DBCalcTree::Load(const HBPosition& pos, const HBAbstractKey& key) {
    delete mCalc;
    mCalc = nullptr;
    mContext = KUnknown;
    HBPosition node;
    if (key.IsEmpty() || !node.GetAnchor(pos, key)) {
        node.Disassociate();
        return false;
    }
    HBSerialKey<5> stored;
    // The context stays KUnknown unless a valid, non-empty key is stored.
    if (node.Get(KAlias, stored, 6) == HBPosition::kValue && !stored.IsEmpty() && stored.IsValid()) mContext = stored;
    mCalc = DBCalcFormula::LoadCalc(mField->GetFieldCatalog().GetFileUser(), node);
    node.Disassociate();
    return true;
}

HBPosition& DBCalcTree::GetDependPos() const {
    if (!mDependPos) mDependPos = std::make_unique<HBPosition>();
    // An anchored position is reused; without a root the position is returned unanchored.
    if (!mDependPos->IsValid(false) && mRootPos) {
        HBKey<HBAbstractKey::kMaxLength> path;
        path = mSelector == kValidation ? static_cast<const HBAbstractKey&>(KValidation)
                                        : static_cast<const HBAbstractKey&>(KDirect);
        if (path.Append(mField->GetKey())) mDependPos->SetAnchor(*mRootPos, path);
    }
    return *mDependPos;
}

void DBCalcTree::WriteDependencies(HBPosition& root) const {
    // A missing calculation or opcode 0 leaves the stored records as they are.
    if (!mCalc || mCalc->GetOpcode() == 0) return;
    mRootPos = &root;
    // A position left from an earlier call could be anchored under another root.
    if (mDependPos) mDependPos->Disassociate();
    mDependPos.reset();
    HBSerialKey<5> key;
    key = mField->GetKey();
    const DBFieldSpec self(mField->GetTableKey(), key, 1);
    mCalc->WriteDependencies(self, *this, 0);
    if (mSelector == kCalculation) {
        // The creation flags: both 0 when the calculation reads nothing, both 1 when it
        // reads something and the field evaluates when its sources are empty.
        HBKey<HBAbstractKey::kMaxLength> path;
        path = KDirect;
        if (path.Append(mField->GetKey())) {
            HBPosition record;
            // Has to come after the calculation has written its dependencies: the existence of the
            // record is what shows that it reads something.
            const bool recorded = record.GetAnchor(root, path);
            record.Disassociate();
            const bool always = (mField->GetOptions() & 0x20) != 0;
            // With sources recorded and option 0x20 clear, neither flag is written.
            if (!recorded || always) {
                const uint8_t flag = recorded ? 1 : 0;
                HBKey<HBAbstractKey::kMaxLength> entry;
                for (const HBAbstractKey* word : {static_cast<const HBAbstractKey*>(&KCreation),
                                                  static_cast<const HBAbstractKey*>(&KCreationPure)}) {
                    entry = path;
                    if (entry.Append(*word)) root.Put(entry, &flag, 1);
                }
            }
        }
    }
    // Released before the root pointer is cleared, since the position is anchored in the caller's
    // root.
    if (mDependPos) mDependPos->Disassociate();
    mDependPos.reset();
    mRootPos = nullptr;
}

void DBCalcTree::SetFieldOption(unsigned long bits) const {
    const unsigned long options = mField->GetOptions();
    // Bits are added and none removed; the field is overridden just when one is missing. Options
    // 0x01 with bits 0x21 give 0x21.
    if ((options & bits) == bits) return;
    mField->OverrideOptions(options | bits, true);
}

bool DBCalcTree::operator==(const DBCalcTree& other) const {
    if (this == &other) return true;
    if (&mField->GetFieldCatalog().GetFileUser() != &other.mField->GetFieldCatalog().GetFileUser()) return false;
    if (mField->GetKey() != other.mField->GetKey()) return false;
    if (mContext != other.mContext) return false;
    // Two trees without a calculation are equal, one with and one without are not. The selector
    // takes no part in the comparison.
    if (!mCalc || !other.mCalc) return mCalc == other.mCalc;
    return *mCalc == *other.mCalc;
}

}  // namespace Quarn
