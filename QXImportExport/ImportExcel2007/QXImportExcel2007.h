#pragma once
// The import translator of zipped-XML workbooks: opens the package through its cursor
// holder, chooses the worksheet or named range (the saved choice, or the user's), bridges
// the import's task to the readers' cancellation checks and reports engine error codes.
#include <memory>
#include <vector>

#include "OOXML/OOXMLParsing/OOXMLParser.h"
#include "QXImportExport/ImportExcel2007/Excel2007FileParser.h"
#include "QXImportExport/Translators/QXImportTranslator.h"

namespace Quarn {

class QXExcel2007Profile;
class Task;

class QXImportExcel2007 : public QXImportTranslator {
public:
    // A choice of data source.
    struct Selection {
        int16_t index = -1;  // of the worksheet or named range; -1 for none
        int32_t kind = 2;    // 0 worksheet, 1 named range, 2 declined, 3 saved choice lost, 4 none saved
        int16_t code = 0;    // as the profile stores it: 1-based, 0x1000 for a named range
    };

    // Asks the import's task whether to go on, without moving its progress.
    class PreImportCallback : public OOXMLParseActivityMonitor {
    public:
        explicit PreImportCallback(Task* task) : mTask(task) {}
        bool Continue() override;
        bool HasCanceled() override { return mCanceled; }

        Task* mTask;
        bool mCanceled = false;
    };

    explicit QXImportExcel2007(QXTranslationProfile* profile);
    ~QXImportExcel2007() override;

    void CloseTranslator() override;
    bool EditOptions(std::vector<UniversalPath>& paths, const DBFileUser& fileUser) override;
    QuadChar GetFileType() const override { return QXTranslationData::FTExcel2007; }
    bool RestartFile(bool loadNames) override;
    void RestartData() override;
    bool GetNextRecord() override;
    bool GetNextField(DBData* value) override;
    void GetDataSourceName(unistring& name) const override;
    void GetDataSourceBaseName(unistring& name) const override;
    bool OpenTranslator(UniversalPath& path) override;

    // The user's choice of worksheet or named range, given the proposed code and whether the
    // saved choice was found; 0 or less declines. This class answers the proposal.
    virtual short SpecifyWorksheet(short proposed, bool found);

    bool setLastErrorOnError(bool ok, Error error);
    Selection DoSelection(const QXExcel2007Profile* profile);
    bool StoreSelection(QXExcel2007Profile* profile, const Selection& selection);
    // Whether the user may be asked to choose.
    bool MayAsk() const;

    std::unique_ptr<Excel2007FileParser> mParser;
    bool mSelectionAsked = false;
    std::unique_ptr<PreImportCallback> mActivityMonitor;
};

// The saved choice of the profile as found in the open workbook.
QXImportExcel2007::Selection GetOldSelection(const QXExcel2007Profile* profile, const Excel2007FileParser& parser);

}  // namespace Quarn
