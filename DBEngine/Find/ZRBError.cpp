#include "DBEngine/Find/ZRBError.h"

#include "DBEngine/Sessions/DBResource.h"

namespace Quarn::ZRB {

namespace {

unistring Decimal(long long value) {
    unistring text;
    text.NumToString(value);
    return text;
}

}  // namespace

ZRBError::ZRBError(int code, const Token* token, int messageId, std::initializer_list<const unistring*> params)
    : ErrorString(code, unistring()), mMessageId(messageId) {
    for (const unistring* param : params) {
        if (!param) break;
        mParameters.push_back(*param);
    }
    if (token) {
        mLine = token->mLine;
        mPosition = token->mPosition;
    } else {
        mLine = 1;
        mPosition = 1;
    }
    FormatErrorMessage(mString, messageId);
}

ZRBError::ZRBError(const Error& error) : ErrorString(error.Code(), unistring()) { Retrieve(error); }

bool ZRBError::Retrieve(const Error& error) { return ErrorTable::Retrieve(error, *this); }

void ZRBError::FormatErrorMessage(unistring& out, int messageId) const {
    out.reserve(out.size() + 100);
    if (messageId < 0) return;  // no text has a negative id
    unistring text = DBResource::GetResourceString(kMessageGroup, static_cast<unsigned long long>(messageId), 1);
    if (!mParameters.empty()) DBResource::SetParamText(text, mParameters);
    out += text;
}

void ZRBError::AppendTokenLocation(unistring& out) const {
    // Filled before it is appended, so that nothing already in out is taken for a
    // placeholder.
    unistring location = DBResource::GetResourceString(kMessageGroup, 0, 1);
    DBResource::SetParamText(location, {Decimal(mLine), Decimal(static_cast<long long>(mPosition) + 1)});
    out += location;
}

unistring ZRBError::GetFormattedString() const {
    unistring out;
    out.AppendAscii("ZRB");
    unistring number = Decimal(mMessageId < 0 ? -static_cast<long long>(mMessageId) : mMessageId);
    if (mMessageId < 0) out.AppendAscii("-");
    for (size_t n = number.size(); n < 4; ++n) out.AppendAscii("0");
    out += number;
    out.AppendAscii("/");
    AppendTokenLocation(out);
    out.AppendAscii(": ");
    out += mString;
    return out;
}

}  // namespace Quarn::ZRB
