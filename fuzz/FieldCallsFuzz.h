#pragma once
// What the fuzz targets of the host's field calls share: a database file holding one
// table's fields (written byte by byte), served by this process's host session, through a
// host file user and a root id of its own, to one guest session on one connection (the
// host's record of the guest's login with global access, so that the host user's own
// privileges apply), a lock manager that grants unless the input asks for a conflict, the
// registry of the field calls, and helpers to read the stored state.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/RCFieldCalls.h"
#include "DBEngine/Locks/tests/ScriptedLockManager.h"
#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sessions/NetGuestFile.h"
#include "DBEngine/Sessions/NetHostInternalFileUser.h"
#include "DBEngine/Sessions/NetHostSession.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Positions/HBAM.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Remote/RCConnection.h"
#include "HBAM/Remote/RCTransactionMap.h"
#include "HBAM/Remote/tests/RCTestPeer.h"
#include "HBAM/Remote/tests/RCWireBytes.h"
#include "Support/Runtime/CRC.h"
#include "fuzz/StorageFuzz.h"

namespace Quarn::FieldCallsFuzz {

using Path = HBKey<HBAbstractKey::kMaxLength>;

constexpr uint32_t kSession = 0x01020304;
inline const HBSerialKey<5> kTable{std::in_place, 3, 2, 0x80, 0x01};
inline const HBSerialKey<5> kTempTable{std::in_place, 3, 2, 0xE0, 0x01};
// Fields 1 to kFields exist; the kinds and options come from the seed byte.
constexpr uint8_t kFields = 6;

inline void Check(bool ok) {
    if (!ok) std::abort();
}

inline HBSerialKey<5> FieldKey(uint8_t n) { return HBSerialKey<5>{std::in_place, 2, 1, n}; }

inline Path FieldPath(const HBAbstractKey& table, const HBAbstractKey& field) {
    Path path{std::in_place, 0};
    path.Concat(table, KCatalog, KItems, field);
    return path;
}

using WireBytes::Push32;

// A key as a guest pushes it: its bytes after the count byte, then the count byte.
inline void PushKey(std::vector<uint8_t>& out, const HBAbstractKey& key) {
    out.insert(out.end(), key.Bytes() + 1, key.Bytes() + 1 + key.Length());
    out.push_back(uint8_t(key.Length()));
}

// A fresh file per input, its fields' kinds and options chosen by the seed byte.
struct Setting {
    explicit Setting(uint8_t seed)
        : file((unistring::SetupEncodingTable(), StorageFuzz::FreshFile("fieldcalls.qx7"))), database(file.get()),
          session(kSession) {
        RegisterFieldCalls(calls);
        host = NetHostSession::Get(true);
        user = new NetHostInternalFileUser(Locale(Locale::kEnglish), &session, &database);
        Check(connection->Attach(std::make_unique<RCTestPeerRef>(peer)));
        {
            HBPosition root;
            Check(root.SetAnchorToRoot(file.get()));
            fileId = connection->GetLocalIdAllocation(root.mLocalId);
            Check(HBAM::CopyPtr(root.mLocalId, fileId, false));
        }
        for (const HBSerialKey<5>* table : {&kTable, &kTempTable}) {
            HBPosition root, index;
            Check(root.SetAnchorToRoot(file.get()));
            Path node{std::in_place, 0};
            node.Concat(*table, KCatalog, KIndex);
            Check(root.PutNode(node) && index.GetAnchor(root, node) && index.Put(KCount, "\0\0\0\0", 4));
            node = Path{std::in_place, 0};
            node.Concat(*table, KCatalog, KItems);
            Check(root.PutNode(node));
            for (uint8_t n = 1; n <= kFields; ++n) {
                const uint8_t bits = uint8_t(seed * (n + 1) + n);
                DBField::FieldDefinition definition;
                definition.mFieldType = uint8_t(bits % 3 == 0 ? DBField::kCalculation : DBField::kNormal);
                definition.mDataType = uint8_t(1 + bits % 6);
                uint32_t options = 0;
                if (bits & 1) options |= DBField::kAutoEnterSerial;
                if (bits & 2) options |= DBField::kIndexKind0;
                if (bits & 4) options |= DBField::kGlobal;
                if (bits & 8) options |= DBField::kIndexKind1;
                definition.mOptions = options;
                definition.mSerialIncrement = uint32_t(int32_t(bits % 7) - 2);
                definition.mIndexLanguage = bits & 16 ? DBField::kJapanese : 21;
                uint8_t bytes[DBField::FieldDefinition::kSize];
                definition.Write(bytes);
                HBPosition field;
                Check(root.PutNode(FieldPath(*table, FieldKey(n))));
                Check(field.GetAnchor(root, FieldPath(*table, FieldKey(n))));
                Check(field.Put(KType, bytes, sizeof bytes));
            }
        }
    }
    ~Setting() {
        Prepare(false, false);
        NetHostSession::Discard();
        user = nullptr;
        connection.reset();
    }

    // The guest's session logged in to the file or not, the file writable or not.
    void Prepare(bool loggedIn, bool readOnly) {
        if (loggedIn && !record) {
            DBAuthenticationInfo login;
            login.SetToUserNamePassword(unistring(L"guest"), unistring());
            record = new NetGuestFile(login, KNull, *user, kSession, connection.get());
            record->SetGlobalAccess(true);
            Check(host->AddGuestFile(record, nullptr));
        } else if (!loggedIn && record) {
            Check(host->RemoveGuestFile(*record));
            record = nullptr;
        }
        database.SetReadOnly(readOnly);
    }

    // Whether the host acts on the file for an id: one it gave the connection, bound to the
    // file.
    bool NamesTheFile(uint32_t id) const {
        return connection->IsValidSlotted(id) && HBAM::GetFilePtr(id) == file.get();
    }

    // The raw bytes under the field's child key; "<none>" when absent, "<no field>" without
    // the field.
    std::string Stored(const HBAbstractKey& table, const HBAbstractKey& field, const HBAbstractKey& key) {
        HBPosition root, node;
        root.SetAnchorToRoot(file.get());
        if (!node.GetAnchor(root, FieldPath(table, field))) return "<no field>";
        uint8_t buffer[4096];
        uint32_t size = 0;
        if (node.Get(key, buffer, size, sizeof buffer) != HBPosition::kValue) return "<none>";
        return std::string(reinterpret_cast<char*>(buffer), size);
    }

    // Performs request bytes on the connection with the capacity; the reply.
    std::vector<uint8_t> Dispatch(const std::vector<uint8_t>& request, uint32_t capacity) {
        std::vector<uint8_t> buffer = request;
        buffer.resize(std::max<size_t>(capacity, request.size()));
        const auto result =
            calls.DispatchTransaction(*connection, capacity, buffer.data(), uint32_t(request.size()), false);
        Check(result.mReplyLength <= capacity);
        buffer.resize(result.mReplyLength);
        return buffer;
    }

    std::unique_ptr<HBFile> file;
    LockTest::ScriptedLockManager locks;
    DBFile database;
    DBSession session;
    RCTransactionMap calls;
    RCTestPeer peer;
    std::unique_ptr<RCConnection> connection = std::make_unique<RCConnection>(5, CRC{});
    NetHostSession* host = nullptr;
    RefCountedObjPtr<NetHostInternalFileUser> user;
    uint32_t fileId = HBAM::kNoSlot;  // the file's root, as the host gave it the connection
    RefCountedObjPtr<NetGuestFile> record;  // the guest's login, while logged in
};

}  // namespace Quarn::FieldCallsFuzz
