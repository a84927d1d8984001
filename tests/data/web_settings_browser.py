#!/usr/bin/python3
"""The settings editors as a person reads them, in Debian's Chromium run
headless against a running PBX (the browser helpers of
web_pages_browser.py): in each editor (the system's, a domain's, an
extension's, a trunk's, a hunt group's and a queue's) a few settings show
a label that is not their internal name and a line of help, one setting
with a fixed set of values is a select that offers exactly those values
(with their texts from the dictionary), and a value chosen in it and saved
is read back over REST in the page's session.

    web_settings_browser.py <address:port> <screenshot folder> <step> [arguments]

Steps:
  system <domain> <admin> <admin password> <system password>
                          the system administrator logs in without a
                          password, sets the first one, checks the system
                          settings and creates the domain with its
                          administrator
  domain <domain> <admin> <password> <extension> <hunt group> <queue> <trunk>
                          the domain's administrator creates the accounts
                          and the trunk and checks each editor

It prints "ok <step>" and exits 0 when the step did what it should;
otherwise it prints why, keeps a screenshot "<step>-failed.png" and exits 1.
"""
import os
import sys

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from web_pages_browser import (browser, expect_good, failure, filter_settings,  # noqa: E402
                               open_account, row_with, run_step, submit)


def setting_texts(b, editor_css, name):
    """The label (without the internal name shown beside it) and the help
    line of the setting's field in the editor."""
    editor = b.element(editor_css)
    fields = editor.find_elements(By.CSS_SELECTOR, '[name="%s"]' % name)
    if not fields:
        raise failure("%s has no field %s" % (editor_css, name))
    return b.d.execute_script("""
        const field = arguments[0].closest(".field.setting");
        const label = field.querySelector("label");
        const help = field.querySelector("small");
        return [label && label.firstChild ? label.firstChild.textContent.trim() : "", help ? help.textContent.trim() : ""];
    """, fields[0])


def expect_readable(b, editor_css, names):
    for name in names:
        label, help_line = setting_texts(b, editor_css, name)
        if not label or label.lower().replace(" ", "_") == name.lower():
            raise failure("%s: the setting %s is labelled %r" % (editor_css, name, label))
        if not help_line or help_line.startswith("Built in"):
            raise failure("%s: the setting %s has the help line %r" % (editor_css, name, help_line))
        print("%s %s: %s | %s" % (editor_css, name, label, help_line))


def expect_choice(b, editor_css, name, values, chosen, read_back):
    """The setting is a select offering exactly the values (in this order);
    choosing one and saving takes: read_back() then gives it."""
    filter_settings(b, editor_css, name)
    editor = b.element(editor_css)
    field = editor.find_element(By.CSS_SELECTOR, '[name="%s"]' % name)
    if field.tag_name != "select":
        raise failure("%s: %s is a %s, not a select" % (editor_css, name, field.tag_name))
    options = Select(field).options
    offered = [o.get_attribute("value") for o in options]
    if offered != values:
        raise failure("%s: %s offers %r instead of %r" % (editor_css, name, offered, values))
    texts = {o.get_attribute("value"): o.text for o in options}
    if texts[chosen] == chosen and chosen not in ("true", "false"):
        raise failure("%s: the value %s of %s has no text of its own" % (editor_css, chosen, name))
    expect_good(submit(b, editor_css, {name: ("select", chosen)}), "saving %s = %s" % (name, chosen))
    got = read_back()
    if got != chosen:
        raise failure("%s reads %r over REST after %r was saved" % (name, got, chosen))
    print("%s %s: %r, saved %s (%s)" % (editor_css, name, offered, chosen, texts[chosen]))


def step_system(b, domain, admin, admin_password, system_password):
    b.login("admin", "")
    expect_good(submit(b, "#first_password", {"password": system_password, "again": system_password}),
                "setting the first password")
    b.element('nav a[href="reg_settings.htm"]').click()
    editor = "#system_settings"
    b.element(editor + " .field.setting")
    expect_readable(b, editor, ["log_sip_register", "session_timeout", "tos_sip", "max_regs"])

    def policy():
        return (b.rest("GET", "rest/system/config")[2] or {}).get("password_policy")
    expect_choice(b, editor, "password_policy", ["medium", "high"], "high", policy)
    # Back to the built-in policy for the passwords of the next step.
    expect_good(submit(b, editor, {"password_policy": ("select", "medium")}), "the policy back to medium")
    if policy() != "medium":
        raise failure("password_policy did not go back to medium")
    # A switch of the system is a checkbox.
    filter_settings(b, editor, "log_sip_register")
    box = b.element(editor + ' [name="log_sip_register"]')
    if box.get_attribute("type") != "checkbox":
        raise failure("log_sip_register is no checkbox")
    b.shot("settings-system")
    b.element('nav a[href="reg_domains.htm"]').click()
    expect_good(submit(b, "#domain_create", {"name": domain, "admin": admin, "password": admin_password}),
                "creating the domain")
    row_with(b, "#domain_list", domain)


def step_domain(b, domain, admin, password, ext, hunt, queue, trunk):
    base = "rest/domain/%s/" % domain
    b.login(admin + "@" + domain, password)
    b.element('nav a[href="dom_accounts.htm"]').click()
    expect_good(submit(b, "#account_create", {"type": ("select", "extensions"), "name": ext, "first_name": "User",
                                              "last_name": ext, "password": "Sip-Ph0ne-pw", "web_pass": "Web-Us3r-pw",
                                              "mb_pin": "4826"}), "creating the extension")
    for name, kind in ((hunt, "hunts"), (queue, "acds")):
        b.element('nav a[href="dom_accounts.htm"]').click()
        expect_good(submit(b, "#account_create", {"type": ("select", kind), "name": name, "first_name": "Group " + name}),
                    "creating the account " + name)

    def account_setting(account, name):
        return lambda: (b.rest("GET", base + "user_settings/" + account)[2] or {}).get(name)

    editor = "#account_settings"
    accounts = (
        (ext, ["cfb", "mb_enable", "euse", "cfn_timeout"], "euse",
         ["", "class", "mailbox", "teams", "noreg", "hotel", "resident", "app"], "resident"),
        (hunt, ["st1_dur", "ncf", "st1_miss", "algo"], "st1_miss", ["", "true", "false"], "true"),
        (queue, ["gap_time", "multicall", "max_call_action", "readpos"], "max_call_action",
         ["", "reject", "play_audio", "redirect"], "play_audio"),
    )
    for account, samples, name, values, chosen in accounts:
        b.element('nav a[href="dom_accounts.htm"]').click()
        open_account(b, account)
        expect_readable(b, editor, samples)
        expect_choice(b, editor, name, values, chosen, account_setting(account, name))
        b.shot("settings-" + account)

    b.element('nav a[href="dom_trunks.htm"]').click()
    expect_good(submit(b, "#trunk_create", {"name": trunk, "type": ("select", "gateway"), "reg_registrar": "127.0.0.1:9"}),
                "creating the trunk")
    row_with(b, "#trunk_list", trunk).find_element(By.CSS_SELECTOR, "button.secondary").click()
    editor = "#trunk_settings"
    b.element(editor + " .field.setting")
    trunks = b.rest("GET", base + "domain_trunks")[2] or []
    ids = [t.get("id") for t in trunks if isinstance(t, dict) and t.get("name") == trunk]
    if not ids:
        raise failure("the trunk %s is not listed over REST" % trunk)
    expect_readable(b, editor, ["reg_registrar", "bcp", "failover", "hpai"])
    expect_choice(b, editor, "failover", ["", "always", "only_5xx", "except_busy", "never"], "only_5xx",
                  lambda: (b.rest("GET", base + "edit_trunk/" + str(ids[0]))[2] or {}).get("failover"))
    b.shot("settings-trunk")

    b.element('nav a[href="dom_index.htm"]').click()
    b.element("#domain_settings_open").click()
    editor = "#domain_settings"
    b.element(editor + " .field.setting")
    expect_readable(b, editor, ["camp_enabled", "mb_timeout", "reset_dnd", "code_park"])
    expect_choice(b, editor, "reset_dnd", ["", "true", "false"], "true",
                  lambda: (b.rest("GET", base + "settings")[2] or {}).get("reset_dnd"))
    b.shot("settings-domain")


steps = {"system": step_system, "domain": step_domain}


if __name__ == "__main__":
    sys.exit(run_step(steps, __doc__))
