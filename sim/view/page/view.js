// The live page of a quibbit-sim run: draws what the simulator streams over a WebSocket, on
// top of the world drawing the simulator sends, in the picture's own units; sends the user's
// changes to the world back.
"use strict";

const SVG_NS = "http://www.w3.org/2000/svg";
const TIMELINE_SECONDS = 30;
const TURN_STEP = Math.PI / 12;
const token = document.querySelector('meta[name="view-token"]').content;

const view = {
  hello: null,
  frame: null,
  paths: [],       // per robot: {epoch, items: [[t, x, y, putDown], ...], drawn: 0}
  timelines: [],   // per robot: {epoch, items: [[t, lw, rw, ll, rl, hz, mode, state], ...]}
  handLogs: [],    // per hand: {epoch, items: [[t, present, ax, ay, bx, by], ...]}
  proximity: [],   // per robot: [[t, left, right], ...] as frames came
  chosen: null,    // {kind: "hand" | "robot", index}
  drag: null,
  socket: null,
  frames: 0,
};
window.quibbitView = view;  // for tests and the curious

const $ = (id) => document.getElementById(id);

function el(name, attributes, parent) {
  const node = document.createElementNS(SVG_NS, name);
  for (const [key, value] of Object.entries(attributes || {})) node.setAttribute(key, value);
  if (parent) parent.appendChild(node);
  return node;
}

// World millimetres to the map's units, as the picture maps them.
function sx(x) { return x - view.hello.low[0] + view.hello.frame; }
function sy(y) { return view.hello.high[1] - y + view.hello.frame; }
function wx(x) { return x + view.hello.low[0] - view.hello.frame; }
function wy(y) { return view.hello.high[1] + view.hello.frame - y; }

function setMessage(text) { $("message").textContent = text; }

function setStatus(state, text) {
  document.body.dataset.state = state;
  $("status").textContent = text;
}

// ---- connection

function connect() {
  const socket = new WebSocket(`ws://${location.host}/live`);
  view.socket = socket;
  socket.onmessage = (event) => {
    let message;
    try {
      message = JSON.parse(event.data);
    } catch (error) {
      return;
    }
    if (message.type === "hello") onHello(message);
    else if (message.type === "frame") onFrame(message);
    else if (message.type === "refused") {
      setMessage(`Refused: ${message.reason}`);
      if (message.final) setStatus("refused", "Not shown: " + message.reason);
    } else if (message.type === "done") {
      setMessage("");
      if (message.change === "hand-add") view.chosen = { kind: "hand", index: message.hand };
    }
  };
  socket.onclose = () => {
    const state = document.body.dataset.state;
    if (state === "running" || state === "connecting") {
      setStatus("stopped", "The simulator has stopped; this is the last state it showed.");
    }
  };
}

function send(words) {
  if (!view.socket || view.socket.readyState !== WebSocket.OPEN) return;
  view.socket.send(`${token} ${words}`);
}

// ---- the first message: the world and what never changes

function onHello(hello) {
  view.hello = hello;
  const map = $("map");
  map.setAttribute("viewBox", `0 0 ${hello.width} ${hello.height}`);
  $("floor").setAttribute("width", hello.width);
  $("floor").setAttribute("height", hello.height);
  // The simulator's own drawing of the board and walls, the same the picture has.
  const parsed = new DOMParser().parseFromString(
    `<svg xmlns="${SVG_NS}">${hello.svg}</svg>`, "image/svg+xml");
  const world = $("world");
  for (const node of Array.from(parsed.documentElement.childNodes)) {
    world.appendChild(document.importNode(node, true));
  }
  $("world-name").textContent = `— world ${hello.world}, ${hello.robots} robot${hello.robots === 1 ? "" : "s"}`;
  for (let k = 0; k < hello.robots; k++) {
    view.paths.push({ epoch: -1, items: [], drawn: -1 });
    view.timelines.push({ epoch: -1, items: [] });
    view.proximity.push([]);
    makeRobot(k);
    makePanel(k);
    makeTimeline(k);
  }
  makeGoals(hello.challenge);
  setStatus("running", "Running");
}

// The challenge's goals as a list, ticked as the frames tell; no challenge, no list.
function makeGoals(challenge) {
  if (!challenge) return;
  $("challenge").hidden = false;
  $("challenge-name").textContent = challenge.name;
  const rule = challenge.any ? "Meet any one of these" : "Meet all of these";
  $("challenge-rule").textContent = `${rule} within ${challenge.time} s:`;
  const list = $("goals");
  for (const goal of challenge.goals) {
    const item = document.createElement("li");
    item.className = "pending";
    const text = document.createElement("span");
    text.textContent = `${goal.text} (${goal.score})`;
    const detail = document.createElement("span");
    detail.className = "detail";
    item.append(text, detail);
    list.append(item);
  }
}

function showGoals(frame) {
  const items = $("goals").children;
  (frame.goals || []).forEach((goal, k) => {
    const item = items[k];
    if (!item) return;
    item.className = goal.state;
    item.title = goal.state;
    item.lastChild.textContent = goal.detail ? `: ${goal.detail}` : "";
  });
  const verdict = $("verdict");
  if (frame.verdict) {
    verdict.hidden = false;
    verdict.className = frame.verdict.passed ? "passed" : "failed";
    verdict.textContent = frame.verdict.text;
  }
}

function makeRobot(k) {
  const colour = view.hello.colours[k];
  el("path", { class: "robot-path-halo", id: `path-halo-${k}`, fill: "none", stroke: "white",
    "stroke-width": 5, "stroke-linejoin": "round", "stroke-linecap": "round" }, $("paths"));
  el("path", { class: "robot-path", id: `path-${k}`, fill: "none", stroke: colour,
    "stroke-width": 2.5, "stroke-linejoin": "round", "stroke-linecap": "round" }, $("paths"));
  const r = view.hello.body;
  const g = el("g", { class: "robot", id: `robot-${k}`, "data-robot": k }, $("robots"));
  el("circle", { class: "body", r, fill: colour, "fill-opacity": 0.25, stroke: colour,
    "stroke-width": 2 }, g);
  el("line", { class: "nose", x1: 0, y1: 0, x2: r, y2: 0, stroke: colour, "stroke-width": 3 }, g);
  // LEDs at the robot's front left and right; y is flipped on the map.
  el("circle", { class: "led-left", cx: 0.45 * r, cy: -0.55 * r, r: 5, fill: "none",
    stroke: "none", "stroke-width": 0.8 }, g);
  el("circle", { class: "led-right", cx: 0.45 * r, cy: 0.55 * r, r: 5, fill: "none",
    stroke: "none", "stroke-width": 0.8 }, g);
  const label = el("text", { class: "number", "text-anchor": "middle", "font-size": 13,
    "font-weight": "bold", fill: colour, stroke: "white", "stroke-width": 0.6 }, $("robots"));
  label.id = `robot-label-${k}`;
  label.textContent = String(k);
  label.style.pointerEvents = "none";
  g.addEventListener("pointerdown", (event) => startDrag(event, "robot", k));
}

function row(table, name) {
  const tr = document.createElement("tr");
  const th = document.createElement("th");
  th.textContent = name;
  const td = document.createElement("td");
  tr.append(th, td);
  table.appendChild(tr);
  return td;
}

function makePanel(k) {
  const panel = document.createElement("div");
  panel.className = "panel";
  panel.id = `panel-${k}`;
  panel.style.setProperty("--colour", view.hello.colours[k]);
  const title = document.createElement("h2");
  title.textContent = `Robot ${k}`;
  const conn = document.createElement("span");
  conn.className = "conn";
  title.appendChild(conn);
  panel.appendChild(title);
  const table = document.createElement("table");
  const cells = { conn };
  for (const [key, name] of [["wheels", "wheels"], ["leds", "LEDs"], ["sound", "sound"],
    ["tracer", "line tracer"], ["proximity", "proximity"], ["floor", "floor"],
    ["acceleration", "acceleration"], ["light", "light"], ["temperature", "temperature"],
    ["inputs", "inputs A, B"], ["bumps", "bumps"], ["place", "place"]]) {
    cells[key] = row(table, name);
  }
  const hold = document.createElement("td");
  hold.className = "inputs";
  const tr = document.createElement("tr");
  const th = document.createElement("th");
  th.textContent = "press";
  tr.append(th, hold);
  table.appendChild(tr);
  for (const input of ["a", "b"]) {
    const button = document.createElement("button");
    button.type = "button";
    button.textContent = input.toUpperCase();
    button.id = `input-${k}-${input}`;
    button.title = `hold to press input ${input.toUpperCase()} of robot ${k}`;
    const press = (event) => {
      event.preventDefault();
      button.setPointerCapture?.(event.pointerId);
      send(`input ${k} ${input} press`);
    };
    const release = () => send(`input ${k} ${input} release`);
    button.addEventListener("pointerdown", press);
    button.addEventListener("pointerup", release);
    button.addEventListener("pointercancel", release);
    hold.appendChild(button);
    cells[`hold-${input}`] = button;
  }
  panel.appendChild(table);
  panel.cells = cells;
  $("panels").appendChild(panel);
}

function makeTimeline(k) {
  const box = document.createElement("div");
  box.className = "timeline";
  box.style.setProperty("--colour", view.hello.colours[k]);
  const name = document.createElement("span");
  name.className = "name";
  name.textContent = `Robot ${k}`;
  const canvas = document.createElement("canvas");
  canvas.id = `timeline-${k}`;
  box.append(name, canvas);
  $("timelines").appendChild(box);
}

// ---- frames

function mergeLog(log, epoch, start, items) {
  if (log.epoch !== epoch) {
    log.epoch = epoch;
    log.items = [];
    if ("drawn" in log) log.drawn = -1;
  }
  log.items.length = Math.min(log.items.length, start);
  for (const item of items) log.items.push(item);
  if ("drawn" in log) log.drawn = Math.min(log.drawn, start - 1);
}

function onFrame(frame) {
  if (!view.hello) return;
  view.frame = frame;
  view.frames++;
  for (const [kind, index, epoch, start, items] of frame.logs) {
    if (kind === 0 && view.paths[index]) mergeLog(view.paths[index], epoch, start, items);
    else if (kind === 1 && view.timelines[index]) mergeLog(view.timelines[index], epoch, start, items);
    else if (kind === 2) {
      while (view.handLogs.length <= index) view.handLogs.push({ epoch: -1, items: [] });
      mergeLog(view.handLogs[index], epoch, start, items);
    }
  }
  frame.robots.forEach((r, k) => {
    const samples = view.proximity[k];
    if (samples && (samples.length === 0 || samples[samples.length - 1][0] < frame.t)) {
      samples.push([frame.t, r.px[0], r.px[1]]);
      while (samples.length > 0 && samples[0][0] < frame.t - TIMELINE_SECONDS) samples.shift();
    }
  });
  if (frame.ended) {
    setStatus("ended", `The program has ended (exit status ${frame.status}); this is the final state.`);
  }
  showGoals(frame);
  playSound(frame);
  if (!view.pending) {
    view.pending = true;
    requestAnimationFrame(draw);
  }
}

// ---- drawing

function robotPose(k) {
  const r = view.frame.robots[k];
  if (view.drag && view.drag.kind === "robot" && view.drag.index === k) {
    return { x: view.drag.x, y: view.drag.y, h: view.drag.angle };
  }
  return { x: r.x, y: r.y, h: r.h };
}

function draw() {
  view.pending = false;
  const frame = view.frame;
  if (!frame) return;
  $("clock").textContent = `${frame.t.toFixed(1)} s`;
  showTime(frame);
  frame.robots.forEach((r, k) => {
    const pose = robotPose(k);
    const g = $(`robot-${k}`);
    const degrees = -pose.h * 180 / Math.PI;
    g.setAttribute("transform", `translate(${sx(pose.x).toFixed(1)} ${sy(pose.y).toFixed(1)}) rotate(${degrees.toFixed(1)})`);
    g.dataset.x = pose.x.toFixed(1);
    g.dataset.y = pose.y.toFixed(1);
    g.dataset.heading = pose.h.toFixed(4);
    for (const [side, code] of [["left", r.ll], ["right", r.rl]]) {
      const led = g.querySelector(`.led-${side}`);
      const colour = view.hello.leds[code];
      led.setAttribute("fill", colour || "none");
      led.setAttribute("stroke", colour ? "#333" : "none");
      led.dataset.code = code;
    }
    g.classList.toggle("chosen", view.chosen?.kind === "robot" && view.chosen.index === k);
    // The number sits behind the nose, upright whatever the heading.
    const back = view.hello.body / 2;
    const label = $(`robot-label-${k}`);
    label.setAttribute("x", (sx(pose.x) - back * Math.cos(pose.h)).toFixed(1));
    label.setAttribute("y", (sy(pose.y) + back * Math.sin(pose.h) + 4.5).toFixed(1));
    drawPath(k);
    updatePanel(k, r);
  });
  drawHands(frame);
  if (!view.lastTimelines || performance.now() - view.lastTimelines > 100) {
    view.lastTimelines = performance.now();
    frame.robots.forEach((r, k) => drawTimeline(k, frame.t));
  }
  updateTools();
}

function drawPath(k) {
  const log = view.paths[k];
  if (log.drawn === log.items.length - 1) return;
  let d = "";
  log.items.forEach(([, x, y, putDown], i) => {
    d += `${i === 0 || putDown ? "M" : "L"}${sx(x).toFixed(1)} ${sy(y).toFixed(1)} `;
  });
  $(`path-${k}`).setAttribute("d", d);
  $(`path-halo-${k}`).setAttribute("d", d);
  $(`path-${k}`).dataset.points = String(log.items.length);
  log.drawn = log.items.length - 1;
}

function drawHands(frame) {
  const group = $("hands");
  const trails = $("hand-trails");
  frame.hands.forEach((hand, h) => {
    let g = $(`hand-${h}`);
    if (!g) {
      g = el("g", { class: "hand", id: `hand-${h}`, "data-hand": h }, group);
      el("line", { class: "grip", stroke: "transparent", "stroke-width": 18,
        "stroke-linecap": "round" }, g);
      el("line", { class: "palm", stroke: "#c0803f", "stroke-width": 8,
        "stroke-linecap": "round" }, g);
      el("text", { class: "hand-label", "font-size": 10, fill: "#8a5a2b",
        "text-anchor": "middle" }, g).textContent = "hand";
      g.addEventListener("pointerdown", (event) => startDrag(event, "hand", h));
      el("path", { class: "hand-trail", id: `hand-trail-${h}`, fill: "none", stroke: "#c0803f",
        "stroke-opacity": 0.35, "stroke-width": 2 }, trails);
    }
    let a = hand.a;
    let b = hand.b;
    if (view.drag && view.drag.kind === "hand" && view.drag.index === h) {
      const half = view.hello.handWidth / 2;
      const across = [-Math.sin(view.drag.angle) * half, Math.cos(view.drag.angle) * half];
      a = [view.drag.x + across[0], view.drag.y + across[1]];
      b = [view.drag.x - across[0], view.drag.y - across[1]];
    }
    const shown = hand.present || (view.drag && view.drag.kind === "hand" && view.drag.index === h);
    g.style.display = shown ? "" : "none";
    g.dataset.present = String(hand.present);
    g.dataset.x = ((a[0] + b[0]) / 2).toFixed(1);
    g.dataset.y = ((a[1] + b[1]) / 2).toFixed(1);
    for (const line of g.querySelectorAll("line")) {
      line.setAttribute("x1", sx(a[0]).toFixed(1));
      line.setAttribute("y1", sy(a[1]).toFixed(1));
      line.setAttribute("x2", sx(b[0]).toFixed(1));
      line.setAttribute("y2", sy(b[1]).toFixed(1));
    }
    const text = g.querySelector("text");
    text.setAttribute("x", sx((a[0] + b[0]) / 2).toFixed(1));
    text.setAttribute("y", (sy((a[1] + b[1]) / 2) - 8).toFixed(1));
    g.classList.toggle("chosen", view.chosen?.kind === "hand" && view.chosen.index === h);
    // Where the hand has been: the track of its palm's middle.
    const log = view.handLogs[h];
    if (log && log.drawnCount !== log.items.length) {
      let d = "";
      let pen = false;
      for (const [, present, ax, ay, bx, by] of log.items) {
        if (!present) { pen = false; continue; }
        d += `${pen ? "L" : "M"}${sx((ax + bx) / 2).toFixed(1)} ${sy((ay + by) / 2).toFixed(1)} `;
        pen = true;
      }
      $(`hand-trail-${h}`).setAttribute("d", d);
      log.drawnCount = log.items.length;
    }
  });
}

function showLeds(cell, codes) {
  cell.replaceChildren();
  for (const code of codes) {
    const dot = document.createElement("span");
    dot.className = "led";
    dot.style.background = view.hello.leds[code] || "transparent";
    cell.append(dot, `${view.hello.ledNames[code]} `);
  }
}

function updatePanel(k, r) {
  const cells = $(`panel-${k}`).cells;
  cells.conn.textContent = r.conn ? "program connected" : "no program";
  cells.conn.classList.toggle("on", r.conn);
  cells.wheels.textContent = `left ${r.lw}, right ${r.rw}`;
  if (cells.leds.dataset.codes !== `${r.ll},${r.rl}`) {
    cells.leds.dataset.codes = `${r.ll},${r.rl}`;
    showLeds(cells.leds, [r.ll, r.rl]);
  }
  cells.sound.textContent = r.bz > 0 ? `buzzer ${Math.round(r.bz)} Hz`
    : r.nt > 0 ? `note ${r.note} (${r.hz.toFixed(1)} Hz)` : "silent";
  cells.tracer.textContent = r.tm === 0 ? "off" : `${r.tracer}, speed ${r.tsp}`;
  cells.proximity.textContent = `left ${r.px[0]}, right ${r.px[1]}`;
  cells.floor.textContent = `left ${r.fl[0]}, right ${r.fl[1]}`;
  cells.acceleration.textContent = r.ac.map((v) => v.toFixed(2)).join(", ") + " g";
  cells.light.textContent = String(r.li);
  cells.temperature.textContent = `${r.te} °C`;
  cells.inputs.textContent = `${r.in[0]}, ${r.in[1]}`;
  cells.bumps.textContent = String(r.bumps);
  cells.place.textContent = `x ${Math.round(r.x)}, y ${Math.round(r.y)} mm, ${Math.round(r.h * 180 / Math.PI)}°`;
  cells["hold-a"].classList.toggle("held", r.held[0] === 1);
  cells["hold-b"].classList.toggle("held", r.held[1] === 1);
}

// One robot's timeline over the last TIMELINE_SECONDS: wheels, LEDs, sound, line tracer and
// proximity, newest on the right.
function drawTimeline(k, now) {
  const canvas = $(`timeline-${k}`);
  const width = canvas.clientWidth;
  const height = canvas.clientHeight;
  if (width === 0) return;
  if (canvas.width !== width * devicePixelRatio) {
    canvas.width = width * devicePixelRatio;
    canvas.height = height * devicePixelRatio;
  }
  const c = canvas.getContext("2d");
  c.setTransform(devicePixelRatio, 0, 0, devicePixelRatio, 0, 0);
  c.clearRect(0, 0, width, height);
  const left = 64;
  const span = width - left - 4;
  const from = Math.max(0, now - TIMELINE_SECONDS);
  const seconds = Math.max(now - from, 10);
  const x = (t) => left + (t - from) / seconds * span;
  const rows = { wheels: [2, 26], leds: [30, 42], sound: [46, 58], tracer: [62, 74], proximity: [78, 94] };
  c.font = "10px sans-serif";
  c.fillStyle = "#666";
  for (const [name, [top, bottom]] of Object.entries(rows)) {
    c.fillText(name, 2, (top + bottom) / 2 + 3);
    c.fillStyle = "#f3f3f3";
    c.fillRect(left, top, span, bottom - top);
    c.fillStyle = "#666";
  }
  const items = view.timelines[k].items;
  const colour = view.hello.colours[k];
  for (let i = 0; i < items.length; i++) {
    const [t, lw, rw, ll, rl, hz, mode] = items[i];
    const end = i + 1 < items.length ? items[i + 1][0] : now;
    if (end < from) continue;
    const x0 = x(Math.max(t, from));
    const x1 = x(end);
    if (x1 - x0 <= 0) continue;
    const [wt, wb] = rows.wheels;
    const mid = (wt + wb) / 2;
    const scale = (wb - wt) / 2 / 100;
    c.fillStyle = colour;
    c.fillRect(x0, mid - lw * scale, x1 - x0, 1.5);
    c.fillStyle = "#888";
    c.fillRect(x0, mid - rw * scale, x1 - x0, 1.5);
    const [lt, lb] = rows.leds;
    for (const [code, top] of [[ll, lt], [rl, (lt + lb) / 2]]) {
      const led = view.hello.leds[code];
      if (led) {
        c.fillStyle = led;
        c.fillRect(x0, top, x1 - x0, (lb - lt) / 2);
      }
    }
    if (hz > 0) {
      const [st, sb] = rows.sound;
      c.fillStyle = colour;
      c.globalAlpha = 0.6;
      c.fillRect(x0, st, x1 - x0, sb - st);
      c.globalAlpha = 1;
    }
    if (mode > 0) {
      const [tt, tb] = rows.tracer;
      c.fillStyle = `hsl(${(mode * 47) % 360} 60% 55%)`;
      c.fillRect(x0, tt, x1 - x0, tb - tt);
    }
  }
  const [pt, pb] = rows.proximity;
  for (const [side, style] of [[1, colour], [2, "#888"]]) {
    c.strokeStyle = style;
    c.beginPath();
    let pen = false;
    for (const sample of view.proximity[k]) {
      if (sample[0] < from) continue;
      const y = pb - sample[side] / 255 * (pb - pt);
      if (pen) c.lineTo(x(sample[0]), y); else c.moveTo(x(sample[0]), y);
      pen = true;
    }
    c.stroke();
  }
  c.fillStyle = "#666";
  c.fillText(`${from.toFixed(0)} s`, left + 2, height - 1);
  c.textAlign = "right";
  c.fillText(`${now.toFixed(1)} s`, width - 4, height - 1);
  c.textAlign = "left";
}

// ---- sound

const sound = { context: null, voices: [] };

function playSound(frame) {
  if (!sound.context) return;
  frame.robots.forEach((r, k) => {
    let voice = sound.voices[k];
    if (!voice) {
      const oscillator = sound.context.createOscillator();
      oscillator.type = "square";
      const gain = sound.context.createGain();
      gain.gain.value = 0;
      oscillator.connect(gain).connect(sound.master);
      oscillator.start();
      voice = sound.voices[k] = { oscillator, gain };
    }
    const at = sound.context.currentTime;
    if (r.hz > 0) voice.oscillator.frequency.setTargetAtTime(r.hz, at, 0.005);
    voice.gain.gain.setTargetAtTime(r.hz > 0 ? 0.25 : 0, at, 0.005);
  });
}

function toggleSound() {
  const button = $("sound");
  if (!sound.context) {
    sound.context = new AudioContext();
    sound.master = sound.context.createGain();
    sound.master.gain.value = 0.2;
    sound.master.connect(sound.context.destination);
  } else if (sound.context.state === "running") {
    sound.context.suspend();
    button.textContent = "Sound off";
    button.setAttribute("aria-pressed", "false");
    return;
  } else {
    sound.context.resume();
  }
  button.textContent = "Sound on";
  button.setAttribute("aria-pressed", "true");
  if (view.frame) playSound(view.frame);
}

// ---- the user's hands on the world

function mapPoint(event) {
  const map = $("map");
  const point = map.createSVGPoint();
  point.x = event.clientX;
  point.y = event.clientY;
  const local = point.matrixTransform(map.getScreenCTM().inverse());
  return { x: wx(local.x), y: wy(local.y) };
}

function inside(p) {
  const h = view.hello;
  return p.x >= h.low[0] && p.x <= h.high[0] && p.y >= h.low[1] && p.y <= h.high[1];
}

function startDrag(event, kind, index) {
  if (!view.frame || document.body.dataset.state !== "running") return;
  event.preventDefault();
  event.stopPropagation();
  const at = mapPoint(event);
  let x;
  let y;
  let angle;
  if (kind === "robot") {
    const r = view.frame.robots[index];
    [x, y, angle] = [r.x, r.y, r.h];
  } else {
    const hand = view.frame.hands[index];
    [x, y, angle] = [(hand.a[0] + hand.b[0]) / 2, (hand.a[1] + hand.b[1]) / 2, hand.facing];
  }
  view.chosen = { kind, index };
  view.drag = { kind, index, x, y, angle, dx: x - at.x, dy: y - at.y, moved: false, sent: 0 };
  $("map").setPointerCapture(event.pointerId);
  requestAnimationFrame(draw);
}

function sendPlace(kind, index, x, y, angle) {
  const verb = kind === "robot" ? "robot-put" : "hand-move";
  send(`${verb} ${index} ${x.toFixed(1)} ${y.toFixed(1)} ${angle.toFixed(4)}`);
}

function onPointerMove(event) {
  const drag = view.drag;
  if (!drag) return;
  const at = mapPoint(event);
  const next = { x: at.x + drag.dx, y: at.y + drag.dy };
  if (!inside(next)) return;
  drag.x = next.x;
  drag.y = next.y;
  drag.moved = true;
  // A hand follows the pointer for the robots to see; a robot is put down when let go.
  if (drag.kind === "hand" && performance.now() - drag.sent > 50) {
    drag.sent = performance.now();
    sendPlace("hand", drag.index, drag.x, drag.y, drag.angle);
  }
  requestAnimationFrame(draw);
}

function onPointerUp() {
  const drag = view.drag;
  if (!drag) return;
  view.drag = null;
  if (drag.moved) sendPlace(drag.kind, drag.index, drag.x, drag.y, drag.angle);
  requestAnimationFrame(draw);
}

function turnChosen(step) {
  const chosen = view.chosen;
  if (!chosen || !view.frame) return;
  if (view.drag) {
    view.drag.angle += step;
    view.drag.moved = true;
    requestAnimationFrame(draw);
    return;
  }
  if (chosen.kind === "robot") {
    const r = view.frame.robots[chosen.index];
    sendPlace("robot", chosen.index, r.x, r.y, r.h + step);
  } else {
    const hand = view.frame.hands[chosen.index];
    if (!hand || !hand.present) return;
    sendPlace("hand", chosen.index, (hand.a[0] + hand.b[0]) / 2, (hand.a[1] + hand.b[1]) / 2,
      hand.facing + step);
  }
}

function updateTools() {
  const running = document.body.dataset.state === "running";
  const chosen = view.chosen;
  const hand = chosen?.kind === "hand" ? view.frame.hands[chosen.index] : null;
  $("add-hand").disabled = !running;
  $("remove-hand").disabled = !running || !hand || hand.removed;
  $("turn-left").disabled = !running || !chosen;
  $("turn-right").disabled = !running || !chosen;
}

function addHand() {
  const h = view.hello;
  // In the middle of the world, its face to the west, where the robots start facing east.
  send(`hand-add ${((h.low[0] + h.high[0]) / 2).toFixed(1)} ${((h.low[1] + h.high[1]) / 2).toFixed(1)} ${Math.PI.toFixed(4)}`);
}

function removeHand() {
  if (view.chosen?.kind !== "hand") return;
  send(`hand-remove ${view.chosen.index}`);
  view.chosen = null;
}

// ---- the run's time: real time and speed beside the simulated time, and its controls

function showTime(frame) {
  const c = frame.clock;
  if (!c) return;
  let speed = c.max ? "speed max" : `speed ${c.speed}`;
  if (c.apart) speed = "real time: a program started apart holds a robot";
  const parts = [`real ${c.real.toFixed(1)} s`, speed];
  if (c.paused) parts.push("paused");
  if (c.unrepeatable) parts.push("not repeatable");
  $("time-line").textContent = parts.join(" · ");
  const ended = frame.ended;
  $("time-pause").textContent = c.paused ? "Resume" : "Pause";
  $("time-pause").disabled = ended || c.apart;
  $("time-step").disabled = ended || c.apart || !c.paused;
  $("time-slower").disabled = ended || c.apart || c.max;
  $("time-faster").disabled = ended || c.apart || c.max;
}

const TIME_KEYS = { " ": "toggle", ".": "step", "+": "faster", "=": "faster", "-": "slower" };

function onTimeKey(event) {
  if (event.ctrlKey || event.altKey || event.metaKey) return;
  const target = event.target;
  if (target && (target.tagName === "INPUT" || target.tagName === "TEXTAREA")) return;
  const action = TIME_KEYS[event.key];
  if (!action) return;
  event.preventDefault();
  send(`time ${action}`);
}

window.addEventListener("DOMContentLoaded", () => {
  const map = $("map");
  map.addEventListener("pointermove", onPointerMove);
  map.addEventListener("pointerup", onPointerUp);
  map.addEventListener("pointercancel", onPointerUp);
  map.addEventListener("pointerdown", () => { view.chosen = null; });
  map.addEventListener("wheel", (event) => {
    if (!view.chosen) return;
    event.preventDefault();
    turnChosen(event.deltaY > 0 ? -TURN_STEP : TURN_STEP);
  }, { passive: false });
  $("sound").addEventListener("click", toggleSound);
  $("add-hand").addEventListener("click", addHand);
  $("remove-hand").addEventListener("click", removeHand);
  $("turn-left").addEventListener("click", () => turnChosen(TURN_STEP));
  $("turn-right").addEventListener("click", () => turnChosen(-TURN_STEP));
  $("time-pause").addEventListener("click", () => send("time toggle"));
  $("time-step").addEventListener("click", () => send("time step"));
  $("time-slower").addEventListener("click", () => send("time slower"));
  $("time-faster").addEventListener("click", () => send("time faster"));
  document.addEventListener("keydown", onTimeKey);
  connect();
});
