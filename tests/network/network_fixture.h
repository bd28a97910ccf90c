// The directory network's tests: the settings in a temporary store, the headless backend with this
// thread as the user-interface thread, the stand-in service on loopback, a main window stand-in
// that keeps what the exchange writes into it, and the shell's browser and help recorded.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/link_state.h"
#include "core/server_config.h"
#include "network/link_exchange.h"
#include "network/network_dialogs.h"
#include "network/network_hooks.h"
#include "network/service_connection.h"
#include "network/service_protocol.h"
#include "core/password_hash.h"
#include "support/fake_directory_service.h"
#include "support/registry_fixture.h"
#include "ui/headless_backend.h"
#include "ui/message_hub.h"
#include "ui/messages.h"
#include "ui/toolkit.h"

// Each test gets a fresh object of this class, and with it a new service, so service.requests()[0]
// is that test's own first request.
class NetworkTest : public RegistryFileTest {
protected:
    void SetUp() override {
        // Has to run first: the temporary store must be in place before load_settings reads from
        // it. The values set below come after loading, so that they replace what was loaded.
        RegistryFileTest::SetUp();
        use_headless_backend();
        become_ui_thread();
        load_settings(nullptr);
        use_service(service.port());
        std::strcpy(server_config.Membername, "bob");
        hash_password("secret", server_config.Password);
        server_config.WSPort = 8080;
        // Link state and the three records live outside the test object and would otherwise carry
        // over from the test before.
        forget_network_link();
        posted().clear();
        opened().clear();
        helped().clear();
        // The hooks cannot capture the fixture, which is why the records they fill are static.
        set_network_shell_hooks(NetworkShellHooks{[](Window*, const char* address) { opened().push_back(address); },
                                                  [](Window*, int dialog) { helped().push_back(dialog); }});
        owner = create_window(owner_proc, nullptr);
    }
    void TearDown() override {
        // An exchange still under way writes to the owner window, so it must end, and its queued
        // messages must be delivered, before the window is destroyed.
        EXPECT_TRUE(wait_for_link_exchange(20000));
        set_service_response_timeout(service_response_timeout_seconds);
        dispatch_pending_messages();
        destroy_window(owner);
        set_network_shell_hooks(NetworkShellHooks{nullptr, nullptr});
        RegistryFileTest::TearDown();
    }

    // Points the settings at a port on loopback; the name shown to the user, "test.ambrelle",
    // stays apart from the address connected to.
    void use_service(int port) {
        std::strcpy(server_config.ServiceHost, "127.0.0.1");
        server_config.ServicePort = static_cast<uint32_t>(port);
        std::strcpy(server_config.ServiceDomain, "test.ambrelle");
        server_config.PublicURLPrefix[0] = '\0';
    }
    // One exchange, as the Link button starts it, waited for with its messages delivered.
    void run_exchange(int notify = 0) {
        toggle_link(owner, notify);
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(wait_for_link_exchange(20000));
        dispatch_pending_messages();
    }
    std::string status_text() { return control_text(owner, main_network_status); }
    std::vector<std::string> box_texts() {
        std::vector<std::string> texts;
        for (const MessageBoxRecord& box : shown_message_boxes()) texts.push_back(box.title + ": " + box.text);
        return texts;
    }

    // Notes the number of each message the owner receives and reports it as handled with 0.
    static intptr_t owner_proc(Window*, unsigned message, uintptr_t, intptr_t) {
        posted().push_back(message);
        return 0;
    }
    // Created on first use and shared by the tests of the program, so SetUp has to empty it.
    static std::vector<unsigned>& posted() {
        static std::vector<unsigned> messages;
        return messages;
    }
    static std::vector<std::string>& opened() {
        static std::vector<std::string> addresses;
        return addresses;
    }
    static std::vector<int>& helped() {
        static std::vector<int> dialogs;
        return dialogs;
    }

    FakeDirectoryService service;
    Window* owner = nullptr;
};
