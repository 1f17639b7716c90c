// The input as records of the focused object in a saved session, restored one after the
// other into a window of a scratch file whose layout shows a text field as an edit box,
// as check boxes and as a pop-up over two records. Whatever a record holds, the restore
// ends with nothing entered or with the row entered, a focused text's selection within
// the text, and the record consumed whole: a record saved again from what was restored
// is read back by a restore without entering, to the last byte. Each restored state is
// then reverted.
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Schema/DBSchema.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "QXLayout/Objects/LayoutObject.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Layouts/QXLayoutCatalog.h"
#include "QXUserModel/ActiveObjects/ActiveObjectBase.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "QXUserModel/Windows/QXSession.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/Text.h"
#include "fuzz/CatalogFuzz.h"

using namespace Quarn;
using CatalogFuzz::Check;
using CatalogFuzz::Join;

namespace {

const HBSerialKey<5> kTable(129);
const HBSerialKey<5> kField(1);

// Reports global access and hands out no privilege set, so Run stores no accounts or privileges
// for it.
class FuzzUser : public QXFileUser {
public:
    using QXFileUser::QXFileUser;
    bool HasGlobalAccess() const override { return true; }
    DBPrivilegesRef GetPrivileges() const override { return nullptr; }
};

struct Run {
    // The encoding table is set up first, through the comma operator, because FreshFile already
    // converts the file's name to a unistring.
    Run()
        : file((unistring::SetupEncodingTable(), StorageFuzz::FreshFile("active_object_hibernation.qx7"))),
          database(file.get()),
          session(DBAuthenticationInfo()) {
        // Installed by address before any table, schema or layout work starts. The lock manager is
        // a member, so Run has to live as long as anything may still ask for a lock.
        DBLockManager::Install(&locks);
        StoreTable();
        user = new FuzzUser(session, &database, nullptr);
        session.AddFileUser(*user);
        const HBSerialKey<7> layout = MakeLayout(MakeOccurrence());
        window = session.OpenWindow(*user, nullptr, nullptr, nullptr, true, false, &layout);
        Check(window != nullptr);
        focus = new ActiveObjectBase(*window);
        window->SetActiveObject(focus);
        window->GetDataEntryModel().GotoRow(HBSerialKey<9>(1));
    }
    // A text field and two records, written as a committed table holds them.
    void StoreTable() {
        HBPosition root;
        Check(root.SetAnchorToRoot(file.get()));
        CatalogFuzz::StartTable(root, kTable);
        DBField::FieldDefinition definition;
        definition.mFieldType = DBField::kNormal;
        definition.mDataType = kDBText;
        uint8_t bytes[DBField::FieldDefinition::kSize];
        definition.Write(bytes);
        HBPosition field(root, Join({&kTable, &KCatalog, &KItems, &kField}));
        Check(field.Put(KType, bytes, uint32_t(sizeof bytes)));
        field.Disassociate();
        // A record counts in two places, its own node under the table's items and this master
        // list, so the loop writes both for each id.
        DBRidList list(file.get(), Join({&kTable, &KMasterList}), false);
        for (uint64_t id : {1, 2}) {
            const HBSerialKey<9> rid(id);
            HBPosition record(root, Join({&kTable, &KItems, &rid}));
            Check(record.Put(KModCount, HBSerialKey<9>(1)));
            record.Disassociate();
            list.Add(rid);
        }
        HBPosition items(root, Join({&kTable, &KItems}));
        // 2 is the highest id written above; a longer id list needs this number raised with it.
        Check(items.Put(KSerNum, HBSerialKey<9>(2)));
        items.Disassociate();
        root.Disassociate();
    }
    HBSerialKey<5> MakeOccurrence() {
        DBSchema schema(*user);
        DBTableAliasCatalog& occurrences = schema.GetTableAliasCatalog();
        Check(occurrences.Open() == 0);
        DBTableAlias occurrence(occurrences, KNull);
        Check(occurrence.Create(nullptr) == 0);
        (void)occurrence.SetName(unistring(L"Main"));
        HBSerialKey<5> local{std::in_place, 0};
        local = KLocalToFile;
        occurrence.SetDefinition(local, kTable);
        Check(occurrence.Commit(true, nullptr) == 0);
        // Copied into a key of its own, as the occurrence and the schema are gone once this
        // returns.
        HBSerialKey<5> key{std::in_place, 0};
        key = occurrence.GetKey();
        Check(schema.Commit(nullptr) == 0);
        return key;
    }
    HBSerialKey<7> MakeLayout(const HBSerialKey<5>& occurrence) {
        QXLayoutCatalog layouts(*user);
        QXLayout layout(layouts, KNull);
        Check(layout.Create(nullptr) == 0);
        (void)layout.SetName(unistring(L"Main"));
        const_cast<QXLayout::LayoutDef&>(layout.GetLayoutDef()).mTableAliasKey = occurrence;
        layout.PutLayoutDef(false);
        Check(layout.GetPartList().GetList()->AddPart(LayoutPart(LayoutPart::kBody, Coord(400))));
        LayoutObjectListIter objects = layout.GetObjectList(true);
        // The three objects show the same field of the same occurrence and differ only in display
        // type and vertical place.
        const uint8_t displays[3] = {0, 3, 2};
        for (int i = 0; i < 3; ++i) {
            LayoutObject object(LayoutObject::kField);
            object.SetFieldSpec(DBFieldSpec(occurrence, kField, 1));
            object.SetNumOfReps(1);
            object.SetDisplayType(displays[i]);
            // Each object is 20 high with a gap of 20 below it: 10 to 30, 50 to 70 and 90 to 110,
            // all inside the body of 400.
            object.mBoundsRect = CoordRect(Coord(10), Coord(10 + 40 * i), Coord(110), Coord(30 + 40 * i));
            Check(objects.GetList()->Add(object, nullptr) >= 0);
        }
        Check(layout.Commit(true, nullptr) == 0);
        HBSerialKey<7> key{std::in_place, 0};
        key = layout.GetKey();
        return key;
    }

    // Initialization follows the order of declaration, so the file comes before the database that
    // takes its pointer.
    std::unique_ptr<HBFile> file;
    CatalogFuzz::GrantingLockManager locks;
    DBFile database;
    QXSession session;
    RefCountedObjPtr<FuzzUser> user;
    QXWindowModel* window = nullptr;
    ActiveObjectBase* focus = nullptr;
};

// Built on the first input and reused by all later ones, which saves making file, layout and
// window each time. In return, each input has to undo what it did to the window.
Run& Shared() {
    static Run* run = new Run;  // lives to the end of the process
    return *run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Run& run = Shared();
    ActiveObjectBase& focus = *run.focus;
    const char* begin = reinterpret_cast<const char*>(data);
    BufferSwapIStream input(begin, begin + size);
    // Each pass goes on where the last restore stopped reading, for at most eight records. Empty
    // input makes peek return EOF at once, so no pass runs, but the cleanup after the loop still
    // does.
    for (int n = 0; n < 8 && input.good() && input.peek() != EOF; ++n) {
        (void)focus.RestoreFromHibernation(true, input);
        // The restore's result is ignored, since arbitrary bytes may well be refused; what counts
        // is the state left behind. A kind other than kNone without an entered row fails here.
        Check(focus.GetKind() == ActiveObjectBase::kNone || focus.HasEnteredRow());
        if (const Text* text = focus.GetText(); text && focus.HasActiveText()) {
            // Together the two checks keep both ends within the text: with a length of 5, a
            // selection from 2 to 5 passes and one from 2 to 6 fails.
            Check(text->GetSelectionStart() <= text->GetSelectionEnd());
            Check(text->GetSelectionEnd() <= text->GetLength());
        }
        // What was restored saves as one record, which a restore reads whole.
        std::ostringstream out(std::ios::binary);
        SwapOStream saved(out);
        focus.SaveForHibernation(saved);
        // Held in a named string because the stream below is built over its bytes, which must last
        // until the second restore is done.
        const std::string record = out.str();
        BufferSwapIStream again(record.data(), record.data() + record.size());
        (void)focus.RestoreFromHibernation(false, again);
        // This has to come before the peek, which returns EOF on a failed stream too and, at the
        // end of the data, itself makes good() false. A record of a single byte is let off this
        // check but not the next.
        Check(again.good() || record.size() == 1);
        // Bytes left over show that saving and restoring disagree on the format: if 12 were saved
        // and 11 read, peek would return the last one.
        Check(again.peek() == EOF);
        (void)focus.ExitRow(false, false);
        // If the row is still entered after ExitRow, the state is reset, so that the next record
        // does not start from an entered row.
        if (focus.HasEnteredRow()) focus.ResetState();
    }
    // Drops whatever the restores left in the window's transaction, since the next input works on
    // the same window and the same two records.
    run.window->GetTransaction().Abort();
    // The call is static, so these buffers belong to no single Run; clearing them here keeps them
    // from carrying over between inputs.
    DBData::ClearCachedTempBuffers();
    return 0;
}
