#pragma once
// Producing a provisioning file: a picture, a tar holding one, a binary web
// file, or an expanded template; with a copy under "generated/", a history
// line per account when the setting tftp_log asks for it, and the recent
// files of each account in memory (masked). Control side, ctrl_run_mutex
// held; the history has no lock of its own.
#include <map>
#include <vector>

#include "core/clock.h"
#include "core/str.h"
#include "pbx/provisioning/pnp_definitions.h"
#include "pbx/provisioning/pnp_history.h"
#include "services/provisioning/template_helpers.h"

// The content to send (empty: nothing produced); sets props["content-type"].
str pnp_load_file(int domain, int account, const std::vector<int>& accounts, const str& template_name,
                  std::map<str, str>& props);
str pnp_build_tar(int domain, int account, const str& template_name, const pnp_file_definition& d,
                  std::map<str, str>& props);
str pnp_render_configuration(int domain, const str& text, const str& template_name, const str& encoding,
                             const std::vector<int>& accounts, std::map<str, str>& props, int loop_base,
                             secret_map& secrets, bool account_copy = false);
// Whether the request is an upload that the file's definition receives
// (a "log" definition, a body brought): nothing is sent back for it.
bool pnp_receives_upload(int domain, const str& template_name, const std::map<str, str>& props);
// The "images" row of an "image" definition's picture: the account's, the
// domain's, the system's; 0 when none.
int pnp_image_row(int domain, int account, const pnp_file_definition& d);
// Whether the account has its own stored copy of the file.
bool pnp_is_account_copy(const str& name, int account);

// The header block with the Authorization value replaced by a fingerprint.
str pnp_masked_header(const str& header);
// The first 8 hexadecimal digits of the value's SHA-256.
str pnp_fingerprint(const str& value);
