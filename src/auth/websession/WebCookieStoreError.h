#pragma once

#include <exception>

namespace zelm::auth {

// The web views' cookie store did not confirm a cookie change within its
// time-out (it refused the cookie, or never came up).
class WebCookieStoreError : public std::exception {
public:
    const char *what() const noexcept override { return "The web views' cookie store did not take the cookie in time"; }
};

} // namespace zelm::auth
