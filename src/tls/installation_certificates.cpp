#include "tls/installation_certificates.h"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>

#include "core/log.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "tls/self_signed_certificate.h"

namespace {

// About seven years for the default certificate, as the shipped one had;
// ten for the DTLS one, whose validity no peer checks (its fingerprint
// travels in the SDP).
constexpr int default_valid_days = 2557;
constexpr int dtls_valid_days = 3650;

bool is_host_label_text(const str& name)
{
    if (name.is_empty() || name.length() > 253)
        return false;
    for (int i = 0; i < name.length(); i++) {
        const unsigned char c = name.at(i);
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'))
            return false;
    }
    return true;
}

void add_unique(std::vector<str>& list, const str& value)
{
    if (std::find(list.begin(), list.end(), value) == list.end())
        list.push_back(value);
}

} // namespace

void installation_names(std::vector<str>& dns_names, std::vector<str>& addresses)
{
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0 && is_host_label_text(str(host)))
        add_unique(dns_names, str(host).to_lower());
    add_unique(dns_names, str("localhost"));
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (struct ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
            if (i->ifa_addr == nullptr)
                continue;
            if (i->ifa_addr->sa_family == AF_INET) {
                const auto* a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
                add_unique(addresses, str(reinterpret_cast<const char*>(&a->sin_addr), 4));
            } else if (i->ifa_addr->sa_family == AF_INET6) {
                const auto* a = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
                if (IN6_IS_ADDR_LINKLOCAL(&a->sin6_addr))
                    continue;
                add_unique(addresses, str(reinterpret_cast<const char*>(&a->sin6_addr), 16));
            }
        }
        freeifaddrs(list);
    }
    add_unique(addresses, str("\x7f\x00\x00\x01", 4));
}

void make_installation_certificates()
{
    if (ctrl_read_registry(setting::tls_default_chain).is_empty() ||
        ctrl_read_registry(setting::tls_default_key).is_empty()) {
        std::vector<str> dns_names, addresses;
        installation_names(dns_names, addresses);
        self_signed_request request;
        request.common_name = dns_names.front();
        request.dns_names = dns_names;
        request.ip_addresses = addresses;
        request.valid_days = default_valid_days;
        str chain, key;
        if (make_self_signed_rsa(request, chain, key)) {
            // The key first: a chain without its key would not load.
            ctrl_write_registry(setting::tls_default_key, key, false);
            ctrl_write_registry(setting::tls_default_chain, chain, true);
            PBX_LOG(fac_tls, 2, "Made this installation's own default certificate for %s",
                    format_arg_str(request.common_name));
        } else {
            PBX_LOG(fac_tls, 0, "Could not make this installation's default certificate; the shipped one is used");
        }
    }
    if (ctrl_read_registry(setting::tls_ec_certificate).is_empty() ||
        ctrl_read_registry(setting::tls_ec_key).is_empty()) {
        self_signed_request request;
        request.common_name = str("WebRTC");
        request.valid_days = dtls_valid_days;
        request.authority = true;
        str certificate, key;
        if (make_self_signed_ec(request, certificate, key)) {
            ctrl_write_registry(setting::tls_ec_key, key, false);
            ctrl_write_registry(setting::tls_ec_certificate, certificate, true);
            PBX_LOG(fac_tls, 2, "Made this installation's own DTLS certificate");
        } else {
            PBX_LOG(fac_tls, 0, "Could not make this installation's DTLS certificate; the shipped one is used");
        }
    }
}
