// The mail of one extension-leg record and the call record of an agent's
// login or logout.
#include "core/format.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/time_text.h"
#include "db/large_table.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "pbx/call/call_records.h"
#include "pbx/locale/locale.h"
#include "pbx/records/leg_records.h"
#include "pbx/locale/timezones.h"
#include "pbx/mail/email_outbox.h"
#include "net/dictionary.h"

namespace {

int64_t whole_seconds(const str& text)
{
    return int64_t(text.field(0, '.').to_unsigned());
}

// A value that reaches a mail header loses its line breaks: a peer chose
// it, and a break would start a header of the peer's making.
str header_safe(const str& text)
{
    str out;
    for (int i = 0; i < text.length(); i++)
        if (text.at(i) != '\r' && text.at(i) != '\n')
            out += text.at(i);
    return out;
}

}  // namespace

void cdr_email(int cdre_row)
{
    const bool exists = tbl_cdre.row_exists(cdre_row);
    auto cell = [&](const str& column) { return exists ? tbl_cdre.get(cdre_row, column) : str(); };
    const str o = cell(col::cdre::o), f = cell(col::cdre::f), t = cell(col::cdre::t), r = cell(col::cdre::r);
    const str u = cell(col::cdre::u), d = cell(col::cdre::d), idle = cell(col::cdre::idle);
    const str s = cell(col::cdre::s), c = cell(col::cdre::c), e = cell(col::cdre::e), p = cell(col::cdre::p);
    const str vq = cell(col::cdre::vq), cmc = cell(col::cdre::cmc), y = cell(col::cdre::y);
    const bool inbound = o == "I";
    const str subject = format("CDR for call with %s", format_arg_str(inbound ? t : f));
    const int domain = d.to_int();
    str body = format("From: %s\r\nTo: %s\r\nDirection: %s\r\nType: %s\r\nDomain: %s\r\nExtension: %s\r\nRedirect: "
                      "%s\r\nLocalTime: %s\r\nStart: %s\r\n",
                      format_arg_str(f), format_arg_str(t), format_arg_cstr(inbound ? "O" : "I"), format_arg_str(y),
                      format_arg_str(get_domain_name(domain)), format_arg_str(get_account_name_addr(u.to_int())),
                      format_arg_str(r), format_arg_str(format_time_digits(whole_seconds(s), get_domain_timezone(domain))),
                      format_arg_str(format_time_digits(whole_seconds(s), str())));
    if (!c.is_empty()) {
        const int64_t talk = whole_seconds(e) - whole_seconds(c);
        body += format("Connect: %s\r\nDurationHHMMSS: %s\r\nDurationSec: %d\r\n",
                       format_arg_str(format_time_digits(whole_seconds(c), str())),
                       format_arg_str(format("%d:%02d:%02d", format_arg_int64(talk / 3600),
                                             format_arg_int(int(talk / 60 % 60)), format_arg_int(int(talk % 60)))),
                       format_arg_int64(talk));
    }
    body += format("End: %s\r\n", format_arg_str(format_time_digits(whole_seconds(e), str())));
    if (!p.is_empty())
        body += format("IPAdr: %s\r\n", format_arg_str(p));
    if (!cmc.is_empty())
        body += format("CMC: %s\r\n", format_arg_str(cmc));
    if (!idle.is_empty())
        body += format("Idle: %s\r\n", format_arg_str(idle));
    std::vector<email_attachment> attachments;
    if (!vq.is_empty())
        attachments.push_back(email_attachment{vq, str("report.txt"), str("text/plain")});
    email_header_list headers;
    set_email_header(str("Content-Type"), str("text/plain"), headers, true);
    set_email_header(str("Subject"), header_safe(subject), headers, true);
    send_email_to_user(u.to_int(), body, headers, attachments);
}

void cdr_write_agent_login(int agent, int acd, const str& reason, bool login)
{
    const int domain = get_account_domain(agent);
    const str language = get_domain_web_language(domain);
    const str zone = get_domain_timezone(domain);
    const time_ms now = time_ms::now();
    const int row = tbl_cdr.new_row(false);
    if (row == 0)
        return;
    const str display = translate_text(str("usr_core_feature_codes"), str(login ? "agent_login" : "agent_logout"),
                                       language);
    str quoted;
    for (int i = 0; i < display.length(); i++) {
        const char ch = display.at(i);
        if (ch == '"' || ch == '\\')
            quoted += '\\';
        if (ch != '\r' && ch != '\n')
            quoted += ch;
    }
    tbl_cdr.set(row, col::cdr::i, str(), false);
    tbl_cdr.set(row, col::cdr::d, str(int64_t(domain), 0), false);
    tbl_cdr.set(row, col::cdr::f, get_account_name_addr(agent), false);
    tbl_cdr.set(row, col::cdr::t, format("\"%s\" <%s>", format_arg_str(quoted), format_arg_str(get_account_uri(acd))),
                false);
    tbl_cdr.set(row, col::cdr::t0, format_seconds_ms(now), false);
    tbl_cdr.set(row, col::cdr::y, format_date_yyyymmdd(int64_t(now.value / 1000), zone), false);
    tbl_cdr.set(row, col::cdr::t2, format_seconds_ms(now), false);
    tbl_cdr.set(row, col::cdr::w, format("%s %s", format_arg_str(reason), format_arg_cstr(login ? "true" : "false")),
                true);
    cdr_send_targets(domain, row);
    hooks::script_cdr(domain, row);
}
