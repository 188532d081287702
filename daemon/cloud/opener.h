// Opening a page in the user's browser.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/error.h"

namespace murvel::cloud {

// Runs the opener with the URL; its exit code, or an error when it cannot be run.
using Opener = std::function<Result<int>(const std::string& url)>;

// On Linux `xdg-open` from the system path, on macOS "/usr/bin/open": run directly (no shell)
// with the URL as its only argument, in a session of its own, with the system path and the
// desktop's variables. An opener still running after `wait` counts as having opened the page
// (some stay until the browser they started ends); it is reaped in the background.
Result<int> openInBrowser(const std::string& url, const std::vector<std::string>& systemPath,
                          std::chrono::milliseconds wait = std::chrono::seconds(5));

}  // namespace murvel::cloud
