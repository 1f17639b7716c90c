// The un-tokenizer: formula text rebuilt from a token stream with the names that fields,
// occurrences and functions have now, numbers in the scanner's locale and spacing,
// comments and operator spellings as typed. A name that cannot be shown becomes one of the
// engine's texts for it, so that a stored formula always comes back as text. Also the
// expansion of script variables inside a text.

#include <new>

#include "DBEngine/Calc/DBCalcNodes.h"
#include "DBEngine/Calc/DBCalcScan.h"
#include "DBEngine/Calc/DBCalcSolver.h"
#include "DBEngine/Calc/DBDataArg.h"
#include "DBEngine/Calc/DBUnTokenizeFunctor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBResource.h"
#include "DBEngine/Sessions/DBVarMap.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/Text.h"
#include "Support/Text/Unicode.h"
#include "Support/Text/UnicodeFolding.h"

namespace Quarn {

namespace {

// Returned when the stream itself contains the error token, 2.
constexpr int kStoredScanError = 1218;
constexpr int kOutOfMemory = 2;

// Texts of group 129 for names that cannot be shown.
constexpr unsigned long kNameTexts = 129;
constexpr unsigned long kNoAccessText = 52;
constexpr unsigned long kMissingOccurrenceText = 56;
constexpr unsigned long kMissingFieldText = 57;
constexpr unsigned long kMissingFunctionText = 59;
// Stands in for a custom function's name when the user lacks global access or there is no file
// user.
constexpr unsigned long kHiddenFunctionText = 93;

unistring NameText(unsigned long id) { return DBResource::GetResourceString(kNameTexts, id, 1); }

unistring Ascii(const char* text) {
    unistring out;
    // The step through unsigned char keeps a byte above 127 from being sign-extended into a wrong
    // unit.
    for (; *text; ++text) out.push_back(static_cast<unsigned char>(*text));
    return out;
}

// The fixed texts of punctuation and operators; null for other tokens.
const char16_t* FixedText(uint16_t token) {
    // Spellings with the same meaning have tokens of their own, 66 for "<=" and 67 for the single
    // sign, which is how the typed form survives. Tokens 38 and 44 both show as a minus. A token
    // listed here must have no payload in the stream, because the caller reads nothing after it.
    switch (token) {
    case 3: return u";";
    case 4: return u"(";
    case 5: return u")";
    case 6: return u"[";
    case 7: return u"]";
    case 36: return u"\u00B6";
    case 37: return u"+";
    case 38: return u"-";
    case 39: return u"*";
    case 40: return u"/";
    case 41: return u"^";
    case 44: return u"-";
    case 65: return u"<";
    case 66: return u"<=";
    case 67: return u"\u2264";
    case 68: return u"=";
    case 69: return u"<>";
    case 70: return u"\u2260";
    case 71: return u">=";
    case 72: return u"\u2265";
    case 73: return u">";
    case 80: return u"&";
    default: return nullptr;
    }
}

unistring FromUtf16(const char16_t* text) {
    unistring out;
    // Copies unit by unit, so a surrogate pair passes through as two units.
    for (; *text; ++text) out.push_back(static_cast<unsigned short>(*text));
    return out;
}

bool ReadByte(SwapIStream& in, uint8_t& byte) {
    const auto c = in.GetIStream().get();
    if (c == std::char_traits<char>::eof()) return false;
    byte = static_cast<uint8_t>(c);
    return true;
}

unistring TextOf(const DBDataArg& node) {
    unistring out;
    const Text& text = node.Value().GetAsText();
    text.GetTextBuffer().Get(out, 0, text.GetLength());
    return out;
}

// Deletes the node read for a piece once the piece is handed over.
struct NodeHolder {
    // Declared inside the loop of UnTokenizeToFunctor, so the node is freed at the end of each
    // pass, also on continue, return or an exception.
    DBCalc* node = nullptr;
    ~NodeHolder() { delete node; }
};

}  // namespace

void DBAppendStringsFunctor::operator()(uint16_t, const unistring& text, const DBCalc*) {
    // The token and node are ignored here, as plain text needs just the piece; without a target
    // text the piece is dropped.
    if (mText) mText->Append(text.data(), text.size());
}

// Field references arrive through this overload, because they carry a field spec and no node.
void DBAppendStringsFunctor::operator()(uint16_t, const unistring& text, const DBFieldSpec&) {
    if (mText) mText->Append(text.data(), text.size());
}

DBError DBCalcScan::UnTokenize(Text& text, SwapIStream& in) const {
    // Emptied first, since the functor appends. After an error the text holds the pieces rebuilt
    // up to that point.
    text.Set(static_cast<const unsigned short*>(nullptr), 0);
    DBAppendStringsFunctor append(&text);
    return UnTokenizeToFunctor(in, append);
}

// Reads a code, consumes its payload, builds the piece of text and hands it to the functor, token
// by token. The end of the stream gives 0, and so does a stream that ends inside the payload bytes
// read directly here. A record whose node has an unexpected type is skipped and the loop goes on
// with the next code.
DBError DBCalcScan::UnTokenizeToFunctor(SwapIStream& in, DBUnTokenizeFunctor& functor) const {
    DBPolishEnv& env = const_cast<DBCalcScan*>(this)->GetPolishEnv();
    try {
        for (;;) {
            uint16_t token = 0;
            if (!GetNextOpcode(in, token)) return 0;
            if (token == 2) return kStoredScanError;
            // These tokens have no payload, so they are finished before a node holder is set up.
            if (const char16_t* fixed = FixedText(token)) {
                functor(token, FromUtf16(fixed), nullptr);
                continue;
            }
            NodeHolder held;
            auto readFrom = [&](uint16_t first) {
                // For records whose code is the token just read; readNext is for those that follow
                // the token with a code of their own.
                held.node = DBCalcSolver::ReadAsPolishFrom(first, mFileUser, in, env, nullptr, nullptr);
            };
            auto readNext = [&]() { held.node = DBCalcSolver::ReadAsPolish(mFileUser, in, env, nullptr, nullptr); };
            unistring piece;
            switch (token) {
            case 11: {
                readFrom(11);
                auto* symbol = dynamic_cast<DBSymbolArg*>(held.node);
                if (!symbol) continue;
                piece = TextOf(*symbol);
                // mFlag on the symbol decides whether its name is put back in quotes.
                if (symbol->mFlag) QuoteName(piece);
                break;
            }
            case 12:
            case 13:
            case 14: {
                readNext();
                const DBDataArg* value = held.node ? held.node->AsDataArg() : nullptr;
                if (!value || value->GetOpcode() != DBDataArg::kTextOp) continue;
                // The record holds the comment without its delimiters, so they are added here;
                // token 12, white space, gets none.
                if (token == 13) piece = Ascii("/*");
                if (token == 14) piece = Ascii("//");
                piece += TextOf(*value);
                if (token == 13) piece += Ascii("*/");
                break;
            }
            case 16:
            case 17: {
                readFrom(token);
                uint16_t options = 0;
                // Read before the node is tested, because the two bytes are in the stream whether
                // or not the node can be used, and would otherwise be taken for codes.
                in.GetSwapped(options);
                auto* number = dynamic_cast<DBConstantArg*>(held.node);
                if (!number || in.GetIStream().fail()) continue;
                // Put on the node as well, so that the functor receives it with the same options
                // as the text.
                number->SetFormatOptions(options);
                number->Value().GetAsNumber().GetFormattedText(options, 0, mLocale, piece);
                break;
            }
            case 19: {
                readFrom(19);
                const DBDataArg* value = held.node ? held.node->AsDataArg() : nullptr;
                if (!value || value->GetOpcode() != DBDataArg::kTextOp) continue;
                Text literal(TextOf(*value));
                // Works on the contents alone; the enclosing quotes are added afterwards.
                literal.MakeLiteral(false);
                unistring units;
                literal.GetTextBuffer().Get(units, 0, literal.GetLength());
                piece.push_back(u'"');
                piece += units;
                piece.push_back(u'"');
                break;
            }
            case 22:
            case 23: {
                uint8_t flags = 0;
                if (!ReadByte(in, flags)) return 0;
                // Three bits are in use: 1 quotes the field name, 2 quotes the occurrence name, 4
                // shows the occurrence. A larger byte counts as all three, so 0x10 becomes 7.
                if (flags > 7) flags = 7;
                DBFieldSpec spec;
                if (!spec.Read(in)) return 0;
                // A damaged key is replaced by KUnknown before any name is looked up with it.
                if (!spec.GetTableKey().IsValidSerialKey()) spec.SetTableKey(KUnknown);
                if (!spec.GetFieldKey().IsValidSerialKey()) spec.SetFieldKey(KUnknown);
                GetQualifiedFieldName(piece, spec, flags);
                // Hands over the spec in place of a node; the continue keeps the piece from being
                // delivered twice.
                functor(token, piece, spec);
                continue;
            }
            case 26: {
                readFrom(26);
                auto* variable = dynamic_cast<DBScopedVar*>(held.node);
                if (!variable) continue;
                piece = variable->mName;
                break;
            }
            case 27: {
                readNext();
                auto* key = dynamic_cast<DBKeyArg*>(held.node);
                if (!key) continue;
                // Without a name the text depends on the user: the missing text with global
                // access, the hidden text for the others.
                if (!GetCustomFunctionName(key->mKey, piece))
                    piece = NameText(mFileUser && mFileUser->HasGlobalAccess() ? kMissingFunctionText
                                                                                       : kHiddenFunctionText);
                break;
            }
            case 29: {
                uint8_t byte = 0;
                // Both bytes are dropped; they are the filler that Tokenize writes before the
                // plug-in's record.
                if (!ReadByte(in, byte) || !ReadByte(in, byte)) return 0;
                readNext();
                auto* call = dynamic_cast<DBPluginFunction*>(held.node);
                // A wrong node, a call without an opcode and an unknown opcode all end in the same
                // text. The functor can therefore get a null node here.
                if (!call || !call->GetPluginOpcode() ||
                    !GetPluginFunctionName(call->GetPluginOpcode()->mPluginOpcode, piece))
                    piece = NameText(kMissingFunctionText);
                break;
            }
            case 0x9C: {
                uint8_t offset = 0;
                if (!ReadByte(in, offset)) return 0;
                // Undoes the offset of Tokenize: 0x9C 0x03 gives token 1003, and the functor sees
                // that value, not 0x9C.
                token = static_cast<uint16_t>(1000 + offset);
                if (!GetParameterName(token, piece)) piece = NameText(kMissingFunctionText);
                break;
            }
            default:
                // Function opcodes arrive here whole, as GetNextOpcode has already joined the bank
                // byte and its offset.
                if (!GetFunctionName(token, piece)) piece = NameText(kMissingFunctionText);
                functor(token, piece, nullptr);
                continue;
            }
            // The node lives until the end of this pass, so a functor must not keep the pointer.
            functor(token, piece, held.node);
        }
    } catch (const std::bad_alloc&) {
        // Pieces delivered before memory ran out stay with the functor.
        return kOutOfMemory;
    }
}

void DBCalcScan::GetQualifiedFieldName(unistring& out, const DBFieldSpec& spec, unsigned char flags) const {
    out.clear();
    // Without a catalog the name stays empty, with no substitute text.
    if (!mCatalog) return;
    const HBSerialKey<5>& table = spec.GetTableKey();
    // Flags 5 give an occurrence, "::" and a quoted field; flags 0 give the bare field name.
    if (flags & 4) {
        unistring name = DBTableAlias(const_cast<DBTableAliasCatalog&>(*mCatalog), table).GetName();
        // Tested before the empty name, so a member without access shows the no-access text
        // whether or not it still has a name.
        if (!mCatalog->HasAccessToMember(table)) {
            out = NameText(kNoAccessText);
        } else if (name.empty()) {
            out = NameText(kMissingOccurrenceText);
        } else {
            // Quotes come back where the flags ask for them, and also where the present name can't
            // stand without them, as can happen after a rename.
            if ((flags & 2) || !ValidFieldName(name)) QuoteName(name);
            out = name;
        }
        // Added after a substitute text too, so the reference keeps its two parts.
        out += Ascii("::");
    }
    // A table without a field catalog leaves the name empty, which ends in the missing-field text.
    RefCountedObjPtr<DBFieldCatalog> fields = mCatalog->GetFieldCatalog(table);
    unistring name;
    int access = 0;
    if (fields) {
        const DBField field(*fields, spec.GetFieldKey());
        name = field.GetName();
        access = field.GetAccessLevel();
    }
    // Access level 1 hides the name of an existing field; a field without a name is reported as
    // missing whatever its level.
    if (!name.empty() && access == 1) {
        out += NameText(kNoAccessText);
    } else if (name.empty()) {
        out += NameText(kMissingFieldText);
    } else {
        if ((flags & 1) || !ValidFieldName(name)) QuoteName(name);
        out += name;
    }
}

// ---- script variables inside a text -----------------------------------------------------

bool DBCalcScan::IsVariable(const Text& text, unsigned long position, unsigned long& length) {
    // Measures the variable that starts at position: one or more dollar signs, then identifier
    // characters. For "$$ab + 1" at 0 the length is 4. The length can be above 0 when the result
    // is false, as for a lone "$$", so callers must test the result first.
    length = 0;
    const TextBuffer& buffer = text.GetTextBuffer();
    const unsigned long end = text.GetLength();
    unistring units;
    buffer.Get(units, 0, end);
    // Folding lets other forms of the dollar sign and the space that map to ASCII count as the
    // plain ones.
    auto folded = [&](unsigned long i) { return Unicode::ConvertToASCII(units[i]); };
    auto white = [&](unsigned long i) {
        const unsigned short unit = folded(i);
        return unit == u' ' || (unit >= 0x09 && unit <= 0x0D);
    };
    if (position >= end || folded(position) != u'$') return false;
    unsigned long i = position;
    while (i < end && folded(i) == u'$') i = buffer.NextGrapheme(i);
    bool identifier = false;
    while (i < end && (folded(i) == u'$' || IsIdentifierChar(units[i]))) {
        // One character that is neither a dollar sign nor white space is enough to make the run a
        // name.
        if (folded(i) != u'$' && !white(i)) identifier = true;
        i = buffer.NextGrapheme(i);
    }
    // A run of identifier characters takes spaces in; those at its end are not the name's.
    while (i > position) {
        const unsigned long previous = buffer.PreviousGrapheme(i);
        // Stops at the last dollar sign at the latest, since that isn't white space.
        if (!white(previous)) break;
        i = previous;
    }
    length = i - position;
    return identifier;
}

// Replaces variables in place from left to right and tells whether any was replaced. A name
// without a value stays in the text as it is.
bool DBCalcScan::ExpandVariables(Text& text, const DBVarMap& globals, const DBVarMap& locals) {
    bool replaced = false;
    unsigned long position = 0;
    while (position < text.GetLength()) {
        unsigned long length = 0;
        if (IsVariable(text, position, length) && length > 0) {
            unistring name;
            text.GetTextBuffer().Get(name, position, length);
            // A second dollar sign selects the globals, a single one the locals. The size test
            // guards the access to name[1].
            const bool global = name.size() > 1 && Unicode::ConvertToASCII(name[1]) == u'$';
            const DBData* value = (global ? globals : locals).GetVariableValue(name);
            if (value) {
                const Text& inserted = value->GetAsText();
                const unsigned long insertedLength = inserted.GetLength();
                text.Replace(inserted, position, length);
                // Moves past the inserted text, so a value is not expanded again: with $a holding
                // "$b", "$a+1" becomes "$b+1". This also keeps a value that contains its own name
                // from looping for ever.
                position += insertedLength;
                replaced = true;
                continue;
            }
        }
        // Advances by one unit, so after an unknown "$$x" the next pass starts at the second sign
        // and looks up "$x" among the locals.
        ++position;
    }
    return replaced;
}

}  // namespace Quarn
