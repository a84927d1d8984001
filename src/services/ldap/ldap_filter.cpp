#include "services/ldap/ldap_filter.h"

#include "services/ldap/ber.h"
#include "services/ldap/ldap_log.h"
#include "net/connection/tcp_connection.h"

namespace {

int plan_node(ldap_filter_plan& plan, unsigned char tag, const str& content, int depth)
{
    const int at = int(plan.nodes.size());
    plan.nodes.emplace_back();
    if (depth >= ldap_filter_max_depth) {
        plan.nodes[size_t(at)].step = ldap_filter_step::too_deep;
        return at;
    }
    const int choice = tag & 0x1f;
    str rest = content;
    unsigned char inner_tag = 0;
    str inner;
    // A test of the attribute named by the description; never for a
    // description no entry has.
    auto test = [&](ldap_comparison comparison, const str& description, const str& assertion) {
        ldap_filter_node& n = plan.nodes[size_t(at)];
        n.attribute = ldap_attribute_of(description.to_lower());
        if (n.attribute == ldap_attribute::none)
            return;
        n.step = ldap_filter_step::test;
        n.comparison = comparison;
        n.assertion = assertion.to_lower();
    };
    switch (choice) {
    case 0:  // and
    case 1: {  // or
        std::vector<int> children;
        bool cut_short = false;
        while (!rest.is_empty()) {
            if (!ber_read_tlv(rest, inner_tag, inner)) {
                cut_short = true;
                break;
            }
            children.push_back(plan_node(plan, inner_tag, inner, depth + 1));
        }
        ldap_filter_node& n = plan.nodes[size_t(at)];
        n.step = choice == 0 ? ldap_filter_step::all_of : ldap_filter_step::any_of;
        n.children = std::move(children);
        n.cut_short = cut_short;
        return at;
    }
    case 2: {  // not
        if (!ber_read_tlv(rest, inner_tag, inner))
            return at;
        const int child = plan_node(plan, inner_tag, inner, depth + 1);
        ldap_filter_node& n = plan.nodes[size_t(at)];
        n.step = ldap_filter_step::negation;
        n.children.push_back(child);
        return at;
    }
    case 3:
    case 5:
    case 6: {
        str description, assertion;
        unsigned char t = 0;
        if (!ber_read_tlv(rest, t, description) || !ber_read_tlv(rest, t, assertion))
            return at;
        test(choice == 3 ? ldap_comparison::equal
                         : (choice == 5 ? ldap_comparison::at_least : ldap_comparison::at_most),
             description, assertion);
        return at;
    }
    case 4: {  // substrings: only the first element counts
        str description, substrings, first;
        unsigned char t = 0, first_tag = 0;
        if (!ber_read_tlv(rest, t, description) || !ber_read_tlv(rest, t, substrings) ||
            !ber_read_tlv(substrings, first_tag, first))
            return at;
        switch (first_tag & 0x1f) {
        case 0:
            test(ldap_comparison::starts_with, description, first);
            break;
        case 1:
            test(ldap_comparison::contains, description, first);
            break;
        case 2:
            test(ldap_comparison::ends_with, description, first);
            break;
        default:
            plan.nodes[size_t(at)].step = ldap_filter_step::substring_form;
            plan.nodes[size_t(at)].number = first_tag & 0x1f;
            break;
        }
        return at;
    }
    case 7:  // present: the content is the description
        test(ldap_comparison::present, content, str());
        return at;
    default:
        plan.nodes[size_t(at)].step = ldap_filter_step::other_choice;
        plan.nodes[size_t(at)].number = choice;
        return at;
    }
}

bool evaluate(tcp_connection& c, const ldap_filter_plan& plan, int at, const ldap_entry_reader& reader,
              const ldap_entry& entry, str& scratch)
{
    const ldap_filter_node& n = plan.nodes[size_t(at)];
    switch (n.step) {
    case ldap_filter_step::all_of:
        for (int child : n.children)
            if (!evaluate(c, plan, child, reader, entry, scratch))
                return false;
        return !n.cut_short;
    case ldap_filter_step::any_of:
        for (int child : n.children)
            if (evaluate(c, plan, child, reader, entry, scratch))
                return true;
        return false;
    case ldap_filter_step::negation:
        return !evaluate(c, plan, n.children[0], reader, entry, scratch);
    case ldap_filter_step::test: {
        if (n.attribute == ldap_attribute::object_class) {
            for (const str& value : reader.object_classes(entry))
                if (ldap_compare_lowering(n.comparison, value, n.assertion))
                    return true;
            return false;
        }
        const str* value = reader.filter_value(n.attribute, entry, scratch);
        return value != nullptr && ldap_compare_lowering(n.comparison, *value, n.assertion);
    }
    case ldap_filter_step::never:
        return false;
    case ldap_filter_step::substring_form:
        LDAP_LOG(c, 3, "LDAP substring request %d", format_arg_int(n.number));
        return false;
    case ldap_filter_step::other_choice:
        LDAP_LOG(c, 3, "Received LDAP request type %d", format_arg_int(n.number));
        return false;
    case ldap_filter_step::too_deep:
        LDAP_LOG(c, 3, "LDAP filter nested deeper than %d", format_arg_int(ldap_filter_max_depth));
        return false;
    default:
        PBX_LOG(fac_ldap, 1, "Unknown LDAP filter step %d", format_arg_int(int(n.step)));
        return false;
    }
}

unsigned char ascii_lower(unsigned char b)
{
    return b >= 'A' && b <= 'Z' ? static_cast<unsigned char>(b + 32) : b;
}

// Byte-wise unsigned order of the lower-cased ASCII value against the
// assertion: negative, 0 or positive; a proper prefix sorts first.
int order_ascii(const str& value, const str& assertion)
{
    const int n = value.length(), m = assertion.length();
    for (int i = 0; i < n && i < m; i++) {
        const int d = int(ascii_lower(value.at(i))) - int(assertion.at(i));
        if (d != 0)
            return d;
    }
    return n - m;
}

bool same_ascii_at(const str& value, int offset, const str& assertion)
{
    const int m = assertion.length();
    for (int i = 0; i < m; i++)
        if (ascii_lower(value.at(offset + i)) != assertion.at(i))
            return false;
    return true;
}

} // namespace

ldap_filter_plan ldap_plan_filter(unsigned char tag, const str& content)
{
    ldap_filter_plan plan;
    plan_node(plan, tag, content, 0);
    return plan;
}

bool ldap_plan_matches(tcp_connection& c, const ldap_filter_plan& plan, const ldap_entry_reader& reader,
                       const ldap_entry& entry)
{
    str scratch;
    return !plan.nodes.empty() && evaluate(c, plan, 0, reader, entry, scratch);
}

bool ldap_filter_matches(tcp_connection& c, unsigned char tag, const str& content, const ldap_entry& entry)
{
    const ldap_entry_reader reader(c.domain_id);
    return ldap_plan_matches(c, ldap_plan_filter(tag, content), reader, entry);
}

bool ldap_match_attribute(tcp_connection& c, ldap_comparison comparison, const str& description,
                          const str& assertion, const ldap_entry& entry)
{
    const ldap_entry_reader reader(c.domain_id);
    const ldap_attribute attribute = ldap_attribute_of(description.to_lower());
    const str lower = assertion.to_lower();
    if (attribute == ldap_attribute::object_class) {
        for (const str& value : reader.object_classes(entry))
            if (ldap_compare_lowering(comparison, value, lower))
                return true;
        return false;
    }
    str scratch;
    const str* value = reader.filter_value(attribute, entry, scratch);
    return value != nullptr && ldap_compare_lowering(comparison, *value, lower);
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

bool ldap_compare_lowering(ldap_comparison comparison, const str& value, const str& assertion)
{
    const int n = value.length(), m = assertion.length();
    for (int i = 0; i < n; i++)
        if (value.at(i) >= 0x80)
            return ldap_compare(comparison, value.to_lower(), assertion);
    // ASCII: lower-casing maps A-Z and keeps every other byte, so the
    // comparison can read the value where it stands.
    switch (comparison) {
    case ldap_comparison::starts_with:
        return n >= m && same_ascii_at(value, 0, assertion);
    case ldap_comparison::contains:
        if (n == 0)
            return false;
        for (int at = 0; at + m <= n; at++)
            if (same_ascii_at(value, at, assertion))
                return true;
        return false;
    case ldap_comparison::ends_with:
        return n >= m && same_ascii_at(value, n - m, assertion);
    case ldap_comparison::equal:
        return n == m && same_ascii_at(value, 0, assertion);
    case ldap_comparison::at_least:
        return order_ascii(value, assertion) >= 0;
    case ldap_comparison::at_most:
        return order_ascii(value, assertion) <= 0;
    case ldap_comparison::present:
        return n > 0;
    default:
        PBX_LOG(fac_ldap, 1, "Unknown LDAP comparison %d", format_arg_int(int(comparison)));
        return false;
    }
}
