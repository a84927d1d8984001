#!/usr/bin/python3
"""Drives Debian's Chromium, headless, through the web pages of a running
PBX, as a person would use them: it types into the pages' fields, presses
their buttons and reads what they show; nothing is sent to the server
beside the pages. Each step is one command:

    web_pages_browser.py <address:port> <screenshot folder> <step> [arguments]

Steps (a fresh browser each, so each logs in itself):
  public                           GET / is the login page; a start page
                                   without a session goes back to it
  wrong <name> <password>          a refused login shows wrong_password
  admin <domain> <admin> <admin password> <system password>
                                   the system administrator logs in
                                   without a password, sets the first one,
                                   creates the domain with its
                                   administrator; then logs in again with
                                   the new password
  domain <domain> <admin> <password> <ext1> <ext2> <sip password> <web password> <trunk>
                                   the domain's administrator creates two
                                   extensions and a trunk, and turns the
                                   offer of a call-back off in the
                                   domain's settings
  forward <login> <password> <number>
                                   a user sets forwarding when busy
  voicemail <login> <password>     the user plays the one message in the
                                   browser and deletes it
  tour <level> <login> <password>  opens every page of the level and
                                   keeps a screenshot of each
  permissions <login> <password>   with the user permissions for the web
                                   password and the address book off, the
                                   user's pages offer neither change
  records_refused <login> <password> <page> <account> <words>
                                   a search of the call records for an
                                   account the list cannot narrow to is
                                   refused with those words, and lists no
                                   call
  lift <login> <password> <address>
                                   the system administrator finds the
                                   address black-listed on the access page
                                   and lifts it
  phone <login> <password> <ext> [<web password>]
                                   the domain's administrator creates an
                                   extension whose SIP password the page
                                   draws, and prints what the page says a
                                   phone needs ("phone user=... password=...")
  ports <login> <password> <domain> <ext>
                                   the system administrator's view of the
                                   extension's page prints the SIP ports
  registered <login> <password> <ext> <contact>
                                   the accounts list and the extension's
                                   page show the registration
  live <login> <password> <party>  the domain's start page lists the call in
                                   progress; music on hold is added there
  hunt <login> <password> <domain> <hunt> <member>
  ivr <login> <password> <domain> <node> <key> <destination>
                                   a hunt group (its first stage) and an IVR
                                   node (a key and its prompt) set up in the
                                   pages
  refusals <login> <password> <number>
                                   a user's weak password and PIN refused,
                                   a greeting and the name uploaded and
                                   chosen for callers, own address-book
                                   entries alone changeable, and a failed
                                   click-to-dial told
  cert <login> <password> <name> <certificate> <key>
                                   a certificate with its key uploaded
                                   as the domain certificate of the name
  cert_delete <login> <password> <name>
                                   that certificate deleted in the page
  access_typos <login> <password>  mistyped addresses and a prefix length
                                   no list holds are refused on the access
                                   page and make no entry
  forms <system login> <password> <domain> <admin> <password> <user> <password>
                                   an access entry, a dial plan, an entry
                                   of the domain's address book, a button
                                   template and a user's do-not-disturb
  system_forms <login> <password>  the system administrator's other forms
                                   and buttons: administrators, a domain
                                   and its administrators, an access entry
                                   deleted, music on hold, the log, the
                                   certificates, a domain's export imported
  domain_forms <login> <password> <domain> <user>
                                   the domain administrator's other forms
                                   and buttons: an account of each other
                                   type, menus, agents, a service flag,
                                   trunks, a dial plan's entries, the
                                   address book and button templates
  user_forms <login> <password> <new password> <service flag>
                                   the user's other forms and buttons: a
                                   new password and the former one refused,
                                   the own address book, a service flag,
                                   the mobile portal
  secret_setting <login> <password> <setting> <value> [<domain> [<account>]]
                                   an administrator types a new value of a
                                   setting whose value the server hides (a
                                   password) into the settings of the
                                   system, of the domain or of its account,
                                   and saves it
  lists_after_save <login> <password> <trunk> <account>
                                   a trunk renamed and an account's first
                                   name changed in their settings show in
                                   their lists at once
  account_state <login> <password> <account>
                                   the account's button in the list
                                   disables and enables it again
  reserved <domain> <admin> <password> <system login> <password>
                                   the domain settings reserved to the
                                   system administrator: changed by the
                                   system administrator, shown read-only
                                   to the domain's administrator, whose
                                   save of another setting takes
  restore <login> <password>       the whole configuration backed up,
                                   changed, archives the server refuses
                                   told with their reasons and nothing
                                   changed, and the backup restored in the
                                   page (last of a run: it replaces the
                                   configuration)
  reset <admin> <password> <domain> <extension> <mail record>
                                   a new extension's password reset from
                                   the login page, the mail read from the
                                   peer's record and its password used
  second_factor <admin> <password> <domain> <extension> <mail record>
                                   a new extension logs in with a code
                                   mailed to it: a wrong code is refused,
                                   the right one logs in, and a right code
                                   typed at once is held until the server
                                   takes it
  callbutton <admin> <password> <domain> <destination>
                                   the domain's administrator sets up a
                                   web-phone trunk to the destination over
                                   REST; a visitor calls from the public
                                   call button page (WebRTC, the browser's
                                   fake microphone), sees the call ring and
                                   come up, and hangs up
  adrbook_pages <login> <password> <user|domain> <domain>
                                   an address book of more entries than a
                                   page shows: the user's own or the
                                   domain's, paged through
  log_pages <login> <password>     a system log of more entries than a page
                                   shows, paged through to its oldest entry
  srvflag_pages <admin login> <password> <user login> <password> <domain>
                                   more service flags than a page shows,
                                   made by the domain's administrator,
                                   paged through on the user's page
  dialplan_trunks <login> <password> <domain>
                                   a dial plan's entries that refuse the
                                   number or ring an extension are shown
                                   as such in the editor, and a refusing
                                   entry is chosen there and stored
  call_back <login> <password> <party>
                                   a call back from the history, without a
                                   phone, told that it did not come up
Each step that saves something reads it back over REST in the page's
session.

It prints "ok <step>" and exits 0 when the step did what it should;
otherwise it prints why, keeps a screenshot "<step>-failed.png" and exits 1.
"""
import json
import os
import re
import shutil
import sys
import tempfile

from selenium import webdriver
from selenium.common.exceptions import StaleElementReferenceException, TimeoutException, WebDriverException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select, WebDriverWait

# Generous: the machine may be loaded, and the server runs sanitized in
# some builds (a card's graphs took over a minute under the thread
# sanitizer on a loaded machine). A wait ends as soon as its condition holds.
WAIT = 180


def chromium():
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    sys.exit("chromium is not on PATH (Debian package chromium)")


# The steps whose browser places calls of its own (WebRTC).
media_steps = ("callbutton",)


class browser:
    def __init__(self, address, shots, step):
        self.base = "http://%s/" % address
        self.shots = shots
        self.step = step
        self.profile = tempfile.mkdtemp(prefix="chromium-")
        options = webdriver.ChromeOptions()
        options.binary_location = chromium()
        for argument in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                         "--disable-background-networking", "--disable-component-update", "--disable-sync",
                         "--user-data-dir=" + self.profile, "--window-size=1280,1000",
                         "--autoplay-policy=no-user-gesture-required"):
            options.add_argument(argument)
        if step in media_steps:
            # A microphone without a person to allow it, and ICE on the
            # loopback addresses, the only ones the test's network has.
            for argument in ("--use-fake-ui-for-media-stream", "--use-fake-device-for-media-stream",
                             "--allow-loopback-in-peer-connection"):
                options.add_argument(argument)
        # Chromium refuses to start as root with its sandbox on.
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        driver = shutil.which("chromedriver") or "/usr/bin/chromedriver"
        # The driver's own port is picked free just before the driver starts;
        # on a busy machine another test's program can take it first, and the
        # driver then exits at once. A new start picks another port.
        for attempt in range(3):
            try:
                self.d = webdriver.Chrome(service=Service(driver), options=options)
                break
            except WebDriverException:
                if attempt == 2:
                    raise
        self.d.set_page_load_timeout(WAIT)
        self.d.set_script_timeout(WAIT)

    def close(self):
        try:
            self.d.quit()
        finally:
            shutil.rmtree(self.profile, ignore_errors=True)

    def open(self, page):
        self.d.get(self.base + page)

    def until(self, condition, what, limit=WAIT):
        # A page that draws itself again, or goes on to another page,
        # replaces the elements that a condition looked at: Chromium says so
        # as a stale element or as a node that no longer belongs to the
        # document. That is asked again, not a failure.
        def asked(d):
            try:
                return condition(d)
            except WebDriverException as error:
                if isinstance(error, StaleElementReferenceException) or "does not belong to the document" in str(error):
                    return False
                raise
        try:
            return WebDriverWait(self.d, limit, poll_frequency=0.2).until(asked)
        except TimeoutException:
            raise failure("timed out waiting for " + what)

    def element(self, css, limit=WAIT):
        return self.until(lambda d: first_visible(d, css), "an element " + css, limit)

    def click(self, css):
        """Clicks the element; one that the page replaced between finding
        and clicking (a page that draws itself again as it opens) is found
        again. A click that raised did not happen."""
        def press(d):
            element = first_visible(d, css)
            if element is None:
                return False
            try:
                element.click()
            except WebDriverException as error:
                if isinstance(error, StaleElementReferenceException) or "does not belong to the document" in str(error):
                    return False
                raise
            return True
        self.until(press, "a click on " + css)

    def type_into(self, css, text):
        field = self.element(css)
        field.clear()
        field.send_keys(text)

    def shot(self, name):
        """A screenshot of the whole page (the window is made as tall as
        the page for it), and one as a phone of 390 pixels shows it."""
        os.makedirs(self.shots, exist_ok=True)
        for suffix, width in (("", 1280), ("-phone", 390)):
            self.d.set_window_size(width, 1000)
            height = self.d.execute_script("return document.documentElement.scrollHeight")
            self.d.set_window_size(width, min(max(int(height) + 100, 600), 4000))
            self.d.execute_script("window.scrollTo(0, 0)")
            self.d.save_screenshot(os.path.join(self.shots, name + suffix + ".png"))
        self.d.set_window_size(1280, 1000)

    def status_of(self, form_css):
        """The status line of a form once the form has an answer."""
        return self.until(lambda d: answered(d, form_css), "the answer of " + form_css)

    def rest(self, method, path, body=None):
        """A REST request of the page's own session (fetch in the page):
        (status, text, json or None)."""
        answer = self.d.execute_async_script("""
            const [method, path, body, done] = arguments;
            const options = { method, credentials: "same-origin", headers: {} };
            if (body !== null) { options.body = body; options.headers["Content-Type"] = "application/json"; }
            fetch(path, options).then(async (r) => done([r.status, await r.text()])).catch((e) => done([0, String(e)]));
        """, method, path, None if body is None else json.dumps(body))
        try:
            parsed = json.loads(answer[1]) if answer[1] else None
        except ValueError:
            parsed = None
        return answer[0], answer[1], parsed

    def login(self, name, password, page="welcome.htm"):
        self.open(page)
        self.type_into("#login_account", name)
        self.type_into("#login_password", password)
        self.element("#login_submit").click()
        self.until(lambda d: "welcome.htm" not in d.current_url and d.current_url.rstrip("/") + "/" != self.base
                   and first_visible(d, "#logout"), "the start page after the login of " + name)


class failure(Exception):
    pass


def first_visible(d, css):
    for e in d.find_elements(By.CSS_SELECTOR, css):
        if e.is_displayed():
            return e
    return None


def answered(d, form_css):
    forms = d.find_elements(By.CSS_SELECTOR, form_css)
    if not forms:
        return None
    line = forms[0].find_elements(By.CSS_SELECTOR, ".status")
    if line and ("good" in line[-1].get_attribute("class") or "bad" in line[-1].get_attribute("class")):
        return line[-1]
    return None


def expect_good(line, what):
    if "good" not in line.get_attribute("class"):
        raise failure("%s: the page answered %r" % (what, line.text))


def submit(b, form_css, values, button_text=None):
    """Fills the fields (name -> text, or a bool for a checkbox, or
    ("select", value)) of the form and submits it; the status line."""
    form = b.element(form_css)
    for name, value in values.items():
        field = form.find_element(By.CSS_SELECTOR, '[name="%s"]' % name)
        if isinstance(value, bool):
            if field.is_selected() != value:
                field.click()
        elif isinstance(value, tuple):
            Select(field).select_by_value(value[1])
        else:
            field.clear()
            field.send_keys(value)
    # The previous answer goes, so that the one waited for is new.
    b.d.execute_script("for (const s of arguments[0].querySelectorAll('.status')) { s.className = 'status'; s.textContent = ''; }", form)
    form.find_element(By.CSS_SELECTOR, 'button[type="submit"]').click()
    return b.status_of(form_css)


def row_with(b, container_css, text):
    def find(d):
        for row in d.find_elements(By.CSS_SELECTOR, container_css + " tbody tr"):
            if text in row.text:
                return row
        return None
    return b.until(find, "a row with %r in %s" % (text, container_css))


def row_text_with(b, container_css, text):
    """The text of the row that row_with finds, read while the row is
    there: a list drawn again meanwhile (a search's answer) is read again."""
    def find(d):
        for row in d.find_elements(By.CSS_SELECTOR, container_css + " tbody tr"):
            row_text = row.text
            if text in row_text:
                return row_text
        return None
    return b.until(find, "a row with %r in %s" % (text, container_css))


def filter_settings(b, editor_css, word):
    """Types the word into the settings filter of the editor; the number
    of settings then shown, which the editor's own count must tell too."""
    b.type_into(editor_css + " #settings_filter", word)

    def counted(d):
        editor = first_visible(d, editor_css)
        if editor is None:
            return None
        fields = [f for f in editor.find_elements(By.CSS_SELECTOR, ".field.setting") if f.is_displayed()]
        line = editor.find_element(By.CSS_SELECTOR, "#settings_count").text
        total = len(editor.find_elements(By.CSS_SELECTOR, ".field.setting"))
        return (len(fields), total) if line.startswith("%d of %d " % (len(fields), total)) else None
    shown, total = b.until(counted, "the count of the settings filter of " + editor_css)
    if word and shown >= total:
        raise failure("the filter %r of %s shows all %d settings" % (word, editor_css, total))
    print("filter %s %r: %d of %d" % (editor_css, word, shown, total))
    return shown


def expect_bad(line, what, words=None):
    """A status line that says a refusal (and holds the words given)."""
    if "bad" not in line.get_attribute("class"):
        raise failure("%s: the page answered %r instead of a refusal" % (what, line.text))
    if words and words.lower() not in line.text.lower():
        raise failure("%s: the refusal %r does not say %r" % (what, line.text, words))
    print("%s: %s" % (what, line.text))


def expect_charts(b, card_css, count):
    """The graphs of the card drawn from their series of 240 values, and
    its call quality picture (a PNG of 240 by 41) shown."""
    b.element(card_css)

    # The card is found again at each look: a page that draws the card
    # again (its data came in) replaces the element found before.
    def drawn(d):
        card = first_visible(d, card_css)
        if card is None:
            return None
        charts = card.find_elements(By.CSS_SELECTOR, "figure.chart")
        series = [c for c in charts if not c.find_elements(By.CSS_SELECTOR, "img")]
        if len(series) != count:
            return None
        if any(not c.get_attribute("data-count") and not c.find_elements(By.CSS_SELECTOR, ".status.bad") for c in series):
            return None
        return series
    for chart in b.until(drawn, "the graphs of " + card_css):
        if chart.get_attribute("data-count") != "240" or not chart.find_elements(By.CSS_SELECTOR, "svg polyline"):
            raise failure("a graph of %s is not drawn: %r" % (card_css, chart.text))
    def picture_shown(d):
        card = first_visible(d, card_css)
        pictures = card.find_elements(By.CSS_SELECTOR, "img.quality") if card else []
        if pictures and d.execute_script("return arguments[0].complete && arguments[0].naturalWidth", pictures[0]):
            return d.execute_script("return [arguments[0].naturalWidth, arguments[0].naturalHeight]", pictures[0])
        return None
    size = b.until(picture_shown, "the call quality picture of " + card_css)
    if size != [240, 41]:
        raise failure("the call quality picture of %s is %r" % (card_css, size))


def step_public(b):
    b.open("")
    b.element("#login_account")
    if "welcome.htm" in b.d.current_url:
        raise failure("GET / was redirected instead of answering the login page")
    b.shot("welcome")
    # The other public pages draw themselves as well, nothing wider than a
    # phone's screen.
    for page, css in (("rawlogin.htm", "#username"), ("usr_login.htm", "#login_account"), ("fcmlogin.htm", "#login_account"),
                      ("makecall.htm", "#call_needs_login"), ("usr_callbutton.htm", "#callbutton")):
        b.open(page)
        b.element(css)
        b.shot("public-" + page.replace(".htm", ""))
        b.d.set_window_size(390, 1000)
        widths = b.d.execute_script("return [document.documentElement.scrollWidth, document.documentElement.clientWidth]")
        b.d.set_window_size(1280, 1000)
        if widths[0] > widths[1] + 1:
            raise failure("%s is %d pixels wide on a screen of %d" % (page, widths[0], widths[1]))
    no_errors(b, "the public pages")
    # A start page without a session: back to the login page.
    for page in ("reg_index.htm", "dom_index.htm", "usr_index.htm"):
        b.open(page)
        b.until(lambda d: d.current_url.endswith("/welcome.htm") and first_visible(d, "#login_account"),
                "the redirect of %s to the login page" % page)


def step_wrong(b, name, password):
    b.open("welcome.htm")
    b.type_into("#login_account", name)
    b.type_into("#login_password", password)
    b.element("#login_submit").click()
    b.element("#wrong_password")
    if "welcome.htm" not in b.d.current_url:
        raise failure("a wrong password left the login page")
    if "wrong_password" not in b.d.find_element(By.TAG_NAME, "body").get_attribute("class"):
        raise failure("the page is not in the wrong_password state")
    b.shot("wrong_password")


def step_admin(b, domain, admin, admin_password, system_password):
    # A fresh installation: the system administrator has no password yet.
    b.login("admin", "")
    if not b.d.current_url.endswith("/reg_index.htm"):
        raise failure("the system administrator reached " + b.d.current_url)
    b.element("#status_tiles")
    b.shot("reg_index-first")
    expect_good(submit(b, "#first_password", {"password": system_password, "again": system_password}),
                "setting the first password")
    expect_charts(b, "#system_charts", 12)
    b.shot("reg_index")
    b.element('nav a[href="reg_domains.htm"]').click()
    b.element("#domain_create")
    line = submit(b, "#domain_create", {"name": domain, "admin": admin, "password": admin_password})
    expect_good(line, "creating the domain")
    row_with(b, "#domain_list", domain)
    b.shot("reg_domains")
    # A domain administrator with a weak password is not added, and the
    # page says so.
    row_with(b, "#domain_list", domain).find_element(By.CSS_SELECTOR, "button.edit").click()
    b.element("#domain_admin_add")
    expect_bad(submit(b, "#domain_admin_add", {"name": "weak", "password": "abc"}), "a weak domain administrator")
    status, text, config = b.rest("GET", "rest/domain/%s/config" % domain)
    if any(a.get("name") == "weak" for a in (config or {}).get("admins", [])):
        raise failure("the weak administrator was added: %r" % text)
    # The system settings: the filter narrows them, a switch is saved and
    # read back over REST, and the filter holds after the save.
    b.element('nav a[href="reg_settings.htm"]').click()
    b.element("#system_settings #settings_filter")
    filter_settings(b, "#system_settings", "log_sip")
    expect_good(submit(b, "#system_settings", {"log_sip_register": True}), "a system setting")
    status, text, config = b.rest("GET", "rest/system/config")
    if not config or config.get("log_sip_register") != "true":
        raise failure("log_sip_register reads %r after the save" % (config or {}).get("log_sip_register"))
    if filter_settings(b, "#system_settings", "log_sip") != 6:
        raise failure("the filter log_sip does not show its six settings after the save")
    filter_settings(b, "#system_settings", "password")
    b.shot("reg_settings")
    b.click("#logout")
    b.element("#login_account")
    # The new password works, and no password no longer does.
    b.login("admin", system_password)
    b.open("welcome.htm")
    b.until(lambda d: d.current_url.endswith("/reg_index.htm"), "the logged-in browser going to its start page")
    b.click("#logout")
    b.element("#login_account")
    b.type_into("#login_account", "admin")
    b.element("#login_submit").click()
    b.element("#wrong_password")


def step_domain(b, domain, admin, password, ext1, ext2, sip_password, web_password, trunk):
    b.login(admin + "@" + domain, password)
    if not b.d.current_url.endswith("/dom_index.htm"):
        raise failure("the domain administrator reached " + b.d.current_url)
    b.element("#domain_tiles")
    expect_charts(b, "#domain_charts", 6)
    b.shot("dom_index")
    b.element('nav a[href="dom_accounts.htm"]').click()
    # The first extension starts with another web password, which its
    # page changes below.
    first_web_password = web_password + "-first"
    for ext in (ext1, ext2):
        line = submit(b, "#account_create", {"type": ("select", "extensions"), "name": ext, "first_name": "User",
                                             "last_name": ext, "password": sip_password,
                                             "web_pass": first_web_password if ext == ext1 else web_password,
                                             "mb_pin": "4826"})
        expect_good(line, "creating the extension " + ext)
        row_with(b, "#account_list", ext)
    # A name in use is told while it is typed (the background query).
    b.type_into('#account_create [name="name"]', ext1)
    b.element("#name_in_use")
    b.type_into('#account_create [name="name"]', ext1 + "9")
    b.until(lambda d: not first_visible(d, "#name_in_use"), "the hint going away for a free name")
    b.shot("dom_accounts")
    # An extension's settings come with the graphs of its load.
    row_with(b, "#account_list", ext1).find_element(By.CSS_SELECTOR, "button.settings").click()
    b.element("#account_settings")
    expect_charts(b, "#account_charts", 5)
    b.shot("dom_account_settings")
    filter_settings(b, "#account_settings", "forward")
    # A change of a setting is read back over REST.
    expect_good(submit(b, "#account_settings", {"cfb": "4711"}), "a setting of the extension")
    status, text, settings = b.rest("GET", "rest/domain/%s/user_settings/%s" % (domain, ext1))
    if not settings or settings.get("cfb") != "4711":
        raise failure("cfb of %s reads %r after the save" % (ext1, (settings or {}).get("cfb")))
    expect_good(submit(b, "#account_settings", {"cfb": ""}), "the setting emptied again")
    # The administrator sets the passwords and the PIN in the page; weak
    # ones are refused with the rule they break.
    expect_bad(submit(b, "#account_pin", {"mb_pin": "1234"}), "a PIN of a run", "PIN")
    expect_bad(submit(b, "#account_web_password", {"web_pass": "abcabc"}), "a weak web password", "password policy")
    expect_good(submit(b, "#account_pin", {"mb_pin": "4826"}), "a good PIN")
    if "A PIN is set" not in b.element("#pin_state").text:
        raise failure("the page does not show that a PIN is set: %r" % b.element("#pin_state").text)
    # A PIN that came another way (the account route of the REST API takes
    # any) and is too simple: the page, opened again, says so.
    status, text, _ = b.rest("POST", "rest/domain/%s/user_settings/%s" % (domain, ext1), {"mb_pin": "1111"})
    open_account(b, ext1)
    if "too simple" not in b.element("#pin_state").text:
        raise failure("the page does not show that the PIN is too simple: %r" % b.element("#pin_state").text)
    expect_good(submit(b, "#account_pin", {"mb_pin": "4826"}), "the good PIN again")
    expect_good(submit(b, "#account_web_password", {"web_pass": web_password}), "a good web password")
    # The server takes no former password, and answers so only through its
    # password history, which the page asks.
    expect_bad(submit(b, "#account_web_password", {"web_pass": first_web_password}), "a former web password", "used before")
    b.element('nav a[href="dom_trunks.htm"]').click()
    line = submit(b, "#trunk_create", {"name": trunk, "type": ("select", "register"), "reg_registrar": "127.0.0.1:9",
                                       "reg_account": "pbx", "reg_pass": "Trunk-pass-1"})
    expect_good(line, "creating the trunk")
    row = row_with(b, "#trunk_list", trunk)
    row.find_element(By.CSS_SELECTOR, "button.load").click()
    expect_charts(b, "#trunk_charts", 1)
    b.shot("dom_trunks")
    row_with(b, "#trunk_list", trunk).find_element(By.CSS_SELECTOR, "button.secondary").click()
    b.element("#trunk_settings")
    filter_settings(b, "#trunk_settings", "header")
    b.shot("dom_trunk_settings")
    # A call that is not answered goes to the mailbox at once.
    b.element('nav a[href="dom_index.htm"]').click()
    b.element("#domain_settings_open").click()
    filter_settings(b, "#domain_settings", "camp_enabled")
    expect_good(submit(b, "#domain_settings", {"camp_enabled": ("select", "false")}), "turning the call-back offer off")
    status, text, settings = b.rest("GET", "rest/domain/%s/settings" % domain)
    if not settings or settings.get("camp_enabled") != "false":
        raise failure("the domain's camp_enabled reads %r after the save" % (settings or {}).get("camp_enabled"))
    # The filter still holds after the save: the list was drawn again.
    if filter_settings(b, "#domain_settings", "camp_enabled") != 1:
        raise failure("the filter camp_enabled shows more than one setting after the save")
    filter_settings(b, "#domain_settings", "mailbox")


def step_forward(b, login, password, number):
    b.login(login, password)
    if not b.d.current_url.endswith("/usr_index.htm"):
        raise failure("the user reached " + b.d.current_url)
    b.element("#tile_new")
    b.shot("usr_index")
    b.element('nav a[href="usr_forward.htm"]').click()
    expect_good(submit(b, "#forwarding", {"cfb": number}), "setting forwarding")
    b.open("usr_forward.htm")
    value = b.element('#forwarding [name="cfb"]').get_attribute("value")
    if value != number:
        raise failure("forwarding when busy reads %r after saving %r" % (value, number))
    b.shot("usr_forward")


def step_voicemail(b, login, password):
    b.login(login, password)
    b.element('nav a[href="usr_voicemail.htm"]').click()
    row = row_with(b, "#message_list", "new")
    # Marked read by its button, then played.
    expect_good(press(b, row.find_element(By.CSS_SELECTOR, "button.mark_read"), "marking the message read"),
                "marking the message read")
    read_back(b, "rest/user/self/messages?page=1&size=20&api=2",
              lambda v, t: [m.get("isnew") for m in (v or {}).get("data", [])] == ["false"], "the message marked read")
    row = row_with(b, "#message_list", "")
    row.find_element(By.CSS_SELECTOR, "button.play").click()
    audio = b.element("#message_list audio")
    # Played: the browser fetched the message (by byte range) and its time
    # goes on; the length is that of the recording.
    b.until(lambda d: d.execute_script("return arguments[0].currentTime > 0.5 && arguments[0].duration > 1", audio),
            "the message playing in the browser")
    shown = b.d.execute_script("return [arguments[0].duration, arguments[0].error && arguments[0].error.code]", audio)
    print("played %.1f s" % shown[0])
    b.shot("usr_voicemail")
    b.d.execute_script("window.confirm = () => true;")
    row = row_with(b, "#message_list", "")
    row.find_element(By.CSS_SELECTOR, "button.delete").click()
    b.until(lambda d: first_visible(d, "#message_list .empty"), "the list without the message")


def step_records(b, login, password, page, caller, domain=None):
    """The call of the caller is listed on the call records page (the
    system's list with the name of its domain)."""
    b.login(login, password)
    b.element('nav a[href="%s"]' % page).click()
    row_with(b, "#cdr_list", caller)
    # Narrowed to the caller, the list still holds the call.
    b.d.execute_script("for (const s of document.querySelectorAll('main .status')) s.className = 'status';")
    b.type_into('#cdr_search [name="user"]', caller)
    b.element('#cdr_search button[type="submit"]').click()
    row = row_text_with(b, "#cdr_list", caller)
    if domain is not None and domain not in row.split():
        raise failure("the call record names no domain %s: %r" % (domain, row))
    # The mailbox answered the call: its outcome says so.
    if "answered" not in row.split():
        raise failure("the call record shows no outcome: %r" % row)
    b.shot("records-" + page.replace(".htm", ""))


def step_records_refused(b, login, password, page, account, words):
    """A search of the call records for an account that the list cannot
    narrow to (none of that name, or on the system's page one without its
    domain) is refused with the words given, and lists no call as its
    answer."""
    b.login(login, password)
    b.element('nav a[href="%s"]' % page).click()
    b.element("#cdr_list tbody tr")
    b.d.execute_script("for (const s of document.querySelectorAll('main .status')) s.className = 'status';")
    b.type_into('#cdr_search [name="user"]', account)
    b.element('#cdr_search button[type="submit"]').click()
    expect_bad(b.status_of("#cdr_search"), "the search for " + account, words)
    if b.d.find_elements(By.CSS_SELECTOR, "#cdr_list tbody tr"):
        raise failure("the refused search for %s still lists calls" % account)
    b.shot("records_refused-" + page.replace(".htm", ""))


def step_permissions(b, login, password):
    """With the system's usr_change_webpass and usr_change_adrbook "false",
    the user's pages offer no web password form (the PIN form stays) and
    no form or buttons that change the own address book (its list stays),
    and the server refuses the session's own address-book entry."""
    b.login(login, password)
    b.open("usr_password.htm")
    b.element("#mailbox_pin")
    if first_visible(b.d, "#web_password"):
        raise failure("the web password form is offered without the permission")
    b.shot("usr_password-no_permission")
    b.open("usr_adrbook.htm")
    b.element("#adrbook_search")
    b.until(lambda d: d.find_elements(By.CSS_SELECTOR, "#adrbook_list table, #adrbook_list .empty"), "the address book")
    if first_visible(b.d, "#adrbook_form") or first_visible(b.d, "#adrbook_list button"):
        raise failure("the address book can be changed without the permission")
    b.shot("usr_adrbook-no_permission")
    # The server holds the permission too: the session's own request
    # changes nothing and says why.
    status, text, _ = b.rest("POST", "rest/user/self/adrbook", {"first": "Sneaked", "number": "0301234"})
    if status != 403 or "usr_change_adrbook" not in text:
        raise failure("the server took an address-book entry without the permission: %d %s" % (status, text))
    status, text, listed = b.rest("GET", "rest/user/self/adrbook?filter=Sneaked")
    if status != 200 or not listed or listed.get("total") != 0:
        raise failure("the refused entry is listed: %d %s" % (status, text))


def step_logins(b, system_admin, system_password, domain, host, admin, admin_password, user, user_password):
    """The other public pages: the plain login of an administrator of the
    system (a form without scripts, on a host that names a domain: the
    system administrator gives the domain the host as a further name and
    adds that administrator first), the users' login and the app's login
    with the mobile portal, where do-not-disturb goes on and off."""
    b.login(system_admin, system_password)
    b.element('nav a[href="reg_domains.htm"]').click()
    row_with(b, "#domain_list", domain).find_element(By.CSS_SELECTOR, "button.edit").click()
    b.element("#domain_alias_form")
    # Saved, the list and the card are drawn again; the list's line tells.
    names = b.element('#domain_alias_form [name="alias"]')
    names.clear()
    names.send_keys(domain + "\n" + host)
    b.element('#domain_alias_form button[type="submit"]').click()
    b.until(lambda d: any(domain in r.text and host in r.text
                          for r in d.find_elements(By.CSS_SELECTOR, "#domain_list tbody tr")),
            "the further name in the list of domains")
    expect_good(b.until(lambda d: answered(d, "main .card"), "the answer of saving the names"), "saving the names")
    b.shot("reg_domains-alias")
    b.element('nav a[href="reg_admins.htm"]').click()
    expect_good(submit(b, "#admin_add", {"name": admin, "password": admin_password}), "adding an administrator")
    row_with(b, "#admin_list", admin)
    b.click("#logout")
    b.element("#login_account")
    b.open("rawlogin.htm")
    b.type_into("#username", admin)
    b.type_into("#password", admin_password)
    b.element('main form button[type="submit"]').click()
    b.element("#status_tiles")
    # The session lasts: the start page opens by its own address too.
    b.open("reg_index.htm")
    b.element("#status_tiles")
    if not b.d.current_url.endswith("/reg_index.htm"):
        raise failure("after the plain login the start page went to " + b.d.current_url)
    b.click("#logout")
    b.element("#login_account")
    b.login(user, user_password, "usr_login.htm")
    if not b.d.current_url.endswith("/usr_index.htm"):
        raise failure("the users' login reached " + b.d.current_url)
    b.click("#logout")
    b.element("#login_account")
    b.login(user, user_password, "fcmlogin.htm")
    if not b.d.current_url.endswith("/mobile_portal.htm"):
        raise failure("the app's login reached " + b.d.current_url)
    for state in ("on", "off"):
        before = b.element("#mobile_dnd").text
        b.element("#mobile_dnd").click()
        b.until(lambda d: first_visible(d, "#mobile_dnd") and first_visible(d, "#mobile_dnd").text != before
                and first_visible(d, "main .status.good"), "do-not-disturb going " + state)
        if state == "on":
            b.shot("mobile_portal")
    b.click("#logout")
    b.element("#login_account")


def step_tour(b, level, login, password):
    b.login(login, password)
    links = [a.get_attribute("href") for a in b.d.find_elements(By.CSS_SELECTOR, "nav.pages a")]
    for href in links:
        page = href.rsplit("/", 1)[1]
        b.d.get(href)
        b.element("#logout")
        # The page has drawn itself: its main part holds more than its title.
        b.until(lambda d: len(d.find_elements(By.CSS_SELECTOR, "main > *")) > 2, "the content of " + page)
        b.shot("%s-%s" % (level, page.replace(".htm", "")))
        # Nothing wider than a phone's screen, and no error of the page.
        b.d.set_window_size(390, 1000)
        widths = b.d.execute_script("return [document.documentElement.scrollWidth, document.documentElement.clientWidth]")
        b.d.set_window_size(1280, 1000)
        if widths[0] > widths[1] + 1:
            raise failure("%s is %d pixels wide on a screen of %d" % (page, widths[0], widths[1]))
        errors = [e.get("message", "") for e in b.d.get_log("browser") if e.get("level") == "SEVERE"]
        if errors:
            raise failure("%s logged errors: %s" % (page, errors))


def step_lift(b, login, password, address):
    b.login(login, password)
    b.element('nav a[href="reg_access.htm"]').click()
    row = row_with(b, "#automatic_entries", address)
    if "black-listed" not in row.text:
        raise failure("the entry of %s is not black-listed: %r" % (address, row.text))
    b.shot("reg_access")
    row.find_element(By.CSS_SELECTOR, "button.lift").click()
    expect_good(b.until(lambda d: answered(d, "main .card"), "the answer of the lift"),
                "lifting " + address)
    b.until(lambda d: not any(address in r.text and "black-listed" in r.text
                              for r in d.find_elements(By.CSS_SELECTOR, "#automatic_entries tbody tr")),
            "the list without the black-listed " + address)


def wav_file(folder, width=2):
    """A WAV file of one second of a tone, one channel at 8000 samples a
    second: 16-bit PCM, which the program plays to callers, or with width
    1 8-bit PCM, which it does not take."""
    import math
    import struct
    import wave
    path = os.path.join(folder, "prompt.wav" if width == 2 else "prompt-8bit.wav")
    tone = [math.sin(2 * math.pi * 440 * i / 8000) for i in range(8000)]
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(width)
        w.setframerate(8000)
        if width == 2:
            w.writeframes(b"".join(struct.pack("<h", int(8000 * x)) for x in tone))
        else:
            w.writeframes(bytes(128 + int(60 * x) for x in tone))
    return path


def send_audio(b, slot_css, path, what):
    """Chooses the file in the recording's field and uploads it: the
    recording's slot and the page's answer line."""
    slot = b.element(slot_css)
    slot.find_element(By.CSS_SELECTOR, 'input[type="file"]').send_keys(path)
    b.d.execute_script("for (const s of document.querySelectorAll('main .status')) s.className = 'status';")
    slot.find_element(By.CSS_SELECTOR, "button.upload").click()
    line = b.until(lambda d: next((l for l in d.find_elements(By.CSS_SELECTOR, "main .status.good, main .status.bad")), None),
                   "the answer of uploading " + what)
    return slot, line


def refuse_audio(b, slot_css, path, what, words):
    """Chooses the file in the recording's field and uploads it: the page
    refuses it with the words given."""
    _, line = send_audio(b, slot_css, path, what)
    expect_bad(line, "uploading " + what, words)


def upload_audio(b, slot_css, path, what):
    """Chooses the file in the recording's field and uploads it; the page
    plays it back from the route."""
    slot, line = send_audio(b, slot_css, path, what)
    expect_good(line, "uploading " + what)
    slot.find_element(By.CSS_SELECTOR, "button.play").click()
    audio = slot.find_element(By.CSS_SELECTOR, "audio")
    b.until(lambda d: d.execute_script("return arguments[0].readyState >= 1 && arguments[0].duration > 0.5", audio),
            "the upload of %s playing in the page" % what)


def open_account(b, name):
    """The page of the account, from the accounts list."""
    if not b.d.current_url.endswith("/dom_accounts.htm"):
        b.element('nav a[href="dom_accounts.htm"]').click()
    row_with(b, "#account_list", name).find_element(By.CSS_SELECTOR, "button.settings").click()
    b.until(lambda d: first_visible(d, "#account_title") and name in first_visible(d, "#account_title").text,
            "the page of the account " + name)
    b.element("#account_settings .field.setting")


def step_phone(b, login, password, ext, web_password=""):
    """The domain's administrator creates the extension with no SIP
    password typed: the page draws one and shows it once; the phone's part
    of its page says what a phone needs. Prints them for the test."""
    b.login(login, password)
    b.element('nav a[href="dom_accounts.htm"]').click()
    line = submit(b, "#account_create", {"type": ("select", "extensions"), "name": ext, "first_name": "Phone",
                                         "last_name": ext, "password": "", "web_pass": web_password})
    expect_good(line, "creating the extension " + ext)
    secret = b.element("#created_password code").text.strip()
    b.element("#phone_setup")
    values = {key: b.element("#phone_" + key).text.strip() for key in ("domain", "server", "user", "auth")}
    status, text, users = b.rest("GET", "rest/domain/%s/users" % values["domain"])
    if not any(u.get("name") == ext for u in users or []):
        raise failure("the extension %s is not in the domain's list: %r" % (ext, text))
    b.shot("dom_account_phone")
    print("phone domain=%s server=%s user=%s auth=%s password=%s" % (
        values["domain"], values["server"], values["user"], values["auth"], secret))
    # A new password set in the page is shown once too.
    line = submit(b, "#sip_password", {"password": ""})
    expect_good(line, "drawing a new SIP password")
    again = b.element("#phone_password code").text.strip()
    if not again or again == secret:
        raise failure("the new SIP password is not shown: %r" % again)
    # The first one again is a former password, which the server does not
    # take: the page says so, and the password shown stays.
    expect_bad(submit(b, "#sip_password", {"password": secret}), "a former SIP password", "used before")
    if b.element("#phone_password code").text.strip() != again:
        raise failure("a refused SIP password changed the one shown")
    print("phone password=%s" % again)


def step_ports(b, login, password, domain, ext):
    """A system administrator, who may read the settings, sees the SIP
    ports on the extension's page as well."""
    b.login(login, password)
    b.element('nav a[href="reg_domains.htm"]').click()
    row_with(b, "#domain_list", domain).find_element(By.CSS_SELECTOR, "button.open").click()
    b.until(lambda d: d.current_url.endswith("/dom_index.htm"), "the domain's pages")
    open_account(b, ext)
    ports = b.element("#phone_ports").text.strip()
    print("phone ports=%s" % ports)


def step_registered(b, login, password, ext, contact):
    """The accounts list and the extension's page show its registration."""
    b.login(login, password)
    b.element('nav a[href="dom_accounts.htm"]').click()
    row = row_text_with(b, "#account_list", contact)
    if ext not in row.split():
        raise failure("the registration %s is listed with another account: %r" % (contact, row))
    print("listed: " + row.replace("\n", " | "))
    b.shot("dom_accounts-registered")
    open_account(b, ext)
    row_with(b, "#account_registrations", contact)
    b.shot("dom_account_registrations")


def step_live(b, login, password, party):
    """The domain's start page lists the call in progress."""
    b.login(login, password)
    row = row_text_with(b, "#live_calls", party)
    print("live: " + row.replace("\n", " | "))
    b.shot("dom_index-live_call")
    expect_good(submit(b, "#moh_add", {"name": "Lounge"}), "adding music on hold")
    upload_audio(b, "#moh .audio_slot", wav_file(b.profile), "the music on hold")
    # 8-bit PCM would play to callers as noise: the page does not send it.
    refuse_audio(b, "#moh .audio_slot", wav_file(b.profile, 1), "8-bit music on hold", "16-bit PCM")


def step_hunt(b, login, password, domain, hunt, member):
    """A hunt group made in the page, its first stage the member."""
    b.login(login, password)
    b.element('nav a[href="dom_accounts.htm"]').click()
    # A hunt group has no passwords, PIN or e-mail: the form hides them.
    Select(b.element('#account_create [name="type"]')).select_by_value("hunts")
    for name in ("password", "web_pass", "mb_pin", "email", "last_name"):
        if b.d.find_element(By.CSS_SELECTOR, '#account_create [name="%s"]' % name).is_displayed():
            raise failure("the form shows %s for a hunt group" % name)
    expect_good(submit(b, "#account_create", {"type": ("select", "hunts"), "name": hunt, "first_name": "Hunt " + hunt}),
                "creating the hunt group")
    b.element("#account_members")
    box = b.element('#members_st1_ext input[value="%s"]' % member)
    if not box.is_selected():
        box.click()
    b.d.execute_script("for (const s of document.querySelectorAll('#account_members .status')) s.className = 'status';")
    b.element('#account_members button[type="submit"]').click()
    expect_good(b.status_of("#account_members"), "the members of the hunt group")
    status, text, settings = b.rest("GET", "rest/domain/%s/user_settings/%s" % (domain, hunt))
    if (settings or {}).get("st1_ext") != member:
        raise failure("st1_ext of %s reads %r" % (hunt, (settings or {}).get("st1_ext")))
    filter_settings(b, "#account_settings", "stage")
    b.shot("dom_account_hunt")


def step_ivr(b, login, password, domain, node, key, destination):
    """An IVR node made in the page, the key leading to the destination."""
    b.login(login, password)
    b.element('nav a[href="dom_accounts.htm"]').click()
    expect_good(submit(b, "#account_create", {"type": ("select", "ivrnodes"), "name": node, "first_name": "IVR " + node}),
                "creating the IVR node")
    b.element("#account_keys")
    expect_good(submit(b, "#account_keys", {"key_" + key: destination}), "the keys of the IVR node")
    status, text, settings = b.rest("GET", "rest/domain/%s/user_settings/%s" % (domain, node))
    match = (settings or {}).get("match", "")
    if "/%s$/%s/" % (key, destination) not in match.split(" ")[0]:
        raise failure("match of %s reads %r" % (node, match))
    print("match=%s" % match)
    upload_audio(b, "#account_prompts .audio_slot", wav_file(b.profile), "the prompt of the IVR node")
    status, text, _ = b.rest("GET", "rest/domain/%s/user_settings/%s" % (domain, node))
    if "recordings/" not in ((_ or {}).get("wavfile") or ""):
        raise failure("the IVR node's wavfile reads %r" % (_ or {}).get("wavfile"))
    b.shot("dom_account_ivr")


def step_attendant(b, login, password, domain, attendant, key, destination):
    """An auto attendant made in the page, the menu's key leading to the
    destination."""
    b.login(login, password)
    b.element('nav a[href="dom_accounts.htm"]').click()
    expect_good(submit(b, "#account_create", {"type": ("select", "attendants"), "name": attendant,
                                              "first_name": "Menu " + attendant}), "creating the auto attendant")
    b.element("#account_keys")
    expect_good(submit(b, "#account_keys", {"key_" + key: destination}), "the menu of the auto attendant")
    status, text, settings = b.rest("GET", "rest/domain/%s/user_settings/%s" % (domain, attendant))
    settings = settings or {}
    if settings.get("code_" + key) != destination or settings.get("input_" + key) != key:
        raise failure("option %s of %s reads input %r, destination %r" % (key, attendant, settings.get("input_" + key),
                                                                          settings.get("code_" + key)))
    b.shot("dom_account_attendant")


def step_refusals(b, login, password, number):
    """A user's weak password and simple PIN are refused with the rule,
    a good PIN is taken, and click-to-dial without a registered phone says
    that the call did not come up."""
    b.login(login, password)
    b.element('nav a[href="usr_password.htm"]').click()
    expect_bad(submit(b, "#web_password", {"password": "abcabc", "again": "abcabc"}), "a weak web password", "password policy")
    expect_bad(submit(b, "#mailbox_pin", {"mb_pin": "1111"}), "a PIN of one digit", "PIN")
    expect_bad(submit(b, "#mailbox_pin", {"mb_pin": "12"}), "a short PIN", "4")
    expect_good(submit(b, "#mailbox_pin", {"mb_pin": "4826"}), "a good PIN")
    b.shot("usr_password-refused")
    b.element('nav a[href="usr_voicemail.htm"]').click()
    upload_audio(b, "#greetings .audio_slot:nth-of-type(2)", wav_file(b.profile), "a personal greeting")
    status, text, present = b.rest("GET", "rest/user/self/greetings")
    if not (present or {}).get("personal1"):
        raise failure("the greetings read %r after the upload" % text)
    b.shot("usr_voicemail-greeting")
    # An upload chooses nothing: the spoken name and then the personal
    # greeting are chosen for the callers in the page (the test reads the
    # choice of the greeting, which the settings do not show, from the
    # program's table). The page offers each recording as soon as it is
    # uploaded, and says it is recorded, without a reload.
    upload_audio(b, "#greetings .audio_slot:nth-of-type(1)", wav_file(b.profile), "the spoken name")
    b.until(lambda d: d.find_elements(By.CSS_SELECTOR, '#greeting_choice option[value="personal1"]')
            and d.find_elements(By.CSS_SELECTOR, '#greeting_choice option[value="name"]'),
            "the recorded greeting and name offered for callers")
    for slot_css in ("#greetings .audio_slot:nth-of-type(1) label", "#greetings .audio_slot:nth-of-type(2) label"):
        shown = b.element(slot_css).text
        if "recorded" not in shown:
            raise failure("the uploaded recording is shown as %r" % shown)
    expect_good(submit(b, "#greeting_choice", {"greeting": ("select", "name")}), "greeting with the spoken name")
    status, text, settings = b.rest("GET", "rest/domain/self/account/self/user_settings?name=name_use")
    if (((settings or {}).get("settings") or {}).get("name_use") or {}).get("value") != "true":
        raise failure("the settings read %r after choosing the spoken name" % text)
    expect_good(submit(b, "#greeting_choice", {"greeting": ("select", "personal1")}), "choosing personal greeting 1")
    b.shot("usr_voicemail-greeting-chosen")
    # The own address book: a new entry may be changed and deleted, the
    # domain's extensions only read.
    b.element('nav a[href="usr_adrbook.htm"]').click()
    expect_good(submit(b, "#adrbook_form", {"first": "Own", "last": "Entry", "number": "7771"}), "adding an own entry")
    own = row_with(b, "#main table.list", "7771")
    if not own.find_elements(By.CSS_SELECTOR, "button.edit") or not own.find_elements(By.CSS_SELECTOR, "button.delete"):
        raise failure("the own entry offers no change and deletion: %r" % own.text)
    extension = row_with(b, "#main table.list", number)
    if extension.find_elements(By.CSS_SELECTOR, "button"):
        raise failure("the extension %s offers buttons in the user's address book: %r" % (number, extension.text))
    b.shot("usr_adrbook")
    b.d.execute_script("window.confirm = () => true;")
    own.find_element(By.CSS_SELECTOR, "button.delete").click()
    b.until(lambda d: not any("7771" in r.text for r in d.find_elements(By.CSS_SELECTOR, "#main table.list tbody tr")),
            "the list without the deleted entry")
    status, text, book = b.rest("GET", "rest/user/self/adrbook?page=1&size=50")
    if "7771" in text:
        raise failure("the deleted entry is still in the address book: %r" % text)
    b.element('nav a[href="makecall.htm"]').click()
    line = submit(b, "#makecall", {"number": number})
    # The first answer is the request; the last says what became of it.
    line = b.until(lambda d: "bad" in line.get_attribute("class") and line, "the end of the click-to-dial call", 90)
    expect_bad(line, "click-to-dial without a phone", "did not come up")
    b.shot("makecall-failed")

def step_cert(b, login, password, name, certificate, key):
    """The system administrator uploads a certificate with its key (PEM
    files chosen in the page) as the domain certificate of the name; it is
    listed among the installation's own, marked as presented to the name,
    apart from the trusted certificates."""
    b.login(login, password)
    b.element('nav a[href="reg_certs.htm"]').click()
    b.element("#cert_upload")
    b.element("#cert_public_file").send_keys(os.path.abspath(certificate))
    b.element("#cert_private_file").send_keys(os.path.abspath(key))
    b.until(lambda d: "BEGIN" in d.find_element(By.CSS_SELECTOR, "#cert_private").get_attribute("value"), "the key in the page")
    line = submit(b, "#cert_upload", {"type": ("select", "domain")})
    expect_good(line, "uploading the certificate")
    row = row_text_with(b, "#cert_own", name)
    if "to " + name not in row:
        raise failure("the certificate of %s is not marked as presented to it: %r" % (name, row))
    status, text, listed = b.rest("GET", "rest/system/certs?type=domain")
    if not any(c.get("subject") == name for c in listed or []):
        raise failure("the domain certificates read %r" % text)
    roots = b.element("#cert_roots summary").text
    print("own: %s | roots: %s" % (row.replace("\n", " | "), roots))
    b.shot("reg_certs-uploaded")
    # Texts that are no certificate are refused, and the page says so.
    b.d.execute_script("document.getElementById('cert_public').value = '-----BEGIN CERTIFICATE-----\\nnot one\\n-----END CERTIFICATE-----';"
                       "document.getElementById('cert_private').value = '';")
    expect_bad(submit(b, "#cert_upload", {}), "a broken certificate")

def step_cert_delete(b, login, password, name):
    """The uploaded certificate of the name deleted in the page."""
    b.login(login, password)
    nav(b, "reg_certs.htm")
    press(b, row_with(b, "#cert_own", name).find_element(By.CSS_SELECTOR, "button.danger"), "deleting the certificate")
    read_back(b, "rest/system/certs?type=domain", lambda v, t: not any(c.get("subject") == name for c in v or []),
              "the certificate deleted")
    no_errors(b, "the certificates page")


def step_forms(b, system_login, system_password, domain, admin, admin_password, user, user_password):
    """The remaining forms of each level, each effect read back over REST:
    an access list entry; a dial plan, an entry of the domain's address
    book and a button template; a user's do-not-disturb."""
    b.login(system_login, system_password)
    b.element('nav a[href="reg_access.htm"]').click()
    expect_good(submit(b, "#access_add", {"ip": "192.0.2.7", "comment": "web test"}), "adding an access list entry")
    status, text, _ = b.rest("GET", "rest/system/access")
    if "192.0.2.7" not in text:
        raise failure("the access list reads %r" % text[:500])
    b.click("#logout")
    b.element("#login_account")
    b.login(admin + "@" + domain, admin_password)
    base = "rest/domain/%s/" % domain
    b.element('nav a[href="dom_dialplans.htm"]').click()
    expect_good(submit(b, "#dialplan_create", {"name": "plan-web"}), "creating a dial plan")
    status, text, _ = b.rest("GET", base + "dialplans")
    if "plan-web" not in text:
        raise failure("the dial plans read %r" % text[:500])
    b.element('nav a[href="dom_adrbook.htm"]').click()
    expect_good(submit(b, "#adrbook_form", {"first": "Domain", "last": "Entry", "number": "7772"}), "a domain address-book entry")
    status, text, _ = b.rest("GET", base + "adrbook?length=200&page=1")
    if "7772" not in text:
        raise failure("the domain's address book reads %r" % text[:500])
    b.element('nav a[href="dom_buttons.htm"]').click()
    expect_good(submit(b, "#template_form", {"name": "tmpl-web"}), "a button template")
    status, text, _ = b.rest("GET", base + "button_templates")
    if "tmpl-web" not in text:
        raise failure("the button templates read %r" % text[:500])
    b.click("#logout")
    b.element("#login_account")
    b.login(user, user_password)
    b.element('nav a[href="usr_forward.htm"]').click()
    expect_good(submit(b, "#dnd", {"state": True, "reason": "meeting"}), "do-not-disturb on")
    status, text, dnd = b.rest("GET", "rest/user/self/dnd")
    if not (dnd or {}).get("state"):
        raise failure("do-not-disturb reads %r" % text)
    expect_good(submit(b, "#dnd", {"state": False}), "do-not-disturb off")

def press(b, button, what):
    """Presses a button whose answer goes to a status line of the page
    (confirmations are answered yes); the line once it tells."""
    b.d.execute_script("window.confirm = () => true;"
                       "for (const s of document.querySelectorAll('main .status')) s.className = 'status';")
    button.click()
    return b.until(lambda d: next((l for l in d.find_elements(By.CSS_SELECTOR, "main .status.good, main .status.bad")
                                   if l.is_displayed()), None), "the answer of " + what)


def read_back(b, path, holds, what):
    """GETs the path in the page's session until holds(json, text) is
    true (some lists are drawn from a cache that follows a save)."""
    last = [None]

    def check(d):
        status, text, value = b.rest("GET", path)
        last[0] = text
        return status == 200 and holds(value, text)
    try:
        b.until(check, what, 30)
    except failure:
        raise failure("%s: %s reads %r" % (what, path, (last[0] or "")[:600]))


def nav(b, page):
    b.element('nav a[href="%s"]' % page).click()
    b.until(lambda d: d.current_url.endswith("/" + page), "the page " + page)


def no_errors(b, what):
    """No error of a page script in the browser's log (a refusal that the
    server answers with 4xx is logged by the browser as a failed load: that
    is the server's answer, not a fault of the page)."""
    errors = [e.get("message", "") for e in b.d.get_log("browser") if e.get("level") == "SEVERE"
              and "the server responded with a status of 4" not in e.get("message", "")]
    if errors:
        raise failure("%s logged errors: %s" % (what, errors))


def step_system_forms(b, login, password):
    """The system administrator's remaining forms and buttons, each
    effect read back over REST: the own password, another administrator
    added, changed under the same name and deleted; a domain created, its
    administrator added, changed and deleted, the domain deleted; a manual
    access entry deleted; music on hold of the system; the log cleared; the
    certificates loaded again; a domain exported and imported again."""
    b.login(login, password)
    # The own password: two that differ are refused; the same one again
    # is taken (the later logins of the test use it).
    nav(b, "reg_admins.htm")
    expect_bad(submit(b, "#admin_password", {"password": password, "again": password + "x"}), "two passwords that differ")
    expect_good(submit(b, "#admin_password", {"password": password, "again": password}), "the own password")
    # A name with a domain part names no administrator of the system: the
    # route answers as if it took it, the list read again tells.
    expect_bad(submit(b, "#admin_add", {"name": "some@where", "password": "Help3r-adm1n-pw9"}), "an administrator named with a domain")
    read_back(b, "rest/system/administrators", lambda v, t: not any(a.get("name") == "some@where" for a in v or []),
              "the administrator with a domain part not added")
    expect_good(submit(b, "#admin_add", {"name": "helper2", "password": "Help3r-adm1n-pw2", "email": "one@example.com"}),
                "adding an administrator")
    read_back(b, "rest/system/administrators",
              lambda v, t: [a.get("email") for a in v or [] if a.get("name") == "helper2"] == ["one@example.com"],
              "the administrator added")
    expect_good(submit(b, "#admin_add", {"name": "helper2", "password": "Help3r-adm1n-pw3", "email": "two@example.com"}),
                "the administrator changed under the same name")
    read_back(b, "rest/system/administrators",
              lambda v, t: [a.get("email") for a in v or [] if a.get("name") == "helper2"] == ["two@example.com"],
              "one administrator of that name, changed")
    press(b, row_with(b, "#admin_list", "helper2").find_element(By.CSS_SELECTOR, "button.danger"), "deleting the administrator")
    read_back(b, "rest/system/administrators", lambda v, t: not any(a.get("name") == "helper2" for a in v or []),
              "the administrator deleted")
    b.shot("reg_admins-forms")
    # A second domain: created, its administrator added, changed and
    # deleted, the domain deleted.
    nav(b, "reg_domains.htm")
    expect_good(submit(b, "#domain_create", {"name": "second.example"}), "creating a domain without administrator")
    read_back(b, "rest/system/domains", lambda v, t: any(d.get("name") == "second.example" for d in (v or {}).values()),
              "the new domain")
    row_with(b, "#domain_list", "second.example").find_element(By.CSS_SELECTOR, "button.edit").click()
    b.until(lambda d: first_visible(d, "#domain_details h2") and "second.example" in first_visible(d, "#domain_details h2").text,
            "the card of second.example")
    config = "rest/domain/second.example/config"
    expect_good(submit(b, "#domain_admin_add", {"name": "boss", "password": "B0ss-adm1n-pw", "email": "boss@example.com"}),
                "adding a domain administrator")
    read_back(b, config, lambda v, t: [a.get("email") for a in (v or {}).get("admins", []) if a.get("name") == "boss"]
              == ["boss@example.com"], "the domain administrator")
    expect_good(submit(b, "#domain_admin_add", {"name": "boss", "password": "B0ss-adm1n-pw2", "email": "chief@example.com"}),
                "the domain administrator changed under the same name")
    read_back(b, config, lambda v, t: [a.get("email") for a in (v or {}).get("admins", []) if a.get("name") == "boss"]
              == ["chief@example.com"], "one domain administrator of that name, changed")
    b.shot("reg_domains-admins")
    admins = b.element("#domain_details")
    press(b, row_with(b, "#domain_details", "boss").find_element(By.CSS_SELECTOR, "button.danger"), "deleting the domain administrator")
    read_back(b, config, lambda v, t: not (v or {}).get("admins"), "the domain administrator deleted")
    press(b, row_with(b, "#domain_list", "second.example").find_element(By.CSS_SELECTOR, "button.danger"), "deleting the domain")
    read_back(b, "rest/system/domains", lambda v, t: not any(d.get("name") == "second.example" for d in (v or {}).values()),
              "the domain deleted")
    # A manual access entry added and deleted.
    nav(b, "reg_access.htm")
    expect_good(submit(b, "#access_add", {"ip": "198.51.100.9", "comment": "deleted again"}), "adding an access entry")
    read_back(b, "rest/system/access", lambda v, t: "198.51.100.9" in t, "the access entry")
    press(b, row_with(b, "#manual_entries", "198.51.100.9").find_element(By.CSS_SELECTOR, "button.danger"),
          "deleting the access entry")
    read_back(b, "rest/system/access", lambda v, t: "198.51.100.9" not in t, "the access entry deleted")
    # Music on hold of the system, added and uploaded.
    nav(b, "reg_settings.htm")
    expect_good(submit(b, "#moh_add", {"name": "Lobby"}), "adding music on hold of the system")
    read_back(b, "rest/system/moh", lambda v, t: "Lobby" in t, "the system's music on hold")
    upload_audio(b, "#moh .audio_slot", wav_file(b.profile), "the system's music on hold")
    b.shot("reg_settings-moh")
    # The log cleared: what is left is younger than the clearing.
    nav(b, "reg_logs.htm")
    b.element("#log_list table")
    status, text, before = b.rest("GET", "rest/system/log")
    expect_good(press(b, b.element("#main button.danger"), "clearing the log"), "clearing the log")
    read_back(b, "rest/system/log", lambda v, t: isinstance(v, list) and len(v) < len(before or []), "the log cleared")
    # The certificates loaded again, once the page has drawn its lists:
    # drawing them moves the button, and a click aimed before that lands
    # beside it.
    nav(b, "reg_certs.htm")
    b.element("#cert_roots details")
    expect_good(press(b, b.element("#cert_reload"), "loading the certificates again"), "loading the certificates again")
    # A domain exported in the page's session and imported again through
    # the page's form: the domain and its accounts are still there.
    nav(b, "reg_backup.htm")
    path = os.path.join(b.profile, "domain.tar")
    page_download(b, b.element("#export_link").get_attribute("href"), path)
    status, text, users_before = b.rest("GET", "rest/domain/example.com/users")
    # A file that is no domain's archive (the whole backup, a text) is
    # refused by the page, which sends nothing.
    whole = os.path.join(b.profile, "pbx.tar")
    page_download(b, "pbx.tar", whole)
    text_file = os.path.join(b.profile, "notes.tar")
    with open(text_file, "w") as f:
        f.write("not an archive\n")
    for wrong in (whole, text_file):
        b.element("#import_form_file").send_keys(wrong)
        b.d.execute_script("for (const s of document.querySelectorAll('main .status')) s.className = 'status';")
        b.element('#import_form button[type="submit"]').click()
        expect_bad(b.status_of("#import_form"), "importing " + os.path.basename(wrong), "no domain's archive")
    b.element("#import_form_file").send_keys(path)
    b.d.execute_script("for (const s of document.querySelectorAll('main .status')) s.className = 'status';")
    b.element('#import_form button[type="submit"]').click()
    expect_good(b.status_of("#import_form"), "importing the exported domain")
    names = sorted(u.get("name") for u in users_before or [])
    read_back(b, "rest/domain/example.com/users", lambda v, t: sorted(u.get("name") for u in v or []) == names,
              "the accounts of the imported domain")
    b.shot("reg_backup-imported")
    no_errors(b, "the system administrator's forms")


def page_download(b, path, saved):
    """GETs the path in the page's session and keeps the bytes in the
    file given (the browser's downloads are not reachable from here)."""
    answer = b.d.execute_async_script("""
        const [path, done] = arguments;
        fetch(path, { credentials: "same-origin" }).then(async (r) => {
            const bytes = new Uint8Array(await r.arrayBuffer());
            let text = "";
            for (const byte of bytes) text += String.fromCharCode(byte);
            done([r.status, btoa(text)]);
        }).catch((e) => done([0, String(e)]));
    """, path)
    if answer[0] != 200:
        raise failure("%s answered %r" % (path, answer[0]))
    import base64
    with open(saved, "wb") as f:
        f.write(base64.b64decode(answer[1]))


def domain_names(v):
    return sorted(d.get("name") for d in (v or {}).values())


def restore_from(b, path):
    """Sends the archive through the restore form of a fresh backup page;
    the form's status line once it tells."""
    b.open("reg_backup.htm")
    b.element("#restore_form_file").send_keys(path)
    b.element('#restore_form button[type="submit"]').click()
    return b.status_of("#restore_form")


def step_restore(b, login, password):
    """The backup of the whole configuration downloaded from the page and
    restored through its form after a change: a domain deleted after the
    backup is back, one created after it is gone. Before that, archives the
    server refuses (a member outside the working directory, a header that
    fails its checksum) and an empty file are each told with the reason,
    and the domains are still those of the change. Last of a run, since it
    replaces the configuration."""
    b.login(login, password)
    nav(b, "reg_domains.htm")
    expect_good(submit(b, "#domain_create", {"name": "kept.example"}), "creating the domain the backup keeps")
    read_back(b, "rest/system/domains", lambda v, t: "kept.example" in domain_names(v), "the domain the backup keeps")
    nav(b, "reg_backup.htm")
    import tarfile
    path = os.path.join(b.profile, "pbx.tar")
    page_download(b, b.element("#backup_link").get_attribute("href"), path)
    with tarfile.open(path) as archive:
        if "pbx.xml" not in archive.getnames():
            raise failure("the backup holds %r" % archive.getnames()[:20])
    status, text, before = b.rest("GET", "rest/system/domains")
    kept = domain_names(before)
    # The change after the backup, in the pages.
    nav(b, "reg_domains.htm")
    press(b, row_with(b, "#domain_list", "kept.example").find_element(By.CSS_SELECTOR, "button.danger"),
          "deleting the domain the backup keeps")
    expect_good(submit(b, "#domain_create", {"name": "later.example"}), "creating a domain after the backup")
    read_back(b, "rest/system/domains", lambda v, t: "kept.example" not in domain_names(v)
              and "later.example" in domain_names(v), "the change after the backup")
    changed = domain_names(b.rest("GET", "rest/system/domains")[2])
    import io
    outside = os.path.join(b.profile, "outside.tar")
    with tarfile.open(outside, "w", format=tarfile.USTAR_FORMAT) as archive:
        for name, data in (("domains/restore-inside.txt", b"in"), ("../restore-outside.txt", b"out")):
            member = tarfile.TarInfo(name)
            member.size = len(data)
            archive.addfile(member, io.BytesIO(data))
    corrupt = os.path.join(b.profile, "corrupt.tar")
    with open(path, "rb") as f:
        data = bytearray(f.read())
    data[0] ^= 0x20  # the first member's name: its header's checksum no longer holds
    with open(corrupt, "wb") as f:
        f.write(data)
    empty = os.path.join(b.profile, "empty.tar")
    open(empty, "wb").close()
    for archive, words in ((outside, "../restore-outside.txt, it lies outside the working directory"),
                           (corrupt, "does not match"), (empty, "empty")):
        line = restore_from(b, archive)
        expect_bad(line, "restoring " + os.path.basename(archive), words)
        if archive != empty and "unchanged" not in line.text:
            raise failure("the refusal of %s does not say that nothing changed: %r" % (archive, line.text))
        read_back(b, "rest/system/domains", lambda v, t: domain_names(v) == changed,
                  "the domains after the refused " + os.path.basename(archive))
        if archive == outside:
            b.shot("reg_backup-refused")
    line = restore_from(b, path)
    expect_good(line, "restoring the backup")
    if not line.text.startswith("Restored") or ("holds %d domains" % len(kept)) not in line.text:
        raise failure("the restore of the backup is told as %r" % line.text)
    print("restore: " + line.text)
    read_back(b, "rest/system/domains", lambda v, t: domain_names(v) == kept, "the domains of the restored backup")
    b.shot("reg_backup-restored")
    no_errors(b, "the restore")


# The domain settings that only the system administrator changes (the
# server's list, which the pages copy).
RESERVED = {"max_extensions", "max_attendants", "max_callingcards", "max_hunts", "max_hoots", "max_srvflags",
            "max_ivrnodes", "max_alerts", "max_acds", "max_conferences", "max_colines", "max_calls", "max_trunk_calls",
            "max_trunk_notify", "max_call_duration", "max_regs", "parm1", "parm2", "parm3", "billing_start",
            "bill_admin", "bill_data", "bill_plan", "voice2text", "spamreject", "sms_enabled", "rec_enabled",
            "cdr_keep", "rec_keep", "visible", "credit"}


def step_secret_setting(b, login, password, name, value, domain=None, account=None):
    """A setting whose value the server never shows (the system's answer
    gives it as false, the domain's and an account's leave it out) is
    offered on the settings page of the system, of the domain given, or of
    its account given, as an empty field: what is typed there is saved, and
    the value stays hidden."""
    b.login(login, password)
    if account:
        editor, page = "#account_settings", "dom_accounts.htm"
        open_account(b, account)
    elif domain:
        editor, page = "#domain_settings", "dom_index.htm"
        nav(b, page)
        open_domain_settings(b)
    else:
        editor, page = "#system_settings", "reg_settings.htm"
        nav(b, page)
    b.element(editor + " #settings_filter")
    filter_settings(b, editor, name)
    field = b.element('%s [name="%s"]' % (editor, name))
    if field.get_attribute("type") != "password" or field.get_attribute("value") != "":
        raise failure("the field of %s is %r holding %r" % (name, field.get_attribute("type"), field.get_attribute("value")))
    expect_good(submit(b, editor, {name: value}), "saving " + name)
    path = ("rest/domain/%s/user_settings/%s" % (domain, account) if account
            else "rest/domain/%s/settings" % domain if domain else "rest/system/config")
    status, text, config = b.rest("GET", path)
    if not config or config.get(name, False) is not False:
        raise failure("%s reads %r after the save" % (name, (config or {}).get(name)))
    if value in b.d.page_source:
        raise failure("the page shows the value of %s after the save" % name)
    b.shot(page.replace(".htm", "") + "-secret")
    no_errors(b, "the settings page")


def step_lists_after_save(b, login, password, trunk, account):
    """A trunk renamed in its settings, and an account whose first name is
    changed in its settings, show under the new name in the list above
    once the save is told, without opening the page again."""
    b.login(login, password)
    nav(b, "dom_trunks.htm")
    row_with(b, "#trunk_list", trunk).find_element(By.CSS_SELECTOR, "button.secondary").click()
    b.element("#trunk_settings .field.setting")
    renamed = trunk + " renamed"
    filter_settings(b, "#trunk_settings", "name")
    expect_good(submit(b, "#trunk_settings", {"name": renamed}), "renaming the trunk")
    status, text, trunks = b.rest("GET", "rest/domain/self/domain_trunks")
    if not any(t.get("name") == renamed for t in trunks or []):
        raise failure("the trunk was not renamed: %r" % text)
    row_with(b, "#trunk_list", renamed)
    b.shot("dom_trunks-renamed")
    nav(b, "dom_accounts.htm")
    open_account(b, account)
    filter_settings(b, "#account_settings", "first_name")
    expect_good(submit(b, "#account_settings", {"first_name": "Zacharias"}), "the account's first name")
    row_with(b, "#account_list", "Zacharias")
    b.shot("dom_accounts-renamed")
    no_errors(b, "the lists after a save")


def step_account_state(b, login, password, account):
    """The account's button in the list disables it and enables it again:
    the list and the server say so each time; the account's settings offer
    no field of that state (the settings route does not change it)."""
    b.login(login, password)
    nav(b, "dom_accounts.htm")
    for disabled, word in ((True, "disabled"), (False, "enabled")):
        button = row_with(b, "#account_list", account).find_element(By.CSS_SELECTOR, "button.state")
        expect_good(press(b, button, "the account's state"), "the account " + word)
        status, text, users = b.rest("GET", "rest/domain/self/users")
        if [u.get("disabled") for u in users or [] if u.get("name") == account] != [disabled]:
            raise failure("the account is not %s: %r" % (word, text))
        b.until(lambda d: word in row_text_with(b, "#account_list", account).split("\n"), "the list saying " + word)
        if disabled:
            b.shot("dom_accounts-disabled")
    open_account(b, account)
    if b.d.find_elements(By.CSS_SELECTOR, '#account_settings [name="disabled"]'):
        raise failure("the account's settings offer the field disabled")
    no_errors(b, "the account's state")


def step_access_typos(b, login, password):
    """Addresses mistyped into the access page (an octet past 255, five
    octets, a name) and a prefix length that no list holds are refused in
    the page and make no entry; the same address typed right is listed."""
    b.login(login, password)
    nav(b, "reg_access.htm")
    for typed, bits in (("198.51.100.300", "32"), ("198.51.100.4.5", "32"), ("gateway.example", "32"),
                        ("198.51.100.4", "31")):
        expect_bad(submit(b, "#access_add", {"ip": typed, "netmask": bits, "comment": "typo " + typed}),
                   "the access entry %s/%s" % (typed, bits), "No entry was made")
    status, text, entries = b.rest("GET", "rest/system/access")
    if [e for e in entries or [] if e.get("type") == "manual"]:
        raise failure("the mistyped entries made entries: %r" % text)
    expect_good(submit(b, "#access_add", {"ip": "198.51.100.4", "netmask": "32", "comment": "typed right"}),
                "the access entry typed right")
    row_with(b, "#manual_entries", "198.51.100.4/32")
    b.shot("reg_access-typos")
    no_errors(b, "the access entries")


def open_domain_settings(b):
    b.element("#domain_settings_open").click()
    b.element("#domain_settings .field.setting")


def locked_settings(b):
    """The settings of the domain editor that cannot be changed, and all
    that it shows."""
    fields = b.d.execute_script("""
        return Array.from(document.querySelectorAll("#domain_settings .field.setting")).map((f) => {
            const input = f.querySelector("input, select");
            return [input.name, input.disabled, f.classList.contains("locked"), (f.querySelector("small") || {}).textContent || ""];
        });""")
    locked = {name for name, disabled, marked, help in fields if disabled}
    for name, disabled, marked, help in fields:
        if disabled != marked or (disabled and "system administrator" not in help):
            raise failure("the setting %s is shown disabled=%r, marked=%r, help %r" % (name, disabled, marked, help))
    return locked, {name for name, *_ in fields}


def step_reserved(b, domain, admin, admin_password, system_login, system_password):
    """The domain settings reserved to the system administrator: the
    system administrator changes one in the domain's page, where none is
    locked; the domain's administrator sees it with that value, locked as
    the others of the list are (and only those), with a help that says who
    sets them, and saves another setting of the editor."""
    config = "rest/domain/%s/settings" % domain
    b.login(system_login, system_password)
    nav(b, "reg_domains.htm")
    row_with(b, "#domain_list", domain).find_element(By.CSS_SELECTOR, "button.open").click()
    b.until(lambda d: d.current_url.endswith("/dom_index.htm"), "the domain's pages")
    open_domain_settings(b)
    locked, shown = locked_settings(b)
    if locked or not RESERVED <= shown:
        raise failure("the system administrator's editor locks %r and lacks %r" % (sorted(locked), sorted(RESERVED - shown)))
    filter_settings(b, "#domain_settings", "max_calls")
    expect_good(submit(b, "#domain_settings", {"max_calls": "12"}), "the system administrator's max_calls")
    read_back(b, config, lambda v, t: (v or {}).get("max_calls") == "12", "max_calls set by the system administrator")
    b.shot("dom_index-settings_system")
    b.click("#logout")
    b.element("#login_account")

    b.login(admin + "@" + domain, admin_password)
    open_domain_settings(b)
    locked, shown = locked_settings(b)
    if locked != RESERVED & shown or "max_calls" not in locked:
        raise failure("the domain administrator's editor locks %r, not %r" % (sorted(locked), sorted(RESERVED & shown)))
    filter_settings(b, "#domain_settings", "max_calls")
    value = b.element('#domain_settings [name="max_calls"]').get_attribute("value")
    if value != "12":
        raise failure("the locked max_calls shows %r" % value)
    b.shot("dom_index-settings_domain")
    filter_settings(b, "#domain_settings", "display")
    expect_good(submit(b, "#domain_settings", {"display": "Reception"}), "the domain administrator's display")
    read_back(b, config, lambda v, t: (v or {}).get("display") == "Reception" and (v or {}).get("max_calls") == "12",
              "display saved by the domain administrator, max_calls kept")
    no_errors(b, "the reserved domain settings")


def mails_to(record, address):
    """The messages that the mail peer (smtp_peer.py) accepted for the
    address, oldest first, parsed."""
    import email
    try:
        with open(record, encoding="utf-8", errors="replace") as f:
            text = f.read()
    except OSError:
        return []
    # Each message is its line "message from=... to=... ..." and the
    # content up to "=====", after the lines of the conversation.
    found = []
    for block in text.split("\n=====\n"):
        at = block.rfind("message from=")
        if at < 0:
            continue
        head, _, content = block[at:].partition("\n")
        if (" to=" + address + " ") in head:
            found.append(email.message_from_string(content))
    return found


def mail_to(record, address):
    """The latest message for the address, None while there is none."""
    found = mails_to(record, address)
    return found[-1] if found else None


def mail_text(message):
    body = ""
    for part in message.walk():
        if part.get_content_maintype() == "text":
            body += part.get_payload(decode=True).decode("utf-8", "replace")
    return body


def step_reset(b, admin, password, domain, ext, record):
    """A user's password reset from the login page: the domain
    administrator gives the extension a mail address, the login page
    offers the reset (the server has a mail server), the mail comes to the
    peer, its link leads to the login page and its new password logs in."""
    import re
    b.login(admin + "@" + domain, password)
    nav(b, "dom_accounts.htm")
    address = ext + "@mail.example"
    expect_good(submit(b, "#account_create", {"type": ("select", "extensions"), "name": ext, "first_name": "Reset",
                                              "web_pass": "Reset-f0rgotten-pw", "email": address}),
                "creating the extension " + ext)
    b.click("#logout")
    b.element("#login_account")
    b.element("#reset_open").click()
    b.type_into("#reset_login", ext + "@" + domain)
    b.d.execute_script("for (const s of document.querySelectorAll('#reset_panel .status')) s.className = 'status';")
    b.element('#reset_panel button[type="submit"]').click()
    expect_good(b.status_of("#reset_panel form"), "asking for a new password")
    b.shot("welcome-reset")
    message = b.until(lambda d: mail_to(record, address), "the mail of the reset at " + address)
    body = mail_text(message)
    new_password = re.search(r"<b>([^<]+)</b>", body)
    link = re.search(r'href="([^"]+)"', body)
    if not new_password or not link:
        raise failure("the mail of the reset reads %r" % body[:2000])
    # The link names the domain's web address; the test's server answers
    # on loopback, so its path is followed there.
    from urllib.parse import urlsplit
    b.open(urlsplit(link.group(1)).path.lstrip("/") or "welcome.htm")
    b.login(ext + "@" + domain, new_password.group(1), page=b.d.current_url[len(b.base):] or "welcome.htm")
    status, text, session = b.rest("GET", "rest/system/session")
    if status != 200 or '"user"' not in text:
        raise failure("the session after the login with the new password reads %r" % text[:400])
    no_errors(b, "the password reset")


def send_second_factor_code(b, record, address):
    """Has the page send a login code by e-mail: the code of the new mail,
    time.monotonic() just before the button was pressed (the server issued
    the code after that) and once the page said that it was sent (the
    server issued it before that)."""
    import re
    import time
    before = len(mails_to(record, address))
    b.d.execute_script("for (const s of document.querySelectorAll('#second_factor .status')) s.className = 'status';")
    pressed = time.monotonic()
    b.element("#second_factor button.second_channel").click()
    expect_good(b.status_of("#second_factor"), "sending the code")
    told = time.monotonic()
    message = b.until(lambda d: len(mails_to(record, address)) > before and mails_to(record, address)[-1],
                      "the mail of the code at " + address)
    code = re.search(r"<b>(\d{6})</b>", mail_text(message))
    if not code:
        raise failure("the mail of the code reads %r" % mail_text(message)[:2000])
    return code.group(1), pressed, told


def enter_second_factor_code(b, code, pressed):
    """Types the code into the page and presses its button: (the status
    line's class and text, or None when the page went on to the start
    page, and whether the press came within 5 seconds of the press that
    had the code sent)."""
    import time
    b.type_into("#second_code", code)
    b.d.execute_script("for (const s of document.querySelectorAll('#second_factor .status')) s.className = 'status';")
    b.element('#second_code_form button[type="submit"]').click()
    early = time.monotonic() < pressed + 5

    def told(d):
        if d.current_url.endswith("/usr_index.htm"):
            return "gone"
        line = answered(d, "#second_factor")
        return line and (line.get_attribute("class"), line.text)
    shown = b.until(told, "the answer to the code")
    return (None if shown == "gone" else shown), early


def expect_user_session(b, login, address):
    """The page went on to the user's start page, and the session reads
    the user's own settings."""
    b.until(lambda d: d.current_url.endswith("/usr_index.htm") and first_visible(d, "#logout"),
            "the user's start page after the code")
    status, text, session = b.rest("GET", "rest/system/session")
    if status != 200 or '"user"' not in text:
        raise failure("the session of %s reads %r" % (login, text[:400]))
    read_back(b, "rest/domain/self/account/self/user_settings?name=email_address",
              lambda v, t: (((v or {}).get("settings") or {}).get("email_address") or {}).get("value") == address,
              "the own mail address in the session of " + login)


def step_second_factor(b, admin, password, domain, ext, record):
    """The login with a second factor (two_step_auth "email"): the domain
    administrator creates an extension with a mail address; its login
    with the right password asks for a code, which the page has mailed.
    Once the server takes it, a wrong code is refused and the page says
    so, and the right one then logs in. A right code typed as soon as it
    came is held by the page until the server takes it, and then logs
    in: the page never calls it wrong."""
    import time
    b.login(admin + "@" + domain, password)
    nav(b, "dom_accounts.htm")
    address = ext + "@mail.example"
    # Not 16 characters: a password of 16 such characters needs no code.
    web_password = "Second-f4ctor-pw2"
    expect_good(submit(b, "#account_create", {"type": ("select", "extensions"), "name": ext, "first_name": "Second",
                                              "web_pass": web_password, "email": address}),
                "creating the extension " + ext)
    b.click("#logout")
    b.element("#login_account")
    login = ext + "@" + domain

    def ask_for_code():
        b.type_into("#login_account", login)
        b.type_into("#login_password", web_password)
        b.element("#login_submit").click()
        b.element("#second_factor button.second_channel")

    ask_for_code()
    b.shot("welcome-second_factor")
    code, pressed, told = send_second_factor_code(b, record, address)
    # The server issued the code before the page said it was sent: 5
    # seconds from then have passed at the server too.
    b.until(lambda d: time.monotonic() > told + 5.5, "the code to be usable", 30)
    wrong = code[:-1] + str((int(code[-1]) + 1) % 10)
    shown, early = enter_second_factor_code(b, wrong, pressed)
    if not shown or "bad" not in shown[0] or "not right" not in shown[1]:
        raise failure("a wrong code shows %r" % (shown,))
    print("a wrong code: " + shown[1])
    b.shot("welcome-second_factor_wrong")
    shown, early = enter_second_factor_code(b, code, pressed)
    if shown and "bad" in shown[0]:
        raise failure("the right code was refused: %r" % shown[1])
    expect_user_session(b, login, address)
    no_errors(b, "the login with a code")

    # The right code at once. The page holds it while it can be early for
    # the server; a machine so slow that 5 seconds went by before the press
    # sends it at once, and then another code is tried.
    for attempt in range(3):
        b.click("#logout")
        b.element("#login_account")
        ask_for_code()
        code, pressed, told = send_second_factor_code(b, record, address)
        shown, early = enter_second_factor_code(b, code, pressed)
        if shown and "bad" in shown[0]:
            raise failure("the right code typed at once was refused: %r" % shown[1])
        if early and (not shown or "5 seconds" not in shown[1]):
            raise failure("a right code typed at once shows %r, not that the page waits" % (shown,))
        if early:
            print("a code typed at once: " + shown[1])
            b.shot("welcome-second_factor_early")
        expect_user_session(b, login, address)
        if early:
            break
    else:
        raise failure("the machine never let a code be typed within 5 seconds")
    no_errors(b, "the login with a code typed at once")


def step_callbutton(b, admin, password, domain, destination):
    """The call button of a public page: the domain's administrator makes
    a web-phone trunk whose calls go to the destination (over REST, as the
    administrator's tools do), and reads the trunk's line from the trunk
    list, whose page offers the call button page of that line. A visitor
    without a session opens it, types a name and presses the button:
    the page says the call is placed, then that it rings or is connected;
    once it is connected it is hung up in the page, which says it ended.
    Prints "callbutton trunk=... line=..." for the test."""
    import re
    from urllib.parse import parse_qs, urlsplit
    b.login(admin + "@" + domain, password)
    base = "rest/domain/%s/" % domain
    status, text, trunk = b.rest("POST", base + "domain_trunks", {"name": "webcall", "type": "wrtc",
                                                                  "wrtc_dest_number": destination,
                                                                  "wrtc_dest_name": "Sales"})
    if status != 200 or not (isinstance(trunk, (int, str)) and str(trunk).isdigit() and int(trunk) > 0):
        raise failure("creating the web-phone trunk answered %d %r" % (status, text))
    status, text, trunks = b.rest("GET", base + "domain_trunks")
    row = next((tr for tr in trunks or [] if str(tr.get("id")) == str(trunk)), None)
    link = re.search(r'href="([^"]+)"', (row or {}).get("status1", ""))
    if not link:
        raise failure("the trunk list names no code of the web-phone trunk: %r" % text[:600])
    query = parse_qs(urlsplit(link.group(1)).query)
    line = query.get("line", [""])[0]
    page = "usr_callbutton.htm?domain=%s&trunk=%s&line=%s" % (query.get("domain", [""])[0], trunk, line)
    print("callbutton trunk=%s line=%s" % (trunk, line))
    # The trunk list offers the call button page of the line.
    nav(b, "dom_trunks.htm")
    offered = row_with(b, "#trunk_list", "webcall").find_element(By.CSS_SELECTOR, "a.callbutton_link").get_attribute("href")
    if not offered.endswith("/" + page):
        raise failure("the trunk list offers %r, not %r" % (offered, page))
    b.shot("dom_trunks-web_phone")
    b.click("#logout")
    b.element("#login_account")

    # The page's peer connection, kept where the step can read its state
    # and what it received.
    b.d.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": """
        window.__peers = [];
        const Original = window.RTCPeerConnection;
        window.RTCPeerConnection = function (...args) {
            const peer = new Original(...args);
            peer.__states = [];
            peer.addEventListener("connectionstatechange", () => peer.__states.push(peer.connectionState));
            window.__peers.push(peer);
            return peer;
        };
        window.RTCPeerConnection.prototype = Original.prototype;"""})
    b.open(page)
    b.type_into("#cb_name", "Web Visitor")
    b.shot("usr_callbutton")
    b.d.execute_script("for (const s of document.querySelectorAll('#callbutton .status')) s.className = 'status';")
    b.element("#cb_call").click()

    def state(d):
        line = first_visible(d, "#callbutton .status.good, #callbutton .status.bad")
        return line and (line.get_attribute("class"), line.text)
    seen = []

    def connected(d):
        shown = state(d)
        if shown and (not seen or seen[-1] != shown):
            seen.append(shown)
            print("call button: %s" % shown[1])
        if shown and "bad" in shown[0]:
            raise failure("the call button says %r" % shown[1])
        return shown and "Connected" in shown[1] and first_visible(d, "#cb_hangup")
    b.until(connected, "the call to be connected", 120)

    # The visitor hears the call: the phone echoes the page's microphone,
    # so audio that arrives in the page has gone both ways through the
    # server. Two seconds of it, with the media path (DTLS-SRTP) still up.
    def heard(d):
        peer = d.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const peer = window.__peers[window.__peers.length - 1];
            if (!peer) { done(null); return; }
            peer.getStats().then((report) => {
                let packets = 0, energy = 0;
                report.forEach((s) => { if (s.type === "inbound-rtp" && s.kind === "audio") {
                    packets += s.packetsReceived || 0; energy += s.totalAudioEnergy || 0; } });
                done({states: peer.__states, state: peer.connectionState, packets, energy});
            });""")
        if peer and "failed" in peer["states"]:
            raise failure("the media path of the call failed: %r" % peer)
        print("call button media: %r" % peer) if peer and peer["packets"] >= 100 else None
        return peer and peer["state"] == "connected" and peer["packets"] >= 100 and peer["energy"] > 0
    b.until(heard, "audio from the call in the page", 60)
    b.shot("usr_callbutton-connected")
    b.d.execute_script("for (const s of document.querySelectorAll('#callbutton .status')) s.className = 'status';")
    b.element("#cb_hangup").click()
    b.until(lambda d: (state(d) or ("", ""))[1].startswith("The call has ended") and first_visible(d, "#cb_call"),
            "the page to say the call ended")
    b.shot("usr_callbutton-ended")
    no_errors(b, "the call button page")


def step_domain_forms(b, login, password, domain, user):
    """The domain administrator's remaining forms and buttons, each effect
    read back over REST: an account of every other type created; an auto
    attendant's menu and prompt, a queue's agents, a service flag that the
    user may switch, an account deleted; a trunk's setting saved, its
    registration asked for, a trunk deleted; a dial plan's entry saved and
    the plan deleted; an entry of the address book and a button template
    changed and deleted."""
    b.login(login, password)
    base = "rest/domain/%s/" % domain
    nav(b, "dom_accounts.htm")
    kinds = [("attendants", "500"), ("acds", "501"), ("conferences", "502"), ("orbits", "503"), ("hoots", "504"),
             ("srvflags", "505"), ("callingcards", "506"), ("alerts", "507"), ("ivrnodes", "509")]
    for kind, name in kinds:
        expect_good(submit(b, "#account_create", {"type": ("select", kind), "name": name, "first_name": "Web " + kind}),
                    "creating the %s %s" % (kind, name))
        read_back(b, base + "users", lambda v, t: any(a.get("name") == name and a.get("usertype") == kind for a in v or []),
                  "the new %s %s" % (kind, name))
        b.until(lambda d: first_visible(d, "#account_title") and name in first_visible(d, "#account_title").text,
                "the page of " + name)
        if b.element('#account_create [name="first_name"]').get_attribute("value"):
            raise failure("the form keeps the shown name of %s for the next account" % name)
        b.element("#account_settings .field.setting")
        filter_settings(b, "#account_settings", "time")
        b.shot("dom_account_" + kind)
    # A mailbox is an extension that is used as a mailbox only.
    expect_good(submit(b, "#account_create", {"type": ("select", "mailbox"), "name": "508", "first_name": "Box",
                                              "last_name": "508"}), "creating a mailbox")
    read_back(b, base + "user_settings/508", lambda v, t: (v or {}).get("euse") == "mailbox", "the mailbox 508")
    # The auto attendant's menu and its greeting.
    open_account(b, "500")
    expect_good(submit(b, "#account_keys", {"key_1": user}), "the menu of the auto attendant")
    read_back(b, base + "user_settings/500", lambda v, t: (v or {}).get("code_1") == user, "the menu key 1 of 500")
    upload_audio(b, "#account_prompts .audio_slot", wav_file(b.profile), "the greeting of the auto attendant")
    # The queue's agents.
    open_account(b, "501")
    box = b.element('#members_all_agents input[value="%s"]' % user)
    if not box.is_selected():
        box.click()
    b.d.execute_script("for (const s of document.querySelectorAll('#account_members .status')) s.className = 'status';")
    b.element('#account_members button[type="submit"]').click()
    expect_good(b.status_of("#account_members"), "the agents of the queue")
    read_back(b, base + "user_settings/501", lambda v, t: user in ((v or {}).get("all_agents") or "").split(), "the agents of 501")
    # A queue rings its agents in the order of its list: an agent ticked
    # later comes after those listed, whatever the order of the domain's
    # extensions.
    later = next(a.get("name") for a in b.rest("GET", base + "users")[2] or []
                 if a.get("usertype") == "extensions" and a.get("name") != user)
    b.element('#members_all_agents input[value="%s"]' % later).click()
    b.d.execute_script("for (const s of document.querySelectorAll('#account_members .status')) s.className = 'status';")
    b.element('#account_members button[type="submit"]').click()
    expect_good(b.status_of("#account_members"), "a second agent of the queue")
    read_back(b, base + "user_settings/501", lambda v, t: ((v or {}).get("all_agents") or "").split() == [user, later],
              "the agents of 501 in the order they were listed")
    # Members that are no extension (a name pattern here) are typed in:
    # they follow the ticked agents, and the page shows them there again.
    expect_good(submit(b, "#account_members", {"others": "50*"}), "a pattern among the agents of the queue")
    read_back(b, base + "user_settings/501", lambda v, t: ((v or {}).get("all_agents") or "").split() == [user, later, "50*"],
              "the agents of 501 with the pattern")
    open_account(b, "501")
    shown = b.element("#members_all_agents_others").get_attribute("value")
    if shown != "50*":
        raise failure("the queue's other members read %r in the page" % shown)
    # The service flag: the user may switch it by hand.
    open_account(b, "505")
    filter_settings(b, "#account_settings", "allow_ext")
    expect_good(submit(b, "#account_settings", {"allow_ext": user}), "who may switch the service flag")
    read_back(b, base + "user_settings/505", lambda v, t: (v or {}).get("allow_ext") == user, "allow_ext of 505")
    # The conference's name in its settings.
    open_account(b, "502")
    filter_settings(b, "#account_settings", "name")
    expect_good(submit(b, "#account_settings", {"name": "Weekly"}), "the name of the conference")
    read_back(b, base + "user_settings/502", lambda v, t: (v or {}).get("name") == "Weekly", "the name of 502")
    # An account deleted.
    nav(b, "dom_accounts.htm")
    press(b, row_with(b, "#account_list", "507").find_element(By.CSS_SELECTOR, "button.danger"), "deleting the account 507")
    read_back(b, base + "users", lambda v, t: not any(a.get("name") == "507" for a in v or []), "the account 507 deleted")
    # The trunk: a setting saved, its registration asked for; another
    # trunk made and deleted.
    nav(b, "dom_trunks.htm")
    row = row_with(b, "#trunk_list", "trunk1")
    expect_good(press(b, row.find_element(By.CSS_SELECTOR, "button.register"), "registering the trunk"), "registering the trunk")
    row_with(b, "#trunk_list", "trunk1").find_element(By.CSS_SELECTOR, "button.secondary").click()
    b.element("#trunk_settings .field.setting")
    expect_good(submit(b, "#trunk_settings", {"reg_account": "pbx2"}), "a setting of the trunk")
    status, text, trunks = b.rest("GET", base + "domain_trunks")
    trunk_id = next(str(tr.get("id")) for tr in trunks if tr.get("name") == "trunk1")
    read_back(b, base + "edit_trunk/" + trunk_id, lambda v, t: (v or {}).get("reg_account") == "pbx2", "reg_account of trunk1")
    expect_good(submit(b, "#trunk_create", {"name": "trunk-gone", "type": ("select", "gateway"), "reg_registrar": "127.0.0.1:9"}),
                "creating a second trunk")
    press(b, row_with(b, "#trunk_list", "trunk-gone").find_element(By.CSS_SELECTOR, "button.danger"), "deleting a trunk")
    read_back(b, base + "domain_trunks", lambda v, t: "trunk-gone" not in t, "the trunk deleted")
    # A dial plan: an entry added and saved, then the plan deleted.
    nav(b, "dom_dialplans.htm")
    expect_good(submit(b, "#dialplan_create", {"name": "plan-gone"}), "creating a dial plan")
    row_with(b, "#dialplan_list", "plan-gone").find_element(By.CSS_SELECTOR, "button.edit").click()
    b.element("#dp_add_entry").click()
    cells = b.d.find_elements(By.CSS_SELECTOR, "#dialplan_editor tbody tr")[-1].find_elements(By.CSS_SELECTOR, "input, select")
    Select(cells[1]).select_by_value("*")
    for cell, text in ((cells[2], "^9(.*)"), (cells[3], "\\1")):
        cell.clear()
        cell.send_keys(text)
    expect_good(press(b, b.d.find_elements(By.CSS_SELECTOR, "#dialplan_editor .buttons button")[-1], "saving the entries"),
                "the entries of the dial plan")
    status, text, plans = b.rest("GET", base + "dialplans")
    plan = next(str(p.get("value")) for p in plans if p.get("name") == "plan-gone")
    read_back(b, base + "edit_dialplan?dialplan=" + plan,
              lambda v, t: any(e.get("pattern") == "^9(.*)" and e.get("replacement") == "\\1" for e in (v or {}).get("dps", [])),
              "the entry of the dial plan")
    b.shot("dom_dialplans-entry")
    press(b, row_with(b, "#dialplan_list", "plan-gone").find_element(By.CSS_SELECTOR, "button.danger"), "deleting the dial plan")
    read_back(b, base + "dialplans", lambda v, t: "plan-gone" not in t, "the dial plan deleted")
    # The domain's address book: an entry changed and deleted.
    nav(b, "dom_adrbook.htm")
    expect_good(submit(b, "#adrbook_form", {"first": "Changed", "last": "Entry", "number": "7781"}), "an entry to change")
    adrbook = base + "adrbook?length=200&page=1"
    # Fields the form does not show, as an import or the REST interface
    # writes them: a change in the page keeps them.
    status, text, listed = b.rest("GET", adrbook)
    entry = next(str(e["id"]) for e in listed if e.get("number") == "7781")
    unshown = {"fax": "7789", "category": "suppliers", "position": "Buyer", "comment": "mornings only",
               "type": "work", "cmc": "42", "melody": "ring2"}
    status, text, _ = b.rest("POST", base + "edit_adrbook/" + entry, dict(unshown, dnc=True))
    if status != 200:
        raise failure("setting the unshown fields answered %d %r" % (status, text))
    row_with(b, "#adrbook_list", "7781").find_element(By.CSS_SELECTOR, "button.edit").click()
    expect_good(submit(b, "#adrbook_form", {"number": "7782"}), "the entry changed")
    read_back(b, adrbook, lambda v, t: "7782" in t and "7781" not in t, "the changed entry")
    read_back(b, base + "edit_adrbook/" + entry,
              lambda v, t: (v or {}).get("display_number") == "7782" and (v or {}).get("first") == "Changed" and
              (v or {}).get("dnc") == "true" and (v or {}).get("display_fax") == "7789" and
              all((v or {}).get(k) == x for k, x in unshown.items() if k != "fax"),
              "the fields the form does not show, after the change")
    press(b, row_with(b, "#adrbook_list", "7782").find_element(By.CSS_SELECTOR, "button.delete"), "deleting the entry")
    read_back(b, adrbook, lambda v, t: "7782" not in t, "the entry deleted")
    # A button template changed and deleted.
    nav(b, "dom_buttons.htm")
    expect_good(submit(b, "#template_form", {"name": "tmpl-gone", "buttons": "[]"}), "a template to change")
    row_with(b, "#template_list", "tmpl-gone").find_element(By.CSS_SELECTOR, "button.edit").click()
    expect_good(submit(b, "#template_form", {"models": "snom"}), "the template changed")
    read_back(b, base + "button_templates", lambda v, t: any(x.get("name") == "tmpl-gone" and x.get("models") == "snom"
                                                             for x in v or []), "the changed template")
    press(b, row_with(b, "#template_list", "tmpl-gone").find_element(By.CSS_SELECTOR, "button.danger"), "deleting the template")
    read_back(b, base + "button_templates", lambda v, t: not any(x.get("name") == "tmpl-gone" for x in v or []),
              "the template deleted")
    no_errors(b, "the domain administrator's forms")


def step_dialplan_trunks(b, login, password, domain):
    """A dial plan whose entries refuse the number ("-") and ring an
    extension ("+"), written over REST: the editor shows each entry's
    kind in its trunk choice, and an entry added in the page that refuses
    the number is stored as one, the others kept as they were."""
    b.login(login, password)
    base = "rest/domain/%s/" % domain
    nav(b, "dom_dialplans.htm")
    expect_good(submit(b, "#dialplan_create", {"name": "plan-kinds"}), "creating a dial plan")
    status, text, plans = b.rest("GET", base + "dialplans")
    plan = next(str(p.get("value")) for p in plans if p.get("name") == "plan-kinds")
    written = [{"preference": "10", "trunk": "+", "pattern": "4xx", "replacement": ""},
               {"preference": "20", "trunk": "-", "pattern": "1900*", "replacement": ""}]
    status, text, _ = b.rest("POST", base + "edit_dialplan?dialplan=" + plan, {"dps": written})
    if status != 200:
        raise failure("the entries were not written: %s %s" % (status, text))
    b.d.refresh()
    b.until(lambda d: d.current_url.endswith("/dom_dialplans.htm"), "the page again")
    row_with(b, "#dialplan_list", "plan-kinds").find_element(By.CSS_SELECTOR, "button.edit").click()
    rows = b.until(lambda d: d.find_elements(By.CSS_SELECTOR, "#dialplan_editor tbody tr") or None, "the entries")
    shown = [Select(r.find_element(By.CSS_SELECTOR, "select")).first_selected_option.get_attribute("value") for r in rows]
    if shown != ["+", "-"]:
        raise failure("the editor shows the entries' trunks as %r, not ['+', '-']" % shown)
    b.element("#dp_add_entry").click()
    cells = b.d.find_elements(By.CSS_SELECTOR, "#dialplan_editor tbody tr")[-1].find_elements(By.CSS_SELECTOR, "input, select")
    Select(cells[1]).select_by_value("-")
    cells[2].clear()
    cells[2].send_keys("1976*")
    expect_good(press(b, b.d.find_elements(By.CSS_SELECTOR, "#dialplan_editor .buttons button")[-1], "saving the entries"),
                "the entries of the dial plan")
    kinds = lambda v: sorted((e.get("pattern"), e.get("trunk")) for e in (v or {}).get("dps", []))
    read_back(b, base + "edit_dialplan?dialplan=" + plan,
              lambda v, t: kinds(v) == [("1900*", "-"), ("1976*", "-"), ("4xx", "+")], "the entries' trunks")
    b.shot("dom_dialplans-kinds")
    no_errors(b, "the dial plan editor")


def step_call_back(b, login, password, party):
    """A call back from the history to the party, without a phone: the page
    says that the call did not come up."""
    b.login(login, password)
    nav(b, "usr_history.htm")
    button = row_with(b, "#history_list", party).find_element(By.CSS_SELECTOR, "button.call_back")
    line = press(b, button, "calling back")
    line = b.until(lambda d: "bad" in line.get_attribute("class") and line, "the end of the call back", 90)
    expect_bad(line, "a call back without a phone", "did not come up")
    b.shot("usr_history-call_back")
    no_errors(b, "the call history")


def step_user_forms(b, login, password, new_password, flag):
    """The user's remaining forms and buttons, each effect read back over
    REST: a new web password ending in a blank refused, a new one taken
    (the next login uses it) and the former one refused as used before; an entry of the own address book changed;
    a service flag switched; forwarding of all calls set on the mobile
    portal."""
    b.login(login, password)
    nav(b, "usr_password.htm")
    # The server would store it without the blank, and the login with it
    # would fail: the page refuses it.
    expect_bad(submit(b, "#web_password", {"password": new_password + " ", "again": new_password + " "}),
               "a new web password ending in a blank", "begin or end with a blank")
    expect_good(submit(b, "#web_password", {"password": new_password, "again": new_password}), "a new web password")
    expect_bad(submit(b, "#web_password", {"password": password, "again": password}), "the former web password", "used before")
    b.shot("usr_password-used_before")
    nav(b, "usr_adrbook.htm")
    expect_good(submit(b, "#adrbook_form", {"first": "Own", "last": "Changed", "number": "7791",
                                            "mobile": "(0)170 555-01"}), "an own entry to change")
    row_with(b, "#adrbook_list", "7791").find_element(By.CSS_SELECTOR, "button.edit").click()
    # The form shows the entry as it was typed.
    shown = {name: b.element('#adrbook_form [name="%s"]' % name).get_attribute("value") for name in ("first", "last", "mobile")}
    if shown != {"first": "Own", "last": "Changed", "mobile": "(0)170 555-01"}:
        raise failure("the form to change the entry shows %r" % shown)
    expect_good(submit(b, "#adrbook_form", {"number": "7792"}), "the own entry changed")
    # Only the number changed: the fields left alone keep what they held.
    read_back(b, "rest/user/self/adrbook?page=1&size=50",
              lambda v, t: "7791" not in t and any(
                  e.get("number") == "7792" and e.get("first") == "Own" and e.get("name") == "Changed" and
                  e.get("display_mobile") == "(0)170 555-01" for e in (v or {}).get("data", [])),
              "the own changed entry")
    nav(b, "usr_srvflags.htm")
    press(b, row_with(b, "#srvflag_list", flag).find_element(By.CSS_SELECTOR, "button"), "switching the service flag")
    read_back(b, "rest/user/self/srvflags?page=1&size=200",
              lambda v, t: any(f.get("name") == flag and f.get("state") for f in v or []), "the service flag on")
    b.shot("usr_srvflags")
    no_errors(b, "the user's forms")
    b.click("#logout")
    b.element("#login_account")
    # The new password works.
    b.login(login, new_password, "fcmlogin.htm")
    b.element("#mobile_cfa")
    b.type_into("#mobile_cfa", "4712")
    b.d.execute_script("for (const s of document.querySelectorAll('main .status')) s.className = 'status';")
    b.element("#mobile_cfa_save").click()
    b.until(lambda d: first_visible(d, "main .status.good") or first_visible(d, "main .status.bad"), "the answer of saving cfa")
    expect_good(first_visible(b.d, "main .status.good, main .status.bad"), "forwarding all calls on the mobile portal")
    read_back(b, "rest/domain/self/account/self/user_settings?name=cfa",
              lambda v, t: (((v or {}).get("settings") or {}).get("cfa") or {}).get("value") == "4712", "cfa after the mobile portal")
    b.shot("mobile_portal-cfa")
    no_errors(b, "the mobile portal")


def step_history(b, login, password, party, kind):
    """The user's call history lists the call with the other party and
    what became of it."""
    b.login(login, password)
    b.element('nav a[href="usr_history.htm"]').click()
    row = row_text_with(b, "#history_list", party)
    if kind not in row:
        raise failure("the call with %s reads %r, not %r" % (party, row, kind))
    print("history: " + row.replace("\n", " | "))
    b.shot("usr_history-" + login.split("@")[0])


def step_adrbook_pages(b, login, password, level, domain):
    """An address book of more entries than one page shows (the user's
    own, or the domain's for "domain"): the page says how many pages there
    are, and the next page shows the entries the first could not."""
    b.login(login, password)
    own = level != "domain"
    path = "rest/user/self/adrbook" if own else "rest/domain/%s/adrbook" % domain
    wanted = set()
    for i in range(205):
        number = "73%03d" % i
        body = {"first": "Paged", "last": "Entry %03d" % i, "number": number}
        if own:
            body["adrbook"] = ""
        status, text, _ = b.rest("POST", path, body)
        if status != 200:
            raise failure("adding entry %d answered %d %r" % (i, status, text))
        wanted.add(number)
    b.element('nav a[href="%s"]' % ("usr_adrbook.htm" if own else "dom_adrbook.htm")).click()

    def shown_numbers(d):
        rows = d.find_elements(By.CSS_SELECTOR, "#adrbook_list table.list tbody tr")
        found = set()
        for r in rows:
            found.update(re.findall(r"\b73\d{3}\b", r.text))
        return found, len(rows)

    b.element("#adrbook_pager .page_next")
    first, first_rows = b.until(lambda d: shown_numbers(d) if shown_numbers(d)[1] else None, "the first page")
    if first_rows != 200:
        raise failure("the first page shows %d entries" % first_rows)
    if not own and "Page 1" not in b.element("#adrbook_pager").text:
        raise failure("the pager reads %r" % b.element("#adrbook_pager").text)
    b.click("#adrbook_pager .page_next")
    b.until(lambda d: "Page 2" in first_visible(d, "#adrbook_pager").text, "the second page")
    second, _ = b.until(lambda d: shown_numbers(d) if shown_numbers(d)[0] and shown_numbers(d)[0] != first else None,
                        "the entries of the second page")
    seen = first | second
    if seen != wanted:
        raise failure("the two pages miss %r" % sorted(wanted - seen)[:10])
    b.shot("adrbook-page2-" + level)


def step_log_pages(b, login, password):
    """A system log of more entries than one page of the log page shows
    (1100 refused requests add a line each): the page says how many pages
    there are, and the last one shows the oldest entry."""
    b.login(login, password)
    made = b.d.execute_async_script("""
        const done = arguments[arguments.length - 1];
        (async () => {
            let answered = 0;
            for (let i = 0; i < 1100; i++)
                if ((await fetch("rest/system/certs", { method: "PUT", credentials: "same-origin" })).status === 404)
                    answered++;
            return answered;
        })().then(done, (e) => done(String(e)));
    """)
    if made != 1100:
        raise failure("the refused requests answered %r" % made)
    status, text, entries = b.rest("GET", "rest/system/log")
    if status != 200 or not isinstance(entries, list) or len(entries) <= 1000:
        raise failure("the log holds %r entries" % (len(entries) if isinstance(entries, list) else text[:200]))
    oldest = entries[0]["msg"].splitlines()[0][:60]
    nav(b, "reg_logs.htm")
    b.element("#log_pager .page_next")
    rows = lambda d: d.find_elements(By.CSS_SELECTOR, "#log_list table.list tbody tr")
    b.until(lambda d: len(rows(d)) == 500, "the first page of 500 entries")
    pager = b.element("#log_pager").text
    if "Page 1 of " not in pager:
        raise failure("the pager reads %r" % pager)
    pages = int(re.search(r"Page 1 of (\d+)", pager).group(1))
    if pages < 3:
        raise failure("the pager reads %r for %d entries" % (pager, len(entries)))
    for at in range(2, pages + 1):
        b.click("#log_pager .page_next")
        b.until(lambda d: ("Page %d of" % at) in first_visible(d, "#log_pager").text, "page %d" % at)
    last = b.element("#log_list").text
    if oldest not in last:
        raise failure("the last page does not show the oldest entry %r" % oldest)
    b.shot("reg_logs-last_page")


def step_srvflag_pages(b, admin, admin_password, user, user_password, domain):
    """More service flags than one page of the user's list shows: the page
    says how many pages there are, and the next page shows the flags the
    first could not."""
    b.login(admin, admin_password)
    wanted = set()
    for i in range(205):
        name = "sfp%03d" % i
        status, text, _ = b.rest("POST", "rest/domain/%s/addacc" % domain, {"type": "srvflags", "account": name})
        if status != 200:
            raise failure("adding the service flag %s answered %d %r" % (name, status, text))
        wanted.add(name)
    b.click("#logout")
    b.element("#login_account")
    b.login(user, user_password)
    status, text, _ = b.rest("GET", "rest/user/self/srvflags?size=0")
    if status != 200 or int(text) < len(wanted):
        raise failure("the user is told of %r service flags" % text)
    nav(b, "usr_srvflags.htm")

    def shown_flags(d):
        rows = d.find_elements(By.CSS_SELECTOR, "#srvflag_list table.list tbody tr")
        found = set()
        for r in rows:
            found.update(re.findall(r"\bsfp\d{3}\b", r.text))
        return found, len(rows)

    b.element("#srvflag_pager .page_next")
    first, first_rows = b.until(lambda d: shown_flags(d) if shown_flags(d)[1] else None, "the first page")
    if first_rows != 200:
        raise failure("the first page shows %d flags" % first_rows)
    if "Page 1 of 2" not in b.element("#srvflag_pager").text:
        raise failure("the pager reads %r" % b.element("#srvflag_pager").text)
    b.click("#srvflag_pager .page_next")
    b.until(lambda d: "Page 2" in first_visible(d, "#srvflag_pager").text, "the second page")
    second, _ = b.until(lambda d: shown_flags(d) if shown_flags(d)[0] and shown_flags(d)[0] != first else None,
                        "the flags of the second page")
    seen = first | second
    if not wanted <= seen:
        raise failure("the two pages miss %r" % sorted(wanted - seen)[:10])
    b.shot("srvflags-page2")


steps = {"public": step_public, "lift": step_lift, "access_typos": step_access_typos, "wrong": step_wrong, "admin": step_admin, "domain": step_domain,
         "forward": step_forward, "voicemail": step_voicemail, "records": step_records, "records_refused": step_records_refused, "permissions": step_permissions, "logins": step_logins, "tour": step_tour,
         "phone": step_phone, "ports": step_ports, "registered": step_registered, "live": step_live, "hunt": step_hunt,
         "ivr": step_ivr, "attendant": step_attendant, "refusals": step_refusals, "cert": step_cert,
         "forms": step_forms, "history": step_history, "cert_delete": step_cert_delete, "call_back": step_call_back, "system_forms": step_system_forms,
         "domain_forms": step_domain_forms, "user_forms": step_user_forms, "restore": step_restore,
         "reserved": step_reserved, "reset": step_reset, "second_factor": step_second_factor,
         "callbutton": step_callbutton, "adrbook_pages": step_adrbook_pages,
         "srvflag_pages": step_srvflag_pages, "dialplan_trunks": step_dialplan_trunks,
         "log_pages": step_log_pages, "secret_setting": step_secret_setting,
         "lists_after_save": step_lists_after_save, "account_state": step_account_state}


def run_step(steps, usage):
    """Runs the step that argv names (port, screenshot folder, step, its
    arguments); on a failure prints the page, its text and the browser's
    log, and answers 1."""
    if len(sys.argv) < 4 or sys.argv[3] not in steps:
        sys.exit(usage)
    port, shots, step = sys.argv[1], sys.argv[2], sys.argv[3]
    b = browser(port, shots, step)
    try:
        steps[step](b, *sys.argv[4:])
    except (failure, WebDriverException) as error:
        try:
            b.shot(step + "-failed")
            print("page: " + b.d.current_url)
            print(b.d.find_element(By.TAG_NAME, "body").text[:3000])
            for entry in b.d.get_log("browser"):
                print("browser: " + entry.get("message", ""))
        except WebDriverException:
            pass
        print("FAILED %s: %s" % (step, error))
        b.close()
        return 1
    b.close()
    print("ok " + step)
    return 0


if __name__ == "__main__":
    sys.exit(run_step(steps, __doc__))
