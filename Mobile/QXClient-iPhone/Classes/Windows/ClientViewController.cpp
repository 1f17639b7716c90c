#include "Mobile/QXClient-iPhone/Classes/Windows/WindowViewController.h"

#include <cstdio>

#include "Mobile/QXClient-iPhone/Classes/Windows/ClientWindow.h"

namespace Quarn {

namespace {

std::string Number(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", double(value));
    return text;
}

}  // namespace

void WindowViewController::setClientWindow(ClientWindow* window) {
    mWindow.store(window);
    Record("setClientWindow");
}

void WindowViewController::clearClientWindow() {
    mWindow.store(nullptr);
    Record("clearClientWindow");
}

void WindowViewController::resetViews() {
    if (ClientWindow* window = clientWindow()) window->ClearDirty(ClientWindow::kDirtyResetViews);
    Record("resetViews");
}

void WindowViewController::refreshWindowStatus() {
    if (ClientWindow* window = clientWindow()) window->ClearDirty(ClientWindow::kDirtyWindowStatus);
    Record("refreshWindowStatus");
}

void WindowViewController::resetToolbar() {
    if (ClientWindow* window = clientWindow()) window->ClearDirty(ClientWindow::kDirtyToolbar);
    Record("resetToolbar");
}

void WindowViewController::refreshDataViews() {
    if (ClientWindow* window = clientWindow()) {
        window->ClearDirty(ClientWindow::kDirtyDataViews);
        window->ReleaseCachedImage();
    }
    Record("refreshDataViews");
}

void WindowViewController::syncActiveView() { Record("syncActiveView"); }

void WindowViewController::scrollToOffset(const CoordPoint& offset) {
    Record("scrollToOffset " + Number(offset.mX.mValue) + " " + Number(offset.mY.mValue));
}

void WindowViewController::zoomToRect(const CoordRect& rect, int partType, bool, float maxZoomOut) {
    Record("zoomToRect " + Number(rect.mTopLeft.mX.mValue) + " " + Number(rect.mTopLeft.mY.mValue) + " " +
           Number(rect.Width().mValue) + " " + Number(rect.Height().mValue) + " part " + std::to_string(partType) +
           " " + Number(maxZoomOut));
}

void WindowViewController::doModeChangeAnimation() { Record("doModeChangeAnimation"); }
void WindowViewController::resetScrollView() { Record("resetScrollView"); }

void WindowViewController::setContentSize(const CoordSize& size) {
    Record("setContentSize " + Number(size.mWidth.mValue) + " " + Number(size.mHeight.mValue));
}

void WindowViewController::setContentOffset(const CoordPoint& offset) {
    Record("setContentOffset " + Number(offset.mX.mValue) + " " + Number(offset.mY.mValue));
}

void WindowViewController::markBodyForRedisplay() { Record("markBodyForRedisplay"); }

float WindowViewController::scrollViewHeight() const {
    std::scoped_lock lock(mLock);
    return mScrollViewHeight;
}

void WindowViewController::setScrollViewHeight(float height) {
    std::scoped_lock lock(mLock);
    mScrollViewHeight = height;
}

void WindowViewController::Record(std::string call) {
    std::scoped_lock lock(mLock);
    mCalls.push_back(std::move(call));
}

std::vector<std::string> WindowViewController::TakeCalls() {
    std::scoped_lock lock(mLock);
    std::vector<std::string> calls;
    calls.swap(mCalls);
    return calls;
}

}  // namespace Quarn
