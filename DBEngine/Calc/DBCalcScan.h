#pragma once
// The formula scanner: cuts formula text into tokens (16-bit codes in the opcode number
// space, with a node carrying the operand of constants, fields, variables and functions)
// and resolves names while it scans: Let variables, script variables, the process-wide
// function-name tables, the file's custom functions and the file's table occurrences and
// fields. Also the name rules that tell whether a table or field name stands in a formula
// unquoted, and the registry of plug-in functions.
//
// The name tables are built once from the engine strings (Setup, run by the engine's start
// and by every scanner) and shared by every thread: registration writes under an exclusive
// lock, lookups read under a shared one. A scanner itself is used by one thread at a time.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "DBEngine/Calc/DBPluginOpcode.h"
#include "DBEngine/Calc/DBStrMap.h"
#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "Support/Locale/Locale.h"
#include "Support/Numbers/Types.h"
#include "Support/Runtime/RefCountedObj.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class DBBindingEnv;
class DBCalc;
class DBFieldSpec;
class DBUnTokenizeFunctor;
class DBVarMap;
class DBFieldCatalog;
class DBFileUser;
class DBFunctionCatalog;
class DBLetVarHelper;
class DBPolishEnv;
class DBScanError;
class DBTableAliasCatalog;
class DBTableFieldNameRemap;
class HBAbstractKey;
class SwapIStream;
class SwapOStream;
class Text;

class DBCalcScan {
public:
    // Token codes that are no opcode.
    enum Token : uint16_t {
        kEndToken = 1,
        kErrorToken = 2,
        kSeparatorToken = 3,
        kLeftParenToken = 4,
        kRightParenToken = 5,
        kLeftBracketToken = 6,
        kRightBracketToken = 7,
        kSymbolToken = 11,
        kWhiteSpaceToken = 12,
        kBlockCommentToken = 13,
        kLineCommentToken = 14,
        kNumberToken = 16,
        kLiteralToken = 19,
        kFieldToken = 22,
        kLetVarToken = 24,
        kScopedVarToken = 26,
        kCustomFunctionToken = 27,
        kPluginFunctionToken = 29,
    };
    // The formula option the scanner reads: a table-qualified field of an unrelated table
    // is taken.
    static constexpr unsigned long kAllowUnrelatedFields = 0x8;
    // The plug-in id of the design functions, which may register further names for an
    // opcode of theirs.
    static constexpr QuadChar kDesignFunctionsId = QuadChar("QXDR");

    DBCalcScan(const Locale& locale, const DBTableAliasCatalog* catalog, const Text* text,
               unsigned long options = 0);
    DBCalcScan(const DBCalcScan&) = delete;
    DBCalcScan& operator=(const DBCalcScan&) = delete;
    ~DBCalcScan();

    // Starts over on another text (null: nothing to scan).
    void InitializeScanner(const Text* text);
    // The next token; node receives its operand (owned by the caller) or null, error the
    // token's code and range. table: the formula's context occurrence; env: the parser's
    // Let scopes; let: the tracker of a whole-text run (both may be null).
    uint16_t GetToken(DBCalc*& node, DBScanError& error, const HBSerialKey<5>& table, DBBindingEnv* env,
                      DBLetVarHelper* let);
    // White-space units at the position and before it; 0 at or past the end.
    unsigned long GetSkipBackAmount(unsigned long position) const;
    unsigned long GetPosition() const { return mPosition; }

    void SetKeepTrivia(bool keep) { mKeepTrivia = keep; }
    void SetResolveNames(bool resolve) { mResolveNames = resolve; }
    void SetKeepUnknownNames(bool keep) { mKeepUnknownNames = keep; }
    void SetAccessibleNamesOnly(bool only) { mAccessibleNamesOnly = only; }
    void SetGetParameterNames(bool names) { mGetParameterNames = names; }
    void SetNameRemap(const DBTableFieldNameRemap* remap) { mNameRemap = remap; }
    void SetOptions(unsigned long options) { mOptions = options; }
    void SetCurrentFunction(uint16_t opcode) { mCurrentFunction = opcode; }
    uint16_t GetCurrentFunction() const { return mCurrentFunction; }
    bool KeyReferenceSeen() const { return mKeyReferenceSeen; }
    const DBFileUser* GetFileUser() const { return mFileUser; }
    DBPolishEnv& GetPolishEnv();

    // ---- the name tables and the registries ----
    // Builds the ten process-wide name tables from the engine strings, once; without an
    // open resource file there is nothing to build from and it tries again next time.
    static void Setup();
    static void UnSetup();
    static bool IsSetup();

    static DBError RegisterExternalFunction(const QuadChar& plugin, int16_t number, const unistring& name,
                                            const unistring& prototype, int16_t minArgs, int16_t maxArgs,
                                            unsigned long flags, const DBPluginCallback& function, bool display);
    static DBError UnRegisterExternalFunction(const QuadChar& plugin, const int16_t& number);
    static bool IsRegisteredExternalFunction(const QuadChar& plugin, const int16_t& number);

    void AddCustomFunction(const unistring& name, const HBAbstractKey& key, uint16_t arity);
    void RemoveCustomFunction(const HBAbstractKey& key);
    void RegisterCustomFunctions(DBFunctionCatalog& catalog);
    // The parameter count of a custom function with parameters; false for another key.
    bool GetCustomFunctionArity(const HBAbstractKey& key, uint16_t& arity) const;

    // A built-in, Get-parameter or plug-in name (custom functions do not count).
    bool IsBuiltinFunctionName(const unistring& name) const;
    bool IsZeroArgFunctionName(const unistring& name, uint16_t& opcode, bool withCustom) const;
    // Whether a word of the text is a zero-argument name that is the whole text, or a
    // logical operator word anywhere in it.
    bool HasZeroArgFunctionName(const unistring& text, bool withCustom) const;

    // ---- the token stream ----
    // Writes the stored text form of a formula: names of fields and custom functions as
    // keys, functions as opcodes, white space, comments and literals as typed. 1200 (what
    // was written stays) for text that does not scan; 7 when a node could not be written
    // for want of stack.
    DBError Tokenize(SwapOStream& out, const Text* text, const HBSerialKey<5>& table);
    static void PutOpcode(SwapOStream& out, uint16_t opcode);
    // False at the end of the stream.
    static bool GetNextOpcode(SwapIStream& in, uint16_t& opcode);
    // Whether the token stream refers to the field (any field for KUnknown) through one of
    // the occurrences.
    static bool UsesField(SwapIStream& in, const std::vector<HBSerialKey<5>>& tables, const HBAbstractKey& field,
                          DBPolishEnv& env);

    // ---- the un-tokenizer ----
    // Hands the functor the text of every token with the names the file has now: 0 at the
    // stream's end, 1218 for a stored scan error, 2 when memory runs out.
    DBError UnTokenizeToFunctor(SwapIStream& in, DBUnTokenizeFunctor& functor) const;
    DBError UnTokenize(Text& text, SwapIStream& in) const;
    // The text of a field reference written with the flags (bit 0 field in brackets, bit 1
    // occurrence in brackets, bit 2 qualified); names that cannot be shown become the
    // engine's texts for them.
    void GetQualifiedFieldName(unistring& out, const DBFieldSpec& spec, unsigned char flags) const;
    // Whether a script variable's name starts at the position; length: its run.
    static bool IsVariable(const Text& text, unsigned long position, unsigned long& length);
    // Replaces the names of variables that have values by their text.
    static bool ExpandVariables(Text& text, const DBVarMap& globals, const DBVarMap& locals);
    // The first display name of a built-in opcode, a Get selector, a plug-in function or a
    // custom function key; false when there is none.
    static bool GetFunctionName(uint16_t opcode, unistring& name);
    static bool GetParameterName(uint16_t selector, unistring& name);
    static bool GetPluginFunctionName(const DBPluginOpcode& opcode, unistring& name);
    bool GetCustomFunctionName(const HBAbstractKey& key, unistring& name) const;

    // ---- name rules ----
    static bool IsIdentifierChar(unsigned short ch);
    // Whether a formula can name the text without quoting.
    static bool IsValidName(const unistring& name);
    // The same, and no zero-argument name (custom ones included) nor a logical operator
    // word within it.
    bool ValidFieldName(const unsigned short* name) const;
    bool ValidFieldName(const unistring& name) const;
    static bool ValidFieldName(const DBTableAliasCatalog& occurrences, const unistring& name);
    // "${" name "}".
    static void QuoteName(unistring& name);
    // Turns a whole "${" name "}" back into the name; false (unchanged) otherwise.
    static bool RemoveBrackets(unistring& name);

private:
    // The parser switches name resolution around the constructs that need it and reads
    // the formula's options and the name rules' helpers.
    friend class DBCalcParse;

    unsigned short At(unsigned long i) const { return i < mLength ? mChars[i] : 0; }
    unsigned short Folded(unsigned long i) const;
    bool IsWhite(unsigned long i) const;
    bool DoubleColonAt(unsigned long i) const;

    bool GetComment(DBCalc*& node, DBScanError& error, uint16_t& token);
    bool GetPunct(DBScanError& error, uint16_t& token);
    bool GetLiteralString(DBCalc*& node, DBScanError& error, uint16_t& token);
    bool GetNumber(DBCalc*& node, DBScanError& error, uint16_t& token);
    unsigned long ScanNumber(unsigned long from, bool& exponent) const;
    bool GetBrackettedName(unistring& name, DBScanError& error);
    bool GetBrackettedFieldReference(DBCalc*& node, DBScanError& error, uint16_t& token,
                                     const HBSerialKey<5>& table, DBBindingEnv* env);
    bool GetBrackettedReference(DBCalc*& node, DBScanError& error, uint16_t& token, const HBSerialKey<5>& table,
                                DBBindingEnv* env);
    bool GetFieldReferenceFromKeys(DBCalc*& node, DBScanError& error, uint16_t& token, const HBSerialKey<5>& table);
    uint16_t GetFieldReference(DBCalc*& node, DBScanError& error, const HBSerialKey<5>& table,
                               unsigned long nameStart, const unistring& name, DBLetVarHelper* let);
    // Where a name starting at `from` ends: see the definition.
    struct NameRun {
        unsigned long end = 0;      // the name's end, trailing white space left out
        unsigned long runEnd = 0;   // the end of the run of name characters read
        bool cut = false;           // ended at a logical-operator word
    };
    NameRun ScanName(unsigned long from, bool tokenRun) const;
    bool GetIdentifierName(unistring& name, DBScanError& error);
    bool TableNameFound(const unistring& name, const HBSerialKey<5>& context, HBSerialKey<5>& found,
                        DBScanError& error);
    bool FieldNameFound(DBCalc*& node, uint16_t& token, DBScanError& error, const HBSerialKey<5>& table,
                        const unistring& name, uint8_t flags, HBSerialKey<5>* fieldKey = nullptr);
    bool IsGlobalField(const HBSerialKey<5>& table, const HBSerialKey<5>& field) const;
    bool IsLocalVar(DBCalc*& node, const unistring& name, DBBindingEnv* env) const;
    bool IsScopedVar(DBCalc*& node, unistring& name) const;
    bool IsZeroArgFunction(DBCalc*& node, uint16_t& token, const unistring& name) const;
    uint16_t GetFunctionOpcode(DBCalc*& node, const unistring& name, DBScanError& error);

    const Text* mText = nullptr;
    unistring mChars;  // the text's units, read once per text
    unsigned long mLength = 0;
    unsigned long mPosition = 0;
    bool mKeepTrivia = false;
    bool mResolveNames = true;
    bool mKeepUnknownNames = false;
    bool mAccessibleNamesOnly = false;
    bool mKeyReferenceSeen = false;
    bool mGetParameterNames = false;
    const DBFileUser* mFileUser = nullptr;
    const DBTableAliasCatalog* mCatalog = nullptr;
    const DBTableFieldNameRemap* mNameRemap = nullptr;
    Locale mLocale;
    unsigned short mSeparator;
    unsigned short mDecimalPoint;
    unsigned long mOptions;
    DBStrMap<HBSerialKey<5>> mZeroArgCustomFunctions;
    DBStrMap<HBSerialKey<5>> mCustomFunctions;
    std::map<HBSerialKey<5>, uint16_t> mCustomFunctionArity;
    std::unique_ptr<DBPolishEnv> mPolishEnv;
    uint16_t mCurrentFunction = 0;
    // The field catalog of the table last looked in, kept for one text.
    HBSerialKey<5> mFieldsTable;
    RefCountedObjPtr<DBFieldCatalog> mFields;
    bool mFieldsExist = false;
};

}  // namespace Quarn
