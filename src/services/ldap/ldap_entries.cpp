#include "services/ldap/ldap_entries.h"

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account_names.h"
#include "pbx/account_types.h"
#include "pbx/number_formats.h"
#include "services/email_address.h"
#include "services/ldap/ber.h"
#include "services/ldap/ldap_log.h"
#include "services/synced_contacts.h"
#include "system/registry.h"
#include "web/connection/tcp_connection.h"

namespace {

str name_in_format_of(const str& format_name, const str& first, const str& last)
{
    if (last.is_empty())
        return first;
    if (first.is_empty())
        return last;
    if (format_name == "l_space_f")
        return last + str(" ") + first;
    if (format_name == "f_comma_l")
        return first + str(", ") + last;
    if (format_name == "l_comma_f")
        return last + str(", ") + first;
    return first + str(" ") + last;
}

str name_in_format(int domain, const str& first, const str& last)
{
    if (last.is_empty())
        return first;
    if (first.is_empty())
        return last;
    return name_in_format_of(ldap_name_format(domain), first, last);
}

str dialable(int domain, const str& number)
{
    return number.is_empty() ? str() : to_dialable_number(domain, number);
}

str extension_mobile(int domain, int account)
{
    if (tbl_domains.get(domain, col::domains::show_cell) != "true")
        return str();
    const int cell = tbl_cells.find_first(col::cells::user, str(account, 0));
    return cell > 0 ? dialable(domain, tbl_cells.get(cell, col::cells::number)) : str();
}

} // namespace

str ldap_name_format(int domain)
{
    str format_name = tbl_domains.get(domain, col::domains::display_format);
    if (format_name.is_empty())
        format_name = ctrl_read_registry(setting::nameformat);
    return format_name;
}

str ldap_entry_display_name(const str& name_format, const ldap_entry& e)
{
    switch (e.kind) {
    case ldap_entry_extension: {
        const int ext = extension_row_of(e.row);
        return name_in_format_of(name_format, tbl_extensions.get(ext, col::extensions::first_name),
                                 tbl_extensions.get(ext, col::extensions::display_name));
    }
    case ldap_entry_adrbook: {
        const str first = tbl_adrbook.get(e.row, col::adrbook::first);
        const str last = tbl_adrbook.get(e.row, col::adrbook::name);
        if (first.is_empty() && last.is_empty())
            return tbl_adrbook.get(e.row, col::adrbook::company);
        return name_in_format_of(name_format, first, last);
    }
    case ldap_entry_contact:
        return name_in_format_of(name_format, synced_contacts().get(e.row, str("first")),
                                 synced_contacts().get(e.row, str("name")));
    default:
        PBX_LOG(fac_ldap, 1, "Directory entry of unknown kind %d", format_arg_int(e.kind));
        return str();
    }
}

int extension_row_of(int account)
{
    return tbl_users.get(account, col::users::id).to_int();
}

std::pair<str, str> extension_first_last(int extension_row)
{
    const str first = tbl_extensions.get(extension_row, col::extensions::first_name);
    const str last = tbl_extensions.get(extension_row, col::extensions::display_name);
    if (last.is_empty())
        return {str(), first};
    return {first, last};
}

std::pair<str, str> adrbook_first_last(int row)
{
    const str first = tbl_adrbook.get(row, col::adrbook::first);
    const str last = tbl_adrbook.get(row, col::adrbook::name);
    if (last.is_empty())
        return {str(), first};
    return {first, last};
}

str extension_display_name(int domain, int extension_row)
{
    return name_in_format(domain, tbl_extensions.get(extension_row, col::extensions::first_name),
                          tbl_extensions.get(extension_row, col::extensions::display_name));
}

str adrbook_display_name(int domain, int row)
{
    const str first = tbl_adrbook.get(row, col::adrbook::first);
    const str last = tbl_adrbook.get(row, col::adrbook::name);
    if (first.is_empty() && last.is_empty())
        return tbl_adrbook.get(row, col::adrbook::company);
    return name_in_format(domain, first, last);
}

str contact_display_name(int domain, int row)
{
    return name_in_format(domain, synced_contacts().get(row, str("first")), synced_contacts().get(row, str("name")));
}

str first_email_address(const str& text)
{
    for (int i = 0;; i++) {
        const str part = text.field(i, ';');
        if (part.is_empty() && text.fields_from(i, ';').is_empty())
            return str();
        const str trimmed = part.trim(str(" \t"));
        if (trimmed.is_empty())
            continue;
        str display, address;
        if (parse_email_address(trimmed, display, address))
            return address;
    }
}

str ldap_filter_value(int domain, const str& d, const ldap_entry& entry, bool& has_value)
{
    has_value = true;
    switch (entry.kind) {
    case ldap_entry_extension: {
        const int account = entry.row;
        if (!is_extension(account)) {
            has_value = false;
            return str();
        }
        const int ext = extension_row_of(account);
        if (d == "surname" || d == "sn")
            return extension_first_last(ext).second;
        if (d == "givenname" || d == "gn")
            return extension_first_last(ext).first;
        if (d == "commonname" || d == "cn")
            return entry.has_display ? entry.display : extension_display_name(domain, ext);
        if (d == "telephonenumber")
            return get_account_name(account);
        if (d == "mobile" || d == "mobiletelephonenumber")
            return extension_mobile(domain, account);
        if (d == "company")
            return tbl_domains.get(domain, col::domains::display);
        if (d == "mail")
            return first_email_address(tbl_extensions.get(ext, col::extensions::email_address));
        if (d == "title")
            return tbl_extensions.get(ext, col::extensions::position);
        if (d == "department")
            return tbl_users.get(account, col::users::department);
        if (d == "building")
            return tbl_users.get(account, col::users::building);
        if (d == "xmpp")
            return tbl_extensions.get(ext, col::extensions::xmpp_adr);
        if (d == "objectcategory")
            return str("person");
        if (d == "objectclass")
            return str("user");
        break;
    }
    case ldap_entry_adrbook: {
        const int row = entry.row;
        if (d == "surname" || d == "sn")
            return adrbook_first_last(row).second;
        if (d == "givenname" || d == "gn")
            return adrbook_first_last(row).first;
        if (d == "commonname" || d == "cn")
            return entry.has_display ? entry.display : adrbook_display_name(domain, row);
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
        if (d == "title")
            return tbl_adrbook.get(row, col::adrbook::position);
        if (d == "objectcategory")
            return str("person");
        if (d == "objectclass")
            return str("contact");
        break;
    }
    case ldap_entry_contact: {
        const table& t = synced_contacts();
        const int row = entry.row;
        if (d == "surname" || d == "sn") {
            const str last = t.get(row, str("name"));
            return last.is_empty() ? t.get(row, str("first")) : last;
        }
        if (d == "givenname" || d == "gn")
            return t.get(row, str("first"));
        if (d == "commonname" || d == "cn")
            return entry.has_display ? entry.display : contact_display_name(domain, row);
        if (d == "telephonenumber")
            return dialable(domain, t.get(row, str("number")));
        if (d == "mobile" || d == "mobiletelephonenumber")
            return dialable(domain, t.get(row, str("mobile")));
        if (d == "objectcategory")
            return str("person");
        if (d == "objectclass")
            return str("contact");
        break;
    }
    default:
        PBX_LOG(fac_ldap, 1, "Directory entry of unknown kind %d", format_arg_int(entry.kind));
        break;
    }
    has_value = false;
    return str();
}

bool ldap_compare(ldap_comparison comparison, const str& value, const str& assertion)
{
    switch (comparison) {
    case ldap_comparison::starts_with:
        return value.length() >= assertion.length() && value.left(assertion.length()) == assertion;
    case ldap_comparison::contains:
        return !value.is_empty() && value.find(assertion) >= 0;
    case ldap_comparison::ends_with:
        return value.length() >= assertion.length() && value.right(assertion.length()) == assertion;
    case ldap_comparison::equal:
        return value == assertion;
    case ldap_comparison::at_least:
        return !(value < assertion);
    case ldap_comparison::at_most:
        return !(assertion < value);
    case ldap_comparison::present:
        return !value.is_empty();
    default:
        PBX_LOG(fac_ldap, 1, "Unknown LDAP comparison %d", format_arg_int(int(comparison)));
        return false;
    }
}

bool ldap_match_attribute(tcp_connection& c, ldap_comparison comparison, const str& description,
                          const str& assertion, const ldap_entry& entry)
{
    bool has_value = false;
    const str value = ldap_filter_value(c.domain_id, description.to_lower(), entry, has_value);
    if (!has_value)
        return false;
    return ldap_compare(comparison, value.to_lower(), assertion.to_lower());
}

bool ldap_filter_matches(tcp_connection& c, unsigned char tag, const str& content, const ldap_entry& entry, int depth)
{
    if (depth >= ldap_filter_max_depth) {
        LDAP_LOG(c, 3, "LDAP filter nested deeper than %d", format_arg_int(ldap_filter_max_depth));
        return false;
    }
    const int choice = tag & 0x1f;
    str rest = content;
    unsigned char inner_tag = 0;
    str inner;
    switch (choice) {
    case 0:  // and
        while (!rest.is_empty()) {
            if (!ber_read_tlv(rest, inner_tag, inner))
                return false;
            if (!ldap_filter_matches(c, inner_tag, inner, entry, depth + 1))
                return false;
        }
        return true;
    case 1:  // or
        while (!rest.is_empty()) {
            if (!ber_read_tlv(rest, inner_tag, inner))
                return false;
            if (ldap_filter_matches(c, inner_tag, inner, entry, depth + 1))
                return true;
        }
        return false;
    case 2:  // not
        if (!ber_read_tlv(rest, inner_tag, inner))
            return false;
        return !ldap_filter_matches(c, inner_tag, inner, entry, depth + 1);
    case 3:
    case 5:
    case 6: {
        str description, assertion;
        unsigned char t = 0;
        if (!ber_read_tlv(rest, t, description) || !ber_read_tlv(rest, t, assertion))
            return false;
        const ldap_comparison comparison =
            choice == 3 ? ldap_comparison::equal
                        : (choice == 5 ? ldap_comparison::at_least : ldap_comparison::at_most);
        return ldap_match_attribute(c, comparison, description, assertion, entry);
    }
    case 4: {  // substrings: only the first element counts
        str description, substrings, first;
        unsigned char t = 0, first_tag = 0;
        if (!ber_read_tlv(rest, t, description) || !ber_read_tlv(rest, t, substrings) ||
            !ber_read_tlv(substrings, first_tag, first))
            return false;
        switch (first_tag & 0x1f) {
        case 0:
            return ldap_match_attribute(c, ldap_comparison::starts_with, description, first, entry);
        case 1:
            return ldap_match_attribute(c, ldap_comparison::contains, description, first, entry);
        case 2:
            return ldap_match_attribute(c, ldap_comparison::ends_with, description, first, entry);
        default:
            LDAP_LOG(c, 3, "LDAP substring request %d", format_arg_int(first_tag & 0x1f));
            return false;
        }
    }
    case 7:  // present: the content is the description
        return ldap_match_attribute(c, ldap_comparison::present, content, str(), entry);
    default:
        LDAP_LOG(c, 3, "Received LDAP request type %d", format_arg_int(choice));
        return false;
    }
}
