// A suite that shows the program's real windows over settings of its own: the toolkit on the test
// display (no tray host) and a fresh settings store loaded into server_config; and the options sheet
// run with the test as the user.
#pragma once

#ifdef AMBRELLE_HAVE_WX

#include <gtest/gtest.h>

#include <functional>

#include "core/server_config.h"
#include "shell/options/options_sheet.h"
#include "support/registry_fixture.h"
#include "support/test_display.h"
#include "ui/toolkit.h"
#include "ui/wx/testing/wx_test_driver.h"

class DesktopSettingsTest : public RegistryFileTest {
protected:
    void SetUp() override {
        if (!XvfbDisplay::installed()) GTEST_SKIP() << "Xvfb is not installed: the real windows are not tested";
        backend = open_test_display(TrayHost::none);
        ASSERT_NE(backend, nullptr) << "the toolkit could not open the test display";
        RegistryFileTest::SetUp();
        set_ui_backend(backend);
        become_ui_thread();
        load_settings(nullptr);
    }
    // Opens the options sheet and runs the player inside it once it shows; the player ends it.
    // Whether the player ran.
    static bool run_options_sheet(const std::function<void(Window* sheet)>& player) {
        bool played = false;
        play_next_modal(300, [&](Window* sheet) {
            player(sheet);
            played = true;
        });
        open_options_sheet(nullptr);
        return played;
    }

    static inline UiBackend* backend = nullptr;
};

#endif
