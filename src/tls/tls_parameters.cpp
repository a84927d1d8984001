#include "tls/tls_parameters.h"

#include "core/mutex.h"
#include "system/registry.h"
#include "system/threads.h"
#include "tls/tls_connection.h"
#include "tls/tls_settings.h"

void set_tls_parameters(tls_connection& connection)
{
    ctrl_run_mutex.must_own("set_tls_parameters", 1);
    connection.set_parameters(
        ctrl_read_registry(tls_setting::tlsc_min_version), ctrl_read_registry(tls_setting::tlsc_max_version),
        ctrl_read_registry(tls_setting::tls_min_version), ctrl_read_registry(tls_setting::tls_max_version),
        ctrl_read_registry(tls_setting::dtls_min_version), ctrl_read_registry(tls_setting::dtls_max_version),
        ctrl_read_registry(tls_setting::tls_rc4), ctrl_read_registry(tls_setting::key_log_file));
}
