#pragma once
// Shared by the X11 tests: whether the test's own X server runs, and another X client that makes
// plain X windows and drives the pointer as a user would.
#include <QPoint>
#include <QRect>
#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <string>
#include <vector>

extern std::string g_x11Unavailable;

#define SKIP_WITHOUT_X11()                                         \
    do {                                                           \
        if (!g_x11Unavailable.empty())                             \
            GTEST_SKIP() << g_x11Unavailable;                      \
    } while (0)

// How long a test waits for a window of its own to be exposed: the X server's expose comes as a
// loaded machine allows, and the wait ends at it.
constexpr int kX11ExposeWaitMs = 30 * 1000;

// Another X client: its own connection and plain X windows filled with one colour.
class ForeignClient
{
public:
    ForeignClient()
    {
        m_c = xcb_connect(nullptr, nullptr);
        m_screen = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data;
    }
    ~ForeignClient() { xcb_disconnect(m_c); }

    // A window at rect, background rgb; mapped when shown is true.
    xcb_window_t window(QRect rect, uint32_t rgb, bool shown = true)
    {
        const xcb_window_t w = xcb_generate_id(m_c);
        const uint32_t values[] = {rgb, 1};  // background pixel, override-redirect: placed as asked
        xcb_create_window(m_c, XCB_COPY_FROM_PARENT, w, m_screen->root, int16_t(rect.x()), int16_t(rect.y()),
                          uint16_t(rect.width()), uint16_t(rect.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          m_screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        if (shown)
            xcb_map_window(m_c, w);
        sync();
        return w;
    }

    // Sets _NET_WM_ICON to exactly these words.
    void setIcon(xcb_window_t w, const std::vector<uint32_t>& words)
    {
        static const char kName[] = "_NET_WM_ICON";
        auto* atom = xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, sizeof kName - 1, kName), nullptr);
        xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, w, atom->atom, XCB_ATOM_CARDINAL, 32, uint32_t(words.size()),
                            words.data());
        std::free(atom);
        sync();
    }

    void warpPointer(QPoint to)
    {
        xcb_warp_pointer(m_c, XCB_NONE, m_screen->root, 0, 0, 0, 0, int16_t(to.x()), int16_t(to.y()));
        sync();
    }
    // Presses (true) or releases the left button as a user's mouse would.
    void leftButton(bool down)
    {
        xcb_test_fake_input(m_c, down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        sync();
    }
    bool leftButtonDown()
    {
        auto* pointer = xcb_query_pointer_reply(m_c, xcb_query_pointer(m_c, m_screen->root), nullptr);
        const bool down = pointer && (pointer->mask & XCB_BUTTON_MASK_1);
        std::free(pointer);
        return down;
    }
    // The root's children from bottom to top.
    std::vector<xcb_window_t> stacking()
    {
        auto* tree = xcb_query_tree_reply(m_c, xcb_query_tree(m_c, m_screen->root), nullptr);
        std::vector<xcb_window_t> order(xcb_query_tree_children(tree), xcb_query_tree_children(tree) +
                                                                          xcb_query_tree_children_length(tree));
        std::free(tree);
        return order;
    }
    // Where the X server has the window (relative to its parent).
    QRect geometry(xcb_window_t w)
    {
        auto* g = xcb_get_geometry_reply(m_c, xcb_get_geometry(m_c, w), nullptr);
        const QRect r = g ? QRect(g->x, g->y, g->width, g->height) : QRect();
        std::free(g);
        return r;
    }
    bool viewable(xcb_window_t w)
    {
        auto* a = xcb_get_window_attributes_reply(m_c, xcb_get_window_attributes(m_c, w), nullptr);
        const bool shown = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(a);
        return shown;
    }
    // What a window manager does when it iconifies a window.
    void iconify(xcb_window_t w)
    {
        static const char kName[] = "WM_STATE";
        auto* atom = xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, sizeof kName - 1, kName), nullptr);
        const uint32_t state[] = {3, XCB_NONE};
        xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, w, atom->atom, atom->atom, 32, 2, state);
        std::free(atom);
        xcb_unmap_window(m_c, w);
        sync();
    }

    // A round trip: everything sent before has been carried out by the server.
    void sync() { std::free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr)); }

protected:
    xcb_connection_t* connection() const { return m_c; }

private:
    xcb_connection_t* m_c = nullptr;
    xcb_screen_t* m_screen = nullptr;
};
