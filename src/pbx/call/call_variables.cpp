// The variables of a call for its action URLs: each party in the number
// forms that web services expect (raw, dialable, E.164, NANPA, "+" and
// international "00" forms) and the call's own facts.
#include "pbx/call/call_variables.h"

#include "core/format.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/number/number_formats.h"
#include "net/sip/name_addr.h"

namespace {

str var_name(const char* templ, const str& name)
{
    return format(templ, format_arg_str(name));
}

// The number forms of a global number; the nanpa and row forms drop its
// first character whatever it is (the "+" of a global number).
void add_number_forms(action_url_variables& v, int domain, const str& name, const str& global)
{
    v[var_name("%s-ani", name)] = to_dialable_number(domain, global);
    v[var_name("%s-ani-e164", name)] = global.at(0) == '+' ? global.substr_from(1) : global;
    v[var_name("%s-ani-nanpa", name)] =
        global.left(2) == "+1" ? global.substr_from(2) : str("011") + global.substr_from(1);
    v[var_name("%s-ani-plus", name)] = global;
    v[var_name("%s-ani-row", name)] = str("00") + global.substr_from(1);
}

void add_call_variables(action_url_variables& v, int call, int domain)
{
    v[str("id")] = str(call, 0);
    add_party_variables(v, domain, str("from"), tbl_cobjs.get(call, col::cobjs::from));
    add_party_variables(v, domain, str("to"), tbl_cobjs.get(call, col::cobjs::to));
    v[str("callid")] = tbl_cobjs.get(call, col::cobjs::id);
    v[str("domain")] = get_domain_name(domain);
    v[str("lang")] = tbl_cobjs.get(call, col::cobjs::lang);
    v[str("clip")] = tbl_cobjs.get(call, col::cobjs::clip);
}

}  // namespace

void add_party_variables(action_url_variables& v, int domain, const str& name, const str& text)
{
    const name_addr party(text);
    const str user = text.is_empty() ? str() : party.get_uri().get_user_or_number();
    v[name] = text;
    v[var_name("%s-ani-raw", name)] = user;
    add_number_forms(v, domain, name, to_global_number(domain, user));
    v[var_name("%s-display", name)] = text.is_empty() ? str() : party.get_display_name();
}

action_url_variables new_call_variables(int call, int leg, int domain, const str& destination, bool loopback,
                                        int trunk, int user)
{
    action_url_variables v;
    add_call_variables(v, call, domain);
    str trunk_name;
    if (loopback)
        trunk_name = str("lo");
    else if (trunk != 0)
        trunk_name = tbl_trunks.get(trunk, col::trunks::name);
    v[str("trunk")] = trunk_name;
    v[str("extension")] = user != 0 ? get_account_name(user) : str();
    v[str("source")] = tbl_legs.get(leg, col::legs::source);
    const str target = to_global_number(domain, destination);
    v[str("target")] = target;
    add_number_forms(v, domain, str("target"), target);
    return v;
}

action_url_variables connect_variables(int call, int domain, int group_account, int agent_account)
{
    action_url_variables v;
    add_call_variables(v, call, domain);
    add_party_variables(v, domain, str("orig-from"), tbl_cobjs.get(call, col::cobjs::ofrom));
    add_party_variables(v, domain, str("orig-to"), tbl_cobjs.get(call, col::cobjs::oto));
    v[str("group")] = get_account_name(group_account);
    v[str("extension")] = get_account_name(agent_account);
    return v;
}

void send_new_call_action_url(int call, int leg, int domain, const str& url, const str& destination, bool loopback,
                              int trunk, int user)
{
    if (url.is_empty())
        return;
    send_action_url(domain, url, new_call_variables(call, leg, domain, destination, loopback, trunk, user));
}

void send_connect_action_url(int call, int domain, int group_account, int agent_account)
{
    const str agent_url = tbl_users.get(agent_account, col::users::acturl_connect);
    const str domain_url = tbl_domains.get(domain, col::domains::acturl_connect);
    // Every connect of a queue or a hunt group comes here; the variables
    // (each party in every number form) are built only for a URL to send.
    if (agent_url.is_empty() && domain_url.is_empty())
        return;
    const action_url_variables v = connect_variables(call, domain, group_account, agent_account);
    send_action_url(domain, agent_url, v);
    send_action_url(domain, domain_url, v);
}
