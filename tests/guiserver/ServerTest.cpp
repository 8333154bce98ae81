/*
 * Runs the real GUI server frame inside the test process and talks to it over its socket as a
 * client would. Clients block while they read, so they run on threads of their own, while the main
 * thread pumps the event loop and plays the user from a callback of pumpUntil(). The two sides
 * share atomic flags; plain strings written by a client are read only after its join(). Requests
 * carry typed parameters, and replies are "O " with base64 values or "E 1" for a cancel. Most
 * tests go through serve(), and those that need their own timing build the same pattern by hand.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/textctrl.h>

#include <atomic>
#include <list>
#include <thread>

#include "CryptokiGuiSvrFrame.h"
#include "GuiClient.h"
#include "P11MultiPinDialog.h"
#include "P11PinComboDialog.h"
#include "P11PinDialog.h"
#include "P11PinPadDialog.h"
#include "Toolbox/GuiCommand.h"
#include "gui/GuiTestSupport.h"

using namespace guitest;

namespace
{

// The search goes on one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t count(const wxString& text, const wxString& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != wxString::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The frame of the real server in this process, listening in a private
// folder that the foundation's client also finds.
class ServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* old = getenv("XDG_RUNTIME_DIR");
        // An unset variable is kept as an empty string, which TearDown() takes as the sign to
        // unset it again.
        m_oldRuntime = old != nullptr ? old : "";
        // Must be set before a test calls the foundation's client, which is given no socket path
        // and has to find the folder itself.
        setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
        frame = new CryptokiGuiSvrFrame(wxString::FromUTF8(dir.socket().c_str()));
        ASSERT_TRUE(frame->isListening());
    }
    void TearDown() override
    {
        // Destroy() only queues a top-level window for deletion, so the frame is never deleted by
        // hand. The settle() after it leaves time for that while the socket folder, a member of
        // the fixture, still exists.
        frame->Destroy();
        settle(20);
        if (m_oldRuntime.empty())
            unsetenv("XDG_RUNTIME_DIR");
        else
            setenv("XDG_RUNTIME_DIR", m_oldRuntime.c_str(), 1);
    }

    // Gives null for a dialog of another type and also for one that is current but not yet modal
    // or on screen, so that callers don't type into it too early.
    template <class D> D* shown() const
    {
        D* d = dynamic_cast<D*>(frame->getCurrentDialog());
        return d != nullptr && d->IsModal() && d->IsShownOnScreen() ? d : nullptr;
    }

    // Sends the request on a fresh connection and returns the reply, while
    // drive() runs once on the shown dialog of type D.
    template <class D> std::string serve(const std::string& line, const std::function<void(D*)>& drive)
    {
        std::atomic<bool> done{false};
        std::string greeting, reply;
        // The client can't run on this thread: its blocking reads would stop the event loop that
        // the server needs to answer them.
        std::thread client(
            [&]
            {
                CRawClient c;
                if (c.connectTo(dir.socket()))
                {
                    greeting = c.readOnce(3000);
                    c.sendLine(line);
                    reply = c.readOnce(5000);
                }
                // Set even when the connection failed, so that the pump ends early and the empty
                // greeting reports the failure below.
                done = true;
            });
        bool driven = false;
        pumpUntil([&] { return done.load(); }, 6000,
                  [&]
                  {
                      D* d = shown<D>();
                      if (d != nullptr && !driven)
                      {
                          // The callback may run again while the dialog is still up. Setting the
                          // flag first makes sure that drive() runs once only.
                          driven = true;
                          settle();
                          drive(d);
                      }
                  });
        // Joining comes before the checks because greeting and reply are plain strings that the
        // client thread writes.
        client.join();
        EXPECT_EQ(greeting, "WQCRYPTOKIGUI OK");
        EXPECT_TRUE(driven);
        // By the time the client has its reply, the server must have let go of the dialog.
        EXPECT_EQ(frame->getCurrentDialog(), nullptr);
        return reply;
    }

    CSocketDir dir;
    CryptokiGuiSvrFrame* frame = nullptr;

private:
    std::string m_oldRuntime;
};

} // namespace

TEST_F(ServerTest, GetPinValueRepliesOnReturnOnceValid)
{
    std::string reply =
        serve<P11PinDialog>(request("GETPINVALUE", {"S:Title", "S:Enter your PIN", "S:PIN :", "I:3", "I:4",
                                                    "I:8", "S:Cancel", "S:Tries"}),
                            [](P11PinDialog* d)
                            {
                                EXPECT_EQ(d->GetTitle(), "Title");
                                // The three integers of the request are tries, minimum and
                                // maximum. Three characters are below the minimum of 4, so OK
                                // stays disabled and Return must leave the dialog open.
                                typeText(d->getPinField(), "123");
                                EXPECT_FALSE(d->getOkButton()->IsEnabled());
                                keyUp(d->getPinField(), WXK_RETURN);
                                EXPECT_TRUE(d->IsModal());
                                // The field would now hold 123456789, but the maximum of 8 cuts
                                // off the 9, which is why the reply carries 12345678.
                                typeText(d->getPinField(), "456789");
                                keyUp(d->getPinField(), WXK_RETURN);
                            });
    EXPECT_EQ(reply, "O " + b64("12345678"));
}

TEST_F(ServerTest, PairingCodeUsesThePinDialog)
{
    std::string reply = serve<P11PinDialog>(
        request("GETPAIRINGCODEVALUE", {"S:Pairing", "S:Enter the pairing code", "S:Code :", "I:-1", "I:8",
                                        "I:8", "S:Cancel", "S:"}),
        [](P11PinDialog* d)
        {
            // A tries value of -1 hides the row. Minimum and maximum are both 8, so only a code of
            // exactly eight characters can be accepted.
            EXPECT_FALSE(d->isTriesRowShown());
            typeText(d->getPinField(), "87654321");
            press(d->getOkButton());
        });
    EXPECT_EQ(reply, "O " + b64("87654321"));
}

TEST_F(ServerTest, EveryCancelRepliesE1AndOnlyThePinTypeDialogLogsNothing)
{
    // Missing parameters: empty texts, no tries row, minimum 1.
    size_t before = count(frame->getLog(), "Cancel\n");
    EXPECT_EQ(serve<P11PinDialog>("GETPINVALUE \n",
                                  [](P11PinDialog* d)
                                  {
                                      EXPECT_TRUE(d->GetTitle().empty());
                                      EXPECT_FALSE(d->isTriesRowShown());
                                      typeText(d->getPinField(), "1");
                                      EXPECT_TRUE(d->getOkButton()->IsEnabled());
                                      press(d->getCancelButton());
                                  }),
              "E 1");
    // The count is compared with the one taken before, so other log text doesn't matter. The
    // button, Escape and closing the window each add one line in this test, giving before + 3
    // after the third dialog.
    EXPECT_EQ(count(frame->getLog(), "Cancel\n"), before + 1);
    EXPECT_EQ(serve<P11PinDialog>(request("GETPAIRINGCODEVALUE", {}), [](P11PinDialog* d) { escape(d); }),
              "E 1");
    EXPECT_EQ(serve<P11MultiPinDialog>(request("GETMULTIPINVALUE", {"S:T", "S:M", "S:Old"}),
                                       [](P11MultiPinDialog* d) { d->Close(); }),
              "E 1");
    EXPECT_EQ(count(frame->getLog(), "Cancel\n"), before + 3);
    EXPECT_EQ(serve<P11PinComboDialog>(request("GETPINCOMBOVALUE", {}),
                                       [](P11PinComboDialog* d) { press(d->getCancelButton()); }),
              "E 1");
    // Still before + 3: cancelling this dialog sends the same "E 1" but adds no line.
    EXPECT_EQ(count(frame->getLog(), "Cancel\n"), before + 3);
}

TEST_F(ServerTest, PinComboRepliesIndexThenPin)
{
    std::string reply =
        serve<P11PinComboDialog>(request("GETPINCOMBOVALUE", {"S:T", "S:M", "S:Type", "S:PIN", "I:2", "I:4",
                                                              "I:0", "S:Cancel", "S:Tries", "I:0", "I:0"}),
                                 [](P11PinComboDialog* d)
                                 {
                                     // The last two integers of the request are whether the list
                                     // can be changed and which item is chosen. Here both are 0: a
                                     // locked list with the first item selected.
                                     EXPECT_FALSE(d->getPinTypeList()->IsEnabled());
                                     EXPECT_EQ(d->getPinTypeList()->GetSelection(), 0);
                                     // The maximum is sent as 0, and the four characters are still
                                     // accepted, so 0 doesn't mean that nothing may be typed.
                                     typeText(d->getPinField(), "2468");
                                     keyUp(d->getPinField(), WXK_RETURN);
                                 });
    EXPECT_EQ(reply, "O " + b64("0") + " " + b64("2468"));

    // An index outside the two items leaves the list without a choice.
    reply = serve<P11PinComboDialog>(request("GETPINCOMBOVALUE", {"S:T", "S:M", "S:Type", "S:PIN", "I:2",
                                                                  "I:1", "I:0", "S:C", "S:", "I:1", "I:7"}),
                                     [](P11PinComboDialog* d)
                                     {
                                         EXPECT_TRUE(d->getPinTypeList()->IsEnabled());
                                         EXPECT_EQ(d->getPinTypeList()->GetSelection(), wxNOT_FOUND);
                                         typeText(d->getPinField(), "9");
                                         press(d->getOkButton());
                                     });
    // wxNOT_FOUND is -1 and goes into the reply as it is, so a client has to expect an index that
    // names no item.
    EXPECT_EQ(reply, "O " + b64("-1") + " " + b64("9"));
}

TEST_F(ServerTest, MultiPinRepliesOldThenNew)
{
    std::string reply = serve<P11MultiPinDialog>(
        request("GETMULTIPINVALUE", {"S:Change", "S:New PIN please", "S:", "S:New :", "S:Again :", "I:-1",
                                     "I:4", "I:8", "S:Cancel"}),
        [](P11MultiPinDialog* d)
        {
            // The empty third text, the label of the old PIN, is what hides that field.
            EXPECT_TRUE(d->isOldPinHidden());
            typeText(d->getNewPinField(), "4321");
            typeText(d->getConfirmPinField(), "4321");
            keyUp(d->getConfirmPinField(), WXK_RETURN);
        });
    // The hidden old PIN is sent as an empty value, whose base64 is empty as well. That leaves two
    // blanks in a row, and the new PIN keeps its place as the second value.
    EXPECT_EQ(reply, "O  " + b64("4321"));

    reply = serve<P11MultiPinDialog>(
        request("GETMULTIPINVALUE",
                {"S:Change", "S:M", "S:Old :", "S:New :", "S:Again :", "I:2", "I:4", "I:8", "S:Cancel"}),
        [](P11MultiPinDialog* d)
        {
            typeText(d->getOldPinField(), "0000");
            typeText(d->getNewPinField(), "1111");
            typeText(d->getConfirmPinField(), "1111");
            press(d->getOkButton());
        });
    EXPECT_EQ(reply, "O " + b64("0000") + " " + b64("1111"));
}

// The foundation's client against the server: wide characters survive the
// UTF-8 and base64 round trip.
TEST_F(ServerTest, FoundationClientGetsTypeAndPin)
{
    std::atomic<bool> done{false};
    // Starts at -1 so that a call that never finished can't pass for the 0 of success.
    int result = -1;
    std::list<CSecureString> values;
    std::thread client(
        [&]
        {
            std::list<tCallParam> params = {
                tCallParam::fromText("PIV"), tCallParam::fromText("Enter PIN"), tCallParam::fromText("Type"),
                tCallParam::fromText("PIN"), tCallParam::fromInteger(3),        tCallParam::fromInteger(2),
                tCallParam::fromInteger(8),  tCallParam::fromText("Cancel"),    tCallParam::fromText("Tries"),
                tCallParam::fromInteger(1),  tCallParam::fromInteger(1)};
            result = ExecuteGuiCommand("GETPINCOMBOVALUE", params, values, false, nullptr);
            done = true;
        });
    pumpUntil([&] { return done.load(); }, 6000,
              [&]
              {
                  if (P11PinComboDialog* d = shown<P11PinComboDialog>())
                  {
                      // The field itself serves as the flag here: once text has been typed it is
                      // no longer empty, and later rounds leave the dialog alone.
                      if (d->getPinField()->IsEmpty())
                      {
                          // Six bytes of UTF-8 make three characters: one byte for p, two for
                          // U+00E9 and three for U+20AC. Three lies within the requested limits of
                          // 2 and 8.
                          typeText(d->getPinField(), wxString::FromUTF8("p\xC3\xA9\xE2\x82\xAC"));
                          press(d->getOkButton());
                      }
                  }
              });
    client.join();
    ASSERT_EQ(result, 0);
    // Must stop the test on failure, since front() and back() of an empty list are undefined.
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(std::wstring(values.front().m_pwszValue, values.front().m_nLength), L"1");
    EXPECT_EQ(std::wstring(values.back().m_pwszValue, values.back().m_nLength), L"p\u00e9\u20ac");
}

TEST_F(ServerTest, MessageRepliesOnlyOnceClosed)
{
    std::atomic<bool> done{false};
    std::string reply;
    std::atomic<bool> earlyReply{false};
    std::thread client(
        [&]
        {
            CRawClient c;
            c.connectTo(dir.socket());
            c.readOnce(3000);
            c.sendLine(request("DISPLAYMESSAGE", {"S:Your PIN has expired and must be changed.",
                                                  "S:PIN expired", "S:WARNING"}));
            reply = c.readOnce(5000);
            done = true;
        });
    bool closed = false;
    pumpUntil([&] { return done.load(); }, 6000,
              [&]
              {
                  // The box is looked for by its title on the X display and not through the
                  // frame's current dialog. The title is the second text of the request; the first
                  // is the message.
                  if (!closed && isXWindowMapped("PIN expired"))
                  {
                      closed = true;
                      settle(150);
                      // The client sets done right after its read returns. A reply sent while the
                      // box was still open would therefore show up here, after the 150 ms wait.
                      earlyReply = done.load();
                      saveScreenshot(nullptr, "DISPLAYMESSAGE");
                      requestXWindowClose("PIN expired");
                  }
              });
    client.join();
    EXPECT_TRUE(closed);
    EXPECT_FALSE(earlyReply);
    EXPECT_EQ(reply, "O ");
}

TEST_F(ServerTest, PinPadRepliesFirstAndGoesWithItsConnection)
{
    std::atomic<bool> replied{false};
    std::atomic<bool> hangUp{false};
    std::atomic<bool> done{false};
    std::string reply;
    std::thread client(
        [&]
        {
            CRawClient c;
            c.connectTo(dir.socket());
            c.readOnce(3000);
            c.sendLine(request("DISPLAYPINPAD", {"S:Pin pad", "S:Type your PIN on the reader.", "I:3"}));
            reply = c.readOnce(3000);
            replied = true;
            // Keeps the connection open until the main thread is finished with the dialog. The
            // limit of 500 rounds of 10 ms, about 5 seconds, lets the thread end even if the
            // dialog never appears.
            for (int i = 0; i < 500 && !hangUp; ++i)
                usleep(10000);
            c.close();
            done = true;
        });
    bool stayed = false;
    P11PinPadDialog* seen = nullptr;
    // Waits for both, because the server can only notice the lost connection after the client has
    // closed it.
    pumpUntil([&] { return done.load() && frame->getCurrentDialog() == nullptr; }, 6000,
              [&]
              {
                  P11PinPadDialog* d = shown<P11PinPadDialog>();
                  // Waiting for replied proves that the answer came while the pad was still on
                  // screen, before anything tried to close it.
                  if (d != nullptr && replied && seen == nullptr)
                  {
                      seen = d;
                      // Escape, Close() and a close request from the window system must all leave
                      // the pad open. Only the hang-up below may end it.
                      escape(d);
                      d->Close();
                      requestXWindowClose("Pin pad");
                      settle(150);
                      stayed = d->IsModal() && d->IsShownOnScreen();
                      hangUp = true;
                  }
              });
    client.join();
    EXPECT_EQ(reply, "O ");
    EXPECT_NE(seen, nullptr);
    EXPECT_TRUE(stayed);
    EXPECT_EQ(frame->getCurrentDialog(), nullptr);
    settle(100);
    EXPECT_EQ(findShownWindow("Pin pad"), nullptr);
}

TEST_F(ServerTest, HangingUpTakesThePinDialogDown)
{
    std::atomic<bool> hangUp{false};
    std::atomic<bool> done{false};
    std::thread client(
        [&]
        {
            CRawClient c;
            c.connectTo(dir.socket());
            c.readOnce(3000);
            c.sendLine(
                request("GETPINVALUE", {"S:Going", "S:M", "S:PIN", "I:3", "I:4", "I:8", "S:C", "S:T"}));
            for (int i = 0; i < 500 && !hangUp; ++i)
                usleep(10000);
            c.close();
            done = true;
        });
    pumpUntil([&] { return done.load() && frame->getCurrentDialog() == nullptr; }, 6000,
              [&]
              {
                  if (P11PinDialog* d = shown<P11PinDialog>())
                  {
                      // Neither OK nor Return follows, so the dialog has no reason to end other
                      // than the lost connection.
                      typeText(d->getPinField(), "12");
                      hangUp = true;
                  }
              });
    client.join();
    EXPECT_TRUE(hangUp);
    EXPECT_EQ(frame->getCurrentDialog(), nullptr);
    settle(100);
    EXPECT_EQ(findShownWindow("Going"), nullptr);
    EXPECT_GE(count(frame->getLog(), "Deleting socket.\n\n"), 1u);
    // The server goes on serving.
    EXPECT_EQ(serve<P11PinDialog>(request("GETPINVALUE", {}), [](P11PinDialog* d) { escape(d); }), "E 1");
}

TEST_F(ServerTest, UnknownCommandGetsNoReplyAndConnectionStaysUsable)
{
    std::atomic<bool> done{false};
    // The start value "unset" tells a read that came back empty from one that never happened.
    std::string afterUnknown = "unset", afterEmpty = "unset", reply;
    std::thread client(
        [&]
        {
            CRawClient c;
            c.connectTo(dir.socket());
            c.readOnce(3000);
            // The command is the known one in lower case, so this also pins down that names are
            // matched by case.
            c.sendLine(request("getpinvalue", {"S:T"}));
            afterUnknown = c.readOnce(300);
            c.sendLine("\n");
            afterEmpty = c.readOnce(300);
            c.sendLine(request("GETPINVALUE", {"S:Again"}));
            reply = c.readOnce(5000);
            done = true;
        });
    pumpUntil([&] { return done.load(); }, 6000,
              [&]
              {
                  if (P11PinDialog* d = shown<P11PinDialog>())
                      press(d->getCancelButton());
              });
    client.join();
    EXPECT_EQ(afterUnknown, "");
    EXPECT_EQ(afterEmpty, "");
    EXPECT_EQ(reply, "E 1");
}

// Two clients at once: the second dialog is shown on top, and the first
// client's loss takes down only its own dialog.
TEST_F(ServerTest, NestedDialogsEndWithTheirOwnConnection)
{
    std::atomic<bool> firstHangUp{false};
    // A counter and not a flag, because the pump has to go on until both clients are through.
    std::atomic<int> finished{0};
    std::string secondReply;
    std::thread first(
        [&]
        {
            CRawClient c;
            c.connectTo(dir.socket());
            c.readOnce(3000);
            c.sendLine(request("GETPINVALUE", {"S:First"}));
            for (int i = 0; i < 500 && !firstHangUp; ++i)
                usleep(10000);
            c.close();
            ++finished;
        });
    std::thread second;
    bool secondStarted = false;
    bool firstGoneSecondStays = false;
    pumpUntil([&] { return finished.load() == 2; }, 8000,
              [&]
              {
                  // Both dialogs are looked up by title, since the frame's current dialog can name
                  // only one of them.
                  wxWindow* a = findShownWindow("First");
                  wxWindow* b = findShownWindow("Second");
                  if (a != nullptr && !secondStarted)
                  {
                      secondStarted = true;
                      // Started only once the first dialog is visible, which fixes the order:
                      // Second opens on top of First.
                      second = std::thread(
                          [&]
                          {
                              CRawClient c;
                              c.connectTo(dir.socket());
                              c.readOnce(3000);
                              c.sendLine(request("GETPINVALUE", {"S:Second"}));
                              secondReply = c.readOnce(5000);
                              ++finished;
                          });
                  }
                  else if (b != nullptr && !firstHangUp)
                  {
                      // The first client hangs up while its dialog lies beneath the second one.
                      // The next branch then waits until First is gone and Second is still there.
                      firstHangUp = true;
                  }
                  else if (b != nullptr && firstHangUp && a == nullptr && !firstGoneSecondStays)
                  {
                      firstGoneSecondStays = true;
                      P11PinDialog* d = dynamic_cast<P11PinDialog*>(b);
                      // The request gave no limits, so the minimum is 1 and this PIN can be
                      // accepted. The reply shows that the second connection outlived the first.
                      typeText(d->getPinField(), "5555");
                      press(d->getOkButton());
                  }
              });
    first.join();
    // If First never appeared, no second thread was started, and join() on an empty thread object
    // would throw.
    if (second.joinable())
        second.join();
    EXPECT_TRUE(firstGoneSecondStays);
    EXPECT_EQ(secondReply, "O " + b64("5555"));
    EXPECT_EQ(frame->getCurrentDialog(), nullptr);
}

TEST_F(ServerTest, ClientOfAnotherUserIsRefusedBeforeTheGreeting)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a client under another user id";
    // Let the other user reach the socket, so that only the peer check
    // stands in its way.
    chmod(dir.path().c_str(), 0711);
    chmod(dir.socket().c_str(), 0666);
    pid_t child = fork();
    if (child == 0)
    {
        // The group has to change first: once the user id is no longer root, setgid() would be
        // refused.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(3);
        CRawClient c;
        if (!c.connectTo(dir.socket()))
            _exit(2);
        c.sendLine(request("GETPINVALUE", {"S:Foreign"}));
        std::string got = c.readOnce(3000);
        // _exit() skips the exit handlers and static destructors that the child inherited from the
        // test process. Success needs both no bytes and a closed connection, so a server that
        // merely stays silent fails with 1.
        _exit(got.empty() && c.hungUp() ? 0 : 1);
    }
    int status = -1;
    bool dialogSeen = false;
    // WNOHANG keeps the wait from blocking, because the server that has to refuse the child runs
    // on this very thread.
    pumpUntil([&] { return waitpid(child, &status, WNOHANG) == child; }, 6000,
              [&] { dialogSeen = dialogSeen || frame->getCurrentDialog() != nullptr; });
    // If the child never ended, status is still -1, which doesn't count as a normal exit, so the
    // test stops here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the client got bytes, 2: could not connect";
    EXPECT_FALSE(dialogSeen);
    // The refusal must also come before the server logs the connection as accepted.
    EXPECT_EQ(count(frame->getLog(), "New client connection accepted"), 0u);
}
