/*
 * Turns what is known about a member's connection into one answer string: a leading keyword, then
 * text whose parts are separated by "|". Both public functions look at the source address first
 * and at the computer's claimed address second, because a provider's translation rules out the
 * port forwarding that would help behind a router. They keep no state and do no network work; the
 * result of the connection test is passed in.
 */
#include "directory/firewall_notes.h"

#include "directory/address_class.h"

// The computer's own address when it names one that differs from the source: a router between.
static bool behind_router(uint32_t source, const std::string& claimed, uint32_t* own) {
    // The order matters: own holds a parsed address only once parse_ipv4 has succeeded. Unreadable
    // text, an all-zero address and one equal to the source all count as no router.
    return parse_ipv4(claimed, own) && *own != 0 && *own != source;
}

std::string firewall_note(const std::string& domain, uint32_t source, const std::string& claimed, int port) {
    std::string from = format_ipv4(source);
    if (classify_address(source) == AddressClass::carrier_grade_nat)
        return "FIREWALL Your Internet provider connects you through an address translation of its own "
               "(carrier-grade NAT, " + from + ").|Incoming connections cannot reach your computer, so visitors "
               "will not be able to open your website.|Ask your provider for a public address.";
    // From here the source is not carrier-grade NAT, so a differing own address is put down to a
    // router the member can configure.
    uint32_t own = 0;
    if (!behind_router(source, claimed, &own)) return {};
    std::string local = format_ipv4(own);
    return "FIREWALL Your computer sits behind a router (NAT): its own address is " + local + ", and it reaches " +
           domain + " from " + from + ".|Forward TCP port " + std::to_string(port) + " on the router to " + local +
           " so that visitors can reach your website.";
}

std::string firewall_test_answer(const std::string& domain, uint32_t source, const std::string& claimed, int port,
                                 Reachability reached) {
    std::string from = format_ipv4(source);
    std::string where = from + ", port " + std::to_string(port);
    // A connection that was accepted settles the answer whatever the addresses say. The three
    // failures leave the switch and share the diagnosis below.
    switch (reached) {
    case Reachability::web_server: return "OK Your web server at " + where + " can be reached.";
    case Reachability::other_program:
        return "GOODTELL A program accepted the connection at " + where +
               ", but it did not answer as a web server.|Make sure that Ambrelle's web server is running on that "
               "port when you link.";
    case Reachability::refused:
    case Reachability::timed_out:
    case Reachability::failed: break;
    }
    if (classify_address(source) == AddressClass::carrier_grade_nat)
        return "BADTELL Your Internet provider connects you through an address translation of its own "
               "(carrier-grade NAT, " + from + "), so nobody on the Internet can reach your computer.|A member "
               "account would not make your website reachable. Ask your provider for a public address.";
    // Only a refusal is named as such; timed_out and failed both read as "no answer came".
    std::string why = reached == Reachability::refused ? "the connection was refused" : "no answer came";
    uint32_t own = 0;
    if (behind_router(source, claimed, &own)) {
        std::string local = format_ipv4(own);
        return "ASK Your computer sits behind a router (NAT): its own address is " + local + ", and it reaches " +
               domain + " from " + from + ".|Your web server at " + where + " could not be reached from " + domain +
               " (" + why + ").|Forward TCP port " + std::to_string(port) + " on the router to " + local +
               ".||Do you want to create your account anyway?";
    }
    // Reached when the claimed address is unusable or equals the source, so the advice turns to
    // the web server and firewall instead of forwarding.
    return "ASK Your web server at " + where + " could not be reached from " + domain + " (" + why +
           ").|Make sure that the web server is running and that no firewall blocks the port.||Do you want to "
           "create your account anyway?";
}
