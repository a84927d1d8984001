// The phone identification of "model.js"; see model_hooks.h.
#include "script/model_hooks.h"

#include "script/script_calls.h"

namespace {

script_value text(const str& value)
{
    return script_value::text(value);
}

void read_identity(const script_value& result, str& vendor, str& model, str& version)
{
    vendor = result.member("vendor").as_text();
    model = result.member("model").as_text();
    version = result.member("version").as_text();
}

} // namespace

void get_vendor_model_dhcp(const str& mac_hex, const str& vci, const str& hostname, const str& address,
                           str& vendor, str& model, str& version)
{
    vendor.clear();
    model.clear();
    version.clear();
    const script_result r =
        run_script_entry(entry_vendor_model_dhcp, {text(mac_hex), text(vci), text(hostname), text(address)});
    if (r.ok() && r.value.is_object())
        read_identity(r.value, vendor, model, version);
}

void get_vendor_model_http(const str& mac_hex, const str& user_agent, str& vendor, str& model, str& version)
{
    vendor.clear();
    model.clear();
    version.clear();
    const script_result r = run_script_entry(entry_vendor_model_http, {text(mac_hex), text(user_agent)});
    if (r.ok() && r.value.is_object())
        read_identity(r.value, vendor, model, version);
}

void script_get_vendor_model(const str& mac_hex, const str& user_agent, str& vendor, str& model, str& version)
{
    const script_result r =
        run_script_entry(entry_pnp_vendor_model, {text(mac_hex), text(user_agent)}, {mac_hex, user_agent});
    if (r.ok() && r.value.is_object())
        read_identity(r.value, vendor, model, version);
}

bool get_vendor_model_sip(const str& announced_vendor, const str& announced_model, const str& announced_version,
                          const str& mac_hex, str& vendor, str& model, str& version, str& url, bool& notify,
                          bool& contact)
{
    const script_result r = run_script_entry(
        entry_vendor_model_sip,
        {text(announced_vendor), text(announced_model), text(announced_version), text(mac_hex)});
    if (!r.ok() || !r.value.is_object())
        return false;
    read_identity(r.value, vendor, model, version);
    url = r.value.member("url").as_text();
    notify = r.value.member("notify").as_bool();
    contact = r.value.member("contact").as_bool();
    return true;
}

bool get_vendor_model_tftp(const str& file_name, const str& second, str& vendor, str& model, str& version,
                           str& mac, str& response, str& encoding, bool& show)
{
    const script_result r = run_script_entry(entry_vendor_model_tftp, {text(file_name), text(second)}, {file_name, second});
    if (!r.ok() || !r.value.is_object())
        return false;
    read_identity(r.value, vendor, model, version);
    mac = r.value.member("mac").as_text();
    response = r.value.member("response").as_text();
    encoding = r.value.member("encoding").as_text();
    show = response.is_empty() || r.value.member("show").as_bool();
    return true;
}
