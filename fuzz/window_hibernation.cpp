// A window's record in the saved session, from any bytes, restored into a window of a file
// user of a fresh file: no fault, a mode of 0 to 4, a finite positive zoom, and the window
// closes cleanly.
#include <cmath>
#include <cstdint>

#include "Support/Runtime/SwapStreams.h"
#include "fuzz/UserModelFuzz.h"

using namespace Quarn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static UserModelFuzz::Setting setting("window_hibernation.qx7");
    RefCountedObjPtr<QXFileUser> user(new QXFileUser(setting.session, &setting.database, nullptr));
    const unistring name;
    QXWindowModel* window = setting.session.CreateWindowObject(*user, KNull, &name, nullptr);
    CatalogFuzz::Check(window != nullptr);
    window->SetActiveObject(window->CreateActiveObject());
    const char* bytes = reinterpret_cast<const char*>(data);
    BufferSwapIStream in(bytes, bytes + size);
    (void)window->RestoreFromHibernation(in);
    window->SetInitialized();
    setting.session.AddWindow(*window);
    CatalogFuzz::Check(window->GetUserMode() >= 0 && window->GetUserMode() <= 4);
    const float zoom = window->GetScaleFactor();
    CatalogFuzz::Check(zoom == 0 || (std::isfinite(zoom) && zoom > 0));
    UserModelFuzz::CloseWindows(setting.session, *user);
    return 0;
}
