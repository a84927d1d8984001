// The ActiveSync client of the address-book synchronisation; see
// activesync.h.
#include "services/outside/activesync.h"

#include <vector>

#include "core/format.h"
#include "core/log.h"
#include "net/http_client.h"
#include "net/http_headers.h"
#include "net/http_message.h"
#include "core/url.h"
#include "services/outside/synced_contacts.h"
#include "services/outside/wbxml.h"
#include "pbx/outside/xml_local_names.h"

namespace {

const char* const source = "activesync";
// Between synchronisations when the account names no interval.
constexpr int default_interval_s = 900;
// The code pages of the requests and answers.
constexpr int32_t airsync = 0;
constexpr int32_t contacts_page = 1;
constexpr int32_t folder_page = 7;
constexpr int32_t contacts2_page = 12;
// A server that keeps saying "more" is asked at most this often in a row.
constexpr int max_rounds = 100;

enum class sync_step { discovery, folders, sync };

struct pending_sync {
    str key;
    sync_step step = sync_step::folders;
    int round = 0;
    int generation = 0;
};
std::map<int64_t, pending_sync> pending;
int64_t next_request = 1;

void answer_arrived(const str& context, const str&, const str&, int status, const str& body, const http_headers&);

cmd_object* session_of(const str& key)
{
    auto it = activesync_sessions.find(key);
    return it == activesync_sessions.end() || !it->second.valid ? nullptr : &it->second;
}

int log_domain(const cmd_object& s) { return s.domain.to_int(); }

str mail_domain(const str& user)
{
    const int at = user.find_char('@');
    return at < 0 ? str() : user.substr_from(at + 1).trim(whitespace_str);
}

// The address as the server's ActiveSync URL: a URL stays, a host name gets
// https and the usual path.
str server_url(const str& address)
{
    const str a = address.trim(whitespace_str);
    if (a.is_empty())
        return str();
    if (a.to_lower().left(8) == "https://" || a.to_lower().left(7) == "http://") {
        str scheme, host, path;
        split_url(a, scheme, host, path);
        if (host.is_empty())
            return str();
        return path.is_empty() || path == "/" ? scheme + str("://") + host + str("/Microsoft-Server-ActiveSync")
                                              : a;
    }
    return str("https://") + a + str("/Microsoft-Server-ActiveSync");
}

void finish(cmd_object& s)
{
    s.busy = false;
    s.next_sync = time_ns::now();
    s.next_sync += seconds_to_ns(s.interval_seconds > 0 ? s.interval_seconds : default_interval_s);
}

void fail(cmd_object& s, const char* what, int status)
{
    PBX_LOG_DOMAIN(fac_webclient, 3, log_domain(s), "ActiveSync: %s of account %s failed (status %d)",
                   format_arg_cstr(what), format_arg_str(s.account), format_arg_int(status));
    finish(s);
}

bool post(cmd_object& s, pending_sync request, const str& url, const str& body, const str& type)
{
    str scheme, host, path;
    split_url(url, scheme, host, path);
    if (host.is_empty()) {
        PBX_LOG_DOMAIN(fac_webclient, 3, log_domain(s), "ActiveSync: %s is no http or https URL",
                       format_arg_str(url));
        return false;
    }
    http_headers headers;
    headers.add(str("Content-Type"), type);
    headers.add(str("Authorization"), http_basic_authorization(s.user, s.password), 1);
    if (request.step != sync_step::discovery)
        headers.add(str("MS-ASProtocolVersion"), str("14.1"));
    const int64_t number = next_request++;
    request.generation = s.generation;
    pending[number] = request;
    const int query = path.find_char('?');
    if (!http_client_request_full(log_domain(s), str(number, 1), scheme, host, path, str("POST"), body, headers,
                                  answer_arrived, 15000, 30000, 1, s.check_certificate, false,
                                  query >= 0 ? path.left(query) : path)) {
        pending.erase(number);
        return false;
    }
    s.busy = true;
    return true;
}

str command_url(const cmd_object& s, const char* command)
{
    return s.url + str("?Cmd=") + str(command) + str("&User=") + url_encode(s.user) + str("&DeviceId=PBX") +
           s.domain + str("x") + s.account + str("&DeviceType=PBX");
}

void ask_folders(cmd_object& s, const str& key)
{
    pending_sync request;
    request.key = key;
    request.step = sync_step::folders;
    if (!post(s, request, command_url(s, "FolderSync"), activesync_folder_sync_request(str("0")),
              str("application/vnd.ms-sync.wbxml")))
        finish(s);
}

void ask_changes(cmd_object& s, const str& key, int round)
{
    pending_sync request;
    request.key = key;
    request.step = sync_step::sync;
    request.round = round;
    if (!post(s, request, command_url(s, "Sync"), activesync_sync_request(s.sync_key, s.folder_id),
              str("application/vnd.ms-sync.wbxml")))
        finish(s);
}

void discover(cmd_object& s, const str& key)
{
    const str domain = mail_domain(s.user);
    if (domain.is_empty()) {
        PBX_LOG_DOMAIN(fac_webclient, 3, log_domain(s),
                       "ActiveSync: Account %s has neither a server address nor a mail domain",
                       format_arg_str(s.account));
        finish(s);
        return;
    }
    pending_sync request;
    request.key = key;
    request.step = sync_step::discovery;
    const str body = format("<?xml version=\"1.0\" encoding=\"utf-8\"?><Autodiscover xmlns=\"http://"
                            "schemas.microsoft.com/exchange/autodiscover/mobilesync/requestschema/2006\"><Request>"
                            "<EMailAddress>%m</EMailAddress><AcceptableResponseSchema>http://schemas.microsoft.com/"
                            "exchange/autodiscover/mobilesync/responseschema/2006</AcceptableResponseSchema>"
                            "</Request></Autodiscover>",
                            format_arg_str(s.user));
    if (!post(s, request, str("https://autodiscover.") + domain + str("/autodiscover/autodiscover.xml"), body,
              str("text/xml; charset=utf-8")))
        finish(s);
}

// Starts one synchronisation from where the session stands.
void start_sync(cmd_object& s, const str& key)
{
    if (s.busy)
        return;
    // An account without a mail-server user has nothing to synchronise.
    if (s.user.is_empty()) {
        finish(s);
        return;
    }
    if (s.url.is_empty()) {
        s.url = server_url(s.address);
        if (s.url.is_empty()) {
            discover(s, key);
            return;
        }
    }
    if (s.folder_id.is_empty())
        ask_folders(s, key);
    else
        ask_changes(s, key, 0);
}

void discovery_answered(cmd_object& s, const str& key, int status, const str& body)
{
    s.busy = false;
    if (status < 200 || status > 299) {
        fail(s, "Discovery", status);
        return;
    }
    str found;
    for (const str& server : xml_local_elements(body, "Server"))
        if (xml_local_text(server, "Type").trim(whitespace_str) == "MobileSync") {
            found = xml_local_text(server, "Url").trim(whitespace_str);
            break;
        }
    if (found.to_lower().left(8) != "https://") {
        fail(s, "Discovery", status);
        return;
    }
    s.url = found;
    ask_folders(s, key);
}

void folders_answered(cmd_object& s, const str& key, int status, const str& body)
{
    s.busy = false;
    const str xml = status >= 200 && status <= 299 ? wbxml_to_xml(body) : str();
    if (xml.is_empty() || xml_local_text(xml, "Status").trim(whitespace_str) != "1") {
        fail(s, "Folder synchronisation", status);
        return;
    }
    str folder;
    for (const str& add : xml_local_elements(xml, "Add"))
        if (xml_local_text(add, "Type").trim(whitespace_str) == "9") {
            folder = xml_local_text(add, "ServerId").trim(whitespace_str);
            break;
        }
    if (folder.is_empty()) {
        PBX_LOG_DOMAIN(fac_webclient, 3, log_domain(s), "ActiveSync: The server of account %s has no contacts folder",
                       format_arg_str(s.account));
        finish(s);
        return;
    }
    if (folder != s.folder_id) {
        s.folder_id = folder;
        s.sync_key = str("0");
    }
    ask_changes(s, key, 0);
}

synced_contact contact_of(const str& data)
{
    synced_contact c;
    c.first = xml_local_text(data, "FirstName").trim(whitespace_str);
    c.last = xml_local_text(data, "LastName").trim(whitespace_str);
    for (const char* name : {"BusinessPhoneNumber", "Business2PhoneNumber", "CompanyMainPhone", "HomePhoneNumber",
                             "Home2PhoneNumber", "CarPhoneNumber", "AssistantPhoneNumber", "RadioPhoneNumber"}) {
        const str number = xml_local_text(data, name).trim(whitespace_str);
        if (!number.is_empty())
            c.numbers.push_back(number);
    }
    const str mobile = xml_local_text(data, "MobilePhoneNumber").trim(whitespace_str);
    if (!mobile.is_empty())
        c.mobiles.push_back(mobile);
    return c;
}

void changes_answered(cmd_object& s, const str& key, const pending_sync& request, int status, const str& body)
{
    s.busy = false;
    if (status < 200 || status > 299) {
        fail(s, "Synchronisation", status);
        return;
    }
    // A server with nothing new may answer with no body at all.
    if (body.is_empty()) {
        finish(s);
        return;
    }
    const str xml = wbxml_to_xml(body);
    const str collection = xml_local_inner(xml, "Collection");
    const str state = xml_local_text(collection, "Status").trim(whitespace_str);
    if (xml.is_empty() || collection.is_empty()) {
        fail(s, "Synchronisation", status);
        return;
    }
    if (state == "3" || state == "12") {
        // The key (or the folder) is no longer the server's: start over.
        PBX_LOG_DOMAIN(fac_webclient, 4, log_domain(s), "ActiveSync: The server of account %s starts over (status %s)",
                       format_arg_str(s.account), format_arg_str(state));
        remove_synced_contacts(s.account.to_int(), str(source), str());
        s.sync_key = str("0");
        if (state == "12")
            s.folder_id.clear();
        finish(s);
        s.next_sync = time_ns::now();
        return;
    }
    if (state != "1") {
        fail(s, "Synchronisation", status);
        return;
    }
    const str next_key = xml_local_text(collection, "SyncKey").trim(whitespace_str);
    if (next_key.is_empty()) {
        fail(s, "Synchronisation", status);
        return;
    }
    const bool first = s.sync_key == "0";
    const int domain = s.domain.to_int();
    const int account = s.account.to_int();
    const str commands = xml_local_inner(collection, "Commands");
    for (const char* kind : {"Add", "Change"})
        for (const str& item : xml_local_elements(commands, kind)) {
            const str id = xml_local_text(item, "ServerId").trim(whitespace_str);
            if (!id.is_empty())
                store_synced_contact(domain, account, str(source), id, contact_of(xml_local_inner(item, "ApplicationData")));
        }
    for (const char* kind : {"Delete", "SoftDelete"})
        for (const str& item : xml_local_elements(commands, kind)) {
            const str id = xml_local_text(item, "ServerId").trim(whitespace_str);
            if (!id.is_empty())
                remove_synced_contacts(account, str(source), id);
        }
    s.sync_key = next_key;
    const bool more = xml.find(str("<MoreAvailable>")) >= 0;
    if ((first || more) && request.round + 1 < max_rounds) {
        ask_changes(s, key, request.round + 1);
        return;
    }
    PBX_LOG_DOMAIN(fac_webclient, 7, log_domain(s), "ActiveSync: Account %s holds %d contacts",
                   format_arg_str(s.account), format_arg_int(count_synced_contacts(account, str(source))));
    finish(s);
}

void answer_arrived(const str& context, const str&, const str&, int status, const str& body, const http_headers&)
{
    auto found = pending.find(context.to_int64());
    if (found == pending.end())
        return;
    const pending_sync request = found->second;
    pending.erase(found);
    cmd_object* s = session_of(request.key);
    if (!s || s->generation != request.generation)
        return;  // the session went, or changed its server, meanwhile
    switch (request.step) {
    case sync_step::discovery:
        discovery_answered(*s, request.key, status, body);
        break;
    case sync_step::folders:
        folders_answered(*s, request.key, status, body);
        break;
    case sync_step::sync:
        changes_answered(*s, request.key, request, status, body);
        break;
    default:
        PBX_LOG(fac_webclient, 1, "ActiveSync: Answer to a request of unknown step %d", format_arg_int(int(request.step)));
        break;
    }
}

}  // namespace

std::map<str, cmd_object> activesync_sessions;

cmd_object get_cmd_object(const str& key)
{
    auto it = activesync_sessions.find(key);
    return it == activesync_sessions.end() ? cmd_object() : it->second;
}

void update_object(const str& key, const cmd_object& session)
{
    activesync_sessions[key] = session;
}

str activesync_folder_sync_request(const str& sync_key)
{
    wbxml_writer w;
    w.open(folder_page, "FolderSync");
    w.text(folder_page, "SyncKey", sync_key);
    w.end();
    return w.body;
}

str activesync_sync_request(const str& sync_key, const str& folder_id)
{
    wbxml_writer w;
    w.open(airsync, "Sync");
    w.open(airsync, "Collections");
    w.open(airsync, "Collection");
    w.text(airsync, "SyncKey", sync_key);
    w.text(airsync, "CollectionId", folder_id);
    // The first request only gets the key: changes may not be asked with "0".
    if (sync_key != "0") {
        w.empty(airsync, "DeletesAsMoves");
        w.empty(airsync, "GetChanges");
        w.text(airsync, "WindowSize", str("100"));
    }
    w.end();
    w.end();
    w.end();
    return w.body;
}

void activesync_timer_sync(int)
{
    const time_ns now = time_ns::now();
    for (auto& [key, s] : activesync_sessions)
        if (s.valid && !s.busy && s.next_sync <= now)
            start_sync(s, key);
}

void activesync_start(const cmd_object& session, const str& domain, const str& account, const str& user,
                      const str& password, const str& address, bool check_certificate, bool calendar,
                      const str& room, const str& interval_minutes)
{
    const str key = domain + str(":") + account;
    cmd_object s = session;
    const bool other = s.user != user || s.address != address || s.password != password;
    if (other) {
        // Another server or other credentials: nothing found so far holds.
        s.url.clear();
        s.folder_id.clear();
        s.sync_key = str("0");
        s.busy = false;
        s.generation++;
        if (s.valid)
            remove_synced_contacts(account.to_int(), str(source), str());
    }
    s.domain = domain;
    s.account = account;
    s.user = user;
    s.password = password;
    s.address = address;
    s.check_certificate = check_certificate;
    s.calendar = calendar;
    s.room = room;
    const int minutes = interval_minutes.to_int();
    s.interval_seconds = minutes > 0 && minutes < 525600 ? minutes * 60 : 0;
    s.valid = true;
    if (s.sync_key.is_empty())
        s.sync_key = str("0");
    update_object(key, s);
    cmd_object& stored = activesync_sessions[key];
    if (!stored.busy)
        start_sync(stored, key);
}
