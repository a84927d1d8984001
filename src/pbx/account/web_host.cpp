#include "pbx/account/web_host.h"

#include "core/format.h"
#include "core/mutex.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/listeners.h"
#include "pbx/account/account_names.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/threads.h"
#include "tls/certificate_store.h"
#include "core/url.h"

namespace {

// Any globally routed address serves: only the route towards it matters,
// which picks the own address that outside readers of a mail can reach.
const char* const public_destination = "8.8.8.8";

}  // namespace

bool has_dot(const str& text)
{
    return text.contains_char('.');
}

void use_https_scheme(const str& host, str& scheme, str& port)
{
    ctrl_run_mutex.must_own("use_https_scheme", 0);
    const str setting = ctrl_read_registry(setting::http_tls_web);
    bool secure;
    if (setting.equals("true"))
        secure = true;
    else if (setting.equals("false"))
        secure = false;
    else
        secure = certificate_exists(str("domain"), host);
    scheme = str(secure ? "https" : "http");
    const int default_port = secure ? 443 : 80;
    for (const listen_port& listener : listener_list) {
        if (listener.kind != listener_web || listener.secure != secure)
            continue;
        // The default port needs no number in a link, so it beats every
        // other; among the others the first listed wins.
        if (listener.get_port() == default_port) {
            port = str();
            return;
        }
        if (port.is_empty())
            port = str(listener.get_port(), 0);
    }
}

web_host get_web_host(int domain)
{
    web_host h;
    const str mode = ctrl_read_registry(setting::provision_domain_name);
    const str own = ctrl_read_registry(setting::sys_adr);
    const bool domain_exists = domain > 0 && tbl_domains.row_exists(domain);
    if (mode.equals("true")) {
        if (domain_exists)
            h.host = get_domain_name(domain);
        else if (ctrl_read_registry(setting::http_tls_web).equals("true") && has_dot(own))
            h.host = own;
    } else if (mode.equals("automatic")) {
        const str name = domain_exists ? get_domain_name(domain) : str();
        if (has_dot(name))
            h.host = name;
        else if (has_dot(own))
            h.host = own;
    }
    if (!h.found())
        return web_host();
    use_https_scheme(h.host, h.scheme, h.port);
    return h;
}

str get_web_base_url(int domain)
{
    const str root = ctrl_read_registry(setting::c2d_root);
    if (!root.is_empty())
        return root;
    const web_host h = get_web_host(domain);
    if (!h.found())
        return str("http://") + http_identity(str(public_destination), false);
    if (h.port.is_empty())
        return format("%s://%s", format_arg_str(h.scheme), format_arg_str(h.host));
    return format("%s://%s:%s", format_arg_str(h.scheme), format_arg_str(h.host), format_arg_str(h.port));
}

str click_to_dial_link(int account, const str& destination)
{
    const str base = get_web_base_url(get_account_domain(account));
    const str uri = get_account_uri(account);
    const int colon = uri.find_char(':');
    const str user = url_encode(colon < 0 ? uri : uri.substr_from(colon + 1));
    const str dest = url_encode(destination);
    if (base.equals("-"))
        return format("%s?user=%s&dest=%s", format_arg_cstr("remote_call.htm"), format_arg_str(user),
                      format_arg_str(dest));
    return format("%s/%s?user=%s&dest=%s", format_arg_str(base), format_arg_cstr("remote_call.htm"),
                  format_arg_str(user), format_arg_str(dest));
}
