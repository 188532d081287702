/*
 * Keeps one terminal's state under stateMutex_ (metadata, prompt, pending input, execution
 * history, window size) and its watchers and cloud relay connection under sendMutex_, while
 * postMutex_ makes each broadcast whole so every recipient sees messages in one order. A line is
 * accepted only against the expected execID, after which a fresh UUID becomes the next one; the
 * program's pid, terminal fd and end are recorded through the session. Posts go to a snapshot
 * taken under sendMutex_ but are made outside it, watchers first and the cloud relay last, and a
 * failed post drops its recipient. Requests may be forwarded through a remote link instead.
 * Registry maps termIDs to sessions and ends a session's cloud connection whenever it removes the
 * session, including when removing idle ones.
 */
#include "session/session.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/log.h"
#include "platform/pty.h"
#include "platform/random.h"
#include "session/messages.h"

namespace murvel::session {

TerminalSession::TerminalSession(TerminalMetadata md, Prompt prompt, size_t scrollbackLimit)
    : id_(md.id), scrollbackLimit_(scrollbackLimit), metadata_(std::move(md)), currentPrompt_(std::move(prompt)) {}

TerminalSession::~TerminalSession() {
  // A session that goes away closes the remote link it still holds.
  if (remoteLink_) remoteLink_->close();
}

void TerminalSession::goRemote(TerminalMetadata remote, std::shared_ptr<RemoteLink> link) {
  std::shared_ptr<RemoteLink> earlier;
  {
    std::lock_guard lock(stateMutex_);
    // The link being replaced is closed only after the lock is released.
    earlier = std::exchange(remoteLink_, std::move(link));
    remoteMeta_ = std::move(remote);
  }
  if (earlier) earlier->close();
}

std::optional<std::variant<std::string, Refusal>> TerminalSession::forwardIfRemote(std::string_view route,
                                                                                   std::string body) {
  std::shared_ptr<RemoteLink> link;
  {
    std::lock_guard lock(stateMutex_);
    link = remoteLink_;
  }
  // Outside the lock: the remote daemon may take its time.
  if (!link) return std::nullopt;
  return link->forward(route, std::move(body));
}

bool TerminalSession::comeHome(const RemoteLink* link) {
  std::lock_guard lock(stateMutex_);
  // Only the current link may end the remote state, so a replaced link that ends late cannot clear
  // its successor.
  if (!remoteLink_ || remoteLink_.get() != link) return false;
  remoteLink_.reset();
  remoteMeta_.reset();
  return true;
}

TerminalMetadata TerminalSession::metadata() const {
  std::lock_guard lock(stateMutex_);
  return metadata_;
}

std::optional<TerminalMetadata> TerminalSession::remoteMetadata() const {
  std::lock_guard lock(stateMutex_);
  return remoteMeta_;
}

Prompt TerminalSession::currentPrompt() const {
  std::lock_guard lock(stateMutex_);
  return currentPrompt_;
}

void TerminalSession::setPrompt(Prompt prompt) {
  std::lock_guard lock(stateMutex_);
  currentPrompt_ = std::move(prompt);
}

void TerminalSession::setDir(std::string dir) {
  std::lock_guard lock(stateMutex_);
  metadata_.dir = std::move(dir);
}

void TerminalSession::setInput(std::string_view execID, std::string line) {
  std::lock_guard lock(stateMutex_);
  auto ran = std::find_if(execHist_.rbegin(), execHist_.rend(), [&](const auto& e) { return e->execID == execID; });
  // The line is kept only while no execution with that execID has been accepted; an input update
  // for a line that already ran is ignored.
  if (ran == execHist_.rend()) currentInput_ = std::move(line);
}

WindowSize TerminalSession::windowSize() const {
  std::lock_guard lock(stateMutex_);
  return windowSize_;
}

std::variant<ExecutionPtr, Refusal> TerminalSession::acceptLine(const LineRequest& line) {
  std::lock_guard lock(stateMutex_);
  // A line sent twice is refused on its second arrival, because accepting the first one replaced
  // nextExecID.
  if (line.execID != metadata_.nextExecID) {
    return Refusal{400, "invalid execID",
                   fmt::format("execID ({}) did not match NextExecID ({})", line.execID, metadata_.nextExecID)};
  }
  // The UUID is made before anything changes, so a failure leaves the session as it was.
  auto next = platform::newUUID();
  if (!next) return Refusal{500, "unable to make the next execID", next.error().text()};
  auto e = std::make_shared<Execution>(scrollbackLimit_);
  e->execID = line.execID;
  e->invocation = line.cmd;
  e->parsedCmd = line.parsedCmd;
  e->prompt = currentPrompt_;
  e->dir = metadata_.dir;
  e->hostname = metadata_.hostname;
  execHist_.push_back(e);
  metadata_.nextExecID = *next;
  currentInput_.clear();
  return e;
}

std::string TerminalSession::serializeExecution(const Execution& execution) const {
  std::lock_guard lock(stateMutex_);
  // Taken under the state lock because an Execution's fields are guarded by it.
  return serializedExecution(execution);
}

std::string TerminalSession::cmdStartOf(const Execution& execution) const {
  std::lock_guard lock(stateMutex_);
  return cmdStart(execution);
}

void TerminalSession::programStarted(Execution& execution, pid_t pid, int ptmx) {
  std::lock_guard lock(stateMutex_);
  execution.pid = pid;
  execution.ptmx = ptmx;
}

void TerminalSession::terminalClosed(Execution& execution) {
  std::lock_guard lock(stateMutex_);
  // The fd is set to -1 after closing, so a second call closes nothing.
  if (execution.ptmx >= 0) ::close(execution.ptmx);
  execution.ptmx = -1;
}

void TerminalSession::programEnded(Execution& execution, std::optional<int> waitStatus) {
  std::lock_guard lock(stateMutex_);
  execution.waited = true;
  if (waitStatus) {
    // Without a wait status the program counts as waited for, but the execution stays unfinished
    // with its old exit code.
    execution.exitCode = static_cast<std::uint32_t>(*waitStatus);
    execution.finished = true;
  }
  lastActive_ = Clock::now();
}

// Takes no lock: callers hold stateMutex_. Only the last execution is considered, and only while
// its program runs and its terminal is open.
ExecutionPtr TerminalSession::runningExecution() const {
  if (execHist_.empty()) return nullptr;
  const auto& last = execHist_.back();
  return last->pid >= 0 && !last->waited && last->ptmx >= 0 ? last : nullptr;
}

namespace {

// Repeats after EINTR and after short writes; a write that returns 0 counts as failure.
bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

std::optional<Refusal> TerminalSession::writeInput(const std::string& execID, std::string_view input) {
  int fd = -1;
  {
    std::lock_guard lock(stateMutex_);
    // Input goes only to the newest execution.
    if (execHist_.empty() || execHist_.back()->execID != execID) {
      return Refusal{400, "bad request: execID is not current execution", ""};
    }
    const auto& current = *execHist_.back();
    if (current.pid < 0) return Refusal{400, "no-op: lastExec doesn't have a cmd", ""};
    // The program may be gone already; then the input is dropped.
    if (!current.waited && current.ptmx >= 0) fd = ::dup(current.ptmx);
  }
  if (fd < 0) return std::nullopt;
  // Written outside the lock: a program that does not read must not hold up the session.
  bool ok = writeAll(fd, input);
  // errno is saved before close can change it.
  int err = errno;
  ::close(fd);
  if (!ok) return Refusal{500, std::string("error writing ^C to pty:") + strerror(err), ""};
  return std::nullopt;
}

std::optional<Refusal> TerminalSession::resize(WindowSize size) {
  // Rows and columns must each be from 1 to 1000.
  if (size.rows < 1 || size.cols < 1 || size.rows > 1000 || size.cols > 1000) {
    return Refusal{400, "invalid size", fmt::format("{}x{}", size.rows, size.cols)};
  }
  std::lock_guard lock(stateMutex_);
  windowSize_ = size;
  if (auto running = runningExecution()) {
    // The size is kept even without a running program; a failure to resize is logged, not
    // returned.
    if (auto err = platform::setPtySize(running->ptmx, size.rows, size.cols)) {
      log::printf("error resizing the terminal: {}", err->text());
    }
  }
  return std::nullopt;
}

void TerminalSession::hangUp() {
  std::lock_guard lock(stateMutex_);
  for (const auto& e : execHist_) {
    // Each program leads its own process group on its own terminal.
    if (e->pid > 0 && !e->waited) ::kill(-e->pid, SIGHUP);
  }
}

ShareAudience TerminalSession::share() const {
  std::lock_guard lock(stateMutex_);
  return metadata_.share;
}

void TerminalSession::setShare(ShareAudience audience) {
  std::lock_guard lock(stateMutex_);
  metadata_.share = audience;
}

bool TerminalSession::openToOtherMachines() const {
  std::lock_guard lock(stateMutex_);
  return metadata_.share.localLink;
}

// The share is reset first. Under postMutex_ the stop message reaches every watcher and then the
// cloud connection seen in the snapshot; watchers from other machines and the cloud connection are
// then taken out under sendMutex_. A connection set in between also gets the message, but one
// already told is not told twice. Closing happens after every lock is released.
void TerminalSession::stopSharing() {
  setShare(ShareAudience{});
  std::vector<std::shared_ptr<MessageSink>> outsiders;
  std::shared_ptr<MessageSink> cloud;
  {
    std::lock_guard order(postMutex_);
    auto message = Outgoing::text(std::string(kStopSharing));
    std::shared_ptr<MessageSink> told;
    for (const auto& r : recipientsNow(&told)) {
      r.sink->post(message);
      if (r.fromOtherMachine) outsiders.push_back(r.sink);
    }
    if (told) told->post(message);
    {
      std::lock_guard lock(sendMutex_);
      std::erase_if(recipients_, [](const Recipient& r) { return r.fromOtherMachine; });
      cloud = std::move(cloudConn_);
    }
    if (cloud && cloud != told) cloud->post(message);
  }
  for (const auto& sink : outsiders) sink->close();
  if (cloud) cloud->close();
}

void TerminalSession::setCloudConn(std::shared_ptr<MessageSink> conn) {
  {
    std::lock_guard lock(sendMutex_);
    // The swap leaves the replaced connection in `conn`, which is closed outside the lock; passing
    // null only ends the current one.
    conn.swap(cloudConn_);
  }
  if (conn) conn->close();
}

bool TerminalSession::hasCloudConn() const {
  std::lock_guard lock(sendMutex_);
  return cloudConn_ != nullptr;
}

void TerminalSession::stopCloudSharing() {
  std::shared_ptr<MessageSink> cloud;
  {
    std::lock_guard lock(sendMutex_);
    cloud = std::move(cloudConn_);
  }
  // Without a cloud connection the share is left as it is, public link included.
  if (!cloud) return;
  {
    std::lock_guard lock(stateMutex_);
    // The local link is kept, so watchers from other machines stay connected.
    metadata_.share.publicLink = false;
    metadata_.share.githubRepoID = 0;
  }
  {
    std::lock_guard order(postMutex_);
    // Posted under postMutex_ so it cannot land inside a broadcast; the connection is already out
    // of cloudConn_, so later broadcasts never reach it.
    cloud->post(std::string_view(kStopSharing));
  }
  cloud->close();
}

void TerminalSession::endCloudConn() { setCloudConn(nullptr); }

void TerminalSession::passOn(std::string_view text) {
  auto message = Outgoing::text(std::string(text));
  std::lock_guard order(postMutex_);
  // Only the watchers get it: the cloud relay is left out.
  for (const auto& r : recipientsNow()) r.sink->post(message);
}

std::string TerminalSession::serialize() const {
  std::lock_guard lock(stateMutex_);
  return serializedTerminalSession(metadata_, execHist_, currentPrompt_, currentInput_);
}

void TerminalSession::addRecipient(std::shared_ptr<MessageSink> recipient, bool fromOtherMachine, bool lean) {
  // The raw pointer is the key for removal, so the callback need not own the recipient.
  const MessageSink* key = recipient.get();
  {
    std::lock_guard lock(sendMutex_);
    recipients_.push_back({recipient, fromOtherMachine, lean});
  }
  // The session may be gone by then; the callback holds neither it nor the recipient.
  recipient->onClosed([weak = weak_from_this(), key] {
    if (auto self = weak.lock()) self->removeRecipient(key);
  });
}

void TerminalSession::removeRecipient(const MessageSink* recipient) {
  {
    std::lock_guard lock(sendMutex_);
    std::erase_if(recipients_, [&](const Recipient& r) { return r.sink.get() == recipient; });
  }
  noteActivity();
}

// The cloud relay always takes the full form.
bool TerminalSession::anyTakesFullForm(const std::vector<Recipient>& recipients, const std::shared_ptr<MessageSink>& cloud) {
  return cloud || std::ranges::any_of(recipients, [](const Recipient& r) { return !r.lean; });
}

bool TerminalSession::repeatsOutput() const {
  std::lock_guard lock(sendMutex_);
  return anyTakesFullForm(recipients_, cloudConn_);
}

// A copy, so posting can proceed without holding sendMutex_.
std::vector<TerminalSession::Recipient> TerminalSession::recipientsNow(std::shared_ptr<MessageSink>* cloud) const {
  std::lock_guard lock(sendMutex_);
  if (cloud) *cloud = cloudConn_;
  return recipients_;
}

// Posts outside the recipients' lock: a recipient may report its end from inside post. The
// cloud relay comes after the watchers.
void TerminalSession::broadcast(OutgoingPtr message) {
  std::lock_guard order(postMutex_);
  std::shared_ptr<MessageSink> cloud;
  postInOrder(recipientsNow(&cloud), cloud, message);
}

// Posts only when no cloud relay is set and every watcher is lean; returning false tells the
// caller that the full form is needed.
bool TerminalSession::broadcastIfAllLean(OutgoingPtr message) {
  std::lock_guard order(postMutex_);
  std::shared_ptr<MessageSink> cloud;
  auto recipients = recipientsNow(&cloud);
  if (anyTakesFullForm(recipients, cloud)) return false;
  postInOrder(recipients, nullptr, message);
  return true;
}

void TerminalSession::postInOrder(const std::vector<Recipient>& recipients, const std::shared_ptr<MessageSink>& cloud,
                                  const OutgoingPtr& message) {
  std::vector<const MessageSink*> gone;
  for (const auto& r : recipients) {
    // A lean recipient gets the lean form when the message has one, otherwise the full message.
    if (!r.sink->post(r.lean && message->lean ? message->lean : message)) gone.push_back(r.sink.get());
  }
  const bool cloudGone = cloud && !cloud->post(message);
  if (gone.empty() && !cloudGone) return;
  std::lock_guard lock(sendMutex_);
  std::erase_if(recipients_, [&](const Recipient& r) { return std::ranges::find(gone, r.sink.get()) != gone.end(); });
  // The cloud connection is cleared only if it is still the one that failed, so a connection set
  // meanwhile stays.
  if (cloudGone && cloudConn_ == cloud) cloudConn_.reset();
}

void TerminalSession::closeRecipients() {
  std::vector<Recipient> recipients;
  {
    std::lock_guard lock(sendMutex_);
    // The list is emptied under the lock and its sinks are closed outside it.
    recipients.swap(recipients_);
  }
  for (const auto& r : recipients) r.sink->close();
}

void TerminalSession::noteActivity() {
  std::lock_guard lock(stateMutex_);
  lastActive_ = Clock::now();
}

// Not idle while anyone watches or while the last execution is neither finished nor waited for;
// otherwise idle since the last activity noted.
std::optional<Clock::time_point> TerminalSession::idleSince() const {
  {
    std::lock_guard lock(sendMutex_);
    if (!recipients_.empty()) return std::nullopt;
  }
  std::lock_guard lock(stateMutex_);
  if (!execHist_.empty() && !execHist_.back()->finished && !execHist_.back()->waited) return std::nullopt;
  return lastActive_;
}

void Registry::insert(SessionPtr session) {
  std::lock_guard lock(mutex_);
  // A session with the same id replaces the one already held.
  sessions_[session->id()] = std::move(session);
}

SessionPtr Registry::find(const std::string& termID) const {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(termID);
  return it == sessions_.end() ? nullptr : it->second;
}

bool Registry::remove(const std::string& termID) {
  SessionPtr removed;
  {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(termID);
    if (it == sessions_.end()) return false;
    // The session leaves the map under the lock, and its cloud connection is ended after the lock
    // is released.
    removed = std::move(it->second);
    sessions_.erase(it);
  }
  // A session that is gone is shared no more.
  removed->endCloudConn();
  return true;
}

size_t Registry::size() const {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

std::vector<SessionPtr> Registry::all() const {
  std::lock_guard lock(mutex_);
  std::vector<SessionPtr> sessions;
  for (const auto& [id, session] : sessions_) sessions.push_back(session);
  return sessions;
}

std::vector<std::string> Registry::removeIdle(Clock::time_point now, Clock::duration maxIdle) {
  std::vector<std::string> removed;
  for (const auto& session : all()) {
    auto since = session->idleSince();
    // With maxIdle of 10 minutes, a session idle for 12 is removed; one that another caller
    // removed first is not reported.
    if (since && now - *since >= maxIdle && remove(session->id())) removed.push_back(session->id());
  }
  return removed;
}

}  // namespace murvel::session
