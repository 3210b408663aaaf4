#pragma once

#include "backend/api/FeedbackMutationsSubmitFeedbackDeviceInfo.h"

namespace zelm::feedback {

// The device details sent with feedback: user agent, platform, language,
// screen and window size, time zone and app version.
class FeedbackDeviceInfo {
public:
    static api::FeedbackMutationsSubmitFeedbackDeviceInfo current();
};

} // namespace zelm::feedback
