#include "FakePortal.h"
