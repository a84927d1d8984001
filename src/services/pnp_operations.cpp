// Placeholders with a test stand-in; see pnp_operations.h and SEAMS.md.
// pnp_extract_mac is real.
#include "services/pnp_operations.h"

#include <algorithm>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account_names.h"
#include "pbx/account_types.h"
#include "pbx/accounts.h"

pnp_stand_in_state pnp_stand_in;

namespace {

bool is_hex(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The MAC address of a stand-in file name, "" when it is not one.
str stand_in_mac(const str& file_name)
{
    const pnp_stand_in_state& s = pnp_stand_in;
    if (s.prefix.is_empty() || file_name.length() != s.prefix.length() + 12 + s.suffix.length())
        return str();
    if (!(file_name.left(s.prefix.length()) == s.prefix) || !(file_name.right(s.suffix.length()) == s.suffix))
        return str();
    const str mac = file_name.substr(s.prefix.length(), 12);
    for (int i = 0; i < 12; i++)
        if (!is_hex(mac.at(i)))
            return str();
    return mac.to_upper();
}

} // namespace

bool pnp_request(const str&, const str& path, const str&, str& file_name)
{
    int end = path.find_char('?');
    const str plain = end >= 0 ? path.left(end) : path;
    if (stand_in_mac(plain).is_empty())
        return false;
    file_name = plain;
    return true;
}

pnp_identification pnp_identify_requester(int, const str& file_name, const str&, const str&, std::map<str, str>&)
{
    pnp_identification id;
    id.mac = stand_in_mac(file_name);
    if (id.mac.is_empty())
        return id;
    id.matched = true;
    id.template_name = pnp_stand_in.template_name;
    id.needs_authentication = !pnp_stand_in.anonymous;
    id.match = id.mac;
    id.digest = pnp_stand_in.digest;
    return id;
}

std::vector<int> pnp_accounts_for_mac(int domain, const str& mac, const ip_address&, bool include_all, const str&)
{
    std::vector<int> accounts;
    const int row = mac.is_empty() ? 0 : tbl_macs.find_first(col::macs::adr, mac.to_upper());
    if (row == 0)
        return accounts;
    if (domain != 0 && tbl_macs.get(row, col::macs::domain).to_int() != domain)
        return accounts;
    if (!include_all && !pnp_stand_in.open_windows.count(mac.to_upper()))
        return accounts;
    const str users = tbl_macs.get(row, col::macs::user);
    for (int i = 0;; i++) {
        const str word = users.word(i, str(" "));
        if (word.is_empty())
            break;
        const int account = word.to_int();
        if (account != 0 && is_extension(account))
            accounts.push_back(account);
    }
    std::sort(accounts.begin(), accounts.end(),
              [](int a, int b) { return get_account_name(a) < get_account_name(b); });
    return accounts;
}

str pnp_load_file(int, int, const std::vector<int>&, const str& template_name, std::map<str, str>& params)
{
    pnp_stand_in.loads++;
    pnp_stand_in.last_params = params;
    if (pnp_stand_in.prefix.is_empty() || !(template_name == pnp_stand_in.template_name))
        return str();
    auto mac = params.find(str("mac"));
    return pnp_stand_in.content.replace_all(str("{mac}"), mac == params.end() ? str() : mac->second);
}

str pnp_extract_mac(const str& text, char separator)
{
    const int step = separator == 0 ? 1 : 0;
    const int span = separator == 0 ? 12 : 17;
    for (int start = 0; start + span <= text.length(); start++) {
        if (start > 0 && is_hex(text.at(start - 1)))
            continue;
        str mac;
        bool good = true;
        for (int i = 0, at = start; i < 12 && good; i++) {
            good = is_hex(text.at(at));
            mac.append_char(static_cast<char>(text.at(at)));
            at++;
            if (step == 0 && i % 2 == 1 && i < 11) {
                good = good && text.at(at) == static_cast<unsigned char>(separator);
                at++;
            }
        }
        // Exactly 12: the digit after the run must not be another one.
        if (good && !is_hex(text.at(start + span)))
            return mac.to_upper();
    }
    return str();
}

str pnp_expand_template(int, const str& template_name, const str&, const str&, const std::vector<int>&,
                        std::map<str, str>& params, std::vector<std::pair<int, int>>&)
{
    pnp_stand_in.loads++;
    pnp_stand_in.last_params = params;
    if (pnp_stand_in.prefix.is_empty() || !(template_name == pnp_stand_in.template_name))
        return str();
    auto mac = params.find(str("mac"));
    return pnp_stand_in.content.replace_all(str("{mac}"), mac == params.end() ? str() : mac->second);
}

const std::set<str>& tftp_user_agents()
{
    return pnp_stand_in.user_agents;
}

tftp_device identify_tftp_device(const str& file_name, const str&, const ip_address&)
{
    tftp_device d;
    int slash = file_name.rfind(str("/"));
    d.mac = stand_in_mac(slash >= 0 ? file_name.substr_from(slash + 1) : file_name);
    if (!d.mac.is_empty())
        d.template_name = pnp_stand_in.template_name;
    return d;
}

void note_new_mac(const str&, const str&, const ip_address&)
{
}

bool find_new_mac(const str&, str&, str&, str&)
{
    return false;
}
