#pragma once
// Mail templates: the HTML web files ("email_voicemail.htm", ...) that
// notification mails are made from, expanded with a parameter map of the
// event. Control half, ctrl_run_mutex held.
//
// A tag runs from a "{" to the first "}" after it. Its first word decides:
//   {ssi <command> <arguments>}  a command (below);
//   {lng <key>}                  the key translated in the template's
//                                dictionary and language ("lang", else
//                                "en"), its own "{name}" placeholders
//                                filled from the parameters;
//   anything else                copied as it stands (style rules, scripts).
// Commands: "start name value" / "stop name value" hide / show again
// whatever follows when the parameter is absent or differs (they nest, and
// act even while hidden); "li key" (translated, unfilled); "file name"
// (another web file, expanded the same way); "variable name", "htmvar
// name" (HTML-escaped); "varh header" (the values of that header so far);
// "enum name key=text ..." (the text of the option whose key is the value,
// form-decoded); "c2d name [image [address-book image]]" and "c2dcode name"
// (click-to-dial links for the account in "user"); "oem item" (branding
// settings); "header [name]" (following text goes into that header of the
// mail instead of the body; no name: back to the body).
#include <map>

#include "core/str.h"
#include "net/mail/mail_html.h"
#include "pbx/mail/email_messages.h"
#include "core/braced_variables.h"

// The body of the mail, trimmed of blanks, tabs, CR and LF at both ends;
// headers receives a (name, value) pair for every "header" command and
// text appended to the last pair's value. name is the template's file name:
// without its last extension it selects the translation dictionary. A "{"
// without a "}" after it leaves the rest of the text as it stands. An
// empty body (a template that is missing or expands to nothing) also puts
// the pair ("-template", name) into headers: the mail queue names the
// template when it drops such a mail, and no "-" pair is ever sent.
str expand_email_template(const str& text, int domain, const std::map<str, str>& parameters, const str& name,
                          email_header_list& headers);
// The same for callers that keep the headers by name (a later pair of the
// same name wins).
str expand_email_template(const str& text, int domain, const std::map<str, str>& parameters, const str& name,
                          std::map<str, str>& headers);
