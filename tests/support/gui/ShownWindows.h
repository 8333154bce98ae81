#ifndef VELKA_TEST_SHOWNWINDOWS_H
#define VELKA_TEST_SHOWNWINDOWS_H

namespace velkatest
{

// How many top-level windows of any client the X server of DISPLAY shows
// (mapped and viewable); -1 when it cannot be reached.
int shownWindows();

} // namespace velkatest

#endif
