#include "web/redirection.h"

#include "core/hooks.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/listeners.h"
#include "pbx/account/account_names.h"

namespace {

void reset()
{
    hooks::rps_call(str("reset"), str(), str(), 0, 0);
}

} // namespace

void rps_sync(int domain, const str& macs, bool add)
{
    // Words are runs without blanks: the first empty one is past the end.
    for (int i = 0;; i++) {
        const str piece = macs.word(i, str(" ")).to_upper();
        if (piece.is_empty())
            break;
        if (add)
            hooks::rps_call(str("add"), piece, get_domain_name(domain), http_port_number(), https_port_number());
        else
            hooks::rps_call(str("sub"), piece, str(), 0, 0);
    }
}

void rps_sync_all()
{
    reset();
    const int http = http_port_number(), https = https_port_number();
    for (int row : tbl_macs.all_rows())
        hooks::rps_call(str("add"), tbl_macs.get(row, col::macs::adr),
                 get_domain_name(tbl_macs.get(row, col::macs::domain).to_int()), http, https);
}

void rps_sync_domain(int domain)
{
    reset();
    const int http = http_port_number(), https = https_port_number();
    const str name = get_domain_name(domain);
    for (int row : tbl_macs.find_all(col::macs::domain, str(domain, 0)))
        hooks::rps_call(str("add"), tbl_macs.get(row, col::macs::adr), name, http, https);
}

void rps_sync_account(int domain, int account)
{
    reset();
    const int http = http_port_number(), https = https_port_number();
    const str name = get_domain_name(domain);
    for (int row : tbl_macs.find_all(col::macs::domain, str(domain, 0))) {
        const str users = tbl_macs.get(row, col::macs::user);
        for (int i = 0;; i++) {
            const str piece = users.word(i, str(" "));
            if (piece.is_empty())
                break;
            if (piece.to_int() == account)
                hooks::rps_call(str("add"), tbl_macs.get(row, col::macs::adr), name, http, https);
        }
    }
}
