#pragma once
// The query kernel's failures: a message of the kernel's own group of engine texts with its
// parameters and the place in the query text where it was found, attached to the Error the
// kernel returns; and the English line that describes any engine error code.

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "Support/Runtime/ErrorString.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class DBError;

namespace ZRB {

// Where a query's parser stood: the line of the query text and the character position in
// it, counted from 0.
struct Token {
    int32_t mLine = 1;
    int32_t mPosition = 0;
};

class ZRBError : public ErrorString {
public:
    // The group of engine texts that holds the kernel's messages; id 0 is the location.
    static constexpr unsigned long kMessageGroup = 152;
    // The schema changed while a query was being run.
    static constexpr int kSchemaChanged = 47;

    // The code, the message with its parameters (copied; a null entry ends them) and the
    // token's place, line 1 and position 1 without a token.
    ZRBError(int code, const Token* token, int messageId, std::initializer_list<const unistring*> params = {});
    // The details attached to the error; without any, the error's code with message 0 at
    // line 1, position 0.
    explicit ZRBError(const Error& error);
    ~ZRBError() override = default;

    ZRBError* MakePtr() const override { return new ZRBError(*this); }
    // Copies the error's details when it carries a ZRBError; otherwise false, unchanged.
    bool Retrieve(const Error& error);

    // Appends the message's text with the parameters filled in.
    void FormatErrorMessage(unistring& out, int messageId) const;
    // Appends the location text with the line and the column (position + 1).
    void AppendTokenLocation(unistring& out) const;
    // "ZRB", the message number in at least four digits, "/", the location, ": ", the text.
    unistring GetFormattedString() const;

    std::vector<unistring> mParameters;
    int32_t mMessageId = 0;
    int32_t mLine = 1;
    int32_t mPosition = 0;
};

// " (code): text" with the built-in English text of the code ("Quillarex error" for codes
// without one; 8300 to 8308 from the engine texts).
unistring ErrorToString(int code);
// What the user is shown for an engine error: a query-kernel error's formatted text, the
// engine's own text of the code, or the line above.
unistring ErrorToString(const DBError& error);

}  // namespace ZRB
}  // namespace Quarn
