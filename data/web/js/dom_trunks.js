// dom_trunks.htm: the trunks of the domain (rest/domain/<d>/domain_trunks):
// the list with their registration state, creating one, its settings
// (rest/domain/<d>/edit_trunk/<id>), its calls over the last 24 hours
// (rest/domain/<d>/trunk-stats), registering again and deleting.
import { rest, explain, part } from "./api.js";
import { start_page } from "./pbx.js";
import { t, fmt, h, form, table, status_line, action_button, confirmed } from "./ui.js";
import { settings_editor } from "./settings_editor.js";
import { charts_card } from "./charts.js";

start_page("domain", async (session, main) => {
    const base = "rest/domain/" + part(session.cdomain) + "/";
    const line = status_line();
    const list_place = h("div", { id: "trunk_list" });
    let editor_place = h("div");
    // A web-phone trunk's state names its line (markup meant for a code
    // generator): the page offers the call button page of that line.
    const callbutton_link = (tr) => {
        const found = /[?&]domain=(\d+)&trunkreg=(\d+)&line=([0-9a-f]+)/.exec(tr.status1 || "");
        if (!found)
            return "";
        return h("a", { class: "callbutton_link", href: "usr_callbutton.htm?domain=" + found[1] + "&trunk=" + found[2] + "&line=" + found[3] },
            t("trunk_callbutton"));
    };
    const load = async () => {
        const result = await rest("GET", base + "domain_trunks");
        if (result.status !== 200 || !Array.isArray(result.json)) {
            line.show(explain(result));
            return [];
        }
        list_place.replaceChildren(table([
            [t("trunk_name"), (tr) => h("b", {}, tr.name)],
            [t("trunk_type"), (tr) => t("trunk_type_" + (tr.type || "gateway"))],
            [t("trunk_account"), (tr) => [tr.account, tr.registrar ? " @ " + tr.registrar : ""].join("")],
            [t("trunk_state"), (tr) => tr.disabled === "true" ? t("trunk_disabled") : tr.type === "wrtc" ? callbutton_link(tr)
                : [tr.status1, tr.status2].filter((x) => x).join(" ")],
            [t("trunk_global"), (tr) => tr.global === "true" ? t("yes") : t("no")],
            [t("actions"), (tr) => tr.own ? [
                h("button", { type: "button", class: "secondary", onclick: () => {
                    const editor = settings_editor(fmt("trunk_settings", tr.name),
                        () => rest("GET", base + "edit_trunk/" + part(tr.id)),
                        (changes) => rest("POST", base + "edit_trunk/" + part(tr.id), changes), { scope: "trunks", saved: load });
                    editor.id = "trunk_settings";
                    editor_place.replaceWith(editor);
                    editor_place = editor;
                    editor.scrollIntoView();
                } }, t("settings")),
                h("button", { type: "button", class: "secondary load", onclick: () => {
                    const stats = base + "trunk-stats?trunk=" + part(tr.id) + "&type=";
                    const card = charts_card("trunk_charts", stats + "mos", [[fmt("trunk_calls_of", tr.name), stats + "calls"]]);
                    editor_place.replaceWith(card);
                    editor_place = card;
                    card.scrollIntoView();
                } }, t("trunk_load")),
                action_button(t("trunk_register"), line, async () => {
                    const result = explain(await rest("GET", base + "domain_trunks?do=register&trunk=" + part(tr.id)));
                    return result.ok ? { ok: true, message: t("trunk_register_done") } : result;
                }, { class: "secondary register" }),
                action_button(t("delete"), line, async () => {
                    if (!confirmed(fmt("trunk_delete_confirm", tr.name)))
                        return null;
                    const result = explain(await rest("DELETE", base + "domain_trunks?trunk=" + part(tr.id)));
                    await load();
                    return result.ok ? { ok: true, message: fmt("trunk_deleted", tr.name) } : result;
                }, { class: "danger" }),
            ] : t("trunk_of_system")],
        ], result.json, t("trunk_none")));
        return result.json;
    };
    const create = form(t("trunk_create"), [
        { name: "name", label: t("trunk_name"), required: true },
        { name: "type", label: t("trunk_type"), type: "select", value: "register",
          options: ["register", "options", "gateway"].map((k) => [k, t("trunk_type_" + k)]) },
        { name: "reg_registrar", label: t("trunk_registrar"), placeholder: "sip.example.net", autocapitalize: "off" },
        { name: "outbound_proxy", label: t("trunk_proxy"), help: t("trunk_proxy_help") },
        { name: "reg_account", label: t("trunk_account") },
        { name: "reg_user", label: t("trunk_user"), help: t("trunk_user_help") },
        { name: "reg_pass", label: t("trunk_password"), type: "password", autocomplete: "new-password" },
        { name: "remote_party", label: t("trunk_ani"), help: t("trunk_ani_help") },
    ], t("create"), async (values, element) => {
        const body = {};
        for (const [name, value] of Object.entries(values))
            if (value !== "" && !(name === "type" && value === "gateway"))
                body[name] = value.trim();
        const result = await rest("POST", base + "domain_trunks", body);
        const shown = explain(result);
        if (!shown.ok)
            return shown;
        if (!(Number(result.json) > 0))
            return { ok: false, message: t("answer_false") };
        element.reset();
        await load();
        return { ok: true, message: fmt("trunk_created", values.name.trim()) };
    });
    create.id = "trunk_create";
    main.append(h("div", { class: "split" }, h("div", { class: "card" }, h("h2", {}, t("trunk_list")), list_place, line), create), editor_place);
    await load();
});
