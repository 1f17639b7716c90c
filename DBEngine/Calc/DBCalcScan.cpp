/*
 * Splits calculation text into tokens and resolves the names in it to opcodes, variables,
 * functions or fields. GetToken tries its readers in a fixed order at mPosition; a reader that
 * recognizes its input moves mPosition past it, records code and range in the DBScanError and may
 * hand back a node allocated with new. Built-in and plug-in names live in process-wide tables
 * under the registry lock, while custom functions, the copied text and the last field catalog
 * belong to the scanner. Setup must have built the tables before built-in names and logical words
 * are recognized, so the constructor calls it. InitializeScanner starts the scan of a text.
 */
#include "DBEngine/Calc/DBCalcScan.h"

#include <mutex>
#include <shared_mutex>

#include "DBEngine/Calc/DBBindingEnv.h"
#include "DBEngine/Calc/DBCalcNodes.h"
#include "DBEngine/Calc/DBCalcSolver.h"
#include "DBEngine/Calc/DBDataArg.h"
#include "DBEngine/Calc/DBLetVarHelper.h"
#include "DBEngine/Calc/DBScanError.h"
#include "DBEngine/Calc/DBTableFieldNameRemap.h"
#include "DBEngine/Catalogs/DBCatalogIterator.h"
#include "DBEngine/Catalogs/DBMemberName.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Schema/DBFunctionCatalog.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBEngineServices.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBResource.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Locale/International.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Text/Text.h"
#include "Support/Text/Unicode.h"
#include "Support/Text/UnicodeFolding.h"

namespace Quarn {

namespace {

// ---- the process-wide name tables ----

struct NameTables {
    // Functions that take arguments, or may take them. A call is looked up here first and then
    // among the zero-argument names.
    DBStrMap<unsigned short> mFunctionNames;
    // Names that mean a function without a parenthesis after them. Opcodes 30 to 33 are kept here
    // too, and ScanName depends on that to find the logical words that end a name.
    DBStrMap<unsigned short> mZeroArgFunctionNames;
    // Holds display names alone, so that going from opcode to name gives the display form even
    // when the text used the alternative.
    DBStrMap<unsigned short> mLocalizedFunctionNames;
    DBStrMap<unsigned short> mFunctionPrototypes;
    DBStrMap<unsigned short> mGetParameterNames;
    DBStrMap<unsigned short> mLocalizedGetParameterNames;
};

// The names registered by plug-ins: there from the start, so that a plug-in may register
// before the engine strings are read.
struct PluginTables {
    // Holds plug-in functions registered with a nonzero maxArgs. One whose arguments are optional,
    // say 0 to 2, is also in mZeroArgPluginNames, so it is found with or without a parenthesis.
    DBStrMap<DBPluginOpcode> mPluginNames;
    DBStrMap<DBPluginOpcode> mZeroArgPluginNames;
    DBStrMap<DBPluginOpcode> mLocalizedPluginNames;
    DBStrMap<DBPluginOpcode> mPluginPrototypes;
};

// Written under the registry's exclusive lock, read under its shared lock. Setup's own
// mutex keeps two first scanners from building the tables twice.
NameTables* gTables = nullptr;
PluginTables gPlugins;
std::mutex gSetupMutex;

// One lock covers the name tables and the plug-in callback and argument maps, so a reader does not
// see a name whose callback is not there yet.
std::shared_mutex& Registry() { return DBPluginRegistryMutex(); }

// The engine strings' rows: group, first and last id, the opcode of id 0.
struct FunctionGroup {
    unsigned long group;
    uint16_t base;
    // Inclusive ranges of opcodes, not of rows: the row is the opcode less the base, so 2301 in
    // group 140 is row 1. In group 130 the base is 0 and the two agree.
    std::initializer_list<std::pair<uint16_t, uint16_t>> ranges;
};
const FunctionGroup kFunctionGroups[] = {
    {130, 0, {{30, 35}, {42, 43}, {45, 63}, {74, 79}, {81, 102}, {104, 143}, {148, 155}, {157, 158}, {160, 200},
              {220, 226}, {230, 244}}},
    {140, 2300, {{2300, 2301}}},
    {141, 2900, {{2900, 2900}}},
    {142, 3200, {{3200, 3203}}},
};
// A selector's row in this group is the selector less 1000, so 1001 to 1096 are rows 1 to 96.
constexpr unsigned long kGetParameterGroup = 131;
constexpr uint16_t kFirstGetSelector = 1001;
constexpr uint16_t kLastGetSelector = 1096;

// Files one name under its opcode. The display flag also makes it the name given back for that
// opcode; an empty prototype is not stored.
void SetupGlobalFunctionTables(NameTables& tables, const unistring& name, uint16_t opcode,
                               const unistring& prototype, bool display) {
    // Decided by number and not by the solver's argument count: these are the logical words, which
    // ScanName looks up among the zero-argument names.
    if (opcode >= 30 && opcode <= 33) {
        tables.mZeroArgFunctionNames.Add(name, opcode);
    } else {
        const DBCalcNArgs nargs = DBCalcSolver::GetNumberOfArgs(opcode);
        // Counted and special argument kinds are tested by name before Arity is asked, so a
        // function with a variable or irregular list is filed as taking arguments.
        if (nargs == kDBCountedArgs || nargs == kDBSpecialArgs || DBCalcSolver::Arity(nargs) != 0) {
            tables.mFunctionNames.Add(name, opcode);
        } else {
            tables.mZeroArgFunctionNames.Add(name, opcode);
        }
    }
    if (display) tables.mLocalizedFunctionNames.Add(name, opcode);
    if (!prototype.empty()) tables.mFunctionPrototypes.Add(prototype, opcode);
}

void LoadFunctionRow(NameTables& tables, uint16_t opcode, unsigned long group, uint16_t base) {
    const unistring display = DBResource::GetResourceString(group, opcode - base, 1);
    const unistring prototype = DBResource::GetResourceString(group, opcode - base, 2);
    const unistring alternative = DBResource::GetResourceString(group, opcode - base, 4);
    SetupGlobalFunctionTables(tables, display, opcode, prototype, true);
    // The alternative leads to the same opcode but is added without prototype and display flag, so
    // that it can be read but is not given back. One equal to the display name would only repeat
    // the entry.
    if (!alternative.empty() && !(alternative == display))
        SetupGlobalFunctionTables(tables, alternative, opcode, unistring(), false);
}

void LoadGetFunctionRow(NameTables& tables, uint16_t selector) {
    const unistring display = DBResource::GetResourceString(kGetParameterGroup, selector - 1000, 1);
    tables.mGetParameterNames.Add(display, selector);
    tables.mLocalizedGetParameterNames.Add(display, selector);
    const unistring alternative = DBResource::GetResourceString(kGetParameterGroup, selector - 1000, 4);
    if (!alternative.empty() && !(alternative == display)) tables.mGetParameterNames.Add(alternative, selector);
}

// The tables are made when the engine starts (or the first scanner is made).
const bool sTokenizerInstalled = [] {
    DBEngineServices::Action none = nullptr;
    DBEngineServices::sSetupTokenizer.compare_exchange_strong(none, &DBCalcScan::Setup);
    // A failed exchange stores the hook it found in none, so none is cleared before it serves as
    // the expected value again. A hook that was already installed stays.
    none = nullptr;
    DBEngineServices::sUnSetupTokenizer.compare_exchange_strong(none, &DBCalcScan::UnSetup);
    return true;
}();

// Takes a folded unit; other space characters count as white only because FoldUnit has turned them
// into 0x20.
bool IsFoldedWhite(unsigned short folded) { return (folded >= 0x09 && folded <= 0x0D) || folded == 0x20; }

// Maps a character to its ASCII equivalent if ConvertToASCII has one, and any other non-ASCII
// space separator to 0x20. The scanner compares folded units with ASCII literals but copies the
// unfolded ones into names and strings, so the user's spelling is kept.
unsigned short FoldUnit(unsigned short ch) {
    const unsigned short folded = Unicode::ConvertToASCII(ch);
    if (folded != ch) return folded;
    if (ch > 0x7F && Unicode::GetCategory(ch) == Unicode::kSeparatorSpace) return 0x20;
    return ch;
}

bool IsLogicalOpcode(uint16_t opcode) { return opcode >= 30 && opcode <= 33; }

// The custom function tables are keyed by this form, so whatever key type a caller holds must pass
// through here before a lookup.
HBSerialKey<5> SerialOf(const HBAbstractKey& key) {
    HBSerialKey<5> serial;
    serial = key;
    return serial;
}

}  // namespace

// ---- construction ----

DBCalcScan::DBCalcScan(const Locale& locale, const DBTableAliasCatalog* catalog, const Text* text,
                       unsigned long options)
    : mFileUser(catalog ? &catalog->GetFileUser() : nullptr),
      mCatalog(catalog),
      mLocale(locale),
      mOptions(options) {
    const International* international = mLocale.GetInternational();
    // Folded like the text it is compared with. Without international settings the separator is a
    // semicolon and the decimal point a full stop.
    mSeparator = international ? FoldUnit(international->GetGeneralSeparator()) : u';';
    mDecimalPoint = international ? FoldUnit(international->GetDecimalPoint()) : u'.';
    Setup();
    // Without a catalog there is no file user: no custom functions are known, and FieldNameFound
    // answers 100.
    if (mFileUser) {
        if (DBFunctionCatalog* functions = mFileUser->GetFunctionCatalog()) RegisterCustomFunctions(*functions);
    }
    InitializeScanner(text);
}

DBCalcScan::~DBCalcScan() = default;

// ---- names by value, for the un-tokenizer ----

bool DBCalcScan::GetFunctionName(uint16_t opcode, unistring& name) {
    // The name is copied while the lock is held, because the pointer leads into a table that
    // UnSetup may delete as soon as the lock is free.
    std::shared_lock lock(Registry());
    const unistring* found = gTables ? gTables->mLocalizedFunctionNames.NameOf(opcode) : nullptr;
    if (found) name = *found;
    return found != nullptr;
}

bool DBCalcScan::GetParameterName(uint16_t selector, unistring& name) {
    std::shared_lock lock(Registry());
    const unistring* found = gTables ? gTables->mLocalizedGetParameterNames.NameOf(selector) : nullptr;
    if (found) name = *found;
    return found != nullptr;
}

bool DBCalcScan::GetPluginFunctionName(const DBPluginOpcode& opcode, unistring& name) {
    std::shared_lock lock(Registry());
    const unistring* found = nullptr;
    // Design functions are named from the display table. For other plug-ins both tables are asked,
    // since one registered with maxArgs 0 is in the zero-argument table alone.
    if (opcode.mPluginId.mValue == kDesignFunctionsId.mValue) {
        found = gPlugins.mLocalizedPluginNames.NameOf(opcode);
    } else {
        found = gPlugins.mPluginNames.NameOf(opcode);
        if (!found) found = gPlugins.mZeroArgPluginNames.NameOf(opcode);
    }
    if (found) name = *found;
    return found != nullptr;
}

bool DBCalcScan::GetCustomFunctionName(const HBAbstractKey& key, unistring& name) const {
    // Needs no registry lock, as these tables are members of the scanner.
    const HBSerialKey<5> serial = SerialOf(key);
    const unistring* found = mCustomFunctions.NameOf(serial);
    if (!found) found = mZeroArgCustomFunctions.NameOf(serial);
    if (found) name = *found;
    return found != nullptr;
}

DBPolishEnv& DBCalcScan::GetPolishEnv() {
    if (!mPolishEnv) mPolishEnv = std::make_unique<DBPolishEnv>();
    return *mPolishEnv;
}

// Restarts the scanner on a text, or on none. The units are copied into mChars, but GetToken still
// tests mText, so a null text gives the end token with an error range of zero length at mPosition.
void DBCalcScan::InitializeScanner(const Text* text) {
    mText = text;
    mChars.clear();
    if (text) text->GetTextBuffer().Get(mChars, 0, text->GetLength());
    mLength = mChars.size();
    // Dropping the cached catalog makes the next field lookup fetch it again instead of using one
    // from an earlier scan.
    mFields = static_cast<DBFieldCatalog*>(nullptr);
    mPosition = 0;
    // Both modes return to their defaults here, so a caller that wants others must set them after
    // this call. The accessible-names and keep-unknown-names modes are left as they are.
    mKeepTrivia = false;
    mResolveNames = true;
}

// ---- characters ----

unsigned short DBCalcScan::Folded(unsigned long i) const { return FoldUnit(At(i)); }

// The bounds test makes this false past the end, which is what stops the loops that skip white
// space.
bool DBCalcScan::IsWhite(unsigned long i) const { return i < mLength && IsFoldedWhite(Folded(i)); }

bool DBCalcScan::DoubleColonAt(unsigned long i) const { return i + 1 < mLength && Folded(i) == u':' && Folded(i + 1) == u':'; }

// Lists the characters that cannot be in a name; everything else can, including digits, spaces, a
// full stop and a single colon. Names may therefore hold several words, and ScanName has to find
// where one ends.
bool DBCalcScan::IsIdentifierChar(unsigned short ch) {
    switch (FoldUnit(ch)) {
        case 0x0000: case u'"': case u'\\': case u'$': case u'&': case u'(': case u')': case u'*': case u'+':
        case u',': case u'-': case u'/': case u';': case u'<': case u'=': case u'>': case u'[': case u']':
        case u'^': case u'}': case 0x00B6: case 0x2260: case 0x2264: case 0x2265:
            return false;
        default:
            return true;
    }
}

// Counts the white units from position backwards, position itself included. For "a  b" and
// position 2 it gives 2; at a character that is not white, or past the end, it gives 0.
unsigned long DBCalcScan::GetSkipBackAmount(unsigned long position) const {
    if (position >= mLength) return 0;
    unsigned long count = 0;
    for (unsigned long i = position + 1; i-- > 0 && IsWhite(i);) ++count;
    return count;
}

// ---- tokens ----

uint16_t DBCalcScan::GetToken(DBCalc*& node, DBScanError& error, const HBSerialKey<5>& table, DBBindingEnv* env,
                              DBLetVarHelper* let) {
    // The order of the tests below matters, since several readers could take the same character.
    // The node stays null for tokens that are fully told by their number, such as punctuation and
    // built-in functions; otherwise the caller receives it.
    node = nullptr;
    if (!mText) {
        error.SetScanError(0, long(mPosition), long(mPosition));
        return kEndToken;
    }
    for (;;) {
        const unsigned long runStart = mPosition;
        while (IsWhite(mPosition)) ++mPosition;
        error.SetScanError(0, long(runStart), long(mPosition));
        // White space becomes a token of its own only when trivia is kept. The test for a nonempty
        // run lets the scan go on after it instead of returning empty tokens forever.
        if (mKeepTrivia && mPosition > runStart) {
            node = new DBConstantArg(mFileUser, unistring(mChars.data() + runStart, mPosition - runStart));
            return kWhiteSpaceToken;
        }
        if (mPosition >= mLength) return kEndToken;

        uint16_t token = 0;
        error.SetScanError(0, long(mPosition), long(mPosition));
        // Comes before punctuation, or the slash that opens a comment would be read as the
        // division token 40.
        if (GetComment(node, error, token)) {
            if (token != 0) return token;
            continue;  // a comment not kept: scan on
        }
        // Comes before GetPunct, so that a semicolon serving as the list separator gives
        // kSeparatorToken and not token 3.
        if (Folded(mPosition) == mSeparator) {
            ++mPosition;
            error.SetScanError(0, error.mStart, long(mPosition));
            return kSeparatorToken;
        }
        // Punctuation precedes numbers, so "-5" is token 38 and then the number 5. Numbers precede
        // names, because digits are name characters too.
        if (GetPunct(error, token) || GetLiteralString(node, error, token) || GetNumber(node, error, token))
            return token;

        const unsigned long nameStart = mPosition;
        if (GetBrackettedFieldReference(node, error, token, table, env) ||
            GetFieldReferenceFromKeys(node, error, token, table))
            return token;

        // An identifier: a run of name characters.
        mPosition = nameStart;
        // A "${" that could not be read has left its code and range in error; they are cleared
        // before the same text is tried as an identifier.
        error.SetScanError(0, long(nameStart), long(nameStart));
        const NameRun run = ScanName(nameStart, true);
        // Nothing here can start a name, for example a comma where the separator is a semicolon.
        if (run.runEnd == nameStart) {
            ++mPosition;  // past the character that starts no token, so that the scan advances
            error.SetScanError(1204, long(nameStart), long(mPosition));
            return kErrorToken;
        }
        // The run includes trailing white space, so "Total cost (" still counts as a call: the
        // name ends at 10 and the parenthesis is looked for at 11. After a cut the parenthesis
        // belongs to the logical word, as in "not(x)", and the name is no call.
        const bool call = !run.cut && Folded(run.runEnd) == u'(';
        mPosition = run.end;
        unistring name(mChars.data() + nameStart, mPosition - nameStart);
        error.SetScanError(0, long(nameStart), long(mPosition));

        // With resolving off a name is checked for length alone and kept as a symbol, whatever it
        // might stand for.
        if (!mResolveNames) {
            if (!DBMemberName::IsValidNameLength(name)) {
                error.SetScanError(11, long(nameStart), long(mPosition));
                return kErrorToken;
            }
            node = new DBSymbolArg(mFileUser, name, false);
            return kSymbolToken;
        }
        // Let variables come first and so hide functions and fields of the same name, even if a
        // parenthesis follows.
        if (IsLocalVar(node, name, env)) return kLetVarToken;
        if (IsScopedVar(node, name)) return kScopedVarToken;
        if (!call) {
            // A zero-argument function wins over a field of the same name, which is why
            // ValidFieldName refuses such names. The field can still be reached as ${name}.
            if (IsZeroArgFunction(node, token, name)) return token;
            return GetFieldReference(node, error, table, nameStart, name, let);
        }
        // GetFunctionOpcode takes mPosition as the start of the name and moves past it itself.
        mPosition = nameStart;
        return GetFunctionOpcode(node, name, error);
    }
}

// Returns true when a comment was consumed, with token 0 if it is to be skipped, or when one was
// left open, with the error token. False leaves mPosition alone.
bool DBCalcScan::GetComment(DBCalc*& node, DBScanError& error, uint16_t& token) {
    const unsigned long start = mPosition;
    if (Folded(start) != u'/' || start + 1 >= mLength) return false;
    const unsigned short second = Folded(start + 1);
    if (second == u'/') {
        unsigned long end = start + 2;
        while (end < mLength && Folded(end) != 0x0D) ++end;
        if (end < mLength) ++end;  // the return belongs to the comment
        mPosition = end;
        error.SetScanError(0, long(start), long(end));
        token = 0;
        // A bare "//" at the very end of the text gives no token even when trivia is kept.
        // Otherwise the kept text includes the closing return: "//ab" and a return give three
        // units.
        if (mKeepTrivia && end > start + 2) {
            node = new DBConstantArg(mFileUser, unistring(mChars.data() + start + 2, end - start - 2));
            token = kLineCommentToken;
        }
        return true;
    }
    if (second != u'*') return false;
    unsigned long i = start + 2;
    unsigned long depth = 1;
    while (i < mLength) {
        const unsigned short ch = Folded(i);
        if (ch == u'/' && i + 1 < mLength && Folded(i + 1) == u'*') {
            ++depth;
            i += 2;
        } else if (ch == u'*' && i + 1 < mLength && Folded(i + 1) == u'/') {
            i += 2;
            if (--depth == 0) break;
        } else {
            ++i;
        }
    }
    if (depth != 0) {
        // An unclosed comment takes the rest of the text, so the next call finds the end and does
        // not read the comment's words as tokens.
        mPosition = mLength;
        error.SetScanError(1205, long(start), long(mLength));
        token = kErrorToken;
        return true;
    }
    mPosition = i;
    error.SetScanError(0, long(start), long(i));
    token = 0;
    if (mKeepTrivia) {
        node = new DBConstantArg(mFileUser, unistring(mChars.data() + start + 2, i - start - 4));
        token = kBlockCommentToken;
    }
    return true;
}

// Reads an operator or bracket, the two-character ones first so that "<=" does not come out as "<"
// and "=". Returns false with mPosition unmoved if there is none.
bool DBCalcScan::GetPunct(DBScanError& error, uint16_t& token) {
    const unsigned long start = mPosition;
    const unsigned short a = At(start), b = At(start + 1);
    unsigned long length = 2;
    // The typed pairs and the single signs have different tokens: "<>" is 69 but U+2260 is 70,
    // "<=" is 66 but U+2264 is 67, ">=" is 71 but U+2265 is 72.
    if (a == u'<' && b == u'>') {
        token = 69;
    } else if (a == u'=' && b == 0x0338) {
        // U+0338 is a combining stroke, so an equals sign followed by it is the decomposed
        // spelling of U+2260 and gets the same token.
        token = 70;
    } else if (a == u'<' && b == u'=') {
        token = 66;
    } else if (a == u'>' && b == u'=') {
        token = 71;
    } else {
        length = 1;
        switch (Folded(start)) {
            case u'(': token = 4; break;
            case u')': token = 5; break;
            case u'[': token = 6; break;
            case u']': token = 7; break;
            case u'+': token = 37; break;
            case u'-': token = 38; break;
            case u'*': token = 39; break;
            case u'/': token = 40; break;
            case u'^': token = 41; break;
            case u'=': token = 68; break;
            case 0x2260: token = 70; break;
            case 0x2264: token = 67; break;
            case 0x2265: token = 72; break;
            case u'<': token = 65; break;
            case u'>': token = 73; break;
            case u'&': token = 80; break;
            // Reached from GetToken only where the list separator is some other character.
            case u';': token = 3; break;
            case 0x00B6: token = 36; break;
            default: return false;
        }
    }
    mPosition = start + length;
    error.SetScanError(0, long(start), long(mPosition));
    return true;
}

// Reads a quoted text and decodes it on the way. Once the opening quote is seen the answer is
// true, an unclosed string being reported through the error token.
bool DBCalcScan::GetLiteralString(DBCalc*& node, DBScanError& error, uint16_t& token) {
    const unsigned long start = mPosition;
    if (Folded(start) != u'"') return false;
    unistring text;
    unsigned long i = start + 1;
    for (;;) {
        const unsigned long run = i;
        for (; i < mLength; ++i) {
            const unsigned short ch = Folded(i);
            if (ch == u'"' || ch == 0x00B6 || ch == 0x0D || ch == u'\\') break;
        }
        // Ordinary characters are copied as a run and unfolded; folding serves only to recognize
        // the special ones.
        if (i > run) text.append(mChars.data() + run, i - run);
        if (i >= mLength) {
            mPosition = mLength;
            error.SetScanError(1206, long(start), long(mLength));
            token = kErrorToken;
            return true;
        }
        const unsigned short ch = Folded(i);
        if (ch == u'\\') {
            // A backslash escapes a quote, a paragraph sign or another backslash. Before anything
            // else, or at the end of the text, it is an ordinary character and stays in the
            // string.
            const unsigned short next = i + 1 < mLength ? Folded(i + 1) : 0;
            if (i + 1 < mLength && (next == u'"' || next == 0x00B6 || next == u'\\')) {
                text.push_back(At(i + 1));
                i += 2;
            } else {
                text.push_back(At(i));
                ++i;
            }
        } else if (ch == u'"') {
            // Two quotes inside a string stand for one, so "a""b" yields a"b; a single one closes
            // the string.
            if (i + 1 < mLength && Folded(i + 1) == u'"') {
                text.push_back(u'"');
                i += 2;
            } else {
                mPosition = i + 1;
                break;
            }
        } else if (ch == 0x00B6) {
            // The paragraph sign stands for a real return in the value.
            text.push_back(0x0D);
            ++i;
        } else {  // a return typed inside the quotes
            // Kept apart from the return that a paragraph sign gives. DBDataArg::WriteConstant
            // writes the mark unchanged, while DBDataArg::WriteAsPolish writes a space for it.
            text.push_back(0xE004);
            ++i;
        }
    }
    error.SetScanError(0, long(start), long(mPosition));
    node = new DBConstantArg(mFileUser, text);
    token = kLiteralToken;
    return true;
}

unsigned long DBCalcScan::ScanNumber(unsigned long from, bool& exponent) const {
    // State 0 is the start, 1 whole digits, 2 after the decimal point, 3 just after the E, 4 in
    // the exponent. "12.5e-3" passes through 1 1 2 2 3 4 4 and is taken whole; "1.2.3" stops at
    // the second point, as a point is accepted only in states 0 and 1.
    int state = 0;
    unsigned long i = from;
    exponent = false;
    for (; i < mLength; ++i) {
        const unsigned short ch = Folded(i);
        if (ch >= u'0' && ch <= u'9') {
            state = state <= 1 ? 1 : state == 2 ? 2 : 4;
        } else if (ch == mDecimalPoint && state <= 1) {
            // The point is the locale's, so with a decimal comma "1.5" ends after the 1.
            state = 2;
        } else if ((ch == u'+' || ch == u'-') && state == 3) {
            state = 4;
        } else if ((ch == u'E' || ch == u'e') && (state == 1 || state == 2)) {
            state = 3;
            exponent = true;
        } else {
            break;
        }
    }
    return i;
}

bool DBCalcScan::GetNumber(DBCalc*& node, DBScanError& error, uint16_t& token) {
    const unsigned long start = mPosition;
    const unsigned short first = Folded(start);
    const bool digit = first >= u'0' && first <= u'9';
    if (!digit) {
        const unsigned short next = Folded(start + 1);
        // A decimal point starts a number only if a digit follows; otherwise the character is left
        // to the name readers.
        if (first != mDecimalPoint || start + 1 >= mLength || next < u'0' || next > u'9') return false;
    }
    bool exponent = false;
    const unsigned long end = ScanNumber(start, exponent);
    mPosition = end;
    // The number's text in ASCII, with the locale's decimal point.
    unistring text;
    for (unsigned long i = start; i < end; ++i) text.push_back(Folded(i));
    // "1." is the number 1: the converter wants a digit after the point.
    if (text.size() > 1 && text.back() == mDecimalPoint) text.pop_back();
    FixPt number;
    // ScanNumber finds the extent but does not judge it: a text such as "1e" is passed on whole,
    // and a refusal here becomes error 1218.
    const int parsed = number.Set(text.data(), text.size(), mLocale);
    if (parsed != FixPt::kParseValid) {
        error.SetScanError(1218, long(start), long(end));
        token = kErrorToken;
        return true;
    }
    DBConstantArg* constant = new DBConstantArg(mFileUser, number);
    // The options record whether an exponent was typed, and DBDataArg::WriteConstant stores them
    // after the number.
    constant->SetFormatOptions(exponent ? 0x40 : 0x20);
    node = constant;
    error.SetScanError(0, long(start), long(end));
    token = kNumberToken;
    return true;
}

// ---- names ----

// A name is a run of name characters (a token's run also takes "$" and stops at "::"),
// without its trailing white space, that ends before its first logical-operator word, or
// after that word when the name starts with it. The run is read word by word and no further
// than that word, so that a long run of short tokens (a and b and c ...) scans in linear time.
DBCalcScan::NameRun DBCalcScan::ScanName(unsigned long from, bool tokenRun) const {
    // The token run accepts a dollar sign and stops at "::", so that GetToken gets the table name
    // alone. The other kind, used by GetIdentifierName, rejects the dollar sign and does not stop
    // at "::".
    const auto inRun = [&](unsigned long i) {
        if (i >= mLength) return false;
        if (tokenRun) return !DoubleColonAt(i) && (IsIdentifierChar(At(i)) || Folded(i) == u'$');
        return IsIdentifierChar(At(i));
    };
    // end is where the name stops, runEnd where reading stopped, white space or the logical word
    // included. With "and" as a logical word, "a b and c" gives end 3, runEnd 7 and cut true.
    NameRun run;
    run.end = from;
    bool firstWord = true;
    unsigned long i = from;
    for (;;) {
        while (inRun(i) && IsWhite(i)) ++i;
        const unsigned long begin = i;
        while (inRun(i) && !IsWhite(i)) ++i;
        if (i == begin) break;
        uint16_t opcode = 0;
        if (IsZeroArgFunctionName(unistring(mChars.data() + begin, i - begin), opcode, false) &&
            IsLogicalOpcode(opcode)) {
            run.cut = true;
            // A logical word in first place is itself the name, so "not x" yields "not". In any
            // later place end stays after the word before it, and the operator is left for the
            // next token.
            if (firstWord) run.end = i;
            run.runEnd = i;
            return run;
        }
        firstWord = false;
        run.end = i;
    }
    run.runEnd = i;
    return run;
}

// Used for the field name after "::". An empty name is error 1209; trailing white space is left
// unread.
bool DBCalcScan::GetIdentifierName(unistring& name, DBScanError& error) {
    const unsigned long start = mPosition;
    mPosition = ScanName(start, false).end;
    name = unistring(mChars.data() + start, mPosition - start);
    error.SetScanError(name.empty() ? 1209 : 0, long(start), long(mPosition));
    return !name.empty();
}

bool DBCalcScan::GetBrackettedName(unistring& name, DBScanError& error) {
    const unsigned long start = mPosition;
    // False means that there is no "${" here. From this point on the answer is true, and the
    // caller must look at the error code to learn whether a name was read.
    if (Folded(start) != u'$' || Folded(start + 1) != u'{') return false;
    unsigned long end = start + 2;
    while (end < mLength && Folded(end) != u'}') ++end;
    // The first closing brace ends the name, as there is no way to escape one; without any, the
    // code is 1207 and mPosition goes to the end of the text.
    if (end >= mLength) {
        mPosition = mLength;
        error.SetScanError(1207, long(start + 2), long(mLength));
        return true;
    }
    name = unistring(mChars.data() + start + 2, end - start - 2);
    mPosition = end + 1;
    error.SetScanError(name.empty() ? 1209 : 0, long(start + 2), long(end));
    return true;
}

bool DBCalcScan::GetBrackettedFieldReference(DBCalc*& node, DBScanError& error, uint16_t& token,
                                             const HBSerialKey<5>& table, DBBindingEnv* env) {
    const unsigned long start = mPosition;
    if (!GetBrackettedReference(node, error, token, table, env)) return false;
    // The inner readers report ranges for single parts, so the range is widened to the whole
    // reference while their code is kept.
    error.SetScanError(error.GetCode(), long(start), long(mPosition));  // the whole reference
    return true;
}

// True means that the token is settled, possibly as the error token; false sends the caller on to
// other readings from the same start.
bool DBCalcScan::GetBrackettedReference(DBCalc*& node, DBScanError& error, uint16_t& token,
                                        const HBSerialKey<5>& table, DBBindingEnv* env) {
    const unsigned long start = mPosition;
    unistring name;
    if (!GetBrackettedName(name, error)) return false;
    if (error.GetCode() != 0) {
        mPosition = start;  // read as an identifier from the "${" on
        return false;
    }
    if (DoubleColonAt(mPosition)) {
        HBSerialKey<5> found;
        const bool tableFound = TableNameFound(name, table, found, error);
        // Code 103 means that the table exists but is not related to the context. That is not
        // final, because a global field may be used without a relation, so the field is looked up
        // first.
        if (!tableFound && error.GetCode() != 103) {
            token = kErrorToken;
            return true;
        }
        const bool unrelated = !tableFound;
        mPosition += 2;
        unistring field;
        bool bracketed = false;
        if (GetBrackettedName(field, error)) {
            bracketed = true;
            // Empty braces pass here and end in the empty field test below, which reports 102.
            if (error.GetCode() != 0 && !(error.GetCode() == 1209)) {
                token = kErrorToken;
                return true;
            }
        } else {
            GetIdentifierName(field, error);
        }
        if (field.empty()) {
            error.SetScanError(102, error.mStart, long(mPosition));
            token = kErrorToken;
            return true;
        }
        HBSerialKey<5> fieldKey;
        // The flags keep how the reference was typed: 4 for a named table, 2 for a table in
        // braces, 1 for a field in braces. ${A}::${b} has 7, ${A}::b has 6 and ${b} has 1.
        if (!FieldNameFound(node, token, error, found, field, bracketed ? 7 : 6, &fieldKey)) return true;
        if (unrelated && !IsGlobalField(found, fieldKey)) {
            // The lookup succeeded and allocated a node, which must be freed before the reference
            // is turned into an error.
            delete node;
            node = nullptr;
            error.SetScanError(103, long(start), long(mPosition));
            token = kErrorToken;
        }
        return true;
    }
    // In braces a field comes before a let variable of the same name, the reverse of the order
    // GetToken uses for plain names.
    if (FieldNameFound(node, token, error, table, name, 1)) return true;
    uint16_t number = 0;
    if (env && env->LookupVarNo(name, number)) {
        node = new DBVar(number);
        token = kLetVarToken;
    } else if (FoldUnit(name[0]) == u'$') {
        node = new DBScopedVar(name);
        token = kScopedVarToken;
    } else if (!mResolveNames || mKeepUnknownNames) {
        // The true flag marks a name typed in braces; symbols made from plain names carry false.
        node = new DBSymbolArg(mFileUser, name, true);
        token = kSymbolToken;
    } else {
        error.SetScanError(102, long(start), long(mPosition));
        token = kErrorToken;
        return true;
    }
    // Clears the code that the failed field lookup left, as the name has turned out to be
    // something else.
    error.SetScanError(0, long(start), long(mPosition));
    return true;
}

bool DBCalcScan::GetFieldReferenceFromKeys(DBCalc*& node, DBScanError& error, uint16_t& token,
                                           const HBSerialKey<5>& table) {
    const unsigned long start = mPosition;
    // References by key have the form mark, "(", table number, "|", field number, ")", with no
    // white space allowed. Once the mark is seen, whatever departs from the form is an error and
    // is not tried as a name.
    if (At(start) != 0xE003) return false;
    token = kErrorToken;
    mPosition = start + 1;
    // A serial number: ASCII digits (any width), no sign, no fraction.
    const auto readNumber = [&](uint64_t& value) {
        const unsigned long from = mPosition;
        value = 0;
        while (mPosition < mLength && Folded(mPosition) >= u'0' && Folded(mPosition) <= u'9') {
            // Tested before the multiplication: a value up to 2 to the 56th times ten, plus a
            // digit, still fits in 64 bits, so a long run of digits is refused before it can wrap
            // round.
            if (value > (uint64_t(1) << 56)) return false;
            value = value * 10 + (Folded(mPosition) - u'0');
            ++mPosition;
        }
        return mPosition > from;
    };
    const auto fail = [&](int code) {
        error.SetScanError(code, long(start), long(mPosition));
        return true;
    };
    if (Folded(mPosition) != u'(') return fail(1204);
    ++mPosition;
    uint64_t tableNumber = 0, fieldNumber = 0;
    if (!readNumber(tableNumber)) return fail(1204);
    if (Folded(mPosition) != u'|') return fail(1201);
    ++mPosition;
    if (!readNumber(fieldNumber)) return fail(1204);
    if (Folded(mPosition) != u')') return fail(1202);
    ++mPosition;
    HBSerialKey<5> tableKey, fieldKey;
    // A number may be well formed and still be refused as a serial key value.
    if (!tableKey.SetSerialKeyValue(tableNumber) || !fieldKey.SetSerialKeyValue(fieldNumber)) return fail(1204);
    // Keys typed where only accessible names may be used pass the same test as names do.
    if (mAccessibleNamesOnly) {
        RefCountedObjPtr<DBFieldCatalog> fields = mFileUser ? mFileUser->GetFieldCatalog(tableKey) : nullptr;
        if (!mCatalog || !mCatalog->HasAccessToMember(tableKey) || !fields || !fields->HasAccessToMember(fieldKey))
            return fail(102);
    }
    // Flag 4 marks a table other than the context. Outside the accessible-names mode the keys are
    // taken as typed, with no lookup of table, field or relation.
    node = new DBFieldRefArg(DBFieldSpec(tableKey, fieldKey, 1), tableKey == table ? 0 : 4);
    mKeyReferenceSeen = true;
    error.SetScanError(0, long(start), long(mPosition));
    token = kFieldToken;
    return true;
}

uint16_t DBCalcScan::GetFieldReference(DBCalc*& node, DBScanError& error, const HBSerialKey<5>& table,
                                       unsigned long nameStart, const unistring& name, DBLetVarHelper* let) {
    uint16_t token = kErrorToken;
    // mPosition stands right after the name, so the colons must follow it without a space.
    if (DoubleColonAt(mPosition)) {
        HBSerialKey<5> found;
        const bool tableFound = TableNameFound(name, table, found, error);
        if (!tableFound && error.GetCode() != 103) {
            error.SetScanError(error.GetCode(), long(nameStart), long(mPosition));
            return kErrorToken;
        }
        const bool unrelated = !tableFound;
        // Only the colons are skipped; the field name may again be plain or in braces.
        mPosition += 2;
        unistring field;
        bool bracketed = false;
        if (GetBrackettedName(field, error)) {
            bracketed = true;
            if (error.GetCode() != 0) {
                error.SetScanError(error.GetCode(), long(nameStart), long(mPosition));
                return kErrorToken;
            }
        } else if (!GetIdentifierName(field, error)) {
            error.SetScanError(error.GetCode(), long(nameStart), long(mPosition));
            return kErrorToken;
        }
        HBSerialKey<5> fieldKey;
        if (!FieldNameFound(node, token, error, found, field, bracketed ? 5 : 4, &fieldKey)) {
            error.SetScanError(error.GetCode(), long(nameStart), long(mPosition));
            return token;
        }
        // A field of an unrelated table is accepted under a name remapper, by option, within
        // function 3201, or if it is global. The global test stands last because it has to load
        // the field's definition.
        const bool allowed = !unrelated || mNameRemap || (mOptions & kAllowUnrelatedFields) != 0 ||
                             mCurrentFunction == 3201 || IsGlobalField(found, fieldKey);
        if (!allowed) {
            delete node;
            node = nullptr;
            error.SetScanError(103, long(nameStart), long(mPosition));
            return kErrorToken;
        }
        error.SetScanError(0, long(nameStart), long(mPosition));
        return token;
    }
    if (let && let->IsInLet()) {
        // Looks past white space for "=" without moving mPosition, so that the let helper can tell
        // a name being defined from one being used.
        unsigned long next = mPosition;
        while (IsWhite(next)) ++next;
        if (let->IsLetLocalVar(At(next) == u'=', name)) {
            if (mKeepUnknownNames) {
                node = new DBSymbolArg(mFileUser, name, false);
                error.SetScanError(0, long(nameStart), long(mPosition));
                return kSymbolToken;
            }
        }
    }
    if (FieldNameFound(node, token, error, table, name, 0)) {
        error.SetScanError(0, long(nameStart), long(mPosition));
        return token;
    }
    // This mode keeps a name that matches no field as a symbol instead of failing.
    if (mKeepUnknownNames) {
        node = new DBSymbolArg(mFileUser, name, false);
        error.SetScanError(0, long(nameStart), long(mPosition));
        return kSymbolToken;
    }
    // The code is the one FieldNameFound set; only the range is widened to the name.
    error.SetScanError(error.GetCode(), long(nameStart), long(mPosition));
    return kErrorToken;
}

bool DBCalcScan::TableNameFound(const unistring& name, const HBSerialKey<5>& context, HBSerialKey<5>& found,
                                DBScanError& error) {
    error.SetScanError(0, error.mStart, error.mEnd);
    // Stays unknown on error 106. On error 103 it already holds the table's key, and the callers
    // rely on that to go on and look for a global field.
    found = KUnknown;
    if (name.empty() || !mCatalog) {
        error.SetScanError(106, error.mStart, error.mEnd);
        return false;
    }
    unistring remapped(name);
    if (mNameRemap) mNameRemap->RemapTableName(remapped);
    HBKey<15> key;
    if (!mCatalog->GetKeyByName(remapped, key, !mAccessibleNamesOnly)) {
        error.SetScanError(106, error.mStart, error.mEnd);
        return false;
    }
    found = SerialOf(key);
    // The relation is tested only when a context is known and differs from the table found: a
    // table needs no relation to itself.
    if (!(context == KUnknown) && !(context == found)) {
        HBKey<15> relation;
        if (!mCatalog->GetNextRelation(context, found, relation)) {
            error.SetScanError(103, error.mStart, error.mEnd);
            return false;
        }
    }
    return true;
}

bool DBCalcScan::FieldNameFound(DBCalc*& node, uint16_t& token, DBScanError& error, const HBSerialKey<5>& table,
                                const unistring& name, uint8_t flags, HBSerialKey<5>* fieldKey) {
    token = kErrorToken;
    if (!mCatalog || !mFileUser) {
        error.SetScanError(100, error.mStart, error.mEnd);
        return false;
    }
    // Keeps the catalog of the last table, so that a calculation naming many fields of one table
    // fetches it once. The three members belong together and must be set together.
    if (!mFields || !(mFieldsTable == table)) {
        mFields = mFileUser->GetFieldCatalog(table);
        mFieldsTable = table;
        mFieldsExist = mFields && mFields->Exists();
    }
    DBFieldCatalog* fields = mFields.Get();
    // The codes tell the failures apart: 100 without catalog or user, 106 without the table's
    // fields, 102 for an unknown field. On failure node is left untouched.
    if (!fields || !mFieldsExist) {
        error.SetScanError(106, error.mStart, error.mEnd);
        return false;
    }
    unistring remapped(name);
    if (mNameRemap) mNameRemap->RemapFieldName(table, remapped);
    HBKey<15> key;
    if (!static_cast<const M_DBNameList&>(*fields).GetKeyByName(remapped, key, !mAccessibleNamesOnly)) {
        error.SetScanError(102, error.mStart, error.mEnd);
        return false;
    }
    const HBSerialKey<5> field = SerialOf(key);
    // Handed back for callers that still have to ask IsGlobalField.
    if (fieldKey) *fieldKey = field;
    node = new DBFieldRefArg(DBFieldSpec(table, field, 1), flags);
    token = kFieldToken;
    error.SetScanError(0, error.mStart, error.mEnd);
    return true;
}

bool DBCalcScan::IsGlobalField(const HBSerialKey<5>& table, const HBSerialKey<5>& field) const {
    if (!mFileUser) return false;
    DBField definition(*mFileUser, table, field);
    return definition.IsGlobal();
}

bool DBCalcScan::IsLocalVar(DBCalc*& node, const unistring& name, DBBindingEnv* env) const {
    uint16_t number = 0;
    if (!env || !env->LookupVarNo(name, number)) return false;
    // The tree holds the variable's number, not its name, so it has a meaning only together with
    // the environment that gave the number.
    node = new DBVar(number);
    return true;
}

bool DBCalcScan::IsScopedVar(DBCalc*& node, unistring& name) const {
    if (name.empty() || FoldUnit(name[0]) != u'$') return false;
    DBScopedVar* variable = new DBScopedVar(name);
    // The caller's name is replaced by the one the node holds, so both agree from here on.
    name = variable->mName;
    node = variable;
    return true;
}

// ---- the name tables ----

void DBCalcScan::Setup() {
    {
        std::shared_lock<std::shared_mutex> read(Registry());
        // The usual way out: with the tables built, a new scanner pays for one shared lock and
        // nothing more.
        if (gTables) return;
    }
    std::lock_guard<std::mutex> once(gSetupMutex);
    {
        std::shared_lock<std::shared_mutex> read(Registry());
        // Asked again because another thread may have built the tables while this one waited for
        // the mutex.
        if (gTables) return;
    }
    // gTables stays null here and a later Setup tries again; this is why lookups test gTables
    // before using it.
    if (!DBResource::IsReadable()) return;  // nothing to build from yet
    // Built privately, outside the registry lock, so that readers are not held up while the
    // resource strings are fetched; the exclusive lock below covers the publishing alone.
    auto tables = std::make_unique<NameTables>();
    for (const FunctionGroup& group : kFunctionGroups) {
        for (const auto& [first, last] : group.ranges) {
            for (uint16_t opcode = first; opcode <= last; ++opcode) LoadFunctionRow(*tables, opcode, group.group, group.base);
        }
        // Ties the Get selectors to one group, so that they are loaded once and not for each
        // group.
        if (group.group == 130) {
            for (uint16_t selector = kFirstGetSelector; selector <= kLastGetSelector; ++selector)
                LoadGetFunctionRow(*tables, selector);
        }
    }
    std::unique_lock<std::shared_mutex> write(Registry());
    gTables = tables.release();
}

void DBCalcScan::UnSetup() {
    // Takes the mutex before the registry lock, the same order as in Setup, so that the two cannot
    // deadlock.
    std::lock_guard<std::mutex> once(gSetupMutex);
    std::unique_lock<std::shared_mutex> write(Registry());
    if (!gTables) return;
    delete gTables;
    gTables = nullptr;
    // Plug-in names, callbacks and argument specifications go together, so that no name is left
    // without its callback.
    gPlugins = PluginTables();
    gPluginMap().clear();
    gPluginSpecMap().clear();
}

bool DBCalcScan::IsSetup() {
    std::shared_lock<std::shared_mutex> read(Registry());
    return gTables != nullptr;
}

DBError DBCalcScan::RegisterExternalFunction(const QuadChar& plugin, int16_t number, const unistring& name,
                                             const unistring& prototype, int16_t minArgs, int16_t maxArgs,
                                             unsigned long flags, const DBPluginCallback& function, bool display) {
    std::unique_lock<std::shared_mutex> write(Registry());
    const DBPluginOpcode opcode{plugin, number};
    auto& callbacks = gPluginMap();
    // A second registration of the same plug-in and number is refused, except for the design
    // functions. Both refusals come before the first table is changed, so a failed call leaves
    // nothing behind.
    if (callbacks.count(opcode) && !(plugin == kDesignFunctionsId)) return 1210;
    if (minArgs < 0 || (maxArgs > 0 && minArgs > maxArgs)) return 14;
    // Arguments 0 to 0 put the name in the zero-argument table alone, 0 to 2 in both, and 1 to 3
    // in the other alone. A negative maxArgs passes the test above and counts as taking arguments.
    if (minArgs == 0) gPlugins.mZeroArgPluginNames.Add(name, opcode);
    if (maxArgs != 0) gPlugins.mPluginNames.Add(name, opcode);
    if (display) gPlugins.mLocalizedPluginNames.Add(name, opcode);
    gPlugins.mPluginPrototypes.Add(prototype, opcode);
    callbacks.emplace(opcode, function);
    gPluginSpecMap().emplace(opcode, DBPluginArgumentSpec{minArgs, maxArgs, static_cast<uint32_t>(flags)});
    return 0;
}

DBError DBCalcScan::UnRegisterExternalFunction(const QuadChar& plugin, const int16_t& number) {
    std::unique_lock<std::shared_mutex> write(Registry());
    const DBPluginOpcode opcode{plugin, number};
    auto& specs = gPluginSpecMap();
    // The specification map decides whether the function is known; after that it is taken out of
    // every table and both maps under the same lock.
    if (!specs.count(opcode)) return 1208;
    gPlugins.mPluginNames.RemoveValue(opcode);
    gPlugins.mZeroArgPluginNames.RemoveValue(opcode);
    gPlugins.mLocalizedPluginNames.RemoveValue(opcode);
    gPlugins.mPluginPrototypes.RemoveValue(opcode);
    gPluginMap().erase(opcode);
    specs.erase(opcode);
    return 0;
}

bool DBCalcScan::IsRegisteredExternalFunction(const QuadChar& plugin, const int16_t& number) {
    std::shared_lock<std::shared_mutex> read(Registry());
    return gPluginMap().count(DBPluginOpcode{plugin, number}) != 0;
}

void DBCalcScan::AddCustomFunction(const unistring& name, const HBAbstractKey& key, uint16_t arity) {
    const HBSerialKey<5> serial = SerialOf(key);
    // A function goes into one of the two tables. One without arguments gets no arity entry, so
    // GetCustomFunctionArity answers false for it and not zero.
    if (arity == 0) {
        mZeroArgCustomFunctions.Add(name, serial);
    } else {
        mCustomFunctions.Add(name, serial);
        mCustomFunctionArity.emplace(serial, arity);
    }
}

void DBCalcScan::RemoveCustomFunction(const HBAbstractKey& key) {
    const HBSerialKey<5> serial = SerialOf(key);
    // Found among the zero-argument functions, it has no entry in the other table or in the arity
    // map, so the work is done.
    if (mZeroArgCustomFunctions.RemoveValue(serial)) return;
    mCustomFunctions.RemoveValue(serial);
    mCustomFunctionArity.erase(serial);
}

bool DBCalcScan::GetCustomFunctionArity(const HBAbstractKey& key, uint16_t& arity) const {
    const auto found = mCustomFunctionArity.find(SerialOf(key));
    if (found == mCustomFunctionArity.end()) return false;
    arity = found->second;
    return true;
}

void DBCalcScan::RegisterCustomFunctions(DBFunctionCatalog& catalog) {
    const bool fullAccess = catalog.GetFileUser().HasGlobalAccess();
    std::unique_ptr<DBMemberTypedIterator<DBFunction>> functions(
        catalog.MakeFunctionIterator(DBFunctionCatalog::kCurrentOrder));
    if (!functions) return;
    while (functions->Next(1)) {
        const DBFunction* function = functions->Current();
        if (!function) continue;
        // A function the user may not use is left out of the tables, so its name scans like an
        // unknown one.
        if (!fullAccess && !function->GetIsAvailableToUser()) continue;
        AddCustomFunction(function->GetName(), function->GetKey(), function->GetArity());
    }
}

bool DBCalcScan::IsZeroArgFunction(DBCalc*& node, uint16_t& token, const unistring& name) const {
    token = 0;
    node = nullptr;
    HBSerialKey<5> key;
    // Custom functions are asked before built-in ones here, while GetFunctionOpcode asks the
    // built-in ones first.
    if (mZeroArgCustomFunctions.Find(name, key)) {
        DBKeyArg* function = new DBKeyArg();
        function->mKey = key;
        node = function;
        token = kCustomFunctionToken;
        return true;
    }
    std::shared_lock<std::shared_mutex> read(Registry());
    unsigned short opcode = 0;
    if (gTables && gTables->mZeroArgFunctionNames.Find(name, opcode)) {
        // A built-in function is its opcode alone, and node stays null.
        token = opcode;
        return true;
    }
    DBPluginOpcode plugin;
    if (gPlugins.mZeroArgPluginNames.Find(name, plugin)) {
        DBPluginOpcodeArg* identity = new DBPluginOpcodeArg();
        identity->mPluginOpcode = plugin;
        node = new DBPluginFunction(identity);
        token = kPluginFunctionToken;
        return true;
    }
    // The first mGetParameterNames is the scanner's own switch, the second the table of the same
    // name. Get selectors are recognized only while the switch is on, and the selector itself
    // becomes the token.
    if (mGetParameterNames && gTables && gTables->mGetParameterNames.Find(name, opcode)) {
        token = opcode;
        return true;
    }
    return false;
}

uint16_t DBCalcScan::GetFunctionOpcode(DBCalc*& node, const unistring& name, DBScanError& error) {
    const unsigned long start = mPosition;
    const auto found = [&](uint16_t token) {
        // Moves past the name only; the parenthesis is left for the next call of GetToken.
        mPosition = start + name.size();
        error.SetScanError(0, long(start), long(mPosition));
        return token;
    };
    // Held to the end of the method, so nothing called from here may take the registry lock: a
    // std::shared_mutex must not be locked again by the thread that holds it.
    std::shared_lock<std::shared_mutex> read(Registry());
    unsigned short opcode = 0;
    // Zero-argument names are accepted as well, since such a function may be typed with a
    // parenthesis.
    if (gTables && (gTables->mFunctionNames.Find(name, opcode) || gTables->mZeroArgFunctionNames.Find(name, opcode)))
        return found(opcode);
    HBSerialKey<5> key;
    if (mCustomFunctions.Find(name, key) || mZeroArgCustomFunctions.Find(name, key)) {
        DBKeyArg* function = new DBKeyArg();
        function->mKey = key;
        node = function;
        return found(kCustomFunctionToken);
    }
    DBPluginOpcode plugin;
    if (gPlugins.mPluginNames.Find(name, plugin) || gPlugins.mZeroArgPluginNames.Find(name, plugin)) {
        DBPluginOpcodeArg* identity = new DBPluginOpcodeArg();
        identity->mPluginOpcode = plugin;
        node = new DBPluginFunction(identity);
        return found(kPluginFunctionToken);
    }
    mPosition = start + name.size();
    error.SetScanError(1208, long(start), long(mPosition));
    return kErrorToken;
}

// Counts plug-in functions and Get selectors as built in, but not the file's custom functions.
bool DBCalcScan::IsBuiltinFunctionName(const unistring& name) const {
    std::shared_lock<std::shared_mutex> read(Registry());
    unsigned short opcode;
    DBPluginOpcode plugin;
    return (gTables && (gTables->mZeroArgFunctionNames.Find(name, opcode) ||
                        gTables->mGetParameterNames.Find(name, opcode) || gTables->mFunctionNames.Find(name, opcode))) ||
           gPlugins.mZeroArgPluginNames.Find(name, plugin) || gPlugins.mPluginNames.Find(name, plugin);
}

bool DBCalcScan::IsZeroArgFunctionName(const unistring& name, uint16_t& opcode, bool withCustom) const {
    {
        // The inner block frees the lock before the custom functions are searched, which do not
        // need it.
        std::shared_lock<std::shared_mutex> read(Registry());
        unsigned short value = 0;
        if (gTables && gTables->mZeroArgFunctionNames.Find(name, value)) {
            opcode = value;
            return true;
        }
        DBPluginOpcode plugin;
        if (gPlugins.mZeroArgPluginNames.Find(name, plugin)) {
            opcode = kPluginFunctionToken;
            return true;
        }
    }
    HBSerialKey<5> key;
    if (withCustom && mZeroArgCustomFunctions.Find(name, key)) {
        opcode = kCustomFunctionToken;
        return true;
    }
    return false;
}

// True if the whole text is a zero-argument function, or if one of its words is a logical
// operator. Another function's name among other words does no harm, because ScanName cuts names at
// logical words alone.
bool DBCalcScan::HasZeroArgFunctionName(const unistring& text, bool withCustom) const {
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && IsFoldedWhite(FoldUnit(text[i]))) ++i;
        const size_t begin = i;
        while (i < text.size() && !IsFoldedWhite(FoldUnit(text[i]))) ++i;
        if (i == begin) break;
        uint16_t opcode = 0;
        if (IsZeroArgFunctionName(unistring(text.data() + begin, i - begin), opcode, withCustom) &&
            ((begin == 0 && i == text.size()) || IsLogicalOpcode(opcode)))
            return true;
    }
    return false;
}

// ---- name rules ----

bool DBCalcScan::IsValidName(const unistring& name) {
    if (name.empty()) return false;
    const auto spaceOrControl = [](unsigned short ch) {
        return (ch >= 0x09 && ch <= 0x0D) || DBStrMap<unsigned short>::IsBoundarySpace(ch);
    };
    const unsigned short first = name[0];
    // GetToken reads numbers before names, so a name beginning with a digit would be split; other
    // number characters and a leading full stop are refused too.
    const unsigned char category = Unicode::GetCategory(first);
    if (category == Unicode::kNumberDecimalDigit || category == Unicode::kNumberLetter ||
        category == Unicode::kNumberOther || FoldUnit(first) == u'.')
        return false;
    // White space at either end would be lost, as GetToken skips it in front and ScanName drops it
    // behind.
    if (spaceOrControl(first) || spaceOrControl(name.back())) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        if (!IsIdentifierChar(name[i])) return false;
        // A double colon would be read as the mark between table and field.
        if (i + 1 < name.size() && FoldUnit(name[i]) == u':' && FoldUnit(name[i + 1]) == u':') return false;
    }
    return true;
}

// Beyond the form of the name, this makes sure that the scanner would not read it as a function or
// cut it at a logical word.
bool DBCalcScan::ValidFieldName(const unistring& name) const {
    return IsValidName(name) && !HasZeroArgFunctionName(name, true);
}

bool DBCalcScan::ValidFieldName(const unsigned short* name) const {
    return name && ValidFieldName(unistring(name));
}

bool DBCalcScan::ValidFieldName(const DBTableAliasCatalog& occurrences, const unistring& name) {
    // A scanner without text, made for its name tables: the constructor registers the custom
    // functions of the occurrences' file, which the check must know.
    DBCalcScan scanner(occurrences.GetFileUser().GetLocale(), &occurrences, nullptr);
    return scanner.ValidFieldName(name);
}

void DBCalcScan::QuoteName(unistring& name) {
    // Both go in at the front, so the brace is inserted before the dollar sign to end up behind
    // it.
    name.insert(0, 1, u'{');
    name.insert(0, 1, u'$');
    name.push_back(u'}');
}

bool DBCalcScan::RemoveBrackets(unistring& name) {
    // Three characters are the least, so "${}" is accepted and leaves an empty name. When the
    // answer is false the name is unchanged.
    if (name.size() < 3 || FoldUnit(name[0]) != u'$' || FoldUnit(name[1]) != u'{' || FoldUnit(name.back()) != u'}')
        return false;
    // A brace further in would end the reference early, so such a text is not one bracketed name.
    for (size_t i = 2; i + 1 < name.size(); ++i)
        if (FoldUnit(name[i]) == u'}') return false;
    // Drops two characters in front and one behind: "${a b}" has 6, and the 3 from index 2 on are
    // kept.
    name = unistring(name.data() + 2, name.size() - 3);
    return true;
}

}  // namespace Quarn
