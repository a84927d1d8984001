#include "system/discovered_phones.h"

#include "core/codec.h"
#include "core/format.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/never_destroyed.h"
#include "db/schema.h"
#include "db/table.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/resource_usage.h"

namespace {

constexpr int64_t week_seconds = 604800;
constexpr int dhcp_header_size = 240;

std::map<str, mac_lease>& lease_table()
{
    // Entries hold timers: never torn down at exit, after the job queue.
    static never_destroyed<std::map<str, mac_lease>> table;
    return table.value;
}

bool listing_enabled()
{
    return ctrl_read_registry(setting::list_new_macs) != "false";
}

bool table_has_room()
{
    return lease_table().size() < mac_leases_max;
}

void expiry_job(const str& mac)
{
    resource_usage_scope scope("MAC lease expires");
    expire_mac_lease(mac);
}

void arm_expiry(mac_lease& lease, int64_t seconds)
{
    lease.expiry.callback(job_queue, seconds * 1000000000LL, callback_argument(expiry_job, lease.mac));
}

bool is_zero_mac(const str& mac)
{
    for (int i = 0; i < mac.length(); i++)
        if (mac.bytes()[i] != 0)
            return false;
    return true;
}

str strip_trailing_nul(const str& value)
{
    if (value.length() > 0 && value.bytes()[value.length() - 1] == 0)
        return value.substr(0, value.length() - 1);
    return value;
}

// The product class (sub-option 3) of a vendor-identifying vendor class
// option of enterprise 3561; "" when there is none.
str product_class_of(const str& value)
{
    const unsigned char* v = value.bytes();
    if (value.length() < 6 || v[0] != 0 || v[1] != 0 || v[2] != 0x0D || v[3] != 0xE9)
        return str();
    str data = value.substr(5, v[4]);
    str product;
    int at = 0;
    while (data.length() - at > 1) {
        int code = data.bytes()[at];
        int length = data.bytes()[at + 1];
        str sub = data.substr(at + 2, length);
        if (code == 3)
            product = strip_trailing_nul(sub);
        at += length + 2;
    }
    return product;
}

void fill_from_macs_table(mac_lease& lease, const str& mac_hex)
{
    int row = tbl_macs.find_first("adr", mac_hex);
    if (row <= 0)
        return;
    lease.vendor = tbl_macs.get(row, "vendor");
    lease.model = tbl_macs.get(row, "model");
    lease.version = tbl_macs.get(row, "version");
}

} // namespace

std::map<str, mac_lease>& mac_leases = lease_table();

str mac_to_colon_text(const str& mac)
{
    str out;
    for (int i = 0; i < mac.length(); i++) {
        if (i > 0)
            out.append_cstr(":");
        out.append(hex_encode(mac.substr(i, 1), true));
    }
    return out;
}

void notify_mac_lease_change()
{
    hooks::browser_notice(str("{\"prov\":\"true\"}"));
}

void expire_mac_lease(const str& mac)
{
    auto it = lease_table().find(mac);
    if (it == lease_table().end())
        return;
    lease_table().erase(it);
    notify_mac_lease_change();
}

bool is_mac_leased(const str& mac)
{
    return lease_table().count(mac) != 0;
}

bool get_mac_lease_model(const str& mac_hex, str& vendor, str& model, str& version)
{
    auto it = lease_table().find(hex_decode(mac_hex));
    if (it == lease_table().end())
        return false;
    vendor = it->second.vendor;
    model = it->second.model;
    version = it->second.version;
    return true;
}

void dhcp_handle_packet(const str& data)
{
    resource_usage_scope scope("DHCP");
    const unsigned char* p = data.bytes();
    if (data.length() < dhcp_header_size || p[0] != 1 || p[1] != 1 || p[236] != 99 || p[237] != 130 ||
        p[238] != 83 || p[239] != 99)
        return;
    // chaddr holds at most 16 bytes.
    int mac_length = p[2] > 16 ? 16 : p[2];
    str mac = data.substr(28, mac_length);

    int message_type = -1;
    str requested, hostname, vci, product_class;
    int64_t lease_seconds = 0;
    int at = dhcp_header_size;
    while (data.length() - at >= 2) {
        int code = p[at];
        // The pad option is one byte without a length.
        if (code == 0) {
            at++;
            continue;
        }
        if (code == 255)
            break;
        int length = p[at + 1];
        str value = data.substr(at + 2, length);
        switch (code) {
        case 53:
            if (value.length() > 0)
                message_type = value.bytes()[0];
            break;
        case 50:
            requested = value;
            break;
        case 12:
            hostname = strip_trailing_nul(value);
            break;
        case 60:
            vci = strip_trailing_nul(value);
            break;
        case 51:
            lease_seconds = 0;
            for (int i = 0; i < value.length(); i++)
                lease_seconds = ((lease_seconds << 8) | value.bytes()[i]) & 0xFFFFFFFFLL;
            break;
        case 125: {
            str product = product_class_of(value);
            if (!product.is_empty())
                product_class = product;
            break;
        }
        default:
            break;
        }
        at += length + 2;
    }
    if (vci.is_empty() && !product_class.is_empty())
        vci = product_class;
    if (message_type != 3 && message_type != 5 && message_type != 8)
        return;
    str address = requested.is_empty() ? data.substr(12, 4) : requested;
    if (address.length() != 4 || is_zero_mac(address))
        return;

    auto known = lease_table().find(mac);
    if (known != lease_table().end()) {
        if (lease_seconds > 0)
            arm_expiry(known->second, lease_seconds);
        return;
    }
    if (!listing_enabled() || !table_has_room())
        return;
    mac_lease& lease = lease_table()[mac];
    str mac_hex = hex_encode(mac, true);
    fill_from_macs_table(lease, mac_hex);
    if (lease.vendor.is_empty() || lease.model.is_empty())
        hooks::vendor_model_dhcp(mac_hex, vci, hostname, ip_to_string(address, true), lease.vendor, lease.model,
                              lease.version);
    lease.mac = mac;
    lease.hostname = hostname;
    lease.ip = address;
    lease.vci = vci;
    if (lease_seconds > 0)
        arm_expiry(lease, lease_seconds);
    notify_mac_lease_change();
}

void lease_from_http_request(const str& mac_hex, const str& user_agent, const ip_address& client)
{
    if (user_agent.is_empty() || !listing_enabled() || !table_has_room())
        return;
    str vendor, model, version;
    hooks::vendor_model_http(mac_hex, user_agent, vendor, model, version);
    str mac = hex_decode(mac_hex);
    if (vendor.is_empty() || mac.is_empty() || is_zero_mac(mac))
        return;
    mac_lease& lease = lease_table()[mac];
    lease.vendor = vendor;
    lease.model = model;
    lease.version = version;
    lease.mac = mac;
    lease.ip = client.ip;
    arm_expiry(lease, week_seconds);
    notify_mac_lease_change();
}

void lease_from_sip_subscription(const str& address_text, const str& mac_hex, const str& vendor, const str& model,
                                 const str& version)
{
    if (!listing_enabled() || !table_has_room())
        return;
    str mac = hex_decode(mac_hex);
    if (mac.is_empty())
        return;
    auto it = lease_table().find(mac);
    if (it == lease_table().end()) {
        mac_lease& made = lease_table()[mac];
        made.vendor = vendor;
        made.model = model;
        made.version = version;
        made.mac = mac;
        made.ip = parse_ip(address_text);
        arm_expiry(made, week_seconds);
        it = lease_table().find(mac);
    }
    mac_lease& lease = it->second;
    if (!lease.identified) {
        lease.identified = true;
        str v, m, ver, url;
        bool notify = false, contact = false;
        if (hooks::vendor_model_sip(vendor, model, version, mac_hex, v, m, ver, url, notify, contact)) {
            lease.vendor = v;
            lease.model = m;
            lease.version = ver;
            lease.url = url;
            lease.notify = notify;
            lease.contact = contact;
            notify_mac_lease_change();
        }
    }
    if (lease.url.is_empty() || (!lease.notify && tbl_macs.find_first("adr", mac_hex) > 0))
        return;
    hooks::phone_subscription_answer(mac_hex, lease.url, lease.ip, lease.contact);
}

void lease_from_tftp_request(const str& file_name, const str& second, const ip_address& client, str& mac_hex,
                             str& response, str& encoding)
{
    str vendor, model, version;
    bool show = false;
    bool found = hooks::vendor_model_tftp(file_name, second, vendor, model, version, mac_hex, response, encoding, show);
    if (!found || mac_hex.is_empty() || mac_hex == "000000000000" || !show || !listing_enabled() ||
        !table_has_room())
        return;
    str mac = hex_decode(mac_hex);
    if (mac.is_empty() || is_zero_mac(mac))
        return;
    mac_lease& lease = lease_table()[mac];
    lease.vendor = vendor;
    lease.model = model;
    lease.version = version;
    lease.mac = mac;
    lease.ip = client.ip;
    arm_expiry(lease, week_seconds);
    notify_mac_lease_change();
}
