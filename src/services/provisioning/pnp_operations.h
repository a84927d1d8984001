#pragma once
// What the TFTP and FTP servers ask of device identification: the device of
// a requested file name and the list of newly seen devices.
//
// Both ask the vendor-model script (script/model_hooks.h) and keep the list
// of newly seen devices of system/discovered_phones.h.
//
// Control half, ctrl_run_mutex held.
#include "core/str.h"
#include "core/ip_address.h"

struct tftp_device {
    str mac, template_name, encoding;  // all empty when nothing identified it
};
// The device of a TFTP or FTP request (file name, second text: user agent
// or FTP user name) as getVendorModelTftp names it; a MAC address the
// script shows is listed as newly seen.
tftp_device identify_tftp_device(const str& file_name, const str& second, const ip_address& peer);

// The list of newly seen devices: an HTTP provisioning request of a MAC
// address that no "macs" row has (lease_from_http_request), and the
// vendor, model and version listed for a MAC address.
void note_new_mac(const str& mac, const str& user_agent, const ip_address& peer);
bool find_new_mac(const str& mac, str& vendor, str& model, str& version);

