#include "pbx/extcall/calling_card_answers.h"

#include <map>

#include "core/format.h"
#include "core/log.h"
#include "core/xml.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/http_headers.h"
#include "pbx/call/call_rows.h"
#include "pbx/extcall/extcall_call.h"

const char* const calling_card_pin_marker = "$card";

namespace {

std::map<int, str>& card_pins()
{
    static std::map<int, str> pins;
    return pins;
}

str local_name(const str& name)
{
    const int colon = name.find_char(':');
    return colon < 0 ? name : name.substr_from(colon + 1);
}

// The first child of the element whose name without prefix is wanted; a
// nameless element when none.
xml_element child(const xml_element& parent, const char* wanted)
{
    xml_element found;
    xml_for_each_child(parent.text, [&](const xml_element& e) {
        if (local_name(e.name) != wanted)
            return true;
        found = e;
        return false;
    });
    return found;
}

str child_value(const xml_element& parent, const char* wanted)
{
    const xml_element e = child(parent, wanted);
    return e.name.is_empty() ? str() : e.get_value();
}

}  // namespace

str calling_card_pin(int call)
{
    auto found = card_pins().find(call);
    return found == card_pins().end() ? str() : found->second;
}

void set_calling_card_pin(int call, const str& pin)
{
    card_pins()[call] = pin;
}

void clear_calling_card_pin(int call)
{
    card_pins().erase(call);
}

void extcall_call::on_calling_card_login(bool found, const str& credit, const str& card_pin, const str& from)
{
    if (!from.is_empty())
        tbl_cobjs.set(call, col::cobjs::from, from, save::now_and_notify);
    if (!found) {
        set_state(str("id_not_exist"));
        return;
    }
    const int64_t credit_value = credit.to_int64();
    if (credit_value <= 0) {
        set_calling_card_pin(call, card_pin);
        pin = str(calling_card_pin_marker);
        set_state(str("empty"));
        return;
    }
    digits.clear();
    if (!card_pin.is_empty()) {
        set_calling_card_pin(call, card_pin);
        pin = str(calling_card_pin_marker);
        set_state(str("enter_pin"));
        return;
    }
    clear_calling_card_pin(call);
    pin = str();
    set_state(str("numw"));
}

void extcall_call::on_calling_card_credit(const str& destination, int seconds, const str& from)
{
    if (!from.is_empty())
        tbl_cobjs.set(call, col::cobjs::from, from, save::now_and_notify);
    if (seconds < 1) {
        set_state(str("permission"));
        return;
    }
    if (!destination.is_empty()) {
        number = destination.word(0, str(" "));
        number_tail = destination.words_from(1, str(" "));
    }
    set_call_state(call, str("alerting"));
    clear_calling_card_pin(call);
    if (pin == calling_card_pin_marker)
        pin = str();
    dial(number, str(int64_t(seconds), 0));
}

void handle_calling_card_response(const str& context, const str&, const str&, int status, const str& body,
                                  const http_headers&)
{
    if (status < 200 || status > 299)
        return;
    const int call = context.is_integer() && context.length() <= 9 ? context.to_int() : 0;
    if (call <= 0 || !tbl_cobjs.row_exists(call)) {
        PBX_LOG(fac_app, 5, "Calling card: answer for call %s, which is gone", format_arg_str(context));
        return;
    }
    const xml_element envelope(body, true);
    const xml_element soap_body = local_name(envelope.name) == "Envelope" ? child(envelope, "Body") : xml_element();
    const xml_element login = child(soap_body, "CallingCardLogin");
    const xml_element credit = child(soap_body, "CallingCardCredit");
    if (login.name.is_empty() && credit.name.is_empty()) {
        PBX_LOG(fac_app, 5, "Calling card: call %d: the answer holds no calling card element", format_arg_int(call));
        return;
    }
    extcall_call x(call, get_primary_leg(call));
    if (!login.name.is_empty()) {
        x.on_calling_card_login(child_value(login, "Found") == "true", child_value(login, "Credit"),
                                child_value(login, "PIN"), child_value(login, "From"));
        return;
    }
    const str duration = child_value(credit, "Duration").trim(str(" \t\r\n"));
    const int seconds = duration.is_integer() && duration.length() <= 9 ? duration.to_int() : 0;
    x.on_calling_card_credit(child_value(credit, "Destination"), seconds, child_value(credit, "From"));
}
