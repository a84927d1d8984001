#include "pbx/trunk/trunk_text.h"

#include "core/format.h"
#include "core/log.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/trunk/trunk_admin.h"
#include "pbx/trunk/trunk_colines.h"
#include "net/connection/web_sessions.h"

namespace {

namespace c = col::trunks;

const char* const masked_password = "********";

enum class line_kind { column, password, colines };

// The lines of the text in their order. import_key is the key the import
// reads the line under where that is not the exported key: the name and
// behind_nat are exported for reading only.
struct text_line {
    const char* key;
    const str* column;
    line_kind kind;
    const char* import_key;
};

const text_line text_lines[] = {
    {"Name", &c::name, line_kind::column, "tname"},
    {"Type", &c::type, line_kind::column, nullptr},
    {"RegPass", &c::reg_pass, line_kind::password, nullptr},
    {"Direction", &c::dir, line_kind::column, nullptr},
    {"Disabled", &c::dis, line_kind::column, nullptr},
    {"Global", &c::global, line_kind::column, nullptr},
    {"Display", &c::reg_display, line_kind::column, nullptr},
    {"Code", &c::code, line_kind::column, nullptr},
    {"RegularAniRules", &c::ani_regular, line_kind::column, nullptr},
    {"EmergencyAniRules", &c::ani_emergency, line_kind::column, nullptr},
    {"RegAccount", &c::reg_account, line_kind::column, nullptr},
    {"RegRegistrar", &c::reg_registrar, line_kind::column, nullptr},
    {"WrtcDestName", &c::wrtc_dest_name, line_kind::column, nullptr},
    {"WrtcDestNumber", &c::wrtc_dest_number, line_kind::column, nullptr},
    {"RegKeep", &c::reg_keep, line_kind::column, nullptr},
    {"RegUser", &c::reg_user, line_kind::column, nullptr},
    {"Icid", &c::icid, line_kind::column, nullptr},
    {"Require", &c::require, line_kind::column, nullptr},
    {"OtherHeaders", &c::other_headers, line_kind::column, nullptr},
    {"OutboundProxy", &c::outbound_proxy, line_kind::column, nullptr},
    {"Ani", &c::remote_party, line_kind::column, nullptr},
    {"DialExtension", &c::dial_extension, line_kind::column, nullptr},
    {"Prefix", &c::prefix, line_kind::column, nullptr},
    {"Trusted", &c::trusted, line_kind::column, nullptr},
    {"AcceptRedirect", &c::redirect, line_kind::column, nullptr},
    {"RfcRtp", &c::rfcrtp, line_kind::column, nullptr},
    {"BehindNat", &c::behind_nat, line_kind::column, "behind_nat"},
    {"RtcpXr", &c::rtcpxr, line_kind::column, nullptr},
    {"Analog", &c::analog, line_kind::column, nullptr},
    {"RtpBegin", &c::rtp_begin, line_kind::column, nullptr},
    {"RtpEnd", &c::rtp_end, line_kind::column, nullptr},
    {"SipPort", &c::sip_port, line_kind::column, nullptr},
    {"Prack", &c::prack, line_kind::column, nullptr},
    {"SdpReq", &c::sdpreq, line_kind::column, nullptr},
    {"Ice", &c::ice, line_kind::column, nullptr},
    {"SendEmail", &c::send_email, line_kind::column, nullptr},
    {"UseUuid", &c::use_uuid, line_kind::column, nullptr},
    {"PidfLo", &c::pidflo, line_kind::column, nullptr},
    {"ReregisterDns", &c::reregister_dns, line_kind::column, nullptr},
    {"UseHistory", &c::use_history, line_kind::column, nullptr},
    {"Ring180", &c::ring180, line_kind::column, nullptr},
    {"T38Enabled", &c::t38_enabled, line_kind::column, nullptr},
    {"EarlyMedia", &c::earlymedia, line_kind::column, nullptr},
    {"Failover", &c::failover, line_kind::column, nullptr},
    {"HeaderRequestUri", &c::hru, line_kind::column, nullptr},
    {"HeaderFrom", &c::hf, line_kind::column, nullptr},
    {"HeaderTo", &c::ht, line_kind::column, nullptr},
    {"HeaderPai", &c::hpai, line_kind::column, nullptr},
    {"HeaderPpi", &c::hppi, line_kind::column, nullptr},
    {"HeaderRpi", &c::hrpi, line_kind::column, nullptr},
    {"HeaderPrivacy", &c::hpr, line_kind::column, nullptr},
    {"HeaderRpiCharging", &c::hcv, line_kind::column, nullptr},
    {"BlockCidPrefix", &c::bcp, line_kind::column, nullptr},
    {"Glob", &c::glob, line_kind::column, nullptr},
    {"CountryCode", &c::country_code, line_kind::column, nullptr},
    {"AreaCode", &c::area_code, line_kind::column, nullptr},
    {"RequestTimeout", &c::request_timeout, line_kind::column, nullptr},
    {"Codecs", &c::codecs, line_kind::column, nullptr},
    {"CodecLock", &c::codec_lock, line_kind::column, nullptr},
    {"CodecCount", &c::codec_count, line_kind::column, nullptr},
    {"Spam", &c::spam, line_kind::column, nullptr},
    {"Stir", &c::stir, line_kind::column, nullptr},
    {"DtmfMode", &c::dtmf_mode, line_kind::column, nullptr},
    {"Expires", &c::expires, line_kind::column, nullptr},
    {"Fraction", &c::fraction, line_kind::column, nullptr},
    {"Minimum", &c::minimum, line_kind::column, nullptr},
    {"FromUser", &c::from_user, line_kind::column, nullptr},
    {"FromSource", &c::from_source, line_kind::column, nullptr},
    {"Tel", &c::tel, line_kind::column, nullptr},
    {"TranscodeDtmf", &c::dtmf, line_kind::column, nullptr},
    {"UseSdes", &c::use_sdes, line_kind::column, nullptr},
    {"AssociatedAddresses", &c::aadr, line_kind::column, nullptr},
    {"InterOffice", &c::interoffice, line_kind::column, nullptr},
    {"DialPlan", &c::dialplan, line_kind::column, nullptr},
    {"UseEpid", &c::use_epid, line_kind::column, nullptr},
    {"CidUpdate", &c::cid_update, line_kind::column, nullptr},
    {"Ignore18xSDP", &c::ignore_18x_sdp, line_kind::column, nullptr},
    {"UserHdr", &c::user_defined_hdr, line_kind::column, nullptr},
    {"Diversion", &c::hd, line_kind::column, nullptr},
    {"CoBusy", &c::cobusy, line_kind::column, nullptr},
    {"CoDest", &c::codest, line_kind::column, nullptr},
    {"Colines", nullptr, line_kind::colines, nullptr},
};

const text_line* find_line(const str& key)
{
    for (const text_line& line : text_lines)
        if (key.equals_nocase(line.import_key ? line.import_key : line.key))
            return &line;
    return nullptr;
}

// A name from the text passes the same checks as one from the form: only
// the name bytes, not empty, and no other trunk of the domain has it.
bool acceptable_name(int trunk, const str& name)
{
    if (name.is_empty())
        return false;
    for (int i = 0; i < name.length(); i++)
        if (!is_trunk_name_char(name.at(i)))
            return false;
    const int holder = tbl_trunks.find_first_2col(c::domain, tbl_trunks.get(trunk, c::domain), c::name, name);
    return holder == 0 || holder == trunk;
}

}  // namespace

str escape_trunk_value(const str& value)
{
    str out;
    const int n = value.length();
    out.reserve(n);
    for (int i = 0; i < n; i++) {
        const unsigned char ch = value.at(i);
        switch (ch) {
        case '\\':
            out.append_cstr("\\\\");
            break;
        case '\r':
            out.append_cstr("\\r");
            break;
        case '\n':
            out.append_cstr("\\n");
            break;
        default:
            out.append_char(char(ch));
            break;
        }
    }
    return out;
}

str unescape_trunk_value(const str& text)
{
    str out;
    const int n = text.length();
    out.reserve(n);
    for (int i = 0; i < n; i++) {
        const unsigned char ch = text.at(i);
        const unsigned char next = i + 1 < n ? text.at(i + 1) : 0;
        // Anything else after a backslash was typed by hand: kept as it is.
        if (ch == '\\' && (next == '\\' || next == 'r' || next == 'n')) {
            out.append_char(next == 'r' ? '\r' : next == 'n' ? '\n' : '\\');
            i++;
        } else {
            out.append_char(char(ch));
        }
    }
    return out;
}

bool split_trunk_line(const str& line, str& key, str& value)
{
    int start = 0;
    while (start < line.length() && line.at(start) == ':')
        start++;
    const str rest = line.substr_from(start);
    const int colon = rest.find_char(':');
    key = (colon < 0 ? rest : rest.left(colon)).trim(whitespace_str).to_lower();
    value = colon < 0 ? str() : rest.substr_from(colon + 1).trim(whitespace_str);
    return !key.is_empty() && key.at(0) != '#';
}

str export_trunk_text(const web_session& session, int trunk)
{
    if (trunk <= 0 || !tbl_trunks.row_exists(trunk) || !may_access_trunk(session, trunk))
        return str();
    const int domain = tbl_trunks.get(trunk, c::domain).to_int();
    str out = format("# Trunk %d in domain %s", format_arg_int(trunk), format_arg_str(get_domain_name(domain)));
    out.append(crlf_str);
    for (const text_line& line : text_lines) {
        out.append_cstr(line.key);
        out.append_cstr(": ");
        switch (line.kind) {
        case line_kind::column:
            out.append(escape_trunk_value(tbl_trunks.get(trunk, *line.column)));
            break;
        case line_kind::password:
            out.append_cstr(masked_password);
            break;
        case line_kind::colines: {
            str lines;
            coline_list(trunk, lines);
            out.append(escape_trunk_value(lines));
            break;
        }
        default:
            PBX_LOG(fac_general, 0, "Trunk text: unknown line kind %d", format_arg_int(int(line.kind)));
            break;
        }
        out.append(crlf_str);
    }
    return out;
}

void write_trunk_settings(int trunk, const str& text, web_session& session)
{
    if (trunk <= 0 || !tbl_trunks.row_exists(trunk))
        return;
    if (!may_access_trunk(session, trunk)) {
        PBX_LOG_DOMAIN(fac_trunk, 5, session.value(str("domain")).to_int(), "No permission to change trunk %d",
                       format_arg_int(trunk));
        session.value(str("no_permission")) = str("true");
        return;
    }
    bool have_colines = false;
    str colines;
    int pos = 0;
    const int n = text.length();
    while (pos < n) {
        int end = pos;
        while (end < n && text.at(end) != '\n')
            end++;
        int stop = end;
        if (stop > pos && text.at(stop - 1) == '\r')
            stop--;
        const str line = text.substr(pos, stop - pos);
        pos = end + 1;
        str key, value;
        if (!split_trunk_line(line, key, value))
            continue;
        const text_line* found = find_line(key);
        if (found == nullptr)
            continue;
        switch (found->kind) {
        case line_kind::column:
            // Offered to every domain, a trunk carries other tenants' calls.
            if (found->column == &c::global && !is_admin_level(session) &&
                !unescape_trunk_value(value).equals(tbl_trunks.get(trunk, c::global))) {
                PBX_LOG_DOMAIN(fac_trunk, 5, session.value(str("domain")).to_int(),
                               "Trunk %d: only a system administrator makes a trunk global", format_arg_int(trunk));
                break;
            }
            if (found->column == &c::name && !acceptable_name(trunk, value)) {
                PBX_LOG(fac_trunk, 5, "Trunk %d: name %s refused", format_arg_int(trunk),
                        format_arg_str(escape_trunk_value(value)));
                break;
            }
            tbl_trunks.set(trunk, *found->column, unescape_trunk_value(value), save::later);
            break;
        case line_kind::password:
            if (value != masked_password)
                tbl_trunks.set(trunk, *found->column, unescape_trunk_value(value), save::later);
            break;
        case line_kind::colines:
            have_colines = true;
            colines = unescape_trunk_value(value);
            break;
        default:
            PBX_LOG(fac_general, 0, "Trunk text: unknown line kind %d", format_arg_int(int(found->kind)));
            break;
        }
    }
    // One write: the server half gets the trunk once, with every change.
    // An unchanged row is not rewritten, but the setup is still sent.
    tbl_trunks.save_row(trunk, true);
    if (have_colines)
        set_trunk_co_lines(trunk, colines, session);
}
