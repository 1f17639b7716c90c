#pragma once
// Points, sizes and rectangles of the shell's interface, in points (top-left origin).

namespace Quarn::Platform::UI {

struct Point {
    double x = 0, y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0, height = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
    double MaxX() const { return x + width; }
    double MaxY() const { return y + height; }
};

}  // namespace Quarn::Platform::UI
