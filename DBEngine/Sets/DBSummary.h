#pragma once
// Summary fields: values computed over the records of a row set at a level of its sort
// order (0 the whole set, 1 to n the groups of the first n sort entries that hold the
// cursor's record, 65535 the record itself), and the automatic sums of ordinary fields that
// the aggregate functions of calculations ask for. Values are cached in the set's storage
// below KSummary, as numbers in their stored form, until a flush drops them:
//
//   KBegin/f            the whole set's value (a fraction's: the whole set's total)
//   g/f                 a group's value (a fraction's: the group's total)
//   KEnd/f/o            a running value at the record of offset o
//   g/f/o               a running value restarted at each break group
//   KAutoSummary/a/x    the automatic sums of field a (KSum, KCount, KMin, KMax)
//
// f is the summary field's id (the field-repetition key when each repetition summarizes its
// own), g a group path of the set's sort tree. A stored not-a-number marks a computation
// that did not finish: operation 1 computes it again, operations 2 and 3 show it.
//
// SummaryCompute (DBSummaryCompute.cpp) is the worker one request makes.

#include <cstdint>

#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"

namespace Quarn {

class DBData;
class DBFieldSpec;
class DBRecordCursor;
class DBRowSet;
class FixPt;
class HBPosition;

class DBSummary {
public:
    enum SumOp : uint8_t {
        kSumOpDefault = 0,      // the session's default operation
        kSumOpCompute = 1,      // a cached value unless it is not-a-number, else computed
        kSumOpWhenAllowed = 2,  // any cached value; computed only while the session allows it
        kSumOpCachedOnly = 3,   // any cached value; only a fraction of total with its node computes
    };
    // The level that stands for the cursor's record.
    static constexpr unsigned short kRecordLevel = 0xFFFF;
    // The user stopped the computation, or it could not finish.
    static constexpr int kNotFinished = 1;
    // A division by zero: weights summing to 0, the sample deviation of one value, a
    // fraction of a zero total.
    static constexpr int kDivideByZero = 15;
    // An automatic sum of a kind that has none.
    static constexpr int kNoSuchSum = -1;
    // Summaries of summaries nested deeper than the stack allows (a damaged definition that
    // summarizes itself through others).
    static constexpr int kTooDeep = 7;
    static constexpr int kMostNesting = 16;

    // The summary field's value for the cursor's record at a level. spec is the summary
    // field as asked for (occurrence, field, repetition). A request that may not compute
    // and finds nothing cached answers 0 and leaves data as it was.
    static DBError GetData(DBData& data, const DBRecordCursor& cursor, const DBFieldSpec& spec,
                           const DBField& field, unsigned short level, SumOp op);
    // The total, count (kinds 3 and 8), minimum or maximum of an ordinary field over the
    // cursor's set; found tells whether any non-empty value was met.
    static DBError GetAutoSummedData(DBData& data, const DBRecordCursor& cursor, const DBFieldSpec& spec,
                                     const DBField& field, DBField::SummaryDef::SummaryType type, bool& found);

    // ---- flushing; each works below the set's KSummary node ----
    // Drops every cached value and clears the set's stale flag.
    static void FlushAll(const DBRowSet& set);
    // Drops every value but the whole-set ones (after a re-sort or a cleared order); the
    // whole cache when the set is stale or the table summarizes summaries.
    static void FlushSubSummaries(const DBRowSet& set);
    // After one record was placed in or taken from the sort tree at treePos: drops the
    // values of the bin path's groups, from the deepest up through the tree's parent links,
    // and every running value.
    static void FlushSubSummaries(const DBRowSet& set, HBPosition& treePos, const HBAbstractKey& binPath);
    // Drops one summary field's values.
    static void Flush(const DBRowSet& set, const HBSerialKey<5>& field);
    // Drops every running value (after the groups were reordered by summary values).
    static void FlushRunning(const DBRowSet& set);
    // Deletes the field's child of the position, with its repetitions' children.
    static void DeleteField(HBPosition& position, const HBSerialKey<5>& field);

    // ---- the stored form of a cached value ----
    // The number in its stored form at key below the position; false (number unchanged)
    // when nothing is there or the bytes are no whole stored number.
    static bool ReadNumber(HBPosition& position, const HBAbstractKey& key, FixPt& number);
    static bool WriteNumber(HBPosition& position, const HBAbstractKey& key, const FixPt& number);
    // The same over raw bytes: the stored form must fill them exactly.
    static bool ReadNumber(const uint8_t* bytes, uint32_t size, FixPt& number);
};

}  // namespace Quarn
