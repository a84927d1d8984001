// The login of every level (welcome.htm, usr_login.htm, fcmlogin.htm and
// the login part of mobile_portal.htm): the name and the MD5 digest of the
// password go to rest/system/session, whose answer is the session (its
// cookie is set by the answer), a refusal, or the channels of a second
// factor. A logged-in browser goes on to the start page of its level.
import { rest, session_info, explain } from "./api.js";
import { md5_hex } from "./md5.js";
import { t, h, fill, status_line } from "./ui.js";

export const start_pages = { admin: "reg_index.htm", domain: "dom_index.htm", user: "usr_index.htm" };

// The digest the server compares; no password at all stays empty, which
// is how the system administrator logs in before the first password is set.
function digest(password) {
    return password === "" ? "" : md5_hex(password);
}

// next: the page to go to after a login (undefined: the start page of the
// level). only_users: refuse administrators (the users' own login pages).
export async function login_page(place, options = {}) {
    const info = await session_info();
    if (info.type && start_pages[info.type]) {
        location.replace(options.next || start_pages[info.type]);
        return;
    }
    const wrong = h("p", { id: "wrong_password", class: "status bad", role: "alert", hidden: true }, t("wrong_password"));
    const line = status_line();
    const name_label = options.only_users ? t("login_extension") : t("login_name");
    const name = h("input", { id: "login_account", name: "login_account", autocomplete: "username", required: true, autocapitalize: "off", spellcheck: "false" });
    const password = h("input", { id: "login_password", name: "login_password", type: "password", autocomplete: "current-password" });
    const submit = h("button", { type: "submit", id: "login_submit" }, t("login_button"));
    const second = h("div", { id: "second_factor", hidden: true });
    const reset_panel = h("div", { id: "reset_panel", hidden: true });
    const form = h("form", { class: "card login", id: "login_form" },
        h("h1", {}, options.title || t("login_title")),
        wrong,
        h("div", { class: "field" }, h("label", { for: "login_account" }, name_label), name),
        h("div", { class: "field" }, h("label", { for: "login_password" }, t("login_password")), password),
        h("div", { class: "buttons" }, submit),
        line);

    let pending_hash = "";
    const finish = async () => {
        const now = await session_info();
        if (options.only_users && now.type !== "user") {
            await rest("DELETE", "rest/system/session");
            line.show({ ok: false, message: t("login_users_only") });
            return;
        }
        // A system administrator in without a password is on a fresh
        // installation: the start page then asks for the first password.
        if (now.type === "admin" && pending_hash === "")
            sessionStorage.setItem("pbx_no_password", "true");
        location.replace(options.next || start_pages[now.type] || "welcome.htm");
    };
    const attempt = async (secret) => {
        const login = name.value.trim();
        pending_hash = digest(password.value);
        const body = { name: "auth", value: login + " " + pending_hash };
        if (secret !== undefined)
            body.secret = secret;
        line.busy();
        wrong.hidden = true;
        const result = await rest("POST", "rest/system/session", body);
        if (result.status !== 200) {
            (second.hidden || !code_status ? line : code_status).show(explain(result));
            return;
        }
        if (typeof result.json === "string" && result.json !== "") {
            line.show(t("login_done"));
            await finish();
            return;
        }
        if (result.json && typeof result.json === "object" && "2fac" in result.json) {
            line.textContent = "";
            if (secret !== undefined && code_refused)
                code_refused();
            else
                show_second_factor(login, String(result.json["2fac"]));
            return;
        }
        // Refused: the name or the password is wrong (or the account is
        // locked for a while after too many failures). A refusal at the
        // code step goes back to the form, where the refusal shows.
        line.textContent = "";
        second.hidden = true;
        form.hidden = false;
        wrong.hidden = false;
        document.body.classList.add("wrong_password");
        password.value = "";
        password.focus();
    };

    // The server takes a code only from 5 seconds after it was issued and
    // counts an earlier one as a failed login. The code was issued before
    // the page heard that it was sent, so once 5 seconds have passed here
    // they have passed at the server too: a code entered sooner waits.
    const code_delay_ms = 5000 + 250;
    let code_refused = null, code_status = null;
    const show_second_factor = (login, methods) => {
        const words = methods.split(" ").filter((m) => m);
        const code_line = status_line();
        code_status = code_line;
        const code = h("input", { id: "second_code", inputmode: "numeric", autocomplete: "one-time-code", maxlength: 6 });
        const code_button = h("button", { type: "submit" }, t("second_send_code"));
        const code_form = h("form", { class: "inline", id: "second_code_form", hidden: true },
            h("div", { class: "field" }, h("label", { for: "second_code" }, t("second_code")), code),
            h("div", { class: "buttons" }, code_button));
        let sent_at = 0, waiting = null;
        const try_code = () => {
            waiting = null;
            code_button.disabled = false;
            code_line.busy();
            attempt(code.value.trim());
        };
        code_form.addEventListener("submit", (event) => {
            event.preventDefault();
            if (waiting)
                return;
            const early = sent_at + code_delay_ms - performance.now();
            if (early > 0) {
                code_line.show(t("second_early"));
                code_button.disabled = true;
                waiting = setTimeout(try_code, early);
                return;
            }
            try_code();
        });
        // A wrong code leaves the code pending: it can be typed again, or
        // a new one asked for.
        code_refused = () => {
            code_line.show({ ok: false, message: t("second_wrong") });
            code.select();
        };
        const channel = (method) => h("button", {
            type: "button", class: "second_channel", onclick: async () => {
                if (waiting) {
                    clearTimeout(waiting);
                    waiting = null;
                    code_button.disabled = false;
                }
                code_line.busy();
                const sent = await rest("POST", "rest/system/session", { name: "2fac", value: login, method, hash: pending_hash });
                if (sent.status === 200 && sent.json === true) {
                    sent_at = performance.now();
                    code_line.show(t("second_sent"));
                    code_form.hidden = false;
                    code.value = "";
                    code.focus();
                } else {
                    code_line.show({ ok: false, message: t("second_not_sent") });
                }
            },
        }, t("second_by_" + method));
        fill(second,
            h("h2", {}, t("second_title")),
            words.length ? h("p", {}, t("second_choose")) : h("p", { class: "status bad" }, t("second_no_channel")),
            h("div", { class: "buttons" }, words.map(channel)),
            code_form, code_line);
        second.hidden = false;
        form.hidden = true;
    };

    form.addEventListener("submit", (event) => {
        event.preventDefault();
        attempt();
    });

    const reset_link = h("button", { type: "button", class: "link", id: "reset_open" }, t("reset_open"));
    reset_link.addEventListener("click", () => {
        const who = h("input", { id: "reset_login", autocomplete: "username", value: name.value });
        const reset_line = status_line();
        const reset_form = h("form", { class: "card" },
            h("h2", {}, t("reset_title")), h("p", {}, t("reset_help")),
            h("div", { class: "field" }, h("label", { for: "reset_login" }, t("reset_login")), who),
            h("div", { class: "buttons" }, h("button", { type: "submit" }, t("reset_button"))), reset_line);
        reset_form.addEventListener("submit", async (event) => {
            event.preventDefault();
            reset_line.busy();
            const result = await rest("POST", "rest/system/session", { name: "reset", value: who.value.trim() });
            reset_line.show(result.status === 200 && result.json === true ? { ok: true, message: t("reset_sent") }
                : { ok: false, message: t("reset_refused") });
        });
        fill(reset_panel, reset_form);
        reset_panel.hidden = false;
        who.focus();
    });

    const secure = info.secure ? h("p", { class: "note" }, h("a", { href: "https://" + location.hostname + (info.secure === "443" ? "" : ":" + info.secure) + location.pathname }, t("login_secure"))) : null;
    fill(place, form, second, info.pwreset ? h("p", { class: "note" }, reset_link) : null, reset_panel, secure);
    // The form login of the server marks a failed attempt in the session,
    // which the page shows as the same state.
    if (document.body.dataset.wrongPassword === "true") {
        wrong.hidden = false;
        document.body.classList.add("wrong_password");
    }
    name.focus();
}
