/*
 * Brings up a private display, then the toolkit, then runs the tests. The order matters because
 * the toolkit connects to DISPLAY, which start() sets; the display outlives the toolkit's cleanup.
 */
#include "gui/CXvfb.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <wx/app.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>

namespace
{

// Turns a toolkit assertion into a test failure at its own location, instead of a dialog that
// would block the run.
void failOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg)
{
    ADD_FAILURE_AT(file.utf8_str(), line)
        << "toolkit assertion " << cond.utf8_str() << " in " << func.utf8_str() << ": " << msg.utf8_str();
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Listing runs no test, so it needs no display.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();

    velkatest::CXvfb xvfb;
    if (!xvfb.start())
    {
        fprintf(stderr, "could not start Xvfb\n");
        return 1;
    }
    signal(SIGPIPE, SIG_IGN);
    wxApp::SetInstance(new wxApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit())
    {
        fprintf(stderr, "could not start the toolkit\n");
        return 1;
    }
    wxSetAssertHandler(failOnAssert);
    // SetActiveTarget returns the previous target, which the caller owns.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxInitAllImageHandlers();
    int result = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}
