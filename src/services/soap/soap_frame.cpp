// See soap_frame.h.
#include "services/soap/soap_frame.h"

#include <cstdint>

#include "core/format.h"
#include "core/log.h"
#include "core/xml.h"
#include "db/table.h"
#include "pbx/account/accounts.h"
#include "net/connection/web_sessions.h"
#include "services/soap/soap_api.h"
#include "pbx/outside/soap_callouts.h"
#include "system/secret_names.h"

std::vector<soap_child> soap_children(const str& inner, bool lower)
{
    std::vector<soap_child> out;
    xml_for_each_child(inner, [&](const xml_element& element) {
        str name = soap_local_name(element.name);
        if (lower)
            name = name.to_lower();
        if (!name.is_empty())
            out.push_back(soap_child{name, element});
    });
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

bool soap_is_account_structure(const str& name)
{
    return name.equals("domain") || name.equals("type") || name.equals("id") || name.equals("alias");
}

bool soap_read_number(const str& text, int& value)
{
    const char* d = text.data();
    const int n = text.length();
    int i = 0;
    while (i < n && (d[i] == ' ' || d[i] == '\t'))
        i++;
    if (i < n && d[i] == '+')
        i++;
    const bool negative = i < n && d[i] == '-';
    if (negative)
        i++;
    // Held just past 2^31 once there, so that no digit run can overflow
    // and a held value fits neither bound.
    const int64_t past = int64_t(INT32_MAX) + 2;
    int64_t magnitude = 0;
    for (; i < n && d[i] >= '0' && d[i] <= '9'; i++) {
        magnitude = magnitude * 10 + (d[i] - '0');
        if (magnitude > past)
            magnitude = past;
    }
    const int64_t number = negative ? -magnitude : magnitude;
    const bool fits = number >= INT32_MIN && number <= INT32_MAX;
    value = number > INT32_MAX ? INT32_MAX : number < INT32_MIN ? INT32_MIN : int(number);
    return fits;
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
    return format("<%s>%m</%s>", format_arg_cstr(tag), format_arg_str(value), format_arg_cstr(tag));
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
                target->set(row, name, value, save::now_and_notify);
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
        log_add_message_global(fac_soap, level, 0, text, soap_loggable_xml(detail));
}

namespace {

// One element without child elements: where its text is and whose child
// it is.
struct xml_leaf {
    int parent;  // index of the enclosing element's record, -1 at the top
    str name;    // local name, lower case
    int from, to;
};

// Positions from an offset on; -1 when there is none.
int char_from(const str& text, char byte, int from)
{
    const int found = text.substr_from(from).find_char(byte);
    return found < 0 ? -1 : from + found;
}

int text_from(const str& text, const char* needle, int from)
{
    const int found = text.substr_from(from).find(str(needle));
    return found < 0 ? -1 : from + found;
}

bool names_secret(const str& text)
{
    const str name = xml_unescape(text).trim(str(" \t\r\n"));
    return !name.is_empty() && is_secret_name(name);
}

}  // namespace

str soap_loggable_xml(const str& xml)
{
    // A scan of the tags, not a parse: a text that is no well-formed XML is
    // shown as far as its tags can be told apart, and nothing is lost.
    const char* d = xml.data();
    const int n = xml.length();
    std::vector<xml_leaf> leaves;
    std::vector<int> open;   // record index of each element still open
    int records = 0;
    for (int at = 0; at < n;) {
        if (d[at] != '<') {
            at++;
            continue;
        }
        if (at + 1 < n && (d[at + 1] == '/' || d[at + 1] == '?' || d[at + 1] == '!')) {
            const bool closing = d[at + 1] == '/';
            const int end = char_from(xml, '>', at);
            if (end < 0)
                break;
            if (closing && !open.empty())
                open.pop_back();
            at = end + 1;
            continue;
        }
        const int end = char_from(xml, '>', at);
        if (end < 0)
            break;
        int name_end = at + 1;
        while (name_end < end && d[name_end] != ' ' && d[name_end] != '\t' && d[name_end] != '\r' &&
               d[name_end] != '\n' && d[name_end] != '/')
            name_end++;
        const str name = soap_local_name(xml.substr(at + 1, name_end - at - 1)).to_lower();
        const int parent = open.empty() ? -1 : open.back();
        at = end + 1;
        if (d[end - 1] == '/')
            continue;
        const int self = records++;
        // A leaf: its text (or one CDATA section) runs to a closing tag.
        int text_end = at;
        if (xml.substr(at, 9).equals("<![CDATA[")) {
            const int cdata_end = text_from(xml, "]]>", at);
            text_end = cdata_end < 0 ? n : cdata_end + 3;
        } else {
            while (text_end < n && d[text_end] != '<')
                text_end++;
        }
        // A text cut short by the end counts as a leaf too: a truncated
        // request must not leave its password in the log.
        if (text_end >= n || (text_end + 1 < n && d[text_end] == '<' && d[text_end + 1] == '/')) {
            text_end = text_end > n ? n : text_end;
            leaves.push_back(xml_leaf{parent, name, at, text_end});
            const int close_end = char_from(xml, '>', text_end);
            at = close_end < 0 ? n : close_end + 1;
            continue;
        }
        open.push_back(self);
    }
    // The elements that hold a Name or Parameter naming a secret.
    std::vector<bool> secret_pair(size_t(records) + 1, false);
    for (const xml_leaf& leaf : leaves)
        if ((leaf.name.equals("name") || leaf.name.equals("parameter")) &&
            names_secret(xml.substr(leaf.from, leaf.to - leaf.from)))
            secret_pair[size_t(leaf.parent + 1)] = true;
    str out;
    int copied = 0;
    for (const xml_leaf& leaf : leaves) {
        const bool secret = is_secret_name(leaf.name) || (leaf.name.equals("value") && secret_pair[size_t(leaf.parent + 1)]);
        if (!secret || leaf.to == leaf.from)
            continue;
        out.append(xml.substr(copied, leaf.from - copied));
        out.append(secret_fingerprint(xml.substr(leaf.from, leaf.to - leaf.from)));
        copied = leaf.to;
    }
    if (copied == 0)
        return xml;
    out.append(xml.substr_from(copied));
    return out;
}

str soap_loggable_value(const str& column, const str& value)
{
    return is_secret_name(column) ? secret_fingerprint(value) : value;
}
