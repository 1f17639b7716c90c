#pragma once
// What the ODBC tests compare: the rows of a query as the servers' clients print them
// (fields joined by 01, rows ended by 02, NULL empty), in UTF-8.
#include <string>

#include "DBEngine/ODBC/QXODBC.h"
#include "Support/Text/UnicodeSupport.h"
#include "Support/Text/unistring.h"

namespace Quarn::ODBCTest {

inline std::string UTF8(const unistring& text) {
    if (text.empty()) return {};
    char* bytes = Unicode::GetCString(text.data(), text.size(), Unicode::kEncoding_UTF8);
    std::string out = bytes ? bytes : "<unconvertible>";
    delete[] bytes;
    return out;
}

inline unistring FromUTF8(const std::string& bytes) {
    unistring text;
    text.ConvertFromCString(bytes.c_str(), Unicode::kEncoding_UTF8);
    return text;
}

inline std::string Rows(QXODBC::ODBCQuery& query) {
    std::string out;
    while (query.NextRow()) {
        for (int16_t column = 0; column < query.GetColumnCount(); ++column) {
            unistring value;
            query.GetColumnData(column, value);
            out += (column ? "\x01" : "") + UTF8(value);
        }
        out += '\x02';
    }
    return out;
}

// A query's column descriptions as rows: name, nullable, default (empty for none), and
// auto-increment, as the servers' clients print them from their own catalogs.
inline std::string Described(const QXODBC::ODBCQuery& query) {
    std::string out;
    for (int16_t column = 0; column < query.GetColumnCount(); ++column) {
        unistring fallback;
        query.GetColumnDefaultValue(column, fallback);
        out += UTF8(query.GetColumnName(column)) + "\x01" + (query.GetColumnNullable(column) ? "1" : "0") + "\x01" +
               UTF8(fallback) + "\x01" + (query.GetColumnHasFlag(column, QXODBC::BatchColumn::kAutoUnique) ? "1" : "0") +
               "\x02";
    }
    return out;
}

// The whole description of every column, to compare two queries.
inline std::string Description(const QXODBC::ODBCQuery& query) {
    std::string out;
    for (int16_t column = 0; column < query.GetColumnCount(); ++column) {
        unistring fallback;
        const bool hasDefault = query.GetColumnDefaultValue(column, fallback);
        const QXODBC::BatchColumn* c = query.GetColumnDescription(column);
        out += UTF8(c->mName) + " " + std::to_string(c->mSQLType) + " " + std::to_string(c->mWidth) + " " +
               std::to_string(c->mScale) + " " + std::to_string(c->mFlags) + " " +
               (hasDefault ? "=" + UTF8(fallback) : "-") + "\n";
    }
    return out;
}

}  // namespace Quarn::ODBCTest
