// A damaged settings file must never open what it protected: the program starts from defaults,
// says so, serves only when asked to, and never writes over the file, however often it starts and
// whatever setting commands run, until the user repairs it or asks for defaults.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/e2e.h"

namespace fs = std::filesystem;

namespace {

const char* const not_serving = "is not serving because its settings were damaged";

std::string kept_aside_file(const e2e::Site& site) {
    for (const auto& entry : fs::directory_iterator(site.folder))
        if (entry.path().filename().string().starts_with("registry.reg.corrupt-")) return entry.path().string();
    return "";
}

// A site whose only page needs a password, saved once by the program itself (so the file carries
// the marks of a whole save); returns the saved text.
std::string protected_site(e2e::Site& site, int port) {
    site.write_file("secret.html", "<p>secret</p>");
    e2e::Settings settings = e2e::default_settings(site, port);
    settings.set("CheckPassword", 1u).add("Users", "anna", "xyzzy");  // not a valid hash: nobody gets in
    site.write_settings(settings);
    e2e::Server server;
    if (!server.start(site)) return "";
    e2e::Answer locked = e2e::get(port, "/secret.html");
    EXPECT_EQ(locked.status, 401);
    EXPECT_EQ(server.stop(), 0);
    return site.saved_registry();
}

// A console start on the damaged file: it says why it does not serve, and nothing listens.
void expect_refused(e2e::Site& site, int port, const std::string& why) {
    e2e::Server refusing;
    ASSERT_TRUE(refusing.start_and_wait_for(site, {}, not_serving)) << why << "\n" << refusing.stderr_text();
    EXPECT_NE(refusing.stderr_text().find(site.registry_path), std::string::npos) << why << "\n"
                                                                                  << refusing.stderr_text();
    EXPECT_LT(e2e::connect_loopback(port), 0) << why << ": something listens on the port";
    refusing.stop();
}

void expect_refused_then_served_on_request(e2e::Site& site, int port, const std::string& why) {
    const std::string damaged = site.saved_registry();
    expect_refused(site, port, why);
    // Neither that run nor any setting command writes the file, moves it aside or clears the damage.
    std::ofstream(site.folder + "/passwords") << "pw\npw\n";
    for (const char* args : {"--get WSPort", "--users", "--settings", "--set WSPort=8123", "--set LogRequests=1",
                             "--user-add eve", "--user-del anna", "--set MimeTypes/x=text/plain"}) {
        e2e::CommandResult result = e2e::run_command(site, args, site.folder + "/passwords");
        EXPECT_EQ(result.exit_code, 1) << why << ": " << args << "\n" << result.err;
        EXPECT_NE(result.err.find("--reset-settings"), std::string::npos) << why << ": " << args << "\n" << result.err;
        EXPECT_EQ(site.saved_registry(), damaged) << why << ": " << args;
        EXPECT_TRUE(kept_aside_file(site).empty()) << why << ": " << args;
    }
    expect_refused(site, port, why + ", second start");
    EXPECT_EQ(site.saved_registry(), damaged) << why;

    // Asked explicitly, the program serves from defaults, and still leaves the file as it was.
    // The port is given too: the default port is the same for every test running at this moment.
    site.write_file("index.html", "<p>open</p>");
    e2e::Server serving;
    ASSERT_TRUE(serving.start(site, {"--docroot", site.docroot, "--port", std::to_string(port), "--serve-anyway"}))
        << serving.stderr_text();
    EXPECT_EQ(e2e::get(serving.port(), "/index.html").status, 200);
    // A change to that run lasts as long as the run: saving it would write over the damaged file.
    e2e::CommandResult change = e2e::run_command(site, "--set ServerName=changed");
    EXPECT_EQ(change.exit_code, 0) << change.err;
    EXPECT_NE(change.err.find("could not be written"), std::string::npos) << change.err;
    EXPECT_EQ(serving.stop(), 0);
    EXPECT_EQ(site.saved_registry(), damaged) << why;
    expect_refused(site, port, why + ", after serving anyway");

    // The user's word to start afresh keeps the damaged file aside.
    e2e::CommandResult reset = e2e::run_command(site, "--reset-settings");
    EXPECT_EQ(reset.exit_code, 0) << reset.err;
    std::string kept = kept_aside_file(site);
    ASSERT_FALSE(kept.empty()) << why << "\n" << reset.err;
    EXPECT_NE(reset.err.find(kept), std::string::npos) << reset.err;
    EXPECT_EQ(site.read_text(kept), damaged) << why;
    EXPECT_FALSE(fs::exists(site.registry_path)) << why;
}

TEST(SettingsDamage, ANulByteStopsTheAutomaticStart) {
    e2e::Site site;
    int port = e2e::free_loopback_port();
    std::string saved = protected_site(site, port);
    ASSERT_FALSE(saved.empty());
    std::string damaged = saved;
    damaged.insert(damaged.size() / 2, 1, '\0');
    std::ofstream(site.registry_path, std::ios::binary | std::ios::trunc) << damaged;
    expect_refused(site, port, "NUL byte");
    // Repaired, the file protects the folder again.
    std::ofstream(site.registry_path, std::ios::binary | std::ios::trunc) << saved;
    e2e::Server repaired;
    ASSERT_TRUE(repaired.start(site)) << repaired.stderr_text();
    EXPECT_EQ(e2e::get(port, "/secret.html").status, 401);
    EXPECT_EQ(repaired.stop(), 0);

    std::ofstream(site.registry_path, std::ios::binary | std::ios::trunc) << damaged;
    expect_refused_then_served_on_request(site, port, "NUL byte");
}

TEST(SettingsDamage, AFileCutAtALineIsDetected) {
    e2e::Site site;
    int port = e2e::free_loopback_port();
    std::string saved = protected_site(site, port);
    ASSERT_FALSE(saved.empty());
    // Every line of the cut file reads well; only the end of a whole save is missing.
    size_t users = saved.find("\\Users]");
    ASSERT_NE(users, std::string::npos) << saved;
    std::ofstream(site.registry_path, std::ios::binary | std::ios::trunc) << saved.substr(0, saved.rfind('\n', users) + 1);
    expect_refused_then_served_on_request(site, port, "cut file");
}

TEST(SettingsDamage, AHugeFileIsRefusedUnread) {
    e2e::Site site;
    int port = e2e::free_loopback_port();
    e2e::Settings settings = e2e::default_settings(site, port);
    std::string text = settings.registry_text();
    text.reserve(17u << 20);
    while (text.size() < (17u << 20)) text += "; a comment line to make the file larger than any settings file\n";
    std::ofstream(site.registry_path, std::ios::binary | std::ios::trunc) << text;
    expect_refused_then_served_on_request(site, port, "huge file");
}

TEST(SettingsDamage, AFileWrittenByHandIsReadAsItIs) {
    e2e::Site site;
    site.write_file("index.html", "<p>hi</p>");
    site.write_settings(e2e::default_settings(site, e2e::free_loopback_port()));  // no marks
    e2e::Server server;
    ASSERT_TRUE(server.start(site)) << server.stderr_text();
    EXPECT_EQ(e2e::get(server.port(), "/index.html").status, 200);
    EXPECT_EQ(server.stop(), 0);
    EXPECT_TRUE(kept_aside_file(site).empty());
}

}  // namespace
