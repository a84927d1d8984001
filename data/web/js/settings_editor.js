// A form over an object of named settings, as the system, domain, account
// and trunk routes answer them: each setting with its label and a line of
// help from the dictionary, in the groups its table has, switches as
// checkboxes and settings with a fixed set of values as selects; a filter
// narrows the list by name, label or help. Saving posts only those that
// were changed; after saving, the settings are read again, the filter is
// applied again, and any that the server did not take are named (several
// routes answer "{}" whatever they stored). Settings that the session may
// read but not change are shown with their value and cannot be edited.
import { explain } from "./api.js";
import { t, fmt, h, status_line, fill, text_block } from "./ui.js";
import { setting_groups } from "./setting_kinds.js";
import { setting_values } from "./setting_values.js";

// The label, the help line and the title of a group, from the text block
// of the settings (setting_texts.htm) that the pages with editors include.
export function setting_text(key) {
    const text = text_block("pbx-setting-texts")[key];
    return text === undefined || text === "" ? "" : text;
}

export function setting_label(name) {
    return setting_text("l." + name) || name;
}

// The text of one value of a setting with a fixed set.
function value_label(name, value) {
    if (value === "")
        return t("setting_not_set");
    return setting_text("v." + name + "." + value) || (value === "true" ? t("yes") : value === "false" ? t("no") : value);
}

// The scope of the server's table of fixed sets that an editor's scope
// (the table whose groups order it) falls under.
const value_scopes = { system: "system", domains: "domain", trunks: "trunk", extensions: "account", hunts: "hunt_group", acds: "queue" };

let field_count = 0;

// One setting's field; input.initial is the value it was drawn with, as
// value_of() reads it, so that only a change is posted. values: the
// setting's fixed set, if it has one; empty_allowed: an empty value is
// "not set" (everywhere but in the system's settings); locked: shown, not
// changed (the session may not change it); secret: a value the server
// keeps and never shows (a password): the field starts empty, and only
// what is typed into it is posted.
function setting_field(name, value, values, empty_allowed, locked, secret) {
    const id = "s" + (++field_count) + "_" + name;
    const label = setting_label(name);
    const help = [setting_text("h." + name), secret ? t("setting_secret") : "", locked ? t("setting_reserved") : ""]
        .filter((x) => x).join(" ");
    let input;
    const is_switch = values && values.length === 2 && values.includes("true") && values.includes("false");
    if (secret) {
        input = h("input", { id, name, type: "password", value: "", autocomplete: "new-password" });
    } else if (is_switch && !empty_allowed && (value === "true" || value === "false")) {
        input = h("input", { id, name, type: "checkbox", checked: value === "true" });
    } else if (values) {
        // An empty value takes the default of the level above (the
        // system's for a domain, the domain's for an account) or the
        // reader's own. A stored value outside the set stays as it is
        // until it is changed.
        const options = (empty_allowed ? [""] : []).concat(values);
        if (!options.includes(value))
            options.unshift(value);
        input = h("select", { id, name }, options.map((choice) =>
            h("option", { value: choice, selected: choice === value }, value_label(name, choice))));
    } else {
        input = h("input", { id, name, type: "text", value, autocomplete: "off" });
    }
    if (locked) {
        input.disabled = true;
        input.setAttribute("aria-describedby", id + "_help");
    }
    const check = input.type === "checkbox";
    const caption = h("label", { for: id }, label, label !== name ? h("code", { class: "setting_name" }, name) : null);
    const wrapper = h("div", { class: "field setting" + (check ? " check" : "") + (locked ? " locked" : "") },
        check ? [input, caption] : [caption, input], help ? h("small", { id: id + "_help" }, help) : null);
    wrapper.words = (name + " " + label + " " + help).toLowerCase();
    input.initial = value_of(input);
    wrapper.input = input;
    return wrapper;
}

function value_of(input) {
    return input.type === "checkbox" ? (input.checked ? "true" : "false") : input.value;
}

// read(): the result of the GET; write(changes): the result of the POST
// of {name: value} (the caller shapes the body). options: skip (names not
// shown), scope (the table whose groups order the settings: "system",
// "domains", "trunks", or an account's type), values (json => the object
// of settings, when the answer wraps it), locked (names shown but not
// changeable), secrets (a setting whose value the server hides, offered as
// a field to type a new one: with true, one that the answer gives as false;
// with a list of names, those of the list that the answer leaves out),
// saved (run after a save that the server took, so that a list elsewhere on
// the page shows what changed).
export function settings_editor(title, read, write, options = {}) {
    const skip = options.skip || [];
    const locked = options.locked || [];
    const place = h("div", { class: "card settings" });
    const line = status_line();
    let inputs = {};
    let fields = [];
    let shown = {};
    let secrets = new Set();
    const filter = h("input", { type: "search", id: "settings_filter", placeholder: t("settings_filter"), "aria-label": t("settings_filter") });
    const count = h("p", { class: "note", id: "settings_count", role: "status" });
    const list = h("div", { class: "settings_list" });
    const apply_filter = () => {
        const word = filter.value.trim().toLowerCase();
        let visible = 0;
        for (const f of fields) {
            f.hidden = word !== "" && !f.words.includes(word);
            if (!f.hidden)
                visible++;
        }
        for (const group of list.querySelectorAll("fieldset.group"))
            group.hidden = !Array.from(group.querySelectorAll(".field.setting")).some((f) => !f.hidden);
        count.textContent = fmt("settings_count", visible, fields.length);
    };
    filter.addEventListener("input", apply_filter);
    const draw = async () => {
        const result = await read();
        const object = result.status === 200 && result.json && typeof result.json === "object"
            ? (options.values ? options.values(result.json) : result.json) : null;
        if (!object || typeof object !== "object") {
            line.show(explain(result));
            return false;
        }
        shown = {};
        secrets = new Set();
        // A setting without a name has nothing to say to a person.
        for (const [name, value] of Object.entries(object)) {
            if (name === "" || skip.includes(name))
                continue;
            if (typeof value === "string" || typeof value === "number") {
                shown[name] = String(value);
            } else if (options.secrets && value === false) {
                shown[name] = "";
                secrets.add(name);
            }
        }
        if (Array.isArray(options.secrets))
            for (const name of options.secrets)
                if (!(name in shown) && !skip.includes(name)) {
                    shown[name] = "";
                    secrets.add(name);
                }
        const groups = (setting_groups[options.scope] || []).map(([key, names]) => [key, names.filter((n) => n in shown)]);
        const grouped = new Set(groups.flatMap(([, names]) => names));
        const rest = Object.keys(shown).filter((n) => !grouped.has(n)).sort();
        if (rest.length)
            groups.push(["other", rest]);
        fields = [];
        const fixed = setting_values[value_scopes[options.scope]] || {};
        const sets = groups.filter(([, names]) => names.length).map(([key, names]) => {
            const members = names.map((name) => setting_field(name, shown[name], fixed[name], options.scope !== "system", locked.includes(name),
                secrets.has(name)));
            fields.push(...members);
            return h("fieldset", { class: "group" }, h("legend", {}, setting_text("g." + key) || t("settings_other")), members);
        });
        inputs = Object.fromEntries(fields.map((f) => [f.input.name, f.input]));
        fill(list, sets);
        apply_filter();
        return true;
    };
    const save = h("button", { type: "submit" }, t("save"));
    const form = h("form", {}, h("div", { class: "field" }, filter, count), list, h("div", { class: "buttons" }, save), line);
    form.addEventListener("submit", async (event) => {
        event.preventDefault();
        const changes = {};
        for (const [name, input] of Object.entries(inputs))
            if (value_of(input) !== input.initial)
                changes[name] = value_of(input);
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
        if (options.saved)
            await options.saved(changes);
        // A secret is not shown again, so it cannot be compared.
        const refused = Object.keys(changes).filter((name) => shown[name] !== undefined && !secrets.has(name)
            && shown[name] !== changes[name].trim());
        line.show(refused.length ? { ok: false, message: fmt("settings_not_taken", refused.map(setting_label).join(", ")) }
            : { ok: true, message: t("settings_saved") });
        save.disabled = false;
    });
    fill(place, h("h2", {}, title), form);
    place.ready = draw();
    place.reload = draw;
    return place;
}
