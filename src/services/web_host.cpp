// Placeholder; see web_host.h and SEAMS.md.
#include "services/web_host.h"

#include "system/registry.h"
#include "system/settings_table.h"

web_host get_web_host(int)
{
    return web_host();
}

str get_web_base_url(int)
{
    return ctrl_read_registry(setting::c2d_root);
}

void use_https_scheme(const str&, str& scheme, str& port)
{
    scheme = str(ctrl_read_registry(setting::http_tls_web).equals("true") ? "https" : "http");
    port = str();
}
