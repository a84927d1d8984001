// Placeholder (SEAMS.md): no script engine runs yet, so no phone is
// identified, unless a test sets the stand-in of getVendorModelHttp or
// getVendorModelTftp.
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

namespace {

// The MAC address of a file name the TFTP stand-in knows, "" otherwise.
str tftp_stand_in_mac(const str& path)
{
    const model_hooks_stand_in_state& s = model_hooks_stand_in;
    const int slash = path.rfind(str("/"));
    const str name = slash >= 0 ? path.substr_from(slash + 1) : path;
    if (s.tftp_prefix.is_empty() || name.length() != s.tftp_prefix.length() + 12 + s.tftp_suffix.length())
        return str();
    if (!(name.left(s.tftp_prefix.length()) == s.tftp_prefix) || !(name.right(s.tftp_suffix.length()) == s.tftp_suffix))
        return str();
    const str mac = name.substr(s.tftp_prefix.length(), 12);
    for (int i = 0; i < 12; i++) {
        const char c = mac.at(i);
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return str();
    }
    return mac.to_upper();
}

} // namespace

bool get_vendor_model_tftp(const str& file_name, const str& second, str& vendor, str& model, str& version,
                           str& mac, str& response, str& encoding, bool& show)
{
    (void)second;
    const str known = tftp_stand_in_mac(file_name);
    if (known.is_empty())
        return false;
    vendor.clear();
    model.clear();
    version.clear();
    encoding.clear();
    mac = known;
    response = model_hooks_stand_in.tftp_response;
    show = response.is_empty();
    return true;
}
