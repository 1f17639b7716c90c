// A whole import of any comma-separated text into a scratch file: the input's first bytes
// pick the mode, the option bits and the map of four columns, the rest is the source.
// Whatever the import answers, its counters agree with the records the table gained, and
// the file stays sound for the storage checker.
#include <cstdint>
#include <memory>

#include "HBAM/Cache/HBEngine.h"
#include "HBAM/Tree/HBChecker.h"
#include "QXImportExport/Manager/QXImportManager.h"
#include "QXImportExport/Translators/QXImportTranslator.h"
#include "QXImportExport/tests/ImportScratch.h"
#include "Support/Runtime/Task.h"
#include "fuzz/CatalogFuzz.h"
#include "fuzz/ImportFuzz.h"

using namespace Quarn;

namespace {

using CatalogFuzz::Check;
using ImportScratch::kFields;

// The granting lock manager is in place before the scratch file is made.
struct Locks {
    Locks() { DBLockManager::Install(&manager); }
    CatalogFuzz::GrantingLockManager manager;
};

struct Run {
    Run() { HBEngine::sEngine->SetApplicationInfo(unistring(L"fuzz"), unistring(L"1"), 3); }
    static UniversalPath Path() {
        unistring::SetupEncodingTable();
        std::filesystem::remove(StorageFuzz::Folder() + "/import_run.qx7");
        return StorageFuzz::FilePath("import_run.qx7");
    }
    Locks locks;
    ImportScratch::File scratch{Path()};
};

Run& Shared() {
    static Run* run = new Run;  // lives to the end of the process
    return *run;
}

class FuzzManager : public QXImportManager {
public:
    FuzzManager(QXWindowModel& window, const UniversalPath& source, const uint8_t* choice)
        : QXImportManager(window), mSource(source), mChoice(choice) {}
    DBError SpecifyImportFile(UniversalPath& path, QuadChar& type, bool& chosen, QXImportLinkToInfo*) override {
        path = mSource;
        type = QXTranslationData::FTCommaSep;
        chosen = true;
        return 0;
    }
    bool SpecifyMapping() override {
        QXImportOptions& options = GetOptions();
        options.SetImportAction(mChoice[0] % 3);
        options.SetFlag(0x0F, false);
        options.SetFlag(mChoice[1] & 0x0F, true);
        std::vector<QXImportFieldMapEntry>& map = options.GetFieldMap();
        map.clear();
        for (int i = 0; i < 4; ++i) {
            const uint8_t pick = mChoice[2 + i];
            if ((pick & 7) >= 4) map.emplace_back();
            else map.emplace_back(kFields[pick & 3], int32_t((pick >> 3) % 3));
        }
        return true;
    }
    Task* CreateTask() const override {
        return new Task(0, 1, GetTranslator()->GetProgressStart(), GetTranslator()->GetProgressEnd(), &mHandler);
    }
    UniversalPath mSource;
    const uint8_t* mChoice;
    mutable TaskHandler mHandler;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    ImportScratch::File& scratch = Shared().scratch;
    UniversalPath source = ImportFuzz::Write("import_run.csv", data + 6, size - 6);
    const long long before = scratch.CountRecords();
    {
        FuzzManager manager(*scratch.window, source, data);
        const DBError result = manager.PerformImport(QXTranslationData::FTNone);
        const long long after = scratch.CountRecords();
        Check(after >= before);
        Check(manager.GetRecordsImported() >= 0 && manager.GetRecordsSkipped() >= 0 && manager.GetFieldsSkipped() >= 0);
        // Records are added by the add mode and by the adding of the others; no more than
        // were counted as imported.
        Check(after - before <= manager.GetRecordsImported());
        if (manager.GetOptions().GetImportAction() == 0 && result == 0) Check(after - before == manager.GetRecordsImported());
        if (result == 0) Check(manager.GetRecordsSkipped() == 0 && manager.GetFieldsSkipped() == 0);
    }
    // The table is emptied now and then, so that it does not grow without end.
    if (scratch.CountRecords() > 500) scratch.DeleteAll();
    HVerifyStats stats;
    Check(HBChecker::VerifyAllPages(scratch.storage.get(), &stats) == 0);
    return 0;
}
