#include "core/format.h"
#include "core/log.h"
#include "media/fax/fax.h"

void fax_session::add_page(int port, int log_domain, const str& page, int count)
{
    if (pages.empty() && count > 0) {
        PBX_LOG_DOMAIN(fac_media, 7, log_domain, "Port %d: Preparing to send %d pages", format_arg_int(port),
                       format_arg_int(count));
        // The count comes from the control half: a wild one reserves no
        // more than a long fax needs.
        pages.reserve(size_t(count < 1000 ? count : 1000));
    }
    PBX_LOG_DOMAIN(fac_media, 9, log_domain, "Port %d: Page %d with %d bytes", format_arg_int(port),
                   format_arg_size(pages.size()), format_arg_int(page.length()));
    pages.push_back(page);
    pages_added = int32_t(pages.size());
    total_bytes += page.length();
}
