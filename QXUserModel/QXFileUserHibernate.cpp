// The file user's part of the saved session. The record is read as outside input: keys
// are length-checked, and the window list ends at KUnknown, at the stream's end, or at a
// name that cannot be read.

#include <istream>
#include <ostream>
#include <vector>

#include "HBAM/Keys/HBKeyWords.h"
#include "QXUserModel/QXFileUser.h"
#include "QXUserModel/QXSession.h"
#include "QXUserModel/QXWindowModel.h"
#include "QXUserModel/WindowFunctors.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/SCSUCompress.h"
#include "Support/Text/SCSUExpand.h"

namespace Quarn {

namespace {

void PutKey(SwapOStream& out, const HBAbstractKey& key) { out.PutBytes(key.Bytes(), key.Length() + 1u); }

// A stored key into a 32-byte buffer: one of 31 bytes or less whole; a longer one fails
// the stream. A key whose sub-keys do not fill it is refused as well.
bool GetKey(SwapIStream& in, HBKey<32>& key) {
    unsigned char raw[32] = {};
    if (in.Get(raw, sizeof raw).fail() || !HBAbstractKey::IsValid(raw)) return false;
    key = raw;
    return true;
}

class SaveWindowForHibernation : public WindowForEachFunctor {
public:
    explicit SaveWindowForHibernation(SwapOStream& out) : mOut(out) {}
    void operator()(QXWindowModel* window) override {
        PutKey(mOut, window->GetLayoutKey());
        SCSUCompressFromUnistring name(window->GetWindowName());
        mOut.Put(name);
        window->SaveForHibernation(mOut);
    }

private:
    SwapOStream& mOut;
};

}  // namespace

bool QXFileUser::SaveForHibernation(SwapOStream& out) {
    SetFlag(kSavedForHibernation, true);
    QXWindowModel* front = mQXSession.GetWindowByIndex(0);
    out.PutSwapped(uint8_t(front && &front->GetFileUser() == this ? 1 : 0));
    const bool saved = DBFileUser::SaveForHibernation(out);
    PutKey(out, GetDefaultMenuSetKey());
    SaveWindowForHibernation save(out);
    ForEachWindowDo(save);
    PutKey(out, KUnknown);
    SaveState();
    return saved && !out.GetOStream().fail();
}

Error QXFileUser::RestoreFromHibernation(SwapIStream& in) {
    // A resumed file has been opened before: its opening script does not run again.
    SetFlag(kOpenScriptPending, false);
    uint8_t hadFront = 0;
    in.GetSwapped(hadFront);
    Error result = DBFileUser::RestoreFromHibernation(in);
    HBKey<32> menuSet{std::in_place, 0};
    if (GetKey(in, menuSet) && in.GetIStream().good() && menuSet != KUnknown && menuSet.Length() <= 4)
        mCurrentMenuSetKey = menuSet;

    std::vector<QXWindowModel*> restored;
    for (;;) {
        HBKey<32> layout{std::in_place, 0};
        if (!GetKey(in, layout) || layout == KUnknown) break;
        unistring name;
        SCSUExpandToUnistring expand(name);
        if (in.Get(expand).fail()) {
            result = Error(-1);
            break;
        }
        // A layout key longer than a layout's names no layout: the window falls back as on
        // a deleted layout.
        HBSerialKey<7> layoutKey{std::in_place, 0};
        if (layout.Length() < 7) layoutKey = layout;
        QXWindowModel* window = nullptr;
        if (const DBError error = mQXSession.OpenWindowFromHibernation(*this, name, layoutKey, in, &window);
            error != 0)
            result = Error(int(error));
        if (window) restored.push_back(window);
    }
    // Shown back to front, so that the file's windows stand in their saved order.
    for (auto it = restored.rbegin(); it != restored.rend(); ++it) (*it)->ShowWindow();
    mHadFrontWindow = hadFront == 1 && GetWindowCount() > 0;
    if (mHadFrontWindow)
        if (QXWindowModel* front = GetWindowByIndex(0)) front->ShowWindow();
    return result;
}

DBError QXSession::OpenWindowFromHibernation(QXFileUser& fileUser, const unistring& name, const HBAbstractKey& layout,
                                             SwapIStream& stream, QXWindowModel** opened) {
    if (opened) *opened = nullptr;
    QXWindowModel* window = CreateWindowObject(fileUser, layout, &name, nullptr);
    if (!window) return DBError(-1);
    window->SetActiveObject(window->CreateActiveObject());
    const DBError error = window->RestoreFromHibernation(stream);
    window->SetInitialized();
    AddWindow(*window);
    if (opened) *opened = window;
    return error;
}

}  // namespace Quarn
