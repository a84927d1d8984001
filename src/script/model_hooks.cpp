// Placeholder (SEAMS.md): no script engine runs yet, so no phone is
// identified.
#include "script/model_hooks.h"

void get_vendor_model_dhcp(const str& mac_hex, const str& vci, const str& hostname, const str& address,
                           str& vendor, str& model, str& version)
{
    (void)mac_hex;
    (void)vci;
    (void)hostname;
    (void)address;
    vendor.clear();
    model.clear();
    version.clear();
}

void get_vendor_model_http(const str& mac_hex, const str& user_agent, str& vendor, str& model, str& version)
{
    (void)mac_hex;
    (void)user_agent;
    vendor.clear();
    model.clear();
    version.clear();
}
