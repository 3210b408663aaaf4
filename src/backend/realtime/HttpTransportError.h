#pragma once

#include "core/HttpTransportError.h"

namespace zelm::realtime {
using zelm::HttpTransportError;
}
