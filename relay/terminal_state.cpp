/*
 * Keeps a shared terminal's state current from the daemon's JSON session messages and renders it
 * for viewers. stateFromSession builds the state from a registration, and applyMessage sends each
 * later message to a handler for its type. viewerSnapshot and forViewers turn the state, or a
 * single message, into the text that viewers receive. Executions live in a vector, oldest first;
 * addExecution caps how many there are, and trim caps their combined text after a registration and
 * after each finished command. Each handler checks its required members before it changes
 * anything, so a refused message leaves the state as it was.
 */
#include "terminal_state.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/json.h"

namespace murvel::relay {
namespace {

using Json = nlohmann::json;

// The member as a text; an error naming it when missing or of another type.
Result<std::string> text(const Json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return Error(fmt::format("\"{}\" must be a text", name));
  return it->get<std::string>();
}

// A member that is missing or not a text yields the fallback, so an optional field never causes an
// error.
std::string textOr(const Json& object, const char* name, std::string fallback = "") {
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// Returns a copy of the array, or a fresh empty one; an object or any other type counts as
// missing.
Json listOr(const Json& object, const char* name) {
  auto it = object.find(name);
  return it != object.end() && it->is_array() ? *it : Json::array();
}

// Only integer JSON numbers count; a float such as 1.5 yields the fallback.
std::int64_t numberOr(const Json& object, const char* name, std::int64_t fallback) {
  auto it = object.find(name);
  return it != object.end() && it->is_number_integer() ? it->get<std::int64_t>() : fallback;
}

// Searches from the newest execution back. The pointer points into the vector, so it is only good
// until the next push_back or erase on it.
ExecutionState* find(TerminalState& state, const std::string& execID) {
  for (auto it = state.executions.rbegin(); it != state.executions.rend(); ++it) {
    if (it->execID == execID) return &*it;
  }
  return nullptr;
}

void addExecution(TerminalState& state, ExecutionState e) {
  state.executions.push_back(std::move(e));
  // Past kMaxExecutions (5000), the oldest execution is dropped, so the 5001st start removes the
  // first.
  if (state.executions.size() > kMaxExecutions) state.executions.erase(state.executions.begin());
}

// Keeps the executions' texts within kMaxStateBytes: the older ones give up their raw bytes
// first, then the oldest their place; the newest keeps its own.
void trim(TerminalState& state) {
  auto& all = state.executions;
  size_t total = 0;
  for (const auto& e : all) total += e.output.size() + e.raw.size();
  // Example: nine executions, each with 4 MiB of output and 4 MiB of raw bytes, total 72 MiB
  // against 64 MiB. The first two give up their raw bytes (68, then 64), and the loop stops
  // because 64 MiB is not above the bound, so none is removed. The i + 1 bound spares the newest.
  for (size_t i = 0; total > kMaxStateBytes && i + 1 < all.size(); ++i) {
    total -= all[i].raw.size();
    all[i].rawKept = false;
    // Swapping with an empty string frees the buffer's memory, which clear would keep.
    std::string().swap(all[i].raw);
  }
  // Runs only when dropping raw bytes was not enough. By then every older execution has no raw
  // bytes, so each removal frees its output. The size check keeps at least one execution, even one
  // that alone exceeds the bound.
  while (total > kMaxStateBytes && all.size() > 1) {
    total -= all.front().output.size() + all.front().raw.size();
    all.erase(all.begin());
  }
}

// Appends the raw bytes of an update that start at `rawStart`, skipping what is already kept.
void appendRaw(ExecutionState& e, const std::string& update, std::int64_t rawStart) {
  // Once raw bytes are dropped for an execution, they stay dropped, and later updates add none.
  if (!e.rawKept) return;
  // A missing rawStart (-1 from the caller) means the update continues where the kept bytes end.
  if (rawStart < 0) rawStart = e.rawEnd;
  const std::int64_t end = rawStart + static_cast<std::int64_t>(update.size());
  // The whole update lies within bytes already kept, as with a piece that is sent again.
  if (end <= e.rawEnd) return;
  // Example: rawEnd 2 and a 3-byte update at rawStart 1 give end 4 and skip 1, so only the last 2
  // bytes are appended and rawEnd becomes 4.
  const size_t skip = rawStart < e.rawEnd ? static_cast<size_t>(e.rawEnd - rawStart) : 0;
  e.raw.append(update, skip);
  e.rawEnd = end;
  // Past kMaxRawBytes (8 MiB), the execution loses all its raw bytes rather than keeping a prefix.
  if (e.raw.size() > kMaxRawBytes) {
    e.rawKept = false;
    std::string().swap(e.raw);
  }
}

MaybeError applyStart(TerminalState& state, const Json& m) {
  auto execID = text(m, "execID");
  if (!execID) return execID.error();
  // A repeated start for a known execution is accepted and ignored, so it counts once.
  if (find(state, *execID)) return std::nullopt;
  ExecutionState e;
  e.execID = *execID;
  e.cmd = textOr(m, "cmd");
  e.prompt = listOr(m, "prompt");
  // The starting command's directory becomes the terminal's "dir" in the metadata.
  if (m.contains("dir") && m["dir"].is_string()) state.metadata["dir"] = m["dir"];
  addExecution(state, std::move(e));
  return std::nullopt;
}

MaybeError applyUpdate(TerminalState& state, const Json& m) {
  auto execID = text(m, "execID");
  if (!execID) return execID.error();
  auto all = text(m, "all");
  if (!all) return all.error();
  ExecutionState* e = find(state, *execID);
  if (!e) return std::nullopt;  // an execution from before the registration
  // "all" is the whole text so far, so it replaces the output rather than being appended.
  e->output = std::move(*all);
  appendRaw(*e, textOr(m, "update"), numberOr(m, "rawStart", -1));
  return std::nullopt;
}

MaybeError applyFinish(TerminalState& state, const Json& m) {
  auto execID = text(m, "execID");
  if (!execID) return execID.error();
  auto next = text(m, "nextExecID");
  if (!next) return next.error();
  // Both ids were checked above, so these writes happen only for a valid message. The next id,
  // prompt and cleared input are set even when the finished execution is unknown.
  state.metadata["nextExecID"] = *next;
  state.currentPrompt = listOr(m, "prompt");
  state.currentInput.clear();
  if (ExecutionState* e = find(state, *execID)) {
    e->finished = true;
    e->exitCode = numberOr(m, "exitCode", 0);
    auto prev = m.find("prev");
    // The prev output is used only when no update filled the output.
    if (prev != m.end() && prev->is_object() && e->output.empty()) e->output = textOr(*prev, "output");
  }
  // Trimming happens when a command finishes, not on each update.
  trim(state);
  return std::nullopt;
}

MaybeError applyInput(TerminalState& state, const Json& m) {
  // A missing cmd clears the input line.
  state.currentInput = textOr(m, "cmd");
  return std::nullopt;
}

void writeExecution(json::Writer& w, const ExecutionState& e) {
  // The replace handler substitutes invalid UTF-8 instead of letting the dump throw.
  w.beginObject()
      .member("execID", e.execID)
      .member("cmd", e.cmd)
      .member("finished", e.finished)
      .member("exitCode", e.exitCode)
      .member("output", e.output)
      .key("prompt")
      .raw(e.prompt.dump(-1, ' ', false, Json::error_handler_t::replace));
  // raw and rawEnd appear only while the bytes are kept, so their absence tells viewers the bytes
  // were dropped.
  if (e.rawKept) w.member("raw", e.raw).member("rawEnd", e.rawEnd);
  w.endObject();
}

}  // namespace

Result<TerminalState> stateFromSession(const Json& session) {
  // Only the metadata object and its text termID are required. Other history fields fall back to
  // defaults, but a history item that is not an object refuses the whole session.
  if (!session.is_object()) return Error("\"termSession\" must be an object");
  auto meta = session.find("terminalMetadata");
  if (meta == session.end() || !meta->is_object()) return Error("\"terminalMetadata\" must be an object");
  auto termID = text(*meta, "termID");
  if (!termID) return termID.error();
  TerminalState state;
  // The whole metadata is kept, env included; viewerSnapshot leaves out what viewers must not see.
  state.metadata = *meta;
  state.currentPrompt = listOr(session, "currentPrompt");
  state.currentInput = textOr(session, "currentInput");
  for (const Json& item : listOr(session, "executionHistory")) {
    if (!item.is_object()) return Error("\"executionHistory\" must hold objects");
    ExecutionState e;
    e.execID = textOr(item, "execID");
    e.cmd = textOr(item, "cmd");
    e.finished = item.value("finished", false) == true;
    e.exitCode = numberOr(item, "exitCode", 0);
    e.output = textOr(item, "output");
    e.prompt = listOr(item, "prompt");
    if (item.contains("raw") && item["raw"].is_string()) {
      e.raw = item["raw"].get<std::string>();
      // Without rawEnd, the kept bytes are taken to start at 0, so rawEnd is their length.
      e.rawEnd = numberOr(item, "rawEnd", static_cast<std::int64_t>(e.raw.size()));
      e.rawKept = e.raw.size() <= kMaxRawBytes;
      if (!e.rawKept) e.raw.clear();
    } else {
      // An execution registered without raw bytes collects none from later updates.
      e.rawKept = false;
    }
    addExecution(state, std::move(e));
  }
  trim(state);
  return state;
}

MaybeError applyMessage(TerminalState& state, const Json& message) {
  if (!message.is_object()) return Error("a session message must be a JSON object");
  auto type = text(message, "type");
  if (!type) return type.error();
  if (*type == "cmdStart") return applyStart(state, message);
  if (*type == "cmdUpdate") return applyUpdate(state, message);
  if (*type == "cmdFinish") return applyFinish(state, message);
  if (*type == "inputUpdate") return applyInput(state, message);
  // These flags are only ever set here, never cleared. Unknown types fall through and change
  // nothing.
  if (*type == "exitSession") state.exited = true;
  if (*type == "stopSharing") state.stopped = true;
  return std::nullopt;
}

std::string viewerSnapshot(const TerminalState& state, const std::string& viewID) {
  Json meta = state.metadata;
  // Viewers get viewID in place of the terminal id, and env becomes an empty object.
  meta["termID"] = viewID;
  meta["env"] = Json::object();
  json::Writer w;
  w.beginObject().key("terminalMetadata").raw(meta.dump(-1, ' ', false, Json::error_handler_t::replace));
  w.key("executionHistory").beginArray();
  for (const auto& e : state.executions) writeExecution(w, e);
  w.endArray().key("currentPrompt").raw(state.currentPrompt.dump(-1, ' ', false, Json::error_handler_t::replace));
  w.member("currentInput", state.currentInput).endObject();
  return w.take();
}

std::string forViewers(const Json& message, const std::string& messageText) {
  // Any other message is passed on as the exact text received, without being serialized again.
  if (textOr(message, "type") != "inputUpdate") return messageText;
  // Only type, execID and cmd are rebuilt; every other member, termID and completion lists
  // included, is left out.
  return json::Writer()
      .beginObject()
      .member("type", "inputUpdate")
      .member("execID", textOr(message, "execID"))
      .member("cmd", textOr(message, "cmd"))
      .endObject()
      .take();
}

}  // namespace murvel::relay
