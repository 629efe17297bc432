// Opens the pages s3timer-report writes in headless Chromium, narrow and wide, light and dark, and
// fails on what a reader would see go wrong: something cut off at the right edge, a chart wider
// than the window, text too small to read, a chart that did not draw or a plot left empty, a
// comparison without its ratio chart or an operation without its answer, a figure broken from
// its unit, a dark theme that is not dark or not legible. Each failure names the element and its
// measurements. The standalone SVGs are opened too, checked for empty plots and photographed.
//
// usage: node page_check.js --report BINARY --out DIR [--chromium PATH]
'use strict';

const childProcess = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');
const {chromium} = require('playwright-core');

const kWidths = [600, 1400];
const kSchemes = ['light', 'dark'];
const kMinHtmlFontPx = 12;
const kMinSvgTextPx = 10;
const kMinContrast = 4.5;
// Relative luminance at or below which a background counts as dark.
const kDarkLuminance = 0.15;
// Share of a chart's pixels that must differ from its background for it to count as drawn.
const kMinInkShare = 0.01;
// The most failures printed of each kind per page and view; the rest are counted.
const kMaxListed = 6;

function Arguments(argv) {
  const args = {chromium: process.env.S3TIMER_CHROMIUM || ''};
  for (let i = 0; i < argv.length; i += 2) {
    const name = argv[i].replace(/^--/, '');
    if (!(name in {report: 1, out: 1, chromium: 1}) || i + 1 >= argv.length) {
      throw new Error(`unknown or incomplete argument: ${argv[i]}`);
    }
    args[name] = argv[i + 1];
  }
  if (!args.report || !args.out) throw new Error('--report and --out are needed');
  return args;
}

// The Chromium on PATH unless one is named.
function FindChromium(named) {
  if (named) return named;
  for (const dir of (process.env.PATH || '').split(':')) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(dir, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch {
        // not here
      }
    }
  }
  throw new Error('no chromium on PATH (scripts/install-deps.sh installs it; or set S3TIMER_CHROMIUM)');
}

// --- fixtures: s3timer's CSV, made here ---

const kPhases = ['listbuckets', 'putobject', 'listobjects', 'getobject', 'removeobject'];

// A small deterministic generator, so the pages are the same on every run.
function Random(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// Rows for each phase: `calls[i]` calls around `medians[i]` milliseconds, log-normal with a tail.
function Csv(seed, medians, calls) {
  const random = Random(seed);
  let csv = 'endpoint,nanoseconds\n';
  kPhases.forEach((phase, i) => {
    for (let k = 0; k < calls[i]; ++k) {
      const normal = Math.sqrt(-2 * Math.log(1 - random())) * Math.cos(2 * Math.PI * random());
      const tail = random() < 0.03 ? 4 + 6 * random() : 1;
      const ns = Math.round(medians[i] * 1e6 * Math.exp(0.25 * normal) * tail);
      csv += `${phase},${ns}\n`;
    }
  });
  return csv;
}

const kBase = [3.1, 8.4, 4.2, 1.9, 2.7];
const kFull = [100, 100, 100, 100, 100];

// A fleet of `count` clients on `hosts` hosts, each its run-NNNN.csv and the record beside it:
// staggered starts, client 3 ended by a signal, client 5 without the rows' times.
function Fleet(count, hosts, seed = count) {
  const random = Random(seed);
  const files = [];
  const epoch = 1797890366;
  for (let k = 1; k <= count; ++k) {
    const name = `run-${String(k).padStart(4, '0')}`;
    files.push([`${name}.csv`, Csv(100 + k, kBase.map((m) => m * (0.8 + 0.4 * random())), kFull)]);
    const start = epoch + random();
    const timed = start + 0.3 + 0.4 * random();
    const last = timed + 2 + random();
    const end = last + 0.2 + 0.3 * random();
    const rows = k === 5 ? ['', ''] : [timed.toFixed(9), last.toFixed(9)];
    files.push([`${name}.client`,
      'index,host,start,end,exit,fleet,clients,first_row,last_row\n' +
      [k, `node-${(k - 1) % hosts}`, start.toFixed(9), end.toFixed(9), k === 3 ? 143 : 0,
        `local-${epoch}-1`, count, ...rows].join(',') + '\n']);
  }
  return files;
}

// Each page: the CSV files it reads (name → text), the options before them, and whether it
// compares (and so must show the ratio chart).
const kPages = [
  {name: 'single', files: [['run.csv', Csv(1, kBase, kFull)]]},
  {
    name: 'sides',
    compares: true,
    // Three runs a side, the compared side's putobject twice as slow and its getobject faster.
    files: [1, 2, 3, 4, 5, 6].map((k) => [`${k <= 3 ? 'before' : 'after'}-${k}.csv`,
      Csv(10 + k, k <= 3 ? kBase : [3.1, 16.8, 4.3, 1.3, 2.7], kFull)]),
    options: (names) => names.slice(0, 3).flatMap((name) => ['--baseline', name]),
  },
  {
    name: 'merge',
    files: [1, 2, 3, 4].map((k) => [`client-${k}.csv`, Csv(20 + k, kBase.map((m) => m * (0.8 + 0.1 * k)), kFull)]),
    options: () => ['--merge'],
  },
  // Fleets with their records: a row per client on the wall clock, grouped by host; past 64
  // clients the panels draw the clients' range, past a few hundred the timeline its strips.
  {name: 'fleet', files: Fleet(6, 2), options: () => ['--merge']},
  {name: 'fleet-80', files: Fleet(80, 3), options: () => ['--merge']},
  {name: 'fleet-400', files: Fleet(400, 8), options: () => ['--merge']},
  {
    name: 'three',
    compares: true,
    files: [
      ['eu-central-storage-cluster-before-the-firmware-upgrade-2024-06-01T09-30-00.csv',
        Csv(2, kBase, kFull)],
      ['eu-central-storage-cluster-after-the-firmware-upgrade-2024-06-08T09-30-00.csv',
        Csv(3, [5.6, 8.3, 2.5, 3.8, 2.7], kFull)],
      ['eu-central-storage-cluster-after-the-firmware-upgrade-with-tuned-kernel-2024-06-09.csv',
        Csv(4, [3.0, 4.1, 4.3, 1.0, 5.9], [100, 100, 100, 100, 40])],
    ],
  },
  {name: 'stopped', files: [['stopped-early.csv', Csv(5, kBase, [100, 100, 37, 0, 0])]]},
  // A sweep of fleets of 1, 2 and 4 clients, twice each, given as its folder alone: the scaling
  // report's page, latency and calls per second against the clients.
  {
    name: 'scale',
    files: [1, 2, 4].flatMap((n) => [1, 2].flatMap((r) => Fleet(n, 1, 10 * n + r).map(
        ([name, text]) => [`sweep/clients-${String(n).padStart(4, '0')}-repeat-${r}/${name}`, text]))),
    inputs: ['sweep'],
  },
];

// Writes the page's inputs and has s3timer-report draw its page and its SVG.
function MakePage(report, dir, page) {
  const files = page.files.map(([name, text]) => {
    const file = path.join(dir, name);
    fs.mkdirSync(path.dirname(file), {recursive: true});
    fs.writeFileSync(file, text);
    return name;
  });
  const options = page.options ? page.options(files) : [];
  // A client's record is read beside its samples, never given.
  const inputs = page.inputs ||
      files.filter((name) => !options.includes(name) && !name.endsWith('.client'));
  const html = `${page.name}.html`;
  const svg = `${page.name}.svg`;
  const result = childProcess.spawnSync(report, [...options, ...inputs, '--html', html, '--svg', svg],
      {cwd: dir});
  if (result.status !== 0) {
    throw new Error(`s3timer-report for ${page.name} exited ${result.status}: ${result.stderr}`);
  }
  return {html: path.join(dir, html), svg: path.join(dir, svg), page};
}

// --- screenshots: the PNGs Chromium writes, decoded enough to count pixels ---

function DecodePng(png) {
  if (png.readUInt32BE(0) !== 0x89504e47) throw new Error('not a PNG');
  let width = 0;
  let height = 0;
  let channels = 0;
  const data = [];
  for (let at = 8; at + 8 <= png.length;) {
    const length = png.readUInt32BE(at);
    const type = png.toString('latin1', at + 4, at + 8);
    if (type === 'IHDR') {
      width = png.readUInt32BE(at + 8);
      height = png.readUInt32BE(at + 12);
      const depth = png[at + 16];
      const colour = png[at + 17];
      if (depth !== 8 || png[at + 20] !== 0 || (colour !== 2 && colour !== 6)) {
        throw new Error(`unexpected PNG form: depth ${depth}, colour type ${colour}`);
      }
      channels = colour === 6 ? 4 : 3;
    } else if (type === 'IDAT') {
      data.push(png.subarray(at + 8, at + 8 + length));
    }
    at += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const pixels = Buffer.alloc(stride * height);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    for (let x = 0; x < stride; ++x) {
      const value = raw[y * (stride + 1) + 1 + x];
      const a = x >= channels ? pixels[y * stride + x - channels] : 0;
      const b = y > 0 ? pixels[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? pixels[(y - 1) * stride + x - channels] : 0;
      let predicted = 0;
      if (filter === 1) predicted = a;
      if (filter === 2) predicted = b;
      if (filter === 3) predicted = (a + b) >> 1;
      if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a);
        const pb = Math.abs(p - b);
        const pc = Math.abs(p - c);
        predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      pixels[y * stride + x] = (value + predicted) & 0xff;
    }
  }
  return {width, height, channels, pixels};
}

// The most common colour (the background) and the share of pixels clearly different from it.
function Ink(image) {
  const counts = new Map();
  const n = image.width * image.height;
  for (let i = 0; i < n; ++i) {
    const o = i * image.channels;
    const key = (image.pixels[o] << 16) | (image.pixels[o + 1] << 8) | image.pixels[o + 2];
    counts.set(key, (counts.get(key) || 0) + 1);
  }
  let background = 0;
  let most = -1;
  for (const [key, count] of counts) {
    if (count > most) [background, most] = [key, count];
  }
  const rgb = [background >> 16, (background >> 8) & 0xff, background & 0xff];
  let inked = 0;
  for (let i = 0; i < n; ++i) {
    const o = i * image.channels;
    const distance = Math.abs(image.pixels[o] - rgb[0]) + Math.abs(image.pixels[o + 1] - rgb[1]) +
        Math.abs(image.pixels[o + 2] - rgb[2]);
    if (distance > 60) ++inked;
  }
  return {background: rgb, share: n > 0 ? inked / n : 0};
}

function Luminance([r, g, b]) {
  const linear = (v) => {
    const s = v / 255;
    return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

function Contrast(a, b) {
  const [hi, lo] = [Luminance(a), Luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

// --- what is measured inside the page ---

// Runs in the page: every measurement that needs the layout. Returns plain data.
function Measure() {
  const vw = document.documentElement.clientWidth;
  const out = {viewport: vw, scrollWidth: document.documentElement.scrollWidth, overflow: [],
    htmlText: [], svgText: [], charts: [], wrapped: [], textColours: []};

  const describe = (el) => {
    let name = el.tagName.toLowerCase();
    if (el.id) name += `#${el.id}`;
    const cls = el.getAttribute('class');
    if (cls) name += `.${cls.trim().split(/\s+/).join('.')}`;
    const text = (el.textContent || '').trim().replace(/\s+/g, ' ');
    return text ? `${name} "${text.slice(0, 40)}${text.length > 40 ? '…' : ''}"` : name;
  };
  const visible = (el) => {
    const style = getComputedStyle(el);
    if (style.visibility === 'hidden' || style.display === 'none') return false;
    return el.getClientRects().length > 0;
  };
  const scrollsSideways = (el) => ['auto', 'scroll'].includes(getComputedStyle(el).overflowX);
  const fits = (rect) => rect.left >= -0.5 && rect.right <= vw + 0.5;

  const flagged = new Set();
  for (const el of document.body.querySelectorAll('*')) {
    if (!visible(el)) continue;
    const rect = el.getBoundingClientRect();
    if (fits(rect) && rect.width <= vw + 0.5) continue;
    // Content of a sideways-scrolling box that itself fits is reachable, not cut off.
    let box = el.parentElement;
    while (box && box !== document.body && !scrollsSideways(box)) box = box.parentElement;
    if (box && box !== document.body && fits(box.getBoundingClientRect())) continue;
    // Report the outermost element only: its descendants overflow with it.
    flagged.add(el);
    if (flagged.has(el.parentElement)) continue;
    out.overflow.push({what: describe(el), left: rect.left, right: rect.right, width: rect.width});
  }

  // Every visible run of HTML text, with its size and colours.
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  const seen = new Set();
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const el = node.parentElement;
    if (!node.textContent.trim() || el.closest('svg') || seen.has(el) || !visible(el)) continue;
    seen.add(el);
    const style = getComputedStyle(el);
    const size = parseFloat(style.fontSize);
    out.htmlText.push({what: describe(el), size});
    // The colour behind the text: the nearest ancestor that paints a background.
    let background = null;
    for (let box = el; box; box = box.parentElement) {
      const colour = getComputedStyle(box).backgroundColor;
      if (!/rgba\(.*,\s*0\)$/.test(colour) && colour !== 'transparent') {
        background = colour;
        break;
      }
    }
    out.textColours.push({what: describe(el), colour: style.color, background});
  }

  document.querySelectorAll('svg').forEach((svg, index) => {
    svg.setAttribute('data-check', String(index));
    const rect = svg.getBoundingClientRect();
    const series = [...svg.querySelectorAll('polyline, path, circle, line.interval, line.median, rect.stage')].filter((line) => {
      const box = line.getBBox();
      return box.width > 0 && box.height > 0;
    }).length;
    const box = svg.parentElement.getBoundingClientRect();
    out.charts.push({index, width: rect.width, height: rect.height, series, left: rect.left,
      right: rect.right, box: Math.min(box.right, vw),
      noCalls: [...svg.querySelectorAll('text')].filter((t) => t.textContent === 'no calls').length});
  });

  for (const text of document.querySelectorAll('svg text')) {
    if (!visible(text) || !text.textContent.trim()) continue;
    const ctm = text.getScreenCTM();
    const scale = ctm ? Math.hypot(ctm.a, ctm.b) : 0;
    const size = parseFloat(getComputedStyle(text).fontSize);
    out.svgText.push({what: describe(text), chart: Number(text.closest('svg[data-check]').dataset.check),
      size, scale, rendered: size * scale,
      fill: getComputedStyle(text).fill});
  }

  // A figure broken over two lines shows as text boxes at different heights.
  for (const cell of document.querySelectorAll('td.num, th.num')) {
    if (!cell.textContent.trim()) continue;
    const range = document.createRange();
    range.selectNodeContents(cell);
    const tops = [];
    for (const r of range.getClientRects()) {
      if (r.width > 0 && !tops.some((t) => Math.abs(t - r.top) < 2)) tops.push(r.top);
    }
    if (tops.length > 1) {
      out.wrapped.push({what: describe(cell), lines: tops.length,
        width: cell.getBoundingClientRect().width});
    }
  }
  return out;
}

// Runs in a page or a standalone SVG: every plot frame of the charts with what is drawn inside
// it, and the ratio charts' operations with the answers they give.
function Plots() {
  const overlaps = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
  const out = {frames: [], ratios: []};
  const charts = [...document.querySelectorAll('svg')];
  charts.forEach((svg, index) => {
    const drawn = [...svg.querySelectorAll('.curve, .trace, .dot, .median, .pip, .mark, .interval, .range, .stage')]
        .map((el) => el.getBoundingClientRect());
    const notes = [...svg.querySelectorAll('text')].filter((t) => t.textContent === 'no calls')
        .map((t) => t.getBoundingClientRect());
    svg.querySelectorAll('rect.frame').forEach((frame, k) => {
      const box = frame.getBoundingClientRect();
      out.frames.push({chart: index, frame: k, series: drawn.filter((r) => overlaps(r, box)).length,
        noCalls: notes.filter((r) => overlaps(r, box)).length});
    });
  });
  // A ratio chart is an <svg> of its own on the page and a group of the standalone picture.
  for (const chart of document.querySelectorAll('.ratios')) {
    out.ratios.push([...chart.querySelectorAll('g.ratio-operation')].map((group) => ({
      operation: (group.querySelector('text.operation') || {}).textContent || '',
      answers: [...group.querySelectorAll('text.answer')].map((t) => t.textContent),
    })));
  }
  return out;
}

const kAnswerWords = new Set(['slower', 'faster', 'equivalent', 'undecided', 'mixed', 'too few calls',
  'unjudged', 'no calls']);

// What Plots found wrong: a plot with nothing in it, a comparison without its ratio chart, an
// operation missing from it or without an answer for itself and each quantile.
function PlotFailures(plots, compares) {
  const failures = [];
  for (const f of plots.frames) {
    if (f.series === 0 && f.noCalls === 0) {
      failures.push(`empty plot: chart ${f.chart + 1}, plot ${f.frame + 1} draws nothing`);
    }
  }
  if (compares && plots.ratios.length === 0) failures.push('no ratio chart: the comparison has none');
  if (!compares && plots.ratios.length > 0) failures.push('a ratio chart without a comparison');
  for (const groups of plots.ratios) {
    for (const phase of kPhases) {
      const found = groups.filter((g) => g.operation === phase);
      if (found.length === 0) failures.push(`no answer: ${phase} is missing from the ratio chart`);
      for (const g of found) {
        const known = g.answers.filter((a) => kAnswerWords.has(a));
        if (known.length !== 4 || known.length !== g.answers.length) {
          failures.push(`no answer: ${phase} gives ${JSON.stringify(g.answers)} (one for it and one per quantile)`);
        }
      }
    }
  }
  return failures;
}

function ParseColour(text) {
  const m = /rgba?\(\s*([\d.]+)[,\s]+([\d.]+)[,\s]+([\d.]+)(?:[,\s/]+([\d.]+))?\s*\)/.exec(text || '');
  if (!m) return null;
  return {rgb: [Number(m[1]), Number(m[2]), Number(m[3])], alpha: m[4] === undefined ? 1 : Number(m[4])};
}

function Blend(colour, under) {
  return colour.rgb.map((v, i) => v * colour.alpha + under[i] * (1 - colour.alpha));
}

const px = (v) => `${Math.round(v * 10) / 10} px`;

async function CheckView(context, made, view, shots) {
  const file = made.html;
  const failures = [];
  const page = await context.newPage();
  try {
    await page.setViewportSize({width: view.width, height: 900});
    await page.emulateMedia({colorScheme: view.scheme});
    // The page needs nothing from outside; anything it asks for is a fault.
    page.on('request', (request) => {
      if (!request.url().startsWith('file:')) failures.push(`asked the network for ${request.url()}`);
    });
    await page.goto(`file://${file}`);
    const m = await page.evaluate(Measure);
    const tag = `${path.basename(file, '.html')}-${view.width}-${view.scheme}`;
    await page.screenshot({path: path.join(shots, `${tag}.png`), fullPage: true});
    const viewportShot = Ink(DecodePng(await page.screenshot({fullPage: false})));

    if (m.scrollWidth > m.viewport) {
      failures.push(`the page scrolls sideways: scroll width ${m.scrollWidth} px > viewport ${m.viewport} px`);
    }
    for (const o of m.overflow) {
      failures.push(`past the right edge: ${o.what}: ${px(o.width)} wide, from ${px(o.left)} to ${px(o.right)} (viewport ${m.viewport} px)`);
    }
    for (const t of m.htmlText) {
      if (t.size < kMinHtmlFontPx) failures.push(`text too small: ${t.what}: ${px(t.size)} (at least ${kMinHtmlFontPx})`);
    }
    for (const t of m.svgText) {
      if (t.rendered < kMinSvgTextPx) {
        failures.push(`chart text too small: ${t.what}: ${px(t.size)} at scale ${t.scale.toFixed(2)} = ${px(t.rendered)} (at least ${kMinSvgTextPx})`);
      }
    }
    for (const w of m.wrapped) {
      failures.push(`figure wraps: ${w.what}: ${w.lines} lines in a cell ${px(w.width)} wide`);
    }

    for (const chart of m.charts) {
      if (chart.left < -0.5 || chart.right > m.viewport + 0.5 || chart.right > chart.box + 0.5) {
        failures.push(`chart wider than its room: chart ${chart.index + 1} from ${px(chart.left)} to ${px(chart.right)}, its figure ends at ${px(chart.box)} (viewport ${m.viewport} px)`);
      }
    }
    failures.push(...PlotFailures(await page.evaluate(Plots), made.page.compares));

    if (m.charts.length === 0) failures.push('no chart on the page');
    for (const chart of m.charts) {
      const name = `chart ${chart.index + 1}`;
      if (chart.width < 1 || chart.height < 1) {
        failures.push(`${name} has no size: ${px(chart.width)} × ${px(chart.height)}`);
        continue;
      }
      if (chart.series === 0 && chart.noCalls === 0) failures.push(`${name} draws no series`);
      const shot = await page.locator(`svg[data-check="${chart.index}"]`).screenshot();
      const ink = Ink(DecodePng(shot));
      if (ink.share < kMinInkShare) {
        failures.push(`${name} looks blank: ${(100 * ink.share).toFixed(2)} % of its pixels drawn`);
      }
      if (view.scheme === 'dark' && Luminance(ink.background) > kDarkLuminance) {
        failures.push(`${name} keeps a light background in dark mode: rgb(${ink.background})`);
      }
      if (view.scheme === 'dark') {
        for (const t of m.svgText.filter((text) => text.chart === chart.index)) {
          const fill = ParseColour(t.fill);
          if (!fill) continue;
          const ratio = Contrast(Blend(fill, ink.background), ink.background);
          if (ratio < kMinContrast) {
            failures.push(`chart text hard to read in dark mode: ${t.what}: ${t.fill} on rgb(${ink.background}), contrast ${ratio.toFixed(2)}`);
          }
        }
      }
    }

    const pageBackground = viewportShot.background;
    if (view.scheme === 'dark' && Luminance(pageBackground) > kDarkLuminance) {
      failures.push(`dark mode keeps a light page: background rgb(${pageBackground})`);
    }
    for (const t of m.textColours) {
      const colour = ParseColour(t.colour);
      if (!colour) continue;
      const behind = t.background && ParseColour(t.background);
      const under = behind ? Blend(behind, pageBackground) : pageBackground;
      const ratio = Contrast(Blend(colour, under), under);
      if (ratio < kMinContrast) {
        failures.push(`text hard to read (${view.scheme}): ${t.what}: ${t.colour} on rgb(${under.map(Math.round)}), contrast ${ratio.toFixed(2)}`);
      }
    }
    return [...new Set(failures)];
  } finally {
    await page.close();
  }
}

// The standalone SVG, opened on its own: photographed, and its plots and answers checked.
async function CheckSvg(context, made, view, shots) {
  const page = await context.newPage();
  try {
    // An SVG document has no page to scroll: the window is made its natural size.
    const head = fs.readFileSync(made.svg, 'utf8').slice(0, 400);
    const size = /width="([\d.]+)" height="([\d.]+)"/.exec(head);
    await page.setViewportSize({width: Math.ceil(Number(size[1])), height: Math.ceil(Number(size[2]))});
    await page.emulateMedia({colorScheme: view.scheme});
    const failures = [];
    page.on('request', (request) => {
      if (!request.url().startsWith('file:')) failures.push(`asked the network for ${request.url()}`);
    });
    await page.goto(`file://${made.svg}`);
    const tag = `${path.basename(made.svg, '.svg')}-svg-${view.scheme}`;
    await page.screenshot({path: path.join(shots, `${tag}.png`)});
    failures.push(...PlotFailures(await page.evaluate(Plots), made.page.compares));
    return failures;
  } finally {
    await page.close();
  }
}

async function Main() {
  const args = Arguments(process.argv.slice(2));
  const executablePath = FindChromium(args.chromium);
  const out = path.resolve(args.out);
  const fixtures = path.join(out, 'pages');
  const shots = path.join(out, 'screenshots');
  fs.rmSync(out, {recursive: true, force: true});
  fs.mkdirSync(fixtures, {recursive: true});
  fs.mkdirSync(shots, {recursive: true});
  const made = kPages.map((page) => MakePage(path.resolve(args.report), fixtures, page));

  // A new, empty profile each time, in the build tree; nothing of a user's is read.
  const profile = fs.mkdtempSync(path.join(out, 'profile-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath,
    headless: true,
    args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    deviceScaleFactor: 1,
    offline: true,
  });
  let passed = 0;
  let failed = 0;
  try {
    for (const one of made) {
      const views = [];
      for (const width of kWidths) {
        for (const scheme of kSchemes) views.push({width, scheme, svg: false});
      }
      for (const scheme of kSchemes) views.push({width: 'natural', scheme, svg: true});
      for (const view of views) {
        {
          const {width, scheme} = view;
          const file = view.svg ? one.svg : one.html;
          const name = `${path.basename(file)} at ${width} px, ${scheme}`;
          const failures = view.svg ? await CheckSvg(context, one, view, shots)
                                    : await CheckView(context, one, view, shots);
          if (failures.length === 0) {
            ++passed;
            console.log(`ok      ${name}`);
            continue;
          }
          ++failed;
          console.log(`FAILED  ${name}: ${failures.length} problems`);
          // Grouped by kind (the words before the first colon), so no kind hides another.
          const kinds = new Map();
          for (const f of failures) {
            const kind = f.split(':')[0];
            kinds.set(kind, [...(kinds.get(kind) || []), f]);
          }
          for (const [kind, list] of kinds) {
            for (const f of list.slice(0, kMaxListed)) console.log(`    ${f}`);
            if (list.length > kMaxListed) console.log(`    … and ${list.length - kMaxListed} more: ${kind}`);
          }
        }
      }
    }
  } finally {
    await context.close();
  }
  console.log(`screenshots in ${shots}`);
  console.log(`${passed} passed, ${failed} failed`);
  return failed === 0 ? 0 : 1;
}

Main().then((status) => process.exit(status), (error) => {
  console.error(`page_check: ${error.stack || error}`);
  process.exit(2);
});
