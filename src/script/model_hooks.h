#pragma once
// The phone identification functions of the script "model.js": each calls
// the global script function of the same purpose and hands back what its
// result object says. A missing script or function identifies nothing.
// Control half, ctrl_run_mutex held.
#include "core/str.h"

// getVendorModelDhcp(mac, vci, hostname, address): vendor, model and
// version from the result's "vendor", "model" and "version"; left empty
// when the call fails or gives nothing (a throw is reported as a script
// error).
void get_vendor_model_dhcp(const str& mac_hex, const str& vci, const str& hostname, const str& address,
                           str& vendor, str& model, str& version);
// getVendorModelHttp(mac, user_agent): as above.
void get_vendor_model_http(const str& mac_hex, const str& user_agent, str& vendor, str& model, str& version);
// The provisioning requester's form of getVendorModelHttp: only a result
// object sets vendor, model and version; a throw logs "JavaScript threw
// error for HTTP(%s %s)" with the MAC and the User-Agent and leaves them
// as they were.
void script_get_vendor_model(const str& mac_hex, const str& user_agent, str& vendor, str& model, str& version);

// getVendorModelSip(vendor, model, version, mac): true when the call gave a
// result object; its vendor, model, version, url, notify and contact.
bool get_vendor_model_sip(const str& announced_vendor, const str& announced_model, const str& announced_version,
                          const str& mac_hex, str& vendor, str& model, str& version, str& url, bool& notify,
                          bool& contact);
// getVendorModelTftp(file, second text): true when the call gave a result
// object; its vendor, model, version, mac, response and encoding, and show
// (true when response is empty or the script's "show" is true). A throw
// logs "JavaScript threw error for TFTP(%s %s)" with the two texts.
bool get_vendor_model_tftp(const str& file_name, const str& second, str& vendor, str& model, str& version,
                           str& mac, str& response, str& encoding, bool& show);
