#pragma once

// Moved to tests/support; kept so existing includes still resolve.
#include "support/log_capture.h"
