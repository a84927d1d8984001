// See soap_frame.h.
#include "services/soap_frame.h"

#include "core/format.h"
#include "core/log.h"
#include "db/table.h"
#include "pbx/accounts.h"
#include "services/soap_api.h"
#include "services/soap_callouts.h"
#include "web/connection/web_sessions.h"
#include "web/rest/rest_router.h"

std::vector<soap_child> soap_children(const str& inner, bool lower)
{
    std::vector<soap_child> out;
    str rest = inner;
    while (!rest.is_empty()) {
        const int before = rest.length();
        const str piece = xml_take_element(rest);
        if (piece.is_empty() && rest.length() == before)
            break;
        xml_element element(piece, false);
        str name = soap_local_name(element.name);
        if (lower)
            name = name.to_lower();
        if (name.is_empty())
            continue;
        out.push_back(soap_child{name, element});
    }
    return out;
}

void soap_read_fields(const str& inner, std::initializer_list<soap_field> fields, bool lower, soap_parameters* params,
                      const char* echo_format)
{
    for (const soap_child& child : soap_children(inner, lower)) {
        bool known = false;
        for (const soap_field& field : fields) {
            if (child.name.equals_nocase(field.name)) {
                *field.value = child.element.get_value();
                known = true;
                break;
            }
        }
        if (known || !params)
            continue;
        const str name = child.name.to_lower();
        const str value = child.element.get_value();
        // A password among the parameters (a trunk's "reg_pass") shows only
        // as a fingerprint.
        if (echo_format && is_log_enabled(fac_soap, 9))
            soap_log(9, format(echo_format, format_arg_str(name),
                               format_arg_str(soap_loggable_value(name, value))));
        (*params)[name] = value;
    }
}

bool soap_require(const str& inner, std::initializer_list<const str*> values)
{
    for (const str* value : values) {
        if (value->is_empty()) {
            soap_log(5, str("Invalid SOAP message"), inner);
            return false;
        }
    }
    return true;
}

int soap_find_domain(const str& name, const char* message_format)
{
    const int domain = find_domain(name);
    if (domain == 0 && is_log_enabled(fac_soap, 5))
        soap_log(5, format(message_format, format_arg_str(name)));
    return domain;
}

str soap_tag(const char* tag, const str& value)
{
    return format("<%s>%s</%s>", format_arg_cstr(tag), format_arg_str(value), format_arg_cstr(tag));
}

str soap_answer(const char* name, const str& fields)
{
    return soap_envelope(format("<sns:%s>%s</sns:%s>", format_arg_cstr(name), format_arg_str(fields),
                                format_arg_cstr(name)));
}

str soap_ok(bool ok)
{
    return soap_tag("Ok", str(ok ? "true" : "false"));
}

void soap_apply_parameters(const soap_parameters& params, std::initializer_list<std::pair<table*, int>> targets)
{
    for (const auto& [name, value] : params) {
        bool written = false;
        for (const auto& [target, row] : targets) {
            if (target->column_index(name) >= 0) {
                target->set(row, name, value, true, true);
                written = true;
                break;
            }
        }
        if (!written && is_log_enabled(fac_soap, 5))
            soap_log(5, format("Unknown parameter %s", format_arg_str(name)));
    }
}

web_session soap_acting_session(int domain, bool account_creation)
{
    web_session session;
    session.level = web_level_administrator;
    session.value(str("domain")) = str(domain, 0);
    if (account_creation)
        session.value(str("ip")) = str("soap");
    return session;
}

void soap_log(int level, const str& text, const str& detail)
{
    if (is_log_enabled(fac_soap, level))
        log_add_message_global(fac_soap, level, 0, text, detail);
}

str soap_loggable_value(const str& column, const str& value)
{
    return is_secret_name(column) ? secret_fingerprint(value) : value;
}
