#include "platform/router_ports.h"

#include <arpa/inet.h>
// The library has strnatpmperr but declares it only on request.
#define ENABLE_STRNATPMPERR 1
#include <natpmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>

static long long steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// ---- NAT-PMP ------------------------------------------------------------------------------------

namespace {
// One NAT-PMP socket to the default gateway, closed on every path.
struct NatPmpSession {
    natpmp_t handle{};
    bool open = false;
    NatPmpSession() { open = initnatpmp(&handle, 0, 0) == 0; }
    ~NatPmpSession() {
        if (open) closenatpmp(&handle);
    }
    NatPmpSession(const NatPmpSession&) = delete;
    NatPmpSession& operator=(const NatPmpSession&) = delete;
};
}  // namespace

// The answer to the request just sent, resent on the library's schedule, until deadline_ms. Returns
// 0 with *response filled, or the library's (negative) error; NATPMP_TRYAGAIN when time ran out.
static int read_natpmp_answer(NatPmpSession* session, natpmpresp_t* response, long long deadline_ms) {
    for (;;) {
        int result = readnatpmpresponseorretry(&session->handle, response);
        if (result != NATPMP_TRYAGAIN) return result;
        long long left = deadline_ms - steady_ms();
        if (left <= 0) return NATPMP_TRYAGAIN;
        struct timeval retry {};
        long long wait = left;
        if (getnatpmprequesttimeout(&session->handle, &retry) == 0) {
            long long retry_ms = static_cast<long long>(retry.tv_sec) * 1000 + retry.tv_usec / 1000;
            if (retry_ms < wait) wait = retry_ms < 1 ? 1 : retry_ms;
        }
        pollfd watched{session->handle.s, POLLIN, 0};
        poll(&watched, 1, static_cast<int>(wait));
    }
}

// Whether an error means a router answered and said no (rather than that nobody is there).
// The library's codes from -49 down are the router's own result codes (not authorised, network
// failure, out of resources); -14 and -15 are answers it could not take. No answer in time is no
// refusal: UPnP may still be there.
static bool is_natpmp_refusal(int error) {
    return error == NATPMP_ERR_UNSUPPORTEDVERSION || error == NATPMP_ERR_UNSUPPORTEDOPCODE ||
           (error <= NATPMP_ERR_UNDEFINEDERROR && error != NATPMP_TRYAGAIN);
}

static RouterPortGrant map_by_natpmp(uint16_t internal_port, uint16_t external_port, uint32_t lease_seconds,
                                     int bound_ms) {
    RouterPortGrant grant;
    grant.internal_port = internal_port;
    NatPmpSession session;
    if (!session.open) return grant;
    long long deadline = steady_ms() + bound_ms;
    natpmpresp_t response{};
    if (sendpublicaddressrequest(&session.handle) < 0) return grant;
    int result = read_natpmp_answer(&session, &response, deadline);
    if (result == 0) {
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &response.pnu.publicaddress.addr, text, sizeof text);
        grant.external_address = text;
    } else if (!is_natpmp_refusal(result)) {
        return grant;  // nobody there, or no NAT-PMP: the caller tries UPnP
    }
    if (sendnewportmappingrequest(&session.handle, NATPMP_PROTOCOL_TCP, internal_port, external_port,
                                  lease_seconds) < 0)
        return grant;
    result = read_natpmp_answer(&session, &response, deadline);
    grant.protocol = RouterProtocol::natpmp;
    if (result != 0) {
        grant.outcome = is_natpmp_refusal(result) ? RouterPortOutcome::refused : RouterPortOutcome::no_router;
        grant.detail = strnatpmperr(result);
        return grant;
    }
    grant.outcome = RouterPortOutcome::mapped;
    grant.external_port = response.pnu.newportmapping.mappedpublicport;
    grant.lease_seconds = response.pnu.newportmapping.lifetime;
    return grant;
}

static bool unmap_by_natpmp(const RouterPortGrant& grant, int bound_ms) {
    NatPmpSession session;
    if (!session.open) return false;
    // A lifetime of 0 with external port 0 removes the mapping of this internal port.
    if (sendnewportmappingrequest(&session.handle, NATPMP_PROTOCOL_TCP, grant.internal_port, 0, 0) < 0) return false;
    natpmpresp_t response{};
    return read_natpmp_answer(&session, &response, steady_ms() + bound_ms) == 0;
}

// ---- UPnP IGD -----------------------------------------------------------------------------------

static constexpr const char* mapping_description = "Ambrelle web server";

// AddPortMapping, or v2's AddAnyPortMapping (which lets the router pick another port when this one
// is taken). A router that keeps only permanent leases (error 725) gets lease 0. Returns the UPnP
// result and sets *granted_port.
static int add_upnp_mapping(RouterPortGrant* grant, uint16_t external_port, uint32_t lease_seconds, bool any_port,
                            uint16_t* granted_port) {
    char external[8], internal[8], lease[16], reserved[8] = "";
    std::snprintf(external, sizeof external, "%u", static_cast<unsigned>(external_port));
    std::snprintf(internal, sizeof internal, "%u", static_cast<unsigned>(grant->internal_port));
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::snprintf(lease, sizeof lease, "%u", static_cast<unsigned>(lease_seconds));
        int result;
        if (any_port) {
            result = UPNP_AddAnyPortMapping(grant->control_url.c_str(), grant->service_type.c_str(), external, internal,
                                            grant->lan_address.c_str(), mapping_description, "TCP", nullptr, lease,
                                            reserved);
            if (result == UPNPCOMMAND_SUCCESS) *granted_port = static_cast<uint16_t>(std::atoi(reserved));
        } else {
            result = UPNP_AddPortMapping(grant->control_url.c_str(), grant->service_type.c_str(), external, internal,
                                         grant->lan_address.c_str(), mapping_description, "TCP", nullptr, lease);
            if (result == UPNPCOMMAND_SUCCESS) *granted_port = external_port;
        }
        if (result == UPNPCOMMAND_SUCCESS) {
            grant->lease_seconds = lease_seconds;
            return result;
        }
        if (result != 725 || lease_seconds == 0) return result;
        lease_seconds = 0;
    }
    return UPNPCOMMAND_UNKNOWN_ERROR;
}

static void finish_upnp_grant(RouterPortGrant* grant, int result, uint16_t granted_port) {
    grant->protocol = RouterProtocol::upnp;
    if (result == UPNPCOMMAND_SUCCESS && granted_port != 0) {
        grant->outcome = RouterPortOutcome::mapped;
        grant->external_port = granted_port;
        return;
    }
    // A SOAP fault is the router's refusal; a failed HTTP exchange means it stopped answering.
    grant->outcome = result > 0 ? RouterPortOutcome::refused : RouterPortOutcome::no_router;
    const char* text = strupnperror(result);
    grant->detail = text ? text : "error " + std::to_string(result);
}

static RouterPortGrant map_by_upnp(uint16_t internal_port, uint32_t lease_seconds, int bound_ms) {
    RouterPortGrant grant;
    grant.internal_port = internal_port;
    int error = 0;
    UPNPDev* devices = upnpDiscover(bound_ms, nullptr, nullptr, UPNP_LOCAL_PORT_ANY, 0, 2, &error);
    if (!devices) return grant;
    UPNPUrls urls{};
    IGDdatas data{};
    char lan_address[64] = "";
    int found = UPNP_GetValidIGD(devices, &urls, &data, lan_address, sizeof lan_address);
    freeUPNPDevlist(devices);
    // 1: a connected IGD; 2: an IGD whose line is down (it may still map); 3: no IGD at all.
    if (found != 1 && found != 2) {
        if (found != 0) FreeUPNPUrls(&urls);
        return grant;
    }
    grant.control_url = urls.controlURL ? urls.controlURL : "";
    grant.service_type = data.first.servicetype;
    grant.lan_address = lan_address;
    FreeUPNPUrls(&urls);
    char external[40] = "";
    if (UPNP_GetExternalIPAddress(grant.control_url.c_str(), grant.service_type.c_str(), external) ==
        UPNPCOMMAND_SUCCESS)
        grant.external_address = external;
    bool version_two = grant.service_type.ends_with(":2");
    uint16_t granted = 0;
    int result = add_upnp_mapping(&grant, internal_port, lease_seconds, version_two, &granted);
    finish_upnp_grant(&grant, result, granted);
    return grant;
}

static RouterPortGrant renew_by_upnp(const RouterPortGrant& previous, uint32_t lease_seconds) {
    RouterPortGrant grant = previous;
    grant.detail.clear();
    uint16_t granted = 0;
    int result = add_upnp_mapping(&grant, previous.external_port, lease_seconds, false, &granted);
    char external[40] = "";
    if (UPNP_GetExternalIPAddress(grant.control_url.c_str(), grant.service_type.c_str(), external) ==
        UPNPCOMMAND_SUCCESS)
        grant.external_address = external;
    finish_upnp_grant(&grant, result, granted);
    return grant;
}

// ---- The three calls ----------------------------------------------------------------------------

RouterPortGrant map_router_port(uint16_t internal_port, uint32_t lease_seconds, const RouterPortGrant* previous,
                                int bound_ms) {
    if (previous && previous->outcome == RouterPortOutcome::mapped && previous->internal_port == internal_port) {
        if (previous->protocol == RouterProtocol::upnp) return renew_by_upnp(*previous, lease_seconds);
        if (previous->protocol == RouterProtocol::natpmp)
            return map_by_natpmp(internal_port, previous->external_port, lease_seconds, bound_ms);
    }
    RouterPortGrant grant = map_by_natpmp(internal_port, internal_port, lease_seconds, bound_ms);
    if (grant.outcome != RouterPortOutcome::no_router) return grant;
    return map_by_upnp(internal_port, lease_seconds, bound_ms);
}

// This computer's address on the way to the router named in a control URL ("http://host:port/..."),
// as the kernel would choose it now: a new lease changes it, and the router's entry then points at
// the old one. Empty when it cannot be told.
static std::string local_address_towards(const std::string& control_url) {
    const std::string scheme = "http://";
    if (control_url.rfind(scheme, 0) != 0) return "";
    size_t start = scheme.size();
    size_t end = control_url.find_first_of(":/", start);
    std::string host = control_url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    sockaddr_in router{};
    router.sin_family = AF_INET;
    router.sin_port = htons(1900);  // any port: a datagram socket's connect sends nothing
    if (inet_pton(AF_INET, host.c_str(), &router.sin_addr) != 1) return "";
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return "";
    std::string address;
    sockaddr_in local{};
    socklen_t length = sizeof local;
    char text[INET_ADDRSTRLEN] = "";
    if (connect(s, reinterpret_cast<sockaddr*>(&router), sizeof router) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
        inet_ntop(AF_INET, &local.sin_addr, text, sizeof text))
        address = text;
    close(s);
    return address;
}

bool router_port_still_mapped(RouterPortGrant* grant, int bound_ms) {
    if (grant->outcome != RouterPortOutcome::mapped) return false;
    if (grant->protocol == RouterProtocol::natpmp) {
        RouterPortGrant renewed = map_by_natpmp(grant->internal_port, grant->external_port,
                                                grant->lease_seconds ? grant->lease_seconds : 3600, bound_ms);
        if (renewed.outcome != RouterPortOutcome::mapped || renewed.external_port != grant->external_port) return false;
        if (!renewed.external_address.empty()) grant->external_address = renewed.external_address;
        return true;
    }
    char external[8], client[40] = "", port[8] = "", description[80] = "", enabled[8] = "", lease[16] = "";
    std::snprintf(external, sizeof external, "%u", static_cast<unsigned>(grant->external_port));
    int result = UPNP_GetSpecificPortMappingEntry(grant->control_url.c_str(), grant->service_type.c_str(), external,
                                                  "TCP", nullptr, client, port, description, enabled, lease);
    if (result != UPNPCOMMAND_SUCCESS) return false;
    if (grant->lan_address != client || std::atoi(port) != grant->internal_port) return false;
    std::string now_local = local_address_towards(grant->control_url);
    if (!now_local.empty() && now_local != grant->lan_address) return false;
    char address[40] = "";
    if (UPNP_GetExternalIPAddress(grant->control_url.c_str(), grant->service_type.c_str(), address) ==
        UPNPCOMMAND_SUCCESS)
        grant->external_address = address;
    return true;
}

bool unmap_router_port(const RouterPortGrant& grant, int bound_ms) {
    if (grant.outcome != RouterPortOutcome::mapped) return false;
    if (grant.protocol == RouterProtocol::natpmp) return unmap_by_natpmp(grant, bound_ms);
    char external[8];
    std::snprintf(external, sizeof external, "%u", static_cast<unsigned>(grant.external_port));
    return UPNP_DeletePortMapping(grant.control_url.c_str(), grant.service_type.c_str(), external, "TCP", nullptr) ==
           UPNPCOMMAND_SUCCESS;
}
