#pragma once
// The administration forms' operations: the system settings with the
// administrator's own credentials, the list of administrators, a domain's
// log levels, the machine restart and the release of a stuck call port.
//
// Control half, ctrl_run_mutex held.
#include <map>

#include "core/str.h"

struct web_session;

// Every posted field that names a setting is written (the administrator's
// name and password only by a session of level 0, the password stored as
// its MD5); "save_admin" also replaces the system's administrators. The
// settings are saved once.
void save_system_settings(const std::map<str, str>& fields, web_session& session);
// Replaces the administrators of the domain (0: the system's) with the
// posted "admin_name<n>" entries; an empty password keeps the stored one.
void save_admin_credentials(const std::map<str, str>& fields, int domain);
// The session's domain's log levels from the posted level fields.
void save_domain_log_levels(const std::map<str, str>& fields, web_session& session);
// Writes the reboot file, waits and restarts the machine; returns (logged
// "Reboot failed") when the restart was refused or failed.
void reboot_machine();
void clear_call_port(int port);
