#include "pbx/trunk/trunk_admin.h"

#include <cstdint>

#include "core/log.h"
#include "core/text_util.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_delete.h"
#include "pbx/account/account_names.h"
#include "pbx/number/dial_plan_form.h"
#include "pbx/number/number_formats.h"
#include "pbx/trunk/trunk_colines.h"
#include "pbx/trunk/trunk_create.h"
#include "net/connection/web_sessions.h"

namespace {

namespace c = col::trunks;

enum column_flags : uint8_t {
    shown = 1,       // copied into the session by load_trunk_form_values
    first_word = 2,  // the SOAP API stores only the first word
    not_soap = 4,    // the SOAP API leaves it alone
};

// The columns the forms control, in schema order. The name is handled on
// its own (it is trimmed and checked), and so are the columns that only the
// system writes: domain, uuid, the registration state, info_agent,
// contact_hdr and teams.
struct form_column {
    const str* column;
    const char* form_key;     // web form key, where it is not the column name
    const char* session_key;  // session value key, where it is not the column name
    uint8_t flags;
};

const form_column form_columns[] = {
    {&c::type, nullptr, nullptr, shown},
    {&c::code, nullptr, nullptr, shown},
    {&c::dir, nullptr, nullptr, shown},
    {&c::dis, nullptr, nullptr, shown},
    {&c::global, "reg_global", "reg_global", shown},
    {&c::reg_display, nullptr, nullptr, shown},
    {&c::reg_account, nullptr, nullptr, shown | first_word},
    {&c::reg_registrar, nullptr, nullptr, shown | first_word},
    {&c::wrtc_dest_name, nullptr, nullptr, shown | first_word},
    {&c::wrtc_dest_number, nullptr, nullptr, shown | first_word},
    {&c::reg_keep, nullptr, nullptr, shown | first_word},
    {&c::reg_user, nullptr, nullptr, shown | first_word},
    {&c::reg_pass, nullptr, nullptr, 0},
    {&c::require, nullptr, nullptr, shown},
    {&c::other_headers, nullptr, nullptr, shown},
    {&c::icid, nullptr, nullptr, shown | first_word},
    {&c::bcp, nullptr, nullptr, shown},
    {&c::outbound_proxy, nullptr, nullptr, shown | first_word},
    {&c::remote_party, nullptr, nullptr, shown},
    {&c::dial_extension, nullptr, nullptr, shown},
    {&c::trusted, nullptr, nullptr, shown},
    {&c::redirect, nullptr, nullptr, shown},
    {&c::rfcrtp, nullptr, nullptr, shown},
    {&c::behind_nat, nullptr, nullptr, shown},
    {&c::rtcpxr, nullptr, nullptr, shown},
    {&c::use_sdes, nullptr, nullptr, shown},
    {&c::use_uuid, nullptr, nullptr, shown},
    {&c::pidflo, nullptr, nullptr, shown},
    {&c::reregister_dns, nullptr, nullptr, shown},
    {&c::use_history, nullptr, nullptr, shown},
    {&c::ring180, nullptr, nullptr, shown},
    {&c::t38_enabled, nullptr, nullptr, shown},
    {&c::earlymedia, nullptr, nullptr, shown},
    {&c::failover, nullptr, nullptr, shown},
    {&c::glob, nullptr, nullptr, shown},
    {&c::country_code, nullptr, nullptr, shown},
    {&c::area_code, nullptr, nullptr, shown},
    {&c::request_timeout, nullptr, nullptr, shown},
    {&c::codecs, nullptr, nullptr, shown},
    {&c::codec_lock, nullptr, nullptr, shown},
    {&c::codec_count, nullptr, nullptr, shown},
    {&c::pcap, nullptr, nullptr, shown},
    {&c::spam, nullptr, nullptr, shown},
    {&c::stir, nullptr, nullptr, shown},
    {&c::expires, nullptr, nullptr, shown},
    {&c::fraction, nullptr, nullptr, shown},
    {&c::minimum, nullptr, nullptr, shown},
    {&c::send_email, nullptr, nullptr, shown},
    {&c::from_user, nullptr, nullptr, shown},
    {&c::from_source, nullptr, nullptr, shown},
    {&c::tel, nullptr, nullptr, shown},
    {&c::analog, nullptr, nullptr, shown},
    {&c::rtp_begin, nullptr, nullptr, shown},
    {&c::rtp_end, nullptr, nullptr, shown},
    {&c::sip_port, nullptr, nullptr, shown},
    {&c::prack, nullptr, nullptr, shown},
    {&c::sdpreq, nullptr, nullptr, shown},
    {&c::ice, nullptr, nullptr, shown},
    {&c::use_epid, nullptr, nullptr, shown | not_soap},
    {&c::dtmf, nullptr, nullptr, shown},
    {&c::aadr, nullptr, nullptr, shown},
    {&c::interoffice, nullptr, nullptr, shown},
    {&c::dialplan, nullptr, nullptr, shown},
    {&c::dtmf_mode, nullptr, nullptr, shown},
    {&c::hru, nullptr, nullptr, shown},
    {&c::hf, nullptr, nullptr, shown},
    {&c::ht, nullptr, nullptr, shown},
    {&c::hpai, nullptr, nullptr, shown},
    {&c::hppi, nullptr, nullptr, shown},
    {&c::hrpi, nullptr, nullptr, shown},
    {&c::hpr, nullptr, nullptr, shown},
    {&c::hcv, nullptr, nullptr, shown},
    {&c::ignore_18x_sdp, nullptr, nullptr, shown},
    {&c::cid_update, nullptr, nullptr, shown},
    {&c::user_defined_hdr, nullptr, nullptr, shown},
    {&c::hd, nullptr, nullptr, shown},
    {&c::cobusy, nullptr, nullptr, shown},
    {&c::codest, nullptr, nullptr, shown},
    {&c::prefix, nullptr, nullptr, shown},
    {&c::ani_regular, "regular_ani_rules", nullptr, shown},
    {&c::ani_emergency, "emergency_ani_rules", nullptr, shown},
};

// A form value without adding the key to the form.
str lookup(const std::map<str, str>& values, const char* key)
{
    const auto found = values.find(str(key));
    return found == values.end() ? str() : found->second;
}

str key_of(const form_column& f, const char* key)
{
    return key ? str(key) : *f.column;
}

// The text up to the first blank, CR or LF, leading blanks skipped.
str first_word_of(const str& value)
{
    const str rest = value.trim_left(str(" "));
    int end = 0;
    while (end < rest.length() && rest.at(end) != ' ' && rest.at(end) != '\r' && rest.at(end) != '\n')
        end++;
    return rest.left(end);
}

// The trimmed name when every byte may stand in a trunk name, else the
// name is rejected: "dom_name" is set and the name kept under result_key.
bool check_name(web_session& session, const str& given, const char* result_key, str& name)
{
    session.values.erase(str("dom_exists"));
    session.values.erase(str("dom_name"));
    name = given.trim(whitespace_str);
    bool valid = !name.is_empty();
    for (int i = 0; valid && i < name.length(); i++)
        valid = is_trunk_name_char(name.at(i));
    if (valid)
        return true;
    session.value(str("dom_name")) = str("true");
    session.value(str(result_key)) = name;
    return false;
}

// The session may change the trunk it named; refusals are logged and
// reported through "no_permission". A number that names no trunk is
// refused too: writing to it would make a row without domain or uuid.
bool check_access(web_session& session, int trunk, bool must_exist)
{
    if (must_exist && !tbl_trunks.row_exists(trunk)) {
        PBX_LOG_DOMAIN(fac_trunk, 5, session.value(str("domain")).to_int(), "Trunk %d does not exist",
                       format_arg_int(trunk));
        return false;
    }
    if (may_access_trunk(session, trunk))
        return true;
    const int domain = session.value(str("domain")).to_int();
    PBX_LOG_DOMAIN(fac_trunk, 5, domain, "No permission to change trunk %d", format_arg_int(trunk));
    session.value(str("no_permission")) = str("true");
    return false;
}

// Another trunk of the domain with this name; 0 when there is none. Names
// compare byte for byte, so names that differ in case are different.
int conflicting_trunk(const str& domain, const str& name, int own)
{
    const int found = tbl_trunks.find_first_2col(c::domain, domain, c::name, name);
    return found == own ? 0 : found;
}

}  // namespace

bool is_trunk_name_char(unsigned char ch)
{
    return is_dial_plan_name_char(ch);
}

bool may_access_trunk(const web_session& session, int trunk)
{
    if (is_admin_level(session))
        return true;
    if (trunk <= 0 || !tbl_trunks.row_exists(trunk))
        return false;
    const auto domain = session.values.find(str("domain"));
    if (domain == session.values.end() || domain->second.is_empty())
        return false;
    return tbl_trunks.get(trunk, c::domain) == domain->second;
}

void add_trunk(web_session& session, std::map<str, str>& form)
{
    str name;
    if (!check_name(session, lookup(form, "name"), "tname", name))
        return;
    const str requested = lookup(form, "trunk");
    int trunk = 0;
    str domain = session.value(str("domain"));
    if (!requested.is_empty()) {
        trunk = requested.to_int();
        if (trunk <= 0)
            return;
        if (!check_access(session, trunk, true))
            return;
        // An administrator may change another domain's trunk; its name must
        // then be unique in that domain, where the trunk stays.
        domain = tbl_trunks.get(trunk, c::domain);
    }
    if (conflicting_trunk(domain, name, trunk) != 0) {
        session.value(str("dom_exists")) = str("true");
        session.value(str("name")) = name;
        PBX_LOG_DOMAIN(fac_trunk, 7, domain.to_int(), "Trunk %s in domain %s already exists", format_arg_str(name),
                       format_arg_str(get_domain_name(domain.to_int())));
        return;
    }
    if (trunk == 0) {
        // The row stays in memory until it is written whole below, so the
        // server half hears of the trunk once, complete.
        trunk = tbl_trunks.new_row(false);
        if (trunk == 0)
            return;
        create_default_dial_plan(domain.to_int(), trunk);
        PBX_LOG_DOMAIN(fac_trunk, 7, domain.to_int(), "Adding new trunk %s (id=%d, type=%s) in domain %s",
                       format_arg_str(name), format_arg_int(trunk), format_arg_str(lookup(form, "type")),
                       format_arg_str(get_domain_name(domain.to_int())));
        form[str("trunk")] = str(trunk, 0);
        tbl_trunks.set(trunk, c::uuid, make_uuid_urn(), save::later);
        tbl_trunks.set(trunk, c::domain, domain, save::later);
    }
    tbl_trunks.set(trunk, c::name, name, save::later);
    set_trunk_column_from_args(trunk, c::type, form, c::type, str());
    for (const form_column& f : form_columns) {
        // A trunk offered to every domain carries other tenants' calls:
        // only an administrator of the system makes one so.
        if (f.column == &c::global && !is_admin_level(session)) {
            const auto asked = form.find(key_of(f, f.form_key));
            if (asked != form.end() && asked->second.equals("true") && !tbl_trunks.get(trunk, c::global).equals("true"))
                PBX_LOG_DOMAIN(fac_trunk, 5, domain.to_int(), "Trunk %s: only a system administrator makes a trunk global",
                               format_arg_str(name));
            continue;
        }
        str fallback;
        if (f.column == &c::hru || f.column == &c::ht)
            fallback = str("{request-uri}");
        else if (f.column == &c::hf)
            fallback = str("{trunk}");
        set_trunk_column_from_args(trunk, *f.column, form, key_of(f, f.form_key), fallback);
    }
    tbl_trunks.save_row(trunk, true);
    session.values.erase(str("name"));
}

int update_trunk_from_args(web_session& session, std::map<str, str>& args)
{
    str name;
    if (!check_name(session, lookup(args, "name"), "name", name))
        return 0;
    const str requested = lookup(args, "trunk");
    int trunk = 0;
    str domain = session.value(str("domain"));
    if (!requested.is_empty()) {
        trunk = requested.to_int();
        if (trunk <= 0)
            return 0;
        if (!check_access(session, trunk, true))
            return 0;
        // A trunk never moves into another domain, not even when an
        // administrator's session of another domain changes it.
        domain = tbl_trunks.get(trunk, c::domain);
    }
    if (conflicting_trunk(domain, name, trunk) != 0) {
        session.value(str("dom_exists")) = str("true");
        session.value(str("name")) = name;
        return 0;
    }
    if (trunk == 0) {
        trunk = tbl_trunks.new_row(false);
        if (trunk == 0)
            return 0;
        create_default_dial_plan(domain.to_int(), trunk);
        args[str("trunk")] = str(trunk, 0);
        tbl_trunks.set(trunk, c::uuid, make_uuid_urn(), save::later);
    }
    tbl_trunks.set(trunk, c::name, name, save::later);
    tbl_trunks.set(trunk, c::domain, domain, save::later);
    for (const form_column& f : form_columns) {
        if (f.flags & not_soap)
            continue;
        const auto found = args.find(*f.column);
        str value = found == args.end() ? str() : found->second;
        if (f.flags & first_word)
            value = first_word_of(value);
        tbl_trunks.set(trunk, *f.column, value, save::later);
    }
    tbl_trunks.save_row(trunk, true);
    session.values.erase(str("name"));
    return trunk;
}

bool delete_trunk(web_session& session, int trunk)
{
    if (!check_access(session, trunk, false))
        return false;
    remove_trunk(trunk);
    return true;
}

void remove_trunk(int trunk)
{
    const str id(trunk, 0);
    // An empty list only removes lines: no line is made, so no session's
    // rights are asked.
    web_session nobody;
    set_trunk_co_lines(trunk, str(), nobody);
    tbl_dial_plan_entry.delete_where(col::dial_plan_entry::trunk, id);
    // The change callback removes the trunk from the server half.
    tbl_trunks.delete_row(trunk);
    const resultset aliases = tbl_user_alias.find_all(col::user_alias::trunk, id);
    for (int alias : aliases)
        delete_user_alias(alias);
}

int create_domain_trunk(int domain)
{
    const int trunk = tbl_trunks.new_row(false);
    if (trunk == 0)
        return 0;
    str bytes = random_bytes(16);
    tbl_trunks.set(trunk, c::domain, str(domain, 0), save::later);
    tbl_trunks.set(trunk, c::uuid, uuid_from_bytes(bytes), save::later);
    create_default_dial_plan(domain, trunk);
    return trunk;
}

namespace {

bool did_is_free(int domain, const str& number)
{
    namespace ua = col::user_alias;
    if (number.is_empty())
        return false;
    if (number.at(0) == '+')
        return tbl_user_alias.find_first(ua::name, number) == 0;
    return tbl_user_alias.find_first_2col(ua::domain, str(domain, 0), ua::name, number) == 0;
}

}  // namespace

void add_trunk_dids(int domain, int trunk, const std::vector<str>& dids)
{
    namespace ua = col::user_alias;
    for (const str& did : dids) {
        if (!did_is_free(domain, did))
            continue;
        const int row = tbl_user_alias.new_row(false);
        if (row == 0)
            break;
        tbl_user_alias.set(row, ua::domain, str(domain, 0), save::later);
        tbl_user_alias.set(row, ua::name, did, save::later);
        tbl_user_alias.set(row, ua::display, to_global_number(domain, did), save::later);
        tbl_user_alias.set(row, ua::type, str("did"), save::later);
        tbl_user_alias.set(row, ua::trunk, str(trunk, 0), save::later);
        tbl_user_alias.save_row(row, true);
    }
}

int import_trunk_row(const std::map<str, str>& cells)
{
    const int trunk = tbl_trunks.new_row(false);
    if (trunk == 0)
        return 0;
    tbl_trunks.set_row_map(trunk, cells, true);
    // An archive carries no instance id: the copy is a trunk of its own,
    // which registers with an id of its own like every trunk made here.
    str bytes = random_bytes(16);
    tbl_trunks.set(trunk, c::uuid, uuid_from_bytes(bytes), save::later);
    tbl_trunks.save_row(trunk, true);
    return trunk;
}

void load_trunk_form_values(web_session& session, const str& trunk_text)
{
    session.value(str("trunk")) = trunk_text;
    const int trunk = trunk_text.to_int();
    const bool readable = trunk > 0 && tbl_trunks.row_exists(trunk) && may_access_trunk(session, trunk);
    auto cell = [&](const str& column) { return readable ? tbl_trunks.get(trunk, column) : str(); };
    session.value(str("tname")) = cell(c::name);
    for (const form_column& f : form_columns)
        if (f.flags & shown)
            session.value(key_of(f, f.session_key)) = cell(*f.column);
}
