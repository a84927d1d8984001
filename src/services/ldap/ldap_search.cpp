#include "services/ldap/ldap_search.h"

#include <map>
#include <set>
#include <vector>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account_names.h"
#include "pbx/account_types.h"
#include "pbx/number_formats.h"
#include "services/ldap/ber.h"
#include "services/ldap/ldap_entries.h"
#include "services/ldap/ldap_log.h"
#include "services/ldap/ldap_server.h"
#include "services/synced_contacts.h"
#include "system/registry.h"
#include "web/connection/tcp_connection.h"

namespace {

constexpr int result_insufficient_access = 50;
constexpr int max_filter_bytes = 1024;

// The attributes a result entry may carry; every other requested one
// ("*" and "1.1" included) is dropped, so no secret column can leave.
const char* const returnable[] = {"cn",        "sn",       "gn",    "mobile",   "fax",         "commonname",
                                  "surname",   "givenname", "telephonenumber", "mobiletelephonenumber",
                                  "jpegphoto", "title",    "mail",  "xmpp",     "company",     "category",
                                  "objectclass", "objectcategory"};

bool is_returnable(const str& lower)
{
    for (const char* name : returnable)
        if (lower == name)
            return true;
    return false;
}

// A signed big-endian INTEGER's value, clamped to 0 when negative or too
// long to mean anything but "no limit".
int64_t integer_value(const str& bytes)
{
    if (bytes.is_empty() || bytes.length() > 4 || (bytes.at(0) & 0x80))
        return 0;
    int64_t v = 0;
    for (int i = 0; i < bytes.length(); i++)
        v = (v << 8) | bytes.at(i);
    return v;
}

str dialable(int domain, const str& number)
{
    return number.is_empty() ? str() : to_dialable_number(domain, number);
}

// The value of a result entry's attribute (lower-cased description).
str result_value(int domain, const str& d, const ldap_entry& e, const str& display)
{
    if (d == "cn" || d == "commonname")
        return display;
    if (d == "objectcategory")
        return str("person");
    switch (e.kind) {
    case ldap_entry_extension: {
        const int account = e.row;
        const int ext = extension_row_of(account);
        if (d == "sn" || d == "surname")
            return extension_first_last(ext).second;
        if (d == "gn" || d == "givenname")
            return extension_first_last(ext).first;
        if (d == "telephonenumber")
            return get_account_name(account);
        if (d == "mobile" || d == "mobiletelephonenumber") {
            if (tbl_domains.get(domain, col::domains::show_cell) != "true")
                return str();
            const int cell = tbl_cells.find_first(col::cells::user, str(account, 0));
            return cell > 0 ? dialable(domain, tbl_cells.get(cell, col::cells::number)) : str();
        }
        if (d == "jpegphoto") {
            const int image = tbl_images.find_first_3col(str("user"), str(account, 0), str("category"),
                                                         str("picture"), str("resolution"), str("150x150"));
            return image > 0 ? tbl_images.get(image, col::images::content) : str();
        }
        if (d == "company")
            return tbl_domains.get(domain, col::domains::display);
        if (d == "mail")
            return first_email_address(tbl_extensions.get(ext, col::extensions::email_address));
        if (d == "xmpp")
            return tbl_extensions.get(ext, col::extensions::xmpp_adr);
        if (d == "title")
            return tbl_extensions.get(ext, col::extensions::position);
        if (d == "objectclass")
            return str("user");
        return str();
    }
    case ldap_entry_adrbook: {
        const int row = e.row;
        if (d == "sn" || d == "surname")
            return adrbook_first_last(row).second;
        if (d == "gn" || d == "givenname")
            return adrbook_first_last(row).first;
        if (d == "telephonenumber")
            return dialable(domain, tbl_adrbook.get(row, col::adrbook::number));
        if (d == "mobile" || d == "mobiletelephonenumber")
            return dialable(domain, tbl_adrbook.get(row, col::adrbook::mobile));
        if (d == "fax")
            return dialable(domain, tbl_adrbook.get(row, col::adrbook::fax));
        if (d == "company")
            return tbl_adrbook.get(row, col::adrbook::company);
        if (d == "category")
            return tbl_adrbook.get(row, col::adrbook::category);
        if (d == "mail")
            return tbl_adrbook.get(row, col::adrbook::email);
        if (d == "objectclass")
            return str("contact");
        return str();
    }
    case ldap_entry_contact: {
        const table& t = synced_contacts();
        if (d == "sn" || d == "surname")
            return t.get(e.row, str("name"));
        if (d == "gn" || d == "givenname")
            return t.get(e.row, str("first"));
        if (d == "telephonenumber")
            return t.get(e.row, str("number"));
        if (d == "mobile" || d == "mobiletelephonenumber")
            return dialable(domain, t.get(e.row, str("mobile")));
        if (d == "objectclass")
            return str("contact");
        return str();
    }
    default:
        PBX_LOG(fac_ldap, 1, "Directory entry of unknown kind %d", format_arg_int(e.kind));
        return str();
    }
}

struct merged_record {
    str display;
    std::map<str, std::set<str>> attributes;
};

void send_done(tcp_connection& c, const str& message_id, int code)
{
    c.send(ldap_response(message_id, 0x65, code, str()));
}

} // namespace

bool ldap_search_budget(int64_t& counter, time_ns start)
{
    counter++;
    if (counter % 100 != 0)
        return true;
    const int64_t elapsed_ms = (time_ns::now().value - start.value + 500000) / 1000000;
    return elapsed_ms < 100;
}

str ldap_filter_text(unsigned char tag, const str& content, int depth)
{
    if (depth >= ldap_filter_max_depth)
        return str("???");
    str rest = content;
    unsigned char t = 0;
    str a, b;
    switch (tag & 0x1f) {
    case 0:
    case 1:
    case 2: {
        str out((tag & 0x1f) == 0 ? "(&" : ((tag & 0x1f) == 1 ? "(|" : "(!"));
        while (ber_read_tlv(rest, t, a))
            out.append(format("(%s)", format_arg_str(ldap_filter_text(t, a, depth + 1))));
        out.append(str(")"));
        return out;
    }
    case 3:
    case 5:
    case 6: {
        if (!ber_read_tlv(rest, t, a) || !ber_read_tlv(rest, t, b))
            return str("???");
        const char* pattern = (tag & 0x1f) == 3 ? "%s=%s" : ((tag & 0x1f) == 5 ? "%s>=%s" : "%s<=%s");
        return format(pattern, format_arg_str(a), format_arg_str(b));
    }
    case 4: {
        str sequence, part;
        if (!ber_read_tlv(rest, t, a) || !ber_read_tlv(rest, t, sequence))
            return str("???");
        while (ber_read_tlv(sequence, t, part)) {
            if (part.is_empty())
                continue;
            switch (t & 0x1f) {
            case 0:
                return format("%s=%s*", format_arg_str(a), format_arg_str(part));
            case 1:
                return format("%s=*%s*", format_arg_str(a), format_arg_str(part));
            case 2:
                return format("%s=*%s", format_arg_str(a), format_arg_str(part));
            default:
                return format("%s=???", format_arg_str(a));
            }
        }
        return format("%s=???", format_arg_str(a));
    }
    case 7:
        return format("%s=*", format_arg_str(content));
    default:
        return str("???");
    }
}

str dn_escape_value(const str& text)
{
    const int n = text.length();
    bool needed = n > 0 && (text.at(0) == ' ' || text.at(0) == '#' || text.at(n - 1) == ' ');
    for (int i = 0; i < n && !needed; i++) {
        switch (text.at(i)) {
        case '"': case '+': case ',': case ';': case '<': case '>': case '\\': case 0:
            needed = true;
            break;
        default:
            break;
        }
    }
    if (!needed)
        return text;
    str out;
    out.reserve(n * 2);
    for (int i = 0; i < n; i++) {
        const unsigned char b = text.at(i);
        bool escape = false;
        switch (b) {
        case ' ':
            escape = i == 0 || i == n - 1;
            break;
        case '#':
            escape = i == 0;
            break;
        case '"': case '+': case ',': case ';': case '<': case '=': case '>': case '\\':
            escape = true;
            break;
        default:
            break;
        }
        if (escape)
            out.append_char('\\');
        out.append_char(char(b));
    }
    return out;
}

str dn_unescape(const str& text)
{
    if (!text.contains_char('\\'))
        return text;
    str out;
    const int n = text.length();
    for (int i = 0; i < n; i++) {
        if (text.at(i) == '\\' && i + 1 < n)
            i++;
        out.append_char(char(text.at(i)));
    }
    return out;
}

void ldap_search(tcp_connection& c, const str& message_id, const str& request)
{
    const int account = c.account_id;
    if (account == 0 || !is_extension(account)) {
        LDAP_LOG(c, 2, "LDAP request coming from a non-extension user id %d", format_arg_int(account));
        send_done(c, message_id, result_insufficient_access);
        return;
    }
    const int domain = c.domain_id;
    int64_t limit = ctrl_read_registry(setting::ldap_size_limit).to_int64();

    str rest = request;
    unsigned char t = 0, filter_tag = 0;
    str base, scope, deref, size_limit, time_limit, types_only, filter, attribute_list;
    const bool read = ber_read_tlv(rest, t, base) && ber_read_tlv(rest, t, scope) && ber_read_tlv(rest, t, deref) &&
                      ber_read_tlv(rest, t, size_limit) && ber_read_tlv(rest, t, time_limit) &&
                      ber_read_tlv(rest, t, types_only) && ber_read_tlv(rest, filter_tag, filter);
    if (!read) {
        LDAP_LOG(c, 4, "Malformed LDAP search request of %d bytes", format_arg_int(request.length()));
        send_done(c, message_id, 2);  // protocolError
        return;
    }
    ber_read_tlv(rest, t, attribute_list);
    const int64_t requested = integer_value(size_limit);
    if (requested != 0 && requested <= limit)
        limit = requested;

    std::vector<ldap_entry> results;
    const bool searchable = filter.length() < max_filter_bytes;
    if (!searchable)
        PBX_LOG(fac_ldap, 2, "Ignoring search request with filter length %d", format_arg_int(filter.length()));

    const time_ns start = time_ns::now();
    int64_t counter = 0;
    const int ext_row = extension_row_of(account);
    str include_local = tbl_extensions.get(ext_row, col::extensions::include_local);
    if (include_local.is_empty())
        include_local = tbl_domains.get(domain, col::domains::include_local);
    str pref = tbl_extensions.get(ext_row, col::extensions::adrbook_pref);
    if (pref.is_empty())
        pref = tbl_domains.get(domain, col::domains::adrbook_pref);

    str base_name;
    if (scope.length() == 1 && scope.at(0) == 0 && base.to_lower().left(3) == "cn=")
        base_name = dn_unescape(base.substr_from(3));
    if (base_name.is_empty())
        LDAP_LOG(c, 7, "Search request %s", format_arg_str(ldap_filter_text(filter_tag, filter)));
    else
        LDAP_LOG(c, 7, "Search request %s for base %s", format_arg_str(ldap_filter_text(filter_tag, filter)),
                 format_arg_str(base_name));

    auto go_on = [&] { return int64_t(results.size()) < limit && ldap_search_budget(counter, start); };
    auto consider = [&](const ldap_entry& e) {
        if (ldap_filter_matches(c, filter_tag, filter, e))
            results.push_back(e);
    };
    // Every entry's display name is needed by a name search's filter and by
    // the answer: worked out once, in a name format read once.
    const str name_format = ldap_name_format(domain);
    auto entry_of = [&](int kind, int row) {
        ldap_entry e;
        e.kind = kind;
        e.row = row;
        e.display = ldap_entry_display_name(name_format, e);
        e.has_display = true;
        return e;
    };
    const str domain_text(domain, 0);
    const str account_text(account, 0);
    if (searchable) {
        if (include_local != "false") {
            LDAP_LOG(c, 9, "Search local extensions");
            for (int row : tbl_users.find_all(col::users::domain, domain_text)) {
                if (!go_on())
                    break;
                if (!is_extension(row) || tbl_users.get(row, col::users::disabled) == "true" ||
                    tbl_users.get(row, col::users::visible) == "false")
                    continue;
                const ldap_entry e = entry_of(ldap_entry_extension, row);
                if (!base_name.is_empty() && e.display != base_name)
                    continue;
                consider(e);
            }
        }
        if (pref != "domain") {
            LDAP_LOG(c, 9, "Search address book of user");
            for (int row : tbl_adrbook.find_all(col::adrbook::user, account_text)) {
                if (!go_on())
                    break;
                const ldap_entry e = entry_of(ldap_entry_adrbook, row);
                if (!base_name.is_empty() && e.display != base_name)
                    continue;
                consider(e);
            }
        }
        if (pref != "personal") {
            LDAP_LOG(c, 9, "Search address book of domain");
            for (int row : tbl_adrbook.find_all(col::adrbook::domain, domain_text)) {
                if (!go_on())
                    break;
                if (!tbl_adrbook.get(row, col::adrbook::user).is_empty())
                    continue;
                const ldap_entry e = entry_of(ldap_entry_adrbook, row);
                if (!base_name.is_empty() && e.display != base_name)
                    continue;
                consider(e);
            }
        }
        for (int row : synced_contacts().find_all(str("user"), account_text)) {
            if (!go_on())
                break;
            const ldap_entry e = entry_of(ldap_entry_contact, row);
            if (!base_name.is_empty() && e.display != base_name)
                continue;
            consider(e);
        }
    }

    std::vector<str> descriptions;
    str list = attribute_list;
    str description;
    while (ber_read_tlv(list, t, description))
        if (is_returnable(description.to_lower()))
            descriptions.push_back(description);
    if (descriptions.empty())
        for (const char* d : {"cn", "sn", "gn", "telephoneNumber", "mobileTelephoneNumber"})
            descriptions.push_back(str(d));

    LDAP_LOG(c, 6, "Search came up with %d results", format_arg_size(results.size()));
    std::map<str, merged_record> merged;
    for (const ldap_entry& e : results) {
        const str& display = e.display;
        if (display.is_empty())
            continue;
        merged_record& record = merged[display.to_lower()];
        record.display = display;
        for (const str& d : descriptions) {
            const str value = result_value(domain, d.to_lower(), e, display);
            if (!value.is_empty())
                record.attributes[d].insert(value);
        }
    }
    // One write for the whole answer: a send per entry would cost a system
    // call each.
    str answer;
    for (const auto& [key, record] : merged) {
        str attributes;
        for (const auto& [d, values] : record.attributes) {
            str set;
            for (const str& v : values)
                set.append(ber_tlv(0x04, v));
            str attribute = ber_tlv(0x04, d);
            attribute.append(ber_tlv(0x31, set));
            attributes.append(ber_tlv(0x30, attribute));
        }
        str entry = ber_tlv(0x04, str("cn=") + dn_escape_value(record.display));
        entry.append(ber_tlv(0x30, attributes));
        str message = ber_tlv(0x02, message_id);
        message.append(ber_tlv(0x64, entry));
        answer.append(ber_tlv(0x30, message));
        LDAP_LOG(c, 8, "Returning result %s", format_arg_str(record.display));
    }
    LDAP_LOG(c, 8, "Search done");
    answer.append(ldap_response(message_id, 0x65, 0, str()));
    c.send(answer);
}
