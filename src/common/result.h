#pragma once

// Result and Optional live on the ground floor, below the platform layer.
#include "base/result.h"
