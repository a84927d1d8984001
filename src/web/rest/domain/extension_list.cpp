// The domain administrator's list of extensions, one page at a time. Only
// the accounts of the page are looked up (aliases, cells, phones, picture,
// registrations, credential checks); the rest cost one step of the name map.
#include <string>

#include "core/clock.h"
#include "core/time_text.h"
#include "db/resultset.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account_create.h"
#include "pbx/account_macs.h"
#include "pbx/account_names.h"
#include "pbx/accounts.h"
#include "pbx/attendant/do_not_disturb.h"
#include "web/connection/tcp_connection.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/domain/domain_lists.h"
#include "web/rest/domain_objects.h"
#include "web/rest/rest_access.h"

namespace {

namespace ext = col::extensions;
namespace usr = col::users;

void write_extension(json_writer& w, int account, int domain, time_ns now, const str& default_plan)
{
    const int row = tbl_users.get(account, usr::id).to_int();
    auto e = [&](const str& column) { return row > 0 ? tbl_extensions.get(row, column) : str(); };
    auto u = [&](const str& column) { return tbl_users.get(account, column); };
    const str key(account, 0);

    w.open_object();
    w.number("id", account);
    w.text("name", get_account_name(account));
    w.text("first_name", e(ext::first_name));
    w.text("display_name", e(ext::display_name));
    w.text("mb_enable", e(ext::mb_enable));
    w.text("name_use", e(ext::name_use));
    w.text("fax", e(ext::fax));
    w.text("email_address", e(ext::email_address));
    w.text("tz", e(ext::tz));
    w.text("pcap", get_account_setting(account, "pcap"));
    w.open_array("alias");
    for (int a : tbl_user_alias.find_all(col::user_alias::user, key))
        w.item_text(tbl_user_alias.get(a, col::user_alias::name));
    w.close_array();
    w.open_array("cells");
    for (int c : tbl_cells.find_all(col::cells::user, key))
        w.item_text(tbl_cells.get(c, col::cells::number));
    w.close_array();
    w.open_array("macs");
    resultset macs;
    get_account_macs(account, macs);
    for (int m : macs)
        w.item_text(tbl_macs.get(m, col::macs::adr));
    w.close_array();
    w.text("credit", u(usr::credit));
    w.text("acdani", u(usr::acdani));
    w.text("ani", u(usr::ani));
    w.text("epid", u(usr::epid));
    const str plan = u(usr::dial_plan);
    w.text("dial_plan", plan);
    w.flag("icon", tbl_images.find_first_4col(col::images::domain, str(domain, 0), col::images::user, key,
                                              col::images::category, str("picture"), col::images::resolution,
                                              str("150x150")) != 0);
    w.text("disabled", u(usr::disabled));
    int64_t pnp = 0;
    const str open = e(ext::pnp_open);
    if (!open.is_empty()) {
        pnp = ns_diff_seconds(time_from_hex(open), now);
        if (pnp < 0)
            pnp = 0;
    }
    w.number("pnp", pnp);
    w.text("position", e(ext::position));
    w.text("department", u(usr::department));
    w.text("building", u(usr::building));
    const str euse = e(col::extensions::euse);
    w.text("euse", euse);
    if (euse.equals("hotel")) {
        w.text("checkedin", e(ext::checked_in));
        w.text("accesslevel", e(ext::access_level));
    }
    if (plan.to_int() != 0 && !plan.equals(default_plan))
        w.text("dialplan", tbl_dial_plan.get(plan.to_int(), col::dial_plan::name));
    w.number("regs", tbl_registrations.count_2col(col::registrations::tuser, key, col::registrations::event, str()));
    w.flag("dnd", is_dnd_active(account, 0));
    w.text("cfa", e(ext::cfa));
    w.text("last", e(ext::lastcall));
    w.text("vm", e(ext::vm_indicator));
    if (!check_password_strength(e(ext::password)))
        w.flag("secure_sip_pass", false);
    if (!check_password_strength(e(ext::web_pass)))
        w.flag("secure_web_pass", false);
    const str pin = e(ext::mb_pin);
    if (!pin.is_empty() && !check_pin_strength(pin))
        w.flag("secure_pin", false);
    w.close_object();
}

} // namespace

void rest_domain_extensions(tcp_connection& c, int domain, const str& method, const str& query)
{
    if (!check_domain_admin(c, domain)) {
        answer_forbidden(c);
        return;
    }
    if (!method.equals("GET")) {
        answer_unsupported_here(c, "REST: Unsupported call for domain admins");
        return;
    }
    const time_ns now = monotonic_now();
    const str default_plan = tbl_domains.get(domain, col::domains::default_dialplan);
    answer_account_page(c, domain, "extensions", query,
                        [&](json_writer& w, int account) { write_extension(w, account, domain, now, default_plan); });
}
