/*
 * Drives the test program from outside through xdotool, so that its windows get their input from
 * the X server, and reads the screen back as text. Clicking and typing let the GUI settle before
 * they return, so a caller can check the effect at once. For reading, the screen is grabbed,
 * cropped to what is drawn, enlarged and saved as a PNG, which goes to the text reader.
 */
#include "ScreenHands.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <wx/app.h>
#include <wx/image.h>
#include <wx/window.h>

#include <algorithm>
#include <cstring>

#include "gui/CScreenImage.h"
#include "gui/GuiTestSupport.h"
#include "gui/ScreenText.h"

namespace pennontest
{

namespace
{

std::string centreOf(wxWindow* window)
{
    const wxRect r = window->GetScreenRect();
    return std::to_string(r.x + r.width / 2) + " " + std::to_string(r.y + r.height / 2);
}

// Where the screen shows anything but the empty root window's black.
wxRect shownPart(const velkatest::CScreenImage& picture)
{
    // The edges start inside out, so the first pixel that is not black sets all four. If right is
    // still -1 at the end, the whole picture is used.
    int left = picture.width(), top = picture.height(), right = -1, bottom = -1;
    for (int y = 0; y < picture.height(); ++y)
    {
        for (int x = 0; x < picture.width(); ++x)
        {
            const std::uint8_t* p = picture.pixel(x, y);
            if (p[0] != 0 || p[1] != 0 || p[2] != 0)
            {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    if (right < 0)
        return wxRect(0, 0, picture.width(), picture.height());
    // Both edges belong to the part: columns 10 to 19 make a width of 10.
    return wxRect(left, top, right - left + 1, bottom - top + 1);
}

} // namespace

bool xdotool(const std::string& arguments)
{
    return system(("xdotool " + arguments).c_str()) == 0;
}

void clickOn(wxWindow* window)
{
    EXPECT_TRUE(xdotool("mousemove --sync " + centreOf(window) + " click 1"));
    guitest::settle(200);
}

void typeKeys(const std::string& text)
{
    // The shell sees the text in single quotes, so it must not contain one.
    EXPECT_TRUE(xdotool("type --delay 60 '" + text + "'"));
    guitest::settle(300);
}

std::string readScreen(const std::string& name)
{
    guitest::settle(300);
    velkatest::CScreenImage picture = velkatest::CScreenImage::grab();
    EXPECT_FALSE(picture.empty());
    if (picture.empty())
        return std::string();
    wxImage image(picture.width(), picture.height(), false);
    memcpy(image.GetData(), picture.rgb().data(), picture.rgb().size());
    image = image.GetSubImage(shownPart(picture));
    image.Rescale(image.GetWidth() * 3, image.GetHeight() * 3, wxIMAGE_QUALITY_HIGH);
    const std::string dir = guitest::screenshotDir();
    mkdir(dir.c_str(), 0755);
    const std::string path = dir + "/" + name + ".png";
    EXPECT_TRUE(image.SaveFile(path, wxBITMAP_TYPE_PNG));
    std::string text;
    EXPECT_TRUE(velkatest::readText(path, &text)) << text;
    return text;
}

void pressOnAlert(const std::string& key)
{
    EXPECT_TRUE(xdotool("search --onlyvisible --classname " + std::string(wxTheApp->GetAppName().utf8_str()) +
                        " windowfocus --sync key " + key));
}

} // namespace pennontest
