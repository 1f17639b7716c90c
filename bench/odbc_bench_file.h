/*
 * Makes an empty text-table file and writes two things into it: a file reference to an ODBC data
 * source, committed through a short-lived engine session, and a table entry put straight into the
 * file's key tree. The session part runs first, because the table entry stores the key of the new
 * reference. The same key goes back to the caller, who needs it to ask a session for the data
 * source.
 */
#pragma once
// The file the external-table benches open through the host: a text-table file whose
// table is the data source "maria"'s table "t", through one file reference.
#include "DBEngine/ODBC/ODBCTableIdentity.h"
#include "DBEngine/Schema/DBFileRefCatalog.h"
#include "DBEngine/Schema/DBTableCatalog.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/tests/TextTableMaker.h"
#include "Support/Runtime/SwapStreams.h"

namespace Quarn::HostedBench {

inline bool MakeMariaTableFile(const UniversalPath& made, HBSerialKey<5>& reference) {
    if (!TextTableFile::MakeEmpty(made)) return false;
    HBFile storage(made);
    if (!storage.Open(File::kReadWritePermission)) return false;
    bool ok = true;
    {
        // The inner scope ends the session and its file objects before the tree is written
        // directly and the storage closed.
        DBSession maker(uint32_t(900001));
        DBFile file(&storage);
        DBError error = 0;
        HBFile* cache = maker.InternalCreateTempFile(&file, DBSession::kFileJustOpened, error);
        DBFileUser user(&maker, &file, cache);
        user.SetPrivileges(KNull, true);
        DBFileReference ref(*user.GetFileRefCatalog());
        UniversalPath path;
        path.mType = UniversalPath::kType_Odbc;
        path.mName = U("maria");
        ok = error == 0 && ref.Create(nullptr) == 0 && ref.SetName(U("Maria")) == 0 &&
             ref.SetUniversalPathList({path}) && ref.Commit(true, nullptr) == 0;
        reference = ref.GetKey();
    }
    HBPosition root;
    HBKey<HBAbstractKey::kMaxLength> key{std::in_place, 0};
    key.Append(KTableCatalog);
    ok = ok && root.SetAnchorToRoot(&storage) && root.PutNode(key);
    // The key grows by one part per level, and a node is put at each level before the next.
    key.Append(KItems);
    ok = ok && root.PutNode(key);
    key.Append(TextTableFile::Table());
    ok = ok && root.PutNode(key);
    if (ok) {
        HBPosition member(&storage, key);
        QXODBC::ODBCTableIdentity identity(reference, U("bench"), unistring(), U("t"));
        StringSwapStream stream;
        ok = member.Put(KFileReferences, reference) && identity.WriteToStream(stream);
        const std::string bytes = stream.str();
        ok = ok && member.Put(KShadowTables, bytes.data(), uint32_t(bytes.size()));
        member.Disassociate();
    }
    root.Disassociate();
    // Close stands first so that it also runs when ok is already false.
    return storage.Close() && ok;
}

}  // namespace Quarn::HostedBench
