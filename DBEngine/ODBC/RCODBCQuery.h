#pragma once
// Code 303 "ODBC Query": one statement or catalog call on a guest's connection on the
// host, and all its result rows in one exchange. The request record goes up as the
// transfer's upload (under KBegin of a private node); the host runs the operation on the
// connection the id names and sends back the batch tree:
//   KBegin/KBegin          header record: 4 bytes
//   KBegin/serial p        result column p (from 1): name, SQL type (2), width (4),
//                          scale (2), flags (4), default marker (1: none)
//   serial 1, 2, ...       rows: per column a null mark (1 byte) and, when 0, the value
//                          as a string
// The reply's addition is the error text (the driver's message for 1408) and the code.
//
// The host serves an id only to the link and session that opened it (5 otherwise), and
// only while that session is logged in (9 otherwise). What a guest reads of a batch is
// bounded by the bytes that came back: a damaged column description ends the columns, a
// damaged row ends the rows.
#include <cstdint>
#include <vector>

#include "DBEngine/Values/DBError.h"
#include "HBAM/Remote/RCUploadDownload.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class HBPosition;

namespace QXODBC {

class ODBCQuery;

// What a request asks: the operation (2 a statement, 3 to 7 the catalog calls) and its
// arguments.
struct QueryRequest {
    enum Operation : int16_t {
        kColumnInfo = 1,
        kExecute = 2,
        kStatistics = 3,
        kPrimaryKeys = 4,
        kTables = 5,
        kSpecialColumns = 6,
        kColumns = 7,
        kPrepareAndExecute = 8,
    };
    uint32_t mRemoteId = 0;
    int16_t mOperation = 0;
    unistring mTexts[4];
    uint16_t mValues[3] = {};
    std::vector<unistring> mParameters;
};

// A result column as the batch describes it.
struct BatchColumn {
    enum Flag : uint32_t {
        kNullable = 1,
        kAutoUnique = 2,
        kUnicode = 4,
        kParameter = 8,
        kSecondPrecision = 16,
        kGUID = 32,
        kDatetimeOffset = 64,
        kDatetime2 = 128,
    };
    unistring mName;
    int16_t mSQLType = 0;
    uint32_t mWidth = 0;
    int16_t mScale = 0;
    uint32_t mFlags = 0;
    bool mHasDefault = false;
    unistring mDefault;
    // A parameter's value (output parameters only).
    bool mHasValue = false;
    unistring mValue;
};

bool WriteQueryRequest(const HBPosition& node, const QueryRequest& request);
// False when the record is short or damaged.
bool ReadQueryRequest(const HBPosition& node, QueryRequest& request);
// Writes the query's result (at most maxRows rows, -1 for all) as a batch tree below node;
// the parameters after the first inputCount carry their values, as read after the
// statement's remaining result sets were run (FinishResults; its error into finished).
bool WriteBatch(HBPosition& node, ODBCQuery& query, long maxRows, size_t inputCount = 0,
                DBError* finished = nullptr);
// The result columns of a batch tree (the row keys follow from 1), and its parameters.
void ReadBatchColumns(const HBPosition& node, std::vector<BatchColumn>& columns);
void ReadBatchParameters(const HBPosition& node, std::vector<BatchColumn>& parameters);
// Row row (from 1) of a batch tree; false at its end or at a damaged row.
bool ReadBatchRow(const HBPosition& node, uint32_t row, size_t columns, std::vector<unistring>& values,
                  std::vector<bool>& nulls);

}  // namespace QXODBC

class RCODBCQuery : public RCUploadDownload {
public:
    static constexpr int16_t kOpCode = 303;
    static constexpr uint32_t kCapacity = 16216;
    static constexpr const char* kName = "ODBC Query";

    explicit RCODBCQuery(RCConnection& connection, uint32_t capacity = kCapacity, void* buffer = nullptr,
                         uint32_t length = 0)
        : RCUploadDownload(kOpCode, connection, capacity, buffer, length) {}
    static RCTransaction* CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                           uint32_t length);

    // Sends the request record written under KBegin of the upload node and receives the
    // host's batch tree into result: the host's code (1408 with the driver's text), 20603
    // when the exchange failed.
    DBError Call(const HBPosition& upload, HBPosition& result);

protected:
    bool CallPopAddition() override;
    RCTransfer* PerformBeforeUpload(bool& done) override;
    bool PerformAfterUpload(RCTransfer& transfer) override;
    bool DownloadsAfterUpload() const override { return true; }
    uint64_t MaxUploadBytes() const override;
    Error PerformPushAddition() override;
    // The text's length and its bytes (a driver's message, cut where longer), then the code:
    // kept free in every reply, so that a reply whose chunk fills it still carries both.
    uint32_t DownloadAdditionBytes() const override;

private:
    DBError Perform(HBPosition& node);

    int16_t mCode = 0;
    bool mCodeReceived = false;
    unistring mText;
};

}  // namespace Quarn
