// What a calculation reads: the walk of a node tree that writes a field calculation's
// dependency record, and the list of the fields a tree references.

#include "DBEngine/Calc/DBCalc.h"
#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Calc/DBCalcNodes.h"
#include "DBEngine/Calc/DBCalcSolver.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Depend/DBDepend.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "HBAM/Positions/HBPosition.h"

namespace Quarn {

namespace {

// Walks a calculation's node tree from the top down and records what it reads. Each composite
// decides which flags its children get, and the field reference at the bottom turns the flags that
// reach it into a kind of dependency. The results go out through the tree object, which supplies
// the dependency record, the root position, the context table and the calculated field whose
// option bits are set. Several references to one field meet in one entry, where their kinds are
// combined. GetAllFields is a separate walk that only collects field specs and writes nothing.
constexpr unsigned long kUnstoredOption = DBField::kUnstored;        // 0x20000
constexpr unsigned long kOutsideDataOption = DBField::kUsesOutsideData;  // 0x40000

// Only the argument bit is dropped. That is enough to switch off the whole and summary bits,
// because a field reference tests those together with it. The related bit is tested alone and so
// survives: 3 becomes 2 and the field is a plain read, while 17 becomes 16 and is still related.
unsigned long Cleared(unsigned long flags) { return flags & ~DBCalc::kDependInArgument; }

// The recursion into children passes through here, so this one test of the stack covers each
// level. Absent children are allowed and skipped.
void WalkChild(const DBCalc* node, const DBFieldSpec& self, const DBCalcTree& tree, unsigned long flags) {
    // A tree too deep for the stack records what was reached; the rest is not guessed.
    if (node && !DBCalc::StackShort()) node->WriteDependencies(self, tree, flags);
}

void WalkList(const DBCalcList& nodes, const DBFieldSpec& self, const DBCalcTree& tree, unsigned long flags) {
    for (const DBCalc* node : nodes) WalkChild(node, self, tree, flags);
}

bool IsValidation(const DBCalcTree& tree) { return tree.GetSelector() == DBCalcTree::kValidation; }

// Whether the calculated field is a calculation field stored per record (not global).
bool IsStoredCalculationField(const DBCalcTree& tree) {
    const DBField& field = tree.GetField();
    return field.GetFieldType() == DBField::kCalculation && (field.GetOptions() & DBField::kGlobal) == 0;
}

// Writes key = kind at the dependency record, combined with a kind already there.
void PutKind(const DBCalcTree& tree, const HBAbstractKey& key, DBDependType kind, bool combine) {
    HBPosition& record = tree.GetDependPos();
    // Without a valid record the walk still runs and can set option bits, but no entry is written.
    if (!record.IsValid(false)) return;
    if (combine) {
        unsigned char stored[2];
        uint32_t size = 0;
        // Only a one-byte value counts as a kind already stored; otherwise the new kind is written
        // alone. Without combining, a field read both as a whole and plainly would keep just the
        // kind met last.
        if (record.Get(key, stored, size, sizeof stored) == HBPosition::kValue && size == 1)
            kind = DBDepend::CombineFieldDependencies(stored[0], kind);
    }
    record.Put(key, &kind, 1);
}

// Nothing is read back first: the callers here give each key one fixed value, so writing it again
// changes nothing.
void PutFlag(const DBCalcTree& tree, const HBAbstractKey& key, uint8_t value) {
    HBPosition& record = tree.GetDependPos();
    if (record.IsValid(false)) record.Put(key, &value, 1);
}

void PutSpecKind(const DBCalcTree& tree, const DBFieldSpec& spec, DBDependType kind) {
    HBKey<15> key;
    // The key is built from a copy whose last part is 1, whatever the given spec holds there, so
    // specs that differ only in that part share one entry.
    DBFieldSpec(spec.GetTableKey(), spec.GetFieldKey(), 1).GetFieldSpecKey(key);
    PutKind(tree, key, kind, true);
}

// Get selectors whose value stands still for the file's stored data.
bool IsSteadyGetSelector(uint16_t selector) {
    // The list names the exceptions. A selector missing from it makes the calculated field count
    // as using outside data, so a new selector falls on that side until it is added here.
    switch (selector) {
    case 1001: case 1002: case 1005: case 1006: case 1008: case 1012: case 1014: case 1016: case 1018:
    case 1019: case 1028: case 1029: case 1030: case 1031: case 1032: case 1034: case 1036: case 1037:
    case 1038: case 1040: case 1043: case 1054: case 1055: case 1059: case 1060: case 1063: case 1068:
    case 1069: case 1072: case 1073: case 1074: case 1075: case 1077: case 1081: case 1089: case 1090:
    case 1094: case 1095: return true;
    default: return false;
    }
}

// The fields a tree references, each once.
class DBGetUniqueFields : public DBCalc::ForeachFunction {
public:
    explicit DBGetUniqueFields(DBUniqueFieldSpecList& list) : mList(&list) {}
    void operator()(const DBCalc* node) override {
        if (!node) return;
        // The same two opcodes are given to ForEach as its filter in GetAllFields; a change to one
        // list needs the same change in the other.
        if (node->GetOpcode() != DBFieldRefArg::kDBFieldOp && node->GetOpcode() != DBFieldRefArg::kDBFieldRefOp) return;
        if (const auto* field = dynamic_cast<const DBFieldRefArg*>(node)) mList->Add(field->mFieldSpec);
    }

private:
    // Borrowed from the caller, and must outlive the walk.
    DBUniqueFieldSpecList* mList;
};

}  // namespace

void DBCalc::WriteDependencies(const DBFieldSpec&, const DBCalcTree&, unsigned long) const {}

void DBCalc::GetAllFields(DBUniqueFieldSpecList& fields) const {
    fields.clear();
    DBGetUniqueFields visit(fields);
    ForEach({DBFieldRefArg::kDBFieldRefOp, DBFieldRefArg::kDBFieldOp}, visit);
}

void DBFieldRefArg::WriteDependencies(const DBFieldSpec&, const DBCalcTree& tree, unsigned long flags) const {
    const HBSerialKey<5>& context = tree.GetContext();
    const DBField& calculated = tree.GetField();
    // A field of the context table is filed under its bare field key; a field of another table
    // needs the full spec key.
    const bool own = mFieldSpec.GetTableKey() == context;
    // Kind 1 is a plain read, 0 a read of the field as a whole, and 2 is given below to a
    // summary's auxiliary field.
    DBDependType kind = 1;
    if ((flags & kDependInArgument) && (flags & kDependSummary)) {
        // The flag is written for a summary field of another table too; only the look into its
        // definition needs the context's own table.
        PutFlag(tree, KSummaryFields, 4);
        if (own) {
            const DBFileUser& user = calculated.GetFieldCatalog().GetFileUser();
            const DBTableAliasCatalog* occurrences = user.GetTableAliasCatalog();
            // The context may be a table occurrence, while the field object is made from the base
            // table's key. Without an occurrence catalog the context itself serves as the base.
            const HBSerialKey<5> base = occurrences ? occurrences->GetBaseTableKey(context) : context;
            const DBField summary(user, base, mFieldSpec.GetFieldKey());
            DBField::SummaryDef definition;
            // The definition is followed because the summary's value rests on the field it
            // summarizes. That field gets an entry of kind 0 beside the summary field's own entry,
            // which is written further down with kind 1.
            if (summary.GetFieldType() == DBField::kSummary && summary.GetSummaryDef(definition)) {
                HBKey<15> key;
                definition.mSummarized.GetFieldSpecKey(key);
                PutKind(tree, key, 0, true);
                if (definition.NeedsAuxField()) {
                    definition.mAuxiliary.GetFieldSpecKey(key);
                    PutKind(tree, key, 2, true);
                }
                if (IsStoredCalculationField(tree)) tree.SetFieldOption(kUnstoredOption);
            }
        }
    } else if ((flags & kDependInArgument) && (flags & kDependWhole)) {
        // Both bits are needed. Flags 3 give kind 0, while flags 2, left after a condition or an
        // operator cleared the argument bit, keep kind 1.
        kind = 0;
    }

    if (own) {
        // Nothing below applies to the context's own fields: no relational dependency is written
        // and no option is set.
        PutKind(tree, mFieldSpec.GetFieldKey(), kind, true);
        return;
    }
    // A related read, or any read from another table by an auto-enter calculation, is noted at the
    // root position when there is one. Neither option bit below is set in that case.
    if ((flags & kDependRelated) || tree.GetSelector() == DBCalcTree::kAutoEnterCalculation) {
        if (HBPosition* root = tree.GetRootPos())
            DBDepend::WriteRelationalDependency(*root, calculated, context, mFieldSpec.GetTableKey());
    } else if (calculated.GetFieldType() == DBField::kCalculation) {
        // A calculation field that reads another table directly cannot stay stored, except a
        // global one, which is left as it is.
        if ((calculated.GetOptions() & DBField::kGlobal) == 0) tree.SetFieldOption(kUnstoredOption);
        const DBField referenced(calculated.GetFieldCatalog().GetFileUser(), mFieldSpec);
        // The file users are compared by address, so the same object means the same file.
        if (&referenced.GetFieldCatalog().GetFileUser() != &calculated.GetFieldCatalog().GetFileUser())
            tree.SetFieldOption(kOutsideDataOption);
    }
    // Reached on each path for another table's field, whether it was related or not.
    PutSpecKind(tree, mFieldSpec, kind);
}

void DBIf::WriteDependencies(const DBFieldSpec& self, const DBCalcTree& tree, unsigned long flags) const {
    // The condition only picks a branch and is never the value itself, so it loses the argument
    // bit, while the branches stand in the If's place and keep the flags. Under a one-argument
    // aggregate (flags 3), a field in the condition gets kind 1 and a field in a branch kind 0.
    WalkChild(mCondition, self, tree, Cleared(flags));
    WalkChild(mTrue, self, tree, flags);
    WalkChild(mFalse, self, tree, flags);
}

void DBCase::WriteDependencies(const DBFieldSpec& self, const DBCalcTree& tree, unsigned long flags) const {
    // Tests are treated as conditions and results as the value, as in If. All tests are walked
    // before the first result.
    WalkList(mTests, self, tree, Cleared(flags));
    WalkList(mResults, self, tree, flags);
}

void DBChoose::WriteDependencies(const DBFieldSpec& self, const DBCalcTree& tree, unsigned long flags) const {
    WalkChild(mSelector, self, tree, Cleared(flags));
    WalkList(mResults, self, tree, flags);
}

void DBLet::WriteDependencies(const DBFieldSpec& self, const DBCalcTree& tree, unsigned long flags) const {
    // Definitions are plain reads whatever surrounds the Let; only the body stands in its place
    // and inherits the flags.
    WalkList(mDefinitions.Entries(), self, tree, Cleared(flags));
    WalkChild(mBody, self, tree, flags);
}

void DBListArg::WriteDependencies(const DBFieldSpec& self, const DBCalcTree& tree, unsigned long flags) const {
    // The elements do not inherit the argument bit, so a field in a list under an aggregate is
    // recorded as a plain read.
    WalkList(mArgs, self, tree, Cleared(flags));
}

void DBFunctionCall::WriteDependencies(const DBFieldSpec& self, const DBCalcTree& tree, unsigned long flags) const {
    // The called function's own formula is not walked: it reads only its parameters.
    WalkList(mArgs.Entries(), self, tree, Cleared(flags));
}

void DBPluginFunction::WriteDependencies(const DBFieldSpec& self, const DBCalcTree& tree, unsigned long flags) const {
    WalkList(mArgs, self, tree, Cleared(flags));
    DBPluginArgumentSpec spec;
    // A plug-in function counts as outside data unless its spec can be had and has bit 1 set, so
    // one whose spec is not available is marked too. Its arguments are recorded either way.
    if (!GetArgumentSpec(spec) || (spec.mFlags & 1) == 0) tree.SetFieldOption(kOutsideDataOption);
}

void DBEval::WriteDependencies(const DBFieldSpec& self, const DBCalcTree& tree, unsigned long flags) const {
    const unsigned long cleared = Cleared(flags);
    if (GetOpcode() == 221) {
        // Validation calculations leave this flag out, but their arguments are still walked below.
        if (!IsValidation(tree)) PutFlag(tree, KModification, 1);
        WalkList(mArgs, self, tree, cleared);
        return;
    }
    // The first argument is a plain read. The ones after it get flags 3 whatever the parent
    // passed, so a field given there is recorded with kind 0.
    for (size_t i = 0; i < mArgs.size(); ++i)
        WalkChild(mArgs[i], self, tree, i == 0 ? cleared : cleared | kDependInArgument | kDependWhole);
}

void DBVarArgsOper::WriteDependencies(const DBFieldSpec& self, const DBCalcTree& tree, unsigned long flags) const {
    const uint16_t opcode = GetOpcode();
    const unsigned long cleared = Cleared(flags);
    if (opcode == 224 || opcode == 225) {  // lookups
        // The first argument is what gets looked up, so it carries the related bit: from flags 0
        // it receives 17, and a field of another table goes to the relational dependency instead
        // of making the calculation unstored. The second argument simply inherits the parent's
        // flags.
        if (!mArgs.empty()) WalkChild(mArgs[0], self, tree, flags | kDependInArgument | kDependRelated);
        if (mArgs.size() >= 2) WalkChild(mArgs[1], self, tree, flags);
        return;
    }
    const bool aggregate = (opcode >= 127 && opcode <= 133) || opcode == 135 || opcode == 160 || opcode == 161;
    if (aggregate && mArgs.size() == 1) {
        // The flags are replaced, not added to, so a related or summary bit from further up does
        // not reach the argument. With two or more arguments this branch is skipped and each one
        // is a plain read.
        WalkChild(mArgs[0], self, tree, kDependInArgument | kDependWhole);
        return;
    }
    if (opcode == 2301) tree.SetFieldOption(kOutsideDataOption);
    WalkList(mArgs, self, tree, cleared);
}

void DBOperation::WriteDependencies(const DBFieldSpec& self, const DBCalcTree& tree, unsigned long flags) const {
    const uint16_t opcode = GetOpcode();
    const unsigned long cleared = Cleared(flags);
    switch (opcode) {
    case 134:  // GetSummary: the summary field, then the break field
        // These bits lead the field reference into its summary branch, which also follows the
        // summary's definition.
        WalkChild(mOperands[0], self, tree, flags | kDependInArgument | kDependSummary);
        WalkChild(mOperands[1], self, tree, flags | kDependInArgument | kDependBreak);
        return;
    case 139:  // GetNthRecord
        // The first operand may name a field of another table, so it is walked as related; the
        // record number after it is not.
        WalkChild(mOperands[0], self, tree, flags | kDependInArgument | kDependRelated);
        WalkChild(mOperands[1], self, tree, flags | kDependInArgument);
        return;
    case 2900: {  // Self: the calculated field itself
        HBSerialKey<5> key;
        key = tree.GetField().GetKey();
        // A temporary reference to the calculated field records the dependency. Its table is the
        // context, so it takes the path of the context's own fields, and with the argument bit
        // cleared it is entered with kind 1.
        const DBFieldRefArg field(DBFieldSpec(tree.GetContext(), key, 1), 0);
        field.WriteDependencies(self, tree, cleared);
        return;
    }
    default: break;
    }
    // The opcodes handled above have already returned. A validation calculation gets none of these
    // marks, but its operands are still walked.
    if (!IsValidation(tree)) {
        if (opcode == 244) tree.SetFieldOption(kOutsideDataOption);  // External
        if (opcode == 62 || opcode == 78 || opcode == 3201) {
            PutFlag(tree, KCreation, 1);
            // The second flag is for calculation fields alone; an auto-enter calculation gets only
            // the first.
            if (tree.GetSelector() == DBCalcTree::kCalculation) PutFlag(tree, KCreationPure, 1);
        }
    }
    const DBCalcNArgs nargs = DBCalcSolver::GetNumberOfArgs(opcode);
    const int n = DBCalcSolver::Arity(nargs);
    switch (nargs) {
    case kDBOneArg:
    case kDBTwoArgs:
    case kDBThreeArgs:
    case kDBFourArgs:
        // The second bound keeps the index inside the operand array even if the opcode's arity
        // were larger.
        for (int i = 0; i < n && i < kMaxOperands; ++i) WalkChild(mOperands[i], self, tree, cleared);
        break;
    case kDBOneFieldArg:
        for (int i = 0; i < n && i < kMaxOperands; ++i)
            WalkChild(mOperands[i], self, tree, flags | kDependInArgument | kDependWhole);
        break;
    case kDBTwoArgsFieldFirst:
        WalkChild(mOperands[0], self, tree, flags | kDependInArgument | kDependWhole);
        WalkChild(mOperands[1], self, tree, cleared);
        break;
    case kDBCountedArgs:
    case kDBSpecialArgs:
        if (opcode == 61 || opcode == 227) {
            // The first operand passes its value on and keeps the flags; the second is a plain
            // read.
            WalkChild(mOperands[0], self, tree, flags);
            WalkChild(mOperands[1], self, tree, cleared);
        } else if (opcode == 74 || opcode == 79 || opcode == 222 || opcode == 228) {
            // Only the first operand is walked for these opcodes, and an opcode in neither group
            // has no operand walked.
            WalkChild(mOperands[0], self, tree, cleared);
        }
        break;
    default: break;
    }
}

void DBScopedVar::WriteDependencies(const DBFieldSpec&, const DBCalcTree& tree, unsigned long) const {
    // Set in every kind of calculation, validation included, because the variable's value does not
    // come from the record.
    tree.SetFieldOption(kOutsideDataOption);
}

void DBGetFunction::WriteDependencies(const DBFieldSpec&, const DBCalcTree& tree, unsigned long) const {
    if (!IsSteadyGetSelector(mSelector)) tree.SetFieldOption(kOutsideDataOption);
}

}  // namespace Quarn
