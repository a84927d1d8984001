#pragma once
// Named parameters of a query string ("a=1&b=2"), read by the REST handlers
// and the HTTP server through one parser, and the paging of account lists.
//
// An output is set only when its name occurs in the query: the caller sets
// each output to its default before the call. Names compare exactly; a
// name that occurs twice leaves its last value; values are
// percent-decoded with "+" kept as a plus sign, and end at a raw "=".
#include <map>

#include "core/str.h"

class resultset;

// The parser behind the getters: six slots of name, value and found flag;
// a slot with an empty name takes nothing. Every found flag is set.
void parse_query_params(const str& query, const str& n1, str& v1, bool& f1, const str& n2, str& v2, bool& f2,
                        const str& n3, str& v3, bool& f3, const str& n4, str& v4, bool& f4, const str& n5, str& v5,
                        bool& f5, const str& n6, str& v6, bool& f6);
void get_query_param(const str& query, const str& name, str& value);
void get_query_params2(const str& query, const str& name1, str& value1, const str& name2, str& value2);
void get_query_params3(const str& query, const str& name1, str& value1, const str& name2, str& value2,
                       const str& name3, str& value3);
void get_query_params4(const str& query, const str& name1, str& value1, const str& name2, str& value2,
                       const str& name3, str& value3, const str& name4, str& value4);
void get_query_params5(const str& query, const str& name1, str& value1, const str& name2, str& value2,
                       const str& name3, str& value3, const str& name4, str& value4, const str& name5, str& value5);
void get_query_params6(const str& query, const str& name1, str& value1, const str& name2, str& value2,
                       const str& name3, str& value3, const str& name4, str& value4, const str& name5, str& value5,
                       const str& name6, str& value6);
void get_query_param_found(const str& query, const str& name, str& value, bool& found);
void get_query_params2_found(const str& query, const str& name1, str& value1, bool& found1, const str& name2,
                             str& value2, bool& found2);
void get_query_params3_found(const str& query, const str& name1, str& value1, bool& found1, const str& name2,
                             str& value2, bool& found2, const str& name3, str& value3, bool& found3);

// The page of an account list that "page", "size" and "account" ask for.
// True asks for the count alone (the caller answers page_size as the whole
// body); false means: walk the names in order, skip first_page x page_size
// entries and list at most page_size. The map is passed empty.
bool select_list_page(const str& query, const resultset& rows, std::map<str, int>& names, int& first_page,
                      int& page_size);
