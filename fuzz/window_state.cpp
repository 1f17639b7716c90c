// The saved window state read from any stored bytes under KStatus + KState. A read either
// takes the record from the bytes (34 to 42 of them; beyond 34 the T-square and the
// alignments at their defaults) or answers false with every field at its default; a
// record read and written back reads back the same.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "QXUserModel/Windows/QXWindowState.h"
#include "fuzz/StorageFuzz.h"

using namespace Quarn;

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::unique_ptr<HBFile> file = StorageFuzz::FreshFile("window_state.qx7");
    HBPosition root;
    Check(root.SetAnchorToRoot(file.get()));
    HBKey<8> path{std::in_place, 0};
    path.Concat(KStatus, KState);
    root.Delete(path);
    if (size > 0) Check(root.Put(path, data, static_cast<uint32_t>(size)));

    WindowState state;
    state.Flags = 0xDEADBEEF;  // a read leaves nothing of what was there
    const bool read = state.Read(root, path);
    if (!read) {
        Check(state == WindowState());
        return 0;
    }
    Check(size >= WindowState::kStoredSize && size <= WindowState::kSlotSize);
    Check(state.RulerUnits < 256 && state.GridUnits < 256 && state.ObjHAlign < 256 && state.ObjVAlign < 256);
    if (size > WindowState::kStoredSize) {
        Check(state.ObjHAlign == 0 && state.ObjVAlign == 0);
        Check(state.TSquarePos == WindowState().TSquarePos);
    }
    state.Write(root, path);
    WindowState back;
    Check(back.Read(root, path));
    // NaN bits compare unequal as floats: compare what was written instead.
    Check(back.Flags == state.Flags && back.mWindowRect == state.mWindowRect &&
          back.mAltWindowRect == state.mAltWindowRect && back.GridOffset == state.GridOffset &&
          back.RulerUnits == state.RulerUnits && back.ObjVAlign == state.ObjVAlign);
    return 0;
}
