#pragma once

// What the X server itself says about a window: whether it exists and is
// mapped and viewable, its client area in root coordinates, its parent, and
// where the keyboard focus is. Qt's own state (isVisible, pos, hasFocus) can
// disagree with X under a window manager; tests that care ask X.
//
// A connection of its own: answers come from the server, never from Qt's
// caches. Requests Qt has not flushed yet are not seen, so callers poll
// (QTRY_VERIFY, QTest::qWaitFor).

#include <QRect>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace shelltest {

struct XWindowState {
    bool exists = false;
    bool viewable = false;   // mapped, and all its ancestors are
    QRect geometry;          // the client area, in root coordinates (device pixels)
    QRect frame;             // the window manager's frame around it (or the window itself)
    xcb_window_t parent = 0;
    bool parentIsRoot = false;
};

class XConnection {
public:
    XConnection() : connection(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(connection)) {
            xcb_disconnect(connection);
            connection = nullptr;
            return;
        }
        root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    }
    ~XConnection()
    {
        if (connection) {
            xcb_disconnect(connection);
        }
    }
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    bool isOpen() const { return connection != nullptr; }

    XWindowState state(WId id) const
    {
        XWindowState state;
        if (!connection || !id) {
            return state;
        }
        const auto window = static_cast<xcb_window_t>(id);
        std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attributes(
            xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window),
                                            nullptr),
            &std::free);
        std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
            xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr), &std::free);
        std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)> origin(
            xcb_translate_coordinates_reply(connection,
                                            xcb_translate_coordinates(connection, window, root, 0, 0),
                                            nullptr),
            &std::free);
        std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
            xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr), &std::free);
        if (!attributes || !geometry || !origin || !tree) {
            return state; // BadWindow: the window is gone
        }
        state.exists = true;
        state.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        state.geometry = QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
        state.parent = tree->parent;
        state.parentIsRoot = tree->parent == root;
        state.frame = state.geometry;
        for (xcb_window_t child = window, parent = tree->parent; parent != root && parent != XCB_NONE;) {
            child = parent;
            std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> up(
                xcb_query_tree_reply(connection, xcb_query_tree(connection, child), nullptr), &std::free);
            if (!up) {
                break;
            }
            parent = up->parent;
            if (parent == root) {
                std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> outer(
                    xcb_get_geometry_reply(connection, xcb_get_geometry(connection, child), nullptr),
                    &std::free);
                if (outer) {
                    state.frame = QRect(outer->x, outer->y, outer->width + 2 * outer->border_width,
                                        outer->height + 2 * outer->border_width);
                }
            }
        }
        return state;
    }

    XWindowState state(const QWidget* widget) const
    {
        return widget->testAttribute(Qt::WA_WState_Created) ? state(widget->effectiveWinId())
                                                             : XWindowState();
    }

    // Whether X has the inner widget's window somewhere inside the outer's.
    bool isInside(const QWidget* inner, const QWidget* outer) const
    {
        if (!connection || !inner->testAttribute(Qt::WA_WState_Created) ||
            !outer->testAttribute(Qt::WA_WState_Created)) {
            return false;
        }
        const auto target = static_cast<xcb_window_t>(outer->effectiveWinId());
        auto window = static_cast<xcb_window_t>(inner->effectiveWinId());
        while (window != XCB_NONE && window != root) {
            std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
                xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr), &std::free);
            if (!tree) {
                return false;
            }
            window = tree->parent;
            if (window == target) {
                return true;
            }
        }
        return false;
    }

    // Whether the keyboard focus is on the widget's native window or inside it.
    bool hasFocusWithin(const QWidget* widget) const
    {
        if (!connection || !widget->testAttribute(Qt::WA_WState_Created)) {
            return false;
        }
        std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&std::free)> focus(
            xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr), &std::free);
        if (!focus) {
            return false;
        }
        const auto target = static_cast<xcb_window_t>(widget->effectiveWinId());
        for (xcb_window_t window = focus->focus; window != XCB_NONE && window != root;) {
            if (window == target) {
                return true;
            }
            std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
                xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr), &std::free);
            if (!tree) {
                return false;
            }
            window = tree->parent;
        }
        return false;
    }

private:
    xcb_connection_t* connection;
    xcb_window_t root = 0;
};

} // namespace shelltest
