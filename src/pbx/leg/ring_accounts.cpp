// Ringing an account: every contact becomes one outgoing leg, all of them
// started at once. Which leg wins is left to the application that asked
// (leg responses); this file only decides which contacts ring and what each
// INVITE carries.
#include "pbx/leg/ring_accounts.h"

#include <vector>

#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "core/ip_address.h"
#include "core/str_constant.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/call/call_rows.h"
#include "pbx/account/devices.h"
#include "pbx/presence/dialog_state.h"
#include "pbx/leg/leg_helpers.h"
#include "pbx/account/permissions.h"
#include "pbx/records/statistics.h"
#include "server/leg_start.h"
#include "server/media_file_commands.h"
#include "net/sip/name_addr.h"
#include "pbx/provisioning/pnp_network.h"
#include "net/connection/connection_accept.h"
#include "system/registry.h"
#include "system/settings_table.h"

ring_accounts_record ring_accounts_seen;

namespace {

// The anonymous identity of RFC 3261 section 8.1.1.3.
const char* const anonymous_from = "\"Anonymous\" <sip:anonymous@anonymous.invalid>";

// What every leg of one pass shares.
struct ring_pass {
    int call = 0;
    int account = 0;
    bool secure = false;
    bool capture = false;
    str from;
    str to;
    outgoing_leg common;
};

// The leg row for one contact and its start command; the row is saved
// before the command goes so that the port report finds it.
int start_leg(const ring_pass& pass, outgoing_leg& leg, const str& to_text, const str& user_agent,
              const str& trunk, const str& registration)
{
    leg.call_id = new_call_id();
    const str account_text(pass.account, 0);
    const int row = create_leg(false, str(), leg.call_id, pass.from, to_text, user_agent, pass.call, pass.secure,
                               {{col::legs::ext, account_text},
                                {col::legs::trunk, trunk},
                                {col::legs::reg, registration}});
    if (row == 0)
        return 0;
    add_max_calls_account(time_ns::now(), pass.account);
    tbl_legs.save_row(row, true);
    start_dialog(leg);
    if (pass.capture)
        set_call_pcap(leg.call_id, pass.call);
    return row;
}

// The phone's view of the system's web server for the ring melody: the
// registration's "adr" is "transport:address:port" (an IPv6 address keeps
// its colons), so the address is what lies between the first and the last
// field. Empty when the address cannot be told.
str melody_web_addresses(int domain, const str& adr)
{
    std::vector<str> fields;
    int begin = 0;
    for (int i = 0; i <= adr.length(); i++) {
        if (i < adr.length() && adr.at(i) != ':')
            continue;
        if (i > begin)
            fields.push_back(adr.substr(begin, i - begin));
        begin = i + 1;
    }
    if (fields.size() <= 2)
        return str();
    str address = fields[1];
    for (size_t i = 2; i + 1 < fields.size(); i++)
        address += str_constant<":">() + fields[i];
    const str bytes = parse_ip(address);
    const str host = pnp_provisioning_address(domain, bytes);
    str plain = host;
    const int http = get_http_port(false, bytes);
    if (http != 80)
        plain += str_constant<":">() + str(http, 0);
    str secure = host;
    const int https = get_http_port(true, bytes);
    if (https != 443)
        secure += str_constant<":">() + str(https, 0);
    return plain + " " + secure;
}

// The trunk of the domain that reaches its Teams users: the last one in
// row order whose "teams" is "true".
int find_teams_trunk(int domain)
{
    const str domain_text(domain, 0);
    int found = 0;
    for (int t = tbl_trunks.first(); t > 0; t = tbl_trunks.next(t))
        if (tbl_trunks.get(t, col::trunks::domain) == domain_text && tbl_trunks.cell(t, col::trunks::teams) == "true")
            found = t;
    return found;
}

// A contact that a browser phone registered carries ";wrtc=true" in its URI.
bool is_webrtc_contact(const str& contact)
{
    const name_addr parsed(contact);
    return parsed.get_uri().get_param(str_constant<"wrtc">()) == "true";
}

}  // namespace

resultset ring_accounts_with_pai(const contact_lists& contacts, int call, int calling_leg, const name_addr& from,
                                 const name_addr& to, const str& preferred_identity, int account, bool secure,
                                 bool keep_identity)
{
    ring_accounts_seen.calls++;
    ring_accounts_seen.last_preferred_identity = preferred_identity;
    ring_accounts_seen.last_account = account;

    resultset result;
    const int domain = tbl_cobjs.cell(call, col::cobjs::domain).to_int();

    ring_pass pass;
    pass.call = call;
    pass.account = account;
    pass.secure = secure;
    pass.from = from.to_text();
    pass.to = to.to_text();
    pass.capture = get_account_setting(account, col::extensions::pcap) == "true" ||
                   !tbl_cobjs.cell(call, col::cobjs::pcap).is_empty();

    outgoing_leg& common = pass.common;
    common.domain = domain;
    common.partner_port = tbl_legs.get(calling_leg, col::legs::id);
    common.secure_media = secure;
    if (!keep_identity && tbl_cobjs.cell(call, col::cobjs::clip) == "true") {
        pass.from = str(anonymous_from);
        common.privacy = str_constant<"id">();
    }
    common.from = pass.from;
    if (tbl_domains.cell(domain, col::domains::extn_pai) == "true") {
        common.preferred_identity = preferred_identity;
        const int caller = tbl_legs.cell(calling_leg, col::legs::ext).to_int();
        if (caller != 0)
            common.asserted_identity = get_account_name_addr(caller);
    }
    common.referred_by = tbl_cobjs.get(call, col::cobjs::referred_by);
    common.diversion = tbl_cobjs.get(call, col::cobjs::diversion);
    common.codecs = get_account_setting(account, col::extensions::codecs);
    common.codec_lock = ctrl_registry_cell(setting::codec_lock) == "true";
    common.max_codecs = 256;

    if (!contacts.teams_accounts.is_empty()) {
        const int trunk = find_teams_trunk(domain);
        if (trunk > 0) {
            outgoing_leg leg = common;
            leg.trunk = str(trunk, 0);
            leg.target = format("sip:%s@%s;user=phone", format_arg_str(get_account_name(account)),
                                format_arg_str(tbl_trunks.get(trunk, col::trunks::reg_registrar)));
            leg.to = pass.to;
            leg.outbound_proxy = tbl_trunks.get(trunk, col::trunks::outbound_proxy);
            get_trunk_credentials(trunk, leg.credentials);
            leg.extra_headers = tbl_trunks.get(trunk, col::trunks::user_defined_hdr);
            const int row = start_leg(pass, leg, pass.to, str(), leg.trunk, str());
            if (row > 0)
                result.insert(row);
        }
    }

    if (contacts.registrations.is_empty() && contacts.push_tokens.is_empty())
        return result;

    const bool no_app = get_account_setting(account, col::extensions::disable_app) == "true";
    const bool no_app_permission = !has_permission(account, str_constant<"app">());
    const bool no_phone = get_account_setting(account, col::extensions::disable_voip) == "true";
    const str score = tbl_cobjs.get(call, col::cobjs::score);
    const str melody = tbl_cobjs.get(call, col::cobjs::melody);

    for (const int reg : contacts.registrations) {
        const str user_agent = tbl_registrations.get(reg, col::registrations::user_agent);
        const str contact = tbl_registrations.get(reg, col::registrations::contact);
        if (no_app && is_app_user_agent(user_agent))
            continue;
        if (no_app_permission || no_phone) {
            const bool webrtc = is_webrtc_contact(contact);
            if ((no_app_permission && webrtc) || (no_phone && !webrtc))
                continue;
        }
        outgoing_leg leg = common;
        leg.target = contact;
        leg.registration_call_id = tbl_registrations.get(reg, col::registrations::callid);
        leg.connection_id = tbl_registrations.get(reg, col::registrations::socket);
        const int owner = tbl_registrations.cell(reg, col::registrations::fuser).to_int();
        get_account_credentials(owner, get_account_name(owner), leg.credentials);
        str to_text = pass.to;
        if (is_toheader_ua(domain, user_agent)) {
            name_addr named = to;
            named.uri().set_user(get_account_name(account));
            to_text = named.to_text();
        }
        leg.to = to_text;
        if (!melody.is_empty()) {
            leg.melody = melody;
            leg.web_addresses = melody_web_addresses(domain, tbl_registrations.get(reg, col::registrations::adr));
        }
        leg.spam_score = score;
        const int row = start_leg(pass, leg, to_text, user_agent, str(), leg.registration_call_id);
        if (row > 0)
            result.insert(row);
    }

    if (!no_app) {
        for (const int push : contacts.push_tokens) {
            outgoing_leg leg = common;
            leg.target = format("sip:%s", format_arg_str(get_domain_name(domain)));
            leg.connection_id = format("fcm:%s", format_arg_str(tbl_fcmregs.get(push, col::fcmregs::token)));
            const int owner = tbl_fcmregs.cell(push, col::fcmregs::user).to_int();
            get_account_credentials(owner, get_account_name(owner), leg.credentials);
            leg.to = pass.to;
            leg.spam_score = score;
            const int row = start_leg(pass, leg, pass.to, tbl_fcmregs.get(push, col::fcmregs::ua), str(), str());
            if (row == 0)
                continue;
            PBX_LOG_DOMAIN(fac_sip, 5, domain, "Create app leg %d for user %s", format_arg_int(row),
                           format_arg_str(get_account_name(account)));
            result.insert(row);
        }
    }

    calculate_dialog_state_for_legs(account, result);
    return result;
}
