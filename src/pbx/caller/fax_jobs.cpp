// Outgoing fax jobs: the pages handed in with a "fax" call, the modem's
// progress reports and the receipt at the end.
#include "pbx/caller/fax_jobs.h"

#include "core/format.h"
#include "core/log.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "media/fax/fax_document.h"
#include "media/fax/fax_pages.h"
#include "pbx/account/account_names.h"
#include "pbx/call/call_emails.h"
#include "pbx/call/call_rows.h"
#include "pbx/caller/caller_call.h"
#include "server/fax_commands.h"
#include "sip/user_agent_text.h"

std::map<int, fax_job> fax_jobs;

void caller_call::start_fax(const str& number, const std::vector<str>& pages, int time)
{
    mode = str("fax");
    seconds = time;
    first_number = number;
    second_number = str();
    caller_id = str();
    const bool dialled = dial(false, 0);
    const int first_leg = tbl_legs.first_match(col::legs::ref, decimal_key(call));
    if (!dialled || first_leg <= 0) {
        hangup_call(call, 486, str("Busy Here"), false);
        return;
    }
    // Every leg rung gets the pages: the one that answers sends them (an
    // extension with several registrations is rung on each, and its fax
    // machine need not be the first); the others drop them when they end.
    std::vector<str> call_ids;
    for (const int leg_row : tbl_legs.find_all(col::legs::ref, decimal_key(call)))
        call_ids.push_back(tbl_legs.get(leg_row, col::legs::cid));
    fax_job& job = fax_jobs[call];
    job.account = tbl_cobjs.get(call, col::cobjs::i1).to_int();
    job.number = number;
    for (const str& page : pages) {
        const int lines = page.length() / fax_line_bytes;
        const str coded = encode_fax_page(page.left(lines * fax_line_bytes), fax_line_pixels, lines);
        for (const str& call_id : call_ids)
            add_fax_page(port_reference{str(), call_id}, coded, int(pages.size()));
        job.pages.push_back(coded);
    }
}

void give_fax_pages(int call, int leg)
{
    const auto found = fax_jobs.find(call);
    if (found == fax_jobs.end())
        return;
    const str call_id = tbl_legs.get(leg, col::legs::cid);
    for (const str& coded : found->second.pages)
        add_fax_page(port_reference{str(), call_id}, coded, int(found->second.pages.size()));
}

void update_fax_status(int call, const str& status, const str& page, const str& pages)
{
    auto found = fax_jobs.find(call);
    if (found == fax_jobs.end())
        return;
    fax_job& job = found->second;
    const int p = page.to_int();
    // The modem reports how many pages it has sent completely: those before
    // p went; the page p is at most on its way (a report while the modem
    // still waits for the far end names page 0).
    if (!page.is_empty())
        for (int sent = 0; sent < p && size_t(sent) < job.pages.size(); sent++)
            job.confirmed.insert(sent);
    if (status != job.status) {
        str line;
        if (page.is_empty()) {
            line = format("%s: %s", format_arg_str(status), format_arg_str(pages));
        } else {
            const int n = pages.to_int();
            const int shown = p < n ? p + 1 : n;
            line = format("%s: %d/%s", format_arg_str(status), format_arg_int(shown), format_arg_str(pages));
        }
        job.log.push_back(line);
        job.status = status;
    }
    if (status != "finished" && page != pages)
        return;
    const str pdf = render_fax_receipt(job, call);
    if (job.confirmed.empty() || pdf.is_empty()) {
        PBX_LOG_DOMAIN(fac_media, 3, get_account_domain(job.account), "FAX to %s failed, no email will be sent",
                       format_arg_str(job.number));
    } else {
        str report;
        for (const str& line : job.log) {
            if (!report.is_empty())
                report.append_char('\n');
            report.append(line);
        }
        send_fax_receipt_email(job.account, job.number, int(job.confirmed.size()), pdf, report);
    }
    fax_jobs.erase(found);
}

str render_fax_receipt(const fax_job& job, int call)
{
    fax_document document;
    document.set_generator(get_user_agent_control());
    document.set_page_format(uint32_t(call), uint32_t(get_account_domain(job.account)), 0, fax_line_pixels);
    for (const int index : job.confirmed) {
        if (index < 0 || size_t(index) >= job.pages.size())
            continue;
        const str& coded = job.pages[size_t(index)];
        for (int i = 0; i < coded.length(); i++) {
            const unsigned char byte = coded.at(i);
            for (int bit = 7; bit >= 0; bit--)
                document.add_bit((byte >> bit) & 1);
        }
        document.write_page();
    }
    document.finish();
    return document.get_pdf();
}

str get_caller_statistics()
{
    return format("{\"pending_faxes\":%d, \"wait_members\":0}", format_arg_int(int(fax_jobs.size())));
}
