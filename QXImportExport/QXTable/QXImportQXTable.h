#pragma once
// Records of one table occurrence of another database file, or of a file the session has
// open already: the occurrence the profile names (or a suitable one), its fields as the
// columns, and its records through a record cursor: the found set of the source file's
// window for the occurrence when it has one, else all records of the table. Each cell is
// read as the source file itself shows it, calculations and repetitions included.

#include <memory>
#include <vector>

#include "DBEngine/Fields/DBFieldSpec.h"
#include "QXImportExport/Translators/QXImportTranslator.h"
#include "Support/Runtime/RefCountedObj.h"

namespace Quarn {

class DBField;
class DBFileUser;
class DBRecordCursor;
class QXDatabaseProfile;

class QXImportQXTable : public QXImportTranslator {
public:
    // The source file's privilege set does not allow exporting.
    static constexpr int kNoExportAccess = 714;
    static constexpr int kFileDamaged = 816;

    explicit QXImportQXTable(QXTranslationProfile* profile);
    ~QXImportQXTable() override;

    bool OpenTranslator(UniversalPath& path) override;
    bool RestartFile(bool loadNames) override;
    void RestartData() override;
    bool GetNextRecord() override;
    bool GetNextField(DBData* data) override;
    bool GetNextRepetition(DBData* data) override;
    bool GetData(DBData& data, long column, short repetition) override;
    // Nothing to cache: any cell of the current record is read at any time.
    void CacheRecord(const DBFileUser&, HBPosition&, DBData&, const std::vector<long>&) override {}
    DBDataType GetColumnDataType(unsigned long column) const override;
    int16_t GetRepetitionCount(unsigned long column) const override;
    void GetDataSourceName(unistring& name) const override;
    void CloseTranslator() override;
    QuadChar GetFileType() const override { return QXTranslationData::FTQXDsr; }

    // The source file and the occurrence settled on (KUnknown before RestartFile).
    const DBFileUser* GetSourceFileUser() const { return mFileUser.Get(); }
    const HBSerialKey<5>& GetSourceTableKey() const { return mCellSpec.GetTableKey(); }
    bool SourceFileWasOpen() const { return mFileWasOpen; }

private:
    // The cell of the current record; the value is emptied first, so that a cell that
    // cannot be read is delivered empty.
    DBError GetCellData(DBData& data, long column, short repetition);
    QXDatabaseProfile* DatabaseProfile() const;
    void DropCursor();

    RefCountedObjPtr<DBFileUser> mFileUser;
    bool mFileWasOpen = false;
    std::unique_ptr<DBRecordCursor> mCursor;
    std::vector<std::unique_ptr<DBField>> mFields;
    DBFieldSpec mCellSpec;
    UniversalPath mPath;
};

}  // namespace Quarn
