#include "pbx/presence/feature_events.h"

#include "core/format.h"
#include "core/xml.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_settings.h"
#include "pbx/acd/acd.h"
#include "pbx/domain/change_log.h"
#include "pbx/attendant/do_not_disturb.h"
#include "pbx/number/dialing_seams.h"
#include "pbx/account/phone_sessions.h"

namespace {

// Phones differ in prefixes and capitalisation of the same names.
str plain_name(const xml_element& e)
{
    const str name = e.get_name();
    const int colon = name.find_char(':');
    return (colon >= 0 ? name.substr_from(colon + 1) : name).to_lower();
}

struct feature_request {
    bool forwarding = false;
    bool dnd = false;
    bool agent = false;
    str type, activate, number, ring_count, dnd_on, agent_state;
};

void read_children(const str& inner, feature_request& r)
{
    xml_for_each_child(inner, [&](const xml_element& e) {
        const str name = plain_name(e);
        if (name == "forwardingtype")
            r.type = e.get_value().to_lower();
        else if (name == "activateforward")
            r.activate = e.get_value().to_lower();
        else if (name == "forwarddn")
            r.number = e.get_value();
        else if (name == "ringcount")
            r.ring_count = e.get_value();
        else if (name == "donotdisturbon")
            r.dnd_on = e.get_value().to_lower();
        else if (name == "requestedagentstate")
            r.agent_state = e.get_value().to_lower();
    });
}

void set_forwarding(int account, const web_session& phone, const feature_request& r)
{
    const bool on = r.activate == "true";
    str text;
    if (r.type == "forwardimmediate") {
        text = on ? format("Call forward to %s set from phone", format_arg_str(r.number))
                  : str("Call forward cleared from phone");
        set_account_setting(account, str("cfa"), on ? r.number : str());
    } else if (r.type == "forwardbusy") {
        text = on ? format("Call forward on busy to %s set from phone", format_arg_str(r.number))
                  : str("Call forward on busy cleared from phone");
        set_account_setting(account, str("cfb"), on ? r.number : str());
    } else if (r.type == "forwardnoans") {
        if (!on) {
            text = str("Call forward on no answer cleared from phone");
            set_account_setting(account, str("cfn"), str());
        } else {
            set_account_setting(account, str("cfn"), r.number);
            // A ring count that is no small number would give a nonsense
            // time-out: the forwarding is set without one then.
            if (!r.ring_count.is_empty() && r.ring_count.length() <= 4 && r.ring_count.is_digits()) {
                const int seconds = int(r.ring_count.to_int()) * 5;
                text = format("Call forward on no answer to %s after %d seconds set from phone",
                              format_arg_str(r.number), format_arg_int(seconds));
                set_account_setting(account, str("cfn_timeout"), str(seconds, 0));
            } else {
                text = format("Call forward on no answer to %s set from phone", format_arg_str(r.number));
            }
        }
    } else {
        return;
    }
    log_account_change(account, phone.values, text);
}

}  // namespace

void handle_feature_event_request(int account, int registration, const str& body)
{
    feature_request r;
    xml_for_each_child(body, [&](const xml_element& e) {
        const str name = plain_name(e);
        if (name == "setforwarding")
            r.forwarding = true;
        else if (name == "setdonotdisturb")
            r.dnd = true;
        else if (name == "setagentstate")
            r.agent = true;
        else
            return;
        read_children(e.get_text(), r);
    });
    if (r.forwarding) {
        set_forwarding(account, make_registration_session(registration), r);
    } else if (r.dnd) {
        log_account_change(account, make_registration_session(registration).values,
                           format("DND set to %s set from phone", format_arg_str(r.dnd_on)));
        set_dnd_on_off(account, str(r.dnd_on == "true" ? "true" : "false"));
    } else if (r.agent) {
        if (r.agent_state == "loggedon")
            acd_agent_login_all(account);
        else if (r.agent_state == "loggedoff")
            acd_agent_logout_all(account, true);
    }
}
