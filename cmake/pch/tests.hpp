// The common precompiled headers plus GoogleTest, for everything under tests/.
#pragma once

#include "common.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
