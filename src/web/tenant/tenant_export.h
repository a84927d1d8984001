#pragma once
// One tenant (domain) as a tar archive: the document "domain.xml" with its
// settings, accounts, aliases, chats, phones, dial plans, groups and trunks,
// then one member per file that those rows name, each under its number in
// the document. Rows refer to each other by name in the document, never by
// row number, so that the import (tenant_import.h) can put them into any
// domain. Control half, main thread, ctrl_run_mutex held; reads only.
#include <list>
#include <map>

#include "core/str.h"

// Column name to cell, ordered byte-wise by name.
using field_map = std::map<str, str>;
// File number (decimal text) to file bytes.
using export_files = std::map<str, str>;

// Writes the archive of the domain into body (replacing what it held).
void export_domain_archive(int domain, std::list<str>& body);
// The document alone, with the files it names put into files (numbered
// from 1 in the order they are met).
str export_domain_document(int domain, export_files& files);

// "<element>" (none when element is empty), one child per non-empty field
// in map order holding the value escaped, "</element>".
str xml_of_fields(const str& element, const field_map& fields);
// A column that names a file by its path: empty: removed; a system prompt
// ("$s/..."): kept; else the file's bytes enter files and the column becomes
// their number, or the column is removed when the file is empty or missing.
void export_file_field(const str& value, const str& column, field_map& fields, export_files& files,
                       int& counter);
// A column holding an account's row number becomes the account's name, or
// is removed when the account does not exist.
void export_account_field(field_map& fields, const str& column);
