#include "pbx/call/call_notices.h"

#include <unordered_map>

#include "core/format.h"
#include "core/hooks.h"
#include "core/str_hash.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "server/dialog_requests.h"
#include "net/sip/name_addr.h"
#include "pbx/outside/crm_links.h"
#include "net/connection/browser_clients.h"

namespace {

str user_part(const str& name_addr_text)
{
    // Each phase of a queue or hunt call and its end read the same party
    // texts again, and parsing an address costs more than the rest of the
    // notice: the answers of the last texts are kept. Control half only,
    // under ctrl_run_mutex.
    static auto* memo = new std::unordered_map<str, str, str_hash, str_equal>();
    const auto found = memo->find(name_addr_text);
    if (found != memo->end())
        return found->second;
    if (memo->size() >= 512)
        memo->clear();
    const str user = name_addr(name_addr_text).get_uri().get_user_or_number();
    memo->emplace(name_addr_text, user);
    return user;
}

// An empty talk time is a call that never talked.
bool talked(const str& talk)
{
    return talk.to_int() != 0;
}

}  // namespace

void send_call_event_notices(int call, const str& domain, const str& from, const str& to, const str& type,
                             const str& agent, const str& talk, const str& cmc, bool final, const str& phase)
{
    const bool crm_moment = phase == "dr" || (phase.is_empty() && talked(talk));
    const bool ended_with_talk = phase.is_empty() && talked(talk);
    // Any other phase has nothing to tell: the caller is not looked up.
    if (!crm_moment && !ended_with_talk)
        return;
    const int domain_row = domain.to_int();
    const int alias = tbl_user_alias.find_first_2col(col::user_alias::domain, domain, col::user_alias::name,
                                                     user_part(from));
    const int caller = alias > 0 ? tbl_user_alias.cell(alias, col::user_alias::user).to_int() : 0;
    if (caller > 0) {
        if (type != "extcall")
            return;
        if (crm_moment)
            send_crm_call_event(call, domain_row, caller, true, from, to, talk, cmc, final, phase);
        if (ended_with_talk)
            hooks::script_call_event(str("call-dialed"), call, 0, caller);
        return;
    }
    const int agent_account = agent.to_int();
    if (crm_moment)
        send_crm_call_event(call, domain_row, agent_account, false, from, to, talk, cmc, final, phase);
    if (ended_with_talk && type != "mailbox" && tbl_cobjs.cell(call, col::cobjs::tr) != "missed")
        hooks::script_call_event(str("call-hungup"), call, 0, agent_account);
}

void send_crm_call_event(int, int domain, int account, bool outbound, const str& from, const str& to,
                         const str& talk, const str& cmc, bool final, const str& phase)
{
    if (account <= 0)
        return;
    // Every phase of a queue call comes here: the party's number is read
    // out of its address only when a notice or a link takes it.
    // The ringing notice goes to the account's browsers: not even formatted
    // while it has none.
    const bool ringing_notice = phase == "dr" && !talked(talk) && has_websocket_for_account(account);
    const bool link = is_extension(account) && !get_account_setting(account, col::extensions::crm_address).is_empty();
    if (!ringing_notice && !link)
        return;
    const str direction(outbound ? "Outbound" : "Inbound");
    const str number = user_part(outbound ? to : from);
    if (ringing_notice) {
        // The number comes from the caller: quoted and escaped, never raw.
        websocket_send_to_account(account, format("{ \"action\": \"crmcall\", \"direction\":%j, \"number\":%j }",
                                                  format_arg_str(direction), format_arg_str(number)));
    }
    if (link)
        send_crm_link_event(account, number, domain, direction, talk, cmc, final);
}

void send_crm_link_event(int account, const str& number, int domain, const str& direction, const str& talk,
                         const str& cmc, bool final)
{
    if (account <= 0)
        return;
    const str user = get_account_setting(account, col::extensions::crm_username);
    const str password = get_account_setting(account, col::extensions::crm_password);
    const str address = get_account_setting(account, col::extensions::crm_address);
    if (user.is_empty() || password.is_empty() || address.is_empty())
        return;
    const str domain_text(domain, 0);
    const str account_text(account, 0);
    const str key = domain_text + str(":") + account_text;
    // The call keeps its talk time in milliseconds; the CRM files the call's
    // duration in whole seconds.
    const str seconds(int(talk.to_int64() / 1000), 0);
    crm_object& link = crm_links[key];
    link.key = key;
    crm_login(link, domain_text, account_text, user, password, address, number, str(), direction, seconds, cmc, final,
              get_account_setting(account, col::extensions::crm_type));
}

void send_agent_connect(int call, int agent)
{
    if (tbl_cobjs.cell(call, col::cobjs::ia).to_int() == agent)
        return;
    str body;
    for (int leg : tbl_legs.find_all(col::legs::ref, decimal_key(call))) {
        const str trunk = tbl_legs.get(leg, col::legs::trunk);
        if (trunk.is_empty() || tbl_trunks.cell(trunk.to_int(), col::trunks::info_agent) != "true")
            continue;
        if (body.is_empty())
            body = format("{\"event\":\"agent-connect\",\"account\":%j,\"name\":%j}",
                          format_arg_str(get_account_name(agent)), format_arg_str(format_display_name(agent)));
        send_info(tbl_legs.get(leg, col::legs::id), str("application/json"), body);
    }
}
