// The bulk build's tests include its interface by its old private path; it
// is dat/rebuild.h (the driver's public surface). This header goes when the
// tests include dat/rebuild.h.
#ifndef KOR_DRIVERS_DAT_BUILD_REBUILD_H
#define KOR_DRIVERS_DAT_BUILD_REBUILD_H

#include "dat/rebuild.h"

#endif
