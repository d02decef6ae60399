/*
 * Holds the web interface's HTML, style and script as constants and joins the HTML with text from
 * the server. live_page and gallery_page insert their arguments unescaped between the fixed
 * pieces, so callers pass finished markup and run plain text through html_text first. page_at
 * gives out the style and script that both pages link to. Element ids, class names and the body's
 * data-page value tie the three together, so a change to one of them has to be made in the HTML,
 * the style and the script alike.
 */
#include "host/web/pages.h"

namespace host {

namespace {

// Breaks off inside the status paragraph, so the server's text is shown at once and the script
// replaces it with each status event. The defer attribute runs the script after the document is
// parsed, which lets it look up its elements straight away. data-page decides which half of the
// script runs.
constexpr std::string_view k_live_head = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>velmoranth: live</title>
<link rel="stylesheet" href="/style.css">
<script src="/app.js" defer></script>
</head>
<body data-page="live">
<header>
  <h1>velmoranth</h1>
  <nav><a href="/" aria-current="page">Live</a> <a href="/gallery">Gallery</a></nav>
  <p id="status" class="status">)html";

// Ends inside the table body, so next_rows must be whole table rows. The chart canvas starts at 0
// by 0 and gets its size from the first chart event. The spectrum's width of 370 suits levels from
// 1000 to 2800 Hz in 50 Hz steps: 37 bars of 10 pixels.
constexpr std::string_view k_live_middle = R"html(</p>
</header>
<main class="live">
  <section class="chart">
    <h2 id="chart-title">No chart yet</h2>
    <canvas id="chart" width="0" height="0"></canvas>
  </section>
  <aside>
    <h2>Tuning</h2>
    <canvas id="spectrum" width="370" height="90"></canvas>
    <p class="legend">1000 to 2800 Hz: black 1500, threshold 1900, white 2300</p>
    <h2>Next broadcasts</h2>
    <table id="next"><tbody>)html";

// Closes the table body that k_live_middle leaves open. The events list starts empty and is filled
// by the script from run events.
constexpr std::string_view k_live_tail = R"html(</tbody></table>
    <h2>Events</h2>
    <ul id="events"></ul>
  </aside>
</main>
</body>
</html>
)html";

// Any data-page value but "live" makes the script listen for saved and removed events only. The
// piece breaks off inside the count paragraph, and aria-current moves to the gallery link, which
// the style shows in bold.
constexpr std::string_view k_gallery_head = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>velmoranth: gallery</title>
<link rel="stylesheet" href="/style.css">
<script src="/app.js" defer></script>
</head>
<body data-page="gallery">
<header>
  <h1>velmoranth</h1>
  <nav><a href="/">Live</a> <a href="/gallery" aria-current="page">Gallery</a></nav>
  <p id="count" class="status">)html";

// The main element is a grid, so each card must be one whole element: each direct child takes a
// cell of its own.
constexpr std::string_view k_gallery_middle = R"html(</p>
</header>
<main id="gallery" class="gallery">
)html";

// Closes the main element opened by k_gallery_middle, so it follows even when there are no cards.
constexpr std::string_view k_gallery_tail = R"html(</main>
</body>
</html>
)html";

// The chart and the side column share the width 3 to 1 from bases of 600 and 300 pixels, and wrap
// under each other when both do not fit. The chart canvas is scaled to its column, and pixelated
// keeps its pixels hard-edged when enlarged. pre-wrap keeps runs of spaces in the status line,
// which HTML would otherwise collapse. Long file names may break at any letter, so they cannot
// widen a card.
constexpr std::string_view k_style = R"css(
body { margin: 0; font: 14px/1.4 system-ui, sans-serif; background: #f4f4f0; color: #222; }
header { display: flex; flex-wrap: wrap; align-items: baseline; gap: 1em; padding: 0.5em 1em; background: #1d3557; color: #fff; }
header h1 { margin: 0; font-size: 1.3em; }
header a { color: #cde; margin-right: 0.6em; }
header a[aria-current] { color: #fff; font-weight: bold; }
.status { margin: 0; font-family: monospace; white-space: pre-wrap; }
h2 { font-size: 1em; margin: 0.8em 0 0.3em; }
.live { display: flex; flex-wrap: wrap; gap: 1em; padding: 0 1em 1em; }
.chart { flex: 3 1 600px; }
.chart canvas { width: 100%; background: #fff; image-rendering: pixelated; border: 1px solid #999; }
aside { flex: 1 1 300px; }
#spectrum { width: 100%; max-width: 370px; background: #111; }
.legend { font-size: 0.85em; color: #555; margin: 0; }
table { border-collapse: collapse; font-size: 0.9em; }
td { padding: 0.1em 0.4em; border-bottom: 1px solid #ddd; vertical-align: top; white-space: nowrap; }
td:last-child { white-space: normal; }
#events { font-family: monospace; font-size: 0.8em; list-style: none; padding: 0; margin: 0; max-height: 20em; overflow: auto; }
.gallery { display: grid; grid-template-columns: repeat(auto-fill, minmax(240px, 1fr)); gap: 1em; padding: 1em; }
.card { background: #fff; border: 1px solid #ccc; padding: 0.5em; }
.card img { width: 100%; display: block; background: #eee; }
.card h3 { font-size: 0.95em; margin: 0.3em 0; word-break: break-all; }
.card dl { display: grid; grid-template-columns: auto 1fr; gap: 0 0.5em; margin: 0; font-size: 0.8em; }
.card dt { color: #666; }
.card dd { margin: 0; word-break: break-word; }
)css";

// Setting a canvas's height clears it, so room copies the picture out and back, and at least
// doubles the height to do so rarely: at 256, a need for 300 gives 512. A rows event names its
// first row, so a repeated one redraws the same place. In the spectrum, 1900 Hz is marked at (1900
// - 1000) / 50 * 10 + 5 = 185, the middle of its bar. When the fetch in next fails, the old table
// stays until the next try a minute later.
constexpr std::string_view k_script = R"js('use strict';
// The live page follows /api/live (server-sent events: status, spectrum,
// chart, rows, cut, run). Text from the server goes into the page as
// text, never as markup.

function element(tag, text) {
  const node = document.createElement(tag);
  if (text !== undefined) node.textContent = text;
  return node;
}

function bytesOf(base64) {
  const text = atob(base64);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
  return bytes;
}

function live() {
  const chart = document.getElementById('chart');
  const context = chart.getContext('2d');
  let width = 0, rows = 0;

  function room(needed) {
    if (needed <= chart.height) return;
    const copy = document.createElement('canvas');
    copy.width = chart.width; copy.height = chart.height;
    if (chart.height > 0) copy.getContext('2d').drawImage(chart, 0, 0);
    chart.height = Math.max(needed, chart.height * 2, 256);
    context.fillStyle = '#fff';
    context.fillRect(0, 0, chart.width, chart.height);
    if (copy.height > 0) context.drawImage(copy, 0, 0);
  }

  const source = new EventSource('/api/live');
  source.addEventListener('status', (e) => {
    const status = JSON.parse(e.data);
    document.getElementById('status').textContent = status.line;
  });
  source.addEventListener('chart', (e) => {
    const begun = JSON.parse(e.data);
    width = begun.width; rows = 0;
    chart.width = width; chart.height = 0;
    room(256);
    const facts = begun.facts || {};
    const title = [facts.call ? facts.call + ' ' + facts.contents : 'Chart in reception'];
    if (facts.lpm) title.push(facts.lpm + ' lines a minute');
    if (facts.ioc) title.push('IOC ' + facts.ioc);
    document.getElementById('chart-title').textContent = title.join(', ');
  });
  source.addEventListener('rows', (e) => {
    const part = JSON.parse(e.data);
    if (part.width !== width) return;
    const pixels = bytesOf(part.pixels);
    const count = pixels.length / width;
    room(part.first + count);
    const image = context.createImageData(width, count);
    for (let i = 0; i < pixels.length; ++i) {
      image.data[4 * i] = image.data[4 * i + 1] = image.data[4 * i + 2] = pixels[i];
      image.data[4 * i + 3] = 255;
    }
    context.putImageData(image, 0, part.first);
    rows = Math.max(rows, part.first + count);
  });
  source.addEventListener('cut', (e) => {
    const kept = JSON.parse(e.data).rows;
    if (kept < rows) {
      context.fillStyle = '#fff';
      context.fillRect(0, kept, chart.width, chart.height - kept);
      rows = kept;
    }
  });
  source.addEventListener('spectrum', (e) => drawSpectrum(JSON.parse(e.data)));
  source.addEventListener('run', (e) => {
    const event = JSON.parse(e.data);
    const list = document.getElementById('events');
    const what = [event.time.substring(11, 19), event.event];
    if (event.files) what.push(event.files[0]);
    if (event.chart_name) what.push(event.chart_name);
    list.prepend(element('li', what.join(' ')));
    while (list.children.length > 30) list.lastChild.remove();
  });
  next();
  setInterval(next, 60000);
}

function drawSpectrum(spectrum) {
  const canvas = document.getElementById('spectrum');
  const context = canvas.getContext('2d');
  const bins = spectrum.levels.length;
  const bar = canvas.width / bins;
  context.fillStyle = '#111';
  context.fillRect(0, 0, canvas.width, canvas.height);
  context.fillStyle = '#4caf50';
  spectrum.levels.forEach((level, i) => {
    const height = level * (canvas.height - 4);
    context.fillRect(i * bar + 1, canvas.height - height, bar - 2, height);
  });
  for (const [hz, colour] of [[1500, '#888'], [1900, '#e63946'], [2300, '#fff']]) {
    const x = (hz - spectrum.from_hz) / spectrum.step_hz * bar + bar / 2;
    context.fillStyle = colour;
    context.fillRect(x - 1, 0, 2, canvas.height);
  }
}

async function next() {
  const table = document.getElementById('next');
  let broadcasts;
  try {
    broadcasts = await (await fetch('/api/next')).json();
  } catch (error) {
    return;
  }
  const body = element('tbody');
  for (const b of broadcasts) {
    const row = element('tr');
    row.append(element('td', b.when), element('td', b.call),
               element('td', b.dial_khz + ' ' + b.sideband.toUpperCase()),
               element('td', b.lines_per_minute + '/' + b.ioc), element('td', b.contents));
    body.append(row);
  }
  if (broadcasts.length === 0) {
    const row = element('tr');
    row.append(element('td', 'no schedule'));
    body.append(row);
  }
  table.replaceChildren(body);
}

if (document.body.dataset.page === 'live') {
  live();
} else {
  // The gallery comes made by the server; a chart saved or removed, it is
  // fetched again.
  new EventSource('/api/events').onmessage = (e) => {
    const type = JSON.parse(e.data).event;
    if (type === 'saved' || type === 'removed') location.reload();
  };
}
)js";

}  // namespace

// Compares the whole path exactly and returns nothing for others. The HTML pages are not found
// here, because they need text made at run time.
std::optional<Page> page_at(std::string_view path) {
    if (path == "/app.js") return Page{"text/javascript; charset=utf-8", k_script};
    if (path == "/style.css") return Page{"text/css; charset=utf-8", k_style};
    return std::nullopt;
}

std::string live_page(std::string_view status, std::string_view next_rows) {
    std::string page;
    // The order is fixed, since each piece closes the elements the one before it left open. Both
    // arguments may be empty and the markup still balances.
    page.append(k_live_head).append(status).append(k_live_middle).append(next_rows).append(k_live_tail);
    return page;
}

std::string gallery_page(std::string_view count, std::string_view cards) {
    std::string page;
    // Reserves the exact final size, so a gallery with many cards is copied once and not again as
    // the string grows.
    page.reserve(k_gallery_head.size() + count.size() + k_gallery_middle.size() + cards.size() + k_gallery_tail.size());
    page.append(k_gallery_head).append(count).append(k_gallery_middle).append(cards).append(k_gallery_tail);
    return page;
}

// Escapes both kinds of quote, so the result can stand in a quoted attribute as well as between
// tags. Each input character is looked at once, so the ampersands it writes are not escaped again;
// text that already holds an entity is shown literally, and escaping twice would show.
std::string html_text(std::string_view text) {
    std::string escaped;
    for (const char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        case '\'': escaped += "&#39;"; break;
        // Bytes of multi-byte UTF-8 characters are never equal to the five above, so they pass
        // through unchanged.
        default: escaped += c;
        }
    }
    return escaped;
}

}  // namespace host
