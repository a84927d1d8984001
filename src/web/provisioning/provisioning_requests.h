#pragma once
// Provisioning over HTTP and HTTPS: requests of phones for the files of the
// provisioning definitions (identified by MAC address and authenticated),
// device application requests under "app/", and the tftp folder that phones
// of listed user agents fetch from.
//
// Control main thread, inside request routing, ctrl_run_mutex held.
#include <map>

#include "core/str.h"

class tcp_connection;

// Whether a request without a session may name a provisioning file (not a
// page, script, style or font of the web interface).
bool is_provisioning_candidate(const str& path);
// The provisioning branch of routing: false when the request is not a
// candidate or no definition claims it; else the request is answered.
bool provisioning_request(tcp_connection& connection, const str& method, const str& path, const str& request);
// Answers the request for a file of the provisioning definitions.
void pnp_file_request(tcp_connection& connection, const str& file_name, const str& request,
                      std::map<str, str>& params);
// Answers a device application request under "app/".
void pnp_app_request(tcp_connection& connection, const str& method, const str& target, const str& body,
                     const str& content_type, const str& host, const str& user_agent, const str& authorization);
// The path under "tftp/" for phones of tftp user agents; else unchanged.
str tftp_folder_path(tcp_connection& connection, const str& path);
// A file of the tftp folder (resource begins with "tftp/", a safe path).
void tftp_folder_request(tcp_connection& connection, const str& resource);

// Files from this size on are streamed from disk, smaller ones read whole.
constexpr int64_t tftp_stream_bytes = 240000;
