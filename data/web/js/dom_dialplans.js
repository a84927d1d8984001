// dom_dialplans.htm: the dial plans of the domain (rest/domain/<d>/dialplans)
// and the entries of one (rest/domain/<d>/edit_dialplan?dialplan=<id>):
// which numbers go out through which trunk, rewritten how.
import { rest, explain, part } from "./api.js";
import { start_page } from "./pbx.js";
import { t, fmt, h, form, table, status_line, action_button, confirmed, fill } from "./ui.js";

const entry_fields = ["preference", "trunk", "pattern", "replacement"];

start_page("domain", async (session, main) => {
    const base = "rest/domain/" + part(session.cdomain) + "/";
    const line = status_line();
    const list_place = h("div", { id: "dialplan_list" });
    let editor_place = h("div");
    // The trunks a dial plan may use: the JSON action "list-trunks" of the
    // web interface (the domain's trunks and the global ones).
    const trunks = await rest("POST", "dom_dialplans.htm", { action: "list-trunks" });
    // Besides the trunks an entry may refuse the number ("-"), ring an
    // extension of the domain ("+") or look the number up among the
    // exchange's own ("*"); an entry without a trunk is passed over.
    const trunk_options = [["", t("dp_no_trunk")], ["-", t("dp_refuse")], ["+", t("dp_extension")], ["*", t("dp_loopback")]]
        .concat(Object.entries(trunks.json && typeof trunks.json === "object" ? trunks.json : {})
            .filter(([id]) => id !== "lo").map(([id, tr]) => [id, tr.name]));

    // shown: the answer of a save, told in the editor drawn again.
    const edit = async (plan, shown) => {
        const place = h("div", { class: "card", id: "dialplan_editor" });
        editor_place.replaceWith(place);
        editor_place = place;
        const result = await rest("GET", base + "edit_dialplan?dialplan=" + encodeURIComponent(plan.value));
        if (result.status !== 200 || !result.json) {
            fill(place, h("p", { class: "status bad" }, explain(result).message));
            return;
        }
        const entries = (result.json.dps || []).map((e) => Object.assign({}, e));
        const edit_line = status_line();
        const body = h("tbody");
        const row_of = (entry) => {
            const cells = entry_fields.map((name) => {
                const input = name === "trunk"
                    ? h("select", { "aria-label": t("dp_" + name) }, trunk_options.map(([v, text]) => h("option", { value: v, selected: String(entry[name] || "") === String(v) }, text)))
                    : h("input", { value: entry[name] || "", "aria-label": t("dp_" + name), inputmode: name === "preference" ? "numeric" : "text" });
                input.addEventListener("change", () => { entry[name] = input.value; });
                return h("td", { "data-label": t("dp_" + name) }, input);
            });
            // Labelled cells: a phone's screen shows each entry as a card.
            const tr = h("tr", {}, cells, h("td", { "data-label": t("actions") }, h("button", { type: "button", class: "danger", onclick: () => {
                entries.splice(entries.indexOf(entry), 1);
                tr.remove();
            } }, t("delete"))));
            return tr;
        };
        entries.forEach((e) => body.append(row_of(e)));
        const add = h("button", { type: "button", class: "secondary", id: "dp_add_entry", onclick: () => {
            const entry = { preference: String((entries.length + 1) * 10), trunk: "", pattern: "", replacement: "" };
            entries.push(entry);
            body.append(row_of(entry));
        } }, t("dp_add_entry"));
        const save = action_button(t("save"), edit_line, async () => {
            const dps = entries.map((e) => ({ id: e.id || "", preference: e.preference || "", trunk: e.trunk || "", pattern: e.pattern || "",
                replacement: e.replacement || "", cmc: e.cmc || "", sf: e.sf || "", dis: e.dis || "" }));
            const shown = explain(await rest("POST", base + "edit_dialplan?dialplan=" + encodeURIComponent(plan.value), { dps }));
            if (!shown.ok)
                return shown;
            // The entries are read again: the editor is drawn anew and
            // says it there.
            await edit(plan, { ok: true, message: t("settings_saved") });
            return null;
        });
        fill(place, h("h2", {}, fmt("dp_entries_of", plan.name)), h("p", { class: "note" }, t("dp_entries_help")),
            h("div", { class: "scroll" }, h("table", { class: "list" },
                h("thead", {}, h("tr", {}, entry_fields.map((n) => h("th", { scope: "col" }, t("dp_" + n))), h("th", {}, t("actions")))), body)),
            h("div", { class: "buttons" }, add, save), edit_line);
        if (shown)
            edit_line.show(shown);
    };
    const load = async () => {
        const result = await rest("GET", base + "dialplans");
        if (result.status !== 200 || !Array.isArray(result.json)) {
            line.show(explain(result));
            return;
        }
        fill(list_place, table([
            [t("dp_name"), (p) => h("b", {}, p.name)],
            [t("dp_scope"), (p) => p.local ? t("dp_local") : t("dp_global")],
            [t("dp_used"), (p) => p.inuse ? t("yes") : t("no")],
            [t("actions"), (p) => p.local ? [
                h("button", { type: "button", class: "secondary edit", onclick: () => edit(p) }, t("dp_edit")),
                action_button(t("delete"), line, async () => {
                    if (!confirmed(fmt("dp_delete_confirm", p.name)))
                        return null;
                    const result = await rest("DELETE", base + "dialplans?id=" + encodeURIComponent(p.value));
                    await load();
                    return result.status === 200 && result.json === false ? { ok: false, message: t("dp_in_use") } : explain(result);
                }, { class: "danger" })] : null],
        ], result.json, t("dp_none")));
    };
    const create = form(t("dp_create"), [{ name: "name", label: t("dp_name"), required: true }], t("create"), async (values, element) => {
        const result = await rest("POST", base + "dialplans", { name: values.name.trim() });
        if (result.status === 404)
            return { ok: false, message: t("answer_exists") };
        const shown = explain(result);
        if (shown.ok)
            element.reset();
        await load();
        return shown.ok ? { ok: true, message: fmt("dp_created", values.name.trim()) } : shown;
    });
    create.id = "dialplan_create";
    main.append(h("div", { class: "split" }, h("div", { class: "card" }, h("h2", {}, t("dp_list")), list_place, line), create), editor_place);
    await load();
});
