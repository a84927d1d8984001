#include "pbx/trunk/trunks.h"

#include <set>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "server/srv_trunks.h"
#include "system/threads.h"

namespace {

// The numbers a trunk answers for: the aliases of its domain bound to it,
// and every alias of the domain in global form.
str trunk_numbers(int trunk_row, const str& domain)
{
    std::set<str> names;
    const str trunk = str(trunk_row, 0);
    for (int row : tbl_user_alias.find_all(col::user_alias::domain, domain)) {
        str name = tbl_user_alias.get(row, col::user_alias::name);
        if (name.is_empty())
            continue;
        if (tbl_user_alias.get(row, col::user_alias::trunk) == trunk || name.at(0) == '+')
            names.insert(name);
    }
    str joined;
    for (const str& name : names) {
        if (!joined.is_empty())
            joined.append_char(' ');
        joined.append(name);
    }
    return joined;
}

str domain_alias_names(const str& domain)
{
    str joined;
    for (int row : tbl_domain_alias.find_all(col::domain_alias::domain, domain)) {
        if (!joined.is_empty())
            joined.append_char(' ');
        joined.append(tbl_domain_alias.get(row, col::domain_alias::name));
    }
    return joined;
}

}  // namespace

void apply_trunk_settings(int row)
{
    auto get = [row](const str& column) { return tbl_trunks.get(row, column); };
    namespace c = col::trunks;
    trunk_setup s;
    const str domain = get(c::domain);
    s.domain_id = domain.to_int();
    s.sip_port = get(c::sip_port).to_int();
    s.key = str(row, 0);
    s.name = get(c::name);
    s.reg_display = get(c::reg_display);
    s.type = get(c::type);
    s.reg_account = get(c::reg_account);  // setup_trunk sends it only for registering types
    s.reg_registrar = get(c::reg_registrar);
    s.reg_user = get(c::reg_user);
    s.reg_pass = get(c::reg_pass);
    s.outbound_proxy = get(c::outbound_proxy);
    s.expires = get(c::expires);
    s.fraction = get(c::fraction);
    s.minimum = get(c::minimum);
    s.reg_keep = get(c::reg_keep);
    s.request_timeout = get(c::request_timeout);
    s.rfcrtp = get(c::rfcrtp);
    s.analog = get(c::analog);
    s.dial_extension = get(c::dial_extension);
    s.prack = get(c::prack);
    s.sdpreq = get(c::sdpreq);
    s.ice = get(c::ice);
    s.dtmf = get(c::dtmf);
    s.use_uuid = get(c::use_uuid);
    s.reregister_dns = get(c::reregister_dns);
    s.use_history = get(c::use_history);
    s.uuid = get(c::uuid);
    s.interoffice = get(c::interoffice);
    s.dir = get(c::dir);
    s.dis = get(c::dis);
    s.require = get(c::require);
    s.other_headers = get(c::other_headers);
    s.aadr = get(c::aadr);
    s.glob = get(c::glob);
    s.cid_update = get(c::cid_update);
    s.rtp_begin = get(c::rtp_begin);
    s.rtp_end = get(c::rtp_end);
    s.rtcpxr = get(c::rtcpxr);
    s.behind_nat = get(c::behind_nat);
    s.contact_hdr = get(c::contact_hdr);
    s.use_sdes = get(c::use_sdes);
    s.ignore_18x_sdp = get(c::ignore_18x_sdp);

    // A trunk without its own country code dials as its domain does.
    s.country_code = get(c::country_code);
    s.area_code = get(c::area_code);
    if (s.country_code.is_empty()) {
        const int d = domain.to_int();
        s.country_code = tbl_domains.get(d, col::domains::country_code);
        s.area_code = tbl_domains.get(d, col::domains::area_code);
    }
    if (s.area_code.at(0) == '0')
        s.area_code = s.area_code.substr_from(1);

    s.numbers = trunk_numbers(row, domain);
    s.domain_names = domain_alias_names(domain);
    setup_trunk(s);
}

void on_trunk_changed(const str&, int row)
{
    if (tbl_trunks.row_exists(row))
        apply_trunk_settings(row);
    else
        remove_srv_trunk(str(row, 0));
}

void init_trunks()
{
    ctrl_run_mutex.lock("init_trunks", 1);
    for (int row = tbl_trunks.first(); row != 0; row = tbl_trunks.next(row)) {
        // The run-time state of the previous run: status and minor are
        // not saved, the status address is.
        tbl_trunks.set(row, col::trunks::status, str(), save::later);
        tbl_trunks.set(row, col::trunks::minor, str(), save::later);
        tbl_trunks.set(row, col::trunks::staadr, str(), save::now);
        apply_trunk_settings(row);
    }
    tbl_trunks.set_change_callback(on_trunk_changed);
    ctrl_run_mutex.unlock("init_trunks", 2);
}
