// Placeholder (SEAMS.md): no script engine runs yet, so no phone is
// identified, unless a test sets the stand-in of getVendorModelHttp.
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

model_hooks_stand_in_state model_hooks_stand_in;

void get_vendor_model_http(const str& mac_hex, const str& user_agent, str& vendor, str& model, str& version)
{
    (void)mac_hex;
    vendor.clear();
    model.clear();
    version.clear();
    const str& prefix = model_hooks_stand_in.user_agent_prefix;
    if (!prefix.is_empty() && user_agent.left(prefix.length()) == prefix) {
        vendor = model_hooks_stand_in.vendor;
        model = model_hooks_stand_in.model;
    }
}

bool get_vendor_model_sip(const str& announced_vendor, const str& announced_model, const str& announced_version,
                          const str& mac_hex, str& vendor, str& model, str& version, str& url, bool& notify,
                          bool& contact)
{
    (void)announced_vendor;
    (void)announced_model;
    (void)announced_version;
    (void)mac_hex;
    (void)vendor;
    (void)model;
    (void)version;
    (void)url;
    (void)notify;
    (void)contact;
    return false;
}

bool get_vendor_model_tftp(const str& file_name, const str& second, str& vendor, str& model, str& version,
                           str& mac, str& response, str& encoding, bool& show)
{
    (void)file_name;
    (void)second;
    (void)vendor;
    (void)model;
    (void)version;
    (void)mac;
    (void)response;
    (void)encoding;
    (void)show;
    return false;
}
