// Value lists of external tables: the distinct values of the list's field (with the second
// field's, when it is a column of the same table) selected and sorted by the server, and
// written in that order into the list's temporary table.
#include <memory>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/ODBC/DBOdbcSource.h"
#include "DBEngine/ODBC/QXODBC.h"
#include "DBEngine/ODBC/SQLTableInfo.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/ValueLists/DBValueList.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/Keys/HBKeyWords.h"

namespace Quarn {

using QXODBC::SQLTableInfo;

namespace {

// Joins the four stored bytes with the highest first, so 00 00 01 80 gives 0x180. Data that can't
// be read or isn't exactly four bytes long gives 0, which makes ListValue leave the text uncut.
uint32_t ListColumnFlags(const DBField& field) {
    unsigned char bytes[4] = {};
    unsigned long length = 0;
    if (!field.GetMemberData(KODBCFlags, bytes, length, sizeof bytes) || length != 4) return 0;
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}

// A column's text as the field's value: a timestamp shown as a date keeps its date, as a
// time its time. False for a null or empty column.
bool ListValue(const QXODBC::ODBCQuery& query, int16_t column, DBDataType type, uint32_t flags, const Locale& locale,
               DBData& value, unistring& text) {
    bool null = true;
    text = query.GetColumnUnistringData(column, &null);
    if (null || text.empty()) return false;
    // With either bit set the text is cut at its first space or T: 2024-03-05 14:30:00 gives
    // 2024-03-05 to a date field and 14:30:00 to the other types. Without a separator a date keeps
    // the whole text, while the others are left with nothing and return false. The cut text also
    // goes back to the caller, which compares it to find repeats.
    if (flags & 0x180) {
        size_t split = 0;
        while (split < text.size() && text[split] != ' ' && text[split] != 'T') ++split;
        text = type == kDBDate ? text.substr(0, split) : (split < text.size() ? text.substr(split + 1) : unistring());
        if (text.empty()) return false;
    }
    // Values come in the SQL forms: dates and times are taken as the locale writes them.
    unistring local;
    if ((type == kDBDate || type == kDBTime || type == kDBTimeStamp) &&
        QXODBC::SQLText::SqlDateTimeToText(text, type, locale, local))
        (void)value.SetAsText(local, locale, type);
    else
        (void)value.SetAsText(text, Locale(Locale::kSystem), type);
    return true;
}

}  // namespace

// Connects first and returns the connection's error, so OnLoadValueList is reached from here only
// after Connect has succeeded.
DBError DBOdbcSource::LoadValueList(const DBValueList& list, const DBFileUser& user, const HBSerialKey<5>& tempTable,
                                    const DBFieldSpec& first, const DBFieldSpec& second,
                                    const HBSerialKey<5>& sourceTable) {
    if (const DBError connected = Connect(); connected != 0) return connected;
    return OnLoadValueList(list, user, tempTable, first, second, sourceTable);
}

// Builds one select statement, runs it and copies the rows into tempTable. The list says which
// fields to select and how to sort them, while first and second name the fields of tempTable that
// receive the values.
DBError DBOdbcSource::OnLoadValueList(const DBValueList& list, const DBFileUser& user,
                                      const HBSerialKey<5>& tempTable, const DBFieldSpec& first,
                                      const DBFieldSpec& second, const HBSerialKey<5>& occurrence) {
    if (!mConnection) return kSourceUnusable;
    // Starts as the occurrence and becomes the base table's key when the alias has a proxy. The
    // table information and field definitions below are looked up by this key.
    HBSerialKey<5> table{std::in_place, 0};
    table = occurrence;
    const DBTableAlias alias(user, occurrence);
    if (const DBTableProxy* proxy = alias.GetTableProxy()) table = proxy->GetTableKey();
    SQLTableInfo* info = nullptr;
    if (const DBError error = GetSQLTableInfo(table, info); error != 0) return error;

    const DBFieldSpec& primary = list.GetPrimaryFieldSpec();
    const DBFieldSpec& secondary = list.GetSecondaryFieldSpec();
    const bool hasSecond = secondary.GetFieldKey() != KUnknown;
    // A second field of another table can't come from this single-table select, so it is left out
    // and the records get the first value alone. Sorting by the second also depends on this, since
    // ORDER BY 2 needs two selected columns.
    const bool selectSecond = hasSecond && secondary.GetTableKey() == primary.GetTableKey();
    const bool sortBySecond = selectSecond && (list.GetOptions() & DBValueList::kSortBySecond) != 0;
    // The fields' definitions are the base table's, whatever occurrence the list names.
    const DBField primaryField(user, DBFieldSpec(table, primary.GetFieldKey(), 1));
    std::unique_ptr<DBField> secondaryField;
    if (selectSecond) secondaryField = std::make_unique<DBField>(user, DBFieldSpec(table, secondary.GetFieldKey(), 1));

    const QXODBC::SQLText& text = info->GetText();
    const unistring primaryColumn = text.QuoteField(primaryField.GetMemberData(KSchemaName), false);
    unistring sql;
    sql.reserve(1024);
    // With both fields and sorting by the second, the statement reads: select distinct a,b FROM t
    // WHERE a IS NOT NULL ORDER BY 2, 1. Only the first column is tested for null; a row with a
    // null second value still gives a record.
    sql.AppendAscii("select distinct ");
    sql += primaryColumn;
    if (selectSecond) {
        sql.push_back(',');
        sql += text.QuoteField(secondaryField->GetMemberData(KSchemaName), false);
    }
    sql.AppendAscii(" FROM ");
    sql += info->BuildFullName();
    sql.AppendAscii(" WHERE ");
    sql += primaryColumn;
    sql.AppendAscii(" IS NOT NULL ");
    // The other column breaks ties, which settles which of several rows with an equal sort value
    // comes first and is kept by the loop.
    if (sortBySecond) {
        sql.AppendAscii("ORDER BY 2, 1");
    } else {
        sql.AppendAscii("ORDER BY 1");
        if (selectSecond) sql.AppendAscii(",2");
    }
    std::unique_ptr<QXODBC::ODBCQuery> query = mConnection->NewQuery(false);
    if (const DBError error = query->ExecuteDirect(sql, -1); error != 0) return error;

    DBRecordSetPtr rows;
    if (const DBError error = rows.Reset(user, tempTable); error != 0) return error;
    DBRecordCursor cursor(rows, DBRow::MakeKey(KBegin));
    const DBField firstField(user, first);
    std::unique_ptr<DBField> secondField;
    // This can be set even when no second column was selected; otherSet is then false and nothing
    // is written to it.
    if (hasSecond && second.GetFieldKey() != KUnknown) secondField = std::make_unique<DBField>(user, second);
    const uint32_t primaryFlags = ListColumnFlags(primaryField);
    const uint32_t secondaryFlags = secondaryField ? ListColumnFlags(*secondaryField) : 0;

    // Opened after the statement has run, so earlier errors return with no transaction open. One
    // transaction covers all the records, and an error halfway undoes those already created.
    DBTransaction transaction(true);
    DBError error = 0;
    // Tells the first row from a repeat. When sorting by the second field, its text can be empty
    // just as previous is at the start, and the row would otherwise be skipped.
    bool kept = false;
    unistring previous;
    while (error == 0 && query->NextRow()) {
        DBData value, other;
        unistring valueText, otherText;
        if (!ListValue(*query, 0, primaryField.GetDataType(), primaryFlags, user.GetLocale(), value, valueText)) continue;
        const bool otherSet = selectSecond && ListValue(*query, 1, secondaryField->GetDataType(), secondaryFlags,
                                                        user.GetLocale(), other, otherText);
        // Rows repeating the value the list is sorted by give it once, with the first
        // value beside it.
        const unistring& compared = sortBySecond ? otherText : valueText;
        // The server's distinct works on the pair, so Red,1 and Red,2 both arrive; sorted by the
        // first field, only Red,1 is kept. Two timestamps of one day also arrive separately and
        // become equal once cut to the date. Only the last kept row is compared, so repeats must
        // arrive side by side.
        if (kept && compared == previous) continue;
        kept = true;
        previous = compared;
        if ((error = cursor.Create(transaction, nullptr, false)) != 0) break;
        if ((error = cursor.PutData(transaction, value, first, firstField, nullptr, false)) != 0) break;
        if (secondField && otherSet) error = cursor.PutData(transaction, other, second, *secondField, nullptr, false);
    }
    if (error == 0) (void)transaction.Commit(nullptr, false, false);
    else transaction.Abort();
    return error;
}

}  // namespace Quarn
