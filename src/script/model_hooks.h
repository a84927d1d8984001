#pragma once
// The phone identification functions of the script "model.js": each calls
// the script function of the same purpose and hands back what its result
// object says.
#include "core/str.h"

// getVendorModelDhcp(mac, vci, hostname, address): vendor, model and version
// are left empty when the call fails or gives nothing.
void get_vendor_model_dhcp(const str& mac_hex, const str& vci, const str& hostname, const str& address,
                           str& vendor, str& model, str& version);
// getVendorModelHttp(mac, user_agent): as above.
void get_vendor_model_http(const str& mac_hex, const str& user_agent, str& vendor, str& model, str& version);

// While no script runs, tests can have phones recognised over HTTP: a
// User-Agent that begins with the prefix (not empty) gives the vendor and
// the model, with an empty version. Over TFTP and FTP a file name (after
// its last "/") of the TFTP prefix (not empty), 12 hexadecimal digits and
// the TFTP suffix names that MAC address (upper case) and the response.
struct model_hooks_stand_in_state {
    str user_agent_prefix, vendor, model;
    str tftp_prefix, tftp_suffix, tftp_response;
};
extern model_hooks_stand_in_state model_hooks_stand_in;

// getVendorModelSip(vendor, model, version, mac): true when the call gave a
// result object; its vendor, model, version, url, notify and contact.
bool get_vendor_model_sip(const str& announced_vendor, const str& announced_model, const str& announced_version,
                          const str& mac_hex, str& vendor, str& model, str& version, str& url, bool& notify,
                          bool& contact);
// getVendorModelTftp(file, second text): true when the call gave a result
// object; its vendor, model, version, mac, response and encoding, and show
// (true when response is empty or the script said so).
bool get_vendor_model_tftp(const str& file_name, const str& second, str& vendor, str& model, str& version,
                           str& mac, str& response, str& encoding, bool& show);
