// A loopback stand-in for the model API the Codex CLI calls (POST .../responses, answered as
// server-sent events), so the real CLI runs in tests with no network and no login.
//
// Each request is answered from its own body: while the conversation holds fewer tool outputs
// than user messages, the reply is an `exec_command` tool call running `echo turn-K`; otherwise
// it is the assistant message "Done (reply K).". K counts requests from 1, and every reply reports
// usage with total_tokens = 1020 + K so token totals can be checked exactly.
//
// usage: node mock-model.mjs [PORT]   (0 or absent: any free port)
// Prints "listening PORT" on its first stdout line, then one JSON line per request
// ({"k", "path", "inputs", "outputs"}). Stops when stdin closes, so it never outlives its parent.
import http from "node:http";

let k = 0;

function sse(event, data) {
  return `event: ${event}\ndata: ${JSON.stringify(data)}\n\n`;
}

function reply(req) {
  k += 1;
  const items = (Array.isArray(req.input) ? req.input : []).filter((i) => i && typeof i === "object");
  const outputs = items.filter((i) => i.type === "function_call_output" || i.type === "custom_tool_call_output");
  const users = items.filter((i) => i.type === "message" && i.role === "user");
  const item =
    outputs.length < users.length
      ? { type: "function_call", id: `fc_${k}`, name: "exec_command",
          arguments: JSON.stringify({ cmd: `echo turn-${k}` }), call_id: `call_mock_${k}` }
      : { type: "message", id: `msg_${k}`, role: "assistant",
          content: [{ type: "output_text", text: `Done (reply ${k}).` }] };
  const usage = {
    input_tokens: 1000 + k, input_tokens_details: { cached_tokens: 500 },
    output_tokens: 20, output_tokens_details: { reasoning_tokens: 4 }, total_tokens: 1020 + k,
  };
  const id = `resp_${k}`;
  process.stdout.write(JSON.stringify({ k, inputs: items.length, outputs: outputs.length }) + "\n");
  return (
    sse("response.created", { type: "response.created", response: { id } }) +
    sse("response.output_item.done", { type: "response.output_item.done", output_index: 0, item }) +
    sse("response.completed", { type: "response.completed", response: { id, usage } })
  );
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
    const payload = Buffer.from(reply(body), "utf8");
    response.writeHead(200, { "Content-Type": "text/event-stream", "Content-Length": payload.length });
    response.end(payload);
  });
});

server.listen(Number(process.argv[2] ?? 0), "127.0.0.1", () => {
  process.stdout.write(`listening ${server.address().port}\n`);
});
process.stdin.on("end", () => process.exit(0));
process.stdin.on("error", () => process.exit(0));
process.stdin.resume();
