#ifndef VELKA_GUITESTSUPPORT_H
#define VELKA_GUITESTSUPPORT_H

#include <wx/string.h>

#include <functional>
#include <string>

class wxDialog;
class wxWindow;

namespace guitest
{

// Ends every modal dialog of this process with wxID_ABORT.
void endAllModals();

// Runs the event loop until done() holds or ms pass; tick() runs every
// 10 ms meanwhile, also inside modal dialogs. On time-out every modal
// dialog is ended so the loop can unwind. True when done() held.
bool pumpUntil(const std::function<bool()>& done, int ms, const std::function<void()>& tick = {});

// Lets the toolkit and the X server catch up (bounded).
void settle(int ms = 60);

// Shows the dialog modally and runs script once it is on screen; returns
// the modal result (wxID_ABORT when the script left it open for 5 s).
int runModal(wxDialog* dialog, const std::function<void()>& script);

// The top-level window of this process shown on screen with that title.
wxWindow* findShownWindow(const wxString& title);

// Where screenshots are kept for a person to look at: $VELKA_SCREENSHOT_DIR,
// else "screenshots" beside the test program.
std::string screenshotDir();

// Saves what the screen shows of the window (or the whole screen for null)
// as <screenshot dir>/<name>.png; the path, or empty when nothing was read.
std::string saveScreenshot(wxWindow* window, const std::string& name);

// Saves the window's screenshot as saveScreenshot does and gives what
// tesseract reads on it (English), enlarged first so small toolkit fonts
// are read reliably.
std::string readWindowText(wxWindow* window, const std::string& name);

// Clicks the button as the toolkit would report it.
void press(wxWindow* button);
// Escape pressed on the dialog.
void escape(wxWindow* dialog);
// Posts a key release to the control as the toolkit would deliver it.
void keyUp(wxWindow* target, int keyCode);
// Types the text into the field one character at a time.
void typeText(wxWindow* field, const wxString& text);

// X11 view of all clients' windows: a mapped window with that name, and a
// close request (WM_DELETE_WINDOW) sent to it as a window manager would.
bool isXWindowMapped(const std::string& name);
bool requestXWindowClose(const std::string& name);

} // namespace guitest

#endif
