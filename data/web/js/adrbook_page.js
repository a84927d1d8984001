// An address book: the shared one of a domain (rest/domain/<d>/adrbook,
// entries changed by rest/domain/<d>/edit_adrbook/<id>) or a user's own
// (rest/user/self/adrbook): search, add, change and delete entries.
import { rest, explain } from "./api.js";
import { t, fmt, h, form, table, status_line, action_button, confirmed, fill } from "./ui.js";

// paths: {list(search, page, size), save(entry id), remove(entry),
// entry(entry)}: the GET path of one page of the list (pages count from
// 1) for a search text, the POST path of a save (a new entry for an empty
// id) and the DELETE path of one entry. The list answers an array, or an
// object whose "data" is one and whose "total" counts the entries of every
// page; without a total, a full page may have a next one. entry, where
// given, is the GET path of all cells of one entry: its save writes every
// field, so the fields the form does not show are sent back as they are.
// edit_class: a class given to the form and the buttons that change
// entries ("" for none).
export function adrbook_page(main, paths, edit_class = "") {
    const line = status_line();
    const list_place = h("div", { id: "adrbook_list" });
    const pager = h("div", { class: "pager", id: "adrbook_pager" });
    const page_size = 200;
    let page = 1;
    const search = h("input", { type: "search", id: "adrbook_search", placeholder: t("ab_search"), "aria-label": t("ab_search") });
    let editing = "";
    // The fields of the entry being changed that the form does not show,
    // for a save that writes every field (paths.entry).
    let kept = {};
    // The look-up of those fields, which a save waits for.
    let kept_ready = Promise.resolve();
    const unshown = (e) => ({
        fax: e.display_fax || e.fax || "", type: e.type || "", cmc: e.cmc || "", comment: e.comment || "",
        position: e.position || "", melody: e.melody || "", category: e.category || "",
        dnc: e.dnc === true || e.dnc === "true",
    });
    const fields = [
        { name: "first", label: t("ab_first") }, { name: "last", label: t("ab_last") },
        { name: "number", label: t("ab_number"), inputmode: "tel" }, { name: "mobile", label: t("ab_mobile"), inputmode: "tel" },
        { name: "company", label: t("ab_company") }, { name: "email", label: t("ab_email"), type: "email" },
        { name: "speed", label: t("ab_speed"), inputmode: "numeric" },
    ];
    // What an entry's field holds as the user typed it: the entry keeps
    // the last name as "name", and a number both as dialled (the domain's
    // global form) and as typed ("display_number", "display_mobile").
    // The form is filled with these, so a save of an unchanged field
    // writes back what was there.
    const stored = (e, name) => {
        if (name === "last")
            return e.last !== undefined ? e.last : e.name;
        if (name === "number" || name === "mobile")
            return e["display_" + name] || e[name];
        return e[name];
    };
    const entry_form = form(t("ab_add"), fields, t("save"), async (values, element) => {
        await kept_ready;
        const body = Object.assign(editing ? Object.assign({}, kept) : {}, { adrbook: editing }, values);
        const shown = explain(await rest("POST", paths.save(editing), body));
        if (shown.ok) {
            editing = "";
            kept = {};
            element.reset();
            element.querySelector("h2").textContent = t("ab_add");
        }
        await load();
        return shown;
    });
    entry_form.id = "adrbook_form";
    if (edit_class)
        entry_form.classList.add(edit_class);
    const load = async () => {
        const q = search.value.trim();
        const result = await rest("GET", paths.list(q, page, page_size));
        const entries = result.json && Array.isArray(result.json.data) ? result.json.data : result.json;
        if (result.status !== 200 || !Array.isArray(entries)) {
            line.show(explain(result));
            return;
        }
        fill(list_place, table([
            [t("ab_name"), (e) => h("b", {}, [e.first, e.last || e.name].filter((x) => x).join(" "))],
            [t("ab_company"), (e) => e.company],
            [t("ab_number"), (e) => e.number],
            [t("ab_mobile"), (e) => e.mobile],
            [t("ab_speed"), (e) => e.speed],
            // An entry the server marks as not writable (the domain's
            // entries and its extensions, in a user's view) is only read.
            [t("actions"), (e) => e.write === false || e.id === undefined ? h("span", { class: "note" }, t(e.type === "extension" ? "ab_extension" : "ab_of_domain")) : h("span", { class: edit_class }, [
                h("button", { type: "button", class: "secondary edit", onclick: () => {
                    const id = String(e.id);
                    editing = id;
                    kept = paths.entry ? unshown(e) : {};
                    if (paths.entry)
                        kept_ready = rest("GET", paths.entry(e)).then((cells) => {
                            if (editing === id && cells.status === 200 && cells.json && typeof cells.json === "object")
                                kept = unshown(cells.json);
                        }, () => {});
                    for (const f of fields)
                        entry_form.fields[f.name].value = stored(e, f.name) || "";
                    entry_form.querySelector("h2").textContent = fmt("ab_change", [e.first, stored(e, "last")].join(" ").trim());
                    entry_form.scrollIntoView();
                } }, t("ab_edit")),
                action_button(t("delete"), line, async () => {
                    if (!confirmed(t("ab_delete_confirm")))
                        return null;
                    const shown = explain(await rest("DELETE", paths.remove(e)));
                    await load();
                    return shown;
                }, { class: "danger delete" })])],
        ], entries, t("ab_none")));
        const total = result.json && !Array.isArray(result.json) && result.json.total !== undefined ? Number(result.json.total) : NaN;
        const pages = Number.isNaN(total) ? (entries.length >= page_size ? page + 1 : page) : Math.max(1, Math.ceil(total / page_size));
        fill(pager, page === 1 && pages === 1 ? [] : [
            h("button", { type: "button", class: "secondary page_back", disabled: page <= 1, onclick: () => { page--; load(); } }, t("page_back")),
            h("span", {}, Number.isNaN(total) ? fmt("page_number", page) : fmt("page_of", page, pages, total)),
            h("button", { type: "button", class: "secondary page_next", disabled: page >= pages, onclick: () => { page++; load(); } }, t("page_next"))]);
    };
    search.addEventListener("input", () => { page = 1; load(); });
    main.append(h("div", { class: "split" }, h("div", { class: "card" }, h("div", { class: "field" }, search), list_place, pager, line), entry_form));
    return load();
}
