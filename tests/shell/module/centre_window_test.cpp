// Centring a dialog on the desktop: halves toward zero, kept 2 pixels inside the right and
// bottom edges, and never left of or above 2.
#include "DovRectangle.h"

#include <gtest/gtest.h>

namespace {

RECT Edges(LONG left, LONG top, LONG right, LONG bottom) {
    RECT r;
    r.left = left;
    r.top = top;
    r.right = right;
    r.bottom = bottom;
    return r;
}

TEST(CentreWindow, PlacesAsTheTableSays) {
    struct Case {
        RECT window;
        RECT desktop;
        LONG left;
        LONG top;
    } cases[] = {
        {Edges(0, 0, 200, 100), Edges(0, 0, 1000, 800), 400, 350},   // plain centring
        {Edges(50, 50, 251, 151), Edges(0, 0, 1000, 801), 399, 350}, // odd sizes: toward zero
        {Edges(0, 0, 999, 100), Edges(0, 0, 1000, 800), 2, 350},     // wider than fits: left 2
        {Edges(0, 0, 200, 900), Edges(0, 0, 1000, 800), 400, 2},     // taller than the desktop
        {Edges(0, 0, 200, 100), Edges(-1000, 0, 0, 800), 2, 350},    // desktop left of 0
        {Edges(0, 0, 1200, 100), Edges(0, 0, 1000, 800), 2, 350},    // far too wide
    };
    for (const Case& c : cases) {
        RECT placed = DovCentreWindow(c.window, c.desktop);
        EXPECT_EQ(placed.left, c.left);
        EXPECT_EQ(placed.top, c.top);
        // The size never changes.
        EXPECT_EQ(placed.right - placed.left, c.window.right - c.window.left);
        EXPECT_EQ(placed.bottom - placed.top, c.window.bottom - c.window.top);
    }
}

} // namespace
