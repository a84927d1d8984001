#include "services/ldap/ldap_fixed_entries.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "pbx/account/account_names.h"
#include "services/ldap/ber.h"
#include "services/ldap/ldap_controls.h"
#include "services/ldap/ldap_filter.h"
#include "services/ldap/ldap_search.h"
#include "services/ldap/ldap_server.h"
#include "net/connection/tcp_connection.h"

namespace {

// A fixed entry's attributes by lower-cased name, each with the
// description to answer with and its values; operational ones are sent
// only when asked for by name or with "+" (RFC 3673).
struct fixed_attribute {
    str lower;
    str description;
    std::vector<str> values;
    bool operational = false;
};

// RFC 4511 4.5.1.7 on the attributes of a fixed entry: the same forms as
// the directory's own filter, the first part of a substrings filter alone.
bool fixed_entry_matches(unsigned char tag, const str& content, const std::vector<fixed_attribute>& entry,
                         int depth)
{
    if (depth >= ldap_filter_max_depth)
        return false;
    str rest = content;
    unsigned char t = 0;
    str a, b;
    auto values_of = [&](const str& description) -> const std::vector<str>* {
        const str lower = description.to_lower();
        for (const fixed_attribute& attribute : entry)
            if (attribute.lower == lower)
                return &attribute.values;
        return nullptr;
    };
    auto any_value = [&](const str& description, ldap_comparison comparison, const str& assertion) {
        const std::vector<str>* values = values_of(description);
        if (values == nullptr)
            return false;
        const str lower = assertion.to_lower();
        for (const str& v : *values)
            if (ldap_compare_lowering(comparison, v, lower))
                return true;
        return false;
    };
    switch (tag & 0x1f) {
    case 0:
        while (!rest.is_empty())
            if (!ber_read_tlv(rest, t, a) || !fixed_entry_matches(t, a, entry, depth + 1))
                return false;
        return true;
    case 1:
        while (ber_read_tlv(rest, t, a))
            if (fixed_entry_matches(t, a, entry, depth + 1))
                return true;
        return false;
    case 2:
        return ber_read_tlv(rest, t, a) && !fixed_entry_matches(t, a, entry, depth + 1);
    case 3:
    case 5:
    case 6:
        if (!ber_read_tlv(rest, t, a) || !ber_read_tlv(rest, t, b))
            return false;
        return any_value(a, (tag & 0x1f) == 3 ? ldap_comparison::equal
                                              : ((tag & 0x1f) == 5 ? ldap_comparison::at_least
                                                                   : ldap_comparison::at_most),
                         b);
    case 4: {
        str sequence;
        unsigned char first_tag = 0;
        if (!ber_read_tlv(rest, t, a) || !ber_read_tlv(rest, t, sequence) || !ber_read_tlv(sequence, first_tag, b))
            return false;
        switch (first_tag & 0x1f) {
        case 0:
            return any_value(a, ldap_comparison::starts_with, b);
        case 1:
            return any_value(a, ldap_comparison::contains, b);
        case 2:
            return any_value(a, ldap_comparison::ends_with, b);
        default:
            return false;
        }
    }
    case 7:
        return any_value(content, ldap_comparison::present, str());
    default:
        return false;
    }
}

// The answer of a search whose base is a fixed entry: the entry when the
// filter matches, then the SearchResultDone.
str fixed_entry_answer(const str& message_id, const str& dn, const std::vector<fixed_attribute>& entry,
                       unsigned char filter_tag, const str& filter, const str& attribute_list)
{
    str out;
    if (fixed_entry_matches(filter_tag, filter, entry, 0)) {
        bool user = false, operational = false, listed = false;
        std::vector<std::pair<str, const fixed_attribute*>> chosen;
        str list = attribute_list;
        unsigned char t = 0;
        str description;
        while (ber_read_tlv(list, t, description)) {
            listed = true;
            const str lower = description.to_lower();
            if (lower == "*") {
                user = true;
            } else if (lower == "+") {
                operational = true;
            } else {
                for (const fixed_attribute& a : entry)
                    if (a.lower == lower)
                        chosen.emplace_back(description, &a);
            }
        }
        if (!listed)
            user = true;
        for (const fixed_attribute& a : entry) {
            if (a.operational ? !operational : !user)
                continue;
            bool named = false;
            for (const auto& [d, attribute] : chosen)
                named = named || attribute == &a;
            if (!named)
                chosen.emplace_back(a.description, &a);
        }
        std::sort(chosen.begin(), chosen.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
        str attributes;
        for (size_t i = 0; i < chosen.size(); i++) {
            if (i > 0 && chosen[i].first == chosen[i - 1].first)
                continue;
            str set;
            for (const str& v : chosen[i].second->values)
                set.append(ber_tlv(0x04, v));
            if (set.is_empty())
                continue;
            attributes.append(ber_tlv(0x30, ber_tlv(0x04, chosen[i].first) + ber_tlv(0x31, set)));
        }
        out.append(ber_tlv(0x30, ber_tlv(0x02, message_id) +
                                     ber_tlv(0x64, ber_tlv(0x04, dn) + ber_tlv(0x30, attributes))));
    }
    out.append(ldap_response(message_id, 0x65, ldap_success, str()));
    return out;
}

} // namespace

str ldap_root_dse_answer(const tcp_connection& c, const str& message_id, unsigned char filter_tag,
                         const str& filter, const str& attribute_list)
{
    std::vector<fixed_attribute> dse = {
        {str("objectclass"), str("objectClass"), {str("top")}, false},
        {str("namingcontexts"), str("namingContexts"), {}, true},
        {str("supportedcontrol"), str("supportedControl"), {str(ldap_paged_results_oid)}, true},
        {str("supportedextension"), str("supportedExtension"),
         {str("1.3.6.1.4.1.1466.20037"), str("1.3.6.1.4.1.4203.1.11.3")}, true},
        {str("supportedldapversion"), str("supportedLDAPVersion"), {str("3")}, true},
    };
    // A tenant's directory is named only to its own users.
    if (c.account_id > 0 && c.domain_id > 0)
        dse[1].values.push_back(ldap_domain_suffix(c.domain_id));
    return fixed_entry_answer(message_id, str(), dse, filter_tag, filter, attribute_list);
}

str ldap_domain_entry_answer(int domain, const str& message_id, unsigned char filter_tag, const str& filter,
                             const str& attribute_list)
{
    const str name = get_domain_name(domain);
    const std::vector<fixed_attribute> entry = {
        {str("objectclass"), str("objectClass"), {str("domain"), str("top")}, false},
        {str("dc"), str("dc"), {name.field(0, '.')}, false},
    };
    return fixed_entry_answer(message_id, ldap_domain_suffix(domain), entry, filter_tag, filter, attribute_list);
}

