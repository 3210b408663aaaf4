#pragma once

#include <QString>

namespace zelm::test {

// Every test executable fails the running test when a logged line carries a
// JWT-shaped string or a watched secret. "s3cr3t" and "hunter2" are always
// watched; a test adds the secrets it plants.
void watchSecret(const QString &secret);
void installLogAudit();

} // namespace zelm::test
