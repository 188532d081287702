/*
 * Serves the daemon's share requests. It decodes a start request, registers the terminal's session
 * with the cloud's /share endpoint, and then opens a ShareLink for it. start records the audience
 * on the session, posts the serialized session with the login token, and attaches the link only
 * after a 200. The link's request reads the token again on every dial, so a redial after a log-out
 * fails with "not logged in". stopAll stops cloud sharing for every registered terminal.
 */
#include "cloud/sharing.h"

#include "cloud/urls.h"
#include "core/json.h"
#include "core/log.h"

namespace murvel::cloud {
namespace {

Reply success(std::string body) { return Reply{200, std::move(body), {}, {}}; }
Reply refuse(int status, std::string error, std::string detail = {}) {
  return Reply{status, {}, std::move(error), std::move(detail)};
}

// A null audience leaves the defaults. Members are matched without regard to case and null members
// are skipped, so {"PublicLink":true,"githubRepoID":null} sets only publicLink. Any other type is
// an error.
MaybeError readAudience(const nlohmann::json& audience, StartRequest& out) {
  if (audience.is_null()) return std::nullopt;
  if (!audience.is_object()) return Error("json: \"audience\" is not an object");
  if (const auto* link = memberIgnoringCase(audience, "publicLink"); link && !link->is_null()) {
    if (!link->is_boolean()) return Error("json: \"publicLink\" is not a boolean");
    out.publicLink = link->get<bool>();
  }
  if (const auto* repo = memberIgnoringCase(audience, "githubRepoID"); repo && !repo->is_null()) {
    if (!repo->is_number_integer()) return Error("json: \"githubRepoID\" is not an integer");
    out.githubRepoID = repo->get<std::int64_t>();
  }
  return std::nullopt;
}

}  // namespace

Result<StartRequest> decodeStartRequest(std::string_view body) {
  // Without a callback and with exceptions off, bad input gives a discarded value instead of
  // throwing.
  auto value = nlohmann::json::parse(body, nullptr, false);
  if (value.is_discarded()) return Error("invalid JSON");
  StartRequest request;
  if (value.is_null()) return request;
  if (!value.is_object()) return Error(std::string("json: cannot decode ") + value.type_name() + " into a request");
  if (const auto* id = memberIgnoringCase(value, "termID"); id && !id->is_null()) {
    if (!id->is_string()) return Error("json: \"termID\" is not a string");
    request.termID = id->get<std::string>();
  }
  // Unlike termID, a null audience is handed to readAudience, which accepts it.
  if (const auto* audience = memberIgnoringCase(value, "audience")) {
    if (auto err = readAudience(*audience, request)) return *err;
  }
  return request;
}

Sharing::Sharing(const config::Configuration& config, session::Registry& terminals, Fetch fetch)
    : config_(config), terminals_(terminals), api_(config, std::move(fetch)) {}

Reply Sharing::audiences(std::string body) const {
  auto answer = api_.apiReqRaw("/audiences", std::move(body));
  if (!answer) return refuse(500, "error getting share audiences", answer.error().text());
  return success(std::move(answer->body));
}

Reply Sharing::start(std::string_view body) const {
  const std::string token = config_.token();
  if (token.empty()) return refuse(403, "you need to log in first");
  auto request = decodeStartRequest(body);
  if (!request) return refuse(500, "couldn't read request body", request.error().text());
  auto session = terminals_.find(request->termID);
  if (!session) return refuse(400, "invalid termID", log::clip(request->termID));
  // The audience stays even when a later step fails; a share by local link goes on beside it.
  session::ShareAudience audience = session->share();
  audience.publicLink = request->publicLink;
  audience.githubRepoID = request->githubRepoID;
  session->setShare(audience);

  auto url = endpoint(config_.murvelHost, "/share");
  if (!url) return refuse(500, "error constructing server request", url.error().text());
  // The result is {"termSession":<serialized session>}. The session text is inserted raw, so it
  // must already be JSON.
  std::string registration = json::Writer().beginObject().key("termSession").raw(session->serialize()).endObject().take();
  auto outcome = api_.post(*url, std::move(registration), token);
  if (outcome.failure) {
    switch (outcome.failure->stage) {
      case net::Stage::building: return refuse(500, "error constructing server request", outcome.failure->reason.text());
      case net::Stage::sending: return refuse(502, "error while posting startSharing", outcome.failure->reason.text());
      // Read before the relay is opened, so that no connection is left behind.
      case net::Stage::reading: return refuse(500, "unable to read backend response body", outcome.failure->reason.text());
    }
  }
  // Any status but 200, other 2xx codes included, is reported as 502 with the status in the
  // detail.
  if (outcome.response.status != 200) {
    return refuse(502, "bad upstream response", "status " + std::to_string(outcome.response.status));
  }
  // The link's first connection is made here, before start replies.
  auto link = connectToShare(session);
  if (!link) return refuse(502, "error connecting to cloud: websocket failed", link.error().text());
  session->setCloudConn(*link);
  // An exit or a log-out while this was on its way would miss the new connection.
  if (terminals_.find(session->id()) != session) session->endCloudConn();
  // A log-out during the dial leaves the token empty, and sharing is stopped at once.
  if (config_.token().empty()) session->stopCloudSharing();
  return success(std::move(outcome.response.body));
}

Result<std::shared_ptr<ShareLink>> Sharing::connectToShare(const session::SessionPtr& session) const {
  ShareLinkOptions options;
  const std::string termID = session->id();
  options.request = [this, termID]() -> Result<net::WebSocketRequest> {
    const std::string token = config_.token();
    if (token.empty()) return Error("not logged in");
    auto url = wsEndpoint(config_.murvelHost, "/share-conn?termID=" + termID);
    if (!url) return url.error();
    net::WebSocketRequest request;
    request.url = *url;
    request.headers.emplace_back("Authorization", "Token " + token);
    return request;
  };
  // The session is held weakly, so the link does not keep an ended session alive; relay texts that
  // arrive after it is gone are dropped.
  options.passOn = [weak = std::weak_ptr<session::TerminalSession>(session)](std::string_view text) {
    if (auto s = weak.lock()) s->passOn(text);
  };
  return ShareLink::open(std::move(options));
}

void Sharing::stopAll() const {
  for (const auto& session : terminals_.all()) session->stopCloudSharing();
}

}  // namespace murvel::cloud
