/*
 * Runs a guest's SQL statement or catalog query on a connection the host holds for it, and brings
 * columns, parameters and rows back as a small tree. The guest stores a QueryRequest with
 * WriteQueryRequest and hands its node to Call; the host stages the upload, and PerformAfterUpload
 * runs the request and lets WriteBatch fill the same node with the result. The guest then takes
 * the result apart with the ReadBatch functions. The outcome travels beside the tree, as mCode and
 * mText in the reply's addition. Each writer has a reader that must follow it field by field,
 * since the records carry no field names.
 */
#include "DBEngine/ODBC/RCODBCQuery.h"

#include <algorithm>
#include <memory>

#include "DBEngine/ODBC/QXODBC.h"
#include "DBEngine/ODBC/RCODBCConnect.h"
#include "DBEngine/Sessions/NetHostSession.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Streams/HBCharStreams.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/ErrorString.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/SCSUCompress.h"
#include "Support/Text/SCSUExpand.h"

namespace Quarn {

namespace {

// Besides an id the caller does not hold, this answers a missing staged node, a request that
// cannot be read and an unknown operation.
constexpr int kNotHeld = 5;
constexpr int kRefused = 9;
// Given when the statement ran but its result could not be stored in the node.
constexpr int kNoStatement = 1407;
// What one request record may stage on the host: a statement and its values, no more.
constexpr uint64_t kMaxRequestBytes = 1u << 20;
// The most of a reply kept for the error text; a longer text goes cut to what room is left.
constexpr uint32_t kMaxTextBytes = 4096;

void PutString(HBCharOStream& out, const unistring& text) {
    SCSUCompressFromUnicharString compress(text.data(), uint32_t(text.size()));
    out.Put(compress);
}

bool GetString(HBCharIStream& in, unistring& text) {
    text.clear();
    SCSUExpandToUnistring expand(text);
    in.Get(expand);
    return !in.fail();
}

// A row limit as the request's text gives it: -1 for none or for text that is no number.
long RowLimit(const unistring& text) {
    // Examples: "250" gives 250, "12a" gives -1, and "-5" gives -5, for which WriteBatch fetches
    // no rows at all, while -1 means every row.
    if (text.empty()) return -1;
    long value = 0;
    size_t at = text[0] == '-' ? 1 : 0;
    if (at == text.size()) return -1;
    for (; at < text.size(); ++at) {
        // The size test comes before the multiplication, so value is at most 100000000 there and
        // the result at most 1000000009, which fits a 32-bit long.
        if (text[at] < '0' || text[at] > '9' || value > 100000000) return -1;
        value = value * 10 + (text[at] - '0');
    }
    return text[0] == '-' ? -value : value;
}

}  // namespace

namespace QXODBC {

bool WriteQueryRequest(const HBPosition& node, const QueryRequest& request) {
    HBCharOStream out(node, KBegin);
    out.PutSwapped(request.mRemoteId);
    out.PutSwapped(request.mOperation);
    for (const unistring& text : request.mTexts) PutString(out, text);
    for (uint16_t value : request.mValues) out.PutSwapped(value);
    // The parameters carry no count and must stay last: the reader takes whatever follows the
    // fixed fields as parameters.
    for (const unistring& parameter : request.mParameters) PutString(out, parameter);
    return out.Flush() && out.good();
}

bool ReadQueryRequest(const HBPosition& node, QueryRequest& request) {
    // Clears what an earlier read left, as the parameters below are appended.
    request = QueryRequest();
    HBCharIStream in(node, KBegin);
    if (in.Kind() == HBCharIStreamBuffer::kAbsent) return false;
    in.GetSwapped(request.mRemoteId);
    in.GetSwapped(request.mOperation);
    for (unistring& text : request.mTexts)
        if (!GetString(in, text)) return false;
    for (uint16_t& value : request.mValues) in.GetSwapped(value);
    if (in.fail()) return false;
    // Parameter values to the record's end.
    while (in.peek() != std::char_traits<char>::eof()) {
        unistring parameter;
        if (!GetString(in, parameter)) return false;
        request.mParameters.push_back(std::move(parameter));
    }
    return true;
}

namespace {

// Parameter p's schema record lives under this serial key of the schema node.
constexpr uint64_t kParameterKeys = 20000;

bool WriteColumn(HBPosition& schema, uint64_t key, const BatchColumn& c, bool withValue) {
    HBCharOStream out(schema, HBSerialKey<5>(key));
    PutString(out, c.mName);
    out.PutSwapped(c.mSQLType);
    out.PutSwapped(c.mWidth);
    out.PutSwapped(c.mScale);
    out.PutSwapped(c.mFlags);
    // The mark is inverted: 0 says that a default follows, 1 that there is none. The value mark
    // below works the same way.
    out.PutSwapped(uint8_t(c.mHasDefault ? 0 : 1));
    if (c.mHasDefault) PutString(out, c.mDefault);
    if ((c.mFlags & BatchColumn::kParameter) != 0) {
        // The value mark is written for every parameter, even when the value is held back, because
        // ReadColumn expects it whenever the kParameter flag is set.
        const bool value = withValue && c.mHasValue;
        out.PutSwapped(uint8_t(value ? 0 : 1));
        if (value) PutString(out, c.mValue);
    }
    return out.Flush() && out.good();
}

// False for an absent or damaged record.
bool ReadColumn(const HBPosition& schema, uint64_t key, BatchColumn& column) {
    HBCharIStream in(schema, HBSerialKey<5>(key));
    // An absent record is how the callers find the end of a series, so it gives the same false as
    // a damaged one.
    if (in.Kind() == HBCharIStreamBuffer::kAbsent) return false;
    uint8_t noDefault = 1;
    if (!GetString(in, column.mName)) return false;
    in.GetSwapped(column.mSQLType);
    in.GetSwapped(column.mWidth);
    in.GetSwapped(column.mScale);
    in.GetSwapped(column.mFlags);
    in.GetSwapped(noDefault);
    if (in.fail()) return false;
    if (noDefault == 0) {
        if (!GetString(in, column.mDefault)) return false;
        column.mHasDefault = true;
    }
    // A parameter's value travels after its description.
    if ((column.mFlags & BatchColumn::kParameter) != 0) {
        uint8_t noValue = 1;
        in.GetSwapped(noValue);
        if (in.fail()) return false;
        if (noValue == 0) {
            if (!GetString(in, column.mValue)) return false;
            column.mHasValue = true;
        }
    }
    return true;
}

// The number of entries below the schema node: a bound on the records to look for.
size_t CountEntries(HBPosition& schema) {
    schema.GetBegin();
    HBKey<255> key{std::in_place, 0};
    NullBlobProxy nothing;
    size_t entries = 0;
    while (schema.GetNext(key, nothing) != HBPosition::kNoEntry) ++entries;
    return entries;
}

}  // namespace

// The node ends up with the schema below KBegin and the rows under serial keys from 1. False means
// that storing failed; an error the driver reports while finishing goes to finished instead, which
// is set only if everything before it was stored.
bool WriteBatch(HBPosition& node, ODBCQuery& query, long maxRows, size_t inputCount, DBError* finished) {
    HBPosition schema;
    bool written = schema.PutAnchor(node, KBegin);
    if (written) {
        const unsigned char header[4] = {};
        written = schema.Put(KBegin, header, sizeof header);
    }
    const int16_t columns = std::max<int16_t>(query.GetColumnCount(), 0);
    const BatchColumn none;
    for (int16_t column = 0; written && column < columns; ++column) {
        const BatchColumn* described = query.GetColumnDescription(column);
        // A column without a description still gets a record, because ReadBatchColumns stops at
        // the first gap and would lose the columns after it.
        written = WriteColumn(schema, uint64_t(column) + 1, described ? *described : none, false);
    }
    auto writeParameters = [&] {
        // Runs twice, before and after the rows, and asks the query for its parameters each time
        // so that the second pass stores the late output values. Values of the first inputCount
        // parameters are not sent back: with an inputCount of 2 and three parameters, only the one
        // at index 2, under key 20003, can carry a value.
        const std::vector<BatchColumn>& parameters = query.GetParameters();
        for (size_t p = 0; written && p < parameters.size(); ++p)
            written = WriteColumn(schema, kParameterKeys + p + 1, parameters[p], p >= inputCount);
        // Lets the schema go even after a failed write, so the second pass has to fetch the anchor
        // again.
        schema.Disassociate();
    };
    writeParameters();
    uint64_t row = 1;
    // The limit is tested before NextRow, so no row beyond it is fetched: with maxRows 2, left
    // runs 2, 1, 0 and the loop ends before a third fetch. A statement without columns is never
    // asked for a row.
    for (long left = maxRows; written && columns > 0 && (maxRows == -1 || left > 0) && query.NextRow(); --left, ++row) {
        HBCharOStream out(node, HBSerialKey<5>(row));
        for (int16_t column = 0; column < columns; ++column) {
            bool null = true;
            const unistring value = query.GetColumnUnistringData(column, &null);
            // The mark keeps a null apart from an empty string, which is written as mark 0 and an
            // empty text.
            out.PutSwapped(uint8_t(null ? 1 : 0));
            if (!null) PutString(out, value);
        }
        written = out.Flush() && out.good();
    }
    // Output values a driver gives only after its result sets: the parameter records
    // written again after the rows.
    if (written) {
        // Must follow the row loop, as the rows are read from the results that this call finishes.
        const DBError error = query.FinishResults();
        if (finished) *finished = error;
        written = schema.GetAnchor(node, KBegin);
        writeParameters();
    }
    return written;
}

void ReadBatchColumns(const HBPosition& node, std::vector<BatchColumn>& columns) {
    columns.clear();
    HBPosition schema;
    if (!schema.GetAnchor(node, KBegin)) return;
    const size_t entries = CountEntries(schema);
    // The count covers columns and parameters together, so it only bounds the loop. With 3 columns
    // and 2 parameters it is at least 5, yet the loop ends at p = 4, where no record exists.
    for (uint64_t p = 1; p <= entries; ++p) {
        BatchColumn column;
        if (!ReadColumn(schema, p, column) || (column.mFlags & BatchColumn::kParameter) != 0) break;
        columns.push_back(std::move(column));
    }
    schema.Disassociate();
}

void ReadBatchParameters(const HBPosition& node, std::vector<BatchColumn>& parameters) {
    parameters.clear();
    HBPosition schema;
    if (!schema.GetAnchor(node, KBegin)) return;
    const size_t entries = CountEntries(schema);
    for (uint64_t p = 1; p <= entries; ++p) {
        BatchColumn parameter;
        // Parameters form a series of their own from key 20001, so they are found without knowing
        // how many columns there are.
        if (!ReadColumn(schema, kParameterKeys + p, parameter) || (parameter.mFlags & BatchColumn::kParameter) == 0)
            break;
        parameters.push_back(std::move(parameter));
    }
    schema.Disassociate();
}

// Rows count from 1, as WriteBatch numbers them, and columns must be the number the batch was
// written with. False means no such row or a damaged one; in the latter case the vectors may
// already hold the first columns.
bool ReadBatchRow(const HBPosition& node, uint32_t row, size_t columns, std::vector<unistring>& values,
                  std::vector<bool>& nulls) {
    values.clear();
    nulls.clear();
    if (columns == 0) return false;
    HBCharIStream in(node, HBSerialKey<5>(row));
    if (in.Kind() == HBCharIStreamBuffer::kAbsent) return false;
    for (size_t column = 0; column < columns; ++column) {
        uint8_t mark = 1;
        in.GetSwapped(mark);
        if (in.fail()) return false;
        unistring value;
        if (mark == 0 && !GetString(in, value)) return false;
        // A null also adds an empty text, so values and nulls stay the same length and share one
        // index.
        values.push_back(std::move(value));
        nulls.push_back(mark != 0);
    }
    return true;
}

}  // namespace QXODBC

RCTransaction* RCODBCQuery::CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                             uint32_t length) {
    return new RCODBCQuery(connection, capacity, buffer, length);
}

DBError RCODBCQuery::Call(const HBPosition& upload, HBPosition& result) {
    const HBKey<255> whole{std::in_place, 0};
    const bool transferred = RCUploadDownload::Call(upload.mLocalId, whole, result.mLocalId, whole);
    // Without a code from the host nothing is known of the statement, so the link is blamed. A
    // failed transfer with code 0 is treated alike, but a code other than 0 is the host's own
    // answer and goes to the caller.
    if (!mCodeReceived) return kConnectionDown;
    if (!transferred && mCode == 0) return kConnectionDown;
    DBError error = mCode;
    if (mCode == QXODBC::ODBCConnection::kDataSourceError) error.Set(ErrorString(mCode, mText));
    return error;
}

bool RCODBCQuery::CallPopAddition() {
    int16_t code = 0;
    unistring text;
    // The reverse of the order in PerformPushAddition, which pushes the text first and the code
    // last.
    if (Pop(code) != 0 || Pop(text) != 0) return false;
    // Every reply of a transfer carries the code; the one that tells of a failure holds.
    if (!mCodeReceived || mCode == 0) {
        // Replies with the codes 0, 1407 and 0 leave 1407: the second replaces the 0, and the
        // third no longer gets in.
        mCode = code;
        mText = text;
    }
    mCodeReceived = true;
    return true;
}

RCTransfer* RCODBCQuery::PerformBeforeUpload(bool& done) {
    // Nothing can run yet: the statement is in the upload, which PerformAfterUpload receives.
    done = false;
    return MakeStagedTransfer();
}

bool RCODBCQuery::PerformAfterUpload(RCTransfer& transfer) {
    HBPosition node;
    if (!GetPerformPosition(transfer, node)) {
        // Failures are reported through mCode while the method still returns true, here as well as
        // after Perform.
        mCode = kNotHeld;
        return true;
    }
    const DBError error = Perform(node);
    node.Disassociate();
    mCode = int16_t(error.Code());
    mText = error == DBError(QXODBC::ODBCConnection::kDataSourceError) ? ErrorString(error).mString : unistring();
    return true;
}

DBError RCODBCQuery::Perform(HBPosition& node) {
    QXODBC::QueryRequest request;
    // Read and then deleted before the query runs, because WriteBatch puts the schema under the
    // same KBegin key.
    const bool read = QXODBC::ReadQueryRequest(node, request);
    (void)node.Delete(KBegin);
    if (!read) return kNotHeld;
    if (!NetHostSession::IsCallerLoggedIn(*this)) return kRefused;
    // Held while the call runs, whatever a command or the upkeep does to the id meanwhile.
    std::shared_ptr<QXODBC::ODBCConnection> connection =
        QXODBC::FindHostedConnection(request.mRemoteId, &mConnection, mSessionID);
    if (!connection) return kNotHeld;
    // Declared after connection, so it is destroyed first and never outlives the connection it
    // runs on.
    std::unique_ptr<QXODBC::ODBCQuery> query = connection->NewQuery(false);
    // What a slot means depends on the operation: t[1] is the row limit for kExecute but a query
    // argument for the catalog calls, and mValues[1] is the parameter count for
    // kPrepareAndExecute.
    const unistring* t = request.mTexts;
    long limit = -1;
    size_t inputs = 0;
    DBError error;
    switch (request.mOperation) {
    case QXODBC::QueryRequest::kExecute:
        error = query->ExecuteDirect(t[0], -1);
        limit = RowLimit(t[1]);
        break;
    case QXODBC::QueryRequest::kStatistics:
        error = query->Statistics(t[0], t[1], t[2], request.mValues[1], request.mValues[2]);
        break;
    case QXODBC::QueryRequest::kPrimaryKeys: error = query->PrimaryKeys(t[0], t[1], t[2]); break;
    case QXODBC::QueryRequest::kTables: error = query->Tables(t[0], t[1], t[2], t[3]); break;
    case QXODBC::QueryRequest::kSpecialColumns:
        error = query->SpecialColumns(int16_t(request.mValues[0]), t[0], t[1], t[2], request.mValues[1],
                                      request.mValues[2]);
        break;
    case QXODBC::QueryRequest::kColumns: error = query->Columns(t[0], t[1], t[2], t[3]); break;
    case QXODBC::QueryRequest::kColumnInfo: error = query->ColumnInfoOnly(t[0], t[1], t[2]); break;
    case QXODBC::QueryRequest::kPrepareAndExecute: {
        // As many values as the request counts: cut, or padded with empty ones.
        request.mParameters.resize(request.mValues[1]);
        // Taken after the resize, so it matches what is handed to the driver. A request that
        // counts 2 but brings 3 values gives 2 here, and WriteBatch returns values only from index
        // 2 on.
        inputs = request.mParameters.size();
        error = query->PrepareAndExecute(t[0], request.mParameters);
        break;
    }
    default: error = kNotHeld; break;
    }
    DBError finished;
    if (error == 0 && !QXODBC::WriteBatch(node, *query, limit, inputs, &finished)) error = kNoStatement;
    // A failure in a later result set fails the statement.
    if (error == 0) error = finished;
    return error;
}

uint64_t RCODBCQuery::MaxUploadBytes() const { return kMaxRequestBytes; }

uint32_t RCODBCQuery::DownloadAdditionBytes() const {
    uint32_t text = 0;
    if (!mText.empty()) {
        SCSUCompressFromUnicharString compress(mText.data(), uint32_t(mText.size()));
        char scratch[512];
        // Compresses the text only to measure it and discards the output, stopping once the cap is
        // reached. A text of 9000 compressed bytes thus counts as 4096 and gives 4102 in all, an
        // empty one gives 6.
        for (bool more = true; more && text < kMaxTextBytes && !compress.HasError();) {
            size_t produced = 0;
            more = compress.NextBytes(scratch, sizeof scratch, produced);
            text += uint32_t(produced);
        }
    }
    return 4 + std::min(text, kMaxTextBytes) + 2;
}

Error RCODBCQuery::PerformPushAddition() {
    // The code always goes: the text is cut to leave room for it.
    if (Error e = PushCut(mText, uint32_t(mText.size()), 2); e != 0) return e;
    return Push(mCode);
}

}  // namespace Quarn
