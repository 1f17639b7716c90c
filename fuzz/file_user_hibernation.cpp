// A file user's record in the saved session, from any bytes, restored into a file user of
// a fresh file: no fault, every window it made is the file's and closes cleanly.
#include <cstdint>

#include "Support/Runtime/SwapStreams.h"
#include "fuzz/UserModelFuzz.h"

using namespace Quarn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static UserModelFuzz::Setting setting("file_user_hibernation.qx7");
    RefCountedObjPtr<QXFileUser> user(new QXFileUser(setting.session, &setting.database, nullptr));
    const char* bytes = reinterpret_cast<const char*>(data);
    BufferSwapIStream in(bytes, bytes + size);
    (void)user->RestoreFromHibernation(in);
    for (unsigned short i = 0; QXWindowModel* window = user->GetWindowByIndex(i); ++i)
        CatalogFuzz::Check(&window->GetFileUser() == user.Get());
    UserModelFuzz::CloseWindows(setting.session, *user);
    return 0;
}
