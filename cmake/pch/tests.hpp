// The common precompiled headers plus GoogleTest, for everything under tests/
// (no test uses GoogleMock).
#pragma once

#include "common.hpp"

#include <gtest/gtest.h>
