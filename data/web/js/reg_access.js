// reg_access.htm: the addresses the server black-listed or white-listed by
// itself (after failed logins, floods, or logins that succeeded), with the
// lifting of an entry, and the manual entries of the access list
// (rest/system/access).
import { rest, explain } from "./api.js";
import { start_page } from "./pbx.js";
import { t, fmt, h, form, table, status_line, action_button, confirmed, fill } from "./ui.js";

start_page("admin", async (session, main) => {
    const line = status_line();
    const automatic = h("div", { id: "automatic_entries" });
    const manual = h("div", { id: "manual_entries" });
    const query = (e) => "rest/system/access?adr=" + encodeURIComponent(e.adr) + "&port=" + e.port + "&mask=" + e.mask + "&type=" + e.type;
    // The manual entries as last read, for the check of an addition.
    let manual_list = [];
    const load = async () => {
        const result = await rest("GET", "rest/system/access");
        if (result.status !== 200 || !Array.isArray(result.json)) {
            line.show(explain(result));
            return false;
        }
        manual_list = result.json.filter((e) => e.type === "manual");
        // The black-listed addresses first: they are what one looks for.
        const auto = result.json.filter((e) => e.type !== "manual").sort((a, b) => Number(a.enabled) - Number(b.enabled));
        fill(automatic, table([
            [t("access_address"), (e) => h("b", {}, e.adr + (e.port ? ":" + e.port : ""))],
            [t("access_list_kind"), (e) => t("access_" + e.type)],
            [t("access_state"), (e) => e.enabled ? h("span", { class: "badge" }, t("access_allowed")) : h("span", { class: "badge new" }, t("access_blocked"))],
            [t("access_left"), (e) => fmt("access_minutes", Math.ceil(Number(e.duration) / 60))],
            [t("access_comment"), (e) => e.comment],
            [t("actions"), (e) => action_button(e.enabled ? t("access_remove") : t("access_lift"), line, async () => {
                const shown = explain(await rest("DELETE", query(e)));
                await load();
                return shown.ok ? { ok: true, message: fmt(e.enabled ? "access_removed" : "access_lifted", e.adr) } : shown;
            }, { class: e.enabled ? "secondary" : "danger lift" })],
        ], auto, t("access_none")));
        fill(manual, table([
            [t("access_address"), (e) => e.adr + "/" + e.mask],
            [t("access_state"), (e) => e.enabled ? t("access_allowed") : t("access_blocked")],
            [t("access_comment"), (e) => e.comment],
            [t("actions"), (e) => action_button(t("delete"), line, async () => {
                if (!confirmed(fmt("access_delete_confirm", e.adr + "/" + e.mask)))
                    return null;
                const shown = explain(await rest("DELETE", "rest/system/access?id=" + encodeURIComponent(e.id)));
                await load();
                return shown;
            }, { class: "danger" })],
        ], manual_list, t("access_no_manual")));
        return true;
    };
    // The server answers an addition as done whatever it took: a word that
    // is no address, or a prefix length that no list holds, makes no
    // entry. What the list shows afterwards tells.
    const state = (list) => JSON.stringify(list.map((e) => [e.id, e.adr, e.mask, e.enabled, e.comment]));
    const holds = (values) => manual_list.some((e) => e.mask === Number(values.netmask || 0)
        && e.enabled === (values.type === "true") && e.comment === values.comment);
    const add = form(t("access_add"), [
        { name: "ip", label: t("access_address"), required: true, placeholder: "192.0.2.0", help: t("access_address_help") },
        { name: "netmask", label: t("access_mask"), type: "number", value: "32", min: 0, max: 128 },
        { name: "type", label: t("access_state"), type: "select", value: "true", options: [["true", t("access_allowed")], ["false", t("access_blocked")]] },
        { name: "comment", label: t("access_comment") },
    ], t("add"), async (values) => {
        const before = state(manual_list);
        const shown = explain(await rest("POST", "rest/system/access", values));
        if (await load() && shown.ok && state(manual_list) === before && !holds(values))
            return { ok: false, message: t("access_not_taken") };
        return shown;
    });
    add.id = "access_add";
    const reload = h("button", { type: "button", class: "secondary", id: "access_reload", onclick: load }, t("reload"));
    main.append(h("div", { class: "card" }, h("h2", {}, t("access_automatic")), h("p", { class: "note" }, t("access_automatic_help")),
        automatic, h("div", { class: "buttons" }, reload), line),
        h("div", { class: "split" }, h("div", { class: "card" }, h("h2", {}, t("access_manual")), manual), add));
    await load();
});
