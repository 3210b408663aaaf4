// The change signals' meta-object lives here.
#include "telemetry/store/StorePublication.h"

#include "moc_StorePublication.cpp"
