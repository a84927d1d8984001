#pragma once
// Event notices as tests see them: routed by e-mail only to one
// notification address, without the hourly limit in the way, and read
// back from the mail queue. Control half, ctrl_run_mutex held
// by the caller.
#include <string>
#include <vector>

#include "core/text_util.h"
#include "pbx/mail/event_email.h"
#include "pbx/mail/email_messages.h"
#include "support/queued_mails.h"
#include "system/registry.h"
#include "system/settings_table.h"

constexpr const char* event_mail_address = "events@test.invalid";

// The event types of the program, each of which a test may raise.
inline const std::vector<int>& event_mail_types()
{
    static const std::vector<int> types = {
        setting::email_cpu_limit,      setting::email_trunk_change,  setting::email_regstatus,
        setting::email_restart_system, setting::email_new_recording, setting::email_coline_allocation,
        setting::email_trunk_failover, setting::email_emergency_call, setting::email_rtp_timeout,
        setting::email_call_timeout,   setting::email_address_change, setting::email_bye_no_media,
        setting::email_cpu_report,     setting::email_blacklist_ip,  setting::email_page_failure,
        setting::email_low_credit,     setting::email_trunk_calls,   setting::email_rec_del};
    return types;
}

inline void route_event_mails()
{
    ctrl_write_setting(setting::email_from, str("pbx@test.invalid"));
    ctrl_write_setting(setting::email_list_performance, str(event_mail_address));
    ctrl_write_setting(setting::email_rate_limit, str("1000000"));
    ctrl_write_setting(setting::sys_name, str());
    ctrl_write_setting(setting::sms_admin, str());
    for (const int type : event_mail_types())
        ctrl_write_setting(type, str("email"));
    event_email_counter.clear();
    hold_queued_mails();
}

inline void unroute_event_mails()
{
    ctrl_write_setting(setting::email_from, str());
    ctrl_write_setting(setting::email_list_performance, str());
    event_email_counter.clear();
    release_queued_mails();
    ctrl_write_setting(setting::email_smtp, str());
}

// "\"<subject>\": <body>" of each notice mailed to the address, oldest
// first; the body as mailed (wrapped at 72 columns, or as given when it
// came with an attachment).
inline std::vector<std::string> event_mails()
{
    std::vector<std::string> out;
    for (const queued_mail& m : queued_mails()) {
        if (m.to != bare_address(event_mail_address).c_str())
            continue;
        out.push_back("\"" + queued_mails_detail::text(m.subject) + "\": " + queued_mails_detail::text(m.body));
    }
    return out;
}

// The form event_mails gives a notice of this subject and body.
inline std::string event_mail(const std::string& subject, const std::string& body)
{
    const str wrapped = wrap_text(str(body.c_str()), 72);
    return "\"" + subject + "\": " + std::string(wrapped.data(), size_t(wrapped.length()));
}

// How many notices of this subject were mailed.
inline int event_mail_count(const std::string& subject)
{
    int n = 0;
    for (const std::string& m : event_mails())
        n += m.rfind("\"" + subject + "\": ", 0) == 0;
    return n;
}

// How many mailed notices equal the text (as event_mail gives it).
inline int event_mail_matches(const std::string& mail)
{
    int n = 0;
    for (const std::string& m : event_mails())
        n += m == mail;
    return n;
}
