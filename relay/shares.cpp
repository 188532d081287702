/*
 * Keeps the live shares in memory, keyed by share id, on top of the store's share records.
 * registerShare and feedable create or reuse a Share. The daemon's WebSocket becomes its feed
 * through attachFeed, and fromDaemon applies each message to the terminal state and posts it to
 * the viewers. A stopped terminal leads to stop, which ends the record and drops the share from
 * the map. The map's mutex and a Share's mutex are taken one at a time, never nested.
 */
#include "shares.h"

#include "core/log.h"
#include "secrets.h"

namespace murvel::relay {
namespace {

// How much a daemon may send in one window before its updates are dropped (its finishes and
// stops still count): a flood costs its own share, never the others.
constexpr size_t kBudgetBytes = 512u << 20;
// Together with the byte limit above, this allows up to 512 MiB in any 10-second window.
constexpr auto kBudgetWindow = std::chrono::seconds(10);

log::Throttle badMessages(std::chrono::seconds(10));
log::Throttle overBudget(std::chrono::seconds(10));

// Viewers are anonymous, so the list holds one entry per viewer. For 2 viewers it is
// {"type":"viewerList","viewers":[{"anonymous":true},{"anonymous":true}]}.
std::string viewerList(size_t viewers) {
  json::Writer w;
  w.beginObject().member("type", "viewerList").key("viewers").beginArray();
  for (size_t i = 0; i < viewers; ++i) w.beginObject().member("anonymous", true).endObject();
  return w.endArray().endObject().take();
}

}  // namespace

// Every field but record is read and written under mutex; record is set when the Share is made and
// not changed after.
class Share {
 public:
  ShareRecord record;
  std::mutex mutex;
  TerminalState state;
  std::shared_ptr<MessageSink> feed;
  std::map<size_t, std::shared_ptr<MessageSink>> viewers;
  // Ids only grow, so a removed viewer's late onClosed callback cannot erase a newer viewer.
  size_t nextViewer = 0;
  bool ended = false;
  std::chrono::steady_clock::time_point windowStart;
  size_t windowBytes = 0;

  // Under the lock: tells the daemon who watches now.
  void sendViewerList() {
    if (feed) feed->post(viewerList(viewers.size()));
  }
};

Shares::Shares(Store& store, std::string publicURL) : store_(store), publicURL_(std::move(publicURL)) {}
Shares::~Shares() = default;

ApiReply Shares::registerShare(const User& user, std::string_view body) {
  auto object = json::parseObject(body);
  if (!object) return refusal(400, "the request body is not a JSON object");
  auto session = object->find("termSession");
  if (session == object->end()) return refusal(400, "\"termSession\" is missing");
  auto state = stateFromSession(*session);
  if (!state) return refusal(400, state.error().text());
  const std::string termID = state->metadata["termID"].get<std::string>();
  if (termID.empty() || termID.size() > 64) return refusal(400, "\"termID\" must be a terminal id");

  // A terminal with a live record keeps it, so its owner registering again gets the same share id
  // and URL.
  auto existing = store_.liveShareOfTerminal(termID);
  if (!existing) return log::printf("store: {}", existing.error().text()), refusal(500, "the relay could not reach its database");
  if (*existing && (*existing)->userID != user.id) return refusal(403, "that terminal is shared by another account");
  // A new share id is 20 random bytes, or 40 hex characters.
  ShareRecord record = *existing ? **existing : ShareRecord{randomHex(20), user.id, termID, false};
  if (!*existing) {
    if (auto err = store_.addShare(record)) {
      log::printf("store: {}", err->text());
      return refusal(500, "the relay could not reach its database");
    }
  }
  std::shared_ptr<Share> share;
  {
    std::lock_guard lock(mutex_);
    // An existing Share keeps its record, feed and viewers; only its state is replaced below.
    auto& slot = byID_[record.shareID];
    if (!slot) {
      slot = std::make_shared<Share>();
      slot->record = record;
    }
    share = slot;
  }
  {
    std::lock_guard lock(share->mutex);
    share->state = std::move(*state);
  }
  log::printf("share {}: registered by {}", record.shareID.substr(0, 8), user.id);
  const std::string url = publicURL_ + "/view/" + record.shareID;
  return {200, json::Writer().beginObject().member("success", true).member("shareURL", url).endObject().take()};
}

std::shared_ptr<Share> Shares::live(const std::string& shareID) {
  std::lock_guard lock(mutex_);
  auto it = byID_.find(shareID);
  return it == byID_.end() ? nullptr : it->second;
}

std::shared_ptr<Share> Shares::feedable(const User& user, const std::string& termID, ApiReply& refused) {
  // The store decides whether the terminal is shared and by whom; the in-memory map may not hold
  // the share.
  auto record = store_.liveShareOfTerminal(termID);
  if (!record) {
    refused = refusal(500, "the relay could not reach its database");
    return nullptr;
  }
  if (!*record) {
    refused = refusal(404, "that terminal is not shared: register it first");
    return nullptr;
  }
  if ((*record)->userID != user.id) {
    refused = refusal(403, "that terminal is shared by another account");
    return nullptr;
  }
  auto share = live((*record)->shareID);
  if (!share) {
    // Registered before this relay started: its state comes anew with the messages.
    std::lock_guard lock(mutex_);
    auto& slot = byID_[(*record)->shareID];
    if (!slot) {
      slot = std::make_shared<Share>();
      slot->record = **record;
      slot->state.metadata = {{"termID", termID}};
    }
    share = slot;
  }
  return share;
}

void Shares::attachFeed(const std::shared_ptr<Share>& share, const std::shared_ptr<MessageSink>& feed) {
  std::lock_guard lock(share->mutex);
  // An earlier connection stays open (its daemon would dial again if closed), but no longer feeds.
  share->feed = feed;
  share->sendViewerList();
}

void Shares::fromDaemon(const std::shared_ptr<Share>& share, const MessageSink* feed, const std::string& text) {
  // Parsed before locking. With exceptions off, bad text becomes a discarded value instead of
  // throwing.
  nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  std::unique_lock lock(share->mutex);
  // Messages that arrive after the share ended, or from a connection that attachFeed has replaced,
  // are ignored.
  if (share->ended || share->feed.get() != feed) return;
  if (auto err = applyMessage(share->state, message)) {
    if (badMessages.due()) log::printf("share-conn: share {}: ignoring a message: {}", share->record.shareID.substr(0, 8), err->text());
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  // Every applied message counts, dropped ones included. For example, 300 MiB then 250 MiB within
  // 10 seconds make 550 MiB, which is over 512 MiB. cmdUpdate and inputUpdate then stop reaching
  // viewers until a message comes more than 10 seconds after the window began. The state has
  // already taken each message.
  if (now - share->windowStart > kBudgetWindow) share->windowStart = now, share->windowBytes = 0;
  share->windowBytes += text.size();
  const std::string type = message.value("type", "");
  if (share->windowBytes > kBudgetBytes && (type == "cmdUpdate" || type == "inputUpdate")) {
    if (overBudget.due()) log::printf("share-conn: share {}: over its traffic budget, dropping updates", share->record.shareID.substr(0, 8));
    return;
  }
  // One Outgoing is built and posted to every viewer.
  auto outgoing = Outgoing::text(forViewers(message, text));
  for (auto& [id, viewer] : share->viewers) viewer->post(outgoing);
  if (share->state.stopped) {
    // Released first because stop takes this lock again and then the map's lock.
    lock.unlock();
    stop(*share);
  }
}

void Shares::stop(Share& share) {
  std::map<size_t, std::shared_ptr<MessageSink>> viewers;
  {
    std::lock_guard lock(share.mutex);
    // ended makes a second stop return here.
    if (share.ended) return;
    share.ended = true;
    // Swapped out so the viewers are closed after the lock is released; the list then sent tells
    // the daemon there are none.
    viewers.swap(share.viewers);
    share.sendViewerList();
  }
  // A store failure is only logged; the share still leaves the map.
  if (auto err = store_.endShare(share.record.shareID)) log::printf("store: {}", err->text());
  {
    std::lock_guard lock(mutex_);
    byID_.erase(share.record.shareID);
  }
  // After the stop message already queued for each.
  for (auto& [id, viewer] : viewers) viewer->close();
  log::printf("share {}: stopped", share.record.shareID.substr(0, 8));
}

std::optional<std::string> Shares::snapshot(const std::string& shareID) {
  auto share = live(shareID);
  if (!share) return std::nullopt;
  std::lock_guard lock(share->mutex);
  if (share->ended) return std::nullopt;
  return viewerSnapshot(share->state, shareID);
}

bool Shares::isLive(const std::string& shareID) {
  auto share = live(shareID);
  if (!share) return false;
  std::lock_guard lock(share->mutex);
  return !share->ended;
}

bool Shares::addViewer(const std::string& shareID, const std::shared_ptr<MessageSink>& viewer) {
  auto share = live(shareID);
  if (!share) return false;
  size_t id = 0;
  {
    std::lock_guard lock(share->mutex);
    if (share->ended) return false;
    id = share->nextViewer++;
    share->viewers[id] = viewer;
    share->sendViewerList();
  }
  std::weak_ptr<Share> weak = share;
  // The callback holds a weak pointer, so it does not keep a share alive. If stop already took the
  // viewers, erase finds nothing and no list is sent.
  viewer->onClosed([weak, id] {
    auto share = weak.lock();
    if (!share) return;
    std::lock_guard lock(share->mutex);
    if (share->viewers.erase(id)) share->sendViewerList();
  });
  return true;
}

size_t Shares::viewerCount(const std::string& shareID) {
  auto share = live(shareID);
  if (!share) return 0;
  std::lock_guard lock(share->mutex);
  return share->viewers.size();
}

// Only connections are closed. Shares stay in the map and live in the store, and feedable rebuilds
// one from its record after a restart.
void Shares::closeAll() {
  std::map<std::string, std::shared_ptr<Share>> all;
  {
    std::lock_guard lock(mutex_);
    all = byID_;
  }
  for (auto& [id, share] : all) {
    std::lock_guard lock(share->mutex);
    for (auto& [n, viewer] : share->viewers) viewer->close();
    if (share->feed) share->feed->close();
  }
}

}  // namespace murvel::relay
