/*
 * Gives the gate's defaulted constructor and destructor one out-of-line definition; its templates
 * stay in the header.
 */
#include "auth/ZelmConvexAuthOperationGate.h"

namespace zelm::auth {

ZelmConvexAuthOperationGate::ZelmConvexAuthOperationGate() = default;
ZelmConvexAuthOperationGate::~ZelmConvexAuthOperationGate() = default;

} // namespace zelm::auth
