#pragma once
// What the domain-object handlers share: a JSON writer that builds one
// answer in one buffer, and the walk over one page of a domain's accounts
// of one type (the paging of query_params.h). Main thread, ctrl_run_mutex
// held.
#include <functional>
#include <string>

#include "core/str.h"

class tcp_connection;

// Members of a JSON object or items of an array appended to out. Text values
// are escaped; numbers and literals are written as given.
struct json_writer {
    std::string& out;
    bool first = true;

    explicit json_writer(std::string& buffer) : out(buffer) {}
    void open_object() { separate(); out += '{'; first = true; }
    void close_object() { out += '}'; first = false; }
    void open_array(const char* name) { key(name); out += '['; first = true; }
    void close_array() { out += ']'; first = false; }
    void key(const char* name);
    void text(const char* name, const str& value);
    void number(const char* name, int64_t value);
    void flag(const char* name, bool value);
    void literal(const char* name, const char* value);
    // An item of the open array.
    void item_text(const str& value);
    void item_number(int64_t value);
    void separate();
};

// The escaped text between quotes.
void append_json_text(std::string& out, const str& value);
str json_text_of(const std::string& text);

// The domain administrator's list of the accounts of a type: the page that
// "page", "size" and "account" of the query ask for, in name order, each
// account written by write_one (an object it opens and closes on the writer). "size" 0 answers the
// count alone. Sends the answer.
void answer_account_page(tcp_connection& connection, int domain, const char* type, const str& query,
                         const std::function<void(json_writer&, int account)>& write_one);
// The body that answer_account_page sends.
str account_page_body(int domain, const char* type, const str& query,
                      const std::function<void(json_writer&, int account)>& write_one);
