/*
 * Grabbing opens a separate X connection, clips the rectangle to the root window and unpacks the
 * pixels into RGB triplets row by row. A failure leaves the default image, whose zero size makes
 * empty() true, and savePpm refuses such an image.
 */
#include "gui/CScreenImage.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdio>

namespace velkatest
{

namespace
{

// The channel's value scaled to 8 bits, wherever the mask puts it.
std::uint8_t channel(unsigned long pixel, unsigned long mask)
{
    // A zero mask would keep the loop below from ending. For mask 0xf800 the shift is 11 and top
    // is 31, so a channel value of 16 becomes 16 * 255 / 31 = 131.
    if (mask == 0)
        return 0;
    int shift = 0;
    while (((mask >> shift) & 1) == 0)
        ++shift;
    unsigned long top = mask >> shift;
    return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255 / top);
}

} // namespace

CScreenImage CScreenImage::grab(int x, int y, int width, int height)
{
    CScreenImage image;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return image;
    Window root = DefaultRootWindow(display);
    XWindowAttributes rootAttributes;
    XGetWindowAttributes(display, root, &rootAttributes);
    // One size below 1 is enough to replace the whole rectangle, x and y included.
    if (width < 1 || height < 1)
    {
        x = 0;
        y = 0;
        width = rootAttributes.width;
        height = rootAttributes.height;
    }
    // With x = -10 and width 100 this gives left 0 and right 90. A rectangle wholly off screen
    // ends with right <= left and is not requested, since XGetImage outside the screen raises an X
    // error that ends the program by default.
    int left = std::max(x, 0);
    int top = std::max(y, 0);
    int right = std::min(x + width, rootAttributes.width);
    int bottom = std::min(y + height, rootAttributes.height);
    XImage* picture = right > left && bottom > top
                          ? XGetImage(display, root, left, top, static_cast<unsigned>(right - left),
                                      static_cast<unsigned>(bottom - top), AllPlanes, ZPixmap)
                          : nullptr;
    if (picture != nullptr)
    {
        image.m_width = right - left;
        image.m_height = bottom - top;
        image.m_rgb.resize(static_cast<size_t>(image.m_width) * image.m_height * 3);
        std::uint8_t* out = image.m_rgb.data();
        for (int row = 0; row < image.m_height; ++row)
        {
            for (int col = 0; col < image.m_width; ++col)
            {
                unsigned long pixel = XGetPixel(picture, col, row);
                *out++ = channel(pixel, picture->red_mask);
                *out++ = channel(pixel, picture->green_mask);
                *out++ = channel(pixel, picture->blue_mask);
            }
        }
        XDestroyImage(picture);
    }
    XCloseDisplay(display);
    return image;
}

bool CScreenImage::savePpm(const std::string& path) const
{
    if (empty())
        return false;
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr)
        return false;
    std::fprintf(out, "P6\n%d %d\n255\n", m_width, m_height);
    bool written = std::fwrite(m_rgb.data(), 1, m_rgb.size(), out) == m_rgb.size();
    // fclose comes first in the expression so the file is closed even after a short write; it also
    // reports data that failed to flush.
    return std::fclose(out) == 0 && written;
}

} // namespace velkatest
