// The session-analysis bridge: runs one analysis turn of the Codex agent through its SDK inside
// the session's analysis workspace and reports what the agent does.
//
// usage: node scripts/analyze-session.mjs COMMAND_FILE
// The command file (JSON, written by the application for this turn) names the prompt, the thread
// to continue (null starts one), the workspace directories, the sandbox settings, the agent's
// environment and the cancel file. Standard output carries one JSON object per line and nothing
// else: {"kind":"sdk","event":...} per agent event, {"kind":"error","message":...} when the turn
// cannot run, {"kind":"interrupted"} after a cancellation. Exit status: 0 when the turn ran to its
// end, 130 when it was cancelled, 1 otherwise with the reason on standard error.
import { existsSync, readFileSync } from "node:fs";
import { Codex } from "@openai/codex-sdk";

const CANCEL_POLL_MS = 200;

function emit(envelope) {
  process.stdout.write(`${JSON.stringify(envelope)}\n`);
}

function fail(message) {
  emit({ kind: "error", message });
  process.stderr.write(`${message}\n`);
  process.exitCode = 1;
}

function readCommand(path) {
  if (!path) throw new Error("usage: analyze-session.mjs COMMAND_FILE");
  const command = JSON.parse(readFileSync(path, "utf8"));
  for (const key of ["prompt", "workingDirectory", "cancelFilePath"]) {
    if (typeof command[key] !== "string") throw new Error(`command file ${path} lacks a text ${key}`);
  }
  return command;
}

async function runTurn(command) {
  const controller = new AbortController();
  const cancelled = () => controller.signal.aborted;
  // The application asks a turn to stop by creating the cancel file.
  const watcher = setInterval(() => {
    if (existsSync(command.cancelFilePath)) controller.abort();
  }, CANCEL_POLL_MS);
  try {
    if (existsSync(command.cancelFilePath)) controller.abort();
    const codex = new Codex({
      env: command.env && typeof command.env === "object" ? command.env : undefined,
      config: command.config && typeof command.config === "object" ? command.config : undefined,
    });
    const options = {
      workingDirectory: command.workingDirectory,
      additionalDirectories: Array.isArray(command.additionalDirectories) ? command.additionalDirectories : [],
      sandboxMode: command.sandboxMode,
      approvalPolicy: command.approvalPolicy,
      networkAccessEnabled: command.networkAccessEnabled === true,
      // The workspace copy is a git repository, but the input and output directories are not.
      skipGitRepoCheck: true,
    };
    const thread =
      typeof command.threadId === "string" && command.threadId.length > 0
        ? codex.resumeThread(command.threadId, options)
        : codex.startThread(options);
    if (cancelled()) return "interrupted";
    const { events } = await thread.runStreamed(command.prompt, { signal: controller.signal });
    for await (const event of events) {
      emit({ kind: "sdk", event });
    }
    return cancelled() ? "interrupted" : "done";
  } catch (error) {
    if (cancelled()) return "interrupted";
    throw error;
  } finally {
    clearInterval(watcher);
  }
}

try {
  const outcome = await runTurn(readCommand(process.argv[2]));
  if (outcome === "interrupted") {
    emit({ kind: "interrupted" });
    process.exitCode = 130;
  }
} catch (error) {
  fail(error instanceof Error ? error.message : String(error));
}
