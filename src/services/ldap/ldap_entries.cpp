#include "services/ldap/ldap_entries.h"

#include <array>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/number/number_formats.h"
#include "services/ldap/ldap_log.h"
#include "net/mail/email_address.h"
#include "services/outside/synced_contacts.h"
#include "system/registry.h"
#include "system/threads.h"

namespace {

// The constants values point at: built once, read by every search.
const str& person_text()
{
    static const str text("person");
    return text;
}

const str& user_text()
{
    static const str text("user");
    return text;
}

const str& contact_text()
{
    static const str text("contact");
    return text;
}

// In byte order, as an answer lists the values.
const std::array<str, 5>& user_classes()
{
    static const std::array<str, 5> classes = {str("inetOrgPerson"), str("organizationalPerson"), str("person"),
                                               str("top"), str("user")};
    return classes;
}

const std::array<str, 5>& contact_classes()
{
    static const std::array<str, 5> classes = {str("contact"), str("inetOrgPerson"), str("organizationalPerson"),
                                               str("person"), str("top")};
    return classes;
}

unsigned char* put_bytes(unsigned char* to, const str& text)
{
    const int n = text.length();
    for (int i = 0; i < n; i++)
        to[i] = text.at(i);
    return to + n;
}

// Both names set: a, separator, b in one new value (one block taken).
str joined(const str& a, const char* separator, int separator_length, const str& b)
{
    str out;
    unsigned char* to = out.writable(a.length() + separator_length + b.length());
    to = put_bytes(to, a);
    for (int i = 0; i < separator_length; i++)
        *to++ = static_cast<unsigned char>(separator[i]);
    put_bytes(to, b);
    return out;
}

str name_in_format(ldap_name_order order, const str& first, const str& last)
{
    if (last.is_empty())
        return first;
    if (first.is_empty())
        return last;
    switch (order) {
    case ldap_name_order::last_space_first:
        return joined(last, " ", 1, first);
    case ldap_name_order::first_comma_last:
        return joined(first, ", ", 2, last);
    case ldap_name_order::last_comma_first:
        return joined(last, ", ", 2, first);
    case ldap_name_order::first_space_last:
        return joined(first, " ", 1, last);
    default:
        PBX_LOG(fac_ldap, 1, "Unknown name order %d", format_arg_int(int(order)));
        return joined(first, " ", 1, last);
    }
}

// The last name, or the first when there is no last; the first name only
// beside a last one.
const str& last_or_first(const str& first, const str& last)
{
    return last.is_empty() ? first : last;
}

const str& first_beside_last(const str& first, const str& last)
{
    return last.is_empty() ? empty_str : first;
}

} // namespace

const str& ldap_cell(const table& t, int row, int column)
{
    const table_row& r = t.row_or_empty(row);
    return r.cells.get(column);
}

ldap_attribute ldap_attribute_of(const str& d)
{
    struct name_row {
        const char* name;
        ldap_attribute attribute;
    };
    static const name_row names[] = {
        {"cn", ldap_attribute::common_name},
        {"commonname", ldap_attribute::common_name},
        {"sn", ldap_attribute::surname},
        {"surname", ldap_attribute::surname},
        {"gn", ldap_attribute::given_name},
        {"givenname", ldap_attribute::given_name},
        {"telephonenumber", ldap_attribute::telephone_number},
        {"mobile", ldap_attribute::mobile},
        {"mobiletelephonenumber", ldap_attribute::mobile},
        {"fax", ldap_attribute::fax},
        {"company", ldap_attribute::company},
        {"category", ldap_attribute::category},
        {"mail", ldap_attribute::mail},
        {"title", ldap_attribute::title},
        {"department", ldap_attribute::department},
        {"building", ldap_attribute::building},
        {"xmpp", ldap_attribute::xmpp},
        {"jpegphoto", ldap_attribute::jpeg_photo},
        {"objectcategory", ldap_attribute::object_category},
        {"objectclass", ldap_attribute::object_class},
    };
    for (const name_row& n : names)
        if (d == n.name)
            return n.attribute;
    return ldap_attribute::none;
}

ldap_entry_reader::ldap_entry_reader(int domain_id) : domain(domain_id), contacts(synced_contacts())
{
    ctrl_run_mutex.must_own("ldap_entry_reader", 1);
    name_format = tbl_domains.get(domain, col::domains::display_format);
    if (name_format.is_empty())
        name_format = ctrl_read_registry(setting::nameformat);
    // Read once: the format's name would be compared for every entry.
    if (name_format == "l_space_f")
        name_order = ldap_name_order::last_space_first;
    else if (name_format == "f_comma_l")
        name_order = ldap_name_order::first_comma_last;
    else if (name_format == "l_comma_f")
        name_order = ldap_name_order::last_comma_first;
    else
        name_order = ldap_name_order::first_space_last;
    show_cell = ldap_cell(tbl_domains, domain, tbl_domains.column_index(col::domains::show_cell)) == "true";
    domain_display = &ldap_cell(tbl_domains, domain, tbl_domains.column_index(col::domains::display));
    users = {tbl_users.column_index(col::users::type),       tbl_users.column_index(col::users::id),
             tbl_users.column_index(col::users::disabled),   tbl_users.column_index(col::users::visible),
             tbl_users.column_index(col::users::alias),      tbl_users.column_index(col::users::department),
             tbl_users.column_index(col::users::building)};
    extensions = {tbl_extensions.column_index(col::extensions::first_name),
                  tbl_extensions.column_index(col::extensions::display_name),
                  tbl_extensions.column_index(col::extensions::position),
                  tbl_extensions.column_index(col::extensions::xmpp_adr),
                  tbl_extensions.column_index(col::extensions::email_address)};
    adrbook = {tbl_adrbook.column_index(col::adrbook::first),    tbl_adrbook.column_index(col::adrbook::name),
               tbl_adrbook.column_index(col::adrbook::company),  tbl_adrbook.column_index(col::adrbook::email),
               tbl_adrbook.column_index(col::adrbook::position), tbl_adrbook.column_index(col::adrbook::number),
               tbl_adrbook.column_index(col::adrbook::mobile),   tbl_adrbook.column_index(col::adrbook::fax),
               tbl_adrbook.column_index(col::adrbook::category), tbl_adrbook.column_index(col::adrbook::user)};
    contact = {contacts.column_index(str("first")), contacts.column_index(str("name")),
               contacts.column_index(str("number")), contacts.column_index(str("mobile"))};
    alias_name = tbl_user_alias.column_index(col::user_alias::name);
}

bool ldap_entry_reader::is_extension(int account) const
{
    return account > 0 && ldap_cell(tbl_users, account, users.type) == "extensions";
}

int ldap_entry_reader::extension_row(int account) const
{
    return ldap_cell(tbl_users, account, users.id).to_int();
}

const str& ldap_entry_reader::account_name(int account) const
{
    // As get_account_name: the name of the account's primary alias.
    if (account == 0 || !tbl_users.row_exists(account))
        return empty_str;
    const int alias = ldap_cell(tbl_users, account, users.alias).to_int();
    return alias ? ldap_cell(tbl_user_alias, alias, alias_name) : empty_str;
}

const str& ldap_entry_reader::dialable(const str& number, str& scratch) const
{
    if (number.is_empty())
        return empty_str;
    scratch = to_dialable_number(domain, number);
    return scratch;
}

const str& ldap_entry_reader::extension_mobile(int account, str& scratch) const
{
    if (!show_cell)
        return empty_str;
    const int cell = tbl_cells.find_first(col::cells::user, str(account, 0));
    return cell > 0 ? dialable(tbl_cells.get(cell, col::cells::number), scratch) : empty_str;
}

str ldap_entry_reader::display_name(const ldap_entry& e) const
{
    switch (e.kind) {
    case ldap_entry_extension: {
        const int ext = extension_row(e.row);
        return name_in_format(name_order, ldap_cell(tbl_extensions, ext, extensions.first_name),
                              ldap_cell(tbl_extensions, ext, extensions.display_name));
    }
    case ldap_entry_adrbook: {
        const str& first = ldap_cell(tbl_adrbook, e.row, adrbook.first);
        const str& last = ldap_cell(tbl_adrbook, e.row, adrbook.name);
        if (first.is_empty() && last.is_empty())
            return ldap_cell(tbl_adrbook, e.row, adrbook.company);
        return name_in_format(name_order, first, last);
    }
    case ldap_entry_contact:
        return name_in_format(name_order, ldap_cell(contacts, e.row, contact.first),
                              ldap_cell(contacts, e.row, contact.name));
    default:
        PBX_LOG(fac_ldap, 1, "Directory entry of unknown kind %d", format_arg_int(e.kind));
        return str();
    }
}

const str* ldap_entry_reader::filter_value(ldap_attribute a, const ldap_entry& entry, str& scratch) const
{
    auto display = [&]() -> const str* {
        if (entry.has_display)
            return &entry.display;
        scratch = display_name(entry);
        return &scratch;
    };
    switch (entry.kind) {
    case ldap_entry_extension: {
        const int account = entry.row;
        if (!is_extension(account))
            return nullptr;
        const int ext = extension_row(account);
        const str& first = ldap_cell(tbl_extensions, ext, extensions.first_name);
        const str& last = ldap_cell(tbl_extensions, ext, extensions.display_name);
        switch (a) {
        case ldap_attribute::surname:
            return &last_or_first(first, last);
        case ldap_attribute::given_name:
            return &first_beside_last(first, last);
        case ldap_attribute::common_name:
            return display();
        case ldap_attribute::telephone_number:
            return &account_name(account);
        case ldap_attribute::mobile:
            return &extension_mobile(account, scratch);
        case ldap_attribute::company:
            return domain_display;
        case ldap_attribute::mail:
            scratch = first_email_address(ldap_cell(tbl_extensions, ext, extensions.email_address));
            return &scratch;
        case ldap_attribute::title:
            return &ldap_cell(tbl_extensions, ext, extensions.position);
        case ldap_attribute::department:
            return &ldap_cell(tbl_users, account, users.department);
        case ldap_attribute::building:
            return &ldap_cell(tbl_users, account, users.building);
        case ldap_attribute::xmpp:
            return &ldap_cell(tbl_extensions, ext, extensions.xmpp_adr);
        case ldap_attribute::object_category:
            return &person_text();
        case ldap_attribute::object_class:
            return &user_text();
        case ldap_attribute::none:
        case ldap_attribute::fax:
        case ldap_attribute::category:
        case ldap_attribute::jpeg_photo:
            return nullptr;
        default:
            PBX_LOG(fac_ldap, 1, "Unknown directory attribute %d", format_arg_int(int(a)));
            return nullptr;
        }
    }
    case ldap_entry_adrbook: {
        const int row = entry.row;
        const str& first = ldap_cell(tbl_adrbook, row, adrbook.first);
        const str& last = ldap_cell(tbl_adrbook, row, adrbook.name);
        switch (a) {
        case ldap_attribute::surname:
            return &last_or_first(first, last);
        case ldap_attribute::given_name:
            return &first_beside_last(first, last);
        case ldap_attribute::common_name:
            return display();
        case ldap_attribute::telephone_number:
            return &dialable(ldap_cell(tbl_adrbook, row, adrbook.number), scratch);
        case ldap_attribute::mobile:
            return &dialable(ldap_cell(tbl_adrbook, row, adrbook.mobile), scratch);
        case ldap_attribute::fax:
            return &dialable(ldap_cell(tbl_adrbook, row, adrbook.fax), scratch);
        case ldap_attribute::company:
            return &ldap_cell(tbl_adrbook, row, adrbook.company);
        case ldap_attribute::category:
            return &ldap_cell(tbl_adrbook, row, adrbook.category);
        case ldap_attribute::mail:
            return &ldap_cell(tbl_adrbook, row, adrbook.email);
        case ldap_attribute::title:
            return &ldap_cell(tbl_adrbook, row, adrbook.position);
        case ldap_attribute::object_category:
            return &person_text();
        case ldap_attribute::object_class:
            return &contact_text();
        case ldap_attribute::none:
        case ldap_attribute::department:
        case ldap_attribute::building:
        case ldap_attribute::xmpp:
        case ldap_attribute::jpeg_photo:
            return nullptr;
        default:
            PBX_LOG(fac_ldap, 1, "Unknown directory attribute %d", format_arg_int(int(a)));
            return nullptr;
        }
    }
    case ldap_entry_contact: {
        const int row = entry.row;
        const str& first = ldap_cell(contacts, row, contact.first);
        const str& last = ldap_cell(contacts, row, contact.name);
        switch (a) {
        case ldap_attribute::surname:
            return &last_or_first(first, last);
        case ldap_attribute::given_name:
            return &first;
        case ldap_attribute::common_name:
            return display();
        case ldap_attribute::telephone_number:
            return &dialable(ldap_cell(contacts, row, contact.number), scratch);
        case ldap_attribute::mobile:
            return &dialable(ldap_cell(contacts, row, contact.mobile), scratch);
        case ldap_attribute::object_category:
            return &person_text();
        case ldap_attribute::object_class:
            return &contact_text();
        case ldap_attribute::none:
        case ldap_attribute::fax:
        case ldap_attribute::company:
        case ldap_attribute::category:
        case ldap_attribute::mail:
        case ldap_attribute::title:
        case ldap_attribute::department:
        case ldap_attribute::building:
        case ldap_attribute::xmpp:
        case ldap_attribute::jpeg_photo:
            return nullptr;
        default:
            PBX_LOG(fac_ldap, 1, "Unknown directory attribute %d", format_arg_int(int(a)));
            return nullptr;
        }
    }
    default:
        PBX_LOG(fac_ldap, 1, "Directory entry of unknown kind %d", format_arg_int(entry.kind));
        return nullptr;
    }
}

const str& ldap_entry_reader::result_value(ldap_attribute a, const ldap_entry& e, str& scratch) const
{
    if (a == ldap_attribute::common_name)
        return e.display;
    if (a == ldap_attribute::object_category)
        return person_text();
    switch (e.kind) {
    case ldap_entry_extension: {
        const int account = e.row;
        const int ext = extension_row(account);
        const str& first = ldap_cell(tbl_extensions, ext, extensions.first_name);
        const str& last = ldap_cell(tbl_extensions, ext, extensions.display_name);
        switch (a) {
        case ldap_attribute::surname:
            return last_or_first(first, last);
        case ldap_attribute::given_name:
            return first_beside_last(first, last);
        case ldap_attribute::telephone_number:
            return account_name(account);
        case ldap_attribute::mobile:
            return extension_mobile(account, scratch);
        case ldap_attribute::jpeg_photo: {
            const int image = tbl_images.find_first_3col(str("user"), str(account, 0), str("category"),
                                                         str("picture"), str("resolution"), str("150x150"));
            if (image <= 0)
                return empty_str;
            scratch = tbl_images.get(image, col::images::content);
            return scratch;
        }
        case ldap_attribute::company:
            return *domain_display;
        case ldap_attribute::mail:
            scratch = first_email_address(ldap_cell(tbl_extensions, ext, extensions.email_address));
            return scratch;
        case ldap_attribute::xmpp:
            return ldap_cell(tbl_extensions, ext, extensions.xmpp_adr);
        case ldap_attribute::title:
            return ldap_cell(tbl_extensions, ext, extensions.position);
        case ldap_attribute::object_class:
            return user_text();
        default:
            return empty_str;
        }
    }
    case ldap_entry_adrbook: {
        const int row = e.row;
        const str& first = ldap_cell(tbl_adrbook, row, adrbook.first);
        const str& last = ldap_cell(tbl_adrbook, row, adrbook.name);
        switch (a) {
        case ldap_attribute::surname:
            return last_or_first(first, last);
        case ldap_attribute::given_name:
            return first_beside_last(first, last);
        case ldap_attribute::telephone_number:
            return dialable(ldap_cell(tbl_adrbook, row, adrbook.number), scratch);
        case ldap_attribute::mobile:
            return dialable(ldap_cell(tbl_adrbook, row, adrbook.mobile), scratch);
        case ldap_attribute::fax:
            return dialable(ldap_cell(tbl_adrbook, row, adrbook.fax), scratch);
        case ldap_attribute::company:
            return ldap_cell(tbl_adrbook, row, adrbook.company);
        case ldap_attribute::category:
            return ldap_cell(tbl_adrbook, row, adrbook.category);
        case ldap_attribute::mail:
            return ldap_cell(tbl_adrbook, row, adrbook.email);
        case ldap_attribute::object_class:
            return contact_text();
        default:
            return empty_str;
        }
    }
    case ldap_entry_contact: {
        const int row = e.row;
        switch (a) {
        case ldap_attribute::surname:
            return ldap_cell(contacts, row, contact.name);
        case ldap_attribute::given_name:
            return ldap_cell(contacts, row, contact.first);
        case ldap_attribute::telephone_number:
            return ldap_cell(contacts, row, contact.number);
        case ldap_attribute::mobile:
            return dialable(ldap_cell(contacts, row, contact.mobile), scratch);
        case ldap_attribute::object_class:
            return contact_text();
        default:
            return empty_str;
        }
    }
    default:
        PBX_LOG(fac_ldap, 1, "Directory entry of unknown kind %d", format_arg_int(e.kind));
        return empty_str;
    }
}

std::span<const str> ldap_entry_reader::object_classes(const ldap_entry& e) const
{
    switch (e.kind) {
    case ldap_entry_extension:
        if (!is_extension(e.row))
            return {};
        return user_classes();
    case ldap_entry_adrbook:
    case ldap_entry_contact:
        return contact_classes();
    default:
        PBX_LOG(fac_ldap, 1, "Directory entry of unknown kind %d", format_arg_int(e.kind));
        return {};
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
    const ldap_entry_reader reader(domain);
    return name_in_format(reader.name_order, tbl_extensions.get(extension_row, col::extensions::first_name),
                          tbl_extensions.get(extension_row, col::extensions::display_name));
}

str adrbook_display_name(int domain, int row)
{
    ldap_entry e;
    e.kind = ldap_entry_adrbook;
    e.row = row;
    return ldap_entry_reader(domain).display_name(e);
}

str contact_display_name(int domain, int row)
{
    ldap_entry e;
    e.kind = ldap_entry_contact;
    e.row = row;
    return ldap_entry_reader(domain).display_name(e);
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
