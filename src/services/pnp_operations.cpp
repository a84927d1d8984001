// The device identification of TFTP and FTP requests is a placeholder with a
// test stand-in (see pnp_operations.h and SEAMS.md); the list of newly seen
// devices is the one of system/discovered_phones.h.
#include "services/pnp_operations.h"

#include "services/provisioning/pnp_matching.h"
#include "system/discovered_phones.h"

pnp_stand_in_state pnp_stand_in;

namespace {

// The MAC address of a stand-in file name, "" when it is not one.
str stand_in_mac(const str& file_name)
{
    const pnp_stand_in_state& s = pnp_stand_in;
    if (s.prefix.is_empty() || file_name.length() != s.prefix.length() + 12 + s.suffix.length())
        return str();
    if (!(file_name.left(s.prefix.length()) == s.prefix) || !(file_name.right(s.suffix.length()) == s.suffix))
        return str();
    const str mac = file_name.substr(s.prefix.length(), 12);
    for (int i = 0; i < 12; i++)
        if (!is_hex_digit(mac.at(i)))
            return str();
    return mac.to_upper();
}

} // namespace

tftp_device identify_tftp_device(const str& file_name, const str&, const ip_address&)
{
    tftp_device d;
    int slash = file_name.rfind(str("/"));
    d.mac = stand_in_mac(slash >= 0 ? file_name.substr_from(slash + 1) : file_name);
    if (!d.mac.is_empty())
        d.template_name = pnp_stand_in.template_name;
    return d;
}

void note_new_mac(const str& mac, const str& user_agent, const ip_address& peer)
{
    lease_from_http_request(mac, user_agent, peer);
}

bool find_new_mac(const str& mac, str& vendor, str& model, str& version)
{
    return get_mac_lease_model(mac, vendor, model, version);
}
