#include "oracle_harness.h"
