#include "app/memory_report.h"

#include "core/callback.h"
#include "core/log.h"
#include "core/mutex.h"
#include "core/timer.h"
#include "crypto/rsa.h"
#include "db/large_table.h"
#include "db/schema.h"
#include "db/table.h"
#include "media/call_port_map.h"
#include "media/rtp_destinations.h"
#include "media/rtp_input.h"
#include "net/blacklist.h"
#include "net/http_client.h"
#include "net/interfaces.h"
#include "pbx/acd/acd_call.h"
#include "pbx/attendant/do_not_disturb.h"
#include "pbx/call/call_callbacks.h"
#include "pbx/caller/fax_jobs.h"
#include "pbx/mail/email_index.h"
#include "pbx/domain/memory_counters.h"
#include "pbx/presence/web_presence.h"
#include "pbx/records/quality_histograms.h"
#include "script/script_engine.h"
#include "server/srv_bridge.h"
#include "server/srv_trunks.h"
#include "services/csta/csta.h"
#include "services/instant_messages.h"
#include "pbx/outside/action_urls.h"
#include "services/provisioning/description_files.h"
#include "pbx/provisioning/pnp_access.h"
#include "sip/pending_packet.h"
#include "sip/registration_intake.h"
#include "system/device_syslog.h"
#include "system/threads.h"
#include "tls/tls_session.h"
#include "web/ajax_operations.h"
#include "web/connection/connection_events.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "web/rest/rest_statistics.h"

namespace {

// Builds {"key":value,...} without blanks.
class json_members {
public:
    json_members() : text("{") {}
    void count(const char* key, int64_t value)
    {
        raw(key, str(value, 1));
    }
    void raw(const char* key, const str& value)
    {
        if (!first)
            text.append_cstr(",");
        first = false;
        text.append_cstr("\"");
        text.append_cstr(key);
        text.append_cstr("\":");
        text.append(value.is_empty() ? str("{}") : value);
    }
    str finish()
    {
        text.append_cstr("}");
        return text;
    }

private:
    str text;
    bool first = true;
};

// Counts and reports of subsystems that are not built yet: nothing to count.
constexpr int64_t nothing_counted = 0;
const char* const nothing_reported = "{}";

} // namespace

str get_meminfo()
{
    json_members m;

    srv_run_mutex.lock("get_meminfo", 1);
    m.count("call_port_index", static_cast<int64_t>(call_port_map_size()));
    const int64_t conference_mixers = static_cast<int64_t>(conference_count());
    const int64_t registrations = reg_ins_count();
    const int64_t registration_addresses = ipadr2regs_count();
    const refusal_counts refusals = pending_refusal_counts;
    srv_run_mutex.unlock("get_meminfo", 2);

    m.count("ip_adr_cache", static_cast<int64_t>(local_address_cache_size()));
    m.count("reg_ins", registrations);
    m.count("ipadr2regs", registration_addresses);
    m.count("confmixs", conference_mixers);
    m.count("srvtrunks", static_cast<int64_t>(srvtrunks_size()));

    log_mutex.lock("get_meminfo", 3);
    int log_entries = log_entries_size();
    log_mutex.unlock("get_meminfo", 4);
    m.count("log_entries", log_entries);

    m.count("srv_queue", command_queue_size());
    m.count("srv_queue_dropped", command_queue_dropped());
    // Refusals to unverified sources (a flood): kept small, and dropped
    // oldest first at their limit.
    m.count("pending_refusals", refusals.pending);
    m.count("pending_refusals_dropped", refusals.dropped);
    m.count("publishers", nothing_counted);
    m.count("moh_rtps", rtp_input_count());
    m.count("tls_sessions", tls_session_count());
    m.count("ringtone_entries", ringtone_count());
    m.count("pnp_entries", static_cast<int64_t>(pnp_definition_count()));
    m.count("pnp_user_agent", static_cast<int64_t>(pnp_user_agent_prefix_count()));
    m.count("ctrl_queue", static_cast<int64_t>(event_queue_size()));
    m.count("sessions", web_session_count());
    m.raw("web_requests", web_requests_size());
    m.count("current_ajax_acd_agents", static_cast<int64_t>(count_ajax_acd_agents()));
    m.count("current_ajax_acd_calls", static_cast<int64_t>(count_ajax_acd_calls()));
    m.count("authentication_failures", auth_failure_count());
    m.count("authentication_list", auth_failure_log_size());
    m.count("sip_thread_queue", static_cast<int64_t>(sip_timer_queue.entry_count()));
    m.count("rtp_thread_queue", static_cast<int64_t>(rtp_timer_queue.entry_count()));
    m.count("http_thread_queue", static_cast<int64_t>(job_queue.entry_count()));
    // Both counts change atomically on every thread.
    const int64_t callback_objects = callback_count.load(std::memory_order_relaxed);
    const int64_t timeout_objects = timeout_count.load(std::memory_order_relaxed);
    m.count("callback_objects", callback_objects);
    m.count("timeout_objects", timeout_objects);

    struct {
        const char* key;
        const table& source;
    } const tables[] = {
        {"domains", tbl_domains},
        {"domain_alias", tbl_domain_alias},
        {"users", tbl_users},
        {"user_alias", tbl_user_alias},
        {"extensions", tbl_extensions},
        {"attendants", tbl_attendants},
        {"auto_callbacks", tbl_autocallback},
        {"callingcards", tbl_callingcards},
        {"hunts", tbl_hunts},
        {"hoots", tbl_hoots},
        {"srvflags", tbl_srvflags},
        {"ivrnodes", tbl_ivrnodes},
        {"acds", tbl_acds},
        {"conferences", tbl_conferences},
        {"schedules", tbl_schedules},
        {"wipers", tbl_wipers},
        {"registrations", tbl_registrations},
        {"regidx", tbl_regidx},
        {"dial_plan", tbl_dial_plan},
        {"dial_plan_entry", tbl_dial_plan_entry},
        {"calls", tbl_cobjs},
        {"legs", tbl_legs},
    };
    for (const auto& t : tables)
        m.raw(t.key, t.source.index_json());
    m.raw("trunk_cdr", tbl_cdrt.index_json());
    m.raw("ext_cdr", tbl_cdre.index_json());
    m.raw("ivr_cdr", tbl_cdri.index_json());
    m.raw("messages", tbl_messages.index_json());
    m.raw("adrbook", tbl_adrbook.index_json());
    m.raw("trunks", tbl_trunks.index_json());
    m.raw("colines", tbl_colines.index_json());
    m.raw("mohs", tbl_mohs.index_json());
    m.raw("pnp_parms", tbl_pnp_parms.index_json());
    m.raw("csta_sessions", csta_session_table.index_json());

    // Row counts. The keys differ from the reports above (a JSON object has
    // unique keys), and the cell count is given once.
    m.count("cobjs", tbl_cobjs.row_count());
    m.count("legs_rows", tbl_legs.row_count());
    m.count("cells", tbl_cells.row_count());
    m.count("auto_callbacks_rows", tbl_autocallback.row_count());
    m.count("regidx_rows", tbl_regidx.row_count());

    m.raw("csta", csta_counters_json());
    m.raw("sbc", access_counters_json());
    m.raw("acd", acd_meminfo());
    m.raw("actionurl", action_url_counters_json());
    m.raw("attendant", dnd_timer_statistics());
    m.raw("caller", get_caller_statistics());
    m.raw("ctd", instant_message_counters());
    // The external-call counters are the area-code maps and the quality
    // histograms that the call records keep.
    m.raw("extcall", quality_counters_json());
    m.raw("webs", connection_server_stats_json());
    m.raw("script", script_counters_json());
    m.raw("blf", presence_map_sizes());
    m.raw("mailbox", mail_counters_json());
    m.raw("registration", get_registration_stats_json());
    m.raw("api", rest_status_counters());
    m.raw("syslog", syslog_stats_json());
    m.raw("dialog", get_call_timer_stats());
    m.raw("rsa", rsa_cache_json());
    m.raw("pnp", get_pnp_stats_json());
    return m.finish();
}
