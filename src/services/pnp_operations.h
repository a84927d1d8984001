#pragma once
// What the TFTP and FTP servers ask of device identification: the device of
// a requested file name and the list of newly seen devices.
//
// identify_tftp_device is a placeholder until the vendor-model script
// exists (SEAMS.md): no device is identified unless a test sets the
// stand-in (pnp_stand_in: a file name of its prefix, 12 hexadecimal digits
// and its suffix names the stand-in's template). The list of newly seen
// devices is system/discovered_phones.h's.
//
// Control half, ctrl_run_mutex held.
#include "core/str.h"
#include "net/ip_address.h"

struct tftp_device {
    str vendor, model, version, mac, template_name, encoding;
};
// The device of a TFTP or FTP request (file name, second text: user agent
// or FTP user name); records a new MAC address.
tftp_device identify_tftp_device(const str& file_name, const str& second, const ip_address& peer);

// The list of newly seen devices: an HTTP provisioning request of a MAC
// address that no "macs" row has (lease_from_http_request), and the
// vendor, model and version listed for a MAC address.
void note_new_mac(const str& mac, const str& user_agent, const ip_address& peer);
bool find_new_mac(const str& mac, str& vendor, str& model, str& version);

// The stand-in identification of tests (see above).
struct pnp_stand_in_state {
    str prefix, suffix;  // empty prefix: nothing is identified
    str template_name;
};
extern pnp_stand_in_state pnp_stand_in;
