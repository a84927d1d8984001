// Building blocks of the pages: the texts of the dictionary, elements made
// without HTML strings (names and numbers from the server never become
// markup), forms whose status line says what the server answered, and
// tables that scroll sideways on a narrow screen.

const blocks = {};

// The object of one of the page's JSON text blocks (filled by the server),
// read once; {} when the page has none or it does not parse.
export function text_block(id) {
    if (!(id in blocks)) {
        const block = document.getElementById(id);
        try {
            blocks[id] = block ? JSON.parse(block.textContent) : {};
        } catch (error) {
            blocks[id] = {};
        }
    }
    return blocks[id];
}

// The dictionary's text of a key, as the page's text block (texts.htm,
// filled by the server in the session's language) holds it.
export function t(key) {
    const text = text_block("pbx-texts")[key];
    return text === undefined || text === "" ? key : text;
}

// A text of the dictionary with its marks %1, %2, ... filled from the
// values given. (Braces are not used for them: the server fills a pair of
// braces in a text with a value of the session.)
export function fmt(key, ...values) {
    return t(key).replace(/%(\d)/g, (mark, n) => (values[n - 1] === undefined ? mark : String(values[n - 1])));
}

// An element: attributes (on* names become listeners, "class" the class
// list) and children (strings become text nodes; null and false are left
// out; arrays are flattened).
export function h(tag, attributes, ...children) {
    const element = document.createElement(tag);
    for (const [name, value] of Object.entries(attributes || {})) {
        if (value === undefined || value === null || value === false)
            continue;
        if (name.startsWith("on"))
            element.addEventListener(name.slice(2), value);
        else if (value === true)
            element.setAttribute(name, "");
        else
            element.setAttribute(name, String(value));
    }
    const add = (child) => {
        if (child === undefined || child === null || child === false)
            return;
        if (Array.isArray(child))
            child.forEach(add);
        else
            element.append(child instanceof Node ? child : document.createTextNode(String(child)));
    };
    children.forEach(add);
    return element;
}

// A status line that screen readers announce; show() writes a result of
// explain() (or a plain text) into it.
export function status_line() {
    const line = h("p", { class: "status", role: "status", "aria-live": "polite" });
    line.show = (result) => {
        const shown = typeof result === "string" ? { ok: true, message: result } : result;
        line.textContent = shown.message;
        line.className = "status " + (shown.ok ? "good" : "bad");
    };
    line.busy = () => {
        line.textContent = t("working");
        line.className = "status";
    };
    return line;
}

let field_count = 0;

// One labelled field: {name, label, type ("text", "password", "number",
// "checkbox", "select", "textarea"), value, options ([[value, text]...]),
// required, autocomplete, help}.
export function field(spec) {
    const id = "f" + (++field_count) + "_" + spec.name;
    let input;
    if (spec.type === "select") {
        input = h("select", { id, name: spec.name },
            (spec.options || []).map(([value, text]) => h("option", { value, selected: String(spec.value) === String(value) }, text)));
    } else if (spec.type === "textarea") {
        input = h("textarea", { id, name: spec.name, rows: spec.rows || 4 }, spec.value || "");
    } else if (spec.type === "checkbox") {
        input = h("input", { id, name: spec.name, type: "checkbox", checked: spec.value === true || spec.value === "true" });
    } else {
        input = h("input", {
            id, name: spec.name, type: spec.type || "text", value: spec.value ?? "", required: spec.required,
            autocomplete: spec.autocomplete || "off", inputmode: spec.inputmode, placeholder: spec.placeholder,
            min: spec.min, max: spec.max,
        });
    }
    const wrapper = h("div", { class: "field" + (spec.type === "checkbox" ? " check" : "") },
        spec.type === "checkbox" ? [input, h("label", { for: id }, spec.label)] : [h("label", { for: id }, spec.label), input],
        spec.help ? h("small", {}, spec.help) : null);
    wrapper.input = input;
    return wrapper;
}

// The value of a field as the server takes it: checkboxes as "true" or
// "false", everything else as its text.
export function value_of(input) {
    return input.type === "checkbox" ? (input.checked ? "true" : "false") : input.value;
}

// A form of fields whose submit runs action(values) (an object of field
// name to value) and shows what it returns in the form's status line: a
// result of explain(), a text, or nothing.
export function form(title, specs, submit_text, action, extra) {
    const fields = specs.map(field);
    const line = status_line();
    const button = h("button", { type: "submit" }, submit_text);
    const element = h("form", { class: "card", novalidate: false },
        title ? h("h2", {}, title) : null, fields, extra || null, h("div", { class: "buttons" }, button), line);
    element.fields = Object.fromEntries(fields.map((f) => [f.input.name, f.input]));
    element.line = line;
    element.addEventListener("submit", async (event) => {
        event.preventDefault();
        const values = Object.fromEntries(Object.entries(element.fields).map(([name, input]) => [name, value_of(input)]));
        button.disabled = true;
        clear_other_answers(element);
        line.busy();
        try {
            const shown = await action(values, element);
            if (shown)
                line.show(shown);
            else
                line.textContent = "";
        } finally {
            button.disabled = false;
        }
    });
    return element;
}

// A table: columns [[heading, row => cell]], where a cell is a text or an
// element. An empty list shows the text given for it. Each cell carries
// its heading, so that a phone's screen shows a row as a card of labelled
// lines instead of a table wider than the screen (the style sheet).
export function table(columns, rows, empty_text) {
    if (!rows.length)
        return h("p", { class: "empty" }, empty_text || t("list_empty"));
    return h("div", { class: "scroll" },
        h("table", { class: "list" },
            h("thead", {}, h("tr", {}, columns.map(([heading]) => h("th", { scope: "col" }, heading)))),
            h("tbody", {}, rows.map((row) => h("tr", {}, columns.map(([heading, cell]) =>
                h("td", { "data-label": heading }, h("div", {}, cell(row)))))))));
}

// The answers of the page's other forms and buttons go once something
// else is done: an earlier one would read as the answer of this.
function clear_other_answers(keep) {
    for (const other of document.querySelectorAll("main .status.good, main .status.bad"))
        if (other !== keep && !(keep.contains && keep.contains(other)) && other.getAttribute("role") === "status") {
            other.textContent = "";
            other.className = "status";
        }
}

// A button that runs action() and shows its result in the line given.
export function action_button(text, line, action, attributes) {
    const button = h("button", Object.assign({ type: "button" }, attributes || {}), text);
    button.addEventListener("click", async () => {
        button.disabled = true;
        clear_other_answers(line);
        line.busy();
        try {
            const shown = await action();
            if (shown)
                line.show(shown);
        } finally {
            button.disabled = false;
        }
    });
    return button;
}

// Asks before something that cannot be undone.
export function confirmed(question) {
    return window.confirm(question);
}

// The place of the page's content, emptied and filled again.
export function fill(element, ...children) {
    element.replaceChildren(...children.flat().filter((c) => c !== null && c !== undefined && c !== false));
}

// A date of the server (seconds since 1970, possibly with a fraction) in
// the browser's local form.
export function local_time(seconds) {
    const value = Number(seconds);
    if (!value)
        return "";
    return new Date(value * 1000).toLocaleString();
}

// A duration in seconds as minutes and seconds.
export function duration(seconds) {
    const value = Math.round(Number(seconds) || 0);
    return Math.floor(value / 60) + ":" + String(value % 60).padStart(2, "0");
}
