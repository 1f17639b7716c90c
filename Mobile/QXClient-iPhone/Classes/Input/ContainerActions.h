#pragma once
// The container field's input panel: buttons to choose a photo from a file, capture a
// signature, take a photo, open the contents and send them by e-mail, loaded from the
// interface file "ContainerActions" and placed by what the window allows.

#include <array>
#include <functional>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkBuilder GtkBuilder;

namespace Quarn {

class ContainerActions {
public:
    enum Button { kChooseExisting, kSignature, kCamera, kOpen, kEmail, kButtonCount };
    // What the window allows: pictures (and so signatures) with the photo library or a
    // camera, and the export of the contents.
    struct Offer {
        bool library = false;
        bool camera = false;
        bool signature = false;
        bool exportable = false;
    };
    struct Frame {
        double x = 0, y = 0, width = 0, height = 0;
        bool hidden = true;
    };
    struct Layout {
        std::array<Frame, kButtonCount> frames;
        int offered = 0;  // the actions offered, open and e-mail counting two
    };
    // The frames for a window view of width W in the interface orientation (3 and 4 are
    // landscape), the buttons being w × h: two columns from y 20 in landscape with more
    // than three actions, else one centred column from y 6.
    static Layout Compute(const Offer& offer, double W, int orientation, double w, double h);

    // Whether a camera can take photos (the test hook's answer when one is set).
    static bool CameraAvailable();
    // -1: the real answer; 0 or 1: the hook's.
    static void SetCameraForTesting(int available);

    explicit ContainerActions(std::function<void(Button)> pressed);
    ~ContainerActions();
    ContainerActions(const ContainerActions&) = delete;
    ContainerActions& operator=(const ContainerActions&) = delete;

    GtkWidget* view() const { return mView; }
    GtkWidget* button(Button which) const { return mButtons[which]; }
    // Shows, hides and places the buttons; true when at least one is offered.
    bool layout(const Offer& offer, double W, int orientation);
    void setEnabled(bool enabled);
    // The actions panel a view is, or null.
    static ContainerActions* FromView(GtkWidget* view);

private:
    GtkBuilder* mBuilder = nullptr;
    GtkWidget* mView = nullptr;
    std::array<GtkWidget*, kButtonCount> mButtons{};
    std::array<double, 2> mButtonSize{280, 40};  // from the interface file
    std::function<void(Button)> mPressed;
};

}  // namespace Quarn
