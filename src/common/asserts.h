#pragma once

// The soft assertion lives on the ground floor, below the platform layer.
#include "base/asserts.h"
