#pragma once

// The export macro lives on the ground floor, below the platform layer.
#include "base/rezirlib.h"
