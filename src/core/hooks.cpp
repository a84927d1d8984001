#include "core/hooks.h"

// Constant-initialised (null until installed), so a hook is ready before
// any dynamic initialiser could call it.
namespace hooks {

constinit hook<bool()> remote_log_enabled;
constinit hook<void(int, const str&, const str&, const struct tm&)> remote_log_line;
constinit hook<str(int)> read_setting_nolock;

constinit hook<str(int)> read_setting;
constinit hook<bool()> writes_blocked;
constinit hook<void(const char*, const str&)> standby_write_refused;
constinit hook<str()> new_object_id;
constinit hook<void(const str&, int, const std::map<str, str>&, const str&)> row_saved;
constinit hook<void(const str&, int, const str&)> row_deleted;
constinit hook<void()> tables_cleared;

constinit hook<void()> wake_main_loop;
constinit hook<void(const str&, const str&, const str&)> dns_lookup;
constinit hook<void(const str&, const str&, const ip_address&, const ip_address&, const str&)> received_sip;
constinit hook<void(int, int, const str&, const str&, const str&)> send_event_mail;
constinit hook<str(int)> domain_name;
constinit hook<str(int)> account_name;
constinit hook<void(int64_t, const ip_address&, const str&)> tunnel_send;
constinit hook<void(tcp_connection&, const str&, time_ns)> connection_input;
constinit hook<void(int64_t)> connection_removed;
constinit hook<void(int64_t, int, int)> connection_destroyed;
constinit hook<void(const str&)> csta_session_ended;
constinit hook<void(const str&, int)> browser_registration_ended;
constinit hook<void(tcp_connection&, const str&)> websocket_message;

}  // namespace hooks
