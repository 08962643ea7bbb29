// Everything of the platform layer: the Windows kernel and user services the
// system relies on, on POSIX.
#ifndef KOR_PLATFORM_PLATFORM_H
#define KOR_PLATFORM_PLATFORM_H

#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/fault.h"
#include "platform/file.h"
#include "platform/library.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/status.h"
#include "platform/thread_call.h"

#endif
