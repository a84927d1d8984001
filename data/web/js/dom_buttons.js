// dom_buttons.htm: the button templates of the domain
// (rest/domain/<d>/button_templates): the keys a phone model shows, as a
// list of buttons in JSON, for the models named.
import { rest, explain, part } from "./api.js";
import { start_page } from "./pbx.js";
import { t, fmt, h, form, table, status_line, action_button, confirmed, fill } from "./ui.js";

start_page("domain", async (session, main) => {
    const base = "rest/domain/" + part(session.cdomain) + "/button_templates";
    const line = status_line();
    const list_place = h("div", { id: "template_list" });
    let editing = "";
    const edit_form = form(t("bt_add"), [
        { name: "name", label: t("bt_name"), required: true },
        { name: "models", label: t("bt_models"), help: t("bt_models_help") },
        { name: "buttons", label: t("bt_buttons"), type: "textarea", rows: 8, value: "[]", help: t("bt_buttons_help") },
        { name: "defaults", label: t("bt_defaults"), help: t("bt_defaults_help") },
    ], t("save"), async (values, element) => {
        try {
            JSON.parse(values.buttons);
        } catch (error) {
            return { ok: false, message: t("bt_not_json") };
        }
        const result = await rest("POST", base + (editing ? "?id=" + encodeURIComponent(editing) : ""), values);
        const shown = explain(result);
        if (shown.ok) {
            editing = "";
            element.reset();
        }
        await load();
        return shown;
    });
    edit_form.id = "template_form";
    const load = async () => {
        const result = await rest("GET", base);
        if (result.status !== 200 || !Array.isArray(result.json)) {
            line.show(explain(result));
            return;
        }
        fill(list_place, table([
            [t("bt_name"), (b) => h("b", {}, b.name)],
            [t("bt_models"), (b) => b.models],
            [t("bt_count"), (b) => { try { return String(JSON.parse(b.buttons || "[]").length); } catch (error) { return "?"; } }],
            [t("actions"), (b) => [
                h("button", { type: "button", class: "secondary edit", onclick: () => {
                    editing = String(b.id);
                    for (const name of ["name", "models", "buttons", "defaults"])
                        edit_form.fields[name].value = b[name] || "";
                    edit_form.scrollIntoView();
                } }, t("ab_edit")),
                action_button(t("delete"), line, async () => {
                    if (!confirmed(fmt("bt_delete_confirm", b.name)))
                        return null;
                    // A template saved without a name is deleted.
                    const shown = explain(await rest("POST", base + "?id=" + encodeURIComponent(b.id), { name: "", buttons: "" }));
                    await load();
                    return shown;
                }, { class: "danger" })]],
        ], result.json, t("bt_none")));
    };
    main.append(h("div", { class: "split" }, h("div", { class: "card" }, list_place, line), edit_form));
    await load();
});
