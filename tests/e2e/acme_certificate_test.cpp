// Certificates from an ACME service through the real program: Debian's pebble, started here with
// its own fake DNS (pebble-challtestsrv answers every name with 127.0.0.1), checks HTTP-01 on the
// program's plain port and issues for an address and for a name; its root is trusted by the test's
// clients only.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e.h"
#include "support/tls_client.h"

namespace {

// The exit status is dropped, so callers judge by the text alone. In a pipeline the added 2>&1
// covers only the last command, whose error messages then become part of the result. A failed
// popen gives an empty string.
std::string run(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
        char buffer[4096];
        size_t got;
        while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
        pclose(pipe);
    }
    return out;
}

// Returns the child's process id at once, or -1 when fork fails. A program that cannot be executed
// is not reported here: the child ends with 127, and the caller notices only because no port
// opens.
pid_t spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
            const std::string& output) {
    pid_t child = fork();
    if (child == 0) {
        FILE* log = std::fopen(output.c_str(), "w");
        if (log) {
            // Both streams go to one file, which the tests print when a check fails and which one
            // test searches.
            dup2(fileno(log), 1);
            dup2(fileno(log), 2);
        }
        // putenv keeps the pointer instead of copying the text. That holds here because the
        // strings live in the child's own copy of memory until execvp replaces it.
        for (const std::string& variable : environment) putenv(const_cast<char*>(variable.c_str()));
        std::vector<char*> argv;
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // _exit skips the exit handlers and stdio buffers inherited from the test process, which
        // would otherwise run or be flushed a second time.
        _exit(127);
    }
    return child;
}

// Tries 200 times with 25 ms between, so it gives up after about five seconds.
bool wait_for_port(int port) {
    for (int i = 0; i < 200; ++i) {
        int s = e2e::connect_loopback(port);
        if (s >= 0) {
            close(s);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

// Pebble and its DNS for one test, for a web server on `http_port`. `validity_seconds` 0: pebble's own.
class Pebble {
public:
    // Every early return leaves ready false and any process not yet started at -1, so a test must
    // check ready before it uses the object. Certificate and configuration come first because
    // pebble reads both when it starts.
    Pebble(const e2e::Site& site, int http_port, int tls_port, unsigned validity_seconds) {
        folder = site.folder + "/pebble/";
        api_port = e2e::free_loopback_port();
        int management = e2e::free_loopback_port(), dns = e2e::free_loopback_port(), dns_management = e2e::free_loopback_port();
        std::string make = "mkdir -p " + folder + " && cd " + folder +
                           " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout key.pem"
                           " -out cert.pem -subj /CN=localhost -days 2 -addext subjectAltName=IP:127.0.0.1,DNS:localhost";
        if (std::system(("(" + make + ") >/dev/null 2>&1").c_str()) != 0) return;
        // The unnamed stream is destroyed at the end of this statement, which writes the file out
        // before pebble is started on it.
        std::ofstream(folder + "config.json")
            << "{\"pebble\": {\"listenAddress\": \"127.0.0.1:" << api_port << "\", \"managementListenAddress\": "
            << "\"127.0.0.1:" << management << "\", \"certificate\": \"" << folder << "cert.pem\", \"privateKey\": \""
            << folder << "key.pem\", \"httpPort\": " << http_port << ", \"tlsPort\": " << tls_port
            << ", \"ocspResponderURL\": \"\", \"externalAccountBindingRequired\": false,"
            << " \"domainBlocklist\": [\"blocked.test\"]"
            << (validity_seconds ? ", \"certificateValidityPeriod\": " + std::to_string(validity_seconds) : "")
            << "}}";
        // Only the DNS part is wanted: the empty values switch off the challenge servers, and
        // without a default IPv6 address names resolve to IPv4 alone.
        dns_server = spawn({"pebble-challtestsrv", "-dns01", "127.0.0.1:" + std::to_string(dns), "-http01", "",
                            "-https01", "", "-tlsalpn01", "", "-management",
                            "127.0.0.1:" + std::to_string(dns_management), "-defaultIPv6", ""},
                           {}, folder + "dns.log");
        // These variables remove pebble's deliberate irregularities: the random wait before a
        // check, the random refusal of nonces, and the reuse of earlier authorizations, so that
        // each order is checked anew.
        pebble = spawn({"pebble", "-config", folder + "config.json", "-dnsserver", "127.0.0.1:" + std::to_string(dns)},
                       {"PEBBLE_VA_NOSLEEP=1", "PEBBLE_WFE_NONCEREJECT=0", "PEBBLE_AUTHZREUSE=0"}, folder + "pebble.log");
        if (!wait_for_port(api_port) || !wait_for_port(management)) return;
        // Pebble makes a new issuing root at each start, so it has to be fetched from the running
        // process.
        run("curl -s --cacert " + folder + "cert.pem https://127.0.0.1:" + std::to_string(management) +
            "/roots/0 -o " + folder + "root.pem");
        // The content is tested because run() does not pass on curl's failure.
        ready = e2e::read_file(folder + "root.pem").find("BEGIN CERTIFICATE") != std::string::npos;
    }
    ~Pebble() {
        for (pid_t child : {pebble, dns_server}) {
            // An id of -1 must not reach kill, where it means every process the user may signal.
            if (child <= 0) continue;
            kill(child, SIGTERM);
            // Waiting collects the ended child, so none stays behind as a zombie while later tests
            // run.
            waitpid(child, nullptr, 0);
        }
    }
    std::string directory() const { return "https://127.0.0.1:" + std::to_string(api_port) + "/dir"; }
    std::string root() const { return folder + "root.pem"; }
    // Trusted by the program when it talks to the service. root() is the other trust anchor, for
    // clients that check the certificates issued.
    std::string api_certificate() const { return folder + "cert.pem"; }
    std::string log() const { return e2e::read_file(folder + "pebble.log"); }

    bool ready = false;

private:
    std::string folder;
    int api_port = 0;
    pid_t pebble = -1, dns_server = -1;
};

class AcmeCertificates : public ::testing::Test {
protected:
    // The ports are chosen before a test builds its Pebble, whose configuration must name the
    // ports to check.
    void SetUp() override {
        site.write_file("index.html", "home");
        http_port = e2e::free_loopback_port();
        secure_port = e2e::free_loopback_port();
    }
    // May be called again after server.stop(): the site folder stays, so the second run finds the
    // files of the first.
    bool start(const Pebble& pebble, const std::string& identifier, bool tls_alpn = false) {
        e2e::Settings settings = e2e::default_settings(site, http_port);
        settings.set("ServeSecure", 1u)
            .set("SecurePort", static_cast<uint32_t>(secure_port))
            .set("AcmeDirectory", pebble.directory())
            .set("AcmeIdentifier", identifier)
            .set("AcmeTrustedRoot", pebble.api_certificate())
            .set("AcmeTlsAlpn", tls_alpn ? 1u : 0u);
        site.write_settings(settings);
        return server.start(site);
    }
    // The serial of the certificate served now, or "" when none verifies against `root`.
    std::string served_serial(const std::string& root, const std::string& name = "") {
        // An address is checked against the certificate's IP entries; a name is also sent in the
        // handshake, so the server can choose by it.
        std::string verify = name.empty() ? "-verify_ip 127.0.0.1" : "-servername " + name + " -verify_hostname " + name;
        // echo ends the input so that s_client closes after the handshake, and timeout bounds a
        // stalled one. tee keeps the full transcript, since the last command prints only the
        // serial.
        std::string out = run("echo | timeout 10 openssl s_client -connect 127.0.0.1:" + std::to_string(secure_port) +
                              " " + verify + " -CAfile " + root + " 2>/dev/null | tee " + site.folder +
                              "/probe.txt | openssl x509 -noout -serial");
        // s_client goes on after a failed verification, so a serial alone proves nothing: the
        // program's own certificate would yield one too.
        if (e2e::read_file(site.folder + "/probe.txt").find("Verify return code: 0 (ok)") == std::string::npos) return "";
        return out;
    }
    // Waits (polling, up to `seconds`) for a verified certificate other than `old`.
    std::string wait_for_certificate(const std::string& root, const std::string& old, int seconds,
                                     const std::string& name = "") {
        // The deadline is tested between probes only, so a probe that stalls can overrun it by up
        // to ten seconds.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            std::string serial = served_serial(root, name);
            if (!serial.empty() && serial != old) return serial;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return "";
    }

    e2e::Site site;
    e2e::Server server;
    int http_port = 0, secure_port = 0;
};

// A nine-second certificate is renewed at six: the test sees two certificates within seconds.
TEST_F(AcmeCertificates, AnAddressGetsACertificateThatVerifiesAndIsRenewed) {
    Pebble pebble(site, http_port, secure_port, 9);
    ASSERT_TRUE(pebble.ready) << pebble.log();
    ASSERT_TRUE(start(pebble, "127.0.0.1")) << server.stderr_text();
    std::string first = wait_for_certificate(pebble.root(), "", 20);
    ASSERT_FALSE(first.empty()) << pebble.log() << server.stderr_text();
    e2e::SecureExchange verified = e2e::tls_exchange(secure_port, "GET /index.html HTTP/1.0\r\n\r\n", {pebble.root(), ""});
    EXPECT_TRUE(verified.handshake) << verified.failure;
    EXPECT_NE(verified.raw.find("home"), std::string::npos);
    // curl and Python each check chain and address by their own rules, and the exact comparison
    // also fails on any error text.
    EXPECT_EQ(run("curl -s --cacert " + pebble.root() + " https://127.0.0.1:" + std::to_string(secure_port) + "/index.html"),
              "home");
    EXPECT_EQ(run("python3 -c \"import ssl, urllib.request; print(urllib.request.urlopen('https://127.0.0.1:" +
                  std::to_string(secure_port) + "/index.html', context=ssl.create_default_context(cafile='" +
                  pebble.root() + "')).read().decode(), end='')\""),
              "home");
    struct stat info{};
    ASSERT_EQ(stat((site.folder + "/acme-certificate.pem").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((site.folder + "/acme-account.pem").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Probes that still see the first serial are passed over until the renewal.
    std::string renewed = wait_for_certificate(pebble.root(), first, 20);
    EXPECT_FALSE(renewed.empty()) << pebble.log();
    EXPECT_EQ(server.stop(), 0);
}

// A name resolved by the service's DNS; the certificate kept for the address before it is replaced
// at the next start instead of waiting for its renewal.
TEST_F(AcmeCertificates, ANameResolvedByTheServicesDnsGetsACertificate) {
    Pebble pebble(site, http_port, secure_port, 0);
    ASSERT_TRUE(pebble.ready) << pebble.log();
    ASSERT_TRUE(start(pebble, "127.0.0.1")) << server.stderr_text();
    ASSERT_FALSE(wait_for_certificate(pebble.root(), "", 20).empty()) << pebble.log();
    ASSERT_EQ(server.stop(), 0);
    ASSERT_TRUE(start(pebble, "site.test")) << server.stderr_text();
    // No old serial is needed: the certificate for the address fails the host name check, so only
    // a new one can end the wait.
    EXPECT_FALSE(wait_for_certificate(pebble.root(), "", 20, "site.test").empty()) << pebble.log();
    e2e::SecureExchange verified =
        e2e::tls_exchange(secure_port, "GET /index.html HTTP/1.0\r\n\r\n", {pebble.root(), "site.test"});
    EXPECT_TRUE(verified.handshake) << verified.failure;
    EXPECT_EQ(server.stop(), 0);
}

// With the proof on the HTTPS port: pebble's handshake asks for acme-tls/1 and checks the digest in
// the challenge certificate; every other handshake meanwhile gets the certificate in use.
TEST_F(AcmeCertificates, TheNameIsProvedOnTheHttpsPortWhenAsked) {
    Pebble pebble(site, http_port, secure_port, 0);
    ASSERT_TRUE(pebble.ready) << pebble.log();
    ASSERT_TRUE(start(pebble, "alpn.test", true)) << server.stderr_text();
    EXPECT_FALSE(wait_for_certificate(pebble.root(), "", 20, "alpn.test").empty()) << pebble.log();
    // Pebble names no other way to check than HTTP's in its log, and never tried that one.
    EXPECT_NE(pebble.log().find("set VALID by completed challenge"), std::string::npos) << pebble.log();
    // This absence means something only after the check above has shown that a validation took
    // place.
    EXPECT_EQ(pebble.log().find("Attempting to validate w/ HTTP"), std::string::npos) << pebble.log();
    EXPECT_EQ(server.stop(), 0);
}

// The service refuses the name: the certificate the program made itself goes on serving, and the
// main window's HTTPS line says why.
TEST_F(AcmeCertificates, ARefusedOrderLeavesTheOwnCertificateServingAndSaysWhy) {
    Pebble pebble(site, http_port, secure_port, 0);
    ASSERT_TRUE(pebble.ready) << pebble.log();
    // The name is on the domainBlocklist in pebble's configuration.
    ASSERT_TRUE(start(pebble, "blocked.test")) << server.stderr_text();
    bool said = false;
    // Allows at least ten seconds, in steps of 100 ms.
    for (int i = 0; i < 100 && !said; ++i) {
        e2e::get(http_port, "/index.html");  // each answer refreshes the window's lines
        said = server.stderr_text().find("The certificate service refused the order") != std::string::npos;
        if (!said) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(said) << server.stderr_text();
    // Trusting only certificate.pem, not pebble's root, shows which certificate is being served.
    e2e::SecureExchange own =
        e2e::tls_exchange(secure_port, "GET /index.html HTTP/1.0\r\n\r\n", {site.folder + "/certificate.pem", ""});
    EXPECT_TRUE(own.handshake) << own.failure;
    EXPECT_NE(own.raw.find("home"), std::string::npos);
    EXPECT_EQ(server.stop(), 0);
}

}  // namespace
