// A loopback stand-in for the model API the Codex CLI calls (POST .../responses, answered as
// server-sent events), so the real CLI runs in tests with no network and no login.
//
// Each request is answered from its own body: while the conversation holds fewer tool outputs
// than user messages, the reply is an `exec_command` tool call running `echo turn-K`; otherwise
// it is the assistant message "Done (reply K).". K counts requests from 1, and every reply reports
// usage with total_tokens = 1020 + K so token totals can be checked exactly.
//
// A command Codex reports still running ("Process running with session ID N") is polled with a
// `write_stdin` call of no input until its output says it exited; only then does the conversation
// go on. A loaded machine can leave even `echo` running past the call's wait.
//
// Four markers in the latest user message change the replies to it:
//   MOCK_NEEDS_APPROVAL  one tool call running `touch mock-approved-K.txt`, a command outside
//                        Codex's list of safe ones (so approval policy "untrusted" asks the user
//                        first), then the assistant message;
//   MOCK_SLOW            the first reply comes only after MOCK_SLOW_MS (default 8000) milliseconds,
//                        so a test can steer or interrupt the turn while the model "thinks";
//   MOCK_STALLED         the first reply to that message never comes: the request is held until
//                        the client drops it (an interrupted turn), ten minutes at most; later
//                        requests answer it at once. A test interrupts such a turn whenever it is
//                        ready, however slow the machine;
//   MOCK_HELD            the tool call's command waits until the mock polls it (it makes a file
//                        the command waits for), so the command is always still running when the
//                        call returns.
//
// usage: node mock-model.mjs [PORT]   (0 or absent: any free port)
// Prints "listening PORT" on its first stdout line, then one JSON line per request
// ({"k", "inputs", "outputs", "earlierMarked", "poll", "exited", and the markers}; earlierMarked
// counts the user messages before the latest one that hold a marker, poll is the session id the
// reply polls (or null), exited whether the latest tool output says its command exited). Stops when stdin closes, so it never outlives its parent.
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";

let k = 0;

function sse(event, data) {
  return `event: ${event}\ndata: ${JSON.stringify(data)}\n\n`;
}

function textOf(message) {
  const content = Array.isArray(message?.content) ? message.content : [];
  return content.map((c) => (typeof c?.text === "string" ? c.text : "")).join("\n");
}

// The text of a tool output, whatever shape it has.
function outputText(item) {
  return typeof item?.output === "string" ? item.output : JSON.stringify(item?.output ?? "");
}

function isOutput(item) {
  return item.type === "function_call_output" || item.type === "custom_tool_call_output";
}

// The session of a command the latest tool output says is still running, or null; an output
// older than the latest user message is answered already. (Codex follows such an output with a
// developer message listing the running sessions.)
function runningSession(items) {
  for (let at = items.length - 1; at >= 0; at -= 1) {
    const item = items[at];
    if (item.type === "message" && item.role === "user") return null;
    if (!isOutput(item)) continue;
    const found = /Process running with session ID (\d+)/.exec(outputText(item));
    return found ? Number(found[1]) : null;
  }
  return null;
}

// The files MOCK_HELD commands wait for, made when the mock polls them.
const heldDir = fs.mkdtempSync(path.join(os.tmpdir(), "mock-model-"));
const heldFiles = new Set();
process.on("exit", () => fs.rmSync(heldDir, { recursive: true, force: true }));

// The MOCK_STALLED messages whose first request was held already.
const stalledTexts = new Set();
const STALL_MS = 10 * 60 * 1000;

// The markers of the latest user message, and whether it is still unanswered (the last item).
function markersOf(items) {
  let at = items.length - 1;
  while (at >= 0 && !(items[at].type === "message" && items[at].role === "user")) at -= 1;
  const text = at >= 0 ? textOf(items[at]) : "";
  const fresh = at >= 0 && at === items.length - 1;
  return {
    approval: text.includes("MOCK_NEEDS_APPROVAL"), slow: fresh && text.includes("MOCK_SLOW"),
    stalled: fresh && text.includes("MOCK_STALLED") && !stalledTexts.has(text), held: text.includes("MOCK_HELD"), fresh,
    text,
  };
}

function reply(req) {
  k += 1;
  const items = (Array.isArray(req.input) ? req.input : []).filter((i) => i && typeof i === "object");
  // Polls are no commands of their own: only the outputs of commands count.
  const polls = new Set(items.filter((i) => i.type === "function_call" && i.name === "write_stdin").map((i) => i.call_id));
  const outputs = items.filter((i) => isOutput(i) && !polls.has(i.call_id));
  const users = items.filter((i) => i.type === "message" && i.role === "user");
  const markers = markersOf(items);
  // Earlier user messages that carried a marker: whether the model got the conversation so far.
  const earlierMarked = users.slice(0, -1).filter((m) => textOf(m).includes("MOCK_")).length;
  const poll = runningSession(items);
  const latest = items.filter(isOutput).pop();
  const exited = latest !== undefined && outputText(latest).includes("Process exited with code");
  const toolCall = markers.approval ? markers.fresh : outputs.length < users.length;
  let cmd = markers.approval ? `touch mock-approved-${k}.txt` : `echo turn-${k}`;
  if (markers.held && toolCall && poll === null) {
    const held = path.join(heldDir, `held-${k}`);
    cmd = `while [ ! -e '${held}' ]; do sleep 0.05; done; ${cmd}`;
    heldFiles.add(held);
  }
  let item;
  if (poll !== null) {
    // Released before the poll is answered: every held command may go on.
    for (const file of heldFiles) fs.writeFileSync(file, "");
    heldFiles.clear();
    item = { type: "function_call", id: `fc_${k}`, name: "write_stdin",
             arguments: JSON.stringify({ session_id: poll, chars: "", yield_time_ms: 5000 }), call_id: `call_mock_${k}` };
  } else if (toolCall) {
    // A held command is only waited on briefly: it runs until it is polled anyway.
    const args = markers.held ? { cmd, yield_time_ms: 250 } : { cmd };
    item = { type: "function_call", id: `fc_${k}`, name: "exec_command",
             arguments: JSON.stringify(args), call_id: `call_mock_${k}` };
  } else {
    item = { type: "message", id: `msg_${k}`, role: "assistant",
             content: [{ type: "output_text", text: `Done (reply ${k}).` }] };
  }
  const usage = {
    input_tokens: 1000 + k, input_tokens_details: { cached_tokens: 500 },
    output_tokens: 20, output_tokens_details: { reasoning_tokens: 4 }, total_tokens: 1020 + k,
  };
  const id = `resp_${k}`;
  const { text: _text, ...shown } = markers;
  process.stdout.write(JSON.stringify({ k, inputs: items.length, outputs: outputs.length, earlierMarked, poll, exited, ...shown }) + "\n");
  const body =
    sse("response.created", { type: "response.created", response: { id } }) +
    sse("response.output_item.done", { type: "response.output_item.done", output_index: 0, item }) +
    sse("response.completed", { type: "response.completed", response: { id, usage } });
  if (markers.stalled) stalledTexts.add(markers.text);
  const delayMs = markers.stalled ? STALL_MS : markers.slow ? Number(process.env.MOCK_SLOW_MS ?? 8000) : 0;
  return { body, delayMs };
}

const server = http.createServer((request, response) => {
  const chunks = [];
  request.on("data", (c) => chunks.push(c));
  request.on("end", () => {
    if (request.method !== "POST") {
      response.writeHead(404).end();
      return;
    }
    let body = {};
    try {
      body = JSON.parse(Buffer.concat(chunks).toString("utf8"));
    } catch {
      body = {};
    }
    const { body: text, delayMs } = reply(body);
    const payload = Buffer.from(text, "utf8");
    const timer = setTimeout(() => {
      if (response.destroyed) return;
      response.writeHead(200, { "Content-Type": "text/event-stream", "Content-Length": payload.length });
      response.end(payload);
    }, delayMs);
    response.on("close", () => clearTimeout(timer));
  });
});

server.listen(Number(process.argv[2] ?? 0), "127.0.0.1", () => {
  process.stdout.write(`listening ${server.address().port}\n`);
});
process.stdin.on("end", () => process.exit(0));
process.stdin.on("error", () => process.exit(0));
process.stdin.resume();
