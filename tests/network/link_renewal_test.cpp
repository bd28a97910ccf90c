// Keeping the link alive: when a renewal is due, what a quiet renewal shows and sends, the user's
// link or unlink during one, and the real directory service keeping a renewed registration.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "network/directory_process.h"
#include "network/link_exchange.h"
#include "network/network_fixture.h"
#include "network/service_request.h"
#include "platform/threads.h"
#include "support/e2e.h"

namespace {

constexpr long long minute = 60 * 1000;
constexpr long long start = 1'000'000'000;  // any point of the clock

struct ScheduleEvent {
    enum Kind { success, failure, reset, address_change } kind;
    long long at;
};

TEST(LinkRenewalDecision, DueAfterTheIntervalRetriedSoonerAfterAFailureAndResetByLinkAndUnlink) {
    struct Case {
        const char* what;
        bool linked;
        bool running;
        uint32_t interval;
        std::vector<ScheduleEvent> events;
        long long now;
        bool due;
    };
    using E = ScheduleEvent;
    const Case cases[] = {
        {"not linked", false, false, 60, {{E::success, start}}, start + 61 * minute, false},
        {"an exchange runs", true, true, 60, {{E::success, start}}, start + 61 * minute, false},
        {"interval 0 never renews", true, false, 0, {{E::success, start}}, start + 10000 * minute, false},
        {"not yet due", true, false, 60, {{E::success, start}}, start + 60 * minute - 1, false},
        {"due at the interval", true, false, 60, {{E::success, start}}, start + 60 * minute, true},
        {"long overdue (the computer slept)", true, false, 60, {{E::success, start}}, start + 3000 * minute, true},
        {"a day", true, false, 1440, {{E::success, start}}, start + 1439 * minute, false},
        {"a failed renewal waits the retry time", true, false, 60,
         {{E::success, start}, {E::failure, start + 60 * minute}}, start + 64 * minute, false},
        {"and is tried again after it", true, false, 60,
         {{E::success, start}, {E::failure, start + 60 * minute}}, start + 65 * minute, true},
        {"a retry never waits longer than the interval", true, false, 2,
         {{E::success, start}, {E::failure, start + 2 * minute}}, start + 4 * minute, true},
        {"a success after a failure waits a whole interval again", true, false, 60,
         {{E::success, start}, {E::failure, start + 60 * minute}, {E::success, start + 61 * minute}},
         start + 66 * minute, false},
        {"the user's link after an unlink starts a new interval", true, false, 60,
         {{E::success, start}, {E::failure, start + 60 * minute}, {E::reset, start + 62 * minute},
          {E::success, start + 70 * minute}},
         start + 75 * minute, false},
        {"and renews after it", true, false, 60,
         {{E::success, start}, {E::reset, start + 10 * minute}, {E::success, start + 70 * minute}},
         start + 130 * minute, true},
        {"the router's new public address renews at once", true, false, 60,
         {{E::success, start}, {E::address_change, start + minute}}, start + minute, true},
        {"also with interval 0", true, false, 0, {{E::success, start}, {E::address_change, start + minute}},
         start + minute, true},
        {"but not while not linked", false, false, 60, {{E::success, start}, {E::address_change, start + minute}},
         start + minute, false},
        {"nor while an exchange runs", true, true, 60, {{E::success, start}, {E::address_change, start + minute}},
         start + minute, false},
        {"a failed renewal for it waits the retry time", true, false, 60,
         {{E::success, start}, {E::address_change, start + minute}, {E::failure, start + minute}},
         start + 2 * minute, false},
        {"a success ends it", true, false, 60,
         {{E::success, start}, {E::address_change, start + minute}, {E::success, start + 2 * minute}},
         start + 3 * minute, false},
    };
    for (const Case& c : cases) {
        LinkRenewalSchedule schedule;
        for (const ScheduleEvent& event : c.events) {
            if (event.kind == E::success) record_link_success(&schedule, event.at);
            if (event.kind == E::failure) record_renewal_failure(&schedule, event.at);
            if (event.kind == E::reset) reset_link_schedule(&schedule);
            if (event.kind == E::address_change) schedule.public_address_changed = true;
        }
        EXPECT_EQ(is_link_renewal_due(c.linked, c.running, schedule, c.interval, c.now), c.due) << c.what;
    }
}

class LinkRenewalTest : public NetworkTest {
protected:
    // The user's link, answered "OK"; then everything it showed is forgotten.
    void link() {
        service.answer("registerip.html", service_response("OK"));
        run_exchange();
        ASSERT_TRUE(is_linked());
        linked_text = status_text();
        use_headless_backend();
        posted().clear();
    }
    // A renewal as the watcher starts it once the interval has passed, waited for.
    void renew_after(long long ms) {
        renew_link_if_due(owner, link_renewal_schedule().last_success_ms + ms);
        ASSERT_TRUE(wait_for_link_exchange(20000));
        dispatch_pending_messages();
    }
    // The Link button as the user sees it.
    std::string button() {
        return control_text(owner, main_link_button) + (is_control_enabled(owner, main_link_button) ? "" : " (disabled)");
    }
    std::string linked_text;
};

TEST_F(LinkRenewalTest, ARenewalLinksAgainQuietlyAndOnlyWhenDue) {
    link();
    size_t sent = service.requests().size();
    std::vector<int> pictures = drawn_pictures(owner, main_link_picture);
    service.answer("registerip.html", service_response("OK", {"FIREWALL Port 8080 is closed", "INFO Hello",
                                                              "ALERT Maintenance tonight", "VER 7.70"}));
    std::vector<std::string> versions;
    play_dialog(124, [&](Window* dialog) {
        versions.push_back(control_text(dialog, 1143));
        click(dialog, IDCANCEL);
    });

    renew_after(59 * minute);
    EXPECT_EQ(service.requests().size(), sent) << "not due yet";

    renew_after(60 * minute);
    ASSERT_EQ(service.requests().size(), sent + 1);
    // The same request as the link's: the service sees the current address and renews.
    EXPECT_EQ(service.requests()[sent], service.requests()[0]);
    EXPECT_TRUE(is_linked());
    EXPECT_EQ(status_text(), linked_text);
    EXPECT_EQ(button(), "Unlink");
    EXPECT_EQ(drawn_pictures(owner, main_link_picture), pictures);
    EXPECT_TRUE(posted().empty());
    // Of the notices only the new alert is shown; the newer version is announced once.
    EXPECT_EQ(box_texts(), std::vector<std::string>{"Alert from Ambrelle!: Maintenance tonight"});
    EXPECT_EQ(versions.size(), 1u);

    renew_after(60 * minute);
    EXPECT_EQ(service.requests().size(), sent + 2);
    EXPECT_EQ(box_texts().size(), 1u) << "the alert was shown already";
    EXPECT_EQ(versions.size(), 1u) << "the version was announced in this run already";
    EXPECT_TRUE(unfinished_dialogs().empty());

    // With the interval 0 the link is never renewed.
    server_config.LinkRenewMinutes = 0;
    publish_config();
    renew_after(10000 * minute);
    EXPECT_EQ(service.requests().size(), sent + 2);
}

TEST_F(LinkRenewalTest, AFailedRenewalKeepsTheLinkShowsWhyAndIsTriedAgainSooner) {
    link();
    service.answer("registerip.html", service_response("Busy|try later", {"INFO Not now"}));
    renew_after(60 * minute);
    EXPECT_TRUE(is_linked());
    EXPECT_EQ(status_text(), "Error during link:\n\nBusy\ntry later");
    EXPECT_EQ(button(), "Unlink");
    EXPECT_TRUE(shown_message_boxes().empty());
    EXPECT_TRUE(posted().empty());
    size_t sent = service.requests().size();

    // The next try after the retry time, not a whole interval; its success restores the text.
    renew_link_if_due(owner, link_renewal_schedule().last_failure_ms + link_renewal_retry_ms - 1);
    ASSERT_TRUE(wait_for_link_exchange(20000));
    EXPECT_EQ(service.requests().size(), sent);
    service.answer("registerip.html", service_response("OK"));
    renew_link_if_due(owner, link_renewal_schedule().last_failure_ms + link_renewal_retry_ms);
    ASSERT_TRUE(wait_for_link_exchange(20000));
    EXPECT_EQ(service.requests().size(), sent + 1);
    EXPECT_EQ(status_text(), linked_text);
    EXPECT_FALSE(link_renewal_schedule().renewal_failed);

    // An unlink, and a lost dial-up connection, leave nothing to renew.
    service.answer("unregisterip.html", service_response("OK"));
    run_exchange();
    renew_after(600 * minute);
    link();
    forget_network_link();
    renew_after(600 * minute);
    EXPECT_EQ(service.requests().size(), sent + 3);
}

TEST_F(LinkRenewalTest, TheUsersUnlinkDuringARenewalWaitsForItInsteadOfBeingLost) {
    link();
    service.stall("registerip.html");
    set_service_response_timeout(1);
    service.answer("unregisterip.html", service_response("OK"));
    renew_link_if_due(owner, link_renewal_schedule().last_success_ms + 60 * minute);
    // The renewal's thread asks this thread for the settings first: wait delivering that.
    auto two_requests = [](void* fake) { return static_cast<FakeDirectoryService*>(fake)->requests().size() >= 2; };
    ASSERT_TRUE(wait_delivering_sent_messages(two_requests, &service, 10000));
    ASSERT_TRUE(is_link_exchange_running());
    EXPECT_EQ(button(), "Unlink") << "a renewal leaves the button enabled";
    toggle_link(owner, 0);  // the user presses Unlink meanwhile

    // The stalled renewal ends (timed out), then the unlink runs.
    ASSERT_TRUE(wait_for_link_exchange(20000));
    ASSERT_EQ(service.requests().size(), 3u);
    EXPECT_NE(service.requests()[2].find("POST /unregisterip.html"), std::string::npos);
    EXPECT_FALSE(is_linked());
    EXPECT_EQ(button(), "Link");
    service.release_stalls();
}

// The real service forgets a registration that is not renewed: with an expiry of 3 s, the public
// address still leads to the computer after its first registration expired, because the link was
// renewed meanwhile; and a renewal the service refuses shows its reason and keeps the link.
TEST_F(LinkRenewalTest, TheRealServiceKeepsARenewedRegistration) {
    DirectoryService directory;
    ASSERT_TRUE(directory.start(folder, {"--set", "expiry_seconds=3", "--set", "create_limit=0"}));
    use_service(directory.port());
    std::optional<std::string> created;
    ASSERT_EQ(service_request(owner, true, "createmember.html",
                              "membername=bob&password=secret&challenge=1&response=Rex&page=createmember.html",
                              "Creating", &created, false),
              200);
    ASSERT_EQ(created.value_or("").rfind("OK", 0), 0u) << created.value_or("");
    auto seconds = [] { return static_cast<long long>(std::time(nullptr)); };
    auto wait_until_second = [&](long long second) {
        while (seconds() < second) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    auto public_status = [&] { return e2e::get(directory.port(), "/bob").status; };

    toggle_link(owner, 0);
    ASSERT_TRUE(wait_for_link_exchange(20000));
    ASSERT_TRUE(is_linked()) << status_text();
    long long linked_at = seconds();  // the registration's time is this second or an earlier one
    EXPECT_EQ(public_status(), 302);
    use_headless_backend();

    wait_until_second(linked_at + 2);
    renew_after(60 * minute);
    EXPECT_EQ(status_text(), "You are now linked to the Ambrelle Network!\nBrowse your website at the following URL:\n\n"
                             "http://127.0.0.1:" + std::to_string(directory.port()) + "/bob");
    // The first registration has expired by now; the renewed one stands for a second more at least.
    wait_until_second(linked_at + 4);
    EXPECT_EQ(public_status(), 302);
    EXPECT_TRUE(shown_message_boxes().empty());

    hash_password("changed elsewhere", server_config.Password);
    renew_after(60 * minute);
    EXPECT_TRUE(is_linked());
    EXPECT_EQ(status_text(), "Error during link:\n\nUnknown member name or wrong password.\nCheck both in the network setup.");
    EXPECT_EQ(control_text(owner, main_link_button), "Unlink");
    EXPECT_TRUE(shown_message_boxes().empty());
}

}  // namespace
