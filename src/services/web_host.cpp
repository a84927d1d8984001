// Placeholder; see web_host.h and SEAMS.md.
#include "services/web_host.h"

#include "system/registry.h"
#include "system/settings_table.h"

web_host get_web_host(int)
{
    return web_host();
}

void use_https_scheme(const str&, str& scheme, str& port)
{
    scheme = str(ctrl_read_registry(setting::http_tls_web).equals("true") ? "https" : "http");
    port = str();
}

str get_web_base_url(int domain)
{
    const str root = ctrl_read_registry(setting::c2d_root);
    if (!root.is_empty())
        return root;
    const web_host h = get_web_host(domain);
    if (h.host.is_empty())
        return str();
    str url = (h.scheme.is_empty() ? str("http") : h.scheme) + str("://") + h.host;
    if (!h.port.is_empty())
        url = url + str(":") + h.port;
    return url;
}
