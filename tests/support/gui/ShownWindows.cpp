/*
 * Counts the viewable direct children of the default root window, over a display connection that
 * is opened and closed within the call.
 */
#include "gui/ShownWindows.h"

#include <X11/Xlib.h>

namespace velkatest
{

int shownWindows()
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return -1;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    int shown = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
    {
        for (unsigned int i = 0; i < count; ++i)
        {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable)
                ++shown;
        }
        // Xlib allocates the child list for XQueryTree's caller, who has to release it.
        XFree(children);
    }
    XCloseDisplay(display);
    return shown;
}

} // namespace velkatest
