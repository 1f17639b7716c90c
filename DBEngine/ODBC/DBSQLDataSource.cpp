#include "DBEngine/ODBC/DBSQLDataSource.h"

#include "DBEngine/Find/DBFinder.h"
#include "DBEngine/ODBC/QXODBC.h"

namespace Quarn {

void DBSQLDataSource::QuoteLikeLiteral(int32_t dbmsType, unistring& text) {
    const bool sqlServer = dbmsType == QXODBC::ODBCConnection::kSQLServer;
    const bool mysql = dbmsType == QXODBC::ODBCConnection::kMySQL;
    unistring out;
    out.reserve(text.size() + text.size() / 4 + 4);
    for (const unsigned short unit : text) {
        if (unit == '%' || unit == '_' || unit == '/' || (unit == '[' && sqlServer)) {
            out.push_back('/');
            out.push_back(unit);
        } else if (unit == '\\' && mysql) {
            // A backslash also escapes inside a MySQL string literal: written alone after
            // the "/" it would escape what follows, the closing quote included.
            out.AppendAscii("/\\\\");
        } else if (unit == 0 && mysql) {
            // The driver would end the statement at a NUL.
            out.AppendAscii("\\0");
        } else if (unit == '\'') {
            out.AppendAscii("''");
        } else {
            out.push_back(unit);
        }
    }
    text = out;
}

void DBSQLDataSource::BuildSQLLikePattern(const DBFinder& finder, int32_t dbmsType, unistring& pattern) {
    bool star = false;
    size_t literal = 0;
    for (const DBRegexType element : finder.mRegexTypes) {
        switch (element) {
        case kRegexLiteral: {
            unistring text;
            if (literal < finder.mOperands.size() && finder.mOperands[literal]) {
                const DBFindOperand& operand = *finder.mOperands[literal];
                const unsigned long length = operand.GetLength();
                if (length) text.assign(operand.GetPointer(0, length), length);
            }
            ++literal;
            QuoteLikeLiteral(dbmsType, text);
            pattern += text;
            star = false;
            break;
        }
        case kRegexAnyChars:
            if (!star) pattern.push_back('%');
            star = true;
            break;
        case kRegexOneChar:
        case kRegexDigit:
        case kRegexOptionalChar:
        case kRegexWordChar:
            pattern.push_back('_');
            star = false;
            break;
        default:
            break;
        }
    }
    if (!star) pattern.push_back('%');
}

}  // namespace Quarn
