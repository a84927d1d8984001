#pragma once
// The entries of the LDAP directory: no entry is stored, each is a row of
// one of three sources seen through a fixed mapping of attribute names to
// columns.
//
// A search looks at every candidate of the requester's domain, so the
// reading is done by ldap_entry_reader: it looks the columns up once and
// reads the cells in place, because every copy of a cell takes the
// process-wide string lock. The references it hands out stay valid while no
// table changes, that is while the caller keeps ctrl_run_mutex.
//
// Control half, ctrl_run_mutex held.
#include <span>
#include <utility>

#include "core/str.h"

class table;

enum ldap_entry_kind : int {
    ldap_entry_extension = 0,  // row: account id ("users")
    ldap_entry_adrbook = 1,    // row of "adrbook"
    ldap_entry_contact = 2,    // row of synced_contacts
};

struct ldap_entry {
    int kind = ldap_entry_extension;
    int row = 0;
    // The display name, worked out once by the search (has_display): the
    // filter of a name search and the answer both need it.
    str display;
    bool has_display = false;
};

// The attributes an entry can have, from the lower-cased description
// ("cn" and "commonname" are one); none for every other description.
enum class ldap_attribute : int {
    none,
    surname,
    given_name,
    common_name,
    telephone_number,
    mobile,
    fax,
    company,
    category,
    mail,
    title,
    department,
    building,
    xmpp,
    jpeg_photo,
    object_category,
    object_class,
};
ldap_attribute ldap_attribute_of(const str& lower_description);

// The cell of a row, read in place; "" for a missing row or column.
const str& ldap_cell(const table& t, int row, int column);

// The name formats: "l_space_f", "f_comma_l", "l_comma_f", and the first
// name, a blank and the last name for every other format name.
enum class ldap_name_order : int { first_space_last, last_space_first, first_comma_last, last_comma_first };

// One domain's view of the entries, for one search (or one call).
struct ldap_entry_reader {
    // The requester's domain: its name format, "show_cell" and "display".
    explicit ldap_entry_reader(int domain);

    // The display name in the domain's name format: first and last name,
    // either alone when the other is empty; an address-book entry with
    // neither shows its company.
    str display_name(const ldap_entry& entry) const;
    // The value a filter tests (lower-casing is the comparison's job):
    // a reference to a cell, to the entry's display name, to a constant or
    // to scratch; null where the attribute does not exist for the entry's
    // kind, and for every attribute of an extension entry whose account is
    // no extension.
    const str* filter_value(ldap_attribute attribute, const ldap_entry& entry, str& scratch) const;
    // The value an answer carries for the attribute, the entry's display
    // name (has_display) for cn; "" where it has none. A reference as above.
    const str& result_value(ldap_attribute attribute, const ldap_entry& entry, str& scratch) const;
    // The entry's object classes in byte order: the standard person
    // classes (RFC 4519, RFC 2798), which standard clients search by, and
    // the class that tells extensions ("user") from contacts ("contact").
    // Empty for an extension entry whose account is no extension.
    std::span<const str> object_classes(const ldap_entry& entry) const;

    bool is_extension(int account) const;
    // The account's row in "extensions".
    int extension_row(int account) const;
    // The extension number (the account's primary alias), in place.
    const str& account_name(int account) const;

    int domain = 0;
    str name_format;
    ldap_name_order name_order = ldap_name_order::first_space_last;
    bool show_cell = false;
    const str* domain_display = nullptr;
    const table& contacts;
    struct {
        int type, id, disabled, visible, alias, department, building;
    } users;
    struct {
        int first_name, display_name, position, xmpp_adr, email_address;
    } extensions;
    struct {
        int first, name, company, email, position, number, mobile, fax, category, user;
    } adrbook;
    struct {
        int first, name, number, mobile;
    } contact;
    int alias_name = -1;

private:
    const str& extension_mobile(int account, str& scratch) const;
    const str& dialable(const str& number, str& scratch) const;
};

// Display names in the domain's name format (for an extension the row is
// its row in "extensions").
str extension_display_name(int domain, int extension_row);
str adrbook_display_name(int domain, int row);
str contact_display_name(int domain, int row);
// First and last name.
std::pair<str, str> extension_first_last(int extension_row);
std::pair<str, str> adrbook_first_last(int row);
// The first address of a ";"-separated list that parses, without display
// name; empty when none does.
str first_email_address(const str& text);

// The extension row ("extensions") of an account.
int extension_row_of(int account);
