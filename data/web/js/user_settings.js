// The user's own settings (rest/domain/self/account/self/user_settings):
// read as one object of named entries, written as a list of names and
// values. The route answers "{}" whatever it stored, so a save reads the
// settings again and names those that did not take the value sent.
import { rest, explain } from "./api.js";
import { t, fmt } from "./ui.js";

const path = "rest/domain/self/account/self/user_settings";

export async function read_settings() {
    const result = await rest("GET", path);
    if (result.status !== 200 || !result.json || !result.json.settings)
        return { result, values: null };
    const values = {};
    for (const [name, entry] of Object.entries(result.json.settings))
        values[name] = entry && typeof entry === "object" ? entry.value : entry;
    return { result, values };
}

// Writes the settings ({name: value}); the result for the status line.
export async function write_settings(changes, secret_names = []) {
    const settings = Object.entries(changes).map(([name, value]) => ({ name, value: String(value) }));
    const result = await rest("POST", path, { table: "users", settings });
    const shown = explain(result);
    if (!shown.ok)
        return shown;
    const after = await read_settings();
    if (!after.values)
        return explain(after.result);
    const refused = Object.entries(changes)
        .filter(([name, value]) => !secret_names.includes(name) && after.values[name] !== undefined && String(after.values[name]) !== String(value).trim())
        .map(([name]) => t("setting_" + name));
    return refused.length ? { ok: false, message: fmt("settings_not_taken", refused.join(", ")) }
        : { ok: true, message: t("settings_saved") };
}
