#pragma once
// Test helpers for calculation trees: a printer of trees in prefix form (for tables of
// expected shapes), a printer of trees back to formula text (for round trips through the
// parser) and a generator of random formulas drawn from the grammar of the whole language.
// The names the printers and the generator use come from the engine strings, which must be
// open, and from the small catalog the test describes.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "DBEngine/Calc/DBCalcNodes.h"
#include "DBEngine/Calc/DBCalcParse.h"
#include "DBEngine/Calc/DBCalcSolver.h"
#include "DBEngine/Calc/DBDataArg.h"
#include "DBEngine/Sessions/DBResource.h"
#include "DBEngine/Values/DBData.h"
#include "Support/Text/Text.h"
#include "Support/Text/unistring.h"

namespace Quarn::CalcFormulaGen {

inline std::string Narrow(const unistring& text) {
    std::string out;
    for (unsigned short c : text) {
        if (c < 128) {
            out += char(c);
        } else {
            char buffer[12];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
            out += buffer;
        }
    }
    return out;
}

inline unistring Wide(const std::string& text) {
    unistring out;
    for (unsigned char c : text) out.push_back(c);
    return out;
}

inline std::string ValueText(const DBDataArg& value) {
    if (!value.GetData()) return "?";
    const Text& text = value.GetData()->GetAsText();
    unistring units;
    text.GetTextBuffer().Get(units, 0, text.GetLength());
    return Narrow(units);
}

// The display name of a built-in function or a Get selector in the engine strings.
inline std::string FunctionName(uint16_t opcode) {
    unsigned long group = 130;
    uint16_t id = opcode;
    if (opcode >= 3200) {
        group = 142;
        id = uint16_t(opcode - 3200);
    } else if (opcode >= 2900) {
        group = 141;
        id = uint16_t(opcode - 2900);
    } else if (opcode >= 2300) {
        group = 140;
        id = uint16_t(opcode - 2300);
    } else if (opcode > 1000) {
        group = 131;
        id = uint16_t(opcode - 1000);
    }
    return Narrow(DBResource::GetResourceString(group, id, 1));
}

// What the printers need to know of the catalog: the names of fields, custom functions
// and plug-in functions.
struct Names {
    std::function<std::string(const DBFieldRefArg&)> field;
    std::function<std::string(const DBKeyArg&)> custom;
    std::function<std::string(const DBPluginOpcodeArg&)> plugin;
};

// ---- prefix form ----------------------------------------------------------------------
//
// Operators print as their signs ("+", "<>", "neg" for unary minus, "pos" for unary
// plus, "not"), other operations by opcode: "137(x, 3)". A variable-argument node prints
// "N*(...)", a list "[a, b]", the special forms by name; constants as their text (texts
// quoted), fields as "f:" and their name, Let variables "var<n>", script variables by name,
// a missing child "_".

inline std::string OperatorName(uint16_t opcode) {
    switch (opcode) {
        case 30: return "not";
        case 31: return "and";
        case 32: return "or";
        case 33: return "xor";
        case 37: return "+";
        case 38: return "-";
        case 39: return "*";
        case 40: return "/";
        case 41: return "^";
        case 44: return "neg";
        case 104: return "pos";
        case 65: return "<";
        case 66: return "<=";
        case 67: return "<=2";
        case 68: return "=";
        case 69: return "<>";
        case 70: return "!=";
        case 71: return ">=";
        case 72: return ">=2";
        case 73: return ">";
        case 80: return "&";
        default: return std::to_string(opcode);
    }
}

inline std::string Prefix(const DBCalc* node, const Names& names = {});

inline std::string PrefixList(const DBCalcList& nodes, const Names& names) {
    std::string out;
    for (size_t i = 0; i < nodes.size(); ++i) out += (i ? ", " : "") + Prefix(nodes[i], names);
    return out;
}

inline std::string Prefix(const DBCalc* node, const Names& names) {
    if (!node) return "_";
    if (auto* symbol = dynamic_cast<const DBSymbolArg*>(node)) return "sym:" + ValueText(*symbol);
    if (auto* value = node->AsDataArg()) {
        switch (node->GetOpcode()) {
            case 0: return "empty";
            case 19: return "\"" + ValueText(*value) + "\"";
            case 17: return value->AsBool() ? "true" : "false";
            default: return ValueText(*value);
        }
    }
    if (auto* field = dynamic_cast<const DBFieldRefArg*>(node))
        return "f:" + (names.field ? names.field(*field) : std::string("?"));
    if (auto* var = dynamic_cast<const DBVar*>(node)) return "var" + std::to_string(var->mVarNo);
    if (auto* scoped = dynamic_cast<const DBScopedVar*>(node)) return Narrow(scoped->mName);
    if (auto* get = dynamic_cast<const DBGetFunction*>(node)) return "Get(" + std::to_string(get->mSelector) + ")";
    if (auto* key = dynamic_cast<const DBKeyArg*>(node)) return "key:" + (names.custom ? names.custom(*key) : "?");
    if (auto* call = dynamic_cast<const DBFunctionCall*>(node))
        return "Custom:" + Prefix(call->GetFunction(), names) + "(" + PrefixList(call->GetArgs().Entries(), names) + ")";
    if (auto* plugin = dynamic_cast<const DBPluginFunction*>(node))
        return "Plugin:" + (names.plugin && plugin->GetPluginOpcode() ? names.plugin(*plugin->GetPluginOpcode()) : "?") +
               "(" + PrefixList(plugin->GetArgs(), names) + ")";
    if (auto* list = dynamic_cast<const DBListArg*>(node)) return "[" + PrefixList(list->GetArgs(), names) + "]";
    if (auto* eval = dynamic_cast<const DBEval*>(node))
        return std::string(node->GetOpcode() == 220 ? "Evaluate(" : "GetField(") + PrefixList(eval->GetArgs(), names) +
               ")";
    if (auto* args = dynamic_cast<const DBVarArgsOper*>(node))
        return std::to_string(node->GetOpcode()) + "*(" + PrefixList(args->GetArgs(), names) + ")";
    if (auto* choice = dynamic_cast<const DBIf*>(node))
        return "If(" + Prefix(choice->GetCondition(), names) + ", " + Prefix(choice->GetTrue(), names) + ", " +
               Prefix(choice->GetFalse(), names) + ")";
    if (auto* cases = dynamic_cast<const DBCase*>(node)) {
        std::string out = "Case(";
        for (size_t i = 0; i < cases->GetTests().size(); ++i)
            out += (i ? ", " : "") + Prefix(cases->GetTests()[i], names) + ": " + Prefix(cases->GetResults()[i], names);
        return out + ")";
    }
    if (auto* choose = dynamic_cast<const DBChoose*>(node))
        return "Choose(" + Prefix(choose->GetSelector(), names) + "; " + PrefixList(choose->GetResults(), names) + ")";
    if (auto* let = dynamic_cast<const DBLet*>(node))
        return "Let([" + PrefixList(let->GetDefinitions().Entries(), names) + "]; " + Prefix(let->GetBody(), names) + ")";
    if (auto* op = dynamic_cast<const DBOperation*>(node)) {
        std::string out = OperatorName(node->GetOpcode());
        int last = DBOperation::kMaxOperands;
        while (last > 0 && !op->GetOperand(last - 1)) --last;
        if (last == 0) return out;
        out += "(";
        for (int i = 0; i < last; ++i) out += (i ? ", " : "") + Prefix(op->GetOperand(i), names);
        return out + ")";
    }
    return "node" + std::to_string(node->GetOpcode());
}

// ---- back to formula text ---------------------------------------------------------------
//
// Every operation is put in parentheses, so that the text parses to the same tree whatever
// the precedence. Let variables are named after their positions ("v0", "v1", ...), which a
// second parse gives back. A Case's last pair under the constant true is its default.

class TextPrinter {
public:
    explicit TextPrinter(Names names) : mNames(std::move(names)) {}

    std::string Print(const DBCalc* node) const {
        if (!node) return "\"\"";
        if (auto* symbol = dynamic_cast<const DBSymbolArg*>(node)) return ValueText(*symbol);
        if (auto* value = node->AsDataArg()) {
            if (node->GetOpcode() == 19) return Quote(ValueText(*value));
            if (node->GetOpcode() == 0) return "";
            return ValueText(*value);
        }
        if (auto* field = dynamic_cast<const DBFieldRefArg*>(node)) return mNames.field ? mNames.field(*field) : "?";
        if (auto* var = dynamic_cast<const DBVar*>(node)) return "v" + std::to_string(var->mVarNo);
        if (auto* scoped = dynamic_cast<const DBScopedVar*>(node)) return Narrow(scoped->mName);
        if (auto* get = dynamic_cast<const DBGetFunction*>(node)) return "Get(" + FunctionName(get->mSelector) + ")";
        if (auto* call = dynamic_cast<const DBFunctionCall*>(node)) {
            const DBKeyArg* key = dynamic_cast<const DBKeyArg*>(call->GetFunction());
            const std::string name = key && mNames.custom ? mNames.custom(*key) : "?";
            const DBCalcList& args = call->GetArgs().Entries();
            return args.empty() ? name : name + "(" + List(args) + ")";
        }
        if (auto* plugin = dynamic_cast<const DBPluginFunction*>(node)) {
            const std::string name =
                plugin->GetPluginOpcode() && mNames.plugin ? mNames.plugin(*plugin->GetPluginOpcode()) : "?";
            return plugin->GetArgs().empty() ? name : name + "(" + List(plugin->GetArgs()) + ")";
        }
        if (auto* eval = dynamic_cast<const DBEval*>(node)) {
            const DBCalcList& args = eval->GetArgs();
            std::string out = FunctionName(node->GetOpcode()) + "(" + Print(args.empty() ? nullptr : args[0]);
            if (args.size() > 1) {
                out += "; [";
                for (size_t i = 1; i < args.size(); ++i) out += (i > 1 ? "; " : "") + Print(args[i]);
                out += "]";
            }
            return out + ")";
        }
        if (auto* args = dynamic_cast<const DBVarArgsOper*>(node)) {
            std::string out = FunctionName(node->GetOpcode()) + "(";
            for (size_t i = 0; i < args->GetArgs().size(); ++i) {
                const DBCalc* arg = args->GetArgs()[i];
                out += i ? "; " : "";
                if (auto* list = dynamic_cast<const DBListArg*>(arg))
                    out += "[" + List(list->GetArgs()) + "]";
                else
                    out += Print(arg);
            }
            return out + ")";
        }
        if (auto* choice = dynamic_cast<const DBIf*>(node)) {
            std::string out = FunctionName(75) + "(" + Print(choice->GetCondition()) + "; " + Print(choice->GetTrue());
            if (choice->GetFalse()) out += "; " + Print(choice->GetFalse());
            return out + ")";
        }
        if (auto* cases = dynamic_cast<const DBCase*>(node)) {
            std::string out = FunctionName(76) + "(";
            const size_t pairs = cases->GetTests().size();
            for (size_t i = 0; i < pairs; ++i) {
                const DBCalc* test = cases->GetTests()[i];
                out += i ? "; " : "";
                if (i + 1 == pairs && i > 0 && test && test->GetOpcode() == 17 && test->AsDataArg())
                    out += Print(cases->GetResults()[i]);
                else
                    out += Print(test) + "; " + Print(cases->GetResults()[i]);
            }
            return out + ")";
        }
        if (auto* choose = dynamic_cast<const DBChoose*>(node))
            return FunctionName(77) + "(" + Print(choose->GetSelector()) + "; " + List(choose->GetResults()) + ")";
        if (auto* let = dynamic_cast<const DBLet*>(node)) return PrintLet(*let);
        if (auto* op = dynamic_cast<const DBOperation*>(node)) return PrintOperation(*op);
        return "?";
    }

    // The position the next Let binding takes: the caller's environment size.
    size_t mDepth = 0;

private:
    static std::string Quote(const std::string& text) {
        std::string out = "\"";
        for (char c : text) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        return out + "\"";
    }
    std::string List(const DBCalcList& nodes) const {
        std::string out;
        for (size_t i = 0; i < nodes.size(); ++i) out += (i ? "; " : "") + Print(nodes[i]);
        return out;
    }
    std::string PrintLet(const DBLet& let) const {
        TextPrinter& self = const_cast<TextPrinter&>(*this);
        const size_t mark = mDepth;
        std::string out = FunctionName(223) + "([";
        const DBCalcList& definitions = let.GetDefinitions().Entries();
        for (size_t i = 0; i < definitions.size(); ++i) {
            const DBCalc* definition = definitions[i];
            out += i ? "; " : "";
            const DBOperation* assign = dynamic_cast<const DBOperation*>(definition);
            if (assign && assign->GetOpcode() == 227) {
                const DBCalc* target = assign->GetOperand(2);
                if (auto* var = dynamic_cast<const DBVar*>(target)) {
                    out += "v" + std::to_string(var->mVarNo) + " = " + Print(assign->GetOperand(0));
                } else {
                    out += Print(target);
                    const DBCalc* repetition = assign->GetOperand(1);
                    const std::string rep = repetition ? Print(repetition) : "1";
                    if (rep != "1") out += "[" + rep + "]";
                    out += " = " + Print(assign->GetOperand(0));
                }
            } else {
                out += "v" + std::to_string(mark + i) + " = " + Print(definition);
            }
            self.mDepth = mark + i + 1;
        }
        out += "]; " + Print(let.GetBody()) + ")";
        self.mDepth = mark;
        return out;
    }
    std::string PrintOperation(const DBOperation& op) const {
        const uint16_t opcode = op.GetOpcode();
        const auto operand = [&](int i) { return Print(op.GetOperand(i)); };
        switch (opcode) {
            case 30: return "(not " + operand(0) + ")";
            case 44: return "(-" + operand(0) + ")";
            case 104: return "(+" + operand(0) + ")";
            case 31: case 32: case 33: case 37: case 38: case 39: case 40: case 41: case 80:
            case 65: case 66: case 67: case 68: case 69: case 70: case 71: case 72: case 73:
                return "(" + operand(0) + " " + Sign(opcode) + " " + operand(1) + ")";
            case 137:
                if (dynamic_cast<const DBFieldRefArg*>(op.GetOperand(0))) return operand(0) + "[" + operand(1) + "]";
                break;
            case 228: return operand(1) + "[" + operand(0) + "]";
            default: break;
        }
        int count = DBOperation::kMaxOperands;
        while (count > 0 && !op.GetOperand(count - 1)) --count;
        const DBCalcNArgs nargs = DBCalcSolver::GetNumberOfArgs(opcode);
        if (nargs == kDBNoArgs) return FunctionName(opcode);
        std::string out = FunctionName(opcode) + "(";
        for (int i = 0; i < count; ++i) out += (i ? "; " : "") + operand(i);
        return out + ")";
    }
    static std::string Sign(uint16_t opcode) {
        switch (opcode) {
            case 31: return "and";
            case 32: return "or";
            case 33: return "xor";
            case 67: return "\xe2\x89\xa4";
            case 70: return "\xe2\x89\xa0";
            case 72: return "\xe2\x89\xa5";
            default: return OperatorName(opcode);
        }
    }

    Names mNames;
};

// The formula text from UTF-8 (the printers' signs ≤, ≠ and ≥ included).
inline unistring FromUtf8(const std::string& text) {
    unistring out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out.push_back(c);
            ++i;
        } else if ((c & 0xE0) == 0xC0 && i + 1 < text.size()) {
            out.push_back(uint16_t(((c & 0x1F) << 6) | (text[i + 1] & 0x3F)));
            i += 2;
        } else if (i + 2 < text.size()) {
            out.push_back(uint16_t(((c & 0x0F) << 12) | ((text[i + 1] & 0x3F) << 6) | (text[i + 2] & 0x3F)));
            i += 3;
        } else {
            ++i;
        }
    }
    return out;
}

// ---- random formulas ------------------------------------------------------------------
//
// Draws formulas from the grammar of the whole language over a catalog the test names:
// plain fields (some of them may be given a repetition), script variables, Let variables in
// scope, numbers and texts, every operator, calls of built-in functions of each argument
// class (their names from the engine strings), aggregates, Substitute in both forms,
// LookupNext, custom and plug-in functions, Self, and the special forms. Every formula
// drawn parses (with Self allowed where it is drawn, and the summary checks skipped).

struct Catalog {
    std::vector<std::string> fields;
    struct Call {
        std::string name;
        int minArgs, maxArgs;  // -1: no maximum
    };
    std::vector<Call> customs;  // exactly minArgs arguments
    std::vector<Call> plugins;
    std::vector<uint16_t> selectors;  // Get selectors to draw
    bool self = false;                // Self may be drawn (the parse must allow it)
};

class Generator {
public:
    Generator(Catalog catalog, uint32_t seed) : mCatalog(std::move(catalog)), mRandom(seed) { CollectOpcodes(); }

    std::string Formula(int depth = 4) {
        mLetNames.clear();
        mNextLetPosition = 0;
        return Expression(depth);
    }

private:
    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(mRandom); }
    bool Chance(int percent) { return Pick(100) < percent; }

    void CollectOpcodes() {
        for (uint16_t opcode = 1; opcode < 3300; ++opcode) {
            if (opcode >= 300 && opcode < 2300) continue;
            const DBCalcNArgs nargs = DBCalcSolver::GetNumberOfArgs(opcode);
            if (nargs == kDBNotAnOpcode || nargs == kDBSpecialArgs) continue;
            if (opcode == 2900 || (opcode >= 30 && opcode <= 33)) continue;
            const std::string name = FunctionName(opcode);
            if (name.empty()) continue;
            // Functions that read fields of other tables by name, or whose first field must
            // be a summary, take arguments the grammar cannot promise.
            if (opcode == 134 || opcode == 3201) continue;
            // A name without arguments stands alone only for the functions the scanner
            // knows as such.
            if (nargs == kDBNoArgs && !IsZeroArgName(opcode)) continue;
            mByClass[nargs].push_back(opcode);
        }
    }

    static bool IsZeroArgName(uint16_t opcode) {
        return opcode == 34 || opcode == 35 || opcode == 36 || opcode == 49 || opcode == 151 ||
               (opcode >= 170 && opcode <= 185) || (opcode >= 188 && opcode <= 200);
    }

    std::string Number() {
        switch (Pick(4)) {
            case 0: return std::to_string(Pick(1000));
            case 1: return std::to_string(Pick(100)) + "." + std::to_string(1 + Pick(9));
            case 2: return "0." + std::to_string(Pick(10)) + std::to_string(1 + Pick(9));
            default: return std::to_string(1 + Pick(9));
        }
    }
    std::string Literal() {
        static const char* const kTexts[] = {"", "a", "two words", "quote \\\" inside", "back\\\\slash", "x;y"};
        return std::string("\"") + kTexts[Pick(6)] + "\"";
    }
    std::string Field() { return mCatalog.fields[size_t(Pick(int(mCatalog.fields.size())))]; }
    std::string ScriptVariable() { return Pick(2) ? "$s" + std::to_string(Pick(3)) : "$$g" + std::to_string(Pick(2)); }
    std::string Reference() {
        if (!mLetNames.empty() && Chance(30)) return mLetNames[size_t(Pick(int(mLetNames.size())))];
        if (Chance(20)) return ScriptVariable();
        return Field();
    }

    std::string Leaf() {
        if (mCatalog.self && Chance(3)) return FunctionName(2900);
        switch (Pick(6)) {
            case 0: return Number();
            case 1: return Literal();
            case 2: return Field();
            case 3: return ScriptVariable();
            case 4: if (!mLetNames.empty()) return mLetNames[size_t(Pick(int(mLetNames.size())))]; return Number();
            default: {
                const auto& zero = mByClass[kDBNoArgs];
                if (zero.empty()) return Number();
                return FunctionName(zero[size_t(Pick(int(zero.size())))]);
            }
        }
    }

    std::string Args(int count, int depth) {
        std::string out;
        for (int i = 0; i < count; ++i) out += (i ? " ; " : "") + Expression(depth - 1);
        return out;
    }

    std::string Call(int depth) {
        switch (Pick(12)) {
            case 0: case 1: {
                const int nargs = 1 + Pick(6);  // classes 1 to 6
                const auto& opcodes = mByClass[nargs];
                if (opcodes.empty()) return Leaf();
                const uint16_t opcode = opcodes[size_t(Pick(int(opcodes.size())))];
                const int count = DBCalcSolver::Arity(static_cast<DBCalcNArgs>(nargs));
                std::string out = FunctionName(opcode) + " ( ";
                if (nargs == kDBOneFieldArg || nargs == kDBTwoArgsFieldFirst)
                    out += Reference() + (count > 1 ? " ; " + Args(count - 1, depth) : "");
                else
                    out += Args(count, depth);
                return out + " )";
            }
            case 2: {
                const auto& opcodes = mByClass[kDBCountedArgs];
                if (opcodes.empty()) return Leaf();
                const uint16_t opcode = opcodes[size_t(Pick(int(opcodes.size())))];
                const std::string name = FunctionName(opcode);
                if (opcode == 99) {
                    if (Pick(2)) return name + " ( " + Args(3, depth) + " )";
                    std::string out = name + " ( " + Expression(depth - 1);
                    for (int i = 0, n = 1 + Pick(3); i < n; ++i) out += " ; [ " + Args(2, depth) + " ]";
                    return out + " )";
                }
                if ((opcode >= 127 && opcode <= 133) || opcode == 135 || opcode == 160 || opcode == 161) {
                    const int count = 1 + Pick(4);
                    if (count == 1) return name + " ( " + Reference() + " )";
                    return name + " ( " + Args(count, depth) + (Chance(20) ? " ; )" : " )");
                }
                uint16_t minArgs = 0, maxArgs = 0;
                DBCalcParse::GetMinMaxArgs(opcode, minArgs, maxArgs);
                const int count = minArgs + Pick(maxArgs - minArgs + 1);
                return name + " ( " + Args(count, depth) + " )";
            }
            case 3: {
                std::string out = FunctionName(75) + " ( " + Args(2, depth);
                if (Pick(2)) out += " ; " + Expression(depth - 1);
                return out + " )";
            }
            case 4: {
                std::string out = FunctionName(76) + " ( ";
                const int pairs = 1 + Pick(3);
                out += Args(2 * pairs, depth);
                if (Pick(2)) out += " ; " + Expression(depth - 1);
                return out + " )";
            }
            case 5: return FunctionName(77) + " ( " + Args(2 + Pick(3), depth) + " )";
            case 6: return Let(depth);
            case 7: {
                std::string out = FunctionName(220) + " ( " + Expression(depth - 1);
                if (Pick(2)) {
                    out += " ; [ ";
                    for (int i = 0, n = 1 + Pick(3); i < n; ++i) out += (i ? " ; " : "") + Field();
                    out += " ]";
                }
                return out + " )";
            }
            case 8: return FunctionName(221) + " ( " + Expression(depth - 1) + " )";
            case 9:
                if (mCatalog.selectors.empty()) return Leaf();
                return "Get ( " + FunctionName(mCatalog.selectors[size_t(Pick(int(mCatalog.selectors.size())))]) + " )";
            case 10: {
                if (mCatalog.customs.empty()) return Leaf();
                const Catalog::Call& call = mCatalog.customs[size_t(Pick(int(mCatalog.customs.size())))];
                if (call.minArgs == 0) return call.name + (Pick(2) ? " ( )" : "");
                return call.name + " ( " + Args(call.minArgs, depth) + " )";
            }
            default: {
                if (mCatalog.plugins.empty()) return Leaf();
                const Catalog::Call& call = mCatalog.plugins[size_t(Pick(int(mCatalog.plugins.size())))];
                const int most = call.maxArgs < 0 ? call.minArgs + 3 : call.maxArgs;
                const int count = call.minArgs + Pick(most - call.minArgs + 1);
                if (count == 0) return call.name;
                return call.name + " ( " + Args(count, depth) + " )";
            }
        }
    }

    std::string Let(int depth) {
        const size_t scope = mLetNames.size();
        const int mark = mNextLetPosition;
        std::string out = FunctionName(223) + " ( [ ";
        const int bindings = Pick(4);
        for (int i = 0; i < bindings; ++i) {
            out += i ? " ; " : "";
            if (Chance(20)) {
                out += ScriptVariable();
                if (Pick(2)) out += " [ " + std::to_string(2 + Pick(5)) + " ]";
                out += " = " + Expression(depth - 1);
                ++mNextLetPosition;
                continue;
            }
            // A new name, or one bound before in this Let.
            std::string name;
            if (mLetNames.size() > scope && Chance(25))
                name = mLetNames[scope + size_t(Pick(int(mLetNames.size() - scope)))];
            else
                name = "lv" + std::to_string(mNextLetPosition) + "x";
            out += name + " = " + Expression(depth - 1);
            mLetNames.push_back(name);
            ++mNextLetPosition;
        }
        out += " ] ; " + Expression(depth - 1) + " )";
        mLetNames.resize(scope);
        mNextLetPosition = mark;
        return out;
    }

    std::string Expression(int depth) {
        if (depth <= 0) return Leaf();
        switch (Pick(10)) {
            case 0: case 1: return Leaf();
            case 2: {
                static const char* const kBinary[] = {" or ", " xor ", " and ", " < ", " <= ", " \xe2\x89\xa4 ", " = ",
                                                      " <> ", " \xe2\x89\xa0 ", " >= ", " \xe2\x89\xa5 ", " > ",
                                                      " & ", " + ", " - ", " * ", " / ", " ^ "};
                return Expression(depth - 1) + kBinary[Pick(18)] + Expression(depth - 1);
            }
            case 3: {
                static const char* const kUnary[] = {"- ", "+ ", "not "};
                return kUnary[Pick(3)] + Expression(depth - 1);
            }
            case 4: return "( " + Expression(depth - 1) + " )";
            case 5:
                if (Pick(2)) return Field() + " [ " + Expression(depth - 1) + " ]";
                return ScriptVariable() + " [ " + Expression(depth - 1) + " ]";
            default: return Call(depth);
        }
    }

    Catalog mCatalog;
    std::mt19937 mRandom;
    std::map<int, std::vector<uint16_t>> mByClass;
    std::vector<std::string> mLetNames;
    int mNextLetPosition = 0;
};

}  // namespace Quarn::CalcFormulaGen
