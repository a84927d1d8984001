// The SIP message record: construction, reset and header access.
#include "sip/message.h"

#include <cstddef>
#include <utility>

#include "core/str_constant.h"

namespace sip_names {
const str sip_version("SIP/2.0");
const str invite("INVITE");
const str ack("ACK");
const str cancel("CANCEL");
const str bye("BYE");
const str prack("PRACK");
const str update("UPDATE");
const str refer("REFER");
const str info("INFO");
const str message("MESSAGE");
const str publish("PUBLISH");
const str subscribe("SUBSCRIBE");
const str notify("NOTIFY");
const str register_("REGISTER");
const str options("OPTIONS");
const str discover("DISCOVER");
const str log("LOG");
const str ping("PING");
const str service("SERVICE");
}  // namespace sip_names

namespace {

const str& trim_set() {
  static const str set(" \t\r\n");
  return set;
}

bool name_matches(const str& header, const str& name, const str& alias) {
  return header.equals_nocase(name) || (!alias.is_empty() && header.equals_nocase(alias));
}

bool is_name(const str& name, const char* full, const char* alias) {
  return name.equals_nocase(full) || (alias && name.equals_nocase(alias));
}

}  // namespace

// The type text is shared: every SDP body has it.
sip_body::sip_body(const sdp_record& record) : content_type(str_constant<"application/sdp">()) {
  sdp.push_back(record);
}

sip_body::sip_body(sdp_record&& record) : content_type(str_constant<"application/sdp">()) {
  sdp.push_back(std::move(record));
}

sip_body::sip_body(const str& text, const str& type) : content_type(type) { texts.push_back(text); }

sip_message::sip_message(const str& received_text) : text(received_text) { parse(); }

sip_message sip_message::make_response(int status_code, const str& reason_phrase, const sip_message_core& request) {
  sip_message r;
  r.from = request.from;
  r.to = request.to;
  r.call_id = request.call_id;
  r.cseq = request.cseq;
  r.cseq_method = request.cseq_method;
  r.via = request.via;
  r.record_route = request.record_route;
  r.path = request.path;
  r.history_info = request.history_info;
  r.connection = request.connection;
  r.webrtc = request.webrtc;
  r.port = request.port;
  r.domain = request.domain;
  r.domain_logged = request.domain_logged;
  r.is_request = false;
  r.method = sip_names::sip_version;
  r.status = status_code;
  r.reason = reason_phrase;
  r.max_forwards = 0;
  return r;
}

sip_message sip_message::make_request(const str& request_method, const name_addr& from_value,
                                      const name_addr& to_value, const str& call_id_value,
                                      const str& cseq_method_value) {
  sip_message r;
  r.is_request = true;
  r.method = request_method;
  r.from = from_value;
  r.to = to_value;
  r.call_id = call_id_value;
  r.cseq_method = cseq_method_value.is_empty() ? request_method : cseq_method_value;
  return r;
}

void sip_message::clear() {
  // Each text empties in place: most are empty already.
  for (str* field : {&text, &body_text, &method, &call_id, &cseq_method, &expires, &reason, &version, &content_type,
                     &boundary})
    field->clear();
  from.clear();
  to.clear();
  request_uri.clear();
  cseq = 0;
  status = 0;
  via.clear();
  route.clear();
  record_route.clear();
  path.clear();
  history_info.clear();
  contact.clear();
  headers.clear();
  bodies.clear();
  received_multipart_type.clear();
  malformed.clear();
  received_multipart_parts = -1;
  framing_facts = 0;
}

str sip_message::get_header(const str& name, const str& alias) const {
  for (const auto& [header, value] : headers)
    if (name_matches(header, name, alias)) return value;
  return str();
}

std::vector<str> sip_message::get_header_values(const str& name, const str& alias, bool split,
                                                char separator) const {
  std::vector<str> out;
  for (const auto& [header, value] : headers) {
    if (!name_matches(header, name, alias)) continue;
    if (!split) {
      out.push_back(value);
      continue;
    }
    for (int i = 0;; i++) {
      str field = value.field(i, separator);
      if (field.is_empty()) break;
      out.push_back(field);
    }
  }
  return out;
}

str sip_message::header_text(const str& name) const {
  if (is_name(name, "From", "f")) return from.get_text();
  if (is_name(name, "To", "t")) return to.get_text();
  if (is_name(name, "Call-Id", "i")) return call_id;
  if (is_name(name, "CSeq", nullptr)) {
    str out(static_cast<unsigned>(cseq), 1);
    out.append_char(' ');
    out.append(cseq_method);
    return out;
  }
  if (is_name(name, "Content-Type", "c")) return content_type;
  if (is_name(name, "Content-Length", "l") || is_name(name, "Contact", "m")) return str();
  if (is_name(name, "Expires", nullptr)) return expires;
  if (is_name(name, "Route", nullptr) || is_name(name, "Record-Route", nullptr) || is_name(name, "Via", "v"))
    return str();
  if (is_name(name, "Max-Forwards", nullptr)) return str(static_cast<int>(max_forwards), 1);
  return get_header(name, str());
}

void sip_message::append_header(const str& name, const str& /*alias*/, const str& value) {
  // A message built here takes its plain headers one by one, usually five
  // to eight (Allow, Supported, Accept, User-Agent...): room for eight at
  // the first spares the list the moves of each growth on the way.
  if (headers.capacity() == 0) headers.reserve(8);
  headers.emplace_back(name, value);
}

void sip_message::replace_header(const str& name, const str& alias, const str& value) {
  remove_header(name, alias);
  headers.emplace_back(name, value);
}

void sip_message::remove_header(const str& name, const str& alias) {
  size_t kept = 0;
  for (size_t i = 0; i < headers.size(); i++) {
    if (name_matches(headers[i].first, name, alias)) continue;
    if (kept != i) headers[kept] = headers[i];
    kept++;
  }
  headers.resize(kept);
}

void sip_message::set_history_info(const std::vector<str>& texts) {
  history_info.clear();
  for (const str& t : texts) history_info.emplace_back(t);
}

str sip_media_type(const str& value) {
  int semi = value.find_char(';');
  str type = semi < 0 ? value : value.left(semi);
  return type.to_lower().trim(trim_set());
}
