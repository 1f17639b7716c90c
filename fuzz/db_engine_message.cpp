// An engine message image from a host's back channel: an accepted image is whole (the
// header written back gives the same bytes, a copy reads the same), takes never leave it,
// and a refused one leaves an empty message.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "DBEngine/Locks/DBMesg.h"
#include "DBEngine/Locks/DBNotifications.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Text/unistring.h"

using namespace Quarn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The receiving path: dropped or filed for nobody, never more.
    DBNotifications::ProcessBackChannel(nullptr, 0, data, static_cast<unsigned short>(size > 0xFFFF ? 0xFFFF : size));

    DBMesg m(DBNotifications::kBackChannelCapacity);
    if (!m.Load(data, size)) {
        if (size >= DBMesg::kHeaderLength && size <= DBNotifications::kBackChannelCapacity) std::abort();
        return 0;
    }
    if (!m.UnMarshall()) {
        if (m.GetItemCount() != 0 || m.GetUsedLength() != DBMesg::kHeaderLength) std::abort();
        uint32_t number = 1;
        m.Pop(number);
        if (number != 0) std::abort();
        return 0;
    }
    if (m.GetUsedLength() != size) std::abort();
    m.Marshall();
    if (std::memcmp(m.GetBuffer(), data, size) != 0) std::abort();

    DBMesg copy(DBMesg::kKeyNoticeCapacity);
    copy = m;
    uint32_t fileId = 0;
    HBKey<255> path;
    m.GetFileId(fileId);
    m.GetKeyPath(path);
    DBNotifications::ChooseQueue(m);
    // Every item taken as each type, and once more past the first.
    size_t units = 0;
    for (int type = 0; type < 3; ++type) {
        DBMesg reader(m);
        reader.Reset();
        for (unsigned item = 0; item <= m.GetItemCount(); ++item) {
            uint32_t number = 0;
            unistring text;
            HBKey<255> key;
            HBKey<31> shortKey;
            key = KNull;
            shortKey = KNull;
            if (type == 0) reader.Pop(number);
            if (type == 1) {
                reader.Pop(text);
                if (item < m.GetItemCount()) units += text.size();  // not the first item's repeat
            }
            if (type == 2 && item % 2 == 0) reader.Pop(key);
            if (type == 2 && item % 2 == 1) reader.Pop(shortKey);  // a key too long for it comes back empty
            if (key.Length() > 255 || shortKey.Length() > 31) std::abort();
        }
    }
    if (DBMesg::kHeaderLength + 2 * m.GetItemCount() + 2 * units > size) std::abort();
    if (std::memcmp(copy.GetBuffer(), data, size) != 0 || copy.GetItemCount() != m.GetItemCount()) std::abort();
    return 0;
}
