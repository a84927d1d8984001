// Outgoing fax jobs: the pages of a "fax" call, the modem's reports, the
// receipt at the end, and the statistics line.
#include "caller_call_fixture.h"
#include "support/queued_mails.h"

namespace {

class caller_fax : public caller_call_fixture {
protected:
    // A job of the call with pages of the given texts.
    fax_job& job(int call, int pages)
    {
        fax_job& j = fax_jobs[call];
        j.account = alice;
        j.number = str("+12125550100");
        for (int i = 0; i < pages; i++)
            j.pages.push_back(format("page-%d", format_arg_int(i)));
        return j;
    }
    static std::vector<std::string> lines(const fax_job& j)
    {
        std::vector<std::string> out;
        for (const str& l : j.log)
            out.push_back(text(l));
        return out;
    }
    const char* failed = "FAX to +12125550100 failed, no email will be sent";
};

TEST_F(caller_fax, a_report_without_a_job_does_nothing)
{
    update_fax_status(5, str("finished"), str(), str());
    EXPECT_TRUE(fax_jobs.empty());
    EXPECT_TRUE(queued_mails().empty());
}

TEST_F(caller_fax, a_repeated_status_adds_no_line_and_pages_count_from_one)
{
    fax_job& j = job(5, 2);
    update_fax_status(5, str("send_page"), str("0"), str("2"));
    update_fax_status(5, str("send_page"), str("0"), str("2"));
    // Page 0 is on its way: nothing went yet.
    EXPECT_TRUE(j.confirmed.empty());
    update_fax_status(5, str("page_sent"), str("1"), str("2"));
    EXPECT_EQ(lines(j), (std::vector<std::string>{"send_page: 1/2", "page_sent: 2/2"}));
    // One page sent completely: the first.
    EXPECT_EQ(j.confirmed, (std::set<int>{0}));
    EXPECT_EQ(text(j.status), "page_sent");
    // A count beyond the job's pages confirms its pages and no other;
    // shown stays at the total.
    update_fax_status(5, str("late"), str("7"), str("3"));
    EXPECT_EQ(lines(j).back(), "late: 3/3");
    EXPECT_EQ(j.confirmed, (std::set<int>{0, 1}));
    // Empty page: the pages text alone.
    update_fax_status(5, str("training"), str(), str("2"));
    EXPECT_EQ(lines(j).back(), "training: 2");
    ASSERT_EQ(fax_jobs.count(5), 1u);
}

TEST_F(caller_fax, the_job_ends_with_finished_or_with_its_last_page)
{
    // The last page reported ends the job even without "finished"; a fax
    // whose modem still waited for the far end sent no page and ends with
    // the failure line.
    job(5, 2);
    update_fax_status(5, str("receive_dis"), str("0"), str("2"));
    update_fax_status(5, str("finished"), str(), str());
    EXPECT_EQ(fax_jobs.count(5), 0u);
    EXPECT_EQ(log_count(failed), 1);
    job(4, 2);
    update_fax_status(4, str("send_eop"), str("2"), str("2"));
    EXPECT_EQ(fax_jobs.count(4), 0u);

    // The end of the call confirms no page: failure, no e-mail.
    job(6, 1).number = str("+12125550106");
    update_fax_status(6, str("finished"), str(), str());
    EXPECT_EQ(fax_jobs.count(6), 0u);
    EXPECT_EQ(log_count("FAX to +12125550106 failed, no email will be sent"), 1);
    EXPECT_TRUE(queued_mails().empty());

    // Confirmed pages and a PDF: the receipt with the log, the PDF attached.
    tbl_extensions.set(tbl_users.get(alice, col::users::id).to_int(), col::extensions::email_address,
                       str("Alice <alice@calls.example.com>"), save::later);
    fax_job& j = job(7, 2);
    update_fax_status(7, str("send_page"), str("1"), str("2"));
    update_fax_status(7, str("finished"), str(), str());
    EXPECT_EQ(fax_jobs.count(7), 0u);
    ASSERT_EQ(queued_mails().size(), 1u);
    EXPECT_EQ(text(queued_mails()[0].to), "Alice<alice@calls.example.com>");
    ASSERT_EQ(queued_mails()[0].attachments.size(), 1u);
    EXPECT_EQ(text(queued_mails()[0].attachments[0].name), "fax.pdf");
    EXPECT_EQ(text(queued_mails()[0].attachments[0].type), "application/pdf");
    // The receipt is the PDF of the one confirmed page.
    const std::string pdf = text(queued_mails()[0].attachments[0].content);
    EXPECT_EQ(pdf.substr(0, 9), "%PDF-1.3\n");
    EXPECT_NE(pdf.find("/Count 1\n"), std::string::npos);
    (void)j;
}

TEST_F(caller_fax, the_receipt_feeds_the_confirmed_pages_bit_by_bit)
{
    // Page k has k + 1 white lines.
    fax_job& j = job(5, 0);
    for (int k = 0; k < 3; k++)
        j.pages.push_back(encode_fax_page(str(char(0), fax_line_bytes * (k + 1)), fax_line_pixels, k + 1));
    j.confirmed = {2, 0, 9};
    const std::string pdf = text(render_fax_receipt(j, 5));
    // Pages 0 and 2 in their order, not the unknown 9.
    EXPECT_NE(pdf.find("/Count 2\n"), std::string::npos);
    const size_t first = pdf.find("/Height 1\n");
    const size_t second = pdf.find("/Height 3\n");
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(second, std::string::npos);
    EXPECT_LT(first, second);
    EXPECT_EQ(pdf.find("/Height 2\n"), std::string::npos);

    // Nothing confirmed: a document of no page.
    j.confirmed.clear();
    EXPECT_NE(text(render_fax_receipt(j, 5)).find("/Count 0\n"), std::string::npos);
}

TEST_F(caller_fax, a_fax_call_posts_its_pages_whole_lines_only)
{
    registration(bob);
    const int call = create_call();
    const std::vector<str> pages = {str('\xff', 1000), str('\x00', 216)};
    caller_call(call, 0).start_fax(str("41"), pages, 60);
    ASSERT_EQ(fax_jobs.count(call), 1u);
    const fax_job& j = fax_jobs[call];
    EXPECT_EQ(j.account, alice);
    EXPECT_EQ(text(j.number), "41");
    ASSERT_EQ(j.pages.size(), 2u);
    // 1000 bytes hold 4 lines; the 136 bytes after them are not coded.
    EXPECT_EQ(j.pages[0], encode_fax_page(str('\xff', 864), fax_line_pixels, 4));
    EXPECT_EQ(j.pages[1], encode_fax_page(str(char(0), 216), fax_line_pixels, 1));
    int posted = 0;
    for (const recorded_message& m : take_posted_commands())
        if (m.tag == 85) {
            posted++;
            EXPECT_EQ(tlv_element(m.value, 117), "2");
            EXPECT_EQ(tlv_element(m.value, 240), tbl_legs.get(legs_of_call(call).at(0), col::legs::cid));
        }
    EXPECT_EQ(posted, 2);
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::is), "fax");
    EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::i3), "");

    // A fax whose number cannot be called: no job, the call ends.
    const int none = create_call();
    caller_call(none, 0).start_fax(str("+12125550100"), pages, 60);
    EXPECT_EQ(fax_jobs.count(none), 0u);
    EXPECT_TRUE(hung_up(none));
}

TEST_F(caller_fax, statistics)
{
    EXPECT_EQ(text(get_caller_statistics()), "{\"pending_faxes\":0, \"wait_members\":0}");
    job(5, 1);
    job(6, 1);
    EXPECT_EQ(text(get_caller_statistics()), "{\"pending_faxes\":2, \"wait_members\":0}");
}

}  // namespace
