#pragma once

#include "platform/ReplyEnd.h"

namespace zelm::realtime {
using zelm::platform::ReplyEnd;
}
