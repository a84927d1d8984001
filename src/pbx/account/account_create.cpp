#include "pbx/account/account_create.h"

#include <set>
#include <utility>

#include "core/log.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/account/accounts.h"
#include "pbx/directory/adrbook_cache.h"
#include "pbx/domain/domains.h"
#include "pbx/leg/leg_helpers.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "net/connection/web_sessions.h"

namespace {

const char* const user_types[] = {
    "extensions", "attendants", "callingcards", "hunts", "hoots",       "srvflags",
    "ivrnodes",   "alerts",     "colines",      "acds",  "conferences", "orbits",
};

// Control bytes would end up raw in log lines; keep the logged name on one
// line.
str printable_name(const str& name)
{
    str out;
    const int n = name.length();
    for (int i = 0; i < n; i++) {
        const unsigned char c = name.at(i);
        out += (c < 0x20 || c == 0x7f) ? '?' : char(c);
    }
    return out;
}

struct name_pair {
    str stored;
    str given;
};

int holder_of(int domain, const str& stored, bool local_plus)
{
    int row = (stored.at(0) == '+' && !local_plus)
                  ? tbl_user_alias.find_first(col::user_alias::name, stored)
                  : tbl_user_alias.find_first_2col(col::user_alias::domain, decimal_key(domain), col::user_alias::name,
                                                   stored);
    return row ? tbl_user_alias.get(row, col::user_alias::user).to_int() : 0;
}

// Refusals happen before anything is written; "" when every name may go,
// else the error key, with the reason in why.
str check_names(int domain, int account, const std::vector<name_pair>& pairs, bool admin, bool local_plus,
                str& why)
{
    for (const name_pair& p : pairs) {
        if (has_unsafe_name_byte(p.stored)) {
            PBX_LOG_DOMAIN(fac_config, 5, domain, "Create user: Invalid username %s",
                           format_arg_str(printable_name(p.given)));
            why = format("the name %j holds a control byte or one of \" ' < > @ ;",
                         format_arg_str(printable_name(p.given)));
            return str("invalid_username");
        }
        if (!is_valid_account_name(p.stored))
            PBX_LOG_DOMAIN(fac_config, 5, domain, "Create user: Invalid username %s", format_arg_str(p.given));
        const int holder = holder_of(domain, p.stored, local_plus);
        if (holder != 0 && !(account != 0 && account == holder)) {
            PBX_LOG_DOMAIN(fac_config, 5, domain, "Create user: The name %s is already in use",
                           format_arg_str(p.given));
            why = format("the name %j is already in use", format_arg_str(printable_name(p.given)));
            return str("user_exists");
        }
        const bool already_own = account != 0 && account == holder;
        if (p.stored.at(0) == '+' && !admin && !already_own && ctrl_registry_cell(setting::ani_dom_admin) != "true") {
            PBX_LOG_DOMAIN(fac_config, 5, domain, "No permission to setup %s", format_arg_str(p.given));
            why = format("no permission to set up the number %j (setting ani_dom_admin)",
                         format_arg_str(printable_name(p.given)));
            return str("user_exists");
        }
    }
    return str();
}

int score_of(const str& password, const char* chars)
{
    return password_class_score(password, str(chars));
}

}  // namespace

bool is_valid_user_type(const str& type)
{
    for (const char* t : user_types)
        if (type == t)
            return true;
    return false;
}

bool is_valid_account_name(const str& name)
{
    const int n = name.length();
    if (n == 0)
        return false;
    if (n > 1 && name.at(0) == '+')
        return name.substr_from(1).is_digits();
    for (int i = 0; i < n; i++) {
        const unsigned char c = name.at(i);
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '+' || c == '-' ||
                        c == '.';
        if (!ok)
            return false;
    }
    return true;
}

bool has_unsafe_name_byte(const str& name)
{
    const int n = name.length();
    for (int i = 0; i < n; i++) {
        const unsigned char c = name.at(i);
        if (c < 0x20 || c == 0x7f || c == '"' || c == '\'' || c == '<' || c == '>' || c == '@' || c == ';')
            return true;
    }
    return false;
}

str create_user(int domain, int account, const std::vector<str>& names, const str& type, bool admin,
                bool local_plus, str* reason)
{
    str unused;
    str& why = reason != nullptr ? *reason : unused;
    if (!is_valid_user_type(type)) {
        why = format("%j is no account type", format_arg_str(printable_name(type)));
        return str("invalid_user_type");
    }
    std::vector<name_pair> pairs;
    for (const str& given : names) {
        // Lower case after normalising: numbers are unaffected, and names are
        // found by find_account, which lower-cases what it looks for.
        str stored = normalize_dialed_number(domain, given).to_lower();
        if (!stored.is_empty())
            pairs.push_back({stored, given});
    }
    if (pairs.empty()) {
        PBX_LOG_DOMAIN(fac_config, 5, domain, "No username provided");
        why = str("no name is given");
        return str("no_username");
    }
    str refused = check_names(domain, account, pairs, admin, local_plus, why);
    if (!refused.is_empty())
        return refused;

    // The trunks follow the domain's "+" numbers: they are set up again when
    // the names given or taken here change that set. Only these names can,
    // so the domain's other aliases (thousands in a large one) are not
    // walked for each new account.
    std::set<str> plus_new, plus_gone;
    for (const name_pair& p : pairs)
        if (p.stored.at(0) == '+' &&
            tbl_user_alias.find_first_2col(col::user_alias::name, p.stored, col::user_alias::domain,
                                           decimal_key(domain)) == 0)
            plus_new.insert(p.stored);
    if (account != 0) {
        for (int row : tbl_user_alias.find_all(col::user_alias::user, decimal_key(account))) {
            const str name = tbl_user_alias.get(row, col::user_alias::name);
            if (name.at(0) == '+' && tbl_user_alias.get(row, col::user_alias::domain).to_int() == domain)
                plus_gone.insert(name);
            PBX_LOG_DOMAIN(fac_config, 5, domain, "Deleting existing alias %d of user %d", format_arg_int(row),
                           format_arg_int(account));
            tbl_user_alias.delete_row(row);
        }
    } else {
        account = tbl_users.new_row(false);
        PBX_LOG_DOMAIN(fac_config, 5, domain, "Creating new user with id %d", format_arg_int(account));
    }

    namespace a = col::user_alias;
    bool first = true;
    for (const name_pair& p : pairs) {
        const int row = tbl_user_alias.new_row(false);
        PBX_LOG_DOMAIN(fac_config, 3, domain, "Add user alias with id %d", format_arg_int(row));
        if (first) {
            PBX_LOG_DOMAIN(fac_config, 5, domain, "Set type %s for user id %d", format_arg_str(type),
                           format_arg_int(account));
            tbl_users.set(account, col::users::type, type, save::later);
            tbl_users.set(account, col::users::alias, str(row, 0), save::later);
            tbl_users.set(account, col::users::domain, str(domain, 0), save::now);
            first = false;
        }
        const bool did = p.stored.at(0) == '+' || p.stored.length() > 5;
        tbl_user_alias.set(row, a::user, str(account, 0), save::later);
        tbl_user_alias.set(row, a::domain, str(domain, 0), save::later);
        tbl_user_alias.set(row, a::name, p.stored, save::later);
        tbl_user_alias.set(row, a::type, str(did ? "did" : "acc"), save::later);
        tbl_user_alias.set(row, a::display, p.given, save::now);
    }

    bool plus_changed = !plus_new.empty();
    for (const str& name : plus_gone)
        plus_changed = plus_changed || tbl_user_alias.find_first_2col(col::user_alias::name, name,
                                                                      col::user_alias::domain, decimal_key(domain)) == 0;
    if (plus_changed)
        apply_domain_trunk_settings(domain);
    // Every address book of the domain lists its extensions, found by
    // their names.
    if (type == "extensions")
        invalidate_domain_adrbook_cache(domain);
    return str(account, 0);
}

int create_user_for_session(web_session& session, const std::vector<str>& names, const str& type)
{
    const int account = session.value(str("id")).to_int();
    const int domain = session.value(str("domain")).to_int();
    // A tenant's session renames only its own domain's accounts.
    if (account != 0 && !is_admin_level(session) && get_account_domain(account) != domain) {
        PBX_LOG_DOMAIN(fac_config, 5, domain, "No permission to setup %s", format_arg_str(get_account_name(account)));
        session.value(str("no_permission")) = str("true");
        session.value(str("refusal")) = str("no permission to rename an account of another domain");
        return 0;
    }
    str why;
    str result = create_user(domain, account, names, type, is_admin_level(session), false, &why);
    if (result.is_integer()) {
        const int id = result.to_int();
        session.value(str("user_created")) = str("true");
        session.value(str("user_primary")) = get_account_name(id);
        return id;
    }
    session.value(result) = str("true");
    session.value(str("refusal")) = why;
    return 0;
}

int password_class_score(const str& password, const str& class_chars)
{
    int score = 0;
    const int n = password.length();
    for (int i = 0; i < n; i++) {
        const int c = password.at(i);
        const bool step = i > 0 && (c - int(password.at(i - 1)) <= 1 && int(password.at(i - 1)) - c <= 1);
        if (!step && class_chars.contains_char(char(c)))
            score += class_chars.length();
    }
    return score;
}

bool check_password_strength(const str& password)
{
    const str policy = ctrl_read_registry(setting::password_policy);
    int needed;
    if (policy == "medium")
        needed = 120;
    else if (policy == "high")
        needed = 200;
    else
        return true;
    const int score = score_of(password, "0123456789") + score_of(password, "ABCDEFGHIJKLMNOPQRSTUVWXYZ") +
                      score_of(password, "abcdefghijklmnopqrstuvwxyz") +
                      score_of(password, ";:-_=+\\|/?^&!.@#*()%~<$>{}[]");
    return score >= needed;
}

bool check_pin_strength(const str& pin)
{
    const str policy = ctrl_read_registry(setting::password_policy);
    int needed;
    if (policy == "medium")
        needed = 4;
    else if (policy == "high")
        needed = 6;
    else
        return true;
    int points = 0;
    const int n = pin.length();
    for (int i = 1; i < n; i++) {
        const int distance = int(pin.at(i)) - int(pin.at(i - 1));
        if (distance > 1 || distance < -1)
            points += 2;
        else if (distance != 0)
            points += 1;
    }
    return n >= needed && points >= needed;
}

void fill_extension_bob(int extension_row, bool save_now)
{
    const save mode = save_now ? save::now : save::later;
    if (!tbl_extensions.row_exists(extension_row) || !tbl_extensions.cell(extension_row, col::extensions::bob).is_empty())
        return;
    if (tbl_extensions.cell(extension_row, col::extensions::cfb).to_lower().equals("busy")) {
        tbl_extensions.set(extension_row, col::extensions::bob, str("true"), save::later);
        tbl_extensions.set(extension_row, col::extensions::cfb, str(), mode);
    } else {
        tbl_extensions.set(extension_row, col::extensions::bob, str("false"), mode);
    }
}
