// Carries the tests' precompiled GoogleTest header.
#include <gtest/gtest.h>
