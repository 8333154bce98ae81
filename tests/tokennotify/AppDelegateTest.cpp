// The notifier's logic in this process on a private session bus, with the
// fake notification service answering it.
#include "AppDelegate.h"
#include "BusTestSupport.h"
#include "dbus/CFakeNotificationServer.h"
#include "dbus/CPrivateSessionBus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using velkatest::CFakeNotificationServer;

namespace
{

// Gives each test a bus, a main context and two connections of its own, one for the notifier and
// one for the poster. The service is left out until a test calls startServer, so its ids can be
// expected to begin at 1.
class AppDelegateTest : public ::testing::Test
{
protected:
    // The context is pushed before the connections and the delegate are made, because GDBus
    // delivers signals to the context that is the thread default when a subscription is made, and
    // pumpUntil runs that same one. A failed assertion returns from here at once, which is why
    // TearDown checks for null.
    void SetUp() override
    {
        ASSERT_FALSE(m_bus.address().empty()) << "dbus-daemon did not start";
        m_context = g_main_context_new();
        g_main_context_push_thread_default(m_context);
        m_notifierBus = bustest::connect(m_bus.address());
        m_poster = bustest::connect(m_bus.address());
        ASSERT_NE(m_notifierBus, nullptr);
        ASSERT_NE(m_poster, nullptr);
        // The callback writes to m_log, which is declared after m_delegate and so would be
        // destroyed before it. TearDown avoids that by resetting the delegate itself.
        m_delegate = std::make_unique<AppDelegate>(m_notifierBus, [this](const std::string& line)
                                                   { m_log.push_back(line); });
        m_delegate->applicationDidFinishLaunching();
        // The subscriptions reach the bus before anything is posted.
        g_dbus_connection_flush_sync(m_notifierBus, nullptr, nullptr);
    }

    void TearDown() override
    {
        // The delegate goes first, while its connection and the log it writes to still exist.
        m_delegate.reset();
        m_server.reset();
        if (m_poster != nullptr)
            g_object_unref(m_poster);
        if (m_notifierBus != nullptr)
            g_object_unref(m_notifierBus);
        if (m_context != nullptr)
        {
            // Lets cancelled calls and closed connections unwind.
            while (g_main_context_iteration(m_context, FALSE))
            {
            }
            g_main_context_pop_thread_default(m_context);
            g_main_context_unref(m_context);
        }
    }

    void startServer()
    {
        // Waits until the service owns its name; a text posted earlier could find no service and
        // fail to be delivered.
        m_server = std::make_unique<CFakeNotificationServer>(m_bus.address());
        ASSERT_TRUE(bustest::pumpUntil([&] { return m_server->owned(); }));
    }

    // The new variant is floating and the emit call takes it over, so there is nothing to release
    // here.
    void postText(const char* text) { bustest::post(m_poster, g_variant_new("(s)", text)); }
    void postClear() { bustest::post(m_poster, nullptr); }

    size_t count(const std::string& line) const { return std::count(m_log.begin(), m_log.end(), line); }
    // Counts from the start of the test, not from this call. To wait for the second delivery, pass
    // 2, since the first line is still in the log.
    bool waitForLine(const std::string& line, size_t times = 1)
    {
        return bustest::pumpUntil([&] { return count(line) >= times; });
    }

    // Declared first and so destroyed last, after the service and the delegate that use it.
    velkatest::CPrivateSessionBus m_bus;
    GMainContext* m_context = nullptr;
    GDBusConnection* m_notifierBus = nullptr;
    GDBusConnection* m_poster = nullptr;
    std::unique_ptr<CFakeNotificationServer> m_server;
    std::unique_ptr<AppDelegate> m_delegate;
    std::vector<std::string> m_log;
};

TEST_F(AppDelegateTest, TwoTextsAreShownAndThePostWithoutTextClosesBoth)
{
    startServer();
    postText("Card inserted");
    // Waiting here fixes the order of the log. Without it the second notificationEvent could be
    // logged before the first delivery, and the exact comparison below would fail.
    ASSERT_TRUE(waitForLine("TamsakTokenNotify: didDeliverNotification 1"));
    postText("PIN blocked");
    ASSERT_TRUE(waitForLine("TamsakTokenNotify: didDeliverNotification 1", 2));

    std::vector<CFakeNotificationServer::Call> shown = m_server->calls("Notify");
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].summary, "Card inserted");
    EXPECT_EQ(shown[1].summary, "PIN blocked");
    for (const auto& call : shown)
    {
        EXPECT_EQ(call.appName, "TamsakTokenNotify");
        // For Notify this is the id of the notification to replace, and 0 asks for a new one. For
        // CloseNotification it is the one to close.
        EXPECT_EQ(call.id, 0u) << "a new notification each time";
        EXPECT_EQ(call.body, "");
        EXPECT_TRUE(call.actions.empty()) << "no action button";
        EXPECT_TRUE(call.hints.empty()) << "no sound hint: the service's default sound";
    }
    EXPECT_EQ(m_log, (std::vector<std::string>{"TamsakTokenNotify: notificationEvent Card inserted",
                                               "TamsakTokenNotify: shouldPresentNotification",
                                               "TamsakTokenNotify: didDeliverNotification 1",
                                               "TamsakTokenNotify: notificationEvent PIN blocked",
                                               "TamsakTokenNotify: shouldPresentNotification",
                                               "TamsakTokenNotify: didDeliverNotification 1"}));

    postClear();
    ASSERT_TRUE(bustest::pumpUntil([&] { return m_server->calls("CloseNotification").size() == 2; }));
    std::vector<CFakeNotificationServer::Call> closed = m_server->calls("CloseNotification");
    EXPECT_EQ(closed[0].id, 1u);
    EXPECT_EQ(closed[1].id, 2u);
    EXPECT_EQ(m_log.back(), "TamsakTokenNotify: notificationEvent (null)");
    EXPECT_TRUE(m_delegate->shownIds().empty());

    // Nothing left to close.
    postClear();
    ASSERT_TRUE(waitForLine("TamsakTokenNotify: notificationEvent (null)", 2));
    // Serves as a fence. Calls from one connection arrive in order, so a close caused by the
    // second clear would have come before this third Notify, and the count would no longer be 2.
    postText("after");
    ASSERT_TRUE(bustest::pumpUntil([&] { return m_server->calls("Notify").size() == 3; }));
    EXPECT_EQ(m_server->calls("CloseNotification").size(), 2u);
}

TEST_F(AppDelegateTest, ARemovalBeforeTheServiceAnswersClosesTheNotificationToo)
{
    startServer();
    // Both posts are handled before the service's answer comes in.
    postText("short-lived");
    // At this moment the notifier has no id to close, since the service has not answered Notify
    // yet. The removal has to be remembered and carried out when id 1 arrives.
    postClear();
    ASSERT_TRUE(bustest::pumpUntil([&] { return m_server->calls("CloseNotification").size() == 1; }));
    EXPECT_EQ(m_server->calls("CloseNotification")[0].id, 1u);
    EXPECT_TRUE(m_delegate->shownIds().empty());

    // A notification posted after the removal stays.
    postText("kept");
    // The removed notification was logged as delivered too, so the kept one brings the second such
    // line.
    ASSERT_TRUE(waitForLine("TamsakTokenNotify: didDeliverNotification 1", 2));
    // The service gave id 1 to the removed text, so the next one is 2.
    EXPECT_EQ(m_delegate->shownIds(), std::vector<std::uint32_t>{2});
    EXPECT_EQ(m_server->calls("CloseNotification").size(), 1u);
}

TEST_F(AppDelegateTest, TheTextIsTheSummaryAsWritten)
{
    startServer();
    // An empty text, markup, letters outside ASCII written as UTF-8 bytes, and spaces that
    // trimming or collapsing would lose.
    const std::vector<std::string> texts = {"", "<b>bold</b> & <a href=\"x\">link</a>",
                                            "Kaart \xC3\xBC\xC3\xB5", " two  spaces "};
    // Posted without waiting in between. One connection keeps their order, so shown[i] belongs to
    // texts[i].
    for (const std::string& text : texts)
        postText(text.c_str());
    ASSERT_TRUE(bustest::pumpUntil([&] { return m_server->calls("Notify").size() == texts.size(); }));
    std::vector<CFakeNotificationServer::Call> shown = m_server->calls("Notify");
    for (size_t i = 0; i < texts.size(); ++i)
    {
        EXPECT_EQ(shown[i].summary, texts[i]);
        EXPECT_EQ(shown[i].body, "");
    }
    // The whole line is compared, trailing space included, so this matches the empty text and not
    // the "(null)" of a post without text.
    EXPECT_EQ(count("TamsakTokenNotify: notificationEvent "), 1u) << "the empty text is a notification too";
}

TEST_F(AppDelegateTest, ActivationIsLoggedForShownNotificationsOnly)
{
    startServer();
    postText("one");
    postText("two");
    ASSERT_TRUE(waitForLine("TamsakTokenNotify: didDeliverNotification 1", 2));

    m_server->emitActionInvoked(7, "default"); // not ours
    // Sent after id 7 from the same service, so once this activation is logged the foreign one has
    // been handled as well.
    m_server->emitActionInvoked(2, "default");
    ASSERT_TRUE(waitForLine("TamsakTokenNotify: didActivateNotification"));

    // Closed by the user: no longer ours to activate or close.
    m_server->emitNotificationClosed(1, 2);
    // Activations go out for ids 7, 2, 1 and 2. Id 7 was never shown and id 1 has just been
    // closed, so two lines are expected, both for id 2.
    m_server->emitActionInvoked(1, "default");
    m_server->emitActionInvoked(2, "default");
    ASSERT_TRUE(waitForLine("TamsakTokenNotify: didActivateNotification", 2));
    EXPECT_EQ(m_delegate->shownIds(), std::vector<std::uint32_t>{2});
    EXPECT_EQ(count("TamsakTokenNotify: didActivateNotification"), 2u);

    postClear();
    ASSERT_TRUE(bustest::pumpUntil([&] { return !m_server->calls("CloseNotification").empty(); }));
    // Another fence: a close for id 1 would have been sent along with that for id 2, before this
    // text, and would be counted below.
    postText("marker");
    ASSERT_TRUE(bustest::pumpUntil([&] { return m_server->calls("Notify").size() == 3; }));
    ASSERT_EQ(m_server->calls("CloseNotification").size(), 1u);
    EXPECT_EQ(m_server->calls("CloseNotification")[0].id, 2u);
}

TEST_F(AppDelegateTest, WithoutServiceDeliveryFailsAndTheNotifierKeepsServing)
{
    postText("nobody listens");
    // No one owns the service name, so the Notify call ends in an error, logged as 0, and no id is
    // kept.
    ASSERT_TRUE(waitForLine("TamsakTokenNotify: didDeliverNotification 0"));
    EXPECT_TRUE(m_delegate->shownIds().empty());
    postClear(); // nothing to close, nothing sent
    ASSERT_TRUE(waitForLine("TamsakTokenNotify: notificationEvent (null)"));

    startServer();
    postText("now shown");
    ASSERT_TRUE(waitForLine("TamsakTokenNotify: didDeliverNotification 1"));
    // The list covers everything the service ever received: the failed text is not sent again once
    // a service appears, and the earlier clear sent no close.
    ASSERT_EQ(m_server->calls().size(), 1u);
    EXPECT_EQ(m_server->calls()[0].summary, "now shown");
}

TEST_F(AppDelegateTest, SignalsOfOtherSignaturesAreIgnored)
{
    startServer();
    // Two strings, a number, an empty array (what the null stands for) and a string with an extra
    // value. The first and last begin with a string, so looking at the first argument alone would
    // not reject them.
    const std::vector<GVariant*> wrong = {g_variant_new("(ss)", "one", "two"), g_variant_new("(i)", 5),
                                          g_variant_new("(as)", nullptr),
                                          g_variant_new("(sb)", "text", TRUE)};
    for (GVariant* parameters : wrong)
        bustest::post(m_poster, parameters);
    // Delivered in order: once this one is handled, the others were too.
    postText("marker");
    ASSERT_TRUE(waitForLine("TamsakTokenNotify: didDeliverNotification 1"));
    ASSERT_EQ(m_server->calls().size(), 1u);
    EXPECT_EQ(m_server->calls()[0].summary, "marker");
    // The marker is the very first line, so the others did not even reach the log.
    EXPECT_EQ(m_log.front(), "TamsakTokenNotify: notificationEvent marker");
}

} // namespace
