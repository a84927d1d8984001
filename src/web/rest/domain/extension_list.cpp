// The domain administrator's list of extensions, one page at a time. Only
// the accounts of the page are looked up (aliases, cells, phones, picture,
// registrations, credential checks); the rest cost one step of the name map.
//
// An extension's object is kept as written, in two pieces around its
// registration count (which changes with every REGISTER and is counted
// anew), while nothing it was written from has changed: its own two rows
// (their stamps), the tables of aliases, cells, phones, pictures and dial
// plans (their generations), the domain's default plan and the password
// policy. An object that shows a clock (a provisioning window still open)
// or a capture setting that expires is written anew each time.
//
// A whole answer is kept too, for its domain and query, while neither
// "users" nor "extensions" nor "registrations" changed at all and the other
// inputs are the same, unless one of its objects shows a clock.
#include <string>
#include <unordered_map>
#include <vector>

#include "core/clock.h"
#include "core/time_text.h"
#include "db/resultset.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_create.h"
#include "pbx/account/account_macs.h"
#include "pbx/account/account_names.h"
#include "pbx/account/accounts.h"
#include "pbx/attendant/do_not_disturb.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "net/connection/tcp_connection.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/domain/domain_lists.h"
#include "web/rest/domain_objects.h"
#include "web/rest/rest_access.h"

namespace {

namespace ext = col::extensions;
namespace usr = col::users;

// What every object of a list is written from besides its own rows.
struct list_inputs {
    uint64_t aliases = 0;
    uint64_t cells = 0;
    uint64_t macs = 0;
    uint64_t images = 0;
    uint64_t dial_plans = 0;
    str default_plan;
    str policy;

    bool operator==(const list_inputs& other) const
    {
        return aliases == other.aliases && cells == other.cells && macs == other.macs && images == other.images &&
               dial_plans == other.dial_plans && default_plan == other.default_plan && policy == other.policy;
    }
};

list_inputs current_inputs(int domain)
{
    list_inputs now;
    now.aliases = tbl_user_alias.generation();
    now.cells = tbl_cells.generation();
    now.macs = tbl_macs.generation();
    now.images = tbl_images.generation();
    now.dial_plans = tbl_dial_plan.generation();
    now.default_plan = tbl_domains.get(domain, col::domains::default_dialplan);
    now.policy = ctrl_read_registry(setting::password_policy);
    return now;
}

struct kept_extension {
    uint64_t user_stamp = 0;
    uint64_t extension_stamp = 0;
    list_inputs inputs;
    // The object up to the registration count, and after it.
    std::string head;
    std::string tail;
};

std::unordered_map<int, kept_extension> kept_extensions;

struct kept_answer {
    int domain = 0;
    str query;
    uint64_t users = 0;
    uint64_t extensions = 0;
    uint64_t registrations = 0;
    list_inputs inputs;
    str body;
};

constexpr size_t kept_answer_count = 8;
std::vector<kept_answer> kept_answers;

// Whether the answer being built showed a clock.
bool answer_clocked = false;

int registrations_of(const str& key)
{
    return tbl_registrations.count_2col(col::registrations::tuser, key, col::registrations::event, str());
}

void write_extension(json_writer& w, int account, int domain, time_ns now, const list_inputs& inputs)
{
    const str& default_plan = inputs.default_plan;
    const int row = tbl_users.cell(account, usr::id).to_int();
    const uint64_t user_stamp = tbl_users.row_stamp(account);
    const uint64_t extension_stamp = row > 0 ? tbl_extensions.row_stamp(row) : 0;
    const str key(account, 0);
    const auto found = kept_extensions.find(account);
    if (found != kept_extensions.end() && found->second.user_stamp == user_stamp &&
        found->second.extension_stamp == extension_stamp && found->second.inputs == inputs) {
        w.separate();
        w.out += found->second.head;
        w.out += std::to_string(registrations_of(key));
        w.out += found->second.tail;
        return;
    }
    // Read before anything is written: reading an expired capture setting
    // clears it, which changes the row's stamp.
    const bool clocked = (row > 0 && !tbl_extensions.cell(row, ext::pnp_open).is_empty()) ||
                         (row > 0 && !tbl_extensions.cell(row, ext::pcap).is_empty() &&
                          !tbl_extensions.cell(row, ext::pcap).equals("true"));
    const size_t start = w.out.size() + (w.first ? 0 : 1);
    size_t count_start = 0, count_end = 0;
    auto e = [&](const str& column) { return row > 0 ? tbl_extensions.get(row, column) : str(); };
    auto u = [&](const str& column) { return tbl_users.get(account, column); };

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
    w.key("regs");
    count_start = w.out.size();
    w.out += std::to_string(registrations_of(key));
    count_end = w.out.size();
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
    answer_clocked = answer_clocked || clocked;
    if (clocked || tbl_users.row_stamp(account) != user_stamp ||
        (row > 0 && tbl_extensions.row_stamp(row) != extension_stamp)) {
        kept_extensions.erase(account);
        return;
    }
    // Accounts that are gone leave their entries: the whole store goes
    // once it holds far more entries than there are accounts.
    if (kept_extensions.size() > size_t(tbl_users.row_count()) * 2 + 1024)
        kept_extensions.clear();
    kept_extension& kept = kept_extensions[account];
    kept.user_stamp = user_stamp;
    kept.extension_stamp = extension_stamp;
    kept.inputs = inputs;
    kept.head.assign(w.out, start, count_start - start);
    kept.tail.assign(w.out, count_end, w.out.size() - count_end);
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
    const list_inputs inputs = current_inputs(domain);
    const uint64_t users = tbl_users.generation(), extensions = tbl_extensions.generation(),
                   registrations = tbl_registrations.generation();
    for (const kept_answer& kept : kept_answers) {
        if (kept.domain == domain && kept.query == query && kept.users == users && kept.extensions == extensions &&
            kept.registrations == registrations && kept.inputs == inputs) {
            answer_json(c, kept.body);
            return;
        }
    }
    answer_clocked = false;
    const str body = account_page_body(domain, "extensions", query, [&](json_writer& w, int account) {
        write_extension(w, account, domain, now, inputs);
    });
    // Building may repair or clear cells as it reads them: an answer built
    // while its tables changed is not kept.
    if (!answer_clocked && users == tbl_users.generation() && extensions == tbl_extensions.generation() &&
        registrations == tbl_registrations.generation()) {
        if (kept_answers.size() >= kept_answer_count)
            kept_answers.erase(kept_answers.begin());
        kept_answers.push_back({domain, query, users, extensions, registrations, inputs, body});
    }
    answer_json(c, body);
}
