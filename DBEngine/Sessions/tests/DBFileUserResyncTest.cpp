// The modification counts a file user gathers from its working file before the comparison
// with the database file: every catalog it holds, index and members, under the catalog's
// own key paths, and nothing for catalogs the file does not hold.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Catalogs/tests/CatalogTestSupport.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/tests/TreeDump.h"
#include "HBAM/Positions/HBPosition.h"

namespace Quarn {
namespace {

using CatalogTest::MakePath;
using CatalogTest::Serial;
using TransferTest::Bytes;
using TransferTest::Dump;
using TransferTest::Tree;

class DBFileUserResyncTest : public CatalogTest::CatalogFile {
protected:
    // A node at path with a modification count, the nodes above it made as needed.
    void Counted(const HBAbstractKey& path, uint64_t count) {
        HBPosition root;
        ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        TransferTest::Path above{std::in_place, 0};
        for (int n = 1; n <= path.SubKeyCount(); ++n) {
            TransferTest::Path step{std::in_place, 0};
            path.Extract(step, n);
            above.Append(step);
            if (root.Get(above) != HBPosition::kNode) {
                ASSERT_TRUE(root.PutNode(above));
            }
        }
        ASSERT_TRUE(root.Put(MakePath({&path, &KModCount}), HBSerialKey<9>(count)));
        root.Disassociate();
    }
    // The count stored at path, as the gathered tree should hold it.
    std::string CountAt(const HBAbstractKey& path) {
        HBPosition root;
        EXPECT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        const Tree node = Dump(root, path);
        root.Disassociate();
        const auto found = node.find(Bytes(KModCount));
        return found == node.end() ? "<none>" : found->second;
    }
};

TEST_F(DBFileUserResyncTest, GathersEveryCatalogOfTheFileWithItsIndexAndMembers) {
    struct Catalog {
        const char* what;
        TransferTest::Path path;
        bool index;  // whether the working file holds the catalog's index node
    };
    const std::vector<Catalog> catalogs = {
        {"custom functions", MakePath({&KGlobalFunctions}), true},
        {"value lists", MakePath({&KValueLists}), true},
        {"fonts", MakePath({&KFontList}), false},
        {"accounts", MakePath({&KUserAccounts}), true},
        {"file references", MakePath({&KFileReferences}), false},
        {"extended privileges", MakePath({&KPrivilegeExtensions}), true},
    };
    Tree expected;
    uint64_t count = 10;
    for (const Catalog& catalog : catalogs) {
        if (catalog.index) {
            const auto index = MakePath({&catalog.path, &KIndex});
            Counted(index, ++count);
            expected[Bytes(index)] = CountAt(index);
        }
        for (uint64_t member : {1u, 7u}) {
            const auto key = Serial(member);
            const auto item = MakePath({&catalog.path, &KItems, &key});
            Counted(item, ++count);
            expected[Bytes(item)] = CountAt(item);
        }
    }
    // A member without a count gathers as empty; the input masks are never gathered.
    const auto bare = Serial(9);
    const auto bareItem = MakePath({&KFontList, &KItems, &bare});
    {
        HBPosition root;
        ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        ASSERT_TRUE(root.PutNode(bareItem));
        root.Disassociate();
    }
    expected[Bytes(bareItem)] = "";
    const auto mask = Serial(1);
    Counted(MakePath({&KInputMasks, &KItems, &mask}), 99);

    HBTempPosition tree(mUser->GetWorkingFile());
    ASSERT_TRUE(tree.IsValid());
    HBPosition gathered(tree);
    mUser->GatherModCounts(gathered);
    gathered.Disassociate();
    Tree values;  // the gathered entries without the nodes above them
    for (const auto& [key, value] : Dump(tree, TransferTest::Path{std::in_place, 0}))
        if (value != "<node>") values[key] = value;
    for (const auto& [key, value] : expected) {
        EXPECT_NE(value, "<none>") << "every count was written";
    }
    EXPECT_EQ(values, expected);
}

}  // namespace
}  // namespace Quarn
