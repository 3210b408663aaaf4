#pragma once

#include <stdexcept>

namespace zelm::feedback {

// A thrown failure of an upload: the address call, the transfer or the answer.
class StorageUploadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace zelm::feedback
