#pragma once
// The open database file shared by the file users of one file: its storage file (a file
// on the device, or a hosted file reached through its connection) and whether it may be
// written.

#include <atomic>
#include <cstdint>

namespace Quarn {

class HBFile;

class DBFile {
public:
    // The storage file stays the caller's; it must outlive this object.
    explicit DBFile(HBFile* storage, bool readOnly = false) : mStorage(storage), mReadOnly(readOnly) {}
    DBFile(const DBFile&) = delete;
    DBFile& operator=(const DBFile&) = delete;
    virtual ~DBFile() = default;

    HBFile* GetStorageFile() const { return mStorage; }
    bool IsReadOnly() const { return mReadOnly; }
    void SetReadOnly(bool readOnly) { mReadOnly = readOnly; }
    // The storage header type: 5 for a file on the device, 3 for a hosted file, 0 none.
    int32_t GetHeaderType() const;
    bool IsHosted() const;
    // Hosted and linked to its host.
    bool IsConnected() const;
    // The version of the host serving a hosted file; 0 for a file on the device.
    uint32_t GetRemoteHostVersion() const;
    // The 32-bit value the file carries under KStatus + KModified, most significant byte
    // first (key material of the stored credentials of its references); 0 when it holds
    // none of that size.
    uint32_t GetFileValue() const;

    // Status flags of the open file. kStatusUnavailable keeps record reads and edits away
    // from it while the file cannot serve them.
    static constexpr uint32_t kStatusUnavailable = 0x40;
    uint32_t GetStatusFlags() const { return mStatusFlags.load(std::memory_order_relaxed); }
    void SetStatusFlags(uint32_t flags) { mStatusFlags.store(flags, std::memory_order_relaxed); }

private:
    HBFile* mStorage;
    bool mReadOnly;
    std::atomic<uint32_t> mStatusFlags{0};
};

}  // namespace Quarn
