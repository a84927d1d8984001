// The 24-hour graphs of the statistics routes (rest/system/stats,
// rest/domain/<d>/stats, rest/domain/<d>/trunk-stats): each series is 240
// numbers, one per 6 minutes, the oldest first. The graph is drawn as SVG
// in the page (no picture from the server but the call quality chart), and
// its peak and current value are also written out, for a screen reader and
// for a glance.
import { rest, explain } from "./api.js";
import { t, fmt, h } from "./ui.js";

const svg_name = "http://www.w3.org/2000/svg";

function svg(tag, attributes) {
    const element = document.createElementNS(svg_name, tag);
    for (const [name, value] of Object.entries(attributes))
        element.setAttribute(name, String(value));
    return element;
}

// The area under a series, 240 wide and 60 high, scaled to its peak.
function graph(values, label) {
    const width = 240, height = 60;
    const peak = Math.max(1, ...values);
    const step = values.length > 1 ? width / (values.length - 1) : width;
    const points = values.map((v, i) => (i * step).toFixed(1) + "," + (height - (v / peak) * (height - 2)).toFixed(1));
    const picture = svg("svg", { viewBox: "0 0 " + width + " " + height, preserveAspectRatio: "none", class: "graph", role: "img", "aria-label": label });
    picture.append(svg("polygon", { points: "0," + height + " " + points.join(" ") + " " + width + "," + height, class: "graph-area" }));
    picture.append(svg("polyline", { points: points.join(" "), class: "graph-line" }));
    return picture;
}

// One chart card: its title, the graph, the peak and the current value; a
// refusal or an unreadable answer is said in its place.
export function series_chart(title, path) {
    const place = h("figure", { class: "chart" }, h("figcaption", {}, title));
    const note = h("p", { class: "note" }, t("working"));
    place.append(note);
    rest("GET", path).then((result) => {
        const values = Array.isArray(result.json) ? result.json.map((v) => Number(v) || 0) : null;
        if (result.status !== 200 || !values) {
            note.replaceWith(h("p", { class: "status bad" }, explain(result).message));
            return;
        }
        const peak = Math.max(0, ...values), now = values.length ? values[values.length - 1] : 0;
        const summary = fmt("chart_peak_now", peak, now);
        note.replaceWith(graph(values, title + ": " + summary), h("p", { class: "note chart-values" }, summary));
        place.dataset.peak = peak;
        place.dataset.count = values.length;
    });
    return place;
}

// The card of a set of graphs of the last 24 hours: [[title, path], ...];
// the call quality picture first when a path for it is given.
export function charts_card(id, quality_path, series) {
    const card = h("div", { class: "card", id }, h("h2", {}, t("chart_title")), h("p", { class: "note" }, t("chart_help")));
    const grid = h("div", { class: "charts" });
    if (quality_path)
        grid.append(h("figure", { class: "chart" }, h("figcaption", {}, t("domain_quality")),
            h("img", { src: quality_path, alt: t("domain_quality_alt"), width: 240, height: 41, class: "quality" })));
    for (const [title, path] of series)
        grid.append(series_chart(title, path));
    card.append(grid);
    return card;
}
