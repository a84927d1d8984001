// Placeholder (SEAMS.md): the notices are logged and kept, not sent.
#include "pbx/call_emails.h"

#include "core/format.h"
#include "core/log.h"

std::vector<str> call_emails_seam;

namespace {

void keep(const str& line)
{
    PBX_LOG(fac_email, 8, "Call notice not sent: %s", format_arg_str(line));
    call_emails_seam.push_back(line);
}

}  // namespace

void send_extension_black_call_email(int account, int call, const str& caller_number)
{
    keep(format("black %d %d %s", format_arg_int(account), format_arg_int(call), format_arg_str(caller_number)));
}

void send_blacklist_call_email(int call, const str& caller_number, int domain)
{
    keep(format("domain-black %d %d %s", format_arg_int(domain), format_arg_int(call),
                format_arg_str(caller_number)));
}

void send_missed_calls_notice(int account, int call)
{
    keep(format("missed %d %d", format_arg_int(account), format_arg_int(call)));
}

void send_text_email(const str& to, const str& subject, const str& body, const str&)
{
    keep(format("text %s %s %s", format_arg_str(to), format_arg_str(subject), format_arg_str(body)));
}

void send_fax_receipt_email(int account, const str& number, int pages, const str&, const str&)
{
    keep(format("fax-receipt %d %s %d", format_arg_int(account), format_arg_str(number), format_arg_int(pages)));
}

str call_history_html(int, const str&, bool)
{
    return str();
}
