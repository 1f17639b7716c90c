#pragma once
// Makes a record just created in a portal belong to the portal's parent record: the match
// values of each relationship on the way are copied between the records (towards the parent
// where its match field is empty, else from it), and where the portal reaches its table
// through other occurrences an intermediate record is taken, or created when the way
// allows it. Every record created and every value written goes into the caller's
// transaction. One creator serves one cascade, on the stack.

#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"

namespace Quarn {

class DBRecordCursor;
class DBRelatedSetPtr;
class DBRelationshipGraph;
class DBTransaction;
class InteractiveErrorHandler;

class CascadeCreator {
public:
    // Errors of the cascade.
    enum : int {
        kCannotLink = 415,    // a match value that cannot be read, an intermediate record that may not be made
        kJoinValueEmpty = 510,  // a match value needed to join the records is empty or cannot be written
    };

    // A relationship of a file's graph.
    struct Relation {
        const DBRelationshipGraph* mGraph = nullptr;
        HBSerialKey<5> mKey{std::in_place, 0};
    };

    // sourceCursor: the parent record, the cursor the portal's related set was made from.
    CascadeCreator(DBTransaction& transaction, const DBRecordCursor* sourceCursor, InteractiveErrorHandler* handler,
                   bool targetHadValue);
    CascadeCreator(const CascadeCreator&) = delete;
    CascadeCreator& operator=(const CascadeCreator&) = delete;

    // Links the new record, standing in its related set, to the parent record.
    DBError DoCascade(const DBRecordCursor& newRecord, DBRelatedSetPtr& relatedSet);
    // Copies match values of the relationship from the source record into the empty match
    // fields of the target record; side is the side of the source. Creates the target
    // record (once, when mayCreate) when mustCreate, or when a value cannot be copied into
    // a target that already holds another one (never for the parent record itself).
    DBError PullMatchValues(DBRecordCursor& target, const DBRecordCursor& source, const Relation& relation, bool side,
                            bool mayCreate, bool mustCreate, bool& created);
    // Fills the empty match fields of the other record (on side) from the filled record.
    DBError PushMatchValues(const DBRecordCursor& filled, const DBRecordCursor& other, const Relation& relation,
                            bool side);

private:
    DBError Cascade(const DBRecordCursor& newRecord, DBRelatedSetPtr& relatedSet, unsigned depth);

    DBTransaction& mTransaction;
    const DBRecordCursor* mSourceCursor;
    // The caller's handler; the cascade's own match-value writes run without one.
    [[maybe_unused]] InteractiveErrorHandler* mErrorHandler;
    bool mTargetHadValue;
    // The deepest a chain may go: one step per occurrence of the graph, so that a graph
    // that leads round in a circle ends. 0 until the first step reads the graph.
    unsigned mMaxDepth = 0;
};

}  // namespace Quarn
