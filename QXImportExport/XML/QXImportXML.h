#pragma once
// The import of documents in the XML result grammar, from a file, an "http://" address
// (copied into a temporary file first) or the address a script step's calculation yields.
// Opening counts and checks the document; the reading passes are ZVDXMLParser's.

#include <memory>
#include <vector>

#include "QXImportExport/Translators/QXImportTranslator.h"
#include "QXImportExport/XML/ZVDXMLParser.h"

namespace Quarn {

class File;
class QXXMLImportProfile;

class QXImportXML : public QXImportTranslator {
public:
    // The longest HTTP address taken.
    static constexpr size_t kMaxAddressUnits = 2048;

    explicit QXImportXML(QXTranslationProfile* profile);
    ~QXImportXML() override;

    void CloseTranslator() override { XMLCleanup(); }
    bool EditOptions(std::vector<UniversalPath>& paths, const DBFileUser& fileUser) override;
    QuadChar GetFileType() const override { return QXTranslationData::FTXML; }
    bool RestartFile(bool full) override;
    void RestartData() override;
    bool GetNextRecord() override;
    bool GetNextField(DBData* data) override;
    void GetDataSourceName(unistring& name) const override;
    bool OpenTranslator(UniversalPath& path) override;

    virtual bool TranslateHeader();
    virtual bool ReadFieldInfo();
    virtual void HandleXMLError(DBError& error);
    virtual bool SpecifyExecutionTimeXML(QXXMLImportProfile*, DBError&) { return true; }
    virtual bool SpecifyDesignTimeXML(QXXMLImportProfile*, std::vector<UniversalPath>&, const DBFileUser&,
                                      UniversalPath&, DBError&) {
        return true;
    }

    void DoInitFilter(DBError& error, UniversalPath& path);
    void SetupXMLURI(UniversalPath& path, unistring& location, DBError& error);
    void SetupXSLURI(unistring& location, DBError& error);
    DBError SanityCheck(const unistring& location) const;
    DBError PostFixLocation(unistring& location) const;
    void XMLCleanup();
    void XMLClose();

    XMLParseState mParseState;
    QXXMLImportProfile* mXMLProfile = nullptr;
    std::unique_ptr<ZVDXMLParser> mReader;
    std::unique_ptr<File> mSourceFile;
    bool mXMLServiceStarted = false;

private:
    bool StepRuns() const;
    // The source is a file that is gone.
    bool SourceFileGone() const;
};

// Whether the location is an "http://" address, in any case.
bool IsHttpRequesst(const unistring& location);
// Reserves an empty temporary file of the kind (1 stylesheet output ".outtemp", 2 ".xml",
// 3 ".xsl"); its POSIX path in out and in the state.
void GetTempFolder(unistring& out, int kind, XMLParseState& state);
void DeleteTempFile(const unistring& path);

}  // namespace Quarn
