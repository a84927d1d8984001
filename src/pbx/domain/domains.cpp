#include "pbx/domain/domains.h"

#include "core/format.h"
#include "core/hooks.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/accounts.h"
#include "pbx/trunk/trunks.h"
#include "server/domain_replication.h"
#include "system/random_ids.h"

namespace {

// Column and default code, in the order they are written: no code is the
// beginning of another (the three-digit ones are *601 to *608).
const struct {
    const char* column;
    const char* code;
} star_codes[] = {
    {"code_callcell", "*00"}, {"code_c1", "*51"},          {"code_c2", "*52"},
    {"code_c3", "*608"},      {"code_conf", "*53"},        {"code_cm", "*54"},
    {"code_ob", "*55"},       {"code_echo", "*56"},        {"code_roomcleaned", "*57"},
    {"code_play_recs", "*58"}, {"code_connect", "*601"},   {"code_seize", "*602"},
    {"code_unseize", "*603"}, {"code_readvm", "*604"},     {"code_credit", "*61"},
    {"code_wakeup", "*62"},   {"code_trace", "*63"},       {"code_sa", "*59"},
    {"code_agent_login", "*64"}, {"code_agent_logout", "*65"}, {"code_agent_toggle", "*605"},
    {"code_redial", "*66"},   {"code_bcide", "*67"},       {"code_bcidd", "*68"},
    {"code_return", "*69"},   {"code_cfr", "*70"},         {"code_cfae", "*71"},
    {"code_cfad", "*72"},     {"code_cfat", "*607"},       {"code_cfbe", "*73"},
    {"code_cfbd", "*74"},     {"code_cfne", "*75"},        {"code_cfnd", "*76"},
    {"code_transfer", "*77"}, {"code_dnde", "*78"},        {"code_dndd", "*79"},
    {"code_dndt", "*606"},    {"code_cfaa", "*80"},        {"code_barge", "*81"},
    {"code_teach", "*82"},    {"code_listen", "*83"},      {"code_cleanup", "*84"},
    {"code_park", "*85"},     {"code_retrieve", "*86"},    {"code_pickup", "*87"},
    {"code_banoe", "*88"},    {"code_banod", "*89"},       {"code_intercom", "*90"},
    {"code_white", "*91"},    {"code_black", "*92"},       {"code_dnc", "*50"},
    {"code_vme", "*95"},      {"code_vmd", "*96"},         {"code_govm", "*97"},
    {"code_rec", "*98"},      {"code_clrvm", "*99"},       {"record_start", "*93"},
    {"record_end", "*94"},
};

void add_alias_rows(int domain, const std::vector<str>& lowered)
{
    for (const str& name : lowered) {
        int row = tbl_domain_alias.new_row(false);
        tbl_domain_alias.set(row, col::domain_alias::domain, str(domain, 0), save::later);
        tbl_domain_alias.set(row, col::domain_alias::name, name, save::now);
    }
}

std::vector<str> lowered(const std::vector<str>& names)
{
    std::vector<str> out;
    for (const str& name : names)
        out.push_back(name.to_lower());
    return out;
}

}  // namespace

bool is_valid_host_name(const str& text)
{
    if (text.is_empty())
        return false;
    const int n = text.length();
    for (int i = 0; i < n; i++) {
        const unsigned char c = text.at(i);
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            continue;
        if (i == 0)
            return false;
        const unsigned char before = text.at(i - 1);
        if (c == '.' && before != '.')
            continue;
        if (c == '-' && i + 1 < n && text.at(i + 1) != '.' && before != '.')
            continue;
        return false;
    }
    return true;
}

bool alias_free_for_domain(int domain, const str& name)
{
    int row = tbl_domain_alias.find_first(col::domain_alias::name, name);
    return row == 0 || tbl_domain_alias.get(row, col::domain_alias::domain).to_int() == domain;
}

void set_default_star_codes(int domain)
{
    for (const auto& c : star_codes)
        tbl_domains.set(domain, str(c.column), str(c.code), save::later);
    tbl_domains.save_row(domain, false);
}

str create_domain(const std::vector<str>& names)
{
    if (names.empty())
        return str("empty");
    const std::vector<str> lower = lowered(names);
    for (const str& name : lower)
        if (!is_valid_host_name(name))
            return str("name");
    for (const str& name : lower)
        if (find_domain_alias(name) != 0)
            return str("exists");

    const int domain = tbl_domains.new_row(false);
    set_default_star_codes(domain);
    namespace c = col::domains;
    tbl_domains.set(domain, c::prov_user, str("admin"), save::later);
    tbl_domains.set(domain, c::prov_pass, str("a:") + random_token(), save::later);
    tbl_domains.set(domain, c::prov_pin, str("a:") + random_digits(), save::later);
    tbl_domains.set(domain, c::cfn_timeout, str("10"), save::later);
    tbl_domains.set(domain, c::mb_timeout, str("30"), save::later);
    tbl_domains.set(domain, c::mb_pinsize, str("4"), save::later);
    tbl_domains.set(domain, c::mb_prefix, str("8"), save::later);
    tbl_domains.set(domain, c::mb_size, str("20"), save::later);
    tbl_domains.set(domain, c::name, lower.front(), save::later);
    tbl_domains.set(domain, c::orbits, str("*"), save::now);

    add_alias_rows(domain, lower);
    replicate_domains();
    hooks::acme_create(lower);
    return str("ok");
}

str set_domain_aliases(int domain, const std::vector<str>& names)
{
    if (names.empty())
        return str("empty");
    const std::vector<str> lower = lowered(names);
    for (const str& name : lower)
        if (!is_valid_host_name(name) || !alias_free_for_domain(domain, name))
            return str("invalid");
    tbl_domain_alias.delete_where(col::domain_alias::domain, decimal_key(domain));
    add_alias_rows(domain, lower);
    tbl_domains.set(domain, col::domains::name, lower.front(), save::now);
    replicate_domains();
    hooks::acme_refresh_domain(domain);
    return str("ok");
}

void collect_domain_plus_aliases(int domain, std::set<str>& out)
{
    for (int row : tbl_user_alias.find_all(col::user_alias::domain, decimal_key(domain))) {
        str name = tbl_user_alias.get(row, col::user_alias::name);
        if (name.at(0) == '+')
            out.insert(name);
    }
}

bool name_sets_differ(const std::set<str>& a, const std::set<str>& b)
{
    return a != b;
}

void apply_domain_trunk_settings(int domain)
{
    for (int row : tbl_trunks.find_all(col::trunks::domain, decimal_key(domain)))
        apply_trunk_settings(row);
}

str domain_creation_refusal(const str& result)
{
    if (result.equals("empty"))
        return str("\"empty\": no domain name given");
    if (result.equals("name"))
        return str("\"name\": a name is not a valid domain name (letters, digits, \"-\" and \".\")");
    if (result.equals("exists"))
        return str("\"exists\": a name is already a name or alias of a domain");
    return format("%j", format_arg_str(result));
}
