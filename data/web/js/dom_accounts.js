// dom_accounts.htm: the accounts of the domain, of every type: the list
// (rest/domain/<d>/users), creating (rest/domain/<d>/addacc), deleting,
// and the settings of one account (rest/domain/<d>/user_settings/<name>),
// for an extension with the graphs of its load (rest/user/<address>/stats).
import { rest, explain, part } from "./api.js";
import { start_page } from "./pbx.js";
import { t, fmt, h, form, table, status_line, action_button, confirmed, fill } from "./ui.js";
import { settings_editor } from "./settings_editor.js";
import { charts_card } from "./charts.js";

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

    const open_settings = (account) => {
        const editor = settings_editor(fmt("account_settings", account.name),
            () => rest("GET", base + "user_settings/" + part(account.name)),
            (changes) => rest("POST", base + "user_settings/" + part(account.name), changes), ["alias"]);
        editor.id = "account_settings";
        let shown = editor;
        if (account.usertype === "extensions") {
            const stats = "rest/user/" + part(account.name + "@" + domain) + "/stats?type=";
            shown = h("div", {}, charts_card("account_charts", stats + "mos",
                [["calls", "chart_calls"], ["registrations", "chart_registrations"], ["subscriptions", "chart_subscriptions"],
                 ["reg-add", "chart_reg_add"], ["reg-sub", "chart_reg_sub"]].map(([type, key]) => [t(key), stats + type])), editor);
        }
        editor_place.replaceWith(shown);
        editor_place = shown;
        shown.scrollIntoView();
    };
    const draw = () => {
        const shown = type_filter.value ? accounts.filter((a) => a.usertype === type_filter.value) : accounts;
        fill(list_place, table([
            [t("account_name"), (a) => h("b", {}, a.name)],
            [t("account_type"), (a) => t("type_" + a.usertype) + (a.euse === "mailbox" ? " (" + t("type_mailbox") + ")" : "")],
            [t("account_display"), (a) => a.displayname],
            [t("account_numbers"), (a) => (a.alias || []).filter((n) => n !== a.name).join(", ")],
            [t("account_state"), (a) => a.disabled ? t("account_disabled") : t("account_enabled")],
            [t("actions"), (a) => [
                h("button", { type: "button", class: "secondary settings", onclick: () => open_settings(a) }, t("settings")),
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
    const load = async () => {
        const result = await rest("GET", base + "users");
        if (result.status !== 200 || !Array.isArray(result.json)) {
            line.show(explain(result));
            return;
        }
        accounts = result.json;
        draw();
    };
    type_filter.addEventListener("change", draw);

    const create = form(t("account_create"), [
        { name: "type", label: t("account_type"), type: "select", value: "extensions",
          options: kinds.map((k) => [k, t("type_" + k)]) },
        { name: "name", label: t("account_new_name"), required: true, inputmode: "text", help: t("account_new_name_help") },
        { name: "first_name", label: t("account_first_name") },
        { name: "last_name", label: t("account_last_name") },
        { name: "password", label: t("account_sip_password"), type: "password", autocomplete: "new-password", help: t("account_password_help") },
        { name: "web_pass", label: t("account_web_password"), type: "password", autocomplete: "new-password" },
        { name: "mb_pin", label: t("account_pin"), inputmode: "numeric" },
        { name: "email", label: t("account_email"), type: "email" },
    ], t("create"), async (values, element) => {
        const name = values.name.trim();
        const phone = values.type === "extensions" || values.type === "mailbox";
        const body = phone ? {
            type: "extensions", account_ext: name, first_name: values.first_name, last_name: values.last_name,
            password: values.password, web_pass: values.web_pass, mb_pin: values.mb_pin, email: values.email,
        } : { type: values.type, account: name.replace(/\s+/g, "/") };
        const result = explain(await rest("POST", base + "addacc", body));
        if (!result.ok)
            return result;
        // The route answers "{}" also when it created nothing: the list
        // tells.
        await load();
        const primary = name.split("/")[0].toLowerCase();
        if (!accounts.some((a) => a.name.toLowerCase() === primary))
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
        element.fields.name.value = "";
        element.fields.password.value = "";
        element.fields.web_pass.value = "";
        element.fields.mb_pin.value = "";
        await load();
        return { ok: true, message: fmt("account_created", primary) };
    });
    create.id = "account_create";
    // The name fields apply to extensions and mailboxes only.
    const person_fields = ["first_name", "last_name", "password", "web_pass", "mb_pin", "email"];
    const kind_changed = () => {
        const phone = ["extensions", "mailbox"].includes(create.fields.type.value);
        for (const name of person_fields)
            create.fields[name].closest(".field").hidden = !phone && name !== "first_name";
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
