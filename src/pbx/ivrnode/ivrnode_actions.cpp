// What an IVR node does with a routing result: dial it, hang up, or run
// the node's action items; and the answers of the web services the items
// ask. See ivrnode_call.h.
#include <cstring>
#include <map>
#include <vector>

#include "core/codec.h"
#include "core/format.h"
#include "core/log.h"
#include "core/xml.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/http_client.h"
#include "net/http_message.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/account/domain_files.h"
#include "pbx/domain/change_log.h"
#include "pbx/billing/client_matter_codes.h"
#include "pbx/call/dial_number.h"
#include "pbx/ivrnode/ivrnode_call.h"
#include "pbx/leg/leg_helpers.h"
#include "pbx/records/recording_paths.h"
#include "server/dialog_requests.h"
#include "net/sip/name_addr.h"
#include "pbx/outside/cloud_auth.h"
#include "pbx/outside/soap_callouts.h"
#include "sip/pattern.h"
#include "system/threads.h"

#define IVR_LOG(level, ...) PBX_LOG_DOMAIN(fac_app, (level), domain(), __VA_ARGS__)

namespace {

int decimal_of(const str& text)
{
    return text.is_integer() ? text.to_int() : 0;
}

std::vector<str> blank_items(const str& text)
{
    std::vector<str> items;
    int start = 0;
    for (int i = 0; i <= text.length(); i++)
        if (i == text.length() || text.at(i) == ' ') {
            if (i > start)
                items.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    return items;
}

// One action item: "action:<name>?<p>=<v>&...".
struct action_item {
    str name;
    std::map<str, str> parameters;
};

bool parse_action(const str& item, action_item& out)
{
    const int colon = item.find_char(':');
    if (colon < 0 || item.substr(0, colon).to_lower() != "action")
        return false;
    const str rest = item.substr_from(colon + 1);
    const int question = rest.find_char('?');
    out.name = (question < 0 ? rest : rest.substr(0, question)).to_lower();
    if (question < 0)
        return true;
    const str query = rest.substr_from(question + 1);
    int start = 0;
    for (int i = 0; i <= query.length(); i++)
        if (i == query.length() || query.at(i) == '&') {
            const str pair = query.substr(start, i - start);
            const int equals = pair.find_char('=');
            if (equals > 0)
                out.parameters[pair.substr(0, equals)] = pair.substr_from(equals + 1);
            start = i + 1;
        }
    return true;
}

// Columns of an account that tie it to its tenant and identity: an IVR
// action must not move an account out of its domain or rename it.
bool is_protected_setting(const str& name)
{
    const str lower = name.to_lower();
    return lower == "domain" || lower == "type" || lower == "id" || lower == "alias";
}

// The local name of an element, in lower case, without a namespace prefix.
str local_name(const str& name)
{
    const int colon = name.find_char(':');
    return (colon < 0 ? name : name.substr_from(colon + 1)).to_lower();
}

// The child of the given local name (the last one), as an element; false
// when there is none.
bool find_child(const xml_element& parent, const char* name, xml_element& out)
{
    bool found = false;
    xml_for_each_child(parent.get_text(), [&](const xml_element& child) {
        if (local_name(child.name) == name) {
            out = child;
            found = true;
        }
    });
    return found;
}

}  // namespace

str expand_action_value(const str& value, const std::map<str, str>& variables)
{
    const str text = url_decode_form(value);
    str out;
    int at = 0;
    // One pass from left to right: what a variable inserts is not searched
    // again, so a value holding its own placeholder cannot loop.
    for (;;) {
        const str rest = text.substr_from(at);
        const int open = rest.find_char('{');
        const int close = rest.find_char('}');
        if (open < 0 || close < 0 || close < open)
            break;
        out.append(rest.substr(0, open));
        const str name = rest.substr(open + 1, close - open - 1).trim(str(" \t\r\n"));
        const auto found = variables.find(name);
        if (found != variables.end())
            out.append(found->second);
        at += close + 1;
    }
    out.append(text.substr_from(at));
    return out;
}

bool ivr_prompts_allowed(int node_account, const str& prompts)
{
    const int domain = get_account_domain(node_account);
    // The recording is named by the node's account, not by its settings row.
    const str own = ivrnode_recording_file(node_account);
    for (const str& item : blank_items(prompts)) {
        bool allowed = false;
        for (const char* prefix : {"$a/", "$m/", "$t/", "$s/", "audio_", "audiofiles/"})
            if (item.substr(0, int(strlen(prefix))) == prefix)
                allowed = true;
        // A prompt word (a pause, a DTMF tone, a phrase word) names no file.
        if (item.find_char('/') < 0 && item.find_char('.') < 0 && item.find_char(':') < 0)
            allowed = true;
        // Not another tenant's stored audio file either.
        if (allowed && item.at(0) != '$' && !is_file_of_domain(item, domain))
            allowed = false;
        if (item == own)
            allowed = true;
        if (item.find(str("..")) >= 0 || item.find_char('\\') >= 0)
            allowed = false;
        if (!allowed) {
            PBX_LOG_DOMAIN(fac_app, 3, domain, "IVR Node: Refusing prompt %s from outside", format_arg_str(item));
            return false;
        }
    }
    return true;
}

void ivrnode_call::dial(const str& text)
{
    dial_number(node_account, get_account_dial_plan(node_account), call, normalize_dialed_number(domain(), text));
    call = 0;
}

void ivrnode_call::run_actions(const str& text, bool use_node_actions)
{
    const std::vector<str> items = use_node_actions ? blank_items(node_column(col::ivrnodes::soap_uri))
                                                    : std::vector<str>();
    if (items.empty()) {
        if (text.is_empty())
            bye();
        else
            dial(text);
        return;
    }
    const int dom = domain();
    const int default_account = find_account(dom, text);
    const std::map<str, str> variables = {{str("input"), text}};
    for (const str& item : items) {
        if (call <= 0)
            return;
        action_item action;
        if (!parse_action(item, action)) {
            send_ivr_input(item, text);
            continue;
        }
        auto parameter = [&](const char* name) { return expand_action_value(action.parameters[str(name)], variables); };
        auto target_account = [&] {
            const str named = parameter("account");
            return named.is_empty() ? default_account : find_account(dom, named);
        };
        if (action.name == "dialplan") {
            const str plan_name = parameter("plan");
            const int account = target_account();
            if (account <= 0) {
                IVR_LOG(3, "IVR Node: User %s not found", format_arg_str(text));
                continue;
            }
            const int plan = tbl_dial_plan.find_first_2col(col::dial_plan::domain, decimal_key(dom), col::dial_plan::name,
                                                           plan_name);
            if (plan <= 0) {
                IVR_LOG(3, "IVR Node: Dial plan %s not found", format_arg_str(plan_name));
                continue;
            }
            IVR_LOG(8, "IVR Node: Set dial plan for destination %s to %s", format_arg_str(text),
                    format_arg_str(plan_name));
            tbl_users.set(account, col::users::dial_plan, str(plan, 0), save::now_and_notify);
        } else if (action.name == "set") {
            const str name = parameter("name"), value = parameter("value");
            const int account = target_account();
            if (account <= 0) {
                IVR_LOG(3, "IVR Node: User %s not found", format_arg_str(text));
            } else if (name.is_empty()) {
                IVR_LOG(3, "IVR Node: Parameter not set");
            } else if (is_protected_setting(name)) {
                IVR_LOG(3, "IVR Node: Refusing to set parameter %s", format_arg_str(name));
            } else {
                // The node acts as a login of its own, not as a user.
                const std::map<str, str> session;
                log_account_change(node_account, session,
                                   format("IVR node %s set parameter %s to %s",
                                          format_arg_str(get_account_name(node_account)), format_arg_str(name),
                                          format_arg_str(value)));
                set_account_setting(account, name, value);
            }
        } else if (action.name == "cmc") {
            set_call_cmc(call, parameter("value"));
        } else if (action.name == "lang") {
            const str language = parameter("value");
            IVR_LOG(7, "IVR Node: Set language to %s", format_arg_str(language));
            tbl_cobjs.set(call, col::cobjs::lang, language, save::now_and_notify);
        } else if (action.name == "goto") {
            const str destination = parameter("dest");
            if (destination.is_empty())
                IVR_LOG(3, "IVR Node: Destination missing for goto");
            else
                dial(destination);
        } else if (action.name == "refer") {
            const str destination = parameter("dest");
            if (destination.is_empty()) {
                IVR_LOG(3, "IVR Node: Destination missing for refer");
            } else {
                const str number = normalize_dialed_number(dom, destination);
                name_addr target(format("\"%s\" <sip:%s@%s>", format_arg_str(number), format_arg_str(number),
                                        format_arg_str(get_domain_name(dom))));
                send_refer(port, target.to_text());
            }
        } else if (action.name == "bye") {
            bye();
        } else if (action.name == "url") {
            const name_addr from(tbl_cobjs.get(call, col::cobjs::from));
            const std::map<str, str> request = {
                {str("cnam"), from.get_display_name()},
                {str("from"), from.get_uri().get_user_or_number()},
                {str("to"), name_addr(tbl_cobjs.get(call, col::cobjs::to)).get_uri().get_user()},
                {str("account"), get_account_name(node_account)},
                {str("domain"), get_domain_name(dom)},
                {str("input"), text},
            };
            cloud_auth_request(dom, node_column(col::ivrnodes::acturl_settings), request, ivrnode_url_callback,
                               format("%d %s %d", format_arg_int(call),
                                      format_arg_str(tbl_cobjs.get(call, col::cobjs::id)), format_arg_int(node_account)));
        } else {
            IVR_LOG(3, "IVR Node: Unknown action %s", format_arg_str(action.name));
        }
    }
}

std::vector<str> ivrnode_answer_rules(const str& text)
{
    std::vector<str> rules;
    int i = 0;
    const int n = text.length();
    while (i < n) {
        const char c = text.at(i);
        if (c == ' ' || c == '\t') {
            i++;
            continue;
        }
        // The first byte is the delimiter; the rule runs past its next
        // occurrence up to the next blank or tab.
        const int start = i;
        int j = i + 1;
        while (j < n && text.at(j) != c)
            j++;
        if (j >= n)
            break;  // no second delimiter: the rule is dropped
        while (j < n && text.at(j) != ' ' && text.at(j) != '\t')
            j++;
        rules.push_back(text.substr(start, j - start));
        i = j;
    }
    return rules;
}

void ivrnode_url_callback(const str& context, int status, const str& body)
{
    if (status < 200 || status > 299)
        return;
    const int call = decimal_of(context.field(0, ' '));
    const int node_account = decimal_of(context.field(2, ' '));
    // Rows are reused: the call's id tells whether the row still holds the
    // call that asked.
    if (call <= 0 || !tbl_cobjs.row_exists(call) || tbl_cobjs.get(call, col::cobjs::id) != context.field(1, ' ') ||
        !is_ivrnode(node_account) || decimal_of(tbl_cobjs.get(call, col::cobjs::iu)) != node_account)
        return;
    const int domain = get_account_domain(node_account);
    const int node = decimal_of(tbl_users.get(node_account, col::users::id));
    for (const str& rule : ivrnode_answer_rules(tbl_ivrnodes.get(node, col::ivrnodes::acturl_regex))) {
        PBX_LOG_DOMAIN(fac_app, 9, domain, "IVR Node: Trying to match pattern %s against %s", format_arg_str(rule),
                       format_arg_str(body));
        const str result = pattern_substitute(body, rule);
        if (result.is_empty())
            continue;
        PBX_LOG_DOMAIN(fac_app, 8, domain, "IVR Node: Received response code %d with destination %s",
                       format_arg_int(status), format_arg_str(result));
        ivrnode_call(call, 0).run_actions(result, false);
        return;
    }
    ivrnode_call(call, 0).run_actions(str(), false);
    PBX_LOG_DOMAIN(fac_app, 3, domain, "IVR Node: Received http code %d", format_arg_int(status));
}

void ivrnode_call::send_ivr_input(const str& url, const str& text)
{
    const str body = soap_envelope(soap_ivr_input_request(tbl_legs.get(leg, col::legs::cid), text,
                                                          tbl_cobjs.get(call, col::cobjs::from),
                                                          tbl_cobjs.get(call, col::cobjs::to),
                                                          tbl_legs.get(leg, col::legs::source)));
    str scheme, host, path;
    split_url(url, scheme, host, path);
    http_headers headers;
    headers.add(str("SOAPAction"), str("IvrInput"));
    headers.add(str("Content-Type"), str("text/xml"));
    // The answer acts only on the call that asked, at this node: rows are
    // reused, so the row alone does not name the call.
    const str context = format("%d %s %d", format_arg_int(call), format_arg_str(tbl_cobjs.get(call, col::cobjs::id)),
                               format_arg_int(node_account));
    http_client_request(domain(), context, scheme, host, path, str("POST"), body, headers,
                        [](const str& answer_context, const str&, const str&, int status, const str& answer_body,
                           const http_headers&) { ivrnode_web_answer(answer_context, status, answer_body); },
                        1);
}

void ivrnode_call::play_web_prompt(const str& prompts, const str& clear)
{
    if (prompts.is_empty())
        return;
    if (!ivr_prompts_allowed(node_account, prompts))
        return;
    if (clear != "false")
        input = str();
    remaining = prompts;
    play_next_prompt();
}

void ivrnode_web_answer(const str& context, int status, const str& body)
{
    const int call = decimal_of(context.field(0, ' '));
    const str call_id = context.field(1, ' ');
    const int node_account = decimal_of(context.field(2, ' '));
    if (call <= 0 || !tbl_cobjs.row_exists(call) || tbl_cobjs.get(call, col::cobjs::id) != call_id ||
        tbl_cobjs.get(call, col::cobjs::type) != "ivrnode" ||
        decimal_of(tbl_cobjs.get(call, col::cobjs::iu)) != node_account) {
        PBX_LOG_DOMAIN(fac_app, 5, get_account_domain(node_account),
                       "IVR Node: Answer for call %s dropped, the call left the node", format_arg_str(call_id));
        return;
    }
    const int domain = get_account_domain(node_account);
    ivrnode_call object(call, 0);
    if (status < 200 || status > 299) {
        object.run_actions(str(), false);
        PBX_LOG_DOMAIN(fac_app, 3, domain, "IVR Node: Received http code %d", format_arg_int(status));
        return;
    }
    str destination, wav, clear;
    const xml_element document(body, true);
    xml_element inner, output, value;
    if (local_name(document.get_name()) == "envelope" && find_child(document, "body", inner) &&
        find_child(inner, "ivroutput", output)) {
        if (find_child(output, "destination", value))
            destination = value.get_value();
        if (find_child(output, "wavfile", value))
            wav = value.get_value();
        if (find_child(output, "clear", value))
            clear = value.get_value();
    }
    if (!wav.is_empty()) {
        PBX_LOG_DOMAIN(fac_app, 8, domain, "IVR Node: Received response code %d with wav %s", format_arg_int(status),
                       format_arg_str(wav));
        object.play_web_prompt(wav, clear);
        return;
    }
    PBX_LOG_DOMAIN(fac_app, 8, domain, "IVR Node: Received response code %d with destination %s",
                   format_arg_int(status), format_arg_str(destination));
    object.run_actions(destination, false);
}
