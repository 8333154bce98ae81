/*
 * These helpers let a test act as the user of a wxWidgets program and look at the result. Waiting
 * means running or yielding to the event loop, so the program keeps handling its events meanwhile.
 * Input helpers build toolkit events and pass them straight to a window's handler, bypassing the X
 * server. Screenshots and searches by window name use separate X connections instead, and so see
 * what the server holds. readWindowText builds on saveScreenshot and passes an enlarged copy to
 * readText.
 */
#include "gui/GuiTestSupport.h"

#include "gui/CScreenImage.h"
#include "gui/ScreenText.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/toplevel.h>
#include <wx/utils.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace guitest
{

namespace
{

// Lets a lambda serve as a timer callback. The lambdas here capture locals by reference, so the
// timer must not outlive the calling function.
class CTickTimer : public wxTimer
{
public:
    explicit CTickTimer(std::function<void()> f) : m_f(std::move(f)) {}
    void Notify() override { m_f(); }

private:
    std::function<void()> m_f;
};

// Looks for a window named name below root.
bool findMapped(Display* display, Window root, const std::string& name, Window* found)
{
    Window parent = 0, rootReturn = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // The search goes depth first, and the first viewable window with exactly this title wins. A
    // match that is not viewable does not end it; the search goes on into its children.
    if (!XQueryTree(display, root, &rootReturn, &parent, &children, &count))
        return false;
    bool hit = false;
    for (unsigned int i = 0; i < count && !hit; ++i)
    {
        char* title = nullptr;
        if (XFetchName(display, children[i], &title) && title != nullptr)
        {
            XWindowAttributes attributes;
            if (name == title && XGetWindowAttributes(display, children[i], &attributes) &&
                attributes.map_state == IsViewable)
            {
                *found = children[i];
                hit = true;
            }
            XFree(title);
        }
        if (!hit)
            hit = findMapped(display, children[i], name, found);
    }
    if (children != nullptr)
        XFree(children);
    return hit;
}

} // namespace

void endAllModals()
{
    for (wxWindow* w : wxTopLevelWindows)
    {
        wxDialog* d = dynamic_cast<wxDialog*>(w);
        if (d != nullptr && d->IsModal())
            d->EndModal(wxID_ABORT);
    }
}

// Returns true once done() holds, without running a loop if it already does, and false after ms.
// Each tick calls tick() before done(), so its effect is seen at once.
bool pumpUntil(const std::function<bool()>& done, int ms, const std::function<void()>& tick)
{
    if (done())
        return true;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    wxGUIEventLoop loop;
    bool held = false;
    bool ending = false;
    CTickTimer timer(
        [&]
        {
            // Timer events can still arrive between ScheduleExit and the return of Run; they must
            // not call tick() or end dialogs again.
            if (ending)
                return;
            if (tick)
                tick();
            if (done())
            {
                held = true;
                ending = true;
                loop.ScheduleExit();
            }
            else if (std::chrono::steady_clock::now() > deadline)
            {
                // A modal dialog opened during the wait runs a nested loop, and the outer loop
                // cannot return until that one ends.
                ending = true;
                endAllModals();
                loop.ScheduleExit();
            }
        });
    timer.Start(10);
    loop.Run();
    timer.Stop();
    return held;
}

// Takes the full time even when no event is pending. Passing true lets Yield be called from within
// another yield without an assertion.
void settle(int ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline)
    {
        wxTheApp->Yield(true);
        wxMilliSleep(5);
    }
}

// ShowModal blocks, so the timer started before it runs the script from the dialog's own loop. The
// result is the dialog's return code, or wxID_ABORT if it was still open at a tick after five
// seconds.
int runModal(wxDialog* dialog, const std::function<void()>& script)
{
    bool ran = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    CTickTimer timer(
        [&]
        {
            if (!ran && dialog->IsModal() && dialog->IsShownOnScreen())
            {
                // Set before settle(), whose yielding can deliver another tick.
                ran = true;
                settle();
                script();
            }
            else if (std::chrono::steady_clock::now() > deadline && dialog->IsModal())
            {
                dialog->EndModal(wxID_ABORT);
            }
        });
    timer.Start(10);
    int result = dialog->ShowModal();
    timer.Stop();
    return result;
}

wxWindow* findShownWindow(const wxString& title)
{
    for (wxWindow* w : wxTopLevelWindows)
    {
        if (w->IsShownOnScreen() && w->GetLabel() == title)
            return w;
    }
    return nullptr;
}

std::string screenshotDir()
{
    const char* dir = getenv("VELKA_SCREENSHOT_DIR");
    // An unset, empty or relative value falls through to a folder beside the program:
    // /build/tests/gui gives /build/tests/screenshots.
    if (dir != nullptr && *dir == '/')
        return dir;
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    // readlink adds no terminator, so its result supplies the length; a failure gives an empty
    // string and later "./screenshots".
    std::string program(self, n > 0 ? static_cast<size_t>(n) : 0);
    size_t slash = program.rfind('/');
    return (slash == std::string::npos ? std::string(".") : program.substr(0, slash)) + "/screenshots";
}

std::string saveScreenshot(wxWindow* window, const std::string& name)
{
    if (window != nullptr)
    {
        window->Raise();
        window->Refresh();
        window->Update();
    }
    settle(300);
    // Without a window the empty rectangle has size zero, which grab takes as the whole screen.
    wxRect rect = window != nullptr ? window->GetScreenRect() : wxRect();
    velkatest::CScreenImage picture = velkatest::CScreenImage::grab(rect.x, rect.y, rect.width, rect.height);
    if (picture.empty())
        return std::string();
    // The image is not cleared first, as memcpy fills all of it: both sides hold three bytes per
    // pixel without row padding.
    wxImage image(picture.width(), picture.height(), false);
    memcpy(image.GetData(), picture.rgb().data(), picture.rgb().size());
    std::string dir = screenshotDir();
    // The result is ignored because the folder usually exists; a folder that cannot be made shows
    // up when SaveFile fails.
    mkdir(dir.c_str(), 0755);
    std::string path = dir + "/" + name + ".png";
    if (!image.SaveFile(wxString::FromUTF8(path.c_str()), wxBITMAP_TYPE_PNG))
        return std::string();
    return path;
}

std::string readWindowText(wxWindow* window, const std::string& name)
{
    std::string path = saveScreenshot(window, name);
    if (path.empty())
        return std::string();
    wxImage image(wxString::FromUTF8(path.c_str()), wxBITMAP_TYPE_PNG);
    if (!image.IsOk())
        return std::string();
    image.Rescale(image.GetWidth() * 3, image.GetHeight() * 3, wxIMAGE_QUALITY_BICUBIC);
    // Drops the four characters of ".png", so a.png becomes a-ocr.png and the screenshot itself is
    // kept.
    std::string enlarged = path.substr(0, path.size() - 4) + "-ocr.png";
    if (!image.SaveFile(wxString::FromUTF8(enlarged.c_str()), wxBITMAP_TYPE_PNG))
        return std::string();
    std::string text;
    velkatest::readText(enlarged, &text);
    return text;
}

// The handler runs synchronously, so its effects are in place on return.
void press(wxWindow* button)
{
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(event);
}

// wxDialog handles Escape in its character hook, so the event is sent as that type.
void escape(wxWindow* dialog)
{
    wxKeyEvent event(wxEVT_CHAR_HOOK);
    event.m_keyCode = WXK_ESCAPE;
    event.SetEventObject(dialog);
    dialog->GetEventHandler()->ProcessEvent(event);
}

void keyUp(wxWindow* target, int keyCode)
{
    wxKeyEvent event(wxEVT_KEY_UP);
    event.m_keyCode = keyCode;
    event.SetEventObject(target);
    event.SetId(target->GetId());
    target->GetEventHandler()->ProcessEvent(event);
}

// Writing one character at a time raises a text event for each, as typing does: "abc" gives three.
// The field has to be a wxTextCtrl.
void typeText(wxWindow* field, const wxString& text)
{
    wxTextCtrl* control = dynamic_cast<wxTextCtrl*>(field);
    for (wxUniChar c : text)
        control->WriteText(wxString(c));
}

bool isXWindowMapped(const std::string& name)
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    Window found = 0;
    bool mapped = findMapped(display, DefaultRootWindow(display), name, &found);
    XCloseDisplay(display);
    return mapped;
}

// Asks the window to close the way a window manager does, leaving the decision to the program.
// True means the message was sent, not that the window has gone.
bool requestXWindowClose(const std::string& name)
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    Window found = 0;
    bool sent = false;
    if (findMapped(display, DefaultRootWindow(display), name, &found))
    {
        XEvent event = {};
        event.xclient.type = ClientMessage;
        event.xclient.window = found;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        // Format 32 makes Xlib read the data as longs, which is why the l array is filled.
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        sent = XSendEvent(display, found, False, NoEventMask, &event) != 0;
        // Waits until the server has processed the event before the connection is closed.
        XSync(display, False);
    }
    XCloseDisplay(display);
    return sent;
}

} // namespace guitest
