/*
 * Builds a printable window from nothing in the constructor of one struct. The table is written
 * straight into the storage file, then the file user joins the session, and through that user a
 * table occurrence and a layout based on it are committed. The window opens on that layout, and
 * the controller is looked up by window last, once the settings store is set.
 */
#pragma once
// What the printing fuzz targets share: a scratch file with a table of three records and a
// layout of header, body (with a field, that may split), trailing grand summary and footer,
// one window on it with its found set, and a print controller for the window whose
// settings live in a scratch user-defaults file.

#include <memory>
#include <string>

#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Schema/DBSchema.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sets/DBRidList.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "Mobile/QXClient-iPhone/Classes/Printing/QXPrintController.h"
#include "Platform/Settings/UserDefaults.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Layouts/QXLayoutCatalog.h"
#include "QXLayout/Objects/LayoutObject.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "fuzz/UserModelFuzz.h"

namespace Quarn::PrintFuzz {

class FuzzUser : public QXFileUser {
public:
    using QXFileUser::QXFileUser;
    bool HasGlobalAccess() const override { return true; }
    DBPrivilegesRef GetPrivileges() const override { return nullptr; }
};

inline const HBSerialKey<5> kTable(129);
inline const HBSerialKey<5> kField(1);

struct Run {
    // The name serves both scratch files: "report" gives report and report.defaults in the
    // process's folder. FreshFile removes an older storage file of that name, so Runs alive
    // together need different names.
    explicit Run(const char* name)
        : setting(name), defaults(StorageFuzz::Folder() + "/" + name + ".defaults") {
        StoreTable();
        user = new FuzzUser(setting.session, &setting.database, nullptr);
        setting.session.AddFileUser(*user);
        // Both makers dereference user, so it must be set by now. The inner call runs first, and
        // its key ties the layout to the table.
        const HBSerialKey<7> layout = MakeLayout(MakeOccurrence());
        window = setting.session.OpenWindow(*user, nullptr, nullptr, nullptr, true, false, &layout);
        CatalogFuzz::Check(window != nullptr);
        QXPrintController::SetDefaultsStore(&defaults);
        controller = QXPrintController::FindOrAlloc(*window);
        controller->SetRecordRange(QXPrintController::kFoundSet);
        controller->SetPaperSize(CoordSize(300.0f, 300.0f));
        // The printable area is the whole paper, with no margins. At the heights MakeLayout gives,
        // header and footer take 50 of the 300, and the 250 left hold two bodies of 120 but not
        // the three of the found set.
        controller->SetPrintableRect(CoordRect(CoordPoint(0.0f, 0.0f), CoordSize(300.0f, 300.0f)));
    }
    // Writes nodes directly through positions, so they have to agree among themselves: each record
    // id gets its own node and an entry in the master list, and the serial number equals the
    // highest id.
    void StoreTable() {
        HBPosition root;
        CatalogFuzz::Check(root.SetAnchorToRoot(setting.file.get()));
        CatalogFuzz::StartTable(root, kTable);
        DBField::FieldDefinition definition;
        definition.mFieldType = DBField::kNormal;
        definition.mDataType = kDBText;
        uint8_t bytes[DBField::FieldDefinition::kSize];
        definition.Write(bytes);
        HBPosition field(root, CatalogFuzz::Join({&kTable, &KCatalog, &KItems, &kField}));
        CatalogFuzz::Check(field.Put(KType, bytes, uint32_t(sizeof bytes)));
        field.Disassociate();
        DBRidList list(setting.file.get(), CatalogFuzz::Join({&kTable, &KMasterList}), false);
        for (uint64_t id : {1, 2, 3}) {
            const HBSerialKey<9> rid(id);
            HBPosition record(root, CatalogFuzz::Join({&kTable, &KItems, &rid}));
            CatalogFuzz::Check(record.Put(KModCount, HBSerialKey<9>(1)));
            record.Disassociate();
            list.Add(rid);
        }
        HBPosition items(root, CatalogFuzz::Join({&kTable, &KItems}));
        CatalogFuzz::Check(items.Put(KSerNum, HBSerialKey<9>(3)));
        items.Disassociate();
        root.Disassociate();
    }
    HBSerialKey<5> MakeOccurrence() {
        DBSchema schema(*user);
        DBTableAliasCatalog& occurrences = schema.GetTableAliasCatalog();
        CatalogFuzz::Check(occurrences.Open() == 0);
        DBTableAlias occurrence(occurrences, KNull);
        CatalogFuzz::Check(occurrence.Create(nullptr) == 0);
        (void)occurrence.SetName(unistring(L"Main"));
        HBSerialKey<5> local{std::in_place, 0};
        local = KLocalToFile;
        occurrence.SetDefinition(local, kTable);
        CatalogFuzz::Check(occurrence.Commit(true, nullptr) == 0);
        HBSerialKey<5> key{std::in_place, 0};
        key = occurrence.GetKey();
        CatalogFuzz::Check(schema.Commit(nullptr) == 0);
        return key;
    }
    HBSerialKey<7> MakeLayout(const HBSerialKey<5>& occurrence) {
        QXLayoutCatalog layouts(*user);
        QXLayout layout(layouts, KNull);
        CatalogFuzz::Check(layout.Create(nullptr) == 0);
        (void)layout.SetName(unistring(L"Main"));
        // GetLayoutDef gives a const reference, so the cast lets the occurrence key be set in
        // place; PutLayoutDef then puts the changed definition back.
        const_cast<QXLayout::LayoutDef&>(layout.GetLayoutDef()).mTableAliasKey = occurrence;
        layout.PutLayoutDef(false);
        LayoutPartList& parts = *layout.GetPartList().GetList();
        LayoutPart body(LayoutPart::kBody, Coord(120));
        body.mDef.mPartFlags = 0x40;
        CatalogFuzz::Check(parts.AddPart(LayoutPart(LayoutPart::kHeader, Coord(30))));
        CatalogFuzz::Check(parts.AddPart(body));
        CatalogFuzz::Check(parts.AddPart(LayoutPart(LayoutPart::kTrailingGrandSummary, Coord(20))));
        CatalogFuzz::Check(parts.AddPart(LayoutPart(LayoutPart::kFooter, Coord(20))));
        LayoutObjectListIter objects = layout.GetObjectList(true);
        LayoutObject object(LayoutObject::kField);
        object.SetFieldSpec(DBFieldSpec(occurrence, kField, 1));
        object.SetNumOfReps(1);
        // Parts stack by height: the header ends at 30 and the body runs from there to 150, so a
        // field from 40 to 60 lies wholly in the body.
        object.mBoundsRect = CoordRect(Coord(10), Coord(40), Coord(200), Coord(60));
        const short index = objects.GetList()->Add(object, nullptr);
        CatalogFuzz::Check(index >= 0);
        // Part 1 is the body, the second one added, so this index depends on the order of the
        // AddPart calls. The part refers to the field only by its place in the object list.
        parts.GetPart(1)->mPartObjects.mIndexes.push_back(index);
        CatalogFuzz::Check(layout.Commit(true, nullptr) == 0);
        HBSerialKey<7> key{std::in_place, 0};
        key = layout.GetKey();
        return key;
    }

    // Members go in reverse order, so the controller and this reference to the user are released
    // before the defaults and the session. The window is a plain pointer that Run does not delete.
    UserModelFuzz::Setting setting;
    Platform::Settings::UserDefaults defaults;
    RefCountedObjPtr<FuzzUser> user;
    QXWindowModel* window = nullptr;
    std::shared_ptr<QXPrintController> controller;
};

}  // namespace Quarn::PrintFuzz
