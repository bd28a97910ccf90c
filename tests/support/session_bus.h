// A D-Bus session bus of the test's own, and the StatusNotifierWatcher and host of
// status_notifier_host.py on it, driven line by line.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class SessionBus {
public:
    static bool installed();
    // Starts dbus-daemon with its socket in `folder`; false when it did not come up.
    bool start(const std::string& folder);
    void stop();
    ~SessionBus() { stop(); }
    const std::string& address() const { return address_; }

private:
    pid_t daemon_ = 0;
    std::string address_;
};

class NotifierHost {
public:
    // Whether /usr/bin/python3 with its GObject bindings is there to run the host.
    static bool installed();
    // Starts the watcher and host on the bus and waits for its "ready".
    bool start(const std::string& bus_address);
    void stop();
    ~NotifierHost() { stop(); }
    bool running() const { return process_ > 0; }

    // Sends a command and returns its answer line ("" when none came within 10 s).
    std::string ask(const std::string& command);
    // Waits until a line starting with `prefix` came (also one that came before); "" on time-out.
    std::string wait_for(const std::string& prefix, int timeout_ms);

private:
    bool read_line(std::string* line, int timeout_ms);
    pid_t process_ = 0;
    int to_host_ = -1, from_host_ = -1;
    std::string buffered_;
    std::vector<std::string> reports_;  // lines that were not answers
};
