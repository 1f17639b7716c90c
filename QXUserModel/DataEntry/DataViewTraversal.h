#pragma once
// The walk over the records of a range of a row set and, within each record, over the
// fields a layout shows in reading order (top edge, then left edge), the rows of portals
// on lines of their own, calling a hook at every step. Copying records is the walk that
// writes tab-separated text.

#include "DBEngine/Values/DBError.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXLayout/Objects/ObjectIndexList.h"
#include "Support/Runtime/RefCountedObj.h"

namespace Quarn {

class DBCursor;
class DBData;
class DBFieldSpec;
class DBFileUser;
class DBRowSet;
using DBRowSetPtr = RefCountedObjPtr<DBRowSet>;
class LayoutObject;
class QXLayout;
class QXWindowModel;
class Text;

class DataViewTraversal {
public:
    // Rows are 1-based offsets of the row set, referenced, not copied.
    DataViewTraversal(QXWindowModel& window, const QXLayout& layout, const DBRowSetPtr& rowSet,
                      const long long& firstRow, const long long& lastRow, short taskId);
    DataViewTraversal(const DataViewTraversal&) = delete;
    DataViewTraversal& operator=(const DataViewTraversal&) = delete;
    virtual ~DataViewTraversal();

    // The layout's field objects in reading order, then PreProcess.
    DBError Initialize();
    // Walks the range; the first hook error ends it and is answered.
    DBError Process();

    virtual DBError PreProcess() { return 0; }
    virtual DBError StartOfRecord() { return 0; }
    virtual DBError StartOfField() { return 0; }
    virtual DBError ProcessField(const LayoutObjectListIter&, const LayoutObject&, const DBFieldSpec&,
                                 const DBCursor&, DBData&) {
        return 0;
    }
    virtual DBError EndOfField() { return 0; }
    virtual DBError NextRecord() { return 0; }
    virtual DBError PostProcess() { return 0; }

protected:
    QXWindowModel& mWindow;
    const DBFileUser* mFileUser;
    LayoutObjectListIter mObjectListIter;
    const QXLayout& mLayout;
    const DBRowSetPtr& mRowSet;
    const long long& mFirstRow;
    const long long& mLastRow;
    // The objects that give the fields, in walk order.
    ObjectIndexList mFieldList;
    DBError mError = 0;
    short mTaskId;
};

// Copies records as text: cells joined by tabs, lines by carriage returns.
class CopyRecordTraversal : public DataViewTraversal {
public:
    CopyRecordTraversal(QXWindowModel& window, const QXLayout& layout, const DBRowSetPtr& rowSet,
                        const long long& firstRow, const long long& lastRow, Text& output);
    DBError ProcessField(const LayoutObjectListIter& objects, const LayoutObject& object, const DBFieldSpec& spec,
                         const DBCursor& cursor, DBData& value) override;
    DBError EndOfField() override;
    DBError NextRecord() override;

private:
    Text& mOutputText;
};

}  // namespace Quarn
