/*
 * Runs comma separated text through a translator whose current record is cached in a database
 * position, and checks type guessing on a copied database file. Both tests need the real storage
 * that the catalog fixture provides.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "DBEngine/Catalogs/tests/CatalogTestSupport.h"
#include "QXImportExport/Text/QXImportText.h"
#include "QXImportExport/Translators/QXTranslationManager.h"
#include "QXImportExport/tests/ImportTestSupport.h"

namespace Quarn {
namespace {

using ImportTest::TextOf;
using D = QXTranslationData;

class ImportIntoFile : public CatalogTest::CatalogFile {};

TEST_F(ImportIntoFile, ACachedRecordAnswersInAnyOrder) {
    // Byte 1D separates repetitions. The literal is split after it because b2 would otherwise be
    // read as more hex digits. Column 1 thus holds "b" and "b2", and column 2 is empty.
    WriteFile("rows.csv", "a,b\x1d" "b2,,d\n");
    QXTranslationProfile profile(D::FTCommaSep, true);
    QXImportCOMMA translator(&profile);
    UniversalPath path = PathOf("rows.csv");
    ASSERT_TRUE(translator.OpenTranslator(path));
    ASSERT_TRUE(translator.RestartFile(true));
    translator.RestartData();
    // Column 3 has data but is declared a container, which lets the test see that CacheRecord
    // leaves it out.
    translator.mColumnTypes = {kDBText, kDBText, kDBText, kDBContainer};
    ASSERT_TRUE(translator.GetNextRecord());
    HBPosition position;
    ASSERT_TRUE(position.SetAnchorToRoot(mStorage.get()));
    DBData value(*mUser, nullptr, kDBText);
    translator.CacheRecord(*mUser, position, value, {0, 1, 2, 3});
    // Column 1 is asked before column 0, an order that uncached forward reading could not serve.
    ASSERT_TRUE(translator.GetData(value, 1, 2));
    EXPECT_EQ(TextOf(value), "b2");
    ASSERT_TRUE(translator.GetData(value, 0, 1));
    EXPECT_EQ(TextOf(value), "a");
    ASSERT_TRUE(translator.GetData(value, 2, 1));
    EXPECT_TRUE(value.IsEmpty());
    EXPECT_FALSE(translator.GetData(value, 3, 1));  // containers are never cached
    EXPECT_FALSE(translator.GetData(value, 1, 3));
    // The next record reads from the source again.
    EXPECT_FALSE(translator.GetNextRecord());
}

TEST_F(ImportIntoFile, AnEngineMadeFileWithoutExtensionIsADatabase) {
    DropUser();
    // The storage is closed before its file is copied.
    ASSERT_TRUE(mStorage->Close());
    std::filesystem::copy_file(FullName("catalog.qx7"), FullName("noname"));
    QuadChar type;
    QXTranslationManager::GuessFileType(PathOf("noname"), type, false);
    EXPECT_EQ(type, D::FTQXDsr);
    // One comma, no tab and no quote make this comma separated.
    WriteFile("plain", "a,b\n");
    QXTranslationManager::GuessFileType(PathOf("plain"), type, false);
    EXPECT_EQ(type, D::FTCommaSep);
}

}  // namespace
}  // namespace Quarn
