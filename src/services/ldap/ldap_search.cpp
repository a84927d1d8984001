#include "services/ldap/ldap_search.h"

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "core/text_util.h"
#include "crypto/hash.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "services/ldap/ber.h"
#include "services/ldap/ldap_entries.h"
#include "services/ldap/ldap_filter.h"
#include "services/ldap/ldap_fixed_entries.h"
#include "services/ldap/ldap_log.h"
#include "services/ldap/ldap_server.h"
#include "services/outside/synced_contacts.h"
#include "system/registry.h"
#include "net/connection/tcp_connection.h"
#include "system/threads.h"

namespace {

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

// BER written into a plain byte buffer: the answer of a search is one
// block, and appending to a str would take the string lock per piece.
int length_bytes(int n)
{
    return n < 128 ? 1 : (n < 256 ? 2 : (n <= 65535 ? 3 : 5));
}

// The size of a whole element with n bytes of value.
int element_size(int n)
{
    return 1 + length_bytes(n) + n;
}

// Tag and length in the forms of ber_tlv.
void put_header(std::string& out, unsigned char tag, int n)
{
    out.push_back(char(tag));
    const uint32_t u = uint32_t(n);
    if (u < 128) {
        out.push_back(char(u));
    } else if (u < 256) {
        out.push_back(char(0x81));
        out.push_back(char(u));
    } else if (u <= 65535) {
        out.push_back(char(0x82));
        out.push_back(char(u >> 8));
        out.push_back(char(u & 0xff));
    } else {
        out.push_back(char(0x84));
        out.push_back(char(u >> 24));
        out.push_back(char((u >> 16) & 0xff));
        out.push_back(char((u >> 8) & 0xff));
        out.push_back(char(u & 0xff));
    }
}

void put_bytes(std::string& out, const str& bytes)
{
    const int n = bytes.length();
    for (int i = 0; i < n; i++)
        out.push_back(char(bytes.at(i)));
}

void put_element(std::string& out, unsigned char tag, const str& value)
{
    put_header(out, tag, value.length());
    put_bytes(out, value);
}

unsigned char ascii_lower(unsigned char b)
{
    return b >= 'A' && b <= 'Z' ? static_cast<unsigned char>(b + 32) : b;
}

// A result's place in the answer: by its lower-cased display name, which
// is worked out only for a name that is not plain ASCII (lower-casing ASCII
// maps A-Z and keeps every other byte).
struct result_key {
    int index = 0;
    bool ascii = true;
    str lowered;
};

// Byte-wise unsigned order of two lower-cased display names.
int order_of(const result_key& a, const str& a_display, const result_key& b, const str& b_display)
{
    const str& x = a.ascii ? a_display : a.lowered;
    const str& y = b.ascii ? b_display : b.lowered;
    const int n = x.length(), m = y.length();
    for (int i = 0; i < n && i < m; i++) {
        const unsigned char p = a.ascii ? ascii_lower(x.at(i)) : x.at(i);
        const unsigned char q = b.ascii ? ascii_lower(y.at(i)) : y.at(i);
        if (p != q)
            return int(p) - int(q);
    }
    return n - m;
}

bool dn_needs_escape(const str& text)
{
    const int n = text.length();
    if (n > 0 && (text.at(0) == ' ' || text.at(0) == '#' || text.at(n - 1) == ' '))
        return true;
    for (int i = 0; i < n; i++) {
        switch (text.at(i)) {
        case '"': case '+': case ',': case ';': case '<': case '>': case '\\': case 0:
            return true;
        default:
            break;
        }
    }
    return false;
}

// One requested attribute, as the client spelled it.
struct wanted_attribute {
    str description;
    ldap_attribute attribute = ldap_attribute::none;
};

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
    if (!dn_needs_escape(text))
        return text;
    const int n = text.length();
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


str ldap_domain_suffix(int domain)
{
    str out;
    for (const str& label : str_split_list(get_domain_name(domain), '.')) {
        if (label.is_empty())
            continue;
        if (!out.is_empty())
            out.append_char(',');
        out.append(str("dc="));
        out.append(dn_escape_value(label));
    }
    return out;
}

namespace {

enum scope_kind { scope_base, scope_one_level, scope_subtree };

scope_kind scope_of(const str& scope)
{
    if (scope.length() == 1 && scope.at(0) == 0)
        return scope_base;
    if (scope.length() == 1 && scope.at(0) == 1)
        return scope_one_level;
    return scope_subtree;
}

// A DN for comparing: lower-cased, without the blanks around "," and "="
// that RFC 4514 lets a client write.
str comparable_dn(const str& dn)
{
    str out;
    const str lower = dn.to_lower();
    const int n = lower.length();
    for (int i = 0; i < n; i++) {
        const unsigned char b = lower.at(i);
        if (b == ' ') {
            int j = i;
            while (j < n && lower.at(j) == ' ')
                j++;
            const bool before_separator = j < n && (lower.at(j) == ',' || lower.at(j) == '=');
            const bool after_separator = out.is_empty() || out.at(out.length() - 1) == ',' ||
                                         out.at(out.length() - 1) == '=';
            if (before_separator || after_separator || j == n) {
                i = j - 1;
                continue;
            }
        }
        out.append_char(char(b));
        if (b == '\\' && i + 1 < n)
            out.append_char(char(lower.at(++i)));
    }
    return out;
}

// What a search's base object names.
struct base_object {
    enum kind_type {
        other,        // anything else: the directory as a whole
        entry,        // "cn=<display name>", alone or under the domain
        foreign,      // "cn=<display name>" under another suffix
        suffix,       // the domain's own suffix
    } kind = other;
    // entry and foreign: the display name, escapes removed.
    str name;
    // entry: the DN carried the domain's suffix.
    bool with_suffix = false;
};

base_object read_base(const str& base, const str& domain_suffix)
{
    base_object out;
    const str comparable = comparable_dn(base);
    if (!comparable.is_empty() && comparable == comparable_dn(domain_suffix)) {
        out.kind = base_object::suffix;
        return out;
    }
    if (base.to_lower().left(3) != "cn=")
        return out;
    // The first unescaped "," ends the entry's own name.
    const int n = base.length();
    int comma = -1;
    for (int i = 3; i < n; i++) {
        if (base.at(i) == '\\') {
            i++;
            continue;
        }
        if (base.at(i) == ',') {
            comma = i;
            break;
        }
    }
    if (comma < 0) {
        out.kind = base_object::entry;
        out.name = dn_unescape(base.substr_from(3));
        return out;
    }
    // The blanks before the "," are the client's spacing, but not one that
    // a backslash keeps: the name the directory gives an entry ending in a
    // blank ends in a backslash and that blank (RFC 4514 2.4).
    int end = comma;
    while (end > 3 && base.at(end - 1) == ' ') {
        int backslashes = 0;
        while (end - 2 - backslashes >= 3 && base.at(end - 2 - backslashes) == '\\')
            backslashes++;
        if (backslashes % 2 == 1)
            break;
        end--;
    }
    out.name = dn_unescape(base.substr(3, end - 3));
    if (comparable_dn(base.substr_from(comma + 1)) == comparable_dn(domain_suffix)) {
        out.kind = base_object::entry;
        out.with_suffix = true;
    } else {
        out.kind = base_object::foreign;
    }
    return out;
}

// The cookie of the next page: where it starts, and a fingerprint of the
// request, so that a cookie only continues the search it came from.
str page_cookie(int64_t offset, const str& request)
{
    str out;
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append_char(char((offset >> shift) & 0xff));
    out.append(sha256_digest(request).left(8));
    return out;
}

// The offset a cookie names; -1 when it is not one of this search's.
int64_t page_offset(const str& cookie, const str& request)
{
    if (cookie.is_empty())
        return 0;
    if (cookie.length() != 12)
        return -1;
    int64_t offset = 0;
    for (int i = 0; i < 4; i++)
        offset = (offset << 8) | cookie.at(i);
    return page_cookie(offset, request) == cookie ? offset : -1;
}

// The user attributes of "*", and of a request that names none the
// directory has: the address book's company among them, which a client
// asking for everything (ldapsearch without attributes) expects to see.
const char* const all_user_attributes[] = {"cn",   "sn",      "gn",         "telephoneNumber", "mobileTelephoneNumber",
                                           "mail", "company", "objectClass"};

} // namespace

str ldap_search_answer(tcp_connection& c, const str& message_id, const str& request, const ldap_paging& paging)
{
    str rest = request;
    unsigned char t = 0, filter_tag = 0;
    str base, scope_bytes, deref, size_limit, time_limit, types_only, filter, attribute_list;
    const bool read = ber_read_tlv(rest, t, base) && ber_read_tlv(rest, t, scope_bytes) &&
                      ber_read_tlv(rest, t, deref) && ber_read_tlv(rest, t, size_limit) &&
                      ber_read_tlv(rest, t, time_limit) && ber_read_tlv(rest, t, types_only) &&
                      ber_read_tlv(rest, filter_tag, filter);
    const scope_kind scope = scope_of(scope_bytes);
    // The root DSE can be read before any bind (RFC 4512 5.1): it is how a
    // client learns what the server offers.
    if (read && base.is_empty() && scope == scope_base) {
        ber_read_tlv(rest, t, attribute_list);
        LDAP_LOG(c, 7, "Search request for the root DSE");
        return ldap_root_dse_answer(c, message_id, filter_tag, filter, attribute_list);
    }
    const int account = c.account_id;
    if (account == 0 || !is_extension(account)) {
        LDAP_LOG(c, 2, "LDAP request coming from a non-extension user id %d", format_arg_int(account));
        return ldap_response(message_id, 0x65, ldap_insufficient_access_rights, str());
    }
    if (!read) {
        LDAP_LOG(c, 4, "Malformed LDAP search request of %d bytes", format_arg_int(request.length()));
        return ldap_response(message_id, 0x65, ldap_protocol_error, str());
    }
    ber_read_tlv(rest, t, attribute_list);
    const int domain = c.domain_id;
    const int64_t server_limit = ctrl_read_registry(setting::ldap_size_limit).to_int64();
    const int64_t requested = ldap_integer_value(size_limit);
    const int64_t offset = paging.asked ? page_offset(paging.cookie, request) : 0;
    if (offset < 0) {
        LDAP_LOG(c, 4, "Paged search with a cookie of another search");
        return ldap_response(message_id, 0x65, ldap_unwilling_to_perform, str("Invalid paging cookie"));
    }
    // A page size of 0 ends a paged search (RFC 2696 3).
    if (paging.asked && paging.page_size == 0) {
        return ber_tlv(0x30, ber_tlv(0x02, message_id) +
                                 ber_tlv(0x65, ber_tlv(0x0a, str(char(ldap_success), 1)) + ber_tlv(0x04, str()) +
                                                   ber_tlv(0x04, str())) +
                                 ldap_paging_response_controls(0, str()));
    }

    const str suffix = ldap_domain_suffix(domain);
    const base_object base_named = read_base(base, suffix);
    if (scope == scope_base) {
        switch (base_named.kind) {
        case base_object::suffix:
            return ldap_domain_entry_answer(domain, message_id, filter_tag, filter, attribute_list);
        case base_object::entry:
            break;
        case base_object::foreign:
        case base_object::other:
            LDAP_LOG(c, 7, "Search request for base %s, which is not in this directory", format_arg_str(base));
            return ldap_response(message_id, 0x65, ldap_no_such_object, str());
        default:
            LDAP_LOG(c, 1, "Unknown kind of base object %d", format_arg_int(int(base_named.kind)));
            return ldap_response(message_id, 0x65, ldap_operations_error, str());
        }
    }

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

    // An entry's name as base restricts the search to that entry: in
    // every scope for the domain's own DN, where the entry has no
    // children; with a bare "cn=" only in base scope, as phones use it.
    // Under a subtree or one-level search, a name that no entry has is
    // taken as a container of the whole directory, the way phones set up
    // for other directories name one ("cn=Users,...").
    str base_name;
    if (base_named.kind == base_object::entry && (scope == scope_base || base_named.with_suffix))
        base_name = base_named.name;
    if (base_name.is_empty())
        LDAP_LOG(c, 7, "Search request %s", format_arg_str(ldap_filter_text(filter_tag, filter)));
    else
        LDAP_LOG(c, 7, "Search request %s for base %s", format_arg_str(ldap_filter_text(filter_tag, filter)),
                 format_arg_str(base_name));

    // The cells are read in place and the filter is read once: a search
    // looks at every entry of the domain.
    const ldap_entry_reader reader(domain);
    const ldap_filter_plan plan = ldap_plan_filter(filter_tag, filter);
    // A deque: results are never moved once made. One more than the limit
    // is collected, to tell a cut answer from one that fits.
    std::deque<ldap_entry> results;
    bool out_of_time = false;
    auto go_on = [&] {
        if (int64_t(results.size()) > server_limit)
            return false;
        if (ldap_search_budget(counter, start))
            return true;
        out_of_time = true;
        return false;
    };
    int64_t named_seen = 0;
    // Every candidate's display name is needed by a name search's filter
    // and by the answer: worked out once.
    auto consider = [&](int kind, int row, const str& name) {
        ldap_entry& e = results.emplace_back();
        e.kind = kind;
        e.row = row;
        e.display = reader.display_name(e);
        e.has_display = true;
        if (!name.is_empty()) {
            if (e.display != name) {
                results.pop_back();
                return;
            }
            named_seen++;
        }
        if (!ldap_plan_matches(c, plan, reader, e))
            results.pop_back();
    };
    const str domain_text(domain, 0);
    const str account_text(account, 0);
    auto walk = [&](const str& name) {
        if (include_local != "false") {
            LDAP_LOG(c, 9, "Search local extensions");
            for (int row : tbl_users.find_all(col::users::domain, domain_text)) {
                if (!go_on())
                    break;
                if (!reader.is_extension(row) || ldap_cell(tbl_users, row, reader.users.disabled) == "true" ||
                    ldap_cell(tbl_users, row, reader.users.visible) == "false")
                    continue;
                consider(ldap_entry_extension, row, name);
            }
        }
        if (pref != "domain") {
            LDAP_LOG(c, 9, "Search address book of user");
            for (int row : tbl_adrbook.find_all(col::adrbook::user, account_text)) {
                if (!go_on())
                    break;
                consider(ldap_entry_adrbook, row, name);
            }
        }
        if (pref != "personal") {
            LDAP_LOG(c, 9, "Search address book of domain");
            for (int row : tbl_adrbook.find_all(col::adrbook::domain, domain_text)) {
                if (!go_on())
                    break;
                if (!ldap_cell(tbl_adrbook, row, reader.adrbook.user).is_empty())
                    continue;
                consider(ldap_entry_adrbook, row, name);
            }
        }
        for (int row : reader.contacts.find_all(str("user"), account_text)) {
            if (!go_on())
                break;
            consider(ldap_entry_contact, row, name);
        }
    };
    if (searchable) {
        walk(base_name);
        // The domain's own name of an entry that does not exist names no
        // object (RFC 4511 4.5.1.1); the bare "cn=" of phones stays a
        // search for a display name.
        if (scope == scope_base && base_named.with_suffix && named_seen == 0 && !out_of_time) {
            LDAP_LOG(c, 7, "Search request for base %s, which is not in this directory", format_arg_str(base));
            return ldap_response(message_id, 0x65, ldap_no_such_object, str());
        }
        if (scope != scope_base && !base_name.is_empty()) {
            if (named_seen == 0) {
                results.clear();
                counter = 0;
                walk(str());
            } else if (scope == scope_one_level) {
                results.clear();
            }
        }
    }
    bool cut = false;
    if (int64_t(results.size()) > server_limit) {
        results.pop_back();
        cut = true;
    }

    // The requested attributes in byte order, each once, as the client
    // spelled them. "*" stands for every user attribute; "1.1" and "+"
    // alone ask for none (RFC 4511 4.5.1.8, RFC 3673): entries carry no
    // operational attributes.
    std::vector<wanted_attribute> wanted;
    bool all_user = false, none = false;
    str list = attribute_list;
    str description;
    while (ber_read_tlv(list, t, description)) {
        const str lower = description.to_lower();
        if (lower == "*")
            all_user = true;
        else if (lower == "1.1" || lower == "+")
            none = true;
        else if (is_returnable(lower))
            wanted.push_back({description, ldap_attribute_of(lower)});
    }
    if (wanted.empty() && !none)
        all_user = true;
    if (all_user) {
        for (const char* d : all_user_attributes) {
            const str lower = str(d).to_lower();
            bool named = false;
            for (const wanted_attribute& w : wanted)
                named = named || w.description.to_lower() == lower;
            if (!named)
                wanted.push_back({str(d), ldap_attribute_of(lower)});
        }
    }
    std::sort(wanted.begin(), wanted.end(),
              [](const wanted_attribute& a, const wanted_attribute& b) { return a.description < b.description; });
    wanted.erase(std::unique(wanted.begin(), wanted.end(),
                             [](const wanted_attribute& a, const wanted_attribute& b) {
                                 return a.description == b.description;
                             }),
                 wanted.end());

    LDAP_LOG(c, 6, "Search came up with %d results", format_arg_size(results.size()));
    // Results with the same lower-cased display name become one entry: in
    // the answer's order, each group in the order found, so the last one
    // found names the entry.
    std::vector<result_key> keys;
    keys.reserve(results.size());
    for (size_t i = 0; i < results.size(); i++) {
        const str& display = results[i].display;
        if (display.is_empty())
            continue;
        result_key& k = keys.emplace_back();
        k.index = int(i);
        for (int b = 0; b < display.length() && k.ascii; b++)
            k.ascii = display.at(b) < 0x80;
        if (!k.ascii)
            k.lowered = display.to_lower();
    }
    auto order = [&](const result_key& a, const result_key& b) {
        return order_of(a, results[size_t(a.index)].display, b, results[size_t(b.index)].display);
    };
    std::stable_sort(keys.begin(), keys.end(),
                     [&](const result_key& a, const result_key& b) { return order(a, b) < 0; });
    // The entries as ranges of keys.
    std::vector<std::pair<size_t, size_t>> groups;
    for (size_t first = 0; first < keys.size();) {
        size_t end = first + 1;
        while (end < keys.size() && order(keys[first], keys[end]) == 0)
            end++;
        groups.emplace_back(first, end);
        first = end;
    }
    // The client's size limit counts the entries it receives (RFC 4511
    // 4.5.1.5); the answer then says it was cut.
    if (requested > 0 && int64_t(groups.size()) > requested) {
        groups.resize(size_t(requested));
        cut = true;
    }
    const int64_t total = int64_t(groups.size());
    size_t from = 0, to = groups.size();
    str next_cookie;
    if (paging.asked) {
        from = size_t(std::min(offset, total));
        to = size_t(std::min(total, int64_t(from) + paging.page_size));
        if (int64_t(to) < total)
            next_cookie = page_cookie(int64_t(to), request);
    }

    // One write for the whole answer: a send per entry would cost a system
    // call each.
    std::string out;
    std::vector<std::vector<const str*>> values(wanted.size());
    std::deque<str> made;  // values worked out for this entry
    const str dn_tail = suffix.is_empty() ? str() : str(",") + suffix;
    for (size_t g = from; g < to; g++) {
        const size_t first = groups[g].first, end = groups[g].second;
        const str& display = results[size_t(keys[end - 1].index)].display;
        // The values of each attribute over the group, in byte order, each
        // once; empty values are none.
        made.clear();
        int attributes_size = 0;
        std::vector<int> attribute_sizes(wanted.size(), 0), set_sizes(wanted.size(), 0);
        for (size_t w = 0; w < wanted.size(); w++) {
            std::vector<const str*>& v = values[w];
            v.clear();
            for (size_t k = first; k < end; k++) {
                const ldap_entry& e = results[size_t(keys[k].index)];
                if (wanted[w].attribute == ldap_attribute::object_class) {
                    for (const str& value : reader.object_classes(e))
                        v.push_back(&value);
                    continue;
                }
                str scratch;
                const str& value = reader.result_value(wanted[w].attribute, e, scratch);
                if (value.is_empty())
                    continue;
                if (&value == &scratch) {
                    made.push_back(std::move(scratch));
                    v.push_back(&made.back());
                } else {
                    v.push_back(&value);
                }
            }
            if (v.empty())
                continue;
            if (v.size() > 1) {
                std::sort(v.begin(), v.end(), [](const str* a, const str* b) { return *a < *b; });
                v.erase(std::unique(v.begin(), v.end(), [](const str* a, const str* b) { return *a == *b; }),
                        v.end());
            }
            for (const str* value : v)
                set_sizes[w] += element_size(value->length());
            attribute_sizes[w] = element_size(wanted[w].description.length()) + element_size(set_sizes[w]);
            attributes_size += element_size(attribute_sizes[w]);
        }
        const bool escaped = dn_needs_escape(display);
        const str escaped_display = escaped ? dn_escape_value(display) : str();
        const str& name = escaped ? escaped_display : display;
        const int name_size = 3 + name.length() + dn_tail.length();
        const int entry_size = element_size(name_size) + element_size(attributes_size);
        put_header(out, 0x30, element_size(message_id.length()) + element_size(entry_size));
        put_element(out, 0x02, message_id);
        put_header(out, 0x64, entry_size);
        put_header(out, 0x04, name_size);
        out.append("cn=");
        put_bytes(out, name);
        put_bytes(out, dn_tail);
        put_header(out, 0x30, attributes_size);
        for (size_t w = 0; w < wanted.size(); w++) {
            if (values[w].empty())
                continue;
            put_header(out, 0x30, attribute_sizes[w]);
            put_element(out, 0x04, wanted[w].description);
            put_header(out, 0x31, set_sizes[w]);
            for (const str* value : values[w])
                put_element(out, 0x04, *value);
        }
        LDAP_LOG(c, 8, "Returning result %s", format_arg_str(display));
    }
    // A cut answer says so (RFC 4511 4.5.2), on the page that ends it.
    int code = ldap_success;
    if (next_cookie.is_empty()) {
        if (cut)
            code = ldap_size_limit_exceeded;
        else if (out_of_time)
            code = ldap_time_limit_exceeded;
    }
    if (cut || out_of_time)
        LDAP_LOG(c, 6, "Search answer cut by the %s", format_arg_cstr(cut ? "size limit" : "time budget"));
    LDAP_LOG(c, 8, "Search done");
    if (paging.asked) {
        const str result = ber_tlv(0x0a, str(char(code), 1)) + ber_tlv(0x04, str()) + ber_tlv(0x04, str());
        put_bytes(out, ber_tlv(0x30, ber_tlv(0x02, message_id) + ber_tlv(0x65, result) +
                                         ldap_paging_response_controls(total, next_cookie)));
    } else {
        put_bytes(out, ldap_response(message_id, 0x65, code, str()));
    }
    return str(out.data(), int(out.size()));
}

void ldap_search(tcp_connection& c, const str& message_id, const str& request, const ldap_paging& paging)
{
    c.send(ldap_search_answer(c, message_id, request, paging));
}
