// What the user chose in the installation wizard: set by its pages, read by the installation.
#pragma once

struct InstallChoices {
    bool cancelled;            // the wizard was cancelled
    bool abandoned_for_newer;  // the user went to download a newer version instead
    bool agreement_accepted;   // "Yes" was selected when the agreement page was left
    bool proxy;                // online through a proxy server: no link is possible
    bool offline;              // installing without contacting the service
    bool desktop_shortcut;
    bool start_menu_shortcuts;
    bool startup_shortcut;
    bool sample_website;
    bool create_website_folder;  // the existing website's folder does not exist yet: made by the installation
};

// All false at start; one installation per process.
extern InstallChoices install_choices;
