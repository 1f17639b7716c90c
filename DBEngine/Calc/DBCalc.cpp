/*
 * Builds and tears down the tree of calculation nodes, walks it, compares it and passes context
 * flags down it, and keeps the stack of Let bindings. A node owns its children; GetChildren
 * detaches them into a list, and DeleteChildren uses that to free a tree without recursion. Walks
 * go through Enter or EnterFiltered, which share the visitor's stop flag and ignore list, so a
 * node is visited before its children. Optimize hands flags from parent to child, and the parent
 * stores the returned node in the child's place. Recursive steps test StackShort first and give up
 * early instead of overrunning the stack, so a walk, comparison or pass can end incomplete.
 */
#include "DBEngine/Calc/DBCalc.h"

#include <algorithm>

#include "DBEngine/Calc/DBBindingEnv.h"
#include "DBEngine/Calc/DBCalcNodes.h"
#include "DBEngine/Calc/DBCalcSolver.h"
#include "DBEngine/Calc/DBDataArg.h"
#include "DBEngine/Values/DBData.h"
#include "Support/Runtime/Thread.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextBuffer.h"
#include "Support/Text/UnicodeFolding.h"

namespace Quarn {

// ---- DBCalc ------------------------------------------------------------------------------

DBCalc::~DBCalc() = default;

bool DBCalc::StackShort() { return Thread::CurrentThread()->OutOfStack(); }

// An entry is used up by the skip it causes: a node listed once is passed over at its first
// encounter and visited at the next.
bool DBCalc::ForeachFunction::ShouldIgnore(const DBCalc* node) {
    auto found = std::find(mIgnore.begin(), mIgnore.end(), node);
    if (found == mIgnore.end()) return false;
    mIgnore.erase(found);
    return true;
}

// False tells the caller to leave the children alone as well, so ignoring a node drops its whole
// subtree. If the visitor itself sets mStop, this still returns true, and the children are then
// refused by their own Enter.
bool DBCalc::Enter(ForeachFunction& visit) const {
    if (visit.mStop) return false;
    if (StackShort()) {
        // The flag stays set, so siblings and the ancestors' remaining children are refused too.
        // After a walk, mStop alone does not tell a visitor's own stop from a lack of stack.
        visit.mStop = true;  // the rest of the tree is left unvisited
        return false;
    }
    if (visit.ShouldIgnore(this)) return false;
    visit(this);
    return true;
}

bool DBCalc::EnterFiltered(const std::vector<uint16_t>& opcodes, ForeachFunction& visit) const {
    if (visit.mStop) return false;
    if (StackShort()) {
        visit.mStop = true;
        return false;
    }
    if (visit.ShouldIgnore(this)) return false;
    // A node whose opcode is not wanted still returns true, because wanted nodes may lie below it.
    // The ignore list was consulted before this test, so such a node uses up its entry too.
    if (std::find(opcodes.begin(), opcodes.end(), mOpcode) != opcodes.end()) visit(this);
    return true;
}

// The default for nodes without children: the result of the entry test is dropped since there is
// nothing to descend into.
void DBCalc::ForEach(const std::vector<uint16_t>& opcodes, ForeachFunction& visit) const {
    EnterFiltered(opcodes, visit);
}

void DBCalc::ForEach(ForeachFunction& visit) const { Enter(visit); }

// GetChildren must null or clear what it hands over, or the node's destructor would delete the
// same children again. Derived destructors call this themselves, because once the base destructor
// runs, the derived GetChildren can no longer be reached. For a chain a > b > c, b is detached
// from a, c from b, then b is deleted, then c, so the destructor depth does not grow with the
// tree.
void DBCalc::DeleteChildren() {
    DBCalcList work;
    GetChildren(work);
    while (!work.empty()) {
        DBCalc* node = work.back();
        work.pop_back();
        if (!node) continue;
        node->GetChildren(work);
        delete node;  // holds no children any more: its destructor does not recurse
    }
}

// Two absent nodes are equal; an absent and a present one are not.
bool SameNode(const DBCalc* a, const DBCalc* b) {
    if (!a || !b) return a == b;
    return *a == *b;
}

bool SameNodes(const DBCalcList& a, const DBCalcList& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!SameNode(a[i], b[i])) return false;
    return true;
}

namespace {

// The walks of a list of children, in order, skipping absent ones.
void WalkList(const DBCalcList& nodes, DBCalc::ForeachFunction& visit) {
    for (const DBCalc* node : nodes)
        if (node) node->ForEach(visit);
}

void WalkList(const DBCalcList& nodes, const std::vector<uint16_t>& opcodes, DBCalc::ForeachFunction& visit) {
    for (const DBCalc* node : nodes)
        if (node) node->ForEach(opcodes, visit);
}

void Walk(const DBCalc* node, DBCalc::ForeachFunction& visit) {
    if (node) node->ForEach(visit);
}

void Walk(const DBCalc* node, const std::vector<uint16_t>& opcodes, DBCalc::ForeachFunction& visit) {
    if (node) node->ForEach(opcodes, visit);
}

// A child's context pass, storing what it returns in the child's place.
void OptimizeChild(DBCalc*& child, unsigned long flags) {
    if (child) child = child->Optimize(flags);
}

void OptimizeList(DBCalcList& nodes, unsigned long flags) {
    for (DBCalc*& node : nodes) OptimizeChild(node, flags);
}

// Absent nodes are dropped, so positions in the source list are not kept. Clearing the source
// completes the change of owner.
void MoveList(DBCalcList& from, DBCalcList& into) {
    for (DBCalc* node : from)
        if (node) into.push_back(node);
    from.clear();
}

// These bits describe where a node itself stands. A parent strips them for a child that does not
// stand in the same place, and passes the other flags on unchanged.
constexpr unsigned long kContextBits = DBCalc::kResultPosition | DBCalc::kReferencePosition;

// Equality has the opcode test first; when it holds, the other node is of this class.
template <class Node>
const Node* SameClass(const DBCalc& self, const DBCalc& other) {
    // A short stack also yields null, so two very deep equal trees can compare as different. A
    // result of unequal is therefore no proof of a difference.
    if (self.GetOpcode() != other.GetOpcode() || DBCalc::StackShort()) return nullptr;
    return dynamic_cast<const Node*>(&other);
}

}  // namespace

// ---- DBOperation -------------------------------------------------------------------------

DBOperation::DBOperation(uint16_t opcode, DBCalc* a, DBCalc* b, DBCalc* c, DBCalc* d, DBCalc* e, DBCalc* f)
    : DBCalc(opcode), mOperands{a, b, c, d, e, f} {}

DBOperation::~DBOperation() { DeleteChildren(); }

// The caller owns whatever comes back: the operand that was replaced, or the node itself when the
// index is out of range and nothing was stored. Nothing is deleted here.
DBCalc* DBOperation::SetOperand(int index, DBCalc* node) {
    if (index < 0 || index >= kMaxOperands) return node;
    DBCalc* before = mOperands[index];
    mOperands[index] = node;
    return before;
}

bool DBOperation::operator==(const DBCalc& other) const {
    const DBOperation* that = SameClass<DBOperation>(*this, other);
    if (!that) return false;
    for (int i = 0; i < kMaxOperands; ++i) {
        if (!mOperands[i]) return !that->mOperands[i];
        if (!that->mOperands[i] || !(*mOperands[i] == *that->mOperands[i])) return false;
    }
    return true;
}

// Slots are emptied as they are handed over, which leaves the destructor nothing to free a second
// time.
void DBOperation::GetChildren(DBCalcList& into) {
    for (DBCalc*& operand : mOperands) {
        if (operand) into.push_back(operand);
        operand = nullptr;
    }
}

template <class WalkOne>
void DBOperation::WalkChildren(WalkOne walk) const {
    for (const DBCalc* operand : mOperands)
        if (operand) walk(operand);
}

void DBOperation::ForEach(const std::vector<uint16_t>& opcodes, ForeachFunction& visit) const {
    if (!EnterFiltered(opcodes, visit)) return;
    WalkChildren([&](const DBCalc* node) { node->ForEach(opcodes, visit); });
}

void DBOperation::ForEach(ForeachFunction& visit) const {
    if (!Enter(visit)) return;
    WalkChildren([&](const DBCalc* node) { node->ForEach(visit); });
}

// The last operand is found from the opcode's arity, not from the slots in use: with arity 2 it is
// mOperands[1], even if that slot is empty. An arity of zero or beyond the slots gives null.
DBCalc* DBOperation::RightmostChild() {
    const int n = DBCalcSolver::Arity(DBCalcSolver::GetNumberOfArgs(GetOpcode()));
    return n > 0 && n <= kMaxOperands ? mOperands[n - 1] : nullptr;
}

// On a short stack the node is returned as it is, its subtree untouched. Otherwise the opcode
// decides which operands are reference positions, where a field reference changes its opcode and a
// DBEval notes an aggregate context. Operands that a case does not name are not passed on at all.
DBCalc* DBOperation::Optimize(unsigned long flags) {
    if (StackShort()) return this;
    const unsigned long f = flags & ~kContextBits;
    const unsigned long reference = f | kReferencePosition;
    switch (GetOpcode()) {
    // Both operands are references here, while the cases below mark at most the first one.
    case 134:
        OptimizeChild(mOperands[0], reference);
        OptimizeChild(mOperands[1], reference);
        break;
    case 136:
    case 138:
        OptimizeChild(mOperands[0], reference);
        break;
    case 137:
    case 139:
    case 141:
        OptimizeChild(mOperands[0], reference);
        OptimizeChild(mOperands[1], f);
        break;
    case 61:
    case 227:
        OptimizeChild(mOperands[0], f);
        OptimizeChild(mOperands[1], f);
        break;
    case 74:
    case 79:
    case 222:
    case 228:
        OptimizeChild(mOperands[0], f);
        break;
    // Remaining opcodes treat their operands as plain values; the bound on kMaxOperands keeps an
    // arity larger than the slots from reading past them.
    default: {
        const int n = DBCalcSolver::Arity(DBCalcSolver::GetNumberOfArgs(GetOpcode()));
        for (int i = 0; i < n && i < kMaxOperands; ++i) OptimizeChild(mOperands[i], f);
        break;
    }
    }
    return this;
}

// ---- List nodes --------------------------------------------------------------------------

DBArgListNode::~DBArgListNode() { DeleteChildren(); }

bool DBArgListNode::operator==(const DBCalc& other) const {
    const DBArgListNode* that = SameClass<DBArgListNode>(*this, other);
    return that && SameNodes(mArgs, that->mArgs);
}

void DBArgListNode::GetChildren(DBCalcList& into) { MoveList(mArgs, into); }

void DBArgListNode::ForEach(const std::vector<uint16_t>& opcodes, ForeachFunction& visit) const {
    if (EnterFiltered(opcodes, visit)) WalkList(mArgs, opcodes, visit);
}

void DBArgListNode::ForEach(ForeachFunction& visit) const {
    if (Enter(visit)) WalkList(mArgs, visit);
}

void DBArgListNode::OptimizeArgs(unsigned long flags) { OptimizeList(mArgs, flags); }

// When false comes back the node was not taken and still belongs to the caller.
bool DBVarArgsOper::AddArg(DBCalc* arg) {
    if (mArgs.size() >= kMaxArgs) return false;
    mArgs.push_back(arg);
    return true;
}

DBCalc* DBVarArgsOper::Optimize(unsigned long flags) {
    if (StackShort()) return this;
    const unsigned long f = flags & ~kContextBits;
    const uint16_t op = GetOpcode();
    // For these opcodes each argument is a reference position, so that field arguments reach the
    // aggregation as fields and not as single values.
    const bool aggregate = (op >= 127 && op <= 133) || op == 135 || op == 160 || op == 161;
    if (aggregate) {
        OptimizeArgs(f | kReferencePosition);
    } else if (op == 224 || op == 225) {
        if (!mArgs.empty()) OptimizeChild(mArgs[0], f | kReferencePosition);
        // The second argument is passed on only when there are exactly two; with three, just the
        // first is visited.
        if (mArgs.size() == 2) OptimizeChild(mArgs[1], f);
    } else {
        OptimizeArgs(f);
    }
    return this;
}

DBCalc* DBListArg::Optimize(unsigned long flags) {
    if (!StackShort()) OptimizeArgs(flags & ~kContextBits);
    return this;
}

// The context flag counts, so the same arguments compare as different once one node has been
// optimized in a reference position and the other has not.
bool DBEval::operator==(const DBCalc& other) const {
    const DBEval* that = SameClass<DBEval>(*this, other);
    return that && SameNodes(mArgs, that->mArgs) && mAggregateContext == that->mAggregateContext;
}

DBCalc* DBEval::Optimize(unsigned long flags) {
    if (StackShort()) return this;
    // Assigned on each pass, not only switched on: a later pass with other flags can clear it
    // again.
    mAggregateContext = (flags & kReferencePosition) != 0;
    OptimizeArgs(flags & ~kContextBits);
    return this;
}

// ---- If, Case, Choose, Let ---------------------------------------------------------------

DBIf::DBIf(DBCalc* condition, DBCalc* whenTrue, DBCalc* whenFalse)
    : DBCalc(75), mCondition(condition), mTrue(whenTrue), mFalse(whenFalse) {}

DBIf::~DBIf() { DeleteChildren(); }

bool DBIf::operator==(const DBCalc& other) const {
    const DBIf* that = SameClass<DBIf>(*this, other);
    return that && SameNode(mCondition, that->mCondition) && SameNode(mTrue, that->mTrue) &&
           SameNode(mFalse, that->mFalse);
}

void DBIf::GetChildren(DBCalcList& into) {
    for (DBCalc** child : {&mCondition, &mTrue, &mFalse}) {
        if (*child) into.push_back(*child);
        *child = nullptr;
    }
}

void DBIf::ForEach(const std::vector<uint16_t>& opcodes, ForeachFunction& visit) const {
    if (!EnterFiltered(opcodes, visit)) return;
    Walk(mCondition, opcodes, visit);
    Walk(mTrue, opcodes, visit);
    Walk(mFalse, opcodes, visit);
}

void DBIf::ForEach(ForeachFunction& visit) const {
    if (!Enter(visit)) return;
    Walk(mCondition, visit);
    Walk(mTrue, visit);
    Walk(mFalse, visit);
}

// The value of the chosen branch is the value of the If, so both branches inherit its position;
// the condition is only tested and loses it. A call in a branch of an If in result position is
// thus marked as one in result position itself.
DBCalc* DBIf::Optimize(unsigned long flags) {
    if (StackShort()) return this;
    OptimizeChild(mCondition, flags & ~kContextBits);
    OptimizeChild(mTrue, flags);
    OptimizeChild(mFalse, flags);
    return this;
}

DBCase::DBCase(unsigned long pairs) : DBCalc(76) {
    // Room is a hint: a count read from a damaged stream must not reserve gigabytes.
    const unsigned long room = std::min(pairs, 1000ul);
    mTests.reserve(room);
    mResults.reserve(room);
}

DBCase::~DBCase() { DeleteChildren(); }

// Both lists grow together, so a test and its result share an index.
void DBCase::AddPair(DBCalc* test, DBCalc* result) {
    mTests.push_back(test);
    mResults.push_back(result);
}

bool DBCase::operator==(const DBCalc& other) const {
    const DBCase* that = SameClass<DBCase>(*this, other);
    return that && SameNodes(mTests, that->mTests) && SameNodes(mResults, that->mResults);
}

void DBCase::GetChildren(DBCalcList& into) {
    MoveList(mTests, into);
    MoveList(mResults, into);
}

// Pairs are visited interleaved: test 0, result 0, test 1, result 1. GetChildren instead hands
// over the tests first and then the results, an order that does not matter for freeing.
void DBCase::ForEach(const std::vector<uint16_t>& opcodes, ForeachFunction& visit) const {
    if (!EnterFiltered(opcodes, visit)) return;
    for (size_t i = 0; i < mTests.size(); ++i) {
        Walk(mTests[i], opcodes, visit);
        if (i < mResults.size()) Walk(mResults[i], opcodes, visit);
    }
}

void DBCase::ForEach(ForeachFunction& visit) const {
    if (!Enter(visit)) return;
    for (size_t i = 0; i < mTests.size(); ++i) {
        Walk(mTests[i], visit);
        if (i < mResults.size()) Walk(mResults[i], visit);
    }
}

// If the last pair has no result, its test is the rightmost child: with three tests and an absent
// third result, mTests[2] is returned.
DBCalc* DBCase::RightmostChild() {
    if (mTests.empty()) return nullptr;
    DBCalc* last = mResults.size() >= mTests.size() ? mResults[mTests.size() - 1] : nullptr;
    return last ? last : mTests.back();
}

// Results stand where the Case stands and keep the flags; tests do not.
DBCalc* DBCase::Optimize(unsigned long flags) {
    if (StackShort()) return this;
    OptimizeList(mTests, flags & ~kContextBits);
    OptimizeList(mResults, flags);
    return this;
}

DBChoose::DBChoose(DBCalc* selector, unsigned long results) : DBCalc(77), mSelector(selector) {
    mResults.reserve(std::min(results, 1000ul));
}

DBChoose::~DBChoose() { DeleteChildren(); }

// The cheap count comparison comes first, before the selector's tree is compared.
bool DBChoose::operator==(const DBCalc& other) const {
    const DBChoose* that = SameClass<DBChoose>(*this, other);
    return that && mResults.size() == that->mResults.size() && SameNode(mSelector, that->mSelector) &&
           SameNodes(mResults, that->mResults);
}

void DBChoose::GetChildren(DBCalcList& into) {
    if (mSelector) into.push_back(mSelector);
    mSelector = nullptr;
    MoveList(mResults, into);
}

void DBChoose::ForEach(const std::vector<uint16_t>& opcodes, ForeachFunction& visit) const {
    if (!EnterFiltered(opcodes, visit)) return;
    Walk(mSelector, opcodes, visit);
    WalkList(mResults, opcodes, visit);
}

void DBChoose::ForEach(ForeachFunction& visit) const {
    if (!Enter(visit)) return;
    Walk(mSelector, visit);
    WalkList(mResults, visit);
}

DBCalc* DBChoose::Optimize(unsigned long flags) {
    if (StackShort()) return this;
    OptimizeChild(mSelector, flags & ~kContextBits);
    OptimizeList(mResults, flags);
    return this;
}

DBLet::~DBLet() { DeleteChildren(); }

// The old body is deleted before the new one is stored, so the node given must not be the current
// body or a part of it.
void DBLet::SetBody(DBCalc* body) {
    delete mBody;
    mBody = body;
}

// Both sides need a body: two Lets without one are not equal, unlike the absent children SameNode
// compares.
bool DBLet::operator==(const DBCalc& other) const {
    const DBLet* that = SameClass<DBLet>(*this, other);
    return that && mBody && that->mBody && *mBody == *that->mBody &&
           SameNodes(mDefinitions.Entries(), that->mDefinitions.Entries());
}

void DBLet::GetChildren(DBCalcList& into) {
    mDefinitions.ReleaseAll(into);
    if (mBody) into.push_back(mBody);
    mBody = nullptr;
}

void DBLet::ForEach(const std::vector<uint16_t>& opcodes, ForeachFunction& visit) const {
    if (!EnterFiltered(opcodes, visit)) return;
    WalkList(mDefinitions.Entries(), opcodes, visit);
    Walk(mBody, opcodes, visit);
}

void DBLet::ForEach(ForeachFunction& visit) const {
    if (!Enter(visit)) return;
    WalkList(mDefinitions.Entries(), visit);
    Walk(mBody, visit);
}

// Definitions come before the body, as in the walks; the body is leftmost only when there are no
// definitions.
DBCalc* DBLet::LeftmostChild() { return mDefinitions.Count() ? mDefinitions.Get(0) : mBody; }

// The body's value is the Let's value, so it inherits the position, while definitions are
// optimized as plain values.
DBCalc* DBLet::Optimize(unsigned long flags) {
    if (StackShort()) return this;
    OptimizeList(mDefinitions.MutableEntries(), flags & ~kContextBits);
    OptimizeChild(mBody, flags);
    return this;
}

// ---- Calls -------------------------------------------------------------------------------

bool DBKeyArg::operator==(const DBCalc& other) const {
    const DBKeyArg* that = SameClass<DBKeyArg>(*this, other);
    return that && mKey == that->mKey;
}

DBFunctionCall::DBFunctionCall(DBCalc* function, bool flagged) : DBCalc(flagged ? 28 : 27), mFunction(function) {}

DBFunctionCall::~DBFunctionCall() { DeleteChildren(); }

bool DBFunctionCall::operator==(const DBCalc& other) const {
    const DBFunctionCall* that = SameClass<DBFunctionCall>(*this, other);
    return that && mArgs.Count() == that->mArgs.Count() && SameNode(mFunction, that->mFunction) &&
           SameNodes(mArgs.Entries(), that->mArgs.Entries());
}

void DBFunctionCall::GetChildren(DBCalcList& into) {
    if (mFunction) into.push_back(mFunction);
    mFunction = nullptr;
    mArgs.ReleaseAll(into);
}

// Only the arguments are walked; a visitor does not see mFunction. Optimize leaves it out in the
// same way.
void DBFunctionCall::ForEach(const std::vector<uint16_t>& opcodes, ForeachFunction& visit) const {
    if (EnterFiltered(opcodes, visit)) WalkList(mArgs.Entries(), opcodes, visit);
}

void DBFunctionCall::ForEach(ForeachFunction& visit) const {
    if (Enter(visit)) WalkList(mArgs.Entries(), visit);
}

DBCalc* DBFunctionCall::Optimize(unsigned long flags) {
    if (StackShort()) return this;
    // A call in result position takes the opcode the flagged constructor gives. The pass does not
    // set it back to 27, and as equality tests opcodes first, such a call differs from the same
    // call elsewhere.
    if (flags & kResultPosition) SetOpcode(28);
    OptimizeList(mArgs.MutableEntries(), flags & ~kContextBits);
    return this;
}

bool DBPluginOpcodeArg::operator==(const DBCalc& other) const {
    const DBPluginOpcodeArg* that = SameClass<DBPluginOpcodeArg>(*this, other);
    return that && mPluginOpcode == that->mPluginOpcode;
}

// Must run here while this class's GetChildren is still in effect, or mOpcode would not be freed.
// The base destructor then finds the argument list empty.
DBPluginFunction::~DBPluginFunction() { DeleteChildren(); }

bool DBPluginFunction::GetArgumentSpec(DBPluginArgumentSpec& spec) const {
    if (mOpcode) {
        // The shared lock lets lookups run side by side and is held until the entry has been
        // copied out, so the caller's copy does not depend on the map afterwards.
        std::shared_lock<std::shared_mutex> read(DBPluginRegistryMutex());
        auto& specs = gPluginSpecMap();
        auto found = specs.find(mOpcode->mPluginOpcode);
        if (found != specs.end()) {
            spec = found->second;
            return true;
        }
    }
    // Without an opcode node or a registered entry the caller gets a default spec, not whatever it
    // held before.
    spec = DBPluginArgumentSpec{};
    return false;
}

bool DBPluginFunction::operator==(const DBCalc& other) const {
    const DBPluginFunction* that = SameClass<DBPluginFunction>(*this, other);
    return that && SameNode(mOpcode, that->mOpcode) && SameNodes(mArgs, that->mArgs);
}

void DBPluginFunction::GetChildren(DBCalcList& into) {
    if (mOpcode) into.push_back(mOpcode);
    mOpcode = nullptr;
    DBArgListNode::GetChildren(into);
}

// ---- References and variables ------------------------------------------------------------

bool DBFieldRefArg::operator==(const DBCalc& other) const {
    const DBFieldRefArg* that = SameClass<DBFieldRefArg>(*this, other);
    return that && mRefFlags == that->mRefFlags && mFieldSpec == that->mFieldSpec;
}

DBCalc* DBFieldRefArg::DeepCopy(DBCalcSolver*) const { return new DBFieldRefArg(mFieldSpec, mRefFlags); }

DBCalc* DBFieldRefArg::Optimize(unsigned long flags) {
    // Only switched on: a later pass without the reference flag leaves the opcode as it is.
    if (flags & kReferencePosition) SetOpcode(kDBFieldRefOp);
    return this;
}

bool DBVar::operator==(const DBCalc& other) const {
    const DBVar* that = SameClass<DBVar>(*this, other);
    return that && mVarNo == that->mVarNo;
}

// The first character is replaced by its converted form. The second is replaced only if it
// converts to a dollar sign; any other second character keeps its own form. This matters because
// equality compares mName exactly.
DBScopedVar::DBScopedVar(const unistring& name) : DBCalc(26), mName(name) {
    if (mName.empty()) return;
    mName[0] = Unicode::ConvertToASCII(mName[0]);
    if (mName.size() > 1 && Unicode::ConvertToASCII(mName[1]) == u'$') mName[1] = u'$';
}

bool DBScopedVar::operator==(const DBCalc& other) const {
    const DBScopedVar* that = SameClass<DBScopedVar>(*this, other);
    return that && mName == that->mName;
}

bool DBGetFunction::operator==(const DBCalc& other) const {
    const DBGetFunction* that = SameClass<DBGetFunction>(*this, other);
    return that && mSelector == that->mSelector;
}

// ---- DBBindingEnv ------------------------------------------------------------------------

DBBindingEnv::~DBBindingEnv() {
    for (DBCalc* node : mVars) delete node;
}

uint16_t DBBindingEnv::AddVar(DBCalc* node) {
    mVars.push_back(node);
    return static_cast<uint16_t>(mVars.size() - 1);
}

// The search runs from the top of the stack down, so an inner binding hides an outer one of the
// same name: with x, y, x on the stack, looking up x gives 2. Testing before decrementing keeps
// the unsigned index from wrapping, and an empty stack gives false.
bool DBBindingEnv::LookupVarNo(const unistring& name, uint16_t& number) const {
    for (size_t i = mVars.size(); i-- > 0;) {
        const DBDataArg* entry = mVars[i] ? mVars[i]->AsDataArg() : nullptr;
        if (!entry || !entry->GetData()) continue;  // only value nodes name a variable
        const DBData& value = *entry->GetData();
        const TextBuffer& text = value.GetAsText().GetTextBuffer();
        // With equal lengths, a match at position 0 covers the whole text; without this test the
        // name ab would also match an entry abc.
        if (text.GetLength() != name.size()) continue;
        // An empty name matches an entry with empty text without a search.
        if (name.empty() ||
            text.FindLiteralFoldingAll(name.data(), 0, name.size(), value.GetLocale().GetType()) == 0) {
            number = static_cast<uint16_t>(i);
            return true;
        }
    }
    return false;
}

// The depth is the count noted when the scope was entered: with five entries and depth 2, entries
// 4, 3 and 2 go, newest first. A depth at or above the count frees nothing. The solver passed
// should be the one whose pool the entries came from.
void DBBindingEnv::ExitScope(uint16_t depth, DBCalcSolver* solver) {
    while (mVars.size() > depth) {
        DBCalc* node = mVars.back();
        mVars.pop_back();
        if (solver)
            solver->FreeArg(node);
        else
            delete node;
    }
}

void DBBindingEnv::Clear(DBCalcSolver* solver) { ExitScope(0, solver); }

// Ownership passes to the caller, so the destructor has nothing left to delete. Absent entries are
// dropped, and an index in the receiving list need not be the variable's number.
void DBBindingEnv::ReleaseAll(DBCalcList& into) { MoveList(mVars, into); }

}  // namespace Quarn
