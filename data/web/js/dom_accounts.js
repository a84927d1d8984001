// dom_accounts.htm: the accounts of the domain, of every type: the list
// (rest/domain/<d>/users) with the registrations of each extension
// (rest/domain/<d>/registrations), creating (rest/domain/<d>/addacc),
// deleting, and the page of one account (rest/domain/<d>/user_settings/
// <name>): for an extension what its phone needs, its passwords and PIN,
// its registrations and the graphs of its load (rest/user/<address>/stats);
// the members, keys and prompts of the other kinds; and its settings.
import { rest, explain, part } from "./api.js";
import { start_page } from "./pbx.js";
import { t, fmt, h, form, table, status_line, action_button, confirmed, fill } from "./ui.js";
import { settings_editor } from "./settings_editor.js";
import { account_secret_settings } from "./setting_values.js";
import { charts_card } from "./charts.js";
import { password_problem, password_rules, pin_problem, pin_rules, random_password } from "./secrets.js";
import { settings_path, phone_card, secrets_card, registrations_card, members_card, keys_card, prompts_card,
    transport_of, expiry_text } from "./account_page.js";

// The kinds a domain administrator creates: the table of the account type,
// and for a mailbox an extension used for its mailbox only.
const kinds = ["extensions", "mailbox", "attendants", "hunts", "acds", "ivrnodes", "conferences", "orbits", "hoots",
    "srvflags", "callingcards", "alerts"];

start_page("domain", async (session, main) => {
    const domain = session.cdomain;
    const base = "rest/domain/" + part(domain) + "/";
    const line = status_line();
    const list_place = h("div", { id: "account_list" });
    let editor_place = h("div");
    const type_filter = h("select", { id: "type_filter", "aria-label": t("account_type") },
        h("option", { value: "" }, t("account_all_types")), kinds.filter((k) => k !== "mailbox").map((k) => h("option", { value: k }, t("type_" + k))));
    let accounts = [];

    // The columns that a part of the page above the settings edits.
    const edited_apart = { hunts: ["st1_ext", "st2_ext", "st3_ext", "st4_ext"], acds: ["all_agents"], ivrnodes: ["match"],
        attendants: ["code_0", "code_1", "code_2", "code_3", "code_4", "code_5", "code_6", "code_7", "code_8", "code_9"] };
    const open_settings = async (account, once) => {
        const path = settings_path(domain, account.name);
        const current = await rest("GET", path);
        if (current.status !== 200 || !current.json) {
            line.show(explain(current));
            return;
        }
        const settings = current.json;
        const editor = settings_editor(fmt("account_settings", account.name), () => rest("GET", path),
            (changes) => rest("POST", path, changes),
            { skip: ["alias", "password", "web_pass", "mb_pin", "disabled"].concat(edited_apart[account.usertype] || []), scope: account.usertype,
              secrets: account_secret_settings.users.concat(account.usertype === "extensions" ? account_secret_settings.extensions : []),
              saved: load });
        editor.id = "account_settings";
        const parts = [h("h2", { class: "account_title", id: "account_title" }, fmt("account_page_of", account.name, t("type_" + account.usertype)))];
        if (once)
            parts.push(once);
        if (account.usertype === "extensions") {
            parts.push(await phone_card(session, domain, account, settings));
            parts.push(await secrets_card(session, domain, account, settings));
            parts.push(registrations_card(domain, account));
            const stats = "rest/user/" + part(account.name + "@" + domain) + "/stats?type=";
            parts.push(charts_card("account_charts", stats + "mos",
                [["calls", "chart_calls"], ["registrations", "chart_registrations"], ["subscriptions", "chart_subscriptions"],
                 ["reg-add", "chart_reg_add"], ["reg-sub", "chart_reg_sub"]].map(([type, key]) => [t(key), stats + type])));
        } else if (account.usertype === "hunts" || account.usertype === "acds") {
            parts.push(await members_card(domain, account, settings));
        } else if (account.usertype === "ivrnodes" || account.usertype === "attendants") {
            parts.push(keys_card(domain, account, settings));
        }
        const prompts = prompts_card(domain, account);
        if (prompts)
            parts.push(prompts);
        parts.push(editor);
        const shown = h("div", { id: "account_page" }, parts);
        editor_place.replaceWith(shown);
        editor_place = shown;
        shown.scrollIntoView();
        await editor.ready;
    };
    const draw = () => {
        const shown = type_filter.value ? accounts.filter((a) => a.usertype === type_filter.value) : accounts;
        fill(list_place, table([
            [t("account_name"), (a) => h("b", {}, a.name)],
            [t("account_type"), (a) => t("type_" + a.usertype) + (a.euse === "mailbox" ? " (" + t("type_mailbox") + ")" : "")],
            [t("account_display"), (a) => a.displayname],
            [t("account_numbers"), (a) => (a.alias || []).filter((n) => n !== a.name).join(", ")],
            [t("account_state"), (a) => a.disabled ? t("account_disabled") : t("account_enabled")],
            [t("account_registered"), (a) => a.usertype !== "extensions" ? "" : (registrations[a.name.toLowerCase()] || []).length
                ? h("ul", { class: "registrations" }, registrations[a.name.toLowerCase()].map((r) => h("li", {},
                    h("code", {}, r.contact), " ", transport_of(r), r.ua ? " · " + r.ua : "", " · ", expiry_text(r.duration))))
                : h("span", { class: "note" }, t("account_not_registered"))],
            [t("actions"), (a) => [
                h("button", { type: "button", class: "secondary settings", onclick: () => open_settings(a) }, t("settings")),
                // The settings route does not change this state: the
                // domain's action on selected accounts does.
                action_button(a.disabled ? t("account_enable") : t("account_disable"), line, async () => {
                    const action = a.disabled ? "enable_selected" : "disable_selected";
                    const result = explain(await rest("POST", base + "domain_action", { type: "accounts", action, selected: a.name }));
                    await load();
                    if (!result.ok)
                        return result;
                    const now = accounts.find((x) => x.name === a.name);
                    if (!now || now.disabled === a.disabled)
                        return { ok: false, message: t("answer_not_done") };
                    return { ok: true, message: fmt(a.disabled ? "account_enable_done" : "account_disable_done", a.name) };
                }, { class: "secondary state" }),
                action_button(t("delete"), line, async () => {
                    if (!confirmed(fmt("account_delete_confirm", a.name)))
                        return null;
                    const result = explain(await rest("DELETE", base + "addacc/" + part(a.name)));
                    await load();
                    return result.ok ? { ok: true, message: fmt("account_deleted", a.name) } : result;
                }, { class: "danger" }),
            ]],
        ], shown, t("account_none")));
    };
    let registrations = {};
    const load = async () => {
        const [result, regs] = await Promise.all([rest("GET", base + "users"), rest("GET", base + "registrations")]);
        if (result.status !== 200 || !Array.isArray(result.json)) {
            line.show(explain(result));
            return;
        }
        accounts = result.json;
        registrations = {};
        for (const r of Array.isArray(regs.json) ? regs.json : [])
            if (r.event !== "wakeup")
                (registrations[String(r.user).toLowerCase()] ||= []).push(r);
        draw();
    };
    type_filter.addEventListener("change", draw);

    const policy = session.password_policy;
    const create = form(t("account_create"), [
        { name: "type", label: t("account_type"), type: "select", value: "extensions",
          options: kinds.map((k) => [k, t("type_" + k)]) },
        { name: "name", label: t("account_new_name"), required: true, inputmode: "text", help: t("account_new_name_help") },
        { name: "first_name", label: t("account_first_name") },
        { name: "last_name", label: t("account_last_name") },
        { name: "password", label: t("account_sip_password"), type: "text", autocomplete: "off", help: t("account_password_help") },
        { name: "web_pass", label: t("account_web_password"), type: "password", autocomplete: "new-password", help: password_rules(policy) },
        { name: "mb_pin", label: t("account_pin"), type: "password", inputmode: "numeric", autocomplete: "off", help: pin_rules(policy, session.pinlength) },
        { name: "email", label: t("account_email"), type: "email" },
    ], t("create"), async (values, element) => {
        const name = values.name.trim();
        const phone = values.type === "extensions" || values.type === "mailbox";
        // The SIP password is drawn here when none is typed, so that the
        // page can show it once: the server shows no password it made.
        const sip_password = phone ? (values.password.trim() || random_password()) : "";
        if (phone) {
            const problems = [password_problem(sip_password, policy) && t("account_sip_password") + ": " + password_problem(sip_password, policy),
                values.web_pass && password_problem(values.web_pass, policy) && t("account_web_password") + ": " + password_problem(values.web_pass, policy),
                values.mb_pin && pin_problem(values.mb_pin, policy, session.pinlength) && t("account_pin") + ": " + pin_problem(values.mb_pin, policy, session.pinlength)]
                .filter((p) => p);
            if (problems.length)
                return { ok: false, message: problems.join(" ") };
        }
        const body = phone ? {
            type: "extensions", account_ext: name, first_name: values.first_name, last_name: values.last_name,
            password: sip_password, web_pass: values.web_pass, mb_pin: values.mb_pin, email: values.email,
        } : { type: values.type, account: name.replace(/\s+/g, "/") };
        const result = explain(await rest("POST", base + "addacc", body));
        if (!result.ok)
            return result;
        // The route answers "{}" also when it created nothing: the list
        // tells.
        await load();
        const primary = name.split("/")[0].toLowerCase();
        const created = accounts.find((a) => a.name.toLowerCase() === primary);
        if (!created)
            return { ok: false, message: fmt("account_not_created", primary) };
        if (values.type === "mailbox")
            await rest("POST", base + "user_settings/" + part(primary), { euse: "mailbox" });
        // The shown name of the other types: "display" of their row, or
        // "name" for those that have no "display".
        const display = values.first_name.trim();
        if (!phone && display) {
            const column = ["conferences", "orbits", "alerts"].includes(values.type) ? "name" : "display";
            await rest("POST", base + "user_settings/" + part(primary), { [column]: display });
        }
        // The next account gets nothing of this one.
        for (const field of ["name", "first_name", "last_name", "password", "web_pass", "mb_pin", "email"])
            element.fields[field].value = "";
        await load();
        // The new account's page opens, with its SIP password shown once.
        const once = phone ? h("p", { class: "card status good", id: "created_password" },
            fmt("account_password_once", created.name), " ", h("code", {}, sip_password)) : null;
        await open_settings(created, once);
        return { ok: true, message: fmt("account_created", primary) };
    });
    const draw_password = h("button", { type: "button", class: "secondary", id: "account_draw_password", onclick: () => {
        create.fields.password.value = random_password();
    } }, t("password_draw"));
    create.fields.password.after(draw_password);
    create.id = "account_create";
    // The name fields apply to extensions and mailboxes only.
    const person_fields = ["first_name", "last_name", "password", "web_pass", "mb_pin", "email"];
    const kind_changed = () => {
        const phone = ["extensions", "mailbox"].includes(create.fields.type.value);
        for (const name of person_fields)
            create.fields[name].closest(".field").hidden = !phone && name !== "first_name";
        draw_password.hidden = !phone;
        create.fields.first_name.previousElementSibling.textContent = phone ? t("account_first_name") : t("account_display");
    };
    create.fields.type.addEventListener("change", kind_changed);
    kind_changed();
    // While a name is typed, the background query of the web interface
    // (ajax.htm, action verify_extension) tells whether it is taken.
    const in_use = h("small", { id: "name_in_use", class: "status bad", hidden: true }, t("account_name_in_use"));
    create.fields.name.after(in_use);
    let asked = 0;
    create.fields.name.addEventListener("input", async () => {
        const name = create.fields.name.value.trim().split("/")[0];
        const mine = ++asked;
        if (!name) {
            in_use.hidden = true;
            return;
        }
        const response = await fetch("ajax.htm?action=verify_extension&extension=" + encodeURIComponent(name), { credentials: "same-origin" });
        const document_of = new DOMParser().parseFromString(await response.text(), "text/xml");
        const code = document_of.querySelector("code");
        if (mine === asked)
            in_use.hidden = !(response.ok && code && code.textContent.trim() === "200");
    });
    main.append(h("div", { class: "split" }, h("div", { class: "card" }, h("h2", {}, t("account_list")),
        h("div", { class: "field" }, h("label", { for: "type_filter" }, t("account_type")), type_filter), list_place, line), create), editor_place);
    await load();
});
