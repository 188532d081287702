// The relay's routes: thin handlers over accounts, GitHub sign-in and shares.
#pragma once

#include "accounts.h"
#include "github.h"
#include "http/router.h"
#include "shares.h"

namespace murvel::assets {
class AssetTree;
}

namespace murvel::relay {

struct Relay {
  Accounts& accounts;
  GithubSignIn& github;
  Shares& shares;
  const assets::AssetTree& appAssets;
};

void registerRoutes(http::Router& router, Relay& relay);

}  // namespace murvel::relay
