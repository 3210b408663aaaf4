#pragma once

#include "core/Clock.h"
#include "design/ColorScheme.h"
#include "feedback/FeedbackAttachment.h"
#include "feedback/RoundedBacking.h"

#include <functional>

namespace zelm::feedback {

// One attachment in the feedback window: status mark, file name, remove button.
class FeedbackAttachmentChip : public RoundedBacking {
public:
    FeedbackAttachmentChip(const FeedbackAttachment &attachment, ColorScheme scheme, Scheduler &scheduler,
                           bool removable, std::function<void()> onRemove, QWidget *parent);
};

} // namespace zelm::feedback
