#pragma once

#include <stdexcept>
#include <string>

namespace zelm {

// A contact-store query that could not run.
class ContactStoreError : public std::runtime_error {
public:
    enum class Kind {
        NotAuthorized, // access has not been granted
        Unavailable,   // the store itself is missing or unreadable
        Failed,        // anything else
    };

    ContactStoreError(Kind kind, const std::string &message) : std::runtime_error(message), m_kind(kind) {}
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

} // namespace zelm
