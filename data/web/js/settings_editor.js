// A form over an object of named settings, as the account and trunk
// routes answer them: one field per setting (a filter narrows a long
// list), and saving posts only those that were changed. After saving,
// the settings are read again, and any that the server did not take are
// named: several routes answer "{}" whatever they stored.
import { explain } from "./api.js";
import { t, fmt, h, field, status_line, fill } from "./ui.js";

// read(): the result of the GET; write(changes): the result of the POST
// of {name: value} (the caller shapes the body). skip: names not shown.
export function settings_editor(title, read, write, skip = []) {
    const place = h("div", { class: "card settings" });
    const line = status_line();
    let inputs = {};
    let shown = {};
    const filter = h("input", { type: "search", id: "settings_filter", placeholder: t("settings_filter"), "aria-label": t("settings_filter") });
    const list = h("div", { class: "settings_list" });
    filter.addEventListener("input", () => {
        const word = filter.value.trim().toLowerCase();
        for (const [name, input] of Object.entries(inputs))
            input.closest(".field").hidden = word !== "" && !name.toLowerCase().includes(word);
    });
    const draw = async () => {
        const result = await read();
        if (result.status !== 200 || !result.json || typeof result.json !== "object") {
            line.show(explain(result));
            return false;
        }
        shown = {};
        for (const [name, value] of Object.entries(result.json))
            if (!skip.includes(name) && (typeof value === "string" || typeof value === "number"))
                shown[name] = String(value);
        const fields = Object.keys(shown).sort().map((name) => field({ name, label: name, value: shown[name] }));
        inputs = Object.fromEntries(fields.map((f) => [f.input.name, f.input]));
        fill(list, fields);
        return true;
    };
    const save = h("button", { type: "submit" }, t("save"));
    const form = h("form", {}, filter, list, h("div", { class: "buttons" }, save), line);
    form.addEventListener("submit", async (event) => {
        event.preventDefault();
        const changes = {};
        for (const [name, input] of Object.entries(inputs))
            if (input.value !== shown[name])
                changes[name] = input.value;
        if (!Object.keys(changes).length) {
            line.show({ ok: true, message: t("settings_unchanged") });
            return;
        }
        save.disabled = true;
        line.busy();
        const result = explain(await write(changes));
        if (!result.ok) {
            line.show(result);
            save.disabled = false;
            return;
        }
        await draw();
        const refused = Object.keys(changes).filter((name) => shown[name] !== undefined && shown[name] !== changes[name].trim());
        line.show(refused.length ? { ok: false, message: fmt("settings_not_taken", refused.join(", ")) }
            : { ok: true, message: t("settings_saved") });
        save.disabled = false;
    });
    fill(place, h("h2", {}, title), form);
    place.ready = draw();
    return place;
}
