// Device identification for the TFTP and FTP servers over the list of newly
// seen devices (system/discovered_phones.h).
#include "services/provisioning/pnp_operations.h"

#include "system/discovered_phones.h"

tftp_device identify_tftp_device(const str& file_name, const str& second, const ip_address& peer)
{
    tftp_device d;
    lease_from_tftp_request(file_name, second, peer, d.mac, d.template_name, d.encoding);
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
