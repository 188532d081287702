// The one way a handler answers a failed request, and the fixed success body.
#pragma once

#include <fmt/format.h>

#include <string_view>

#include "core/json.h"
#include "core/log.h"
#include "http/message.h"

namespace murvel::http {

inline constexpr std::string_view kSuccessJSON = R"({"success":true})";

inline std::string errorBody(std::string_view shortError) {
  return json::Writer().beginObject().member("error", shortError).endObject().take();
}

// Logs the failure (extra values go to the log only) and writes {"error": shortError}. The
// reply keeps the content type the handler set before. Texts and values often come from the
// request, so the log gets them clipped.
template <class... Extra>
void webErr(Response& res, int status, std::string_view shortError, const Extra&... extra) {
  if constexpr (sizeof...(extra) == 0) {
    log::printf("{}: {}\n", status, log::clip(shortError));
  } else {
    log::printf("{}: {}: ", status, log::clip(shortError));
    (log::printf("... {}", log::clip(fmt::to_string(extra))), ...);
  }
  res.status = status;
  res.body = errorBody(shortError);
}

// webErr with a detail for the log when there is one.
inline void webErrDetail(Response& res, int status, std::string_view shortError, std::string_view detail) {
  if (detail.empty()) return webErr(res, status, shortError);
  webErr(res, status, shortError, detail);
}

inline Response jsonResponse() {
  Response res;
  res.setJSON();
  return res;
}

}  // namespace murvel::http
