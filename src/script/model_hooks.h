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
