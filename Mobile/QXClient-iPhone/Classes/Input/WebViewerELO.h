#pragma once
// The shell's web viewer instance: one per web viewer object and record. The engine calls
// it on the engine thread; each call that touches the page is handed to its platform half,
// a WebViewController, on the main thread, waiting for it there.

#include <memory>

#include "QXUserModel/External/WebViewerBase.h"

namespace Quarn {

class WebViewController;

class WebViewerELO : public WebViewerBase {
public:
    WebViewerELO();
    ~WebViewerELO() override;

    void Init(const QuadChar& type, unsigned short index, const ELO_Param& param, void*& view) override;
    void FinishInitIfNeeded() override;
    QuadChar GetObjID() const override { return QuadChar::kObjType_Webviewer; }
    bool IsInitFinished() override;
    void GetSource(DBData& out) const override;
    void GetContent(DBData& out) const override;
    void SetVisible(bool visible) override { InternalSetVisible(visible); }
    bool IsVisible() const override { return WebViewerBase::IsVisible(); }
    Error GetAttribute(const DBData&, DBData&) const override { return Error(4); }
    Error SetAttribute(const DBData&, const DBData&) override { return Error(4); }
    Error SendCommand(int command, const DBDataVect& args) override;
    int GetCommandStatus(int command) const override;
    void Move(const CoordRect& frame, const CoordRect& clip) override;
    void DrawStatic(void* context, const CoordRect& frame, const CoordRect& bounds) override;
    void Draw() override { Invalidate(); }
    void Invalidate() override;

    void LoadSource(const unistring& url) override;
    void LoadContent(const unistring& content, const unistring& mimeType) override;
    void LoadContent(const char* bytes, unsigned long count, const unistring& mimeType,
                     const unistring& charset) override;
    void InternalSetVisible(bool visible) override;
    void Refresh() override;
    void GoBackward() override;
    void GoForward() override;
    void ClearHistory() override {}
    void ClearPage() override;

    void MakeViewerActive();
    void MakeViewerInactive();
    // Leaves the point as it is when the controller knows no position.
    void GetScroll(CoordPoint& point) const;
    void SetScroll(CoordPoint& point);

    // What the renderer reads for the status area, and where it is drawn.
    WebViewController* GetStatusInfo() const { return mController.get(); }
    void SetStatusUpdateArea(void* view, const CoordRect& area);
    WebViewController& Controller() const { return *mController; }
    // What Init made of the instance: 0, or 5 without a view to show it in.
    int InitResult() const { return mInitResult; }

private:
    int mInitResult = 0;
    std::unique_ptr<WebViewController> mController;
};

}  // namespace Quarn
