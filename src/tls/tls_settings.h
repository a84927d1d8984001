#pragma once
// Numbers of the system settings the TLS code reads (ctrl_read_registry).
namespace tls_setting {
constexpr int key_log_file = 34;
constexpr int tls_rc4 = 98;
constexpr int tls_min_version = 99;
constexpr int tls_max_version = 100;
constexpr int tlsc_min_version = 101;
constexpr int tlsc_max_version = 102;
constexpr int dtls_min_version = 103;
constexpr int dtls_max_version = 104;
constexpr int tls_session_duration = 412;
} // namespace tls_setting
