#ifndef PENNON_TEST_SCREENHANDS_H
#define PENNON_TEST_SCREENHANDS_H

#include <string>

class wxWindow;

// A person at the test program's X server: X events sent with xdotool, the
// screen read with tesseract.
namespace pennontest
{

bool xdotool(const std::string& arguments);
// Moves the pointer to the window's centre and clicks.
void clickOn(wxWindow* window);
// Types the text into the window that has the focus.
void typeKeys(const std::string& text);
// What tesseract reads on the part of the screen anything is shown on (the
// toolkit's own alert is no window of ours), enlarged first; the picture is
// kept as <screenshot dir>/<name>.png.
std::string readScreen(const std::string& name);
// The information alert is the toolkit's own window: gives it the focus
// and presses the key.
void pressOnAlert(const std::string& key);

} // namespace pennontest

#endif
