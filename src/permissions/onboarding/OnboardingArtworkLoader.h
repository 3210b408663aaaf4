#pragma once

#include "permissions/onboarding/OnboardingProgressSidebar.h"

namespace zelm::platform {
class HttpClient;
}

namespace zelm::permissions {

// The agent's picture over the app's one HTTP path: https only (redirects
// too), at most 5 MB, 15 s, decoded under the image allocation limit. Any
// failure answers none. `http` must outlive the loads.
ArtworkLoader httpArtworkLoader(platform::HttpClient &http);

} // namespace zelm::permissions
